#include "host/app/RedfishBackend.h"

#include <cstdio>

#include "host/app/DefaultSettings.h"
#include "host/auth/UserName.h"
#include "host/auth/WebSessions.h"
#include "host/core/AuditRecords.h"
#include "host/core/PropertyNames.h"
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

AccountAnswer answer(AccountStatus status, const std::string& reason = "") {
  return AccountAnswer{status, reason};
}

// The users file holds two of the three roles.
bool storedRole(Role role, UserRole& stored) {
  if (role == Role::Administrator)
    stored = UserRole::Admin;
  else if (role == Role::Operator)
    stored = UserRole::Operator;
  else
    return false;
  return true;
}

}  // namespace

RedfishBackend::RedfishBackend(const RedfishBackendConfig& config, RequestDriver& driver,
                               SignInLimiter& limiter, PasswordCheckGate& passwordChecks)
    : m_config(config),
      m_driver(driver),
      m_limiter(limiter),
      m_credentials(config.idleTime, 1024),
      m_passwordChecks(passwordChecks) {}

RedfishBackend::~RedfishBackend() {
  clear();
}

std::shared_ptr<RedfishBackend::Slot> RedfishBackend::openSlot(Role role) {
  UserRole stored = UserRole::Operator;
  const int privileges = m_config.readOnly || !storedRole(role, stored) ? 0 : privilegesFor(stored);
  auto slot = std::make_shared<Slot>();
  slot->connection = m_driver.openConnection(privileges);
  slot->lastUse = m_config.clock();
  return slot;
}

std::shared_ptr<RedfishBackend::Slot> RedfishBackend::slotFor(const Caller& caller) {
  const Clock::time_point now = m_config.clock();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!caller.sessionId.empty()) {
    for (auto& entry : m_sessions) {
      if (entry.second->info.id == caller.sessionId) {
        entry.second->slot->lastUse = now;
        return entry.second->slot;
      }
    }
  }
  // Basic authentication: one connection per user and role.
  const std::string key = caller.user + ":" + redfish::roleId(caller.role);
  std::shared_ptr<Slot>& slot = m_basicSlots[key];
  if (!slot)
    slot = openSlot(caller.role);
  slot->lastUse = now;
  return slot;
}

bool RedfishBackend::ended(const Session& session, Clock::time_point now) const {
  return now - session.lastUse > m_config.idleTime ||
         now - session.created >= std::chrono::hours(12);
}

void RedfishBackend::purge(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    if (ended(*it->second, now))
      it = m_sessions.erase(it);
    else
      ++it;
  }
  for (auto it = m_basicSlots.begin(); it != m_basicSlots.end();) {
    if (now - it->second->lastUse > m_config.idleTime)
      it = m_basicSlots.erase(it);
    else
      ++it;
  }
}

void RedfishBackend::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sessions.clear();
  m_basicSlots.clear();
}

std::optional<UserEntry> RedfishBackend::checkSignIn(const std::string& name,
                                                     const std::string& password,
                                                     const std::string& client,
                                                     long long& lockedSeconds, bool& busy,
                                                     bool& damaged, const Meanwhile& meanwhile) {
  busy = false;
  damaged = false;
  lockedSeconds = m_limiter.lockedFor(client, name, m_config.clock());
  if (lockedSeconds > 0) {
    audit(SecurityEvent::SignInRefused, name, client, "", "refused");
    return std::nullopt;
  }
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error)) {
    std::fprintf(stderr, "rp-host: %s\n", error.c_str());
    damaged = true;
    return std::nullopt;
  }
  const UserEntry* user = nullptr;
  {
    PasswordCheckGate::Permit permit(m_passwordChecks, PasswordCheckGate::Permit::TurnAwayWhenBusy);
    if (!permit.granted()) {
      busy = true;
      return std::nullopt;
    }
    if (meanwhile)
      user = meanwhile(users);
    if (user != nullptr)
      return *user;
    user = checkPassword(users, name, password);
  }
  if (user == nullptr) {
    const SignInLimiter::Lock lock = m_limiter.failed(client, name, m_config.clock());
    const long long lockTime = lock != SignInLimiter::Lock::None ? m_config.lockTime.count() : 0;
    std::fprintf(stderr, "rp-host: %s (Redfish)\n",
                 failedSignInLine(client, name, lockTime, lock).c_str());
    if (lock != SignInLimiter::Lock::None)
      audit(SecurityEvent::Locked, name, client, "for " + std::to_string(lockTime) + " s", "done");
    return std::nullopt;
  }
  m_limiter.succeeded(client, name);
  return *user;
}

