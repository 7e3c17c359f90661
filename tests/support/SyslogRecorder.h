/*
 * Test seam for the system log: linking this unit defines syslog and
 * vsyslog (and their fortified forms) in the test binary, so the messages
 * of the code under test are recorded instead of reaching the machine's log.
 *
 * Records are kept in memory by default (one process). Tests whose messages
 * come from forked copies, or from a worker that closed every descriptor,
 * send them to a file (reopened for each message) or to a pipe instead.
 */
#ifndef RP_TESTS_SUPPORT_SYSLOGRECORDER_H
#define RP_TESTS_SUPPORT_SYSLOGRECORDER_H

#include <ostream>
#include <string>
#include <vector>

namespace rp_test {

struct LogRecord {
  int priority = -1;
  std::string text;
  char entry = 'S';  // 'S': syslog (or __syslog_chk), 'V': a va_list form
  int pid = 0;       // the process that logged it; not compared

  bool operator==(const LogRecord& other) const {
    return priority == other.priority && text == other.text && entry == other.entry;
  }
};

std::ostream& operator<<(std::ostream& out, const LogRecord& record);

// In-memory records: everything logged since the last clear, oldest first.
const std::vector<LogRecord>& syslog_records();
// Empties the in-memory records and records into memory from now on.
void clear_syslog_records();

// Messages from now on are appended to path; an empty path drops them.
void record_syslog_to(const std::string& path);
// Messages from now on go to fd (a pipe, for a child whose file writes fail).
void record_syslog_to_fd(int fd);
// Reads records as written to a file or to a pipe.
std::vector<LogRecord> read_log_records(const std::string& path);
std::vector<LogRecord> parse_log_records(const std::string& raw);

}  // namespace rp_test

#endif  // RP_TESTS_SUPPORT_SYSLOGRECORDER_H
