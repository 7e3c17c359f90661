/*
 * A gate for jobs on worker threads: each waits at it until the test opens
 * it, and the test can wait until so many are waiting.
 */
#ifndef RP_TESTS_HOST_GATE_H
#define RP_TESTS_HOST_GATE_H

#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  // False when fewer than `count` came within the bound (only a hung
  // server or pool waits that long).
  bool awaitWaiting(int count, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_waiting >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_waiting = 0;
  bool m_open = false;
};

#endif  // RP_TESTS_HOST_GATE_H