std::optional<Caller> RedfishBackend::authenticate(const std::string* authorization,
                                                   const std::string* token,
                                                   const std::string& client, bool& busy,
                                                   bool& damaged) {
  busy = false;
  damaged = false;
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error)) {
    std::fprintf(stderr, "rp-host: %s\n", error.c_str());
    damaged = true;
    return std::nullopt;
  }
  const Clock::time_point now = m_config.clock();
  if (token != nullptr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(*token);
    if (it == m_sessions.end())
      return std::nullopt;
    Session& session = *it->second;
    const UserEntry* user = findUser(users, session.info.userName);
    // A removed or demoted user, or a new password, ends the session.
    if (ended(session, now) || user == nullptr || user->role != session.userRole ||
        !sameToken(user->hash, session.userHash)) {
      m_sessions.erase(it);
      return std::nullopt;
    }
    session.lastUse = now;
    return Caller{session.info.userName, session.info.role, session.info.id, client};
  }
  if (authorization == nullptr)
    return std::nullopt;
  std::string name;
  std::string password;
  if (!redfish::parseBasicAuthorization(*authorization, name, password))
    return std::nullopt;
  const UserEntry* user = findUser(users, name);
  if (user != nullptr) {
    if (remembered(name, password, *user))
      return Caller{user->name, redfish::roleForUser(user->role), "", client};
    // Changed outside the service (rp-host passwd, userdel): check anew.
    if (m_credentials.find(name, password, now))
      forgetUser(name);
  }
  long long lockedSeconds = 0;
  const Meanwhile meanwhile = [&](const std::vector<UserEntry>& current) -> const UserEntry* {
    const UserEntry* entry = findUser(current, name);
    return entry != nullptr && remembered(name, password, *entry) ? entry : nullptr;
  };
  std::optional<UserEntry> checked =
      checkSignIn(name, password, client, lockedSeconds, busy, damaged, meanwhile);
  if (!checked)
    return std::nullopt;
  const Caller caller{checked->name, redfish::roleForUser(checked->role), "", client};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_basicHashes[checked->name] = checked->hash;
  }
  m_credentials.remember(name, password, checked->role, now);
  return caller;
}

bool RedfishBackend::stillValid(const Caller& caller) {
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error))
    return false;
  const UserEntry* user = findUser(users, caller.user);
  if (user == nullptr || redfish::roleForUser(user->role) != caller.role)
    return false;
  const Clock::time_point now = m_config.clock();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (caller.sessionId.empty()) {
    auto hash = m_basicHashes.find(caller.user);
    return hash != m_basicHashes.end() && sameToken(hash->second, user->hash);
  }
  for (const auto& entry : m_sessions) {
    const Session& session = *entry.second;
    if (session.info.id == caller.sessionId)
      return !ended(session, now) && sameToken(user->hash, session.userHash);
  }
  return false;
}

bool RedfishBackend::remembered(const std::string& name, const std::string& password,
                                const UserEntry& entry) {
  std::optional<UserRole> known = m_credentials.find(name, password, m_config.clock());
  if (!known || *known != entry.role)
    return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto hash = m_basicHashes.find(name);
  return hash != m_basicHashes.end() && sameToken(hash->second, entry.hash);
}

void RedfishBackend::forgetUser(const std::string& name) {
  m_credentials.forgetUser(name);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_basicHashes.erase(name);
  for (auto it = m_basicSlots.begin(); it != m_basicSlots.end();) {
    if (it->first.compare(0, name.size() + 1, name + ":") == 0)
      it = m_basicSlots.erase(it);
    else
      ++it;
  }
}

SettingsRead RedfishBackend::readSettings(const Caller& caller) {
  std::shared_ptr<Slot> slot = slotFor(caller);
  RequestResult read;
  {
    // The connection serialises every request of its session: hold it for
    // the plug-in's get alone.
    std::lock_guard<std::mutex> lock(slot->mutex);
    read = slot->connection->get(hostPropertyNames());
  }
  return settingsOf(read);
}

redfish::ApplyResult RedfishBackend::applySettings(
    const Caller& caller, const SetPairs& pairs,
    const std::function<bool(const SettingsRead& before)>& precondition) {
  redfish::ApplyResult result;
  std::shared_ptr<Slot> slot = slotFor(caller);
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    Connection& connection = *slot->connection;
    const RequestResult before = connection.get(hostPropertyNames());
    if (precondition && !precondition(settingsOf(before))) {
      result.preconditionFailed = true;
      return result;
    }
    SetRequest request;
    for (const auto& pair : pairs)
      request.push_back({pair.first, {pair.second}});
    ThreadEvents sent;
    const RequestResult change = connection.set(request);
    if (setRefused(change)) {
      result.refused = true;
      return result;
    }
    const RequestResult after = connection.get(hostPropertyNames());
    result.outcomes = classifySet(pairs, before, change, &after, sent.names());
    result.after = settingsOf(after);
    recordChange(m_config.auditFolder,
                 auditEntriesFor(AuditSource{caller.user, WayIn::Redfish, caller.client},
                                 result.outcomes, before));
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
  const SignInLimiter::Clock::time_point now = m_config.clock();
  for (const UserEntry& user : users)
    accounts.push_back({user.name, redfish::roleForUser(user.role),
                        m_limiter.lockedForSomeClient(user.name, now)});
  return accounts;
}

