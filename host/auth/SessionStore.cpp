/*
 * Keeps sessions in one map by id, with a second map from secret to id for lookups by token; a
 * single mutex guards both. Methods that end sessions move them into a local list under the lock
 * and report them through tellEnded once it is released, so the event sink may call back into the
 * store. Sessions from create have random ids and secrets. Basic ones are shared per role and
 * name, have no secret and raise no events.
 */
#include "host/auth/SessionStore.h"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>

std::string randomToken() {
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium cannot be initialised");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // Two hex digits per byte and the closing NUL: 32 bytes make a 64-digit token in a 65-byte
  // buffer.
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool sameToken(const std::string& a, const std::string& b) {
  // Two empty strings do not match, so an unset token never passes. sodium_memcmp takes the same
  // time wherever the first difference lies.
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Compares the account with the copies taken at sign-in, so a disabled account, a changed role or
// a new password hash makes the session invalid, as does a name no longer listed.
bool userStillValid(const Session& session, const std::vector<UserEntry>& users) {
  for (const UserEntry& user : users) {
    if (user.name == session.user)
      return user.enabled && user.role == session.role && sameToken(user.hash, session.userHash);
  }
  return false;
}

const char* sessionWayIn(Session::Kind kind) {
  return kind == Session::Kind::WebUI ? "page" : "Redfish";
}

SessionStore::SessionStore(const SessionStoreConfig& config)
    : m_config(config), m_idleTicks(config.idleTime.count()) {}

// The new time applies to open sessions too, since ended() reads it afresh on each call.
void SessionStore::setIdleTime(Clock::duration idleTime) {
  m_idleTicks = idleTime.count();
}

SessionStore::Clock::duration SessionStore::idleTime() const {
  return Clock::duration(m_idleTicks.load());
}

// The two limits differ at the edge: a session idle for exactly the idle time is still open, but
// one that reaches longestLife exactly has ended. Use moves lastUse and never created, so activity
// cannot stretch the longest life.
bool SessionStore::ended(const Entry& entry, Clock::time_point now) const {
  return now - entry.lastUse > idleTime() || now - entry.created >= m_config.longestLife;
}

// The caller holds m_mutex. The secret is erased first because it is read through the pointer that
// the next step moves away. `it` is invalid afterwards, so loops fetch the following iterator
// before calling this.
void SessionStore::end(Entries::iterator it, std::vector<SessionPtr>& gone) {
  if (!it->second.session->secret.empty())
    m_idsBySecret.erase(it->second.session->secret);
  gone.push_back(std::move(it->second.session));
  m_entries.erase(it);
}

// Outside the lock: the sink may take its time, and the connections of
// `gone` end with it.
void SessionStore::tellEnded(const std::vector<SessionPtr>& gone) {
  if (!m_config.events)
    return;
  for (const SessionPtr& session : gone) {
    // Basic sessions are skipped because their start is not reported either.
    if (session->kind != Session::Kind::Basic)
      m_config.events(AuthEvent{AuthEvent::Kind::SessionEnded, session->user, session->client,
                                sessionWayIn(session->kind), 1, sessionWayIn(session->kind)});
  }
}

SessionStore::SessionPtr SessionStore::create(Session::Kind kind, const UserEntry& user,
                                              std::unique_ptr<Connection> connection,
                                              const std::string& client, Clock::time_point now) {
  auto session = std::make_shared<Session>();
  session->kind = kind;
  // The id is cut from a token of its own, so knowing it reveals nothing of the secret.
  session->id = randomToken().substr(0, 32);
  session->secret = randomToken();
  session->csrfToken = kind == Session::Kind::WebUI ? randomToken() : "";
  session->user = user.name;
  session->role = user.role;
  session->userHash = user.hash;
  session->client = client;
  session->connection = std::move(connection);
  // Ended sessions go when a new one comes too, so they never pile up.
  purgeExpired(now);
  std::vector<SessionPtr> gone;
  {
    // purgeExpired takes this mutex itself, so it has to run before the lock. Making room and
    // inserting share one lock; otherwise two sign-ins at once could both take a user's last
    // place.
    std::lock_guard<std::mutex> lock(m_mutex);
    endOldestBeyondLimit(user.name, gone);
    m_entries[session->id] = Entry{session, now, now};
    m_idsBySecret[session->secret] = session->id;
  }
  tellEnded(gone);
  if (m_config.events)
    m_config.events(
        AuthEvent{AuthEvent::Kind::SessionCreated, user.name, client, sessionWayIn(kind), 1,
                  std::string(sessionWayIn(kind)) + " (" + userRoleName(user.role) + ")"});
  return session;
}

// With m_mutex held: room for one more session of `user`.
void SessionStore::endOldestBeyondLimit(const std::string& user, std::vector<SessionPtr>& gone) {
  // Each pass counts the user's sessions and ends the oldest by sign-in time, not by last use.
  // With a limit of 3 and 3 open, one goes, the next pass counts 2 and returns, and the new
  // session makes 3 again. With a limit of 0 the loop stops when none is left.
  for (;;) {
    size_t count = 0;
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      const Session& session = *it->second.session;
      if (session.kind == Session::Kind::Basic || session.user != user)
        continue;
      ++count;
      if (oldest == m_entries.end() || it->second.created < oldest->second.created)
        oldest = it;
    }
    if (count < m_config.maxPerUser || oldest == m_entries.end())
      return;
    const Session& session = *oldest->second.session;
    std::fprintf(stderr,
                 "rp-host: \"%s\" has %zu sessions, the most a user may have: the oldest (%s, "
                 "signed in from %s) ended\n",
                 user.c_str(), count, sessionWayIn(session.kind), session.client.c_str());
    end(oldest, gone);
  }
}

SessionStore::SessionPtr SessionStore::find(Session::Kind kind, const std::string& secret,
                                            Clock::time_point now) {
  std::vector<SessionPtr> gone;
  SessionPtr found;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto id = m_idsBySecret.find(secret);
    if (secret.empty() || id == m_idsBySecret.end())
      return nullptr;
    const auto it = m_entries.find(id->second);
    // A secret is good only for the kind it was issued for; a mismatch leaves lastUse alone.
    if (it == m_entries.end() || it->second.session->kind != kind)
      return nullptr;
    if (ended(it->second, now)) {
      end(it, gone);
    } else {
      it->second.lastUse = now;
      found = it->second.session;
    }
  }
  tellEnded(gone);
  return found;
}

