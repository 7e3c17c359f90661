/*
 * Answers the service's backend calls from memory, so that a test can choose the outcome and then
 * read what was asked. Settings sit in one map, while an account is spread over m_accounts and
 * passwords, which have to change together under the same user name. Sign-in reads both as well as
 * lockedNames, and adds to m_sessions. Counters such as applyCalls and accountChanges go up before
 * any check, so refused calls count too.
 */
#include "tests/host/redfish/FakeBackend.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <stdexcept>

using redfish::AccountAnswer;
using redfish::AccountStatus;

namespace {

bool validName(const std::string& name) {
  if (name.empty())
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

AccountAnswer answer(AccountStatus status) {
  AccountAnswer a;
  a.status = status;
  return a;
}

// Gives the reason for refusing a password, or nullopt when it will do. Both bounds are allowed,
// so 4 and 64 bytes pass and 3 and 65 do not. Length comes first: the password abc for the user
// abc is PasswordLength, not PasswordRefused.
std::optional<AccountStatus> passwordRefusal(const std::string& name, const std::string& password) {
  if (password.size() < 4 || password.size() > 64)
    return AccountStatus::PasswordLength;
  if (password == name)
    return AccountStatus::PasswordRefused;
  return std::nullopt;
}

}  // namespace

FakeBackend::FakeBackend() {
  values = {{"kvmEnabled", "1"},    {"kvmMaxSessions", "4"},    {"kvmPort", "5900"},
            {"vmMaxSessions", "2"}, {"kvmEncEnabled", "1"},     {"vmEnabled", "1"},
            {"vmEncEnabled", "0"},  {"lowPowerUsbEnabled", "0"}};
  std::string key;
  std::string error;
  // The certificate is made on the spot and ends 86400 seconds, one day, from now. Its key is a
  // local and is gone on return.
  if (!http::makeSelfSigned({"127.0.0.1"}, time(nullptr) + 86400, httpsPem, key, error))
    throw std::runtime_error("no test certificate: " + error);
}

redfish::CertificateAnswer FakeBackend::makeSigningRequest(const redfish::SigningRequest& request) {
  signingRequests.push_back(request);
  return {csrStatus, "the fake's reason",
          csrStatus == redfish::CertificateStatus::Done ? csrPem : ""};
}

redfish::CertificateAnswer FakeBackend::replaceHttpsCertificate(const std::string& pem) {
  replacements.push_back(pem);
  if (replaceStatus == redfish::CertificateStatus::Done)
    httpsPem = pem;
  return {replaceStatus, "the fake's reason", ""};
}

void FakeBackend::audit(SecurityEvent event, const std::string&, const std::string&,
                        const std::string&, const std::string& outcome) {
  audited.emplace_back(event, outcome);
}

redfish::SettingsRead FakeBackend::readSettings(const redfish::Caller&) {
  ++readCalls;
  if (throwOnRead)
    throw std::runtime_error("store gone");
  redfish::SettingsRead read;
  for (const auto& value : values) {
    // A name goes either to failedReads or to values, never to both, so a failed read looks like a
    // missing value to code that reads only values.
    if (failingReads.count(value.first))
      read.failedReads.push_back(value.first);
    else
      read.values.insert(value);
  }
  return read;
}

redfish::ApplyResult FakeBackend::applySettings(
    const redfish::Caller& caller, const SetPairs& pairs,
    const std::function<bool(const redfish::SettingsRead&)>& precondition) {
  ++applyCalls;
  redfish::ApplyResult result;
  // The precondition sees the values before anything is written, and when it fails it wins over
  // refuseChanges. It costs a read of its own: a successful call with a precondition adds two to
  // readCalls, one without adds one.
  if (precondition && !precondition(readSettings(caller))) {
    result.preconditionFailed = true;
    return result;
  }
  if (refuseChanges) {
    result.refused = true;
    return result;
  }
  appliedPairs.push_back(pairs);
  for (const auto& pair : pairs) {
    NameOutcome outcome;
    outcome.name = pair.first;
    outcome.requested = pair.second;
    // A forced outcome is taken first, so neither the port range nor the comparison with the
    // current value is looked at.
    auto forced = forcedOutcomes.find(pair.first);
    if (forced != forcedOutcomes.end()) {
      outcome.outcome = forced->second;
    } else if (pair.first == "kvmPort" &&
               (std::stoll(pair.second) < 1 || std::stoll(pair.second) > 65535)) {
      outcome.outcome = SetOutcome::Rejected;
    } else if (values[pair.first] == pair.second) {
      outcome.outcome = SetOutcome::Unchanged;
    } else {
      outcome.outcome = SetOutcome::Changed;
    }
    if (outcome.outcome == SetOutcome::Changed || outcome.outcome == SetOutcome::Applied ||
        outcome.outcome == SetOutcome::Unchanged) {
      // Lets the store keep something other than what was asked for: with kvmPort mapped to 5902,
      // a request for 5901 is still Changed, but stored says 5902. A rejected name skips this and
      // reports its old value.
      auto instead = storedInstead.find(pair.first);
      values[pair.first] = instead != storedInstead.end() ? instead->second : pair.second;
    }
    outcome.stored = values[pair.first];
    result.outcomes.push_back(outcome);
  }
  result.after = readSettings(caller);
  return result;
}

std::vector<redfish::AccountInfo> FakeBackend::listAccounts() {
  // The lock is not kept with the account but worked out on this copy from lockedNames, so erasing
  // a name there is all an unlock takes.
  std::vector<redfish::AccountInfo> accounts = m_accounts;
  for (redfish::AccountInfo& account : accounts)
    account.locked = lockedNames.count(account.userName) > 0;
  return accounts;
}

void FakeBackend::addAccount(const std::string& name, redfish::Role role,
                             const std::string& password) {
  m_accounts.push_back({name, name, role, false});
  passwords[name] = password;
}

AccountAnswer FakeBackend::createAccount(const redfish::NewAccount& account) {
  ++accountChanges;
  const std::string& name = account.userName;
  const std::string& password = account.password;
  if (!validName(name))
    return answer(AccountStatus::BadName);
  if (passwords.count(name))
    return answer(AccountStatus::Exists);
  if (const std::optional<AccountStatus> refused = passwordRefusal(name, password))
    return answer(*refused);
  addAccount(name, account.role, password);
  // back() is the entry addAccount() has just appended, so nothing may be added in between.
  m_accounts.back().enabled = account.enabled;
  m_accounts.back().passwordChangeRequired = account.passwordChangeRequired;
  return answer(AccountStatus::Done);
}

AccountAnswer FakeBackend::changeAccount(const std::string& name,
                                         const redfish::AccountChange& change) {
  ++accountChanges;
  auto it = std::find_if(m_accounts.begin(), m_accounts.end(),
                         [&](const redfish::AccountInfo& a) { return a.userName == name; });
  if (it == m_accounts.end())
    return answer(AccountStatus::NotFound);
  // Password and new name are both checked before anything is written, so a refusal leaves the
  // account as it was: a good password sent with a name already taken changes neither.
  if (change.password) {
    if (const std::optional<AccountStatus> refused = passwordRefusal(name, *change.password))
      return answer(*refused);
  }
  if (change.userName) {
    if (!validName(*change.userName))
      return answer(AccountStatus::BadName);
    if (passwords.count(*change.userName))
      return answer(AccountStatus::Exists);
  }
  if (change.password) {
    passwords[name] = *change.password;
    it->passwordChangeRequired = false;
  }
  // This has to follow the password step, which clears the flag: when a change carries both, the
  // flag given here wins.
  if (change.passwordChangeRequired)
    it->passwordChangeRequired = *change.passwordChangeRequired;
  if (change.role)
    it->role = *change.role;
  if (change.enabled)
    it->enabled = *change.enabled;
  if (change.unlock)
    lockedNames.erase(name);
  // The rename comes last because the steps above still look up passwords and lockedNames under
  // the old name.
  if (change.userName) {
    passwords[*change.userName] = passwords[name];
    passwords.erase(name);
    it->userName = *change.userName;
  }
  return answer(AccountStatus::Done);
}

AccountAnswer FakeBackend::deleteAccount(const std::string& name) {
  ++accountChanges;
  auto it = std::find_if(m_accounts.begin(), m_accounts.end(),
                         [&](const redfish::AccountInfo& a) { return a.userName == name; });
  if (it == m_accounts.end())
    return answer(AccountStatus::NotFound);
  m_accounts.erase(it);
  passwords.erase(name);
  return answer(AccountStatus::Done);
}

redfish::SignInAnswer FakeBackend::createSession(const std::string& name,
                                                 const std::string& password,
                                                 const std::string& client) {
  signInClients.push_back(client);
  redfish::SignInAnswer a;
  // A lock is answered before the password is looked at, so even the right one gets Locked.
  if (lockedNames.count(name)) {
    a.status = redfish::SignInStatus::Locked;
    a.retryAfterSeconds = 300;
    return a;
  }
  auto it = passwords.find(name);
  const bool disabled = std::any_of(m_accounts.begin(), m_accounts.end(), [&](const auto& account) {
    return account.userName == name && !account.enabled;
  });
  // An unknown name, a wrong password and a disabled account all give the same answer.
  if (it == passwords.end() || it->second != password || disabled) {
    a.status = redfish::SignInStatus::BadCredentials;
    return a;
  }
  redfish::AccountInfo account;
  for (const redfish::AccountInfo& candidate : m_accounts) {
    if (candidate.userName == name)
      account = candidate;
  }
  a.status = redfish::SignInStatus::Done;
  a.passwordChangeRequired = account.passwordChangeRequired;
  // Id and token carry the same number, s5 with token-5, so the counter may go up only after both
  // are built.
  a.session = {"s" + std::to_string(m_nextSession), name, account.role};
  a.token = "token-" + std::to_string(m_nextSession);
  ++m_nextSession;
  m_sessions.emplace_back(a.session, a.token);
  return a;
}

std::vector<redfish::SessionInfo> FakeBackend::listSessions() {
  std::vector<redfish::SessionInfo> sessions;
  for (const auto& session : m_sessions)
    sessions.push_back(session.first);
  return sessions;
}

std::optional<redfish::SessionInfo> FakeBackend::findSession(const std::string& id) {
  for (const auto& session : m_sessions) {
    if (session.first.id == id)
      return session.first;
  }
  return std::nullopt;
}

bool FakeBackend::deleteSession(const std::string& id) {
  auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                         [&](const auto& session) { return session.first.id == id; });
  if (it == m_sessions.end())
    return false;
  m_sessions.erase(it);
  return true;
}

