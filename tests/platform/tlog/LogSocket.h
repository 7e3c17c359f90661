// A system-log socket of the test's own: a datagram socket bound at a path,
// which nobody reads until the test does, so that its queue can be let
// fill up (a stalled log daemon) and then drained.
#ifndef RP_TESTS_PLATFORM_TLOG_LOGSOCKET_H
#define RP_TESTS_PLATFORM_TLOG_LOGSOCKET_H

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

class LogSocket {
 public:
  explicit LogSocket(const std::string& path) : m_path(path) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (m_fd >= 0 &&
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~LogSocket() {
    if (m_fd >= 0) {
      ::close(m_fd);
      ::unlink(m_path.c_str());
    }
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;

  bool ok() const { return m_fd >= 0; }

  // Every datagram queued now, oldest first; the queue is empty after.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    char buffer[16384];
    ssize_t n = 0;
    while ((n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
      out.emplace_back(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  std::string m_path;
  int m_fd = -1;
};

#endif  // RP_TESTS_PLATFORM_TLOG_LOGSOCKET_H
