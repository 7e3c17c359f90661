/*
 * The signed-in browser sessions of the settings page. Each session has a
 * random id (its cookie), a random token that every state-changing request
 * must carry, the user and role, and its own host connection, so requests
 * of one session go through one handler and agent, one at a time (hold
 * `mutex` while using `connection`).
 */
#ifndef RP_HOST_WEBSESSIONS_H
#define RP_HOST_WEBSESSIONS_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/UsersFile.h"
#include "platform/dataserver/RequestDriver.h"

struct WebSession {
  std::string id;
  std::string csrfToken;
  std::string user;
  UserRole role = UserRole::Operator;
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
};

class WebSessions {
 public:
  typedef std::chrono::steady_clock Clock;

  explicit WebSessions(Clock::duration idleTime);

  std::shared_ptr<WebSession> create(const std::string& user, UserRole role,
                                     std::unique_ptr<Connection> connection, Clock::time_point now);
  // Null for an unknown or idle-expired id; a found session counts as used.
  std::shared_ptr<WebSession> find(const std::string& id, Clock::time_point now);
  void remove(const std::string& id);
  // Ends every session (before the host's connection manager goes).
  void clear();

 private:
  struct Entry {
    std::shared_ptr<WebSession> session;
    Clock::time_point lastUse;
  };
  const Clock::duration m_idleTime;
  std::mutex m_mutex;
  std::map<std::string, Entry> m_entries;
};

// 32 random bytes from libsodium, in hex.
std::string randomToken();

// Compares in time that does not depend on where the texts differ.
bool sameToken(const std::string& a, const std::string& b);

#endif  // RP_HOST_WEBSESSIONS_H
