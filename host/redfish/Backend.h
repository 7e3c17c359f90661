/*
 * What the Redfish service needs from the host, as an interface: the eight
 * settings through the caller's own plug-in connection, the users file,
 * the sessions and the lockout the host enforces. The host implements it
 * over its connections and files; the tests use a small fake. The service
 * checks privileges before it calls anything that changes state, so an
 * implementation is never asked for a change the caller's role forbids
 * (it may still refuse, e.g. a read-only server).
 */
#ifndef RP_HOST_REDFISH_BACKEND_H
#define RP_HOST_REDFISH_BACKEND_H

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/AuditRecords.h"
#include "host/core/SetOutcome.h"
#include "host/http/TlsCertificate.h"
#include "host/redfish/Roles.h"
#include "platform/dataserver/RequestDriver.h"

namespace redfish {

// Setting name -> value text, as the plug-in gives them ("1", "5900", ...).
typedef std::map<std::string, std::string> SettingValues;

struct SettingsRead {
  SettingValues values;  // the names that could be read
  std::vector<std::string> failedReads;
};

struct ApplyResult {
  // The precondition passed to applySettings said no: nothing was set.
  bool preconditionFailed = false;
  // The caller's connection may not change settings: nothing was set.
  bool refused = false;
  // Not now, and why ("store busy: ...", "not recorded, not changed: ..."):
  // answered 503 with Retry-After.
  std::string unavailable;
  int retryAfterSeconds = 1;
  // One per requested name (the shared classification of the request).
  std::vector<NameOutcome> outcomes;
  // The eight read back after the request.
  SettingsRead after;
};

struct AccountInfo {
  std::string id;  // in its URI; kept by a rename
  std::string userName;
  Role role = Role::Operator;
  bool locked = false;  // locked out by failed sign-ins right now
  bool enabled = true;  // a disabled account may not sign in
  bool passwordChangeRequired = false;
};

struct NewAccount {
  std::string userName;
  Role role = Role::Operator;
  std::string password;
  bool enabled = true;
  bool passwordChangeRequired = false;
};

enum class AccountStatus {
  Done,
  NotFound,
  Exists,
  BadName,          // not a valid user name
  PasswordLength,   // the password is too short or too long
  PasswordRefused,  // the password breaks another rule
  RoleNotStored,    // the users file cannot hold this role
  Refused,          // the host does not allow it (e.g. the last administrator)
  Failed,           // the file could not be read or written
};

struct AccountAnswer {
  AccountStatus status = AccountStatus::Failed;
  std::string reason;  // for the log and the message; never a password
};

struct AccountChange {
  std::optional<Role> role;
  std::optional<std::string> password;
  // False also ends the account's sessions.
  std::optional<bool> enabled;
  // Clears the lock of failed sign-ins, for every client.
  bool unlock = false;
  // A rename, which ends the account's sessions.
  std::optional<std::string> userName;
  std::optional<bool> passwordChangeRequired;
};

struct SessionInfo {
  std::string id;  // appears in the session's URI; not the token
  std::string userName;
  Role role = Role::ReadOnly;
  // Its SessionType: "Redfish", or "WebUI" for a session of the page.
  std::string type = "Redfish";
};

// Busy: the password could not be checked now, for too many checks at once.
enum class SignInStatus { Done, BadCredentials, Locked, Busy, Failed };

struct SignInAnswer {
  SignInStatus status = SignInStatus::Failed;
  SessionInfo session;
  std::string token;                    // X-Auth-Token of the new session
  bool passwordChangeRequired = false;  // the account may only change its password
  long long retryAfterSeconds = 0;      // Locked, Busy
};

// What a subscription takes of the Events: each list, when not empty,
// names the only values a record may have (an Event goes out with the
// records that pass every list, and not at all when none does).
struct SubscriptionFilter {
  std::vector<std::string> registryPrefixes;  // "ResourceEvent"
  std::vector<std::string> messageIds;        // "ResourceEvent.ResourceChanged", version optional
  std::vector<std::string> resourceTypes;     // of the OriginOfCondition: "Manager"
  std::vector<std::string> originResources;   // OriginOfCondition URIs

