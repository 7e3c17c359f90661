/*
 * The signed-in browser sessions of the settings page. Each session has a
 * random id (its cookie), a random token that every state-changing request
 * must carry, the user and role, and its own host connection, so requests
 * of one session go through one handler and agent, one at a time (hold
 * `mutex` while using `connection`). A session ends after an idle time, and
 * after a longest life whatever its use; the server purges ended ones, with
 * their connections, from time to time, and at every request checks that
 * the user is still in the users file as signed in.
 */
#ifndef RP_HOST_AUTH_WEBSESSIONS_H
#define RP_HOST_AUTH_WEBSESSIONS_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/auth/UsersFile.h"
#include "platform/dataserver/RequestDriver.h"

struct WebSession {
  std::string id;
  std::string csrfToken;
  std::string user;
  UserRole role = UserRole::Operator;
  std::string userHash;  // the password hash signed in with
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
};

class WebSessions {
 public:
  typedef std::chrono::steady_clock Clock;

  explicit WebSessions(Clock::duration idleTime,
                       Clock::duration longestLife = std::chrono::hours(12));

  std::shared_ptr<WebSession> create(const UserEntry& user, std::unique_ptr<Connection> connection,
                                     Clock::time_point now);
  // Null for an unknown or ended id; a found session counts as used.
  std::shared_ptr<WebSession> find(const std::string& id, Clock::time_point now);
  // The same without counting as a use (an open event stream is no use).
  std::shared_ptr<WebSession> peek(const std::string& id, Clock::time_point now);
  void remove(const std::string& id);
  // Ends the sessions that are idle too long or too old, and with them
  // their connections; how many ended.
  size_t purgeExpired(Clock::time_point now);
  size_t size();
  // Ends every session (before the host's connection manager goes).
  void clear();

 private:
  struct Entry {
    std::shared_ptr<WebSession> session;
    Clock::time_point created;
    Clock::time_point lastUse;
  };
  bool ended(const Entry& entry, Clock::time_point now) const;

  const Clock::duration m_idleTime;
  const Clock::duration m_longestLife;
  std::mutex m_mutex;
  std::map<std::string, Entry> m_entries;
};

// The session's user is still in `users` with the role and the password
// of the sign-in: a removed or demoted user, or a changed password, ends it.
bool userStillValid(const WebSession& session, const std::vector<UserEntry>& users);

// 32 random bytes from libsodium, in hex.
std::string randomToken();

// Compares in time that does not depend on where the texts differ.
bool sameToken(const std::string& a, const std::string& b);

#endif  // RP_HOST_AUTH_WEBSESSIONS_H
