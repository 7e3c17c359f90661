/*
 * The host behind the Redfish service: the eight settings through a
 * plug-in connection per Redfish session (and per user for Basic
 * authentication), with the role's privilege mask as the page gives it;
 * the accounts in the users file, changed as `rp-host useradd`, `passwd`
 * and `userdel` change it; Redfish sessions with the page's idle time and
 * its check of the users file at every request.
 * Also the check of a request's credentials for the transport, through the
 * one sign-in: a Basic credential checked once is remembered, so a client
 * that sends it with every request costs no password hash per request;
 * sessions are the page's store, so both ways in list and end them.
 */
#ifndef RP_HOST_APP_REDFISHBACKEND_H
#define RP_HOST_APP_REDFISHBACKEND_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app/HttpsIdentity.h"
#include "host/auth/AccountSettings.h"
#include "host/auth/PasswordPolicy.h"
#include "host/auth/SessionStore.h"
#include "host/auth/SignIn.h"
#include "host/auth/UsersFile.h"
#include "host/core/AuditRecords.h"
#include "host/redfish/Backend.h"
#include "host/redfish/Subscriptions.h"
#include "platform/dataserver/RequestDriver.h"

struct RedfishBackendConfig {
  std::string usersPath;
  // The state folder; empty: no audit trail and no account settings kept.
  std::string auditFolder;
  std::string defaultsPath;  // the store's defaults file
  bool readOnly = false;     // no connection may change settings
  std::chrono::seconds idleTime{30 * 60};
  PasswordPolicy passwordPolicy;
  // The time sessions are measured by.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// The credentials of a request, checked.
struct RedfishAuthentication {
  std::optional<redfish::Caller> caller;  // none: none given, or not valid
  bool busy = false;                      // the password could not be checked now (503)
  long long lockedFor = 0;                // seconds this client may not try the name (429)
  // The users file cannot be read, which is no wrong credential (500; the
  // file and line are logged).
  bool damaged = false;
};

class RedfishBackend : public redfish::Backend {
 public:
  typedef std::chrono::steady_clock Clock;

  // `signIn` and `sessions`: the page's too, so a name locked there is
  // locked here, and the page's sessions are in the Sessions collection.
  RedfishBackend(const RedfishBackendConfig& config, RequestDriver& driver, SignIn& signIn,
                 SessionStore& sessions);
  ~RedfishBackend() override;

  // Called after every set request, outside any lock (the host announces
  // what changed).
  void setAfterChange(std::function<void()> afterChange) { m_afterChange = std::move(afterChange); }
  // Where subscriptions are kept; none: the host keeps no subscriptions.
  void setSubscriptions(redfish::Subscriptions* subscriptions) { m_subscriptions = subscriptions; }
  // The open event streams, as the Subscriptions collection shows them,
  // how one is ended, and where a test Event goes; none: no streams shown
  // and no Events submitted.
  struct EventStreams {
    std::function<std::vector<redfish::SubscriptionInfo>()> list;
    std::function<bool(const std::string& id)> end;
    std::function<bool(const nlohmann::json& event)> submit;
  };
  void setEventStreams(EventStreams streams) { m_streams = std::move(streams); }
  // Asked to restart the server once the answer is sent; none: the host
  // cannot restart.
  void setRestart(std::function<bool()> restart) { m_restart = std::move(restart); }
  // The HTTPS certificate the certificate service shows and changes;
  // none: no HTTPS is served.
  void setHttpsIdentity(HttpsIdentity* identity) { m_identity = identity; }
  // Where security events go; none: not recorded.
  void setSecurityTrail(SecurityTrail* trail) { m_security = trail; }

  // The caller of a request's credentials (X-Auth-Token first, then
  // Basic). `client`: the address, for the sign-in limit.
  RedfishAuthentication authenticate(const std::string* authorization, const std::string* token,
                                     const std::string& client);

  // Whether authenticate() would find no caller for these credentials,
  // told without a password check, a file read or a session ended: none
  // given, an unknown token, or an Authorization that is no Basic one.
  // False also when it cannot tell so cheaply.
  bool namesNobody(const std::string* authorization, const std::string* token);

