/*
 * The one store of signed-in sessions, of every way in: the page's (a
 * cookie), Redfish's (an X-Auth-Token) and the connection each user's
 * Basic credentials share. Each session has the user and role, the
 * password hash signed in with, and its own host connection, so requests
 * of one session go through one handler and agent, one at a time (hold
 * `mutex` while using `connection`). A session ends after an idle time,
 * and after a longest life whatever its use; one purge ends them all, with
 * their connections. A user has a bounded number of page and Redfish
 * sessions: the oldest ends when one more comes, and the log says so.
 */
#ifndef RP_HOST_AUTH_SESSIONSTORE_H
#define RP_HOST_AUTH_SESSIONSTORE_H

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/auth/AuthEvents.h"
#include "host/auth/UsersFile.h"
#include "platform/dataserver/RequestDriver.h"

struct Session {
  enum class Kind { WebUI, Redfish, Basic };
  Kind kind = Kind::WebUI;
  // In URIs and lists; it never leads to `secret`.
  std::string id;
  // The cookie (WebUI) or the X-Auth-Token (Redfish); none for Basic.
  std::string secret;
  std::string csrfToken;  // WebUI: every state-changing request carries it
  std::string user;
  UserRole role = UserRole::Operator;
  std::string userHash;  // the password hash signed in with
  std::string client;    // the address signed in from
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
};

// "page" or "Redfish", as the log and the events name the way in.
const char* sessionWayIn(Session::Kind kind);

struct SessionStoreConfig {
  std::chrono::steady_clock::duration idleTime = std::chrono::minutes(30);
  std::chrono::steady_clock::duration longestLife = std::chrono::hours(12);
  size_t maxPerUser = 16;  // page and Redfish sessions together
  AuthEventSink events;
};

class SessionStore {
 public:
  typedef std::chrono::steady_clock Clock;
  using SessionPtr = std::shared_ptr<Session>;

  explicit SessionStore(const SessionStoreConfig& config);

  // A page or Redfish session with fresh id, secret and token.
  SessionPtr create(Session::Kind kind, const UserEntry& user,
                    std::unique_ptr<Connection> connection, const std::string& client,
                    Clock::time_point now);
  // The session of that kind with that secret; null when unknown or ended.
  // A found session counts as used.
  SessionPtr find(Session::Kind kind, const std::string& secret, Clock::time_point now);
  // Whether a session of that kind has that secret, ended or not: one map
  // lookup, no use counted and nothing ended, so an unknown secret can be
  // refused at once.
  bool knows(Session::Kind kind, const std::string& secret);
  // A page or Redfish session by id, without counting as a use (a list,
  // an open event stream).
  SessionPtr peek(const std::string& id, Clock::time_point now);
  // The page and Redfish sessions open now.
  std::vector<SessionPtr> list(Clock::time_point now);
  // Ends it; false when there was none.
  bool remove(const std::string& id);

  // The connection `user` with `role` shares for Basic credentials, made
  // by `open` when there is none (outside the store's lock: opening is a
  // plug-in call); counts as a use.
  SessionPtr basic(const std::string& user, UserRole role,
                   const std::function<std::unique_ptr<Connection>()>& open, Clock::time_point now);
  // Ends every session of `user` (only its Basic connections when
  // `basicOnly`: a changed account, whose sessions end at their next use).
  void removeUser(const std::string& user, bool basicOnly = false);

  // The idle time after which a session ends, open ones included
  // (SessionService's SessionTimeout).
  void setIdleTime(Clock::duration idleTime);
  Clock::duration idleTime() const;

  // Ends the sessions idle too long or too old; how many ended.
  size_t purgeExpired(Clock::time_point now);
  size_t size();
  // Ends every session (before the host's connection manager goes).
  void clear();

 private:
  struct Entry {
    SessionPtr session;
    Clock::time_point created;
    Clock::time_point lastUse;
  };
  typedef std::map<std::string, Entry> Entries;  // by id

  bool ended(const Entry& entry, Clock::time_point now) const;
  // With m_mutex held: removes it, its session moved to `gone`.
  void end(Entries::iterator it, std::vector<SessionPtr>& gone);
  void endOldestBeyondLimit(const std::string& user, std::vector<SessionPtr>& gone);
  void tellEnded(const std::vector<SessionPtr>& gone);

  const SessionStoreConfig m_config;
  std::atomic<Clock::rep> m_idleTicks;
  std::mutex m_mutex;
  Entries m_entries;
  std::map<std::string, std::string> m_idsBySecret;
};

// The session's user is still in `users`, enabled, with the role and the
// password of the sign-in: a removed, disabled or demoted user, or a
// changed password, ends it.
bool userStillValid(const Session& session, const std::vector<UserEntry>& users);

// 32 random bytes from libsodium, in hex.
std::string randomToken();

// Compares in time that does not depend on where the texts differ.
bool sameToken(const std::string& a, const std::string& b);

#endif  // RP_HOST_AUTH_SESSIONSTORE_H
