/*
 * Scoped hold on a Monitor's mutex.
 *
 * Monitor::acquireLock() hands one back by value; it unlocks when it goes
 * out of scope unless releaseLock() was called first. Exactly one object
 * holds a given hold: it moves, it is never copied.
 */
#ifndef RP_RUNTIME_MONITORLOCK_H
#define RP_RUNTIME_MONITORLOCK_H

#include "common/rp_export.h"

class Monitor;

class RP_EXPORT MonitorLock {
 public:
  // Takes over a hold the caller already has; does not lock.
  explicit MonitorLock(Monitor& monitor);
  MonitorLock(MonitorLock&& other) noexcept;
  MonitorLock(const MonitorLock&) = delete;
  MonitorLock& operator=(const MonitorLock&) = delete;
  MonitorLock& operator=(MonitorLock&&) = delete;
  virtual ~MonitorLock();

  void releaseLock();
  // Makes the lock refer to another monitor; locks and unlocks neither.
  void setMonitor(Monitor& monitor);

 private:
  Monitor* m_monitor;  // never null
  int m_released;
};

#endif  // RP_RUNTIME_MONITORLOCK_H
