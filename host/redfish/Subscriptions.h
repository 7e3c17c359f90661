/*
 * The event subscriptions of the Redfish service: where each announced
 * Event is pushed (an HTTP POST of its JSON), kept across restarts in a
 * file of the state folder. Only destinations that an administrator
 * allowed when starting the server are taken (a prefix such as
 * "http://127.0.0.1:9000/events"; the host is an IP address, so no name
 * lookup can lead a request elsewhere). Each subscription has its own
 * bounded queue (the oldest Event goes when it is full) and its own
 * sender thread, which retries a failed delivery with a doubling wait and
 * gives the Event up after the configured attempts; a dead destination
 * delays nobody else.
 *
 *   Subscriptions subscriptions(config);
 *   subscriptions.load(error);           // the kept ones, their senders started
 *   feed.addListener([&](const json& e) { subscriptions.publish(e); });
 */
#ifndef RP_HOST_REDFISH_SUBSCRIPTIONS_H
#define RP_HOST_REDFISH_SUBSCRIPTIONS_H

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/http/HttpClient.h"
#include "host/redfish/Backend.h"

namespace redfish {

// Whether `uri` (a destination the service can send to, see
// http::parseDestination) lies under one of `allowedPrefixes` (same address and
// port; its path the prefix's path or below it).
// The disabledReason of a kept subscription whose destination is no
// longer allowed.
extern const char kNotAllowedNow[];

bool destinationAllowed(const std::vector<std::string>& allowedPrefixes, const std::string& uri);

// http::postJson, with the reason of a refused TLS connection (the
// certificate, say) on standard error.
int deliverEvent(const http::Destination& to, const std::string& body,
                 std::chrono::milliseconds timeout, const http::Cancel& cancel);

// The most certificates one subscription holds, and the longest PEM text.
constexpr size_t kMaxCertificates = 8;
constexpr size_t kMaxCertificateBytes = 16 * 1024;

struct SubscriptionsConfig {
  std::string statePath;  // the file they are kept in; empty: not kept
  std::vector<std::string> allowedPrefixes;
  size_t maxSubscriptions = 16;
  size_t queueCapacity = 64;
  int retryAttempts = 3;                        // after the first try
  std::chrono::milliseconds retryWait{30000};   // before the first retry; doubled each time
  std::chrono::milliseconds sendTimeout{5000};  // connecting, sending, the answer's status line
  // Sends one Event: the status code of the answer, 0 for none (see
  // deliverEvent, which it is unless a test watches the deliveries).
  std::function<int(const http::Destination& to, const std::string& body,
                    std::chrono::milliseconds timeout, const http::Cancel& cancel)>
      post = deliverEvent;
};

// What became of the Events handed to one subscription, for the log and
// the tests.
struct DeliveryFigures {
  size_t delivered = 0;
  size_t failedAttempts = 0;
  size_t givenUp = 0;        // after every retry failed
  size_t droppedQueued = 0;  // pushed out of a full queue
};

class Subscriptions {
 public:
  explicit Subscriptions(SubscriptionsConfig config);
  ~Subscriptions();
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

  // Reads the kept subscriptions and starts their senders. A missing file
  // is none; one that cannot be read or parsed is an error. Kept ones
  // whose destination is no longer allowed stay, in the file too, with
  // kNotAllowedNow as their disabledReason and no sender.
  bool load(std::string& error);

  std::vector<SubscriptionInfo> list() const;
  std::optional<SubscriptionInfo> find(const std::string& id) const;
  // `wanted` without its id, which is given here.
  SubscribeAnswer create(const SubscriptionInfo& wanted);
  SubscribeAnswer create(const std::string& destination, const std::string& context);
  // False when there is no such subscription, or when the file could not be
  // written: then it stays, and `error` (when given) says why.
  bool remove(const std::string& id, std::string* error = nullptr);
  // The subscription as changed; none when there is no such one or the
  // file could not be written (then it stays as it was).
  std::optional<SubscriptionInfo> change(const std::string& id, const SubscriptionChange& change);

  // Adds a certificate to subscription `id` (kept with it); none when
  // there is no such one (`error` empty), it holds kMaxCertificates, or
  // the file could not be written (`error` says why).
  std::optional<SubscriptionCertificate> addCertificate(const std::string& id,
                                                        const std::string& pem, std::string& error);
  // False when there is no such subscription or certificate (`error`
  // empty) or the file could not be written.
  bool removeCertificate(const std::string& id, const std::string& certificateId,
                         std::string& error);

  // Queues `event` for every subscription whose filter it passes (with
  // its Context added and the records it filtered out left out).
  void publish(const nlohmann::json& event);

  // Zero figures for an unknown id.
  DeliveryFigures figures(const std::string& id) const;

 private:
  class Sender;
  bool save(const std::map<std::string, SubscriptionInfo>& all, std::string& error) const;
  std::shared_ptr<Sender> startSender(const SubscriptionInfo& info, http::Destination to);
  // With m_mutex held: `all` kept and taken, its sender told what it now
  // trusts; false (nothing changed) when it could not be kept.
  bool replaceWith(std::map<std::string, SubscriptionInfo>& all, const std::string& id,
                   std::string& error);
  // From a sender whose Event failed every retry, under the policy that
  // ends or suspends the subscription.
  void exhausted(const std::string& id);

  const SubscriptionsConfig m_config;
  mutable std::mutex m_mutex;
  long long m_nextId = 1;
  std::map<std::string, SubscriptionInfo> m_subscriptions;
  std::map<std::string, std::shared_ptr<Sender>> m_senders;
  // Senders of terminated subscriptions: their threads end by themselves
  // and are joined at the end.
  std::vector<std::shared_ptr<Sender>> m_retired;
};

}  // namespace redfish

#endif  // RP_HOST_REDFISH_SUBSCRIPTIONS_H
