// Workstation stand-in of the controller's logging library: code 3 lines go
// to the system log as warnings, code 4 as errors, anything else as notices.
// It is called inside the log sink's guarded section, so a stalled log
// daemon must not hold it: lines go out through a client that waits at most
// a short while and counts what it drops (SystemLog.h). TLOG_OUTPUT=none
// sends them nowhere (benchmarks); TLOG_SOCKET names another log socket than
// /dev/log, read at the first line. Tests may record what arrives through
// tlog_control.h.
#include "platform/tlog/tlog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/tlog/SystemLog.h"
#include "platform/tlog/tlog_control.h"

#define TLOG_API extern "C" __attribute__((visibility("default")))

namespace {

// Longer texts are cut; the log sink never sends more than 4094 characters.
constexpr size_t kMaxText = 8192;

struct Capture {
  std::mutex mutex;
  bool active = false;
  std::vector<std::pair<int, std::string>> records;
};

Capture& capture() {
  static Capture* instance = new Capture;  // never destroyed: usable from exit handlers
  return *instance;
}

int priorityOf(int code) {
  switch (code) {
    case 3:
      return LOG_WARNING;
    case 4:
      return LOG_ERR;
    default:
      return LOG_NOTICE;
  }
}

tlogsys::SystemLog& systemLog() {
  // Never destroyed: usable from exit handlers.
  static tlogsys::SystemLog* instance = [] {
    const char* path = std::getenv("TLOG_SOCKET");
    return new tlogsys::SystemLog(path != nullptr && *path != '\0' ? path : "/dev/log");
  }();
  return *instance;
}

bool outputSuppressed() {
  const char* output = std::getenv("TLOG_OUTPUT");
  return output != nullptr && std::strcmp(output, "none") == 0;
}

void record(int code, const char* text) {
  Capture& c = capture();
  std::lock_guard<std::mutex> hold(c.mutex);
  if (c.active)
    c.records.emplace_back(code, text);
}

}  // namespace

TLOG_API int log_tlog(int code, const char* format, ...) {
  if (format == nullptr)
    return -1;
  char text[kMaxText];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0)
    return -1;

  record(code, text);
  if (!outputSuppressed())
    systemLog().logf(priorityOf(code), "%s", text);
  return 0;
}

TLOG_API void tlog_capture_begin(void) {
  Capture& c = capture();
  std::lock_guard<std::mutex> hold(c.mutex);
  c.records.clear();
  c.active = true;
}

TLOG_API void tlog_capture_end(void) {
  Capture& c = capture();
  std::lock_guard<std::mutex> hold(c.mutex);
  c.records.clear();
  c.active = false;
}

TLOG_API size_t tlog_capture_count(void) {
  Capture& c = capture();
  std::lock_guard<std::mutex> hold(c.mutex);
  return c.records.size();
}

TLOG_API int tlog_capture_get(size_t index, int* code, char* buffer, size_t size) {
  Capture& c = capture();
  std::lock_guard<std::mutex> hold(c.mutex);
  if (index >= c.records.size())
    return -1;
  const auto& entry = c.records[index];
  if (code != nullptr)
    *code = entry.first;
  if (buffer != nullptr && size > 0) {
    const size_t n = entry.second.size() < size - 1 ? entry.second.size() : size - 1;
    std::memcpy(buffer, entry.second.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(entry.second.size());
}
