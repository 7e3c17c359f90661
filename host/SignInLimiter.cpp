/*
 * Counts failed sign-ins per name and locks a name for a set time once its count reaches the
 * maximum. The public methods share one table under one mutex; a success, or a query after the
 * lock ran out, removes the name's record.
 */
#include "host/SignInLimiter.h"

namespace {

// Guessed names must not grow the table without end.
const size_t kTidyAbove = 1024;

}  // namespace

SignInLimiter::SignInLimiter(int maxFailures, Clock::duration lockTime)
    : m_maxFailures(maxFailures), m_lockTime(lockTime) {}

long long SignInLimiter::lockedFor(const std::string& name, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_records.find(name);
  if (found == m_records.end() || found->second.failures < m_maxFailures)
    return 0;
  if (now >= found->second.lockedUntil) {
    // The lock ran out: a fresh series of attempts.
    m_records.erase(found);
    return 0;
  }
  const auto left = found->second.lockedUntil - now;
  // The added second keeps a locked name from getting 0, which means free: 0.4 s left gives 1.
  return std::chrono::duration_cast<std::chrono::seconds>(left).count() + 1;
}

void SignInLimiter::failed(const std::string& name, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_records.size() > kTidyAbove)
    forgetOld(now);
  Record& record = m_records[name];
  ++record.failures;
  // A failure reported during a lock starts the lock time anew.
  if (record.failures >= m_maxFailures)
    record.lockedUntil = now + m_lockTime;
}

void SignInLimiter::succeeded(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.erase(name);
}

// Takes no lock itself: failed() already holds the mutex.
void SignInLimiter::forgetOld(Clock::time_point now) {
  for (auto it = m_records.begin(); it != m_records.end();) {
    const bool locked = it->second.failures >= m_maxFailures && now < it->second.lockedUntil;
    it = locked ? std::next(it) : m_records.erase(it);
  }
}