redfish::PasswordFigures FakeBackend::passwordFigures() {
  return {minPasswordLength, maxPasswordLength, "Four to 64 characters, not the user name."};
}

redfish::LockoutFigures FakeBackend::lockout() {
  return lockoutFigures;
}

int FakeBackend::sessionTimeoutSeconds() {
  return sessionTimeout;
}

bool FakeBackend::setSessionTimeout(int seconds) {
  ++accountChanges;
  if (refuseSettings)
    return false;
  sessionTimeout = seconds;
  return true;
}

bool FakeBackend::setAccountRules(const redfish::LockoutFigures& lockout, int minLength,
                                  int maxLength) {
  ++accountChanges;
  // Refusal comes before the first assignment, so the lockout figures and both lengths change
  // together or not at all.
  if (refuseSettings)
    return false;
  lockoutFigures = lockout;
  minPasswordLength = minLength;
  maxPasswordLength = maxLength;
  return true;
}

std::optional<SetPairs> FakeBackend::defaultSettings(std::string& error) {
  // The error text is written only when there are no defaults; otherwise it stays as the caller
  // passed it.
  if (!defaults)
    error = "no defaults in the fake";
  return defaults;
}

bool FakeBackend::restartAfterAnswer() {
  ++restartCalls;
  return restartPossible;
}
