#include "host/app/RedfishBackend.h"

#include <cstdio>

#include "host/app/DefaultSettings.h"
#include "host/auth/UserName.h"
#include "host/core/AuditRecords.h"
#include "host/core/PropertyNames.h"
#include "host/core/StoreReasons.h"
#include "host/core/ThreadEvents.h"
#include "host/redfish/Credentials.h"

using redfish::AccountAnswer;
using redfish::AccountStatus;
using redfish::Caller;
using redfish::Role;
using redfish::SessionInfo;
using redfish::SettingsRead;
using redfish::SignInAnswer;
using redfish::SignInStatus;

namespace {

SettingsRead settingsOf(const RequestResult& read) {
  SettingsRead settings;
  for (const std::string& name : hostPropertyNames()) {
    std::string value;
    if (readBackValue(read, name, value))
      settings.values[name] = value;
    else
      settings.failedReads.push_back(name);
  }
  return settings;
}

// A failed read or write of the users file is logged with its file and
// error, as the service's answer carries only the cause.
AccountAnswer answer(AccountStatus status, const std::string& reason = "") {
  if (status == AccountStatus::Failed)
    std::fprintf(stderr, "rp-host: accounts not changed: %s\n", reason.c_str());
  return AccountAnswer{status, reason};
}

void logSubscriptionFailure(const std::string& reason) {
  std::fprintf(stderr, "rp-host: event subscriptions not changed: %s\n", reason.c_str());
}

// The users file holds each of the three roles.
bool storedRole(Role role, UserRole& stored) {
  switch (role) {
    case Role::Administrator:
      stored = UserRole::Admin;
      return true;
    case Role::Operator:
      stored = UserRole::Operator;
      return true;
    case Role::ReadOnly:
      stored = UserRole::ReadOnly;
      return true;
  }
  return false;
}

}  // namespace

RedfishBackend::RedfishBackend(const RedfishBackendConfig& config, RequestDriver& driver,
                               SignIn& signIn, SessionStore& sessions)
    : m_config(config), m_driver(driver), m_signIn(signIn), m_sessions(sessions) {
  m_sessions.setIdleTime(m_config.idleTime);
  if (m_config.auditFolder.empty())
    return;
  // What an administrator set before the restart; a damaged file is said
  // and the built-in rules kept.
  std::string error;
  if (!readAccountSettings(m_config.auditFolder, m_settings, error)) {
    std::fprintf(stderr, "rp-host: %s (the built-in account rules apply)\n", error.c_str());
    m_settings = AccountSettings();
  }
  if (m_settings.sessionTimeoutSeconds)
    m_sessions.setIdleTime(std::chrono::seconds(*m_settings.sessionTimeoutSeconds));
}

RedfishBackend::~RedfishBackend() = default;

std::unique_ptr<Connection> RedfishBackend::openConnection(Role role) {
  UserRole stored = UserRole::Operator;
  const int privileges = m_config.readOnly || !storedRole(role, stored) ? 0 : privilegesFor(stored);
  return m_driver.openConnection(privileges);
}

std::shared_ptr<Session> RedfishBackend::sessionFor(const Caller& caller) {
  const Clock::time_point now = m_config.clock();
  if (!caller.sessionId.empty()) {
    if (std::shared_ptr<Session> session = m_sessions.peek(caller.sessionId, now))
      return session;
  }
  // Basic authentication: one connection per user and role.
  UserRole stored = UserRole::Operator;
  storedRole(caller.role, stored);
  const Role role = caller.role;
  return m_sessions.basic(
      caller.user, stored, [this, role] { return openConnection(role); }, now);
}

RedfishAuthentication RedfishBackend::authenticate(const std::string* authorization,
                                                   const std::string* token,
                                                   const std::string& client) {
  RedfishAuthentication result;
  if (token != nullptr) {
    std::shared_ptr<Session> session =
        m_sessions.find(Session::Kind::Redfish, *token, m_config.clock());
    if (!session)
      return result;
    std::vector<UserEntry> users;
    std::string error;
    if (!readUsers(m_config.usersPath, users, error)) {
      std::fprintf(stderr, "rp-host: %s\n", error.c_str());
      result.damaged = true;
      return result;
    }
    // A removed or demoted user, or a new password, ends the session.
    if (!userStillValid(*session, users)) {
      m_sessions.remove(session->id);
      return result;
    }
    result.caller = Caller{session->user, redfish::roleForUser(session->role), session->id, client};
    result.caller->passwordChangeRequired = findUser(users, session->user)->passwordChangeRequired;
    return result;
  }
  std::string name;
  std::string password;
  if (authorization == nullptr || !redfish::parseBasicAuthorization(*authorization, name, password))
    return result;
  const SignInResult checked =
      m_signIn.check(name, password, client, "Redfish", SignIn::Mode::Remember);
  // Locked: no caller, so 401 as for a wrong password (Basic has no
  // answer of its own for it).
  result.busy = checked.status == SignInResult::Status::Busy;
  result.damaged = checked.status == SignInResult::Status::Failed;
  if (checked.status == SignInResult::Status::Done) {
    result.caller = Caller{checked.user.name, redfish::roleForUser(checked.user.role), "", client};
    result.caller->passwordChangeRequired = checked.user.passwordChangeRequired;
  }
  return result;
}

