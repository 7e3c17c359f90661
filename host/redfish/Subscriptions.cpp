/*
 * Keeps the event subscriptions and delivers events to each through its own queue and thread, so a
 * slow destination does not hold up the others. publish() filters an event per subscription and
 * queues the text; the Sender posts it, retries and, under some policies, reports back through
 * exhausted(). Changes are made on a copy of the map, saved, and then swapped in. Two locks are
 * involved: the owner's m_mutex may be held while a Sender's lock is taken, but never the other
 * way round. A Sender must also be destroyed with m_mutex free and from a thread other than its
 * own, since its destructor joins.
 */
#include "host/redfish/Subscriptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "host/base/UniqueFd.h"
#include "host/redfish/Events.h"

namespace redfish {

const char kNotAllowedNow[] =
    "The server no longer allows this destination (see its --event-destination); "
    "no Event is sent to it";

// Compares parsed parts rather than raw text, so scheme, address family, port and all 16 address
// bytes must agree before the path is looked at. An allowed entry that does not parse permits
// nothing, and an empty list refuses every destination.
bool destinationAllowed(const std::vector<std::string>& allowedPrefixes, const std::string& uri) {
  http::Destination to;
  if (!http::parseDestination(uri, to))
    return false;
  for (const std::string& prefix : allowedPrefixes) {
    http::Destination allowed;
    if (!http::parseDestination(prefix, allowed) || allowed.tls != to.tls ||
        allowed.family != to.family || allowed.port != to.port ||
        std::memcmp(allowed.address, to.address, 16) != 0)
      continue;
    // The path must start with base and then end or continue at a boundary, so "/events?x=1"
    // matches "/events" too. Comparing the sizes first keeps the index base.size() within the
    // path.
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

int deliverEvent(const http::Destination& to, const std::string& body,
                 std::chrono::milliseconds timeout, const http::Cancel& cancel) {
  std::string failure;
  const int status = http::postJson(to, body, timeout, cancel, &failure);
  if (!failure.empty())
    std::fprintf(stderr, "rp-host: event not delivered to https://%s%s: %s\n",
                 to.hostHeader.c_str(), to.path.c_str(), failure.c_str());
  return status;
}

namespace {

// What the sender of `info` needs of its TLS settings.
void trustOf(const SubscriptionInfo& info, http::Destination& to) {
  to.verifyCertificate = info.verifyCertificate;
  // Cleared first because setTrust calls this on a destination that already holds an earlier list.
  to.trustedPems.clear();
  for (const SubscriptionCertificate& certificate : info.certificates)
    to.trustedPems.push_back(certificate.pem);
}

}  // namespace

// The queue and the thread of one subscription.
class Subscriptions::Sender {
 public:
  // config is kept by reference and has to outlive the thread. exhausted is called at most once,
  // on the sender's own thread.
  Sender(const SubscriptionsConfig& config, http::Destination to, std::string policy,
         std::function<void()> exhausted)
      : m_config(config),
        m_to(std::move(to)),
        m_policy(std::move(policy)),
        m_exhausted(std::move(exhausted)),
        m_thread([this] { run(); }) {}

  // Must not run on the sender's own thread, because a thread cannot join itself; this is why
  // exhausted() moves a Sender to m_retired instead of destroying it.
  ~Sender() {
    stop();
    m_thread.join();
  }

  // Ends a delivery under way too; the thread ends soon after. Several
  // senders are stopped first and joined after, so their ends overlap.
  void stop() {
    {
      // The flag is set under the lock so that run() cannot miss the wake-up between testing its
      // condition and going to sleep.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    m_cancel.raise();
  }

  void push(std::string body) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // After a stop the event is discarded without being counted as dropped.
      if (m_stopping)
        return;
      m_queue.push_back(std::move(body));
      // The oldest events go first: with a capacity of 2 and a, b waiting, pushing c drops a. The
      // event being sent has already left the queue and does not count towards the capacity.
      while (m_queue.size() > m_config.queueCapacity) {
        m_queue.pop_front();
        ++m_figures.droppedQueued;
      }
    }
    m_changed.notify_all();
  }

  void setPolicy(const std::string& policy) {
    // run() reads the policy after a failed attempt, so a change also affects the event being
    // retried now; a wait already begun keeps its length.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_policy = policy;
  }

  // From the next delivery on.
  void setTrust(const SubscriptionInfo& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    trustOf(info, m_to);
  }

  DeliveryFigures figures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_figures;
  }

 private:
  // Holds the lock except while it sleeps, posts or calls m_exhausted. Events are sent one at a
  // time in queue order, and a later one waits until the current one is delivered or given up.
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      // Tested before the queue is read, so a stop leaves waiting events unsent.
      if (m_stopping)
        return;
      // Taken out of the queue before sending, so push() can trim the queue meanwhile without
      // touching this event.
      const std::string body = std::move(m_queue.front());
      m_queue.pop_front();
      std::chrono::milliseconds wait = m_config.retryWait;
      for (int attempt = 0;; ++attempt) {
        const http::Destination to = m_to;  // as it is now: certificates may change
        // Released for the network call, so that push(), stop() and figures() need not wait for
        // the destination. The copy in to is what makes this possible while setTrust() may alter
        // m_to.
        lock.unlock();
        const int status = m_config.post(to, body, m_config.sendTimeout, m_cancel);
        const bool done = status >= 200 && status <= 299;
        lock.lock();
        if (m_stopping && !done)
          return;  // cut short by a delete or the end: no failure of the destination
        // A delivery that succeeded in spite of a stop is still counted; the outer loop then sees
        // the flag and returns.
        if (done) {
          ++m_figures.delivered;
          break;
        }
        ++m_figures.failedAttempts;
        // Attempts count from 0, so retryAttempts of 3 means up to four posts, with four failed
        // attempts and one event given up. Under policies other than the two below, the thread
        // goes on to the next event.
        if (attempt >= m_config.retryAttempts) {
          ++m_figures.givenUp;
          if (m_policy == "TerminateAfterRetries" || m_policy == "SuspendRetries") {
            // Nothing more goes out; the owner is told outside our lock.
            m_stopping = true;
            m_queue.clear();
            lock.unlock();
            // exhausted() takes the owner's m_mutex, which other threads hold while they ask for
            // this sender's lock. Calling it with our lock held could deadlock.
            m_exhausted();
            return;
          }
          break;
        }
        // Only a stop ends the pause early. A push also wakes the thread, but the condition is
        // still false and the rest of the time is waited out.
        if (m_changed.wait_for(lock, wait, [this] { return m_stopping; }))
          return;
        // The pause doubles after each failure, so a retryWait of 1 s gives 1, 2, 4 s; under
        // RetryForever it stays the same. It starts afresh for each event.
        if (m_policy != "RetryForever")
          wait *= 2;
      }
    }
  }

  // Refers to the owner's configuration, which is still there when the threads are joined because
  // the owner's destructor does that in its body.
  const SubscriptionsConfig& m_config;
  http::Destination m_to;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_queue;
  DeliveryFigures m_figures;
  std::string m_policy;
  const std::function<void()> m_exhausted;
  bool m_stopping = false;
  http::Cancel m_cancel;
  std::thread m_thread;  // last: started once the rest is made
};

