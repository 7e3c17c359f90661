/*
 * The host behind the Redfish service: the eight settings through a
 * plug-in connection per Redfish session (and per user for Basic
 * authentication), with the role's privilege mask as the page gives it;
 * the accounts in the users file, changed as `rp-host useradd`, `passwd`
 * and `userdel` change it; Redfish sessions with the page's idle time and
 * its check of the users file at every request; the page's sign-in limit.
 * Also the check of a request's credentials for the transport: a Basic
 * credential checked once is remembered for the idle time, so a client
 * that sends it with every request costs no password hash per request, and
 * password checks go through the process's bound, so a request that would
 * wait long for one is turned away (busy) instead; remembered credentials
 * and session tokens never wait for it.
 */
#ifndef RP_HOST_APP_REDFISHBACKEND_H
#define RP_HOST_APP_REDFISHBACKEND_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/auth/CredentialCache.h"
#include "host/auth/PasswordCheckGate.h"
#include "host/auth/PasswordPolicy.h"
#include "host/auth/SignInLimiter.h"
#include "host/auth/UsersFile.h"
#include "host/redfish/Backend.h"
#include "host/redfish/Subscriptions.h"
#include "platform/dataserver/RequestDriver.h"

struct RedfishBackendConfig {
  std::string usersPath;
  std::string auditFolder;   // the state folder; empty: no audit trail
  std::string defaultsPath;  // the store's defaults file
  bool readOnly = false;     // no connection may change settings
  std::chrono::seconds idleTime{30 * 60};
  int maxFailedSignIns = 5;
  std::chrono::seconds lockTime{5 * 60};
  PasswordPolicy passwordPolicy;
  // The time sessions, remembered credentials and sign-in locks are
  // measured by.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

class RedfishBackend : public redfish::Backend {
 public:
  typedef std::chrono::steady_clock Clock;

  // `limiter`: the page's, so a name locked there is locked here too;
  // `passwordChecks`: the bound the page's sign-in shares.
  RedfishBackend(const RedfishBackendConfig& config, RequestDriver& driver, SignInLimiter& limiter,
                 PasswordCheckGate& passwordChecks);
  ~RedfishBackend() override;

  // Called after every set request, outside any lock (the host announces
  // what changed).
  void setAfterChange(std::function<void()> afterChange) { m_afterChange = std::move(afterChange); }
  // Where subscriptions are kept; none: the host keeps no subscriptions.
  void setSubscriptions(redfish::Subscriptions* subscriptions) { m_subscriptions = subscriptions; }
  // Asked to restart the server once the answer is sent; none: the host
  // cannot restart.
  void setRestart(std::function<bool()> restart) { m_restart = std::move(restart); }
  // Where security events go; none: not recorded.
  void setSecurityTrail(SecurityTrail* trail) { m_security = trail; }

  // The caller of a request's credentials (X-Auth-Token first, then Basic),
  // or nothing when there are none or they are not valid. `client`: the
  // address, for the sign-in limit. `busy`: set when the password could not
  // be checked now, for too many checks at once (answer 503). `damaged`:
  // set when the users file cannot be read, which is no wrong credential
  // (answer 500; the file and line are logged).
  std::optional<redfish::Caller> authenticate(const std::string* authorization,
                                              const std::string* token, const std::string& client,
                                              bool& busy, bool& damaged);

  // Whether `caller` would still be let in: its session still open and its
  // user in the users file as signed in. Counts as no use.
  bool stillValid(const redfish::Caller& caller);

  // Ends idle sessions and unused Basic connections.
  void purge(Clock::time_point now);
  // Ends every session and connection (before the connection manager goes).
  void clear();

  redfish::SettingsRead readSettings(const redfish::Caller& caller) override;
  redfish::ApplyResult applySettings(
      const redfish::Caller& caller, const SetPairs& pairs,
      const std::function<bool(const redfish::SettingsRead& before)>& precondition) override;

