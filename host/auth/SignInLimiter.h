/*
 * The limit on failed sign-ins of the settings page: after a few wrong
 * passwords from one client for one name, that client may not try the
 * name again for a while, whatever password comes next; other clients
 * still may. Failures are remembered until they expire (the lock time
 * after the last one, or the end of the lock), never dropped to make room:
 * when the table is full, the failures of pairs not in it count together
 * in one shared record, so memory stays bounded and a flood of guesses
 * under new names locks those new names, never unlocks an old one. The web
 * server asks it before checking a password and tells it the outcome; the
 * time is passed in so the rule can be checked without waiting.
 */
#ifndef RP_HOST_AUTH_SIGNINLIMITER_H
#define RP_HOST_AUTH_SIGNINLIMITER_H

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class SignInLimiter {
 public:
  typedef std::chrono::steady_clock Clock;

  // What a failure locked: nothing, its own pair, or the shared record
  // (every pair outside the full table).
  enum class Lock { None, Pair, Shared };

  // When failures lock a pair, and for how long. No limit at all when
  // maxFailures or lockTime is 0; resetAfter 0: a count is reset only by a
  // success or the end of a lock.
  struct Rules {
    int maxFailures = 5;
    Clock::duration lockTime = std::chrono::minutes(5);
    Clock::duration resetAfter = std::chrono::minutes(5);
  };

  SignInLimiter(int maxFailures, Clock::duration lockTime, size_t maxRecords = 4096);

  // An administrator changed them: failures already counted stay, and are
  // judged by the new rules from now on.
  void setRules(const Rules& rules);
  Rules rules();

  // Seconds until `client` may try `name` again; 0 when it may now.
  // `lockEnded`, when given, is set when a lock of the pair ran out since
  // it was last asked (and the pair is forgotten now).
  long long lockedFor(const std::string& client, const std::string& name, Clock::time_point now,
                      bool* lockEnded = nullptr);
  // Whether `name` is locked for some client now (what an account list
  // shows as locked).
  bool lockedForSomeClient(const std::string& name, Clock::time_point now);
  // Counts a wrong password; says what this failure locked, if anything.
  Lock failed(const std::string& client, const std::string& name, Clock::time_point now);
  void succeeded(const std::string& client, const std::string& name);
  // Forgets the failures of `name` from every client (an administrator
  // unlocked it); whether some client had it locked. The shared record is
  // left: it holds other names too.
  bool unlockName(const std::string& name, Clock::time_point now);

  // Pairs remembered on their own (the shared record not counted).
  size_t size();

 private:
  struct Record {
    int failures = 0;
    Clock::time_point lastFailure;
    Clock::time_point lockedUntil;
  };
  typedef std::pair<std::string, std::string> Key;

  bool expired(const Record& record, Clock::time_point now) const;
  long long secondsLeft(const Record& record, Clock::time_point now) const;
  void forgetExpired(Clock::time_point now);

  bool off() const { return m_rules.maxFailures <= 0 || m_rules.lockTime <= Clock::duration(0); }

  Rules m_rules;
  const size_t m_maxRecords;
  std::mutex m_mutex;
  std::map<Key, Record> m_records;
  Record m_shared;
};

// The log line of a failed sign-in: the name and the client, with every
// byte outside printable ASCII escaped and the name cut to a bounded
// length (it is whatever the client sent). Never the password.
std::string failedSignInLine(const std::string& client, const std::string& name,
                             long long lockedSeconds,
                             SignInLimiter::Lock lock = SignInLimiter::Lock::Pair);

// The log line of sign-ins refused while the pair is locked: `count` of
// them since the last such line, escaped as failedSignInLine().
std::string refusedSignInLine(const std::string& client, const std::string& name, long long count);

#endif  // RP_HOST_AUTH_SIGNINLIMITER_H