Subscriptions::Subscriptions(SubscriptionsConfig config) : m_config(std::move(config)) {}

// The senders are taken out under the lock but joined without it, since a thread may be inside
// exhausted() waiting for m_mutex. Once the maps are swapped, exhausted() finds no sender to
// retire.
Subscriptions::~Subscriptions() {
  std::map<std::string, std::shared_ptr<Sender>> senders;
  std::vector<std::shared_ptr<Sender>> retired;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    senders.swap(m_senders);
    retired.swap(m_retired);
  }
  for (auto& entry : senders)
    entry.second->stop();
  senders.clear();  // joins every thread
  retired.clear();
}

std::shared_ptr<Subscriptions::Sender> Subscriptions::startSender(const SubscriptionInfo& info,
                                                                  http::Destination to) {
  to.headers = info.httpHeaders;
  trustOf(info, to);
  // The callback captures its own copy of the id, because info belongs to the caller and may be
  // gone by the time the retries run out.
  const std::string id = info.id;
  return std::make_shared<Sender>(m_config, std::move(to), info.retryPolicy,
                                  [this, id] { exhausted(id); });
}

// Runs on the thread of the sender that gave up. The subscription may have been removed in the
// meantime, in which case there is nothing left to do.
void Subscriptions::exhausted(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_subscriptions.find(id);
  if (it == m_subscriptions.end())
    return;
  std::map<std::string, SubscriptionInfo> all = m_subscriptions;
  if (it->second.retryPolicy == "TerminateAfterRetries")
    all.erase(id);
  else
    all[id].suspended = true;
  std::string error;
  // When it cannot be kept, the next start tries the destination again.
  (void)save(all, error);
  // Swapped in even when saving failed, unlike in the other methods: the sender has already
  // stopped, and the list must show that.
  m_subscriptions.swap(all);
  auto sender = m_senders.find(id);
  // A suspended subscription keeps its Sender in the map although the thread is ending, so its
  // figures can still be read.
  if (m_subscriptions.count(id) == 0 && sender != m_senders.end()) {
    // Its thread is the one calling: joined at the end, not here.
    m_retired.push_back(std::move(sender->second));
    m_senders.erase(sender);
  }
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

// Fields other than these two keep the defaults of SubscriptionInfo.
SubscribeAnswer Subscriptions::create(const std::string& destination, const std::string& context) {
  SubscriptionInfo wanted;
  wanted.destination = destination;
  wanted.context = context;
  return create(wanted);
}

SubscribeAnswer Subscriptions::create(const SubscriptionInfo& wanted) {
  const std::string& destination = wanted.destination;
  SubscribeAnswer answer;
  http::Destination to;
  if (!http::parseDestination(destination, to)) {
    answer.status = SubscribeStatus::BadDestination;
    answer.reason = "not an http:// or https:// URI with an IP address";
    return answer;
  }
  if (!destinationAllowed(m_config.allowedPrefixes, destination)) {
    answer.status = SubscribeStatus::NotAllowed;
    answer.reason = "no administrator allowed this destination";
    return answer;
  }
  // Taken only now because the checks above read nothing but the configuration. From here the lock
  // is held through the save, so two calls cannot both take the last free place.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_subscriptions.size() >= m_config.maxSubscriptions) {
    answer.status = SubscribeStatus::Limit;
    return answer;
  }
  SubscriptionInfo info = wanted;
  // Replaces whatever id the caller put into wanted.
  info.id = std::to_string(m_nextId);
  std::map<std::string, SubscriptionInfo> all = m_subscriptions;
  all[info.id] = info;
  ++m_nextId;  // never reused, even when the write fails
  if (!save(all, answer.reason)) {
    answer.status = SubscribeStatus::Failed;
    return answer;
  }
  // The sender starts only after the save, so a subscription that could not be kept never sends
  // anything.
  m_subscriptions.swap(all);
  m_senders[info.id] = startSender(info, to);
  answer.status = SubscribeStatus::Done;
  answer.subscription = info;
  return answer;
}