bool RedfishBackend::stillValid(const Caller& caller) {
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error))
    return false;
  const UserEntry* user = findUser(users, caller.user);
  if (user == nullptr || !user->enabled || redfish::roleForUser(user->role) != caller.role)
    return false;
  if (caller.sessionId.empty())
    return m_signIn.checkedAgainst(caller.user, user->hash);
  std::shared_ptr<Session> session = m_sessions.peek(caller.sessionId, m_config.clock());
  return session && userStillValid(*session, users);
}

void RedfishBackend::forgetUser(const std::string& name) {
  m_signIn.forgetUser(name);
  m_sessions.removeUser(name, true);
}

SettingsRead RedfishBackend::readSettings(const Caller& caller) {
  std::shared_ptr<Session> session = sessionFor(caller);
  RequestResult read;
  {
    // The connection serialises every request of its session: hold it for
    // the plug-in's get alone.
    std::lock_guard<std::mutex> lock(session->mutex);
    read = session->connection->get(hostPropertyNames());
  }
  return settingsOf(read);
}

redfish::ApplyResult RedfishBackend::applySettings(
    const Caller& caller, const SetPairs& pairs,
    const std::function<bool(const SettingsRead& before)>& precondition) {
  redfish::ApplyResult result;
  std::shared_ptr<Session> session = sessionFor(caller);
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    Connection& connection = *session->connection;
    const RequestResult before = connection.get(hostPropertyNames());
    if (precondition && !precondition(settingsOf(before))) {
      result.preconditionFailed = true;
      return result;
    }
    AuditedRequest audited(m_config.auditFolder,
                           AuditSource{caller.user, WayIn::Redfish, caller.client});
    std::string cause;
    if (!audited.begin(pairs, before, cause)) {
      result.unavailable = notRecordedText(cause);
      result.retryAfterSeconds = kNotRecordedRetrySeconds;
      return result;
    }
    SetRequest request;
    for (const auto& pair : pairs)
      request.push_back({pair.first, {pair.second}});
    ThreadEvents sent;
    const ThreadStoreReasons store;
    const RequestResult change = connection.set(request);
    if (setRefused(change)) {
      audited.finishRefused(pairs, before);
      result.refused = true;
      return result;
    }
    const RequestResult after = connection.get(hostPropertyNames());
    result.outcomes = classifySet(pairs, before, change, &after, sent.names());
    result.after = settingsOf(after);
    audited.finish(result.outcomes, before);
    if (store.storeBusy()) {
      result.unavailable = "store busy: another writer held the store; try again";
      result.retryAfterSeconds = kStoreBusyRetrySeconds;
    }
  }
  if (m_afterChange)
    m_afterChange();
  return result;
}

std::vector<redfish::AccountInfo> RedfishBackend::listAccounts() {
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error))
    throw std::runtime_error(error);
  std::vector<redfish::AccountInfo> accounts;
  for (const UserEntry& user : users) {
    redfish::AccountInfo account;
    account.id = user.id;
    account.userName = user.name;
    account.role = redfish::roleForUser(user.role);
    account.locked = m_signIn.lockedForSomeClient(user.name);
    account.enabled = user.enabled;
    account.passwordChangeRequired = user.passwordChangeRequired;
    accounts.push_back(account);
  }
  return accounts;
}

AccountAnswer RedfishBackend::createAccount(const redfish::NewAccount& account) {
  const std::string& name = account.userName;
  UserRole stored;
  if (!isValidUserName(name))
    return answer(AccountStatus::BadName);
  if (!storedRole(account.role, stored))
    return answer(AccountStatus::RoleNotStored);
  if (const std::optional<AccountStatus> refused = passwordRefusal(name, account.password))
    return answer(*refused);
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error))
    return answer(AccountStatus::Failed, error);
  if (findUser(users, name) != nullptr)
    return answer(AccountStatus::Exists);
  bool added = false;
  {
    PasswordCheckGate::Permit permit(m_signIn.gate());
    added = addUser(m_config.usersPath, name, stored, account.password, m_config.passwordPolicy,
                    error, account.passwordChangeRequired);
  }
  if (!added) {
    // Another writer may have added it in between.
    if (readUsers(m_config.usersPath, users, error) && findUser(users, name) != nullptr)
      return answer(AccountStatus::Exists);
    return answer(AccountStatus::Failed, error);
  }
  if (!account.enabled && !changeUser(
                              m_config.usersPath, name,
                              [](UserEntry& user, std::string&) {
                                user.enabled = false;
                                return true;
                              },
                              error))
    return answer(AccountStatus::Failed, error);
  return answer(AccountStatus::Done);
}

