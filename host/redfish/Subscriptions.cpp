#include "host/redfish/Subscriptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "host/base/UniqueFd.h"
#include "host/state/StateDir.h"

namespace redfish {

const char kNotAllowedNow[] =
    "The server no longer allows this destination (see its --event-destination); "
    "no Event is sent to it";

bool destinationAllowed(const std::vector<std::string>& allowedPrefixes, const std::string& uri) {
  http::Destination to;
  if (!http::parseDestination(uri, to))
    return false;
  for (const std::string& prefix : allowedPrefixes) {
    http::Destination allowed;
    if (!http::parseDestination(prefix, allowed) || allowed.family != to.family ||
        allowed.port != to.port || std::memcmp(allowed.address, to.address, 16) != 0)
      continue;
    const std::string& base = allowed.path;
    if (to.path.compare(0, base.size(), base) != 0)
      continue;
    // "/events" allows "/events" and "/events/x", not "/eventsx".
    if (base.back() == '/' || to.path.size() == base.size() || to.path[base.size()] == '/' ||
        to.path[base.size()] == '?')
      return true;
  }
  return false;
}

// The queue and the thread of one subscription.
class Subscriptions::Sender {
 public:
  Sender(const SubscriptionsConfig& config, http::Destination to)
      : m_config(config), m_to(std::move(to)), m_thread([this] { run(); }) {}

  ~Sender() {
    stop();
    m_thread.join();
  }

  // Ends a delivery under way too; the thread ends soon after. Several
  // senders are stopped first and joined after, so their ends overlap.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    m_cancel.raise();
  }

  void push(std::string body) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(std::move(body));
      while (m_queue.size() > m_config.queueCapacity) {
        m_queue.pop_front();
        ++m_figures.droppedQueued;
      }
    }
    m_changed.notify_all();
  }

  DeliveryFigures figures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_figures;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_stopping)
        return;
      const std::string body = std::move(m_queue.front());
      m_queue.pop_front();
      std::chrono::milliseconds wait = m_config.retryWait;
      for (int attempt = 0;; ++attempt) {
        lock.unlock();
        const int status = m_config.post(m_to, body, m_config.sendTimeout, m_cancel);
        const bool done = status >= 200 && status <= 299;
        lock.lock();
        if (done) {
          ++m_figures.delivered;
          break;
        }
        ++m_figures.failedAttempts;
        if (attempt >= m_config.retryAttempts) {
          ++m_figures.givenUp;
          break;
        }
        if (m_changed.wait_for(lock, wait, [this] { return m_stopping; }))
          return;
        wait *= 2;
      }
    }
  }

  const SubscriptionsConfig& m_config;
  const http::Destination m_to;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_queue;
  DeliveryFigures m_figures;
  bool m_stopping = false;
  http::Cancel m_cancel;
  std::thread m_thread;  // last: started once the rest is made
};

Subscriptions::Subscriptions(SubscriptionsConfig config) : m_config(std::move(config)) {}

Subscriptions::~Subscriptions() {
  std::map<std::string, std::shared_ptr<Sender>> senders;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    senders.swap(m_senders);
  }
  for (auto& entry : senders)
    entry.second->stop();
  senders.clear();  // joins every thread
}

bool Subscriptions::load(std::string& error) {
  if (m_config.statePath.empty())
    return true;
  std::string folder, name;
  StateDir::split(m_config.statePath, folder, name);
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  if (!dir)
    return false;
  const std::optional<std::string> text = dir->readWhole(name, error);
  if (!text)
    return error.empty();  // none kept yet
  const nlohmann::json kept = nlohmann::json::parse(*text, nullptr, false);
  if (!kept.is_object() || !kept.value("subscriptions", nlohmann::json()).is_array() ||
      !kept.value("nextId", nlohmann::json()).is_number_integer()) {
    error = m_config.statePath + " is not a file of subscriptions";
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nextId = kept["nextId"].get<long long>();
  for (const nlohmann::json& entry : kept["subscriptions"]) {
    if (!entry.is_object() || !entry.value("Id", nlohmann::json()).is_string() ||
        !entry.value("Destination", nlohmann::json()).is_string() ||
        !entry.value("Context", nlohmann::json()).is_string()) {
      error = m_config.statePath + " holds an entry that is not a subscription";
      m_subscriptions.clear();
      m_senders.clear();
      return false;
    }
    SubscriptionInfo info{entry["Id"].get<std::string>(), entry["Destination"].get<std::string>(),
                          entry["Context"].get<std::string>(), ""};
    if (m_subscriptions.count(info.id) != 0 || m_subscriptions.size() >= m_config.maxSubscriptions)
      continue;
    // One no longer allowed stays, shown disabled and without a sender, so
    // a restart with a narrower list loses no administrator's setting.
    http::Destination to;
    if (destinationAllowed(m_config.allowedPrefixes, info.destination) &&
        http::parseDestination(info.destination, to))
      m_senders[info.id] = std::make_shared<Sender>(m_config, to);
    else
      info.disabledReason = kNotAllowedNow;
    m_subscriptions[info.id] = info;
  }
  return true;
}

std::vector<SubscriptionInfo> Subscriptions::list() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<SubscriptionInfo> all;
  for (const auto& entry : m_subscriptions)
    all.push_back(entry.second);
  return all;
}

