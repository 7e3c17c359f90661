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

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/core/AuditRecords.h"
#include "host/core/SetOutcome.h"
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

// An event subscription: where the Events of the service are pushed.
struct SubscriptionInfo {
  std::string id;  // appears in its URI
  std::string destination;
  std::string context;  // handed back in every Event sent to it
  // Why no Event is sent to it (a kept one whose destination the host no
  // longer allows); empty while it is served.
  std::string disabledReason;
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

  // Event subscriptions (see Subscriptions.h). A host that keeps none
  // shows an empty collection and refuses to create one.
  virtual std::vector<SubscriptionInfo> listSubscriptions() { return {}; }
  virtual SubscribeAnswer createSubscription(const std::string& /*destination*/,
                                             const std::string& /*context*/) {
    return {};
  }
  virtual std::optional<SubscriptionInfo> findSubscription(const std::string& /*id*/) {
    return std::nullopt;
  }
  virtual bool deleteSubscription(const std::string& /*id*/) { return false; }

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