  std::vector<redfish::AccountInfo> listAccounts() override;
  redfish::AccountAnswer createAccount(const std::string& name, redfish::Role role,
                                       const std::string& password) override;
  redfish::AccountAnswer changeAccount(const std::string& name,
                                       const redfish::AccountChange& change) override;
  redfish::AccountAnswer deleteAccount(const std::string& name) override;

  redfish::SignInAnswer createSession(const std::string& name, const std::string& password,
                                      const std::string& client) override;
  std::vector<redfish::SessionInfo> listSessions() override;
  std::optional<redfish::SessionInfo> findSession(const std::string& id) override;
  bool deleteSession(const std::string& id) override;

  redfish::LockoutFigures lockout() override;
  redfish::PasswordFigures passwordFigures() override;
  int sessionTimeoutSeconds() override;

  std::vector<redfish::SubscriptionInfo> listSubscriptions() override;
  redfish::SubscribeAnswer createSubscription(const std::string& destination,
                                              const std::string& context) override;
  std::optional<redfish::SubscriptionInfo> findSubscription(const std::string& id) override;
  bool deleteSubscription(const std::string& id) override;

  void audit(SecurityEvent event, const std::string& user, const std::string& client,
             const std::string& detail, const std::string& outcome) override;

  std::optional<SetPairs> defaultSettings(std::string& error) override;
  bool restartAfterAnswer() override { return m_restart && m_restart(); }

 private:
  // The account status for a password that breaks the policy, none when
  // it meets it.
  std::optional<redfish::AccountStatus> passwordRefusal(const std::string& name,
                                                        const std::string& password) const;

  // A plug-in connection and the lock that keeps each request's reads and
  // its set together.
  struct Slot {
    std::mutex mutex;
    std::unique_ptr<Connection> connection;
    Clock::time_point lastUse;
  };
  struct Session {
    redfish::SessionInfo info;
    std::string token;
    std::string userHash;
    UserRole userRole = UserRole::Operator;
    Clock::time_point created;
    Clock::time_point lastUse;
    std::shared_ptr<Slot> slot;
  };

  std::shared_ptr<Slot> openSlot(redfish::Role role);
  std::shared_ptr<Slot> slotFor(const redfish::Caller& caller);
  bool ended(const Session& session, Clock::time_point now) const;
  // The password check, bounded and counted by the limiter; null when wrong,
  // or with `busy` set when it was turned away for too many at once, or
  // `damaged` when the users file cannot be read.
  // `meanwhile`, asked once a check may run: the entry when the password
  // need not be checked any more (another request remembered it while
  // this one waited), so a burst of requests with one new credential
  // costs one hash, not one each.
  using Meanwhile = std::function<const UserEntry*(const std::vector<UserEntry>&)>;
  std::optional<UserEntry> checkSignIn(const std::string& name, const std::string& password,
                                       const std::string& client, long long& lockedSeconds,
                                       bool& busy, bool& damaged,
                                       const Meanwhile& meanwhile = nullptr);
  // Whether `name` with `password` is remembered for the user as `entry`
  // shows it now.
  bool remembered(const std::string& name, const std::string& password, const UserEntry& entry);
  void forgetUser(const std::string& name);

  const RedfishBackendConfig m_config;
  RequestDriver& m_driver;
  SignInLimiter& m_limiter;
  CredentialCache m_credentials;
  PasswordCheckGate& m_passwordChecks;
  std::function<void()> m_afterChange;
  std::function<bool()> m_restart;
  redfish::Subscriptions* m_subscriptions = nullptr;
  SecurityTrail* m_security = nullptr;

  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<Session>> m_sessions;  // by token
  // The hash each remembered Basic user was checked against.
  std::map<std::string, std::string> m_basicHashes;
  std::map<std::string, std::shared_ptr<Slot>> m_basicSlots;  // by user
};

#endif  // RP_HOST_APP_REDFISHBACKEND_H
