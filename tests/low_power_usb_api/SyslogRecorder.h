/*
 * Test seam for the system log: the test binary defines syslog and vsyslog
 * (and their fortified forms), so every message of the module, in this
 * process or in a forked copy of it, is appended to a record file. Used by
 * the low_power_usb_api tests.
 */
#ifndef RP_TESTS_LOW_POWER_USB_API_SYSLOGRECORDER_H
#define RP_TESTS_LOW_POWER_USB_API_SYSLOGRECORDER_H

#include <syslog.h>

#include <string>
#include <vector>

namespace lpusb_test {

struct LogRecord {
  char entry = '?';  // 'S': syslog (or __syslog_chk), 'V': a va_list form
  int priority = -1;
  std::string text;
};

// Messages from now on go to path (appended; each one reopens the file, so a
// worker that closed every descriptor still records).
void record_syslog_to(const std::string& path);
// Messages from now on go to fd (a pipe, for a child whose file writes fail).
void record_syslog_to_fd(int fd);
std::vector<LogRecord> read_log_records(const std::string& path);
// Parses records as written to a pipe.
std::vector<LogRecord> parse_log_records(const std::string& raw);

// What a message of the module must look like: priority, the format as
// written in the source (raw, "\n" as two characters) and its one argument.
struct ExpectedLog {
  int priority;
  const char* format;
  const char* argument;
};

// Checks the records one by one against expected, including the
// "low_power_usb_api.cpp:LINE:" prefix, whose LINE must be the source line
// that logs this very format. Reports through GoogleTest.
void expect_log(const std::vector<LogRecord>& records, const std::vector<ExpectedLog>& expected);

}  // namespace lpusb_test

#endif  // RP_TESTS_LOW_POWER_USB_API_SYSLOGRECORDER_H