// Looks at neither age nor idle time and does not count as a use, so a session that has ended but
// is not yet purged is still known.
bool SessionStore::knows(Session::Kind kind, const std::string& secret) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto id = m_idsBySecret.find(secret);
  if (secret.empty() || id == m_idsBySecret.end())
    return false;
  const auto it = m_entries.find(id->second);
  return it != m_entries.end() && it->second.session->kind == kind;
}

// Unlike find, this goes by id and does not renew the session. One that has ended is hidden but
// left for a later purge.
SessionStore::SessionPtr SessionStore::peek(const std::string& id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_entries.find(id);
  if (it == m_entries.end() || it->second.session->kind == Session::Kind::Basic ||
      ended(it->second, now))
    return nullptr;
  return it->second.session;
}

std::vector<SessionStore::SessionPtr> SessionStore::list(Clock::time_point now) {
  std::vector<SessionPtr> open;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_entries) {
    if (entry.second.session->kind != Session::Kind::Basic && !ended(entry.second, now))
      open.push_back(entry.second.session);
  }
  return open;
}

bool SessionStore::remove(const std::string& id) {
  std::vector<SessionPtr> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
      return false;
    end(it, gone);
  }
  tellEnded(gone);
  return true;
}

SessionStore::SessionPtr SessionStore::basic(
    const std::string& user, UserRole role,
    const std::function<std::unique_ptr<Connection>()>& open, Clock::time_point now) {
  // The role is part of the id, so a user whose role changed gets a new entry and connection
  // instead of the one opened for the old role.
  const std::string id = std::string("basic:") + userRoleName(role) + ":" + user;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it != m_entries.end() && !ended(it->second, now)) {
      it->second.lastUse = now;
      return it->second.session;
    }
  }
  // Opened without the lock, which every request's lookup takes; when
  // another request opened one meanwhile, that one is kept and ours goes
  // (after the lock, with the replaced one).
  auto fresh = std::make_shared<Session>();
  fresh->kind = Session::Kind::Basic;
  fresh->id = id;
  fresh->user = user;
  fresh->role = role;
  fresh->connection = open();
  SessionPtr replaced;
  // Declared after `fresh` and `replaced`, the lock is released before they are destroyed, so a
  // discarded connection does not close under the mutex.
  std::lock_guard<std::mutex> lock(m_mutex);
  Entry& entry = m_entries[id];
  // A null session means operator[] has just made the entry; it is tested first because ended()
  // would judge meaningless times.
  if (!entry.session || ended(entry, now)) {
    replaced = std::move(entry.session);
    entry = Entry{fresh, now, now};
  } else {
    replaced = std::move(fresh);
  }
  entry.lastUse = now;
  return entry.session;
}

// With basicOnly the user's sessions from create stay open and only the shared Basic ones go.
void SessionStore::removeUser(const std::string& user, bool basicOnly) {
  std::vector<SessionPtr> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      const Session& session = *it->second.session;
      const auto next = std::next(it);
      if (session.user == user && (!basicOnly || session.kind == Session::Kind::Basic))
        end(it, gone);
      it = next;
    }
  }
  tellEnded(gone);
}

size_t SessionStore::purgeExpired(Clock::time_point now) {
  std::vector<SessionPtr> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      const auto next = std::next(it);
      if (ended(it->second, now))
        end(it, gone);
      it = next;
    }
  }
  tellEnded(gone);
  // Counts Basic sessions too, although tellEnded reports none of them.
  return gone.size();
}

size_t SessionStore::size() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

// Swapping the map out lets the sessions be destroyed after the lock is released. Both maps are
// emptied under one lock, so no secret is left pointing to a missing id. No end events are sent.
void SessionStore::clear() {
  Entries gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    gone.swap(m_entries);
    m_idsBySecret.clear();
  }
}
