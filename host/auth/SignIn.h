/*
 * The one sign-in of every way in: the page's form, Redfish session
 * creation and Basic credentials on each Redfish request. The order is
 * the point: the lock of (client, name) first, before the users file, a
 * remembered credential or a hash is looked at; an attempt while locked is
 * refused without extending the lock, and told at most once a minute per
 * pair (with how many came since). Then the users file, then, for Basic,
 * a credential remembered from an earlier check, then the password check
 * through the gate. Safe to use from several threads.
 */
#ifndef RP_HOST_AUTH_SIGNIN_H
#define RP_HOST_AUTH_SIGNIN_H

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "host/auth/AuthEvents.h"
#include "host/auth/CredentialCache.h"
#include "host/auth/PasswordCheckGate.h"
#include "host/auth/SignInLimiter.h"
#include "host/auth/UsersFile.h"

struct SignInConfig {
  std::string usersPath;
  int maxFailures = 5;
  std::chrono::seconds lockTime{5 * 60};
  // How long a Basic credential stays remembered after its last use.
  std::chrono::seconds rememberFor{30 * 60};
  // Password checks at once, and requests of each kind that may wait.
  int checksAtOnce = 2;
  int checksWaiting = 1;
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
  AuthEventSink events;
};

struct SignInResult {
  enum class Status {
    Done,
    Wrong,    // wrong name or password
    Locked,   // too many failures of this client for this name
    Busy,     // too many password checks at once
    NoUsers,  // the users file holds nobody yet
    Failed,   // the users file cannot be read
  };
  Status status = Status::Failed;
  UserEntry user;            // Done
  long long retryAfter = 0;  // Locked, Busy: seconds
};

class SignIn {
 public:
  typedef std::chrono::steady_clock Clock;
  // Remember: a Basic credential that checks out is remembered, and one
  // remembered is taken without a hash (after the lock check).
  enum class Mode { Once, Remember };

  explicit SignIn(const SignInConfig& config);
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;

  // `wayIn` names the way in for the log and the events ("page", "Redfish").
  SignInResult check(const std::string& name, const std::string& password,
                     const std::string& client, const std::string& wayIn, Mode mode = Mode::Once);
  // The account changed or went: its remembered credentials go.
  void forgetUser(const std::string& name);
  // Whether `name`'s remembered Basic credential was checked against
  // `hash` (the user's password is still the one it was checked with).
  bool checkedAgainst(const std::string& name, const std::string& hash);
  // Locked for some client now (what an account list shows).
  bool lockedForSomeClient(const std::string& name);
  // An administrator cleared the lock: `name` unlocked for every client.
  void unlock(const std::string& name);
  // The lockout rules now; an administrator may change them while running,
  // for every way in at once.
  SignInLimiter::Rules lockoutRules() { return m_limiter.rules(); }
  void setLockoutRules(const SignInLimiter::Rules& rules) { m_limiter.setRules(rules); }
  // For account changes, which hash a password too.
  PasswordCheckGate& gate() { return m_gate; }
  const SignInConfig& config() const { return m_config; }

 private:
  bool refusedWhileLocked(const std::string& name, const std::string& client,
                          const std::string& wayIn, long long& retryAfter);
  void tellRefused(const std::string& name, const std::string& client, const std::string& wayIn);
  bool remembered(const std::string& name, const std::string& password, const UserEntry& entry);
  SignInResult passwordCheck(const std::vector<UserEntry>& users, const std::string& name,
                             const std::string& password, const std::string& client,
                             const std::string& wayIn, Mode mode);
  void emit(AuthEvent::Kind kind, const std::string& name, const std::string& client,
            const std::string& wayIn, long long count = 1, const std::string& detail = "");

  const SignInConfig m_config;
  SignInLimiter m_limiter;
  PasswordCheckGate m_gate;
  CredentialCache m_credentials;

  std::mutex m_mutex;
  // The hash each remembered Basic user was checked against.
  std::map<std::string, std::string> m_rememberedHashes;
  struct Refusals {
    Clock::time_point lastLine;
    long long unsent = 0;
  };
  // Refusals while locked, by (client, name); ("", "") all the others
  // once it is full.
  std::map<std::pair<std::string, std::string>, Refusals> m_refusals;
};

#endif  // RP_HOST_AUTH_SIGNIN_H