AccountAnswer RedfishBackend::createAccount(const std::string& name, Role role,
                                            const std::string& password) {
  UserRole stored;
  if (!isValidUserName(name))
    return answer(AccountStatus::BadName);
  if (!storedRole(role, stored))
    return answer(AccountStatus::RoleNotStored);
  if (const std::optional<AccountStatus> refused = passwordRefusal(name, password))
    return answer(*refused);
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error))
    return answer(AccountStatus::Failed, error);
  if (findUser(users, name) != nullptr)
    return answer(AccountStatus::Exists);
  bool added = false;
  {
    PasswordCheckGate::Permit permit(m_passwordChecks, PasswordCheckGate::Permit::AlwaysWait);
    added = addUser(m_config.usersPath, name, stored, password, m_config.passwordPolicy, error);
  }
  if (!added) {
    // Another writer may have added it in between.
    if (readUsers(m_config.usersPath, users, error) && findUser(users, name) != nullptr)
      return answer(AccountStatus::Exists);
    return answer(AccountStatus::Failed, error);
  }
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
      PasswordCheckGate::Permit permit(m_passwordChecks, PasswordCheckGate::Permit::AlwaysWait);
      set = setPassword(m_config.usersPath, name, *change.password, m_config.passwordPolicy, error);
    }
    forgetUser(name);
    if (!set)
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
  forgetUser(name);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    if (it->second->info.userName == name)
      it = m_sessions.erase(it);
    else
      ++it;
  }
  return answer(AccountStatus::Done);
}

SignInAnswer RedfishBackend::createSession(const std::string& name, const std::string& password,
                                           const std::string& client) {
  SignInAnswer result;
  long long lockedSeconds = 0;
  bool busy = false;
  bool damaged = false;
  std::optional<UserEntry> user = checkSignIn(name, password, client, lockedSeconds, busy, damaged);
  if (damaged) {
    result.status = SignInStatus::Failed;
    return result;
  }
  if (busy) {
    result.status = SignInStatus::Busy;
    result.retryAfterSeconds = 1;
    return result;
  }
  if (!user) {
    result.status = lockedSeconds > 0 ? SignInStatus::Locked : SignInStatus::BadCredentials;
    result.retryAfterSeconds = lockedSeconds;
    return result;
  }
  auto session = std::make_shared<Session>();
  session->token = randomToken();
  // The id shows in URIs and lists; it must not lead to the token.
  session->info.id = randomToken().substr(0, 32);
  session->info.userName = user->name;
  session->info.role = redfish::roleForUser(user->role);
  session->userHash = user->hash;
  session->userRole = user->role;
  const Clock::time_point now = m_config.clock();
  session->created = session->lastUse = now;
  session->slot = openSlot(session->info.role);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions[session->token] = session;
  }
  // Ended sessions go when a new one comes too, as the page's do.
  purge(now);
  result.status = SignInStatus::Done;
  result.session = session->info;
  result.token = session->token;
  return result;
}

std::vector<SessionInfo> RedfishBackend::listSessions() {
  const Clock::time_point now = m_config.clock();
  std::vector<SessionInfo> sessions;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_sessions) {
    if (!ended(*entry.second, now))
      sessions.push_back(entry.second->info);
  }
  return sessions;
}

std::optional<SessionInfo> RedfishBackend::findSession(const std::string& id) {
  const Clock::time_point now = m_config.clock();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_sessions) {
    if (entry.second->info.id == id && !ended(*entry.second, now))
      return entry.second->info;
  }
  return std::nullopt;
}

bool RedfishBackend::deleteSession(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
    if (it->second->info.id == id) {
      m_sessions.erase(it);
      return true;
    }
  }
  return false;
}

redfish::LockoutFigures RedfishBackend::lockout() {
  redfish::LockoutFigures figures;
  figures.threshold = m_config.maxFailedSignIns;
  figures.durationSeconds = static_cast<int>(m_config.lockTime.count());
  // A failure is forgotten the lock time after the last one.
  figures.counterResetAfterSeconds = static_cast<int>(m_config.lockTime.count());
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
  return static_cast<int>(m_config.idleTime.count());
}

std::vector<redfish::SubscriptionInfo> RedfishBackend::listSubscriptions() {
  return m_subscriptions != nullptr ? m_subscriptions->list()
                                    : std::vector<redfish::SubscriptionInfo>();
}

redfish::SubscribeAnswer RedfishBackend::createSubscription(const std::string& destination,
                                                            const std::string& context) {
  if (m_subscriptions == nullptr)
    return redfish::SubscribeAnswer();
  return m_subscriptions->create(destination, context);
}

std::optional<redfish::SubscriptionInfo> RedfishBackend::findSubscription(const std::string& id) {
  return m_subscriptions != nullptr ? m_subscriptions->find(id) : std::nullopt;
}

bool RedfishBackend::deleteSubscription(const std::string& id) {
  return m_subscriptions != nullptr && m_subscriptions->remove(id);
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
