/*
 * Carries out what a Redfish request asks of the host, using a request driver, a sign-in and a
 * session store that it holds by reference. Credentials go through authenticate, which yields a
 * Caller; sessionFor turns that Caller into a Session, whose connection reads and sets the host
 * properties under the session's mutex. The account rules sit in m_settings and m_policy under
 * m_settingsMutex, and a change to them is written to the state folder before it is applied.
 * Subscription calls draw on two sources, the kept subscriptions and the open event streams,
 * either of which may be absent.
 */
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

// Goes by hostPropertyNames() and not by what the read returned, so a property that could not be
// read back is listed in failedReads and does not just go missing.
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

void logSubscriptionFailure(const std::string& reason) {
  std::fprintf(stderr, "rp-host: event subscriptions not changed: %s\n", reason.c_str());
}

}  // namespace

RedfishBackend::RedfishBackend(const RedfishBackendConfig& config, RequestDriver& driver,
                               SignIn& signIn, SessionStore& sessions)
    : m_config(config),
      m_driver(driver),
      m_signIn(signIn),
      m_sessions(sessions),
      m_policy(config.passwordPolicy) {
  // Set before the state folder is looked at, so it holds without one; a kept timeout replaces it
  // in applySettings below.
  m_sessions.setIdleTime(m_config.idleTime);
  if (m_config.auditFolder.empty())
    return;
  // What an administrator set before the restart; a damaged file is said
  // and the built-in rules kept.
  std::string error;
  if (!readAccountSettings(m_config.auditFolder, m_settings, error)) {
    std::fprintf(stderr, "rp-host: %s (the built-in account rules apply)\n", error.c_str());
    // The read fills m_settings directly, so a fresh object is put in its place and nothing half
    // read reaches applySettings.
    m_settings = AccountSettings();
  }
  applySettings();
}

// Lays m_settings over the rules now in force; a field without a value changes nothing. It takes
// no lock itself: keepSettings calls it with m_settingsMutex already held, and a std::mutex must
// not be locked twice by one thread. The constructor calls it before the object is shared.
void RedfishBackend::applySettings() {
  const AccountSettings& kept = m_settings;
  if (kept.sessionTimeoutSeconds)
    m_sessions.setIdleTime(std::chrono::seconds(*kept.sessionTimeoutSeconds));
  // Starting from the current rules keeps what the file does not name: with only a
  // lockoutThreshold of 5 kept, maxFailures becomes 5 and both times stay as they are.
  SignInLimiter::Rules rules = m_signIn.lockoutRules();
  if (kept.lockoutThreshold)
    rules.maxFailures = static_cast<int>(*kept.lockoutThreshold);
  if (kept.lockoutDurationSeconds)
    rules.lockTime = std::chrono::seconds(*kept.lockoutDurationSeconds);
  if (kept.lockoutResetAfterSeconds)
    rules.resetAfter = std::chrono::seconds(*kept.lockoutResetAfterSeconds);
  m_signIn.setLockoutRules(rules);
  // A file edited by hand may hold a minimum above the maximum: both are
  // taken only when they agree.
  PasswordPolicy policy = m_policy;
  if (kept.minPasswordLength)
    policy.minLength = static_cast<size_t>(*kept.minPasswordLength);
  if (kept.maxPasswordLength)
    policy.maxLength = static_cast<size_t>(*kept.maxPasswordLength);
  // The merged pair is compared, since one kept bound may clash with the present value of the
  // other. With 8 and 64 in force and only a minimum of 80 kept, 80 <= 64 fails and m_policy stays
  // at 8 and 64.
  if (policy.minLength <= policy.maxLength)
    m_policy = policy;
}

// The caller must hold m_settingsMutex. The file is written first and memory changed after, so a
// failed write leaves m_settings and the rules in force as they were. Without a state folder the
// write is skipped and the change turned down.
bool RedfishBackend::keepSettings(const AccountSettings& changed, const char* what) {
  std::string error;
  if (m_config.auditFolder.empty() || !writeAccountSettings(m_config.auditFolder, changed, error)) {
    std::fprintf(stderr, "rp-host: %s cannot be kept: %s\n", what, error.c_str());
    return false;
  }
  m_settings = changed;
  applySettings();
  return true;
}

RedfishBackend::~RedfishBackend() = default;

