// The fortified headers turn syslog into an inline wrapper; this file
// defines the real symbols, so it must see the plain declarations.
#undef _FORTIFY_SOURCE

#include "tests/support/SyslogRecorder.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

// Callers built with fortified headers reach these two instead of syslog and vsyslog.
extern "C" void __syslog_chk(int priority, int flag, const char* format, ...);
extern "C" void __vsyslog_chk(int priority, int flag, const char* format, va_list args);

namespace {

enum class Sink { kMemory, kFile, kFd };

// Plain storage: read in forked children, where no constructor runs again.
Sink g_sink = Sink::kMemory;
char g_record_path[4096];
int g_record_fd = -1;

// Built on first use, so a message logged during another unit's static initialisation finds a
// ready vector.
std::vector<rp_test::LogRecord>& memory() {
  static std::vector<rp_test::LogRecord> all;
  return all;
}

// Formats twice, first to measure and then to fill. Each pass uses up its va_list, hence the copy
// for the first. A format error is still recorded, with empty text.
void record_in_memory(char entry, int priority, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    // The extra one is for the terminator: "ab" has size 2 and needs a limit of 3.
    std::vsnprintf(&text[0], text.size() + 1, format, args);
  }
  memory().push_back({priority, text, entry, static_cast<int>(::getpid())});
}

// Fixed buffers and plain writes only: this may run in a forked child.
void record_as_line(char entry, int priority, const char* format, va_list args) {
  // Longer messages are cut to 2047 characters.
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  // One line per record: entry, priority, a blank, the process id, a tab,
  // the text with "\" and line ends escaped.
  char line[4200];
  // Priority 3 from process 120 through syslog gives "S3 120" and a tab, so used starts at 7.
  size_t used = static_cast<size_t>(
      std::snprintf(line, sizeof line, "%c%d %d\t", entry, priority, static_cast<int>(::getpid())));
  // A pass adds up to two bytes and the closing line end one more, hence the margin of three. Even
  // 2047 escaped characters take only 4094 bytes, so they fit after the head.
  for (const char* c = text; *c != '\0' && used + 3 < sizeof line; ++c) {
    if (*c == '\n' || *c == '\\') {
      line[used++] = '\\';
      line[used++] = *c == '\n' ? 'n' : '\\';
    } else {
      line[used++] = *c;
    }
  }
  line[used++] = '\n';
  if (g_sink == Sink::kFd) {
    (void)!::write(g_record_fd, line, used);
    return;
  }
  if (g_record_path[0] == '\0') {
    return;
  }
  // O_APPEND puts each record at the current end of the file, so several processes can share it.
  const int fd = ::open(g_record_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, line, used);
    ::close(fd);
  }
}

void record(char entry, int priority, const char* format, va_list args) {
  if (g_sink == Sink::kMemory) {
    record_in_memory(entry, priority, format, args);
  } else {
    record_as_line(entry, priority, format, args);
  }
}

}  // namespace

extern "C" {

void vsyslog(int priority, const char* format, va_list args) {
  record('V', priority, format, args);
}

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record('S', priority, format, args);
  va_end(args);
}

// Drops the flag and records the same as vsyslog, so expectations do not depend on how the caller
// was built.
void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  record('V', priority, format, args);
}

void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record('S', priority, format, args);
  va_end(args);
}

}  // extern "C"

namespace rp_test {

std::ostream& operator<<(std::ostream& out, const LogRecord& record) {
  return out << "{" << record.entry << " priority " << record.priority << " pid " << record.pid
             << ", \"" << record.text << "\"}";
}

// This is the live vector: a reference to one of its records does not survive a clear, and may not
// survive the next message.
const std::vector<LogRecord>& syslog_records() {
  return memory();
}

void clear_syslog_records() {
  memory().clear();
  g_sink = Sink::kMemory;
}

void record_syslog_to(const std::string& path) {
  std::snprintf(g_record_path, sizeof g_record_path, "%s", path.c_str());
  g_record_fd = -1;
  g_sink = Sink::kFile;
}

// The descriptor stays the caller's: it is never closed here and must stay open while messages are
// logged.
void record_syslog_to_fd(int fd) {
  g_record_fd = fd;
  g_sink = Sink::kFd;
}

std::vector<LogRecord> parse_log_records(const std::string& raw) {
  std::vector<LogRecord> records;
  std::istringstream in(raw);
  std::string line;
  while (std::getline(in, line)) {
    LogRecord record;
    // The head holds no tab, so the first one ends it and later ones belong to the text.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      // Fails the running test without stopping it, so the remaining lines are still parsed.
      ADD_FAILURE() << "malformed record: " << line;
      continue;
    }
    record.entry = line[0];
    // For "S3 120" and a tab, head is "3 120": atoi stops at the blank for the priority and starts
    // after it for the process id.
    const std::string head = line.substr(1, tab - 1);
    record.priority = std::atoi(head.c_str());
    const size_t blank = head.find(' ');
    record.pid = blank == std::string::npos ? 0 : std::atoi(head.c_str() + blank + 1);
    for (size_t i = tab + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        // Taking escapes in pairs from the left keeps an escaped backslash followed by "n" as
        // those two characters, not a line end.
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

// A file that cannot be opened gives no records, the same as an empty one.
std::vector<LogRecord> read_log_records(const std::string& path) {
  std::ifstream in(path);
  std::stringstream raw;
  raw << in.rdbuf();
  return parse_log_records(raw.str());
}

}  // namespace rp_test