  bool empty() const {
    return registryPrefixes.empty() && messageIds.empty() && resourceTypes.empty() &&
           originResources.empty();
  }
};

// The DeliveryRetryPolicy values; what follows when an Event's retries all
// failed. With the RetryForever ones the Event is given up and the next
// ones are tried (RetryForever at a constant interval, the other with a
// doubling one); SuspendRetries stops deliveries (Status.State Disabled);
// TerminateAfterRetries deletes the subscription.
extern const char* const kDeliveryRetryPolicies[4];
extern const char kDefaultDeliveryRetryPolicy[];  // "RetryForeverWithBackoff"

// A certificate a client added to a subscription: over https:// with
// VerifyCertificate, the destination must show one of these (or one they
// issued).
struct SubscriptionCertificate {
  std::string id;   // in its URI, unique within the subscription
  std::string pem;  // as given
};

// An event subscription: where the Events of the service are pushed.
struct SubscriptionInfo {
  std::string id;  // appears in its URI
  std::string destination;
  std::string context;  // handed back in every Event sent to it
  // Why no Event is sent to it (a kept one whose destination the host no
  // longer allows); empty while it is served.
  std::string disabledReason;
  // Who made it: only they, and those who may configure the manager, see
  // or change it. Empty for one kept before owners were: the latter only.
  std::string owner;
  SubscriptionFilter filter;
  // Sent with every delivery (an authorization for the collector, say);
  // never shown back.
  std::vector<std::pair<std::string, std::string>> httpHeaders;
  std::string retryPolicy = kDefaultDeliveryRetryPolicy;
  bool verifyCertificate = false;
  bool suspended = false;  // by SuspendRetries: nothing is delivered
  std::vector<SubscriptionCertificate> certificates;
  long long nextCertificateId = 1;  // ids are never reused
  // An open event stream rather than a destination pushed to ("SSE"):
  // shown while it is open, its filter being the stream's $filter, which
  // `streamFilter` holds as given.
  bool stream = false;
  std::string streamFilter;
};

// A PATCH of a subscription: the properties the client may change.
struct SubscriptionChange {
  std::optional<std::string> context;
  std::optional<std::string> retryPolicy;
  std::optional<bool> verifyCertificate;
};

enum class SubscribeStatus {
  Done,
  NotAllowed,      // no administrator allowed this destination
  BadDestination,  // not a destination the service can send to
  Limit,           // as many subscriptions as the service keeps
  Failed,          // could not be kept in the state folder
  Unavailable,     // this host keeps no subscriptions
};

struct SubscribeAnswer {
  SubscribeStatus status = SubscribeStatus::Unavailable;
  SubscriptionInfo subscription;
  std::string reason;
};

struct LockoutFigures {
  int threshold = 0;                 // failed sign-ins in a row that lock a name
  int durationSeconds = 0;           // how long it stays locked
  int counterResetAfterSeconds = 0;  // 0: the count is reset only by a success
};

// What AccountService shows of the password rules the backend enforces.
struct PasswordFigures {
  int minLength = 0;
  int maxLength = 0;
  std::string guidance;  // the rules in one sentence
};

// A certificate signing request for the HTTPS certificate.
struct SigningRequest {
  http::DistinguishedName subject;
  std::vector<std::string> alternativeNames;
  http::KeySpec key;
};

enum class CertificateStatus {
  Done,
  NotReplaceable,  // this host's certificate is not changed over Redfish
  ForeignKey,      // neither the key in use nor the last request's
  Unreadable,      // not a certificate
  Failed,          // could not be kept or served
};

struct CertificateAnswer {
  CertificateStatus status = CertificateStatus::NotReplaceable;
  std::string reason;      // for the message and the log; never a key
  std::string requestPem;  // a signing request made
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The eight settings through the caller's connection (one get request).
  virtual SettingsRead readSettings(const Caller& caller) = 0;

  // One set request of `pairs` through the caller's connection. When
  // `precondition` is set the backend calls it with its read of the eight
  // taken just before the set, and sets nothing when it returns false.
  virtual ApplyResult applySettings(
      const Caller& caller, const SetPairs& pairs,
      const std::function<bool(const SettingsRead& before)>& precondition) = 0;

  virtual std::vector<AccountInfo> listAccounts() = 0;
  virtual AccountAnswer createAccount(const NewAccount& account) = 0;
  // A changed or deleted account must also lose its remembered credentials
  // (CredentialCache::forgetUser); a deleted one its sessions.
  virtual AccountAnswer changeAccount(const std::string& name, const AccountChange& change) = 0;
  virtual AccountAnswer deleteAccount(const std::string& name) = 0;

