#include "host/auth/PasswordCheckGate.h"

namespace {

const auto kKnownFor = std::chrono::hours(24);

}  // namespace

bool PasswordCheckGate::known(const std::string& client, Clock::time_point now) {
  const auto found = m_knownClients.find(client);
  if (found == m_knownClients.end())
    return false;
  if (now - found->second < kKnownFor)
    return true;
  m_knownClients.erase(found);
  return false;
}

// Strangers together never take the last slot (unless there is only one).
bool PasswordCheckGate::mayTake(bool knownClient) const {
  if (m_free <= 0)
    return false;
  return knownClient || static_cast<int>(m_strangersIn.size()) < (m_atOnce > 1 ? m_atOnce - 1 : 1);
}

bool PasswordCheckGate::tryEnter(const std::string& client, Clock::time_point now) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_busyClients.count(client) != 0)
    return false;
  const bool knownClient = known(client, now);
  Queue& queue = knownClient ? m_known : m_strangers;
  if (!mayTake(knownClient) || queue.waiting > 0) {
    // A slot freed for a waiter that has not woken yet is that waiter's
    // already: its place in the queue counts as free.
    const int settled = queue.waiting - (mayTake(knownClient) ? 1 : 0);
    if (settled >= m_maxWaiting)
      return false;
    m_busyClients.insert(client);
    waitForSlot(lock, knownClient);
  } else {
    m_busyClients.insert(client);
    --m_free;
  }
  if (!knownClient)
    m_strangersIn.insert(client);
  return true;
}

void PasswordCheckGate::enter() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (mayTake(true) && m_known.waiting == 0) {
    --m_free;
    return;
  }
  waitForSlot(lock, true);
}

void PasswordCheckGate::waitForSlot(std::unique_lock<std::mutex>& lock, bool knownClient) {
  // Turns in the order of arrival: a slot freed while its waiter has not
  // yet woken stays that waiter's, whoever of its kind asks in between.
  Queue& queue = knownClient ? m_known : m_strangers;
  const unsigned long long turn = queue.nextTurn++;
  ++queue.waiting;
  m_freed.wait(lock, [&] { return mayTake(knownClient) && queue.servedTurn == turn; });
  ++queue.servedTurn;
  --queue.waiting;
  --m_free;
  // The next in turn may find a slot free too.
  m_freed.notify_all();
}

void PasswordCheckGate::leave(const std::string& client) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_free;
    if (!client.empty()) {
      m_busyClients.erase(client);
      m_strangersIn.erase(client);
    }
  }
  m_freed.notify_all();
}

void PasswordCheckGate::signedIn(const std::string& client, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_knownClients.size() >= m_maxKnownClients && m_knownClients.count(client) == 0) {
    auto oldest = m_knownClients.begin();
    for (auto it = m_knownClients.begin(); it != m_knownClients.end(); ++it) {
      if (it->second < oldest->second)
        oldest = it;
    }
    m_knownClients.erase(oldest);
  }
  m_knownClients[client] = now;
}

int PasswordCheckGate::waiting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_known.waiting + m_strangers.waiting;
}

PasswordCheckGate::Permit::Permit(PasswordCheckGate& gate, const std::string& client,
                                  Clock::time_point now)
    : m_gate(gate), m_client(client), m_granted(gate.tryEnter(client, now)) {}

PasswordCheckGate::Permit::Permit(PasswordCheckGate& gate) : m_gate(gate), m_granted(true) {
  m_gate.enter();
}

PasswordCheckGate::Permit::~Permit() {
  if (m_granted)
    m_gate.leave(m_client);
}
