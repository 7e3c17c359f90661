#include "host/WebSessions.h"

#include <sodium.h>

#include <stdexcept>

std::string randomToken() {
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium cannot be initialised");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  // Two digits per byte and the closing NUL: 32 bytes fill the 65 characters.
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool sameToken(const std::string& a, const std::string& b) {
  // Two empty texts do not match, so a missing token never equals an unset one.
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

WebSessions::WebSessions(Clock::duration idleTime) : m_idleTime(idleTime) {}

std::shared_ptr<WebSession> WebSessions::create(const std::string& user, UserRole role,
                                                std::unique_ptr<Connection> connection,
                                                Clock::time_point now) {
  auto session = std::make_shared<WebSession>();
  session->id = randomToken();
  session->csrfToken = randomToken();
  session->user = user;
  session->role = role;
  session->connection = std::move(connection);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Expired sessions go when a new one comes, so idle ones do not pile up.
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    it = now - it->second.lastUse > m_idleTime ? m_entries.erase(it) : std::next(it);
  }
  m_entries[session->id] = Entry{session, now};
  return session;
}

std::shared_ptr<WebSession> WebSessions::find(const std::string& id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_entries.find(id);
  if (found == m_entries.end())
    return nullptr;
  if (now - found->second.lastUse > m_idleTime) {
    m_entries.erase(found);
    return nullptr;
  }
  found->second.lastUse = now;
  return found->second.session;
}

void WebSessions::remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_entries.erase(id);
}

void WebSessions::clear() {
  std::map<std::string, Entry> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Empties the table in one step; a request that still holds a session keeps it alive until it
    // is done.
    gone.swap(m_entries);
  }
}
