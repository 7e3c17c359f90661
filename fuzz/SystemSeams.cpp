// The fortified headers turn syslog into an inline wrapper; this file
// defines the real symbols, so it must see the plain declarations.
#undef _FORTIFY_SOURCE

#include "fuzz/SystemSeams.h"

#include <dlfcn.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>

// Code built with fortified headers calls this symbol in place of syslog, so both are defined
// here.
extern "C" void __syslog_chk(int priority, int flag, const char* format, ...);

namespace rp_fuzz {
namespace {

bool g_armed = false;
int g_systemResult = 0;
std::vector<std::string> g_systemCalls;
std::vector<SyslogLine> g_syslogLines;

void record(int priority, const char* format, va_list args) {
  // A longer message is cut to 8191 bytes plus the terminator.
  char text[8192];
  std::vsnprintf(text, sizeof text, format, args);
  g_syslogLines.push_back({priority, text});
}

}  // namespace

// The records are global, so only one object may live at a time: a second would empty the first's
// records, and its end would disarm both.
ArmedSeams::ArmedSeams(int systemResult) {
  g_systemCalls.clear();
  g_syslogLines.clear();
  g_systemResult = systemResult;
  g_armed = true;
}

ArmedSeams::~ArmedSeams() {
  g_armed = false;
}

const std::vector<std::string>& ArmedSeams::systemCalls() const {
  return g_systemCalls;
}

const std::vector<SyslogLine>& ArmedSeams::syslogLines() const {
  return g_syslogLines;
}

}  // namespace rp_fuzz

extern "C" int system(const char* command) {
  if (!rp_fuzz::g_armed) {
    using SystemFn = int (*)(const char*);
    // RTLD_NEXT looks past this definition to the C library's; calling system by name here would
    // recurse without end.
    static const auto real = reinterpret_cast<SystemFn>(dlsym(RTLD_NEXT, "system"));
    return real(command);
  }
  rp_fuzz::g_systemCalls.emplace_back(command != nullptr ? command : "(null)");
  return rp_fuzz::g_systemResult;
}

// Records even while disarmed; arming then drops whatever was logged before, so a check sees only
// its own run's messages.
extern "C" void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  rp_fuzz::record(priority, format, args);
  va_end(args);
}

extern "C" void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  rp_fuzz::record(priority, format, args);
  va_end(args);
}
