#include "runtime/MonitorLock.h"

#include "runtime/Monitor.h"

MonitorLock::MonitorLock(Monitor& monitor) : m_monitor(&monitor), m_released(0) {}

MonitorLock::MonitorLock(MonitorLock&& other) noexcept
    : m_monitor(other.m_monitor), m_released(other.m_released) {
  // The hold moves with the object: the source must not unlock it again.
  other.m_released = 1;
}

MonitorLock::~MonitorLock() {
  if (m_released == 0)
    m_monitor->releaseLock();
}

void MonitorLock::releaseLock() {
  m_monitor->releaseLock();
  m_released = 1;
}

void MonitorLock::setMonitor(Monitor& monitor) {
  m_monitor = &monitor;
}