// The connection gets privileges 0 when the host is read-only or when the role has no counterpart
// among the stored roles. The Operator that `stored` starts with is not used then: privilegesFor
// is reached only after userRoleFor has returned true.
std::unique_ptr<Connection> RedfishBackend::openConnection(Role role) {
  UserRole stored = UserRole::Operator;
  const int privileges =
      m_config.readOnly || !redfish::userRoleFor(role, stored) ? 0 : privilegesFor(stored);
  return m_driver.openConnection(privileges);
}

// Takes the open session when the caller names one that the store still has, and the user's Basic
// connection otherwise. It does not lock the session; whoever uses the connection must take
// session->mutex first.
std::shared_ptr<Session> RedfishBackend::sessionFor(const Caller& caller) {
  const Clock::time_point now = m_config.clock();
  if (!caller.sessionId.empty()) {
    if (std::shared_ptr<Session> session = m_sessions.peek(caller.sessionId, now))
      return session;
  }
  // Basic authentication: one connection per user and role.
  UserRole stored = UserRole::Operator;
  redfish::userRoleFor(caller.role, stored);
  const Role role = caller.role;
  return m_sessions.basic(
      caller.user, stored, [this, role] { return openConnection(role); }, now);
}

// A token decides alone: when one is sent and fails, the Authorization header is not tried. Each
// early return hands back a result without a caller, and the flags tell the transport whether the
// credentials were judged at all.
RedfishAuthentication RedfishBackend::authenticate(const std::string* authorization,
                                                   const std::string* token,
                                                   const std::string& client) {
  RedfishAuthentication result;
  if (token != nullptr) {
    std::shared_ptr<Session> session =
        m_sessions.find(Session::Kind::Redfish, *token, m_config.clock());
    if (!session)
      return result;
    // The users file is read afresh for every request with a known token, so a change made to it
    // by another process counts from the session's next request.
    std::vector<UserEntry> users;
    std::string error;
    if (!readUsers(m_config.usersPath, users, error)) {
      std::fprintf(stderr, "rp-host: %s\n", error.c_str());
      // The session is not removed here: an unreadable file says nothing about the user, so the
      // token can still work once the file can be read again.
      result.damaged = true;
      return result;
    }
    // A removed or demoted user, or a new password, ends the session.
    if (!userStillValid(*session, users)) {
      m_sessions.remove(session->id);
      return result;
    }
    result.caller = Caller{session->user, redfish::roleForUser(session->role), session->id, client};
    // The entry is used without a null check because userStillValid has just accepted this user in
    // the same list; keep the two in this order.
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
    // The empty session id marks a Basic caller; sessionFor and stillValid choose their path by
    // it.
    result.caller = Caller{checked.user.name, redfish::roleForUser(checked.user.role), "", client};
    result.caller->passwordChangeRequired = checked.user.passwordChangeRequired;
  }
  return result;
}

bool RedfishBackend::namesNobody(const std::string* authorization, const std::string* token) {
  // In authenticate's order: a token first, whatever else is sent.
  if (token != nullptr)
    return !m_sessions.knows(Session::Kind::Redfish, *token);
  // Parsing alone decides here: a well-formed Basic header gives false even for an unknown name or
  // a wrong password, since only the sign-in can tell those.
  std::string name;
  std::string password;
  return authorization == nullptr ||
         !redfish::parseBasicAuthorization(*authorization, name, password);
}

// Goes by the users file as it is now, and an unreadable file counts as not valid. The role must
// equal the one the caller was given, so a promotion ends the validity just as a demotion does.
// After that a Basic caller depends on whether its password was checked against the present hash,
// and a session caller on its session.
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

