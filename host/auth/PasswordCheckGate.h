/*
 * The bound on password checks for the whole process: each check of a
 * landed hash takes 64 MiB and tens of milliseconds, so only a few run at
 * once, and only a few more requests may wait for one. A request beyond
 * that is turned away at once (the caller answers 503), so a flood of
 * wrong credentials cannot hold the server's workers while everyone else
 * waits behind it. Waiters are served in turn: a newcomer never takes a
 * freed slot ahead of one already waiting.
 */
#ifndef RP_HOST_AUTH_PASSWORDCHECKGATE_H
#define RP_HOST_AUTH_PASSWORDCHECKGATE_H

#include <condition_variable>
#include <mutex>

class PasswordCheckGate {
 public:
  PasswordCheckGate(int atOnce, int maxWaiting) : m_free(atOnce), m_maxWaiting(maxWaiting) {}
  PasswordCheckGate(const PasswordCheckGate&) = delete;
  PasswordCheckGate& operator=(const PasswordCheckGate&) = delete;

  // A slot, waiting for one unless the slots are taken and `maxWaiting`
  // others already wait: false then, at once.
  bool tryEnter();
  // A slot, waiting however many wait (for the administrator's account
  // changes, which no stranger can reach).
  void enter();
  void leave();
  // How many wait for a slot now.
  int waiting();

  // Holds a slot for its lifetime when `granted()`.
  class Permit {
   public:
    enum Mode { TurnAwayWhenBusy, AlwaysWait };
    Permit(PasswordCheckGate& gate, Mode mode);
    ~Permit();
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    bool granted() const { return m_granted; }

   private:
    PasswordCheckGate& m_gate;
    bool m_granted;
  };

 private:
  void waitForSlot(std::unique_lock<std::mutex>& lock);

  std::mutex m_mutex;
  std::condition_variable m_freed;
  int m_free;
  int m_waiting = 0;
  unsigned long long m_nextTurn = 0;    // the turn the next waiter takes
  unsigned long long m_servedTurn = 0;  // the turn whose waiter enters next
  const int m_maxWaiting;
};

#endif  // RP_HOST_AUTH_PASSWORDCHECKGATE_H
