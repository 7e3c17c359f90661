/*
 * A line that may repeat in a storm (out of descriptors, say) goes out at
 * most once per interval; the ones held back in between are counted and
 * told with the next. The caller gives the time, so tests need not wait.
 */
#ifndef RP_HOST_HTTP_ONCEPERINTERVAL_H
#define RP_HOST_HTTP_ONCEPERINTERVAL_H

#include <chrono>
#include <mutex>

namespace http {

class OncePerInterval {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OncePerInterval(Clock::duration interval) : m_interval(interval) {}

  // True when a line may go out at `now`; `heldBack` is then how many were
  // held back since the last one that went out.
  bool allow(Clock::time_point now, unsigned& heldBack) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sent && now - m_last < m_interval) {
      ++m_heldBack;
      return false;
    }
    m_sent = true;
    m_last = now;
    heldBack = m_heldBack;
    m_heldBack = 0;
    return true;
  }

 private:
  const Clock::duration m_interval;
  std::mutex m_mutex;
  bool m_sent = false;
  Clock::time_point m_last;
  unsigned m_heldBack = 0;
};

}  // namespace http

#endif  // RP_HOST_HTTP_ONCEPERINTERVAL_H
