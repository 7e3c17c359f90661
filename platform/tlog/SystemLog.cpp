/*
 * Turns each message into a single datagram and sends it over a non-blocking Unix socket, counting
 * it as dropped when it cannot be delivered. The text is expanded on the caller's stack before
 * m_mutex is taken; building the datagram, sending it and updating the drop count then happen
 * under that lock. The socket is connected on demand, so logging works without a prior open. A
 * nonzero drop count both suppresses waiting and makes the next delivered message trigger a
 * notice.
 */
#include "platform/tlog/SystemLog.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tlogsys {
namespace {

// Longer texts are cut; the log sink never sends more than 4094 characters.
constexpr size_t kMaxText = 8192;
constexpr size_t kMaxDatagram = kMaxText + 256;

}  // namespace

SystemLog::SystemLog(std::string socketPath, int waitMs)
    : m_socketPath(std::move(socketPath)), m_waitMs(waitMs), m_facility(LOG_USER) {}

SystemLog::~SystemLog() {
  if (m_fd >= 0)
    ::close(m_fd);
}

void SystemLog::open(const char* ident, int option, int facility) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_haveIdent = ident != nullptr;
  m_ident = ident != nullptr ? ident : "";
  m_option = option;
  // Zero or a value with bits outside the facility mask keeps the current facility: 24
  // (LOG_DAEMON) is taken, 25 is not.
  if (facility != 0 && (facility & ~LOG_FACMASK) == 0)
    m_facility = facility;
  // A failed connection is not reported here, since sendOnce tries again for the next message.
  if ((option & LOG_NDELAY) != 0 && m_fd < 0)
    connectSocket();
}

// The drop count survives, so a notice can still follow after the log is used again.
void SystemLog::close() {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  m_haveIdent = false;
  m_ident.clear();
  m_option = 0;
  m_facility = LOG_USER;
}

unsigned long SystemLog::dropped() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_dropped;
}

void SystemLog::logf(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log(priority, format, args);
  va_end(args);
}

void SystemLog::log(int priority, const char* format, va_list args) {
  if (format == nullptr)
    return;
  char text[kMaxText];
  const int length = std::vsnprintf(text, sizeof text, format, args);  // %m reads errno
  if (length < 0)
    return;
  // Saved after the text is expanded, so that socket calls below do not change the errno the
  // caller sees.
  const int saved = errno;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    char datagram[kMaxDatagram];
    const size_t size = this->format(datagram, sizeof datagram, priority, text);
    if (send(datagram, size) && m_dropped > 0) {
      char notice[128];
      std::snprintf(notice, sizeof notice, "%lu messages dropped while the system log was stalled",
                    m_dropped);
      const size_t noticeSize =
          this->format(datagram, sizeof datagram, (priority & LOG_FACMASK) | LOG_WARNING, notice);
      // A failed send raises the count itself. With 3 dropped, a failing notice would leave 1, so
      // the 3 is put back and the notice itself goes uncounted.
      const unsigned long before = m_dropped;
      m_dropped = 0;
      if (!send(datagram, noticeSize))
        m_dropped = before;
    }
  }
  errno = saved;
}

// "<PRI>TAG[PID]: TEXT", as the C library sends it but with no time stamp:
// the daemon stamps it when it arrives.
size_t SystemLog::format(char* out, size_t room, int priority, const char* text) const {
  // A priority without facility bits gets the default: LOG_WARNING (4) with LOG_USER (8) gives
  // "<12>".
  if ((priority & LOG_FACMASK) == 0)
    priority |= m_facility;
  const char* tag = m_haveIdent ? m_ident.c_str() : program_invocation_short_name;
  int length = (m_option & LOG_PID) != 0
                   ? std::snprintf(out, room, "<%d>%s[%d]: %s", priority, tag,
                                   static_cast<int>(getpid()), text)
                   : std::snprintf(out, room, "<%d>%s: %s", priority, tag, text);
  if ((m_option & LOG_PERROR) != 0) {
    const size_t textLength = std::strlen(text);
    const bool ended = textLength > 0 && text[textLength - 1] == '\n';
    std::fprintf(stderr, "%s: %s%s", tag, text, ended ? "" : "\n");
  }
  if (length < 0)
    return 0;
  // snprintf returns the length it wanted, which can exceed the buffer; the cap is room - 1
  // because the terminator is not sent.
  return static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
}

bool SystemLog::connectSocket() {
  m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_fd < 0)
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address keeps its last byte as terminator; a longer path is cut.
  std::strncpy(address.sun_path, m_socketPath.c_str(), sizeof address.sun_path - 1);
  if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

// Sets `error` only when it returns false. A full queue or an interruption keeps the socket open,
// so send can poll it.
bool SystemLog::sendOnce(const char* datagram, size_t length, int& error) {
  if (m_fd < 0 && !connectSocket()) {
    error = ENOTCONN;
    return false;
  }
  if (::send(m_fd, datagram, length, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
    return true;
  error = errno;
  if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS && error != EINTR) {
    // The daemon went away or was restarted: connect again next time.
    ::close(m_fd);
    m_fd = -1;
  }
  return false;
}

// Called with m_mutex held. A log already found stalled is not waited for
// again until a message gets through, so a stall costs one wait, not one
// per message.
bool SystemLog::send(const char* datagram, size_t length) {
  int error = 0;
  if (sendOnce(datagram, length, error))
    return true;
  // The socket is already closed in these cases, so the second attempt reconnects at once, which
  // covers a restarted daemon.
  if (error == ENOTCONN || error == ECONNREFUSED || error == ECONNRESET || error == EPIPE ||
      error == ENOENT) {
    if (sendOnce(datagram, length, error))
      return true;
  } else if (m_dropped == 0 && m_fd >= 0) {
    pollfd ready{m_fd, POLLOUT, 0};
    if (::poll(&ready, 1, m_waitMs) > 0 && sendOnce(datagram, length, error))
      return true;
  }
  ++m_dropped;
  return false;
}

}  // namespace tlogsys
