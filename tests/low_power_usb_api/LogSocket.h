/*
 * The system-log socket of the test's own: a datagram socket bound at
 * /dev/log inside the private mount namespace (TestSystem.h gives the test
 * a /dev of its own), so what the module sends straight to the log, and
 * what the C library's syslog sends, arrives here and nowhere else.
 */
#ifndef RP_TESTS_LOW_POWER_USB_API_LOGSOCKET_H
#define RP_TESTS_LOW_POWER_USB_API_LOGSOCKET_H

#include <optional>
#include <string>
#include <vector>

namespace lpusb_test {

constexpr const char kLogSocketPath[] = "/dev/log";

class LogSocket {
 public:
  // Binds at kLogSocketPath, replacing whatever stood there.
  LogSocket();
  ~LogSocket();
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;

  // Empty when bound, else why not.
  const std::string& error() const { return error_; }
  // One datagram, waiting at most timeout_ms for it.
  std::optional<std::string> receive(int timeout_ms);
  // Every datagram queued now, without waiting.
  std::vector<std::string> drain();

 private:
  int fd_ = -1;
  std::string error_;
};

// The line of the module's source that holds `format`, 0 when no line or
// more than one does (the test then fails).
int module_source_line(const std::string& format);

// The datagram the C library's syslog would send for a message of the
// module at `priority` (facility LOG_USER, this program's short name as
// tag, no time stamp): "<PRI>TAG: low_power_usb_api.cpp:LINE:" + text,
// LINE being the source line that holds `format`.
std::string expected_datagram(int priority, const std::string& format, const std::string& text);

}  // namespace lpusb_test

#endif  // RP_TESTS_LOW_POWER_USB_API_LOGSOCKET_H