// False with error untouched means the id is unknown; false with error set means the save failed
// and the subscription goes on as before.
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
      // Moved out so that the join happens after the lock is released: the thread may be waiting
      // for m_mutex in exhausted().
      sender = std::move(it->second);
      m_senders.erase(it);
    }
  }
  sender.reset();  // joins its thread outside the lock
  return true;
}

// Fields not set in change keep their values. An unknown id and a failed save both give nullopt,
// and a failed save leaves the subscription as it was, since only the copy was edited.
std::optional<SubscriptionInfo> Subscriptions::change(const std::string& id,
                                                      const SubscriptionChange& change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_subscriptions.count(id) == 0)
    return std::nullopt;
  std::map<std::string, SubscriptionInfo> all = m_subscriptions;
  SubscriptionInfo& info = all[id];
  if (change.context)
    info.context = *change.context;
  if (change.retryPolicy)
    info.retryPolicy = *change.retryPolicy;
  if (change.verifyCertificate)
    info.verifyCertificate = *change.verifyCertificate;
  std::string error;
  if (!replaceWith(all, id, error))
    return std::nullopt;
  return m_subscriptions[id];
}

// The caller must hold m_mutex and pass a full copy of the map with its edit made. After success,
// all holds the old map, so the new values are read from m_subscriptions.
bool Subscriptions::replaceWith(std::map<std::string, SubscriptionInfo>& all, const std::string& id,
                                std::string& error) {
  if (!save(all, error))
    return false;
  m_subscriptions.swap(all);
  auto sender = m_senders.find(id);
  if (sender != m_senders.end()) {
    sender->second->setPolicy(m_subscriptions[id].retryPolicy);
    sender->second->setTrust(m_subscriptions[id]);
  }
  return true;
}

std::optional<SubscriptionCertificate> Subscriptions::addCertificate(const std::string& id,
                                                                     const std::string& pem,
                                                                     std::string& error) {
  // An unknown id returns nullopt with error left empty, which tells it apart from a full list.
  error.clear();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_subscriptions.count(id) == 0)
    return std::nullopt;
  std::map<std::string, SubscriptionInfo> all = m_subscriptions;
  SubscriptionInfo& info = all[id];
  if (info.certificates.size() >= kMaxCertificates) {
    error = "a subscription holds at most " + std::to_string(kMaxCertificates) + " certificates";
    return std::nullopt;
  }
  // The counter is part of the copied subscription, so a failed save uses up no number, and
  // removing a certificate does not free its number.
  const SubscriptionCertificate added{std::to_string(info.nextCertificateId++), pem};
  info.certificates.push_back(added);
  if (!replaceWith(all, id, error))
    return std::nullopt;
  return added;
}

// False with an empty error means that the subscription or the certificate was not found.
bool Subscriptions::removeCertificate(const std::string& id, const std::string& certificateId,
                                      std::string& error) {
  error.clear();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_subscriptions.count(id) == 0)
    return false;
  std::map<std::string, SubscriptionInfo> all = m_subscriptions;
  std::vector<SubscriptionCertificate>& certificates = all[id].certificates;
  auto it = std::find_if(
      certificates.begin(), certificates.end(),
      [&](const SubscriptionCertificate& certificate) { return certificate.id == certificateId; });
  if (it == certificates.end())
    return false;
  certificates.erase(it);
  return replaceWith(all, id, error);
}

void Subscriptions::publish(const nlohmann::json& event) {
  // Held over the whole loop, which stays short because push() only queues and never waits for a
  // destination.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_subscriptions) {
    if (entry.second.suspended)
      continue;
    nlohmann::json copy = filteredEvent(entry.second.filter, event);
    // A null copy means the filter lets nothing of this event through, so nothing is queued for
    // this subscription.
    if (copy.is_null())
      continue;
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
  // An id without a sender gets default figures, so the result does not tell an unknown id from a
  // subscription without a thread.
  return it == m_senders.end() ? DeliveryFigures() : it->second->figures();
}

}  // namespace redfish
