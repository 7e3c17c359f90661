#include "host/auth/PasswordCheckGate.h"

bool PasswordCheckGate::tryEnter() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_free > 0 && m_waiting == 0) {
    --m_free;
    return true;
  }
  if (m_waiting >= m_maxWaiting)
    return false;
  waitForSlot(lock);
  return true;
}

void PasswordCheckGate::enter() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_free > 0 && m_waiting == 0) {
    --m_free;
    return;
  }
  waitForSlot(lock);
}

void PasswordCheckGate::waitForSlot(std::unique_lock<std::mutex>& lock) {
  ++m_waiting;
  m_freed.wait(lock, [this] { return m_free > 0; });
  --m_waiting;
  --m_free;
}

void PasswordCheckGate::leave() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_free;
  }
  m_freed.notify_one();
}

PasswordCheckGate::Permit::Permit(PasswordCheckGate& gate, Mode mode)
    : m_gate(gate), m_granted(true) {
  if (mode == AlwaysWait)
    m_gate.enter();
  else
    m_granted = m_gate.tryEnter();
}

PasswordCheckGate::Permit::~Permit() {
  if (m_granted)
    m_gate.leave();
}