// Runs one change as a fixed sequence: read, precondition, start of the audit record, set, second
// read, end of the record. The session's mutex is held throughout, so no other request on this
// connection comes between the values the precondition judged and the set. Two different sessions
// are not ordered by it.
redfish::ApplyResult RedfishBackend::applySettings(
    const Caller& caller, const SetPairs& pairs,
    const std::function<bool(const SettingsRead& before)>& precondition) {
  redfish::ApplyResult result;
  std::shared_ptr<Session> session = sessionFor(caller);
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    Connection& connection = *session->connection;
    // This one read serves the precondition, the audit record and classifySet, so all of them
    // compare with the same state.
    const RequestResult before = connection.get(hostPropertyNames());
    if (precondition && !precondition(settingsOf(before))) {
      result.preconditionFailed = true;
      return result;
    }
    AuditedRequest audited(m_config.auditFolder,
                           AuditSource{caller.user, WayIn::Redfish, caller.client});
    std::string cause;
    // The record has to be begun before the set: when that fails, nothing is changed and the
    // caller is told why and when to try again.
    if (!audited.begin(pairs, before, cause)) {
      result.unavailable = notRecordedText(cause);
      result.retryAfterSeconds = kNotRecordedRetrySeconds;
      return result;
    }
    SetRequest request;
    for (const auto& pair : pairs)
      request.push_back({pair.first, {pair.second}});
    // Both objects must exist before the set and are asked after it: sent.names() goes into
    // classifySet, and store.storeBusy() decides the answer to try again.
    ThreadEvents sent;
    const ThreadStoreReasons store;
    const RequestResult change = connection.set(request);
    // A set refused as a whole has no outcomes, so the second read is left out and finishRefused
    // closes the record in place of finish.
    if (setRefused(change)) {
      audited.finishRefused(pairs, before);
      result.refused = true;
      return result;
    }
    const RequestResult after = connection.get(hostPropertyNames());
    result.outcomes = classifySet(pairs, before, change, &after, sent.names());
    result.after = settingsOf(after);
    audited.finish(result.outcomes, before);
    // A busy store is told in addition to the outcomes, which are already filled in and recorded
    // by now.
    if (store.storeBusy()) {
      result.unavailable = "store busy: another writer held the store; try again";
      result.retryAfterSeconds = kStoreBusyRetrySeconds;
    }
  }
  // The session's mutex is released by now, so the callback may use this session without a
  // deadlock. A failed precondition, a request that could not be recorded and a refused set return
  // earlier and do not get here.
  if (m_afterChange)
    m_afterChange();
  return result;
}

// Each status but Done returns from inside the switch, so the code after it can rely on
// checked.user. NoUsers is answered like a wrong password, which means a client does not learn
// that there are no users.
SignInAnswer RedfishBackend::createSession(const std::string& name, const std::string& password,
                                           const std::string& client) {
  SignInAnswer result;
  // Mode::Remember is not asked for, unlike in authenticate: later requests bring the token and
  // not the password.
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
  // The connection gets its privileges once, from the role at sign-in. A later change of role is
  // met by ending the session in authenticate, not by changing the connection.
  const std::shared_ptr<Session> session = m_sessions.create(
      Session::Kind::Redfish, checked.user, openConnection(redfish::roleForUser(checked.user.role)),
      client, m_config.clock());
  result.status = SignInStatus::Done;
  result.passwordChangeRequired = checked.user.passwordChangeRequired;
  result.session = infoOf(*session);
  // The secret is handed over in this answer; infoOf leaves it out, so session lists and lookups
  // do not show it.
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
  const SignInLimiter::Rules rules = m_signIn.lockoutRules();
  // The cast drops fractions of a second: 90.5 seconds are shown as 90.
  const auto seconds = [](SignInLimiter::Clock::duration time) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(time).count());
  };
  redfish::LockoutFigures figures;
  figures.threshold = rules.maxFailures;
  figures.durationSeconds = seconds(rules.lockTime);
  figures.counterResetAfterSeconds = seconds(rules.resetAfter);
  return figures;
}

// Returns a copy made under the lock, so setAccountRules can replace m_policy while a caller still
// works with the earlier rules. Calling it with m_settingsMutex held would deadlock.
PasswordPolicy RedfishBackend::passwordPolicy() const {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  return m_policy;
}

redfish::PasswordFigures RedfishBackend::passwordFigures() {
  // One copy supplies both bounds and the guidance text, so they agree even if the rules change
  // meanwhile.
  const PasswordPolicy policy = passwordPolicy();
  return {static_cast<int>(policy.minLength), static_cast<int>(policy.maxLength),
          passwordGuidance(policy)};
}

