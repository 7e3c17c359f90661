/*
 * The low_power_usb_api tests' check of the module's system-log messages,
 * which the shared recorder (tests/support/SyslogRecorder.h, into a file or
 * a pipe, so forked copies record too) has caught.
 */
#ifndef RP_TESTS_LOW_POWER_USB_API_SYSLOGRECORDER_H
#define RP_TESTS_LOW_POWER_USB_API_SYSLOGRECORDER_H

#include <syslog.h>

#include <string>
#include <vector>

#include "tests/support/SyslogRecorder.h"

namespace lpusb_test {

using rp_test::LogRecord;
using rp_test::parse_log_records;
using rp_test::read_log_records;
using rp_test::record_syslog_to;
using rp_test::record_syslog_to_fd;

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