AccountAnswer RedfishBackend::changeAccount(const std::string& name,
                                            const redfish::AccountChange& change) {
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error))
    return answer(AccountStatus::Failed, error);
  if (findUser(users, name) == nullptr)
    return answer(AccountStatus::NotFound);
  UserRole role = UserRole::Operator;
  if (change.role && !storedRole(*change.role, role))
    return answer(AccountStatus::RoleNotStored);
  if (change.userName) {
    if (!isValidUserName(*change.userName))
      return answer(AccountStatus::BadName);
    if (findUser(users, *change.userName) != nullptr)
      return answer(AccountStatus::Exists);
  }
  if (change.password) {
    if (const std::optional<AccountStatus> refused = passwordRefusal(name, *change.password))
      return answer(*refused);
  }
  if (change.role) {
    const bool set = setRole(m_config.usersPath, name, role, error);
    forgetUser(name);
    if (!set)
      return answer(AccountStatus::Failed, error);
  }
  if (change.password) {
    bool set = false;
    {
      PasswordCheckGate::Permit permit(m_signIn.gate());
      set = setPassword(m_config.usersPath, name, *change.password, m_config.passwordPolicy, error);
    }
    forgetUser(name);
    if (!set)
      return answer(AccountStatus::Failed, error);
  }
  if (change.enabled) {
    const bool enabled = *change.enabled;
    const bool set = changeUser(
        m_config.usersPath, name,
        [enabled](UserEntry& user, std::string&) {
          user.enabled = enabled;
          return true;
        },
        error);
    // Disabled: its sessions end now, of every way in.
    if (!enabled) {
      m_signIn.forgetUser(name);
      m_sessions.removeUser(name);
    }
    if (!set)
      return answer(AccountStatus::Failed, error);
  }
  if (change.passwordChangeRequired) {
    const bool required = *change.passwordChangeRequired;
    if (!changeUser(
            m_config.usersPath, name,
            [required](UserEntry& user, std::string&) {
              user.passwordChangeRequired = required;
              return true;
            },
            error))
      return answer(AccountStatus::Failed, error);
  }
  if (change.unlock)
    m_signIn.unlock(name);
  // Last, as the changes above go by the old name. Sessions signed in
  // under the old name end.
  if (change.userName) {
    const bool renamed = renameUser(m_config.usersPath, name, *change.userName, error);
    m_signIn.forgetUser(name);
    m_sessions.removeUser(name);
    if (!renamed)
      return answer(AccountStatus::Failed, error);
  }
  return answer(AccountStatus::Done);
}

AccountAnswer RedfishBackend::deleteAccount(const std::string& name) {
  std::string error;
  if (!removeUser(m_config.usersPath, name, error)) {
    std::vector<UserEntry> users;
    if (readUsers(m_config.usersPath, users, error) && findUser(users, name) == nullptr)
      return answer(AccountStatus::NotFound);
    return answer(AccountStatus::Failed, error);
  }
  m_signIn.forgetUser(name);
  m_sessions.removeUser(name);
  return answer(AccountStatus::Done);
}

SignInAnswer RedfishBackend::createSession(const std::string& name, const std::string& password,
                                           const std::string& client) {
  SignInAnswer result;
  const SignInResult checked = m_signIn.check(name, password, client, "Redfish");
  result.retryAfterSeconds = checked.retryAfter;
  switch (checked.status) {
    case SignInResult::Status::Done:
      break;
    case SignInResult::Status::Busy:
      result.status = SignInStatus::Busy;
      return result;
    case SignInResult::Status::Locked:
      result.status = SignInStatus::Locked;
      return result;
    case SignInResult::Status::Wrong:
    case SignInResult::Status::NoUsers:
      result.status = SignInStatus::BadCredentials;
      return result;
    case SignInResult::Status::Failed:
      // The users file is damaged: no wrong credential.
      result.status = SignInStatus::Failed;
      return result;
  }
  const std::shared_ptr<Session> session = m_sessions.create(
      Session::Kind::Redfish, checked.user, openConnection(redfish::roleForUser(checked.user.role)),
      client, m_config.clock());
  result.status = SignInStatus::Done;
  result.passwordChangeRequired = checked.user.passwordChangeRequired;
  result.session = infoOf(*session);
  result.token = session->secret;
  return result;
}

