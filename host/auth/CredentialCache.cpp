/*
 * Remembers the role of credentials that have passed a check, so that find can answer from the map
 * what remember put there. Both compute the digest before taking the mutex, which guards the map;
 * the key needs no lock, being filled in the constructor and then only read until the destructor
 * wipes it. Callers supply the time, and stale entries go when they are looked up or when a full
 * map needs room.
 */
#include "host/auth/CredentialCache.h"

#include <sodium.h>

#include <stdexcept>

CredentialCache::CredentialCache(Clock::duration idleTime, size_t capacity)
    : m_idleTime(idleTime), m_capacity(capacity), m_key(crypto_generichash_KEYBYTES) {
  // sodium_init gives 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium cannot start");
  randombytes_buf(m_key.data(), m_key.size());
}

CredentialCache::~CredentialCache() {
  sodium_memzero(m_key.data(), m_key.size());
}

std::string CredentialCache::digest(const std::string& user, const std::string& password) const {
  // The name's length first, so "a:b" + "c" and "a" + "b:c" differ.
  const unsigned long long length = user.size();
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash_state state;
  crypto_generichash_init(&state, m_key.data(), m_key.size(), sizeof out);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&length), sizeof length);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(user.data()),
                            user.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                            password.size());
  crypto_generichash_final(&state, out, sizeof out);
  // The hash state holds buffered input and values derived from the key, so it is wiped before its
  // stack space is reused.
  sodium_memzero(&state, sizeof state);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// The caller holds m_mutex.
void CredentialCache::dropExpired(Clock::time_point now) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (now - it->second.lastUse >= m_idleTime)
      it = m_entries.erase(it);
    else
      ++it;
  }
}

std::optional<UserRole> CredentialCache::find(const std::string& user, const std::string& password,
                                              Clock::time_point now) {
  // A wrong password gives another digest and so is a plain miss; the entry for the right one is
  // untouched.
  const std::string key = digest(user, password);
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_entries.find(key);
  if (it == m_entries.end())
    return std::nullopt;
  // With an idle time of 300 s, a use after 299 s hits and starts the period again, while one
  // after exactly 300 s misses.
  if (now - it->second.lastUse >= m_idleTime) {
    m_entries.erase(it);
    return std::nullopt;
  }
  it->second.lastUse = now;
  return it->second.role;
}

void CredentialCache::remember(const std::string& user, const std::string& password, UserRole role,
                               Clock::time_point now) {
  // With no capacity the eviction loop below would erase from an empty map.
  if (m_capacity == 0)
    return;
  const std::string key = digest(user, password);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Credentials already held are overwritten in place and push nobody out. Otherwise expired
  // entries go first, then the least recently used.
  if (m_entries.size() >= m_capacity && !m_entries.count(key)) {
    dropExpired(now);
    while (m_entries.size() >= m_capacity) {
      auto oldest = m_entries.begin();
      for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.lastUse < oldest->second.lastUse)
          oldest = it;
      }
      m_entries.erase(oldest);
    }
  }
  m_entries[key] = Entry{user, role, now};
}

// Scans every entry, since a digest cannot be traced back to a name and one user may have several.
void CredentialCache::forgetUser(const std::string& user) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->second.user == user)
      it = m_entries.erase(it);
    else
      ++it;
  }
}

size_t CredentialCache::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}
