// The process's own syslog(), vsyslog(), openlog() and closelog(): defined
// in the program, they take the C library's place for the plug-in and every
// library too. The C library's syslog() blocks on a full log queue, so a
// stalled log daemon would hold a request (and the log sink's lock, with
// every component log behind it) for as long as the stall lasts; these wait
// a short while, then count and drop the message, and say how many were
// dropped once the log takes messages again. openlog's tag, options and
// facility are kept.
#include <syslog.h>

#include <cstdarg>

#include "platform/tlog/SystemLog.h"

namespace {

tlogsys::SystemLog& processLog() {
  // Never destroyed: exit handlers and other threads may still log.
  static tlogsys::SystemLog* instance = new tlogsys::SystemLog();
  return *instance;
}

}  // namespace

#define RP_SYSLOG_API extern "C" __attribute__((visibility("default")))

RP_SYSLOG_API void openlog(const char* ident, int option, int facility) {
  processLog().open(ident, option, facility);
}

RP_SYSLOG_API void closelog(void) {
  processLog().close();
}

RP_SYSLOG_API void vsyslog(int priority, const char* format, va_list args) {
  processLog().log(priority, format, args);
}

RP_SYSLOG_API void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  processLog().log(priority, format, args);
  va_end(args);
}

// The forms a fortified build calls.
RP_SYSLOG_API void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list args) {
  processLog().log(priority, format, args);
}

RP_SYSLOG_API void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  processLog().log(priority, format, args);
  va_end(args);
}