SessionInfo RedfishBackend::infoOf(const Session& session) const {
  SessionInfo info;
  info.id = session.id;
  info.userName = session.user;
  info.role = redfish::roleForUser(session.role);
  info.type = session.kind == Session::Kind::WebUI ? "WebUI" : "Redfish";
  return info;
}

std::vector<SessionInfo> RedfishBackend::listSessions() {
  std::vector<SessionInfo> sessions;
  for (const std::shared_ptr<Session>& session : m_sessions.list(m_config.clock()))
    sessions.push_back(infoOf(*session));
  return sessions;
}

std::optional<SessionInfo> RedfishBackend::findSession(const std::string& id) {
  std::shared_ptr<Session> session = m_sessions.peek(id, m_config.clock());
  if (!session)
    return std::nullopt;
  return infoOf(*session);
}

bool RedfishBackend::deleteSession(const std::string& id) {
  // A page session ends here as at its sign-out.
  return m_sessions.remove(id);
}

redfish::LockoutFigures RedfishBackend::lockout() {
  redfish::LockoutFigures figures;
  const SignInConfig& signIn = m_signIn.config();
  figures.threshold = signIn.maxFailures;
  figures.durationSeconds = static_cast<int>(signIn.lockTime.count());
  // A failure is forgotten the lock time after the last one.
  figures.counterResetAfterSeconds = static_cast<int>(signIn.lockTime.count());
  return figures;
}

redfish::PasswordFigures RedfishBackend::passwordFigures() {
  const PasswordPolicy& policy = m_config.passwordPolicy;
  return {static_cast<int>(policy.minLength), static_cast<int>(policy.maxLength),
          passwordGuidance(policy)};
}

std::optional<AccountStatus> RedfishBackend::passwordRefusal(const std::string& name,
                                                             const std::string& password) const {
  switch (checkNewPassword(m_config.passwordPolicy, name, password)) {
    case PasswordFault::None:
      return std::nullopt;
    case PasswordFault::Length:
      return AccountStatus::PasswordLength;
    case PasswordFault::Control:
    case PasswordFault::Name:
      break;
  }
  return AccountStatus::PasswordRefused;
}

int RedfishBackend::sessionTimeoutSeconds() {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(m_sessions.idleTime()).count());
}

bool RedfishBackend::setSessionTimeout(int seconds) {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  AccountSettings changed = m_settings;
  changed.sessionTimeoutSeconds = seconds;
  std::string error;
  if (m_config.auditFolder.empty() || !writeAccountSettings(m_config.auditFolder, changed, error)) {
    std::fprintf(stderr, "rp-host: the session timeout cannot be kept: %s\n", error.c_str());
    return false;
  }
  m_settings = changed;
  m_sessions.setIdleTime(std::chrono::seconds(seconds));
  return true;
}

std::vector<redfish::SubscriptionInfo> RedfishBackend::listSubscriptions() {
  return m_subscriptions != nullptr ? m_subscriptions->list()
                                    : std::vector<redfish::SubscriptionInfo>();
}

redfish::SubscribeAnswer RedfishBackend::createSubscription(
    const redfish::SubscriptionInfo& wanted) {
  if (m_subscriptions == nullptr)
    return redfish::SubscribeAnswer();
  redfish::SubscribeAnswer created = m_subscriptions->create(wanted);
  if (created.status == redfish::SubscribeStatus::Failed)
    logSubscriptionFailure(created.reason);
  return created;
}

std::optional<redfish::SubscriptionInfo> RedfishBackend::findSubscription(const std::string& id) {
  return m_subscriptions != nullptr ? m_subscriptions->find(id) : std::nullopt;
}

std::optional<redfish::SubscriptionInfo> RedfishBackend::changeSubscription(
    const std::string& id, const redfish::SubscriptionChange& change) {
  return m_subscriptions != nullptr ? m_subscriptions->change(id, change) : std::nullopt;
}

bool RedfishBackend::deleteSubscription(const std::string& id, std::string& error) {
  if (m_subscriptions == nullptr)
    return false;
  if (m_subscriptions->remove(id, &error))
    return true;
  if (!error.empty())
    logSubscriptionFailure(error);
  return false;
}

void RedfishBackend::audit(SecurityEvent event, const std::string& user, const std::string& client,
                           const std::string& detail, const std::string& outcome) {
  if (m_security == nullptr)
    return;
  SecurityRecord record;
  record.event = event;
  record.source = AuditSource{user, WayIn::Redfish, client};
  record.detail = detail;
  record.outcome = outcome;
  m_security->record(record);
}

std::optional<SetPairs> RedfishBackend::defaultSettings(std::string& error) {
  SetPairs pairs;
  if (!readDefaultSettings(m_config.defaultsPath, pairs, error))
    return std::nullopt;
  return pairs;
}
