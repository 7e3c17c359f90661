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
  // Turns in the order of arrival: a slot freed while its waiter has not
  // yet woken stays that waiter's, whoever asks in between.
  const unsigned long long turn = m_nextTurn++;
  ++m_waiting;
  m_freed.wait(lock, [this, turn] { return m_free > 0 && m_servedTurn == turn; });
  ++m_servedTurn;
  --m_waiting;
  --m_free;
  // The next in turn may find a slot free too.
  m_freed.notify_all();
}

void PasswordCheckGate::leave() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_free;
  }
  m_freed.notify_all();
}

int PasswordCheckGate::waiting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiting;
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
