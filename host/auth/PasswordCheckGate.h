/*
 * The bound on password checks for the whole process: each check of a
 * landed hash takes 64 MiB and tens of milliseconds, so only a few run at
 * once, and only a few more requests may wait for one. A request beyond
 * that is turned away at once (the caller answers 503), so a flood of
 * wrong credentials cannot hold the server's workers while everyone else
 * waits behind it. A client address has at most one check running or
 * waiting, so one address cannot take every place; and one slot is kept
 * for addresses that signed in successfully within the last day, so a
 * flood from strangers' addresses leaves known clients a way in. Waiters
 * are served in turn within their kind: a newcomer never takes a freed
 * slot ahead of one already waiting.
 */
#ifndef RP_HOST_AUTH_PASSWORDCHECKGATE_H
#define RP_HOST_AUTH_PASSWORDCHECKGATE_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

class PasswordCheckGate {
 public:
  typedef std::chrono::steady_clock Clock;

  // `maxWaiting` for each kind of client (known and stranger) apart.
  PasswordCheckGate(int atOnce, int maxWaiting, size_t maxKnownClients = 1024)
      : m_atOnce(atOnce),
        m_free(atOnce),
        m_maxWaiting(maxWaiting),
        m_maxKnownClients(maxKnownClients) {}
  PasswordCheckGate(const PasswordCheckGate&) = delete;
  PasswordCheckGate& operator=(const PasswordCheckGate&) = delete;

  // A slot for `client`, waiting for one unless that client has a check
  // running or waiting already, or the slots are taken and `maxWaiting`
  // others of its kind already wait: false then, at once.
  bool tryEnter(const std::string& client, Clock::time_point now);
  // A slot, waiting however many wait (for the administrator's account
  // changes, which no stranger can reach).
  void enter();
  // Gives back the slot tryEnter(client) or enter() (client "") took.
  void leave(const std::string& client = "");
  // `client` signed in: for a day it may use the kept slot.
  void signedIn(const std::string& client, Clock::time_point now);
  // How many wait for a slot now.
  int waiting();

  // Holds a slot for its lifetime when `granted()`.
  class Permit {
   public:
    // Turned away when busy.
    Permit(PasswordCheckGate& gate, const std::string& client, Clock::time_point now);
    // Always waits.
    explicit Permit(PasswordCheckGate& gate);
    ~Permit();
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    bool granted() const { return m_granted; }

   private:
    PasswordCheckGate& m_gate;
    const std::string m_client;
    bool m_granted;
  };

 private:
  // Waiters of one kind, served in the order they came.
  struct Queue {
    int waiting = 0;
    unsigned long long nextTurn = 0;    // the turn the next waiter takes
    unsigned long long servedTurn = 0;  // the turn whose waiter enters next
  };
  bool known(const std::string& client, Clock::time_point now);
  bool mayTake(bool knownClient) const;
  void waitForSlot(std::unique_lock<std::mutex>& lock, bool knownClient);

  std::mutex m_mutex;
  std::condition_variable m_freed;
  const int m_atOnce;
  int m_free;
  Queue m_known;
  Queue m_strangers;
  const int m_maxWaiting;
  const size_t m_maxKnownClients;
  std::set<std::string> m_busyClients;                      // a check running or waiting
  std::map<std::string, Clock::time_point> m_knownClients;  // last sign-in
  std::set<std::string> m_strangersIn;                      // running checks of strangers
};

#endif  // RP_HOST_AUTH_PASSWORDCHECKGATE_H
