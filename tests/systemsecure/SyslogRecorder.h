/*
 * Records what the code under test sends to the system log.
 *
 * The test binary defines syslog and __syslog_chk itself, so the module's
 * calls land here instead of the machine's log. Single-threaded tests only.
 */
#ifndef RP_TESTS_SYSTEMSECURE_SYSLOGRECORDER_H
#define RP_TESTS_SYSTEMSECURE_SYSLOGRECORDER_H

#include <ostream>
#include <string>
#include <vector>

namespace systemsecure_test {

struct LogRecord {
  int priority;
  std::string text;

  bool operator==(const LogRecord& other) const {
    return priority == other.priority && text == other.text;
  }
};

std::ostream& operator<<(std::ostream& out, const LogRecord& record);

// Everything logged since the last clear, oldest first.
const std::vector<LogRecord>& syslog_records();
void clear_syslog_records();

}  // namespace systemsecure_test

#endif  // RP_TESTS_SYSTEMSECURE_SYSLOGRECORDER_H
