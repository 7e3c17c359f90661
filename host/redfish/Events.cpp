/*
 * Finds which Redfish resources changed by comparing two maps of setting values, builds one Event
 * for them and frames it as a server-sent-events record. A change runs through
 * ChangeAnnouncer::announce: changedResources, a new number, changeEvent, sentValues, sseRecord
 * and then EventHistory, all under the announcer's lock, so that numbering and history follow the
 * same order. EventHistory has its own lock, which lets a resuming client read it without waiting
 * for a comparison. filteredEvent stands apart from that path: it cuts a finished Event down to
 * what one subscription wants, using message ids, origin URIs and the types resourceTypeOf derives
 * from them.
 */
#include "host/redfish/Events.h"

#include "host/redfish/MessageIds.h"

#include "host/redfish/ETag.h"
#include "host/redfish/Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <utility>

namespace redfish {

const char kResourceChangedMessageId[] = "ResourceEvent.1.4.ResourceChanged";
const char* const kDeliveryRetryPolicies[4] = {"TerminateAfterRetries", "SuspendRetries",
                                               "RetryForever", "RetryForeverWithBackoff"};
const char kDefaultDeliveryRetryPolicy[] = "RetryForeverWithBackoff";

namespace {

// From the ResourceEvent registry 1.4.3.
const char kResourceChangedMessage[] = "One or more resource properties have changed.";
const char kResourceChangedSeverity[] = "OK";
const char kResourceChangedResolution[] = "None.";
const char kResourceChangedDescription[] =
    "Indicates that one or more resource properties have changed.  This is not used whenever "
    "there is another event message for that specific change, such as when only the state has "
    "changed.";

bool anyChanged(const std::vector<std::string>& names, const SettingValues& lastSent,
                const SettingValues& now) {
  for (const std::string& name : names) {
    auto current = now.find(name);
    if (current == now.end())
      continue;
    auto sent = lastSent.find(name);
    if (sent == lastSent.end() || sent->second != current->second)
      return true;
  }
  return false;
}

// An empty list sets no condition and lets everything through; a list with entries needs at least
// one match.
bool anyOf(const std::vector<std::string>& wanted,
           const std::function<bool(const std::string&)>& matches) {
  if (wanted.empty())
    return true;
  for (const std::string& one : wanted) {
    if (matches(one))
      return true;
  }
  return false;
}

// Values within one list are alternatives, while the four lists must all agree. With
// registryPrefixes {"ResourceEvent"} and resourceTypes {"Manager"}, a ResourceChanged record of
// the manager passes and one of its network protocol does not.
bool recordPasses(const SubscriptionFilter& filter, const nlohmann::json& record) {
  const std::string messageId =
      record.contains("MessageId") && record["MessageId"].is_string() ? record["MessageId"] : "";
  std::string origin;
  if (record.contains("OriginOfCondition") && record["OriginOfCondition"].is_object()) {
    const nlohmann::json& link = record["OriginOfCondition"];
    if (link.contains("@odata.id") && link["@odata.id"].is_string())
      origin = withoutTrailingSlash(link["@odata.id"].get<std::string>());
  }
  // Without a dot, find gives npos and substr takes the whole id, so an empty id gives an empty
  // prefix.
  const std::string registry = messageId.substr(0, messageId.find('.'));
  return anyOf(filter.registryPrefixes, [&](const std::string& p) { return p == registry; }) &&
         anyOf(filter.messageIds,
               [&](const std::string& m) { return messageIdMatches(m, messageId); }) &&
         anyOf(filter.resourceTypes,
               [&](const std::string& t) {
                 return !origin.empty() && t == resourceTypeOf(origin);
               }) &&
         anyOf(filter.originResources, [&](const std::string& o) {
           return !origin.empty() && withoutTrailingSlash(o) == origin;
         });
}

}  // namespace

// Compares decoded segments, so a query or trailing slash makes no difference:
// "/redfish/v1/Managers/bmc/" has four segments and gives "Manager". A URI that cannot be split
// gives an empty type.
std::string resourceTypeOf(const std::string& uri) {
  std::vector<std::string> segments;
  if (!splitTarget(uri, segments))
    return "";
  struct Type {
    std::vector<std::string> pattern;  // "*": any one segment
    const char* type;
  };
  static const Type kTypes[] = {
      {{"redfish", "v1"}, "ServiceRoot"},
      {{"redfish", "v1", "Managers"}, "ManagerCollection"},
      {{"redfish", "v1", "Managers", "*"}, "Manager"},
      {{"redfish", "v1", "Managers", "*", "NetworkProtocol"}, "ManagerNetworkProtocol"},
      {{"redfish", "v1", "EventService"}, "EventService"},
      {{"redfish", "v1", "AccountService"}, "AccountService"},
      {{"redfish", "v1", "AccountService", "Accounts", "*"}, "ManagerAccount"},
      {{"redfish", "v1", "SessionService"}, "SessionService"},
  };
  for (const Type& t : kTypes) {
    if (t.pattern.size() != segments.size())
      continue;
    bool same = true;
    // The sizes are equal by now, which keeps `i` within both lists.
    for (size_t i = 0; i < segments.size() && same; ++i)
      same = t.pattern[i] == "*" || t.pattern[i] == segments[i];
    if (same)
      return t.type;
  }
  return "";
}

// An empty filter returns the event untouched, even one without records. With a filter set, an
// event without an Events array ends as null.
nlohmann::json filteredEvent(const SubscriptionFilter& filter, const nlohmann::json& event) {
  if (filter.empty())
    return event;
  nlohmann::json kept = nlohmann::json::array();
  if (event.contains("Events") && event["Events"].is_array()) {
    for (const nlohmann::json& record : event["Events"]) {
      if (recordPasses(filter, record))
        kept.push_back(record);
    }
  }
  if (kept.empty())
    return nullptr;
  nlohmann::json copy = event;
  copy["Events"] = kept;
  return copy;
}

const std::vector<MessageDefinition>& resourceEventDefinitions() {
  static const std::vector<MessageDefinition> definitions = {
      {"ResourceChanged", kResourceChangedMessage, kResourceChangedSeverity, 0,
       kResourceChangedResolution, kResourceChangedDescription}};
  return definitions;
}

// The order of the URIs matters: changeEvent numbers its records by position in this list.
std::vector<std::string> changedResources(const ServiceConfig& config,
                                          const SettingValues& lastSent, const SettingValues& now) {
  std::vector<std::string> uris;
  if (anyChanged(managerSettingNames(), lastSent, now))
    uris.push_back(managerUri(config));
  if (anyChanged(networkProtocolSettingNames(), lastSent, now))
    uris.push_back(networkProtocolUri(config));
  return uris;
}

nlohmann::json changeEvent(const ServiceConfig& config, const SettingValues& lastSent,
                           const SettingValues& now, long long eventId,
                           const std::string& timestamp) {
  std::vector<std::string> uris = changedResources(config, lastSent, now);
  if (uris.empty())
    return nullptr;
  nlohmann::json records = nlohmann::json::array();
  for (size_t i = 0; i < uris.size(); ++i) {
    // EventId counts from 1 and MemberId from 0: Event 7 with both resources changed holds "7.1"
    // with member "0" and "7.2" with member "1".
    records.push_back({
        {"EventType", "Other"},
        {"EventId", std::to_string(eventId) + "." + std::to_string(i + 1)},
        {"MemberId", std::to_string(i)},
        {"EventTimestamp", timestamp},
        {"MessageId", kResourceChangedMessageId},
        {"Message", kResourceChangedMessage},
        {"MessageArgs", nlohmann::json::array()},
        {"Severity", kResourceChangedSeverity},
        {"MessageSeverity", kResourceChangedSeverity},
        {"Resolution", kResourceChangedResolution},
        {"OriginOfCondition", {{"@odata.id", uris[i]}}},
    });
  }
  return {{"@odata.type", "#Event.v1_13_0.Event"},
          {"Id", std::to_string(eventId)},
          {"Name", "Remote presence settings changed"},
          {"Events", records}};
}

// A name missing from `now` keeps its old value. If a read fails once and then returns the same
// value as before, no change is announced.
SettingValues sentValues(const SettingValues& lastSent, const SettingValues& now) {
  SettingValues sent = lastSent;
  for (const auto& value : now)
    sent[value.first] = value.second;
  return sent;
}

// With id 5, "a\r\nb" becomes "id: 5\ndata: a\ndata: b\n\n". Empty data still gives one empty data
// line, and the closing blank line is what makes a client dispatch the event.
std::string sseRecord(long long id, const std::string& data) {
  std::string record = "id: " + std::to_string(id) + "\n";
  size_t start = 0;
  while (true) {
    size_t end = data.find('\n', start);
    std::string line = data.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    record += "data: " + line + "\n";
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return record + "\n";
}

// Line breaks turn into spaces because the text after one would be read as a new field instead of
// a comment.
std::string sseComment(const std::string& text) {
  std::string line;
  for (char c : text)
    line += (c == '\n' || c == '\r') ? ' ' : c;
  return ": " + line + "\n\n";
}

std::string sseHeartbeat() {
  return sseComment("heartbeat");
}

long long parseLastEventId(const std::string* headerValue) {
  if (!headerValue || headerValue->empty())
    return -1;
  char* end = nullptr;
  // strtoll reports overflow only through errno and never clears it, so a value left by an earlier
  // call would reject a good id. "42" gives 42; "42x" and "-3" give -1.
  errno = 0;
  long long id = std::strtoll(headerValue->c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || id < 0)
    return -1;
  return id;
}

EventHistory::EventHistory(size_t capacity) : m_capacity(capacity) {}

void EventHistory::add(long long id, const std::string& record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.emplace_back(id, record);
  // With capacity 2, adding 1, 2 and 3 drops 1 and sets m_dropped to 1. since(1) then returns true
  // with 2 and 3; since(0) returns the same records but false, because 1 is gone.
  while (m_records.size() > m_capacity) {
    m_dropped = m_records.front().first;
    m_records.pop_front();
  }
}

bool EventHistory::since(long long lastId, std::vector<std::string>& records) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  records.clear();
  for (const auto& record : m_records) {
    if (record.first > lastId)
      records.push_back(record.second);
  }
  return lastId >= m_dropped;
}

ChangeAnnouncer::ChangeAnnouncer(ServiceConfig config, SettingValues initial, size_t historySize,
                                 std::function<long long()> nextId)
    : m_config(std::move(config)),
      m_sent(std::move(initial)),
      m_nextId(std::move(nextId)),
      m_history(historySize) {}

std::string ChangeAnnouncer::announce(const SettingValues& now, const std::string& timestamp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Checked before a number is taken, so a call without a change uses up no id.
  if (changedResources(m_config, m_sent, now).empty())
    return "";
  m_lastId = m_nextId ? m_nextId() : m_lastId + 1;
  nlohmann::json event = changeEvent(m_config, m_sent, now, m_lastId, timestamp);
  // Must follow changeEvent, which still needs the old values to find the differences.
  m_sent = sentValues(m_sent, now);
  std::string record = sseRecord(m_lastId, jsonText(event));
  m_history.add(m_lastId, record);
  return record;
}

// Leaves m_sent alone, so a change still waiting to be announced is not lost. An Id already in the
// event is overwritten.
std::string ChangeAnnouncer::announceEvent(nlohmann::json event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lastId = m_nextId ? m_nextId() : m_lastId + 1;
  event["Id"] = std::to_string(m_lastId);
  size_t n = 0;
  for (nlohmann::json& record : event["Events"]) {
    // Counts records that bring their own EventId too, so the suffix is the position: in Event 9
    // the second record gets "9.2" even when the first was already numbered.
    ++n;
    if (!record.contains("EventId"))
      record["EventId"] = std::to_string(m_lastId) + "." + std::to_string(n);
  }
  std::string record = sseRecord(m_lastId, jsonText(event));
  m_history.add(m_lastId, record);
  return record;
}

// Needs no m_mutex, as the history locks itself.
bool ChangeAnnouncer::since(long long lastId, std::vector<std::string>& records) const {
  return m_history.since(lastId, records);
}

long long ChangeAnnouncer::lastId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastId;
}

}  // namespace redfish
