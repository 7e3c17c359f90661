/*
 * Compares caught log records with the expected ones, in order. The number between the fixed
 * prefix and the next colon must lead to a source line that holds the raw format, and the rest
 * must equal that format with its argument filled in.
 */
#include "tests/low_power_usb_api/SyslogRecorder.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace {

// Puts the same argument in place of each %s and turns a written-out \n into a line end: "%s:
// waitpid failed" with "background_reconfig" gives "background_reconfig: waitpid failed".
std::string expand(const char* format, const char* argument) {
  std::string out;
  for (const char* c = format; *c != '\0'; ++c) {
    if (c[0] == '%' && c[1] == 's') {
      out += argument;
      ++c;
    } else if (c[0] == '\\' && c[1] == 'n') {
      out += '\n';
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

std::string source_line(int number) {
  std::ifstream in(RP_LPUSB_SOURCE);
  EXPECT_TRUE(in.is_open()) << "cannot read " << RP_LPUSB_SOURCE;
  std::string line;
  for (int i = 1; std::getline(in, line); ++i) {
    if (i == number) {
      return line;
    }
  }
  // A number past the last line gives an empty string, in which no non-empty format is found.
  return std::string();
}

}  // namespace

namespace lpusb_test {

void expect_log(const std::vector<LogRecord>& records, const std::vector<ExpectedLog>& expected) {
  // The loop indexes both vectors by i, so unequal sizes must end here. ASSERT leaves only this
  // function; the calling test goes on.
  ASSERT_EQ(records.size(), expected.size()) << "wrong number of system-log messages";
  const std::string prefix = "low_power_usb_api.cpp:";
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + records[i].text);
    EXPECT_EQ(records[i].priority, expected[i].priority);
    // A watcher of the system log sees syslog() itself; the va_list entry
    // is not reached through it.
    EXPECT_EQ(records[i].entry, 'S') << "logged through vsyslog, not syslog";
    const std::string& text = records[i].text;
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << "prefix missing";
    size_t colon = text.find(':', prefix.size());
    ASSERT_NE(colon, std::string::npos);
    const std::string digits = text.substr(prefix.size(), colon - prefix.size());
    ASSERT_FALSE(digits.empty());
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(text.substr(colon + 1), expand(expected[i].format, expected[i].argument));
    EXPECT_NE(source_line(std::atoi(digits.c_str())).find(expected[i].format), std::string::npos)
        << "line " << digits << " of the module does not log this message";
  }
}

}  // namespace lpusb_test
