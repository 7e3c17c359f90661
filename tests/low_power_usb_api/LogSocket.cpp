/*
 * Receives what is written to the log path and builds the text it is compared with. The
 * constructor does not throw: on failure it fills error_ and leaves fd_ at -1, which makes
 * receive() return nothing at once and the destructor leave the path alone. drain() repeats
 * receive() with no wait until it returns nothing. The last two functions read the module's source
 * at run time to find the line number a message carries.
 */
#include "tests/low_power_usb_api/LogSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace lpusb_test {

LogSocket::LogSocket() {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The size includes the closing zero byte: 9 bytes for "/dev/log".
  std::memcpy(address.sun_path, kLogSocketPath, sizeof kLogSocketPath);
  ::unlink(kLogSocketPath);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error_ = std::string("bind ") + kLogSocketPath + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Room for bursts, so senders that wait for room are woken less often.
  const int buffer = 4 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
}

LogSocket::~LogSocket() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(kLogSocketPath);
  }
}

std::optional<std::string> LogSocket::receive(int timeout_ms) {
  if (fd_ < 0) {
    return std::nullopt;
  }
  pollfd ready = {fd_, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) {
    return std::nullopt;
  }
  char datagram[8192];
  const ssize_t got = ::recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT);
  if (got < 0) {
    return std::nullopt;
  }
  // An empty datagram gives an empty string, not nullopt, so drain() goes on past it.
  return std::string(datagram, static_cast<size_t>(got));
}

std::vector<std::string> LogSocket::drain() {
  std::vector<std::string> all;
  while (std::optional<std::string> datagram = receive(0)) {
    all.push_back(*datagram);
  }
  return all;
}

int module_source_line(const std::string& format) {
  std::ifstream in(RP_LPUSB_SOURCE);
  std::string line;
  int found = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find(format) != std::string::npos) {
      if (found != 0) {
        return 0;
      }
      found = number;
    }
  }
  return found;
}

std::string expected_datagram(int priority, const std::string& format, const std::string& text) {
  // LOG_USER is 8 and LOG_INFO is 6, so an info message starts with "<14>".
  return "<" + std::to_string(LOG_USER | priority) + ">" + program_invocation_short_name +
         ": low_power_usb_api.cpp:" + std::to_string(module_source_line(format)) + ":" + text;
}

}  // namespace lpusb_test