  // Checks the password (and the lockout of `name` from `client`, the
  // request's address) and opens a session.
  virtual SignInAnswer createSession(const std::string& name, const std::string& password,
                                     const std::string& client) = 0;
  virtual std::vector<SessionInfo> listSessions() = 0;
  virtual std::optional<SessionInfo> findSession(const std::string& id) = 0;
  virtual bool deleteSession(const std::string& id) = 0;

  virtual LockoutFigures lockout() = 0;
  virtual PasswordFigures passwordFigures() = 0;
  // The idle time after which a session ends.
  virtual int sessionTimeoutSeconds() = 0;
  // Sets it, for every session of every way in, and keeps it across
  // restarts; false when it could not be kept (nothing changed then).
  // The service checks the schema's bounds first.
  virtual bool setSessionTimeout(int /*seconds*/) { return false; }
  // Sets the lockout and the password lengths together, for every way in,
  // kept across restarts; false as setSessionTimeout. The service checks
  // the bounds and that they agree first.
  virtual bool setAccountRules(const LockoutFigures& /*lockout*/, int /*minPasswordLength*/,
                               int /*maxPasswordLength*/) {
    return false;
  }

  // Event subscriptions (see Subscriptions.h). A host that keeps none
  // shows an empty collection and refuses to create one.
  virtual std::vector<SubscriptionInfo> listSubscriptions() { return {}; }
  // `wanted` without its id, which the backend gives.
  virtual SubscribeAnswer createSubscription(const SubscriptionInfo& /*wanted*/) { return {}; }
  virtual std::optional<SubscriptionInfo> findSubscription(const std::string& /*id*/) {
    return std::nullopt;
  }
  // False with `error` empty when there is no such subscription; with the
  // cause in `error` when it could not be removed (it is kept then).
  virtual bool deleteSubscription(const std::string& /*id*/, std::string& /*error*/) {
    return false;
  }
  // The subscription as changed; none when there is no such one or it
  // could not be kept.
  virtual std::optional<SubscriptionInfo> changeSubscription(const std::string& /*id*/,
                                                             const SubscriptionChange& /*change*/) {
    return std::nullopt;
  }

  // A certificate of subscription `id`: none, with the reason in `error`
  // (empty: no such subscription), when it could not be kept.
  virtual std::optional<SubscriptionCertificate> addSubscriptionCertificate(
      const std::string& /*id*/, const std::string& /*pem*/, std::string& error) {
    error.clear();
    return std::nullopt;
  }
  // False as deleteSubscription (no such subscription or certificate:
  // `error` empty).
  virtual bool removeSubscriptionCertificate(const std::string& /*id*/,
                                             const std::string& /*certificateId*/,
                                             std::string& error) {
    error.clear();
    return false;
  }

  // Hands `event` (an Event without its Id) to every subscription and
  // stream whose filter it passes, numbered as the host numbers its
  // Events; false when this host sends no Events.
  virtual bool submitEvent(const nlohmann::json& /*event*/) { return false; }

  // The eight as the store ships them (the store's defaults), for a reset
  // to defaults; none when they cannot be read (`error` says why).
  virtual std::optional<SetPairs> defaultSettings(std::string& error) {
    error = "this host keeps no defaults";
    return std::nullopt;
  }
  // Asks the host to restart its server in place once the answer being
  // made is sent; false when it cannot.
  virtual bool restartAfterAnswer() { return false; }

  // The HTTPS certificate chain served, PEM; empty when none is.
  virtual std::string httpsCertificate() { return ""; }
  // A new key, kept for the certificate a CA signs from the request
  // answered; the key in use serves on meanwhile.
  virtual CertificateAnswer makeSigningRequest(const SigningRequest& /*request*/) {
    return {CertificateStatus::NotReplaceable, "this host serves no HTTPS certificate", ""};
  }
  // Serves `pem` (the chain, the server's certificate first) from the
  // next handshake on, and keeps it, when its key is the one in use or
  // the last signing request's.
  virtual CertificateAnswer replaceHttpsCertificate(const std::string& /*pem*/) {
    return {CertificateStatus::NotReplaceable, "this host serves no HTTPS certificate", ""};
  }

  // A security event of the request being answered, for the host's audit
  // trail: `user` did it, or is the name a sign-in tried, from `client`'s
  // address; `detail` says what it was about and never holds a password,
  // token or session id.
  virtual void audit(SecurityEvent /*event*/, const std::string& /*user*/,
                     const std::string& /*client*/, const std::string& /*detail*/,
                     const std::string& /*outcome*/) {}
};

}  // namespace redfish

#endif  // RP_HOST_REDFISH_BACKEND_H
