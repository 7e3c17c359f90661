/*
 * Mutual exclusion and signalling: one non-recursive mutex and one
 * condition variable. The log sink holds one; other components of the
 * controller may wait and notify on their own.
 */
#ifndef RP_RUNTIME_MONITOR_H
#define RP_RUNTIME_MONITOR_H

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include "common/rp_export.h"
#include "runtime/MonitorLock.h"

class ALog;
class AComponentLog;

class RP_EXPORT Monitor {
 public:
  Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  virtual ~Monitor();

  MonitorLock acquireLock();
  void fastLock();
  void releaseLock();
  void wait();
  void wait(int timeoutMs);
  void notify();
  void setLog(ALog& log);

  // Absolute deadline of a timed wait started at `now`: now + timeoutMs,
  // nanoseconds kept within [0, 1e9).
  static timespec deadlineAfter(const timeval& now, int timeoutMs);

 private:
  // Reports a timed-wait result other than woken, timed out or interrupted.
  // Not exported: no part of the class's declared interface.
  __attribute__((visibility("hidden"))) void reportWaitResult(int result);

  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t m_condition = PTHREAD_COND_INITIALIZER;
  int m_id;
  AComponentLog* m_log;
};

#endif  // RP_RUNTIME_MONITOR_H