std::optional<SubscriptionInfo> Subscriptions::find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_subscriptions.find(id);
  if (it == m_subscriptions.end())
    return std::nullopt;
  return it->second;
}

SubscribeAnswer Subscriptions::create(const std::string& destination, const std::string& context) {
  SubscribeAnswer answer;
  http::Destination to;
  if (!http::parseDestination(destination, to)) {
    answer.status = SubscribeStatus::BadDestination;
    answer.reason = "not an http:// URI with an IP address";
    return answer;
  }
  if (!destinationAllowed(m_config.allowedPrefixes, destination)) {
    answer.status = SubscribeStatus::NotAllowed;
    answer.reason = "no administrator allowed this destination";
    return answer;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_subscriptions.size() >= m_config.maxSubscriptions) {
    answer.status = SubscribeStatus::Limit;
    return answer;
  }
  SubscriptionInfo info{std::to_string(m_nextId), destination, context, ""};
  std::map<std::string, SubscriptionInfo> all = m_subscriptions;
  all[info.id] = info;
  ++m_nextId;  // never reused, even when the write fails
  if (!save(all, answer.reason)) {
    answer.status = SubscribeStatus::Failed;
    return answer;
  }
  m_subscriptions.swap(all);
  m_senders[info.id] = std::make_shared<Sender>(m_config, to);
  answer.status = SubscribeStatus::Done;
  answer.subscription = info;
  return answer;
}

bool Subscriptions::remove(const std::string& id, std::string* error) {
  std::shared_ptr<Sender> sender;  // none for a disabled one
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_subscriptions.count(id) == 0)
      return false;
    std::map<std::string, SubscriptionInfo> all = m_subscriptions;
    all.erase(id);
    std::string failure;
    if (!save(all, failure)) {
      if (error != nullptr)
        *error = failure;
      return false;
    }
    m_subscriptions.swap(all);
    const auto it = m_senders.find(id);
    if (it != m_senders.end()) {
      sender = std::move(it->second);
      m_senders.erase(it);
    }
  }
  sender.reset();  // joins its thread outside the lock
  return true;
}

void Subscriptions::publish(const nlohmann::json& event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_subscriptions) {
    nlohmann::json copy = event;
    if (!entry.second.context.empty())
      copy["Context"] = entry.second.context;
    auto sender = m_senders.find(entry.first);
    if (sender != m_senders.end())
      sender->second->push(copy.dump());
  }
}

DeliveryFigures Subscriptions::figures(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_senders.find(id);
  return it == m_senders.end() ? DeliveryFigures() : it->second->figures();
}

// Written beside the file and renamed over it, so a reader never sees half
// of it; 0600 from the start.
bool Subscriptions::save(const std::map<std::string, SubscriptionInfo>& all,
                         std::string& error) const {
  if (m_config.statePath.empty())
    return true;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : all) {
    list.push_back({{"Id", entry.second.id},
                    {"Destination", entry.second.destination},
                    {"Context", entry.second.context}});
  }
  const nlohmann::json kept = {{"nextId", m_nextId}, {"subscriptions", list}};
  std::string folder, name;
  StateDir::split(m_config.statePath, folder, name);
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  return dir && dir->replaceAtomically(name, kept.dump(2) + "\n", 0600, error);
}

}  // namespace redfish
