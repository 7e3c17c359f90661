// A client of the system log whose messages never wait long: a datagram to
// the log socket is sent without blocking, and when the log's queue is full
// the sender waits a short while for room, then counts the message and
// drops it. Once a later message gets through, the number dropped is
// logged. Used by the logging stand-in, and by rp-host as the process's
// own syslog(), so that a stalled log daemon holds up no request.
#ifndef RP_PLATFORM_TLOG_SYSTEMLOG_H
#define RP_PLATFORM_TLOG_SYSTEMLOG_H

#include <cstdarg>
#include <mutex>
#include <string>

namespace tlogsys {

class SystemLog {
 public:
  static constexpr int kWaitMs = 50;

  // `socketPath`: the log daemon's socket; `waitMs`: how long a message
  // waits for room in its queue.
  explicit SystemLog(std::string socketPath = "/dev/log", int waitMs = kWaitMs);
  ~SystemLog();
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  // As openlog(3): the tag (null: the program's name), LOG_PID, LOG_PERROR
  // and LOG_NDELAY, the default facility. The tag is copied.
  void open(const char* ident, int option, int facility);
  // As closelog(3): closes the socket and forgets the settings of open.
  void close();
  // As vsyslog(3), %m included.
  void log(int priority, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  void logf(int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Messages dropped since the last one that got through.
  unsigned long dropped() const;

 private:
  bool send(const char* datagram, size_t length);
  bool sendOnce(const char* datagram, size_t length, int& error);
  size_t format(char* out, size_t room, int priority, const char* text) const;
  bool connectSocket();

  const std::string m_socketPath;
  const int m_waitMs;
  mutable std::mutex m_mutex;
  int m_fd = -1;
  std::string m_ident;
  bool m_haveIdent = false;
  int m_option = 0;
  int m_facility;
  unsigned long m_dropped = 0;
};

}  // namespace tlogsys

#endif  // RP_PLATFORM_TLOG_SYSTEMLOG_H
