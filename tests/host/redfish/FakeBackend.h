/*
 * A backend for the Redfish service's tests: the eight settings in memory
 * with the plug-in's rules where the tests need them (a port outside
 * 1..65535 is rejected, an equal value is unchanged), accounts and sessions
 * in memory, and a count of every call that would change something, so a
 * test can tell the service never asked.
 */
#ifndef RP_TESTS_HOST_REDFISH_FAKEBACKEND_H
#define RP_TESTS_HOST_REDFISH_FAKEBACKEND_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/redfish/Backend.h"

class FakeBackend : public redfish::Backend {
 public:
  FakeBackend();

  redfish::SettingsRead readSettings(const redfish::Caller& caller) override;
  redfish::ApplyResult applySettings(
      const redfish::Caller& caller, const SetPairs& pairs,
      const std::function<bool(const redfish::SettingsRead&)>& precondition) override;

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
  // 4 to 64 characters, not the name; the service only passes them on.
  redfish::PasswordFigures passwordFigures() override;
  int sessionTimeoutSeconds() override;
  bool setSessionTimeout(int seconds) override;
  bool setAccountRules(const redfish::LockoutFigures& lockout, int minPasswordLength,
                       int maxPasswordLength) override;

  std::optional<SetPairs> defaultSettings(std::string& error) override;
  bool restartAfterAnswer() override;
  // Keeps what was submitted.
  bool submitEvent(const nlohmann::json& event) override {
    submitted.push_back(event);
    return true;
  }

  std::string httpsCertificate() override { return httpsPem; }
  // Records the request; answers `csrPem`.
  redfish::CertificateAnswer makeSigningRequest(const redfish::SigningRequest& request) override;
  // Records the PEM; answers `replaceStatus`, serving it when Done.
  redfish::CertificateAnswer replaceHttpsCertificate(const std::string& pem) override;

  // Adds an account with its password (no checks).
  void addAccount(const std::string& name, redfish::Role role, const std::string& password);

  redfish::SettingValues values;
  std::set<std::string> failingReads;  // names whose read fails
  // Outcomes forced for names, instead of the plug-in's rules.
  std::map<std::string, SetOutcome> forcedOutcomes;
  // A stored value other than the requested one (the service modified it).
  std::map<std::string, std::string> storedInstead;
  bool refuseChanges = false;
  bool throwOnRead = false;  // the host's code failing with an exception  // a connection without
                             // the right to change settings
  std::set<std::string> lockedNames;
  // What defaultSettings() gives; none: it fails.
  std::optional<SetPairs> defaults;
  bool restartPossible = true;
  int restartCalls = 0;
  std::vector<nlohmann::json> submitted;  // Events of SubmitTestEvent

  // Calls that change something, and what they asked for.
  int applyCalls = 0;
  int accountChanges = 0;  // create, change and delete
  int readCalls = 0;
  std::vector<SetPairs> appliedPairs;
  std::map<std::string, std::string> passwords;
  std::vector<std::string> signInClients;  // the client address of each createSession
  int sessionTimeout = 1800;
  redfish::LockoutFigures lockoutFigures{5, 300, 0};
  int minPasswordLength = 4;
  int maxPasswordLength = 64;
  bool refuseSettings = false;  // the settings file cannot be written

  // The HTTPS certificate (a self-signed one for 127.0.0.1) and what the
  // certificate service asked of it.
  std::string httpsPem;
  std::string csrPem =
      "-----BEGIN NEW CERTIFICATE REQUEST-----\n-----END NEW CERTIFICATE REQUEST-----\n";
  redfish::CertificateStatus csrStatus = redfish::CertificateStatus::Done;
  redfish::CertificateStatus replaceStatus = redfish::CertificateStatus::Done;
  std::vector<redfish::SigningRequest> signingRequests;
  std::vector<std::string> replacements;
  // Every audit() call: event and outcome.
  std::vector<std::pair<SecurityEvent, std::string>> audited;
  void audit(SecurityEvent event, const std::string& user, const std::string& client,
             const std::string& detail, const std::string& outcome) override;

 private:
  std::vector<redfish::AccountInfo> m_accounts;
  std::vector<std::pair<redfish::SessionInfo, std::string>> m_sessions;  // with the token
  int m_nextSession = 1;
};

#endif  // RP_TESTS_HOST_REDFISH_FAKEBACKEND_H
