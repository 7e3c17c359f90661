// The fortified headers turn syslog into an inline wrapper; this file
// defines the real symbol, so it must see the plain declaration.
#undef _FORTIFY_SOURCE

#include "tests/systemsecure/SyslogRecorder.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

extern "C" void __syslog_chk(int priority, int flag, const char* format, ...);

namespace systemsecure_test {
namespace {

std::vector<LogRecord>& records() {
  // Built on first use, so a message logged while other static objects are still being constructed
  // already has a place to go.
  static std::vector<LogRecord> all;
  return all;
}

void record(int priority, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // This pass writes nothing and only measures. It uses up its argument list, hence the copy,
  // which leaves args fresh for the pass that writes.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error gives a negative length; the call is then still recorded, with an empty
  // text.
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(&text[0], text.size() + 1, format, args);
  }
  records().push_back({priority, text});
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LogRecord& record) {
  return out << "{priority " << record.priority << ", \"" << record.text << "\"}";
}

const std::vector<LogRecord>& syslog_records() {
  return records();
}

void clear_syslog_records() {
  records().clear();
}

}  // namespace systemsecure_test

extern "C" void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  systemsecure_test::record(priority, format, args);
  va_end(args);
}

// Callers compiled with fortified headers arrive here instead of at syslog; both entries must
// record alike.
extern "C" void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  systemsecure_test::record(priority, format, args);
  va_end(args);
}
