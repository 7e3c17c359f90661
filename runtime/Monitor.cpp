#include "runtime/Monitor.h"

#include <errno.h>

#include <atomic>

#include "runtime/AComponentLog.h"

namespace {

// Monitor numbers: the first monitor of the process gets 2. Drawn
// atomically, as monitors may be built on several threads at once.
std::atomic<int> NextMonitorId{1};

constexpr long long kNanosPerSecond = 1000000000LL;

}  // namespace

Monitor::Monitor() : m_id(++NextMonitorId), m_log(new AComponentLog()) {}

Monitor::~Monitor() {
  delete m_log;
}

MonitorLock Monitor::acquireLock() {
  pthread_mutex_lock(&m_mutex);
  return MonitorLock(*this);
}

void Monitor::fastLock() {
  pthread_mutex_lock(&m_mutex);
}

void Monitor::releaseLock() {
  pthread_mutex_unlock(&m_mutex);
}

void Monitor::wait() {
  pthread_cond_wait(&m_condition, &m_mutex);
}

void Monitor::wait(int timeoutMs) {
  timeval now;
  gettimeofday(&now, nullptr);
  const timespec deadline = deadlineAfter(now, timeoutMs);
  reportWaitResult(pthread_cond_timedwait(&m_condition, &m_mutex, &deadline));
}

void Monitor::notify() {
  pthread_cond_signal(&m_condition);
}

void Monitor::setLog(ALog& log) {
  m_log->setBaseLog(log);
}

timespec Monitor::deadlineAfter(const timeval& now, int timeoutMs) {
  long long seconds = static_cast<long long>(now.tv_sec) + timeoutMs / 1000;
  long long nanos = static_cast<long long>(now.tv_usec) * 1000 + (timeoutMs % 1000) * 1000000LL;
  // now.tv_usec is below one second and the remainder's magnitude too, so
  // one carry or one borrow brings the nanoseconds back into range.
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  } else if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  timespec deadline;
  deadline.tv_sec = static_cast<time_t>(seconds);
  deadline.tv_nsec = static_cast<long>(nanos);
  return deadline;
}

void Monitor::reportWaitResult(int result) {
  if (result == 0 || result == ETIMEDOUT || result == EINTR)
    return;
  m_log->print(" pthread_cond_timedwait returned: %i\n", result);
}
