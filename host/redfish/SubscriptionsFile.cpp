// The subscriptions kept across restarts: the form of their file, read at
// the start and written whole after every change.
#include <memory>
#include <string>

#include "host/redfish/Subscriptions.h"
#include "host/state/StateDir.h"

namespace redfish {

namespace {

// A member of a kept entry that later versions added: empty when absent.
std::string textOf(const nlohmann::json& entry, const char* key) {
  // A value that is not text counts as absent too, so a wrong Owner reads as empty and does not
  // fail the load.
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent key leaves the list empty and succeeds, since older entries lack it. A value that is
// not an array of strings fails, and items read before the bad one stay in `list`, so the caller
// has to drop the entry on false.
bool readList(const nlohmann::json& entry, const char* key, std::vector<std::string>& list) {
  auto it = entry.find(key);
  if (it == entry.end())
    return true;
  if (!it->is_array())
    return false;
  for (const nlohmann::json& item : *it) {
    if (!item.is_string())
      return false;
    list.push_back(item.get<std::string>());
  }
  return true;
}

// What later versions keep beside the id, destination and context; an
// entry without them has the defaults.
bool readExtras(const nlohmann::json& entry, SubscriptionInfo& info) {
  // The first malformed list ends the chain and refuses the entry; a filter silently read as empty
  // would differ from the one that was set.
  if (!readList(entry, "RegistryPrefixes", info.filter.registryPrefixes) ||
      !readList(entry, "MessageIds", info.filter.messageIds) ||
      !readList(entry, "ResourceTypes", info.filter.resourceTypes) ||
      !readList(entry, "OriginResources", info.filter.originResources))
    return false;
  if (auto it = entry.find("HttpHeaders"); it != entry.end()) {
    if (!it->is_array())
      return false;
    for (const nlohmann::json& pair : *it) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return false;
      // Headers are kept as two-element arrays, not as one object, so their order and repeated
      // names survive the file.
      info.httpHeaders.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  const std::string policy = textOf(entry, "DeliveryRetryPolicy");
  // An empty or non-text policy leaves the default that SubscriptionInfo starts with.
  if (!policy.empty())
    info.retryPolicy = policy;
  // A flag of another type is ignored and the default stays, unlike the lists above, where a wrong
  // type refuses the entry.
  auto flag = [&](const char* key, bool& value) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_boolean())
      value = it->get<bool>();
  };
  flag("VerifyCertificate", info.verifyCertificate);
  flag("Suspended", info.suspended);
  if (auto it = entry.find("Certificates"); it != entry.end()) {
    if (!it->is_array())
      return false;
    for (const nlohmann::json& kept : *it) {
      // The null default makes a missing key fail is_string without throwing. These tests have to
      // come before the reads below, because operator[] on a const object requires the key to
      // exist.
      if (!kept.is_object() || !kept.value("Id", nlohmann::json()).is_string() ||
          !kept.value("CertificateString", nlohmann::json()).is_string())
        return false;
      info.certificates.push_back(
          {kept["Id"].get<std::string>(), kept["CertificateString"].get<std::string>()});
    }
  }
  if (auto it = entry.find("NextCertificateId"); it != entry.end() && it->is_number_integer())
    info.nextCertificateId = it->get<long long>();
  return true;
}

}  // namespace

bool Subscriptions::load(std::string& error) {
  if (m_config.statePath.empty())
    return true;
  std::string folder, name;
  StateDir::split(m_config.statePath, folder, name);
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  if (!dir)
    return false;
  const std::optional<std::string> text = dir->readWhole(name, error);
  // readWhole gives nothing both for a missing file and for a failure, and only the failure sets
  // `error`. The caller therefore has to pass `error` in empty, or a first run looks like a failed
  // one.
  if (!text)
    return error.empty();  // none kept yet
  // With false as the last argument, text that is not JSON gives a discarded value instead of an
  // exception; it is no object, so it ends in the same error as a file of the wrong shape.
  const nlohmann::json kept = nlohmann::json::parse(*text, nullptr, false);
  if (!kept.is_object() || !kept.value("subscriptions", nlohmann::json()).is_array() ||
      !kept.value("nextId", nlohmann::json()).is_number_integer()) {
    error = m_config.statePath + " is not a file of subscriptions";
    return false;
  }
  // Guards the counter and both maps. startSender is called below with the mutex held, so it must
  // not lock it again.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nextId = kept["nextId"].get<long long>();
  for (const nlohmann::json& entry : kept["subscriptions"]) {
    if (!entry.is_object() || !entry.value("Id", nlohmann::json()).is_string() ||
        !entry.value("Destination", nlohmann::json()).is_string() ||
        !entry.value("Context", nlohmann::json()).is_string()) {
      error = m_config.statePath + " holds an entry that is not a subscription";
      // Entries before the bad one may already be taken and have senders; both maps are emptied so
      // a failed load leaves no partial set.
      m_subscriptions.clear();
      m_senders.clear();
      return false;
    }
    SubscriptionInfo info;
    info.id = entry["Id"].get<std::string>();
    info.destination = entry["Destination"].get<std::string>();
    info.context = entry["Context"].get<std::string>();
    info.owner = textOf(entry, "Owner");
    if (!readExtras(entry, info)) {
      error = m_config.statePath + " holds an entry that is not a subscription";
      m_subscriptions.clear();
      m_senders.clear();
      return false;
    }
    // The first entry with an id wins and later duplicates are skipped. With a maximum of 16, a
    // file of 20 distinct ids gives the first 16.
    if (m_subscriptions.count(info.id) != 0 || m_subscriptions.size() >= m_config.maxSubscriptions)
      continue;
    // One no longer allowed stays, shown disabled and without a sender, so
    // a restart with a narrower list loses no administrator's setting.
    http::Destination to;
    // The prefix test comes first, then parseDestination fills `to` for the sender. A destination
    // that fails either one is marked with the same reason. save does not write that reason, so it
    // is worked out anew at each load and a wider prefix list brings the subscription back.
    if (destinationAllowed(m_config.allowedPrefixes, info.destination) &&
        http::parseDestination(info.destination, to))
      m_senders[info.id] = startSender(info, to);
    else
      info.disabledReason = kNotAllowedNow;
    m_subscriptions[info.id] = info;
  }
  return true;
}

// Written beside the file and renamed over it, so a reader never sees half
// of it; 0600 from the start.
bool Subscriptions::save(const std::map<std::string, SubscriptionInfo>& all,
                         std::string& error) const {
  // Without a path nothing is written and the answer is success, so changes work in memory alone.
  // The set to write comes in as an argument, which lets a caller store a changed set before
  // taking it over.
  if (m_config.statePath.empty())
    return true;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : all) {
    const SubscriptionInfo& info = entry.second;
    nlohmann::json headers = nlohmann::json::array();
    // Two strings in braces become an array such as ["Name", "value"], the pair form that
    // readExtras demands.
    for (const auto& header : info.httpHeaders)
      headers.push_back({header.first, header.second});
    nlohmann::json certificates = nlohmann::json::array();
    // Here each inner brace is a pair led by a text key, so the same kind of call appends an
    // object.
    for (const SubscriptionCertificate& certificate : info.certificates)
      certificates.push_back({{"Id", certificate.id}, {"CertificateString", certificate.pem}});
    // The keys have to match those that load and readExtras look up; one renamed only here would
    // read back as absent.
    list.push_back({{"Id", info.id},
                    {"Destination", info.destination},
                    {"Context", info.context},
                    {"Owner", info.owner},
                    {"RegistryPrefixes", info.filter.registryPrefixes},
                    {"MessageIds", info.filter.messageIds},
                    {"ResourceTypes", info.filter.resourceTypes},
                    {"OriginResources", info.filter.originResources},
                    {"HttpHeaders", headers},
                    {"DeliveryRetryPolicy", info.retryPolicy},
                    {"VerifyCertificate", info.verifyCertificate},
                    {"Suspended", info.suspended},
                    {"Certificates", certificates},
                    {"NextCertificateId", info.nextCertificateId}});
  }
  // The counter is taken from the member, not from the argument, so it has to be advanced before
  // this call for the file to hold the new value.
  const nlohmann::json kept = {{"nextId", m_nextId}, {"subscriptions", list}};
  std::string folder, name;
  StateDir::split(m_config.statePath, folder, name);
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  return dir && dir->replaceAtomically(name, kept.dump(2) + "\n", 0600, error);
}

}  // namespace redfish
