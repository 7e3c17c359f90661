/*
 * Keeps a map from random id to session behind one mutex and hands out shared pointers, so a
 * session taken out of the map lives on until its last holder lets go. The paths that drop
 * sessions move them out under the lock and destroy them after it, so ending a connection does not
 * hold up other lookups. Callers pass in the current time, and both the idle and the age limit are
 * judged against it.
 */
#include "host/auth/WebSessions.h"

#include <sodium.h>

#include <stdexcept>

std::string randomToken() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium cannot be initialised");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // Two digits a byte and the closing zero: 65 chars for 32 bytes.
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool sameToken(const std::string& a, const std::string& b) {
  // The sizes must match first, as sodium_memcmp reads a.size() bytes of both; two empty texts
  // never match.
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Each new hash has its own salt, so setting even the same password again ends the session.
bool userStillValid(const WebSession& session, const std::vector<UserEntry>& users) {
  for (const UserEntry& user : users) {
    if (user.name == session.user)
      return user.role == session.role && sameToken(user.hash, session.userHash);
  }
  return false;
}

WebSessions::WebSessions(Clock::duration idleTime, Clock::duration longestLife)
    : m_idleTime(idleTime), m_longestLife(longestLife) {}

bool WebSessions::ended(const Entry& entry, Clock::time_point now) const {
  // With an idle limit of 10 minutes, a session unused for exactly 10 lives on; one exactly as old
  // as the longest life has ended.
  return now - entry.lastUse > m_idleTime || now - entry.created >= m_longestLife;
}

std::shared_ptr<WebSession> WebSessions::create(const UserEntry& user,
                                                std::unique_ptr<Connection> connection,
                                                Clock::time_point now) {
  auto session = std::make_shared<WebSession>();
  session->id = randomToken();
  session->csrfToken = randomToken();
  session->user = user.name;
  session->role = user.role;
  session->userHash = user.hash;
  session->connection = std::move(connection);
  {
    // Released before purgeExpired, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries[session->id] = Entry{session, now, now};
  }
  // Ended sessions go when a new one comes too, so they never pile up.
  purgeExpired(now);
  return session;
}

std::shared_ptr<WebSession> WebSessions::find(const std::string& id, Clock::time_point now) {
  std::shared_ptr<WebSession> gone;
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_entries.find(id);
  if (found == m_entries.end())
    return nullptr;
  if (ended(found->second, now)) {
    // Its connection ends once the lock is released (`gone` goes last).
    gone = std::move(found->second.session);
    m_entries.erase(found);
    return nullptr;
  }
  found->second.lastUse = now;
  return found->second.session;
}

std::shared_ptr<WebSession> WebSessions::peek(const std::string& id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_entries.find(id);
  // An ended entry stays in the map here; find or purgeExpired drops it.
  if (found == m_entries.end() || ended(found->second, now))
    return nullptr;
  return found->second.session;
}

void WebSessions::remove(const std::string& id) {
  // Declared before the lock, so destroyed after its release.
  std::shared_ptr<WebSession> gone;
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_entries.find(id);
  if (found != m_entries.end()) {
    gone = std::move(found->second.session);
    m_entries.erase(found);
  }
}

size_t WebSessions::purgeExpired(Clock::time_point now) {
  std::vector<std::shared_ptr<WebSession>> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      if (ended(it->second, now)) {
        gone.push_back(std::move(it->second.session));
        it = m_entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  return gone.size();
}

size_t WebSessions::size() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

void WebSessions::clear() {
  std::map<std::string, Entry> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    gone.swap(m_entries);
  }
}
