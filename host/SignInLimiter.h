/*
 * The limit on failed sign-ins of the settings page: after a few wrong
 * passwords in a row a name is locked for a while, whatever password comes
 * next. Keyed by the name signed in with (every client is local). The web
 * server asks it before checking a password and tells it the outcome; the
 * time is passed in so the rule can be checked without waiting.
 */
#ifndef RP_HOST_SIGNINLIMITER_H
#define RP_HOST_SIGNINLIMITER_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class SignInLimiter {
 public:
  typedef std::chrono::steady_clock Clock;

  SignInLimiter(int maxFailures, Clock::duration lockTime);

  // Seconds until `name` may try again; 0 when it may now.
  long long lockedFor(const std::string& name, Clock::time_point now);
  void failed(const std::string& name, Clock::time_point now);
  void succeeded(const std::string& name);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point lockedUntil;
  };
  void forgetOld(Clock::time_point now);

  const int m_maxFailures;
  const Clock::duration m_lockTime;
  std::mutex m_mutex;
  std::map<std::string, Record> m_records;
};

#endif  // RP_HOST_SIGNINLIMITER_H
