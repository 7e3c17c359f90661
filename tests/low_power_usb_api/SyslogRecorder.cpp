#include "tests/low_power_usb_api/SyslogRecorder.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// Plain storage: read in forked children, where no constructor runs again.
char g_record_path[4096];
int g_record_fd = -1;

// entry: 'S' for syslog and its fortified form, 'V' for the va_list forms.
void append_record(char entry, int priority, const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  // One line per record: entry, priority, a tab, the text with "\" and line
  // ends escaped.
  char line[4200];
  size_t used = static_cast<size_t>(std::snprintf(line, sizeof line, "%c%d\t", entry, priority));
  for (const char* c = text; *c != '\0' && used + 3 < sizeof line; ++c) {
    if (*c == '\n' || *c == '\\') {
      line[used++] = '\\';
      line[used++] = *c == '\n' ? 'n' : '\\';
    } else {
      line[used++] = *c;
    }
  }
  line[used++] = '\n';
  if (g_record_fd >= 0) {
    (void)!::write(g_record_fd, line, used);
    return;
  }
  if (g_record_path[0] == '\0') {
    return;
  }
  int fd = ::open(g_record_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, line, used);
    ::close(fd);
  }
}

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
  return std::string();
}

}  // namespace

extern "C" {

void vsyslog(int priority, const char* format, va_list args) {
  append_record('V', priority, format, args);
}

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_record('S', priority, format, args);
  va_end(args);
}

void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  append_record('V', priority, format, args);
}

void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_record('S', priority, format, args);
  va_end(args);
}

}  // extern "C"

namespace lpusb_test {

void record_syslog_to(const std::string& path) {
  std::snprintf(g_record_path, sizeof g_record_path, "%s", path.c_str());
  g_record_fd = -1;
}

void record_syslog_to_fd(int fd) {
  g_record_fd = fd;
}

std::vector<LogRecord> parse_log_records(const std::string& raw) {
  std::vector<LogRecord> records;
  std::istringstream in(raw);
  std::string line;
  while (std::getline(in, line)) {
    LogRecord record;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      ADD_FAILURE() << "malformed record: " << line;
      continue;
    }
    record.entry = line[0];
    record.priority = std::atoi(line.substr(1, tab - 1).c_str());
    for (size_t i = tab + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        record.text += line[i + 1] == 'n' ? '\n' : line[i + 1];
        ++i;
      } else {
        record.text += line[i];
      }
    }
    records.push_back(record);
  }
  return records;
}

std::vector<LogRecord> read_log_records(const std::string& path) {
  std::ifstream in(path);
  std::stringstream raw;
  raw << in.rdbuf();
  return parse_log_records(raw.str());
}

void expect_log(const std::vector<LogRecord>& records, const std::vector<ExpectedLog>& expected) {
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
