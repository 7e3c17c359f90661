/*
 * Basic credentials that were checked already, so a Redfish client sending
 * them with every request costs one password hash per idle period instead
 * of one per request. Entries are keyed by a keyed hash (BLAKE2b, with a
 * random key made for this process) of name and password: the password is
 * never kept, and a copy of the table would not help anyone guess it. An
 * entry lives for the idle time after its last use; changing or deleting
 * an account must forget its entries. Safe to use from several threads.
 */
#ifndef RP_HOST_AUTH_CREDENTIALCACHE_H
#define RP_HOST_AUTH_CREDENTIALCACHE_H

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/auth/UsersFile.h"

class CredentialCache {
 public:
  typedef std::chrono::steady_clock Clock;

  // Throws std::runtime_error when no random key can be made.
  CredentialCache(Clock::duration idleTime, size_t capacity);
  ~CredentialCache();
  CredentialCache(const CredentialCache&) = delete;
  CredentialCache& operator=(const CredentialCache&) = delete;

  // The role these credentials were remembered with; nothing when they
  // were not, or not used within the idle time. A hit counts as a use.
  std::optional<UserRole> find(const std::string& user, const std::string& password,
                               Clock::time_point now);
  // After a successful password check. The oldest entry goes when full.
  void remember(const std::string& user, const std::string& password, UserRole role,
                Clock::time_point now);
  // Every entry of `user` (its password or role changed, or it was deleted).
  void forgetUser(const std::string& user);
  size_t size() const;

 private:
  struct Entry {
    std::string user;
    UserRole role;
    Clock::time_point lastUse;
  };
  std::string digest(const std::string& user, const std::string& password) const;
  void dropExpired(Clock::time_point now);

  const Clock::duration m_idleTime;
  const size_t m_capacity;
  std::vector<unsigned char> m_key;
  mutable std::mutex m_mutex;
  std::map<std::string, Entry> m_entries;
};

#endif  // RP_HOST_AUTH_CREDENTIALCACHE_H