// A length fault has its own status; control characters and name faults share PasswordRefused. The
// switch has no default, so a compiler can warn when PasswordFault gains a value, and such a value
// would be refused too.
std::optional<AccountStatus> RedfishBackend::passwordRefusal(const std::string& name,
                                                             const std::string& password) const {
  switch (checkNewPassword(passwordPolicy(), name, password)) {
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

// The lock spans copy, write and apply. Without it two changes at once could start from the same
// copy, and the later write would undo the earlier.
bool RedfishBackend::setSessionTimeout(int seconds) {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  AccountSettings changed = m_settings;
  changed.sessionTimeoutSeconds = seconds;
  return keepSettings(changed, "the session timeout");
}

bool RedfishBackend::setAccountRules(const redfish::LockoutFigures& lockout, int minPasswordLength,
                                     int maxPasswordLength) {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  // Starting from a copy carries the kept session timeout into the file along with the new rules.
  AccountSettings changed = m_settings;
  changed.lockoutThreshold = lockout.threshold;
  changed.lockoutDurationSeconds = lockout.durationSeconds;
  changed.lockoutResetAfterSeconds = lockout.counterResetAfterSeconds;
  changed.minPasswordLength = minPasswordLength;
  changed.maxPasswordLength = maxPasswordLength;
  return keepSettings(changed, "the account rules");
}

std::vector<redfish::SubscriptionInfo> RedfishBackend::listSubscriptions() {
  std::vector<redfish::SubscriptionInfo> all;
  if (m_subscriptions != nullptr)
    all = m_subscriptions->list();
  if (m_streams.list) {
    for (redfish::SubscriptionInfo& stream : m_streams.list())
      all.push_back(std::move(stream));
  }
  return all;
}

std::optional<redfish::SubscriptionInfo> RedfishBackend::findStream(const std::string& id) {
  if (!m_streams.list)
    return std::nullopt;
  // The list is this call's own copy, so the match can be moved out of it.
  for (redfish::SubscriptionInfo& stream : m_streams.list()) {
    if (stream.id == id)
      return std::move(stream);
  }
  return std::nullopt;
}

redfish::SubscribeAnswer RedfishBackend::createSubscription(
    const redfish::SubscriptionInfo& wanted) {
  if (m_subscriptions == nullptr)
    return redfish::SubscribeAnswer();
  redfish::SubscribeAnswer created = m_subscriptions->create(wanted);
  // Only Failed is logged; the other statuses go back to the caller without a line on standard
  // error.
  if (created.status == redfish::SubscribeStatus::Failed)
    logSubscriptionFailure(created.reason);
  return created;
}

std::optional<redfish::SubscriptionInfo> RedfishBackend::findSubscription(const std::string& id) {
  std::optional<redfish::SubscriptionInfo> found =
      m_subscriptions != nullptr ? m_subscriptions->find(id) : std::nullopt;
  return found ? found : findStream(id);
}

// Changes kept subscriptions only: the id of an open stream gives none here, although
// findSubscription finds it.
std::optional<redfish::SubscriptionInfo> RedfishBackend::changeSubscription(
    const std::string& id, const redfish::SubscriptionChange& change) {
  return m_subscriptions != nullptr ? m_subscriptions->change(id, change) : std::nullopt;
}

// An id that belongs to an open stream ends that stream, and the kept subscriptions are then not
// asked.
bool RedfishBackend::deleteSubscription(const std::string& id, std::string& error) {
  if (m_streams.end && findStream(id))
    return m_streams.end(id);
  if (m_subscriptions == nullptr)
    return false;
  if (m_subscriptions->remove(id, &error))
    return true;
  // A false without a reason is not logged; a reason in `error` marks a failure.
  if (!error.empty())
    logSubscriptionFailure(error);
  return false;
}

std::optional<redfish::SubscriptionCertificate> RedfishBackend::addSubscriptionCertificate(
    const std::string& id, const std::string& pem, std::string& error) {
  // Emptied first, so that text left over from the caller is not logged as a failure of this call.
  error.clear();
  if (m_subscriptions == nullptr)
    return std::nullopt;
  std::optional<redfish::SubscriptionCertificate> added =
      m_subscriptions->addCertificate(id, pem, error);
  if (!added && !error.empty())
    logSubscriptionFailure(error);
  return added;
}

bool RedfishBackend::removeSubscriptionCertificate(const std::string& id,
                                                   const std::string& certificateId,
                                                   std::string& error) {
  error.clear();
  if (m_subscriptions == nullptr)
    return false;
  if (m_subscriptions->removeCertificate(id, certificateId, error))
    return true;
  if (!error.empty())
    logSubscriptionFailure(error);
  return false;
}

bool RedfishBackend::submitEvent(const nlohmann::json& event) {
  // The first test is needed because calling an empty std::function throws.
  return m_streams.submit && m_streams.submit(event);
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
  // Pairs read before a failure are dropped with it: the caller gets the whole set or none.
  if (!readDefaultSettings(m_config.defaultsPath, pairs, error))
    return std::nullopt;
  return pairs;
}