  // Whether `caller` would still be let in: its session still open and its
  // user in the users file as signed in. Counts as no use.
  bool stillValid(const redfish::Caller& caller);

  redfish::SettingsRead readSettings(const redfish::Caller& caller) override;
  redfish::ApplyResult applySettings(
      const redfish::Caller& caller, const SetPairs& pairs,
      const std::function<bool(const redfish::SettingsRead& before)>& precondition) override;

  std::vector<redfish::AccountInfo> listAccounts() override;
  redfish::AccountAnswer createAccount(const redfish::NewAccount& account) override;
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
  bool setSessionTimeout(int seconds) override;
  bool setAccountRules(const redfish::LockoutFigures& lockout, int minPasswordLength,
                       int maxPasswordLength) override;

  std::vector<redfish::SubscriptionInfo> listSubscriptions() override;
  redfish::SubscribeAnswer createSubscription(const redfish::SubscriptionInfo& wanted) override;
  std::optional<redfish::SubscriptionInfo> findSubscription(const std::string& id) override;
  bool deleteSubscription(const std::string& id, std::string& error) override;
  std::optional<redfish::SubscriptionInfo> changeSubscription(
      const std::string& id, const redfish::SubscriptionChange& change) override;
  std::optional<redfish::SubscriptionCertificate> addSubscriptionCertificate(
      const std::string& id, const std::string& pem, std::string& error) override;
  bool removeSubscriptionCertificate(const std::string& id, const std::string& certificateId,
                                     std::string& error) override;
  bool submitEvent(const nlohmann::json& event) override;

  void audit(SecurityEvent event, const std::string& user, const std::string& client,
             const std::string& detail, const std::string& outcome) override;

  std::string httpsCertificate() override {
    return m_identity ? m_identity->certificate() : Backend::httpsCertificate();
  }
  redfish::CertificateAnswer makeSigningRequest(const redfish::SigningRequest& request) override {
    return m_identity ? m_identity->makeSigningRequest(request)
                      : Backend::makeSigningRequest(request);
  }
  redfish::CertificateAnswer replaceHttpsCertificate(const std::string& pem) override {
    return m_identity ? m_identity->replace(pem) : Backend::replaceHttpsCertificate(pem);
  }

  std::optional<SetPairs> defaultSettings(std::string& error) override;
  bool restartAfterAnswer() override { return m_restart && m_restart(); }

 private:
  // The account status for a password that breaks the policy, none when
  // it meets it.
  // The rules new passwords meet now.
  PasswordPolicy passwordPolicy() const;
  // What the kept settings change of the built-in rules.
  void applySettings();
  bool keepSettings(const AccountSettings& changed, const char* what);
  std::optional<redfish::AccountStatus> passwordRefusal(const std::string& name,
                                                        const std::string& password) const;

  std::unique_ptr<Connection> openConnection(redfish::Role role);
  // The session of the caller, or its user's Basic connection: the lock
  // of one keeps each request's reads and its set together.
  std::shared_ptr<Session> sessionFor(const redfish::Caller& caller);
  redfish::SessionInfo infoOf(const Session& session) const;
  // Its remembered credentials and Basic connections (changed or deleted).
  void forgetUser(const std::string& name);

  const RedfishBackendConfig m_config;
  RequestDriver& m_driver;
  SignIn& m_signIn;
  SessionStore& m_sessions;
  std::function<void()> m_afterChange;
  std::function<bool()> m_restart;
  redfish::Subscriptions* m_subscriptions = nullptr;
  EventStreams m_streams;
  // The open stream of that id, when there is one.
  std::optional<redfish::SubscriptionInfo> findStream(const std::string& id);
  SecurityTrail* m_security = nullptr;
  HttpsIdentity* m_identity = nullptr;
  // What an administrator changed, as kept in the state folder.
  mutable std::mutex m_settingsMutex;
  AccountSettings m_settings;
  PasswordPolicy m_policy;
};

#endif  // RP_HOST_APP_REDFISHBACKEND_H
