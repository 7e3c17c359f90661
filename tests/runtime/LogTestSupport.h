// Helpers of the runtime's logging tests: standard output redirected into
// a temporary file, the bytes of an open stream, the stamp of a given time
// (the sink's own, and an oracle of the tests' own for a fixed UTC offset)
// and the sink's va_list entry called from a variadic one.
#ifndef RP_TESTS_RUNTIME_LOGTESTSUPPORT_H
#define RP_TESTS_RUNTIME_LOGTESTSUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "runtime/ALog.h"

// Everything read from a descriptor, from offset 0, without touching any
// stdio buffer: what is there is what was flushed.
inline std::string readDescriptor(int fd) {
  std::string text;
  char chunk[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, offset);
    if (n <= 0)
      break;
    text.append(chunk, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

// Points descriptor 1 at a fresh temporary file for the object's lifetime.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    char path[] = "/tmp/rp-stdout-XXXXXX";
    m_file = mkostemp(path, O_CLOEXEC);
    unlink(path);
    m_saved = fcntl(1, F_DUPFD_CLOEXEC, 3);
    dup2(m_file, 1);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  ~StdoutCapture() {
    std::fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
    close(m_file);
  }
  // What reached the descriptor so far; stdout's own buffer is not flushed.
  std::string text() const { return readDescriptor(m_file); }

 private:
  int m_file = -1;
  int m_saved = -1;
};

// A temporary file opened as a stream; the sink writes into it.
class TempStream {
 public:
  TempStream() : m_stream(std::tmpfile()) {}
  TempStream(const TempStream&) = delete;
  TempStream& operator=(const TempStream&) = delete;
  ~TempStream() {
    if (m_stream != nullptr)
      std::fclose(m_stream);
  }
  FILE* get() const { return m_stream; }
  // Only what was flushed into the file.
  std::string flushedText() const { return readDescriptor(fileno(m_stream)); }
  std::string text() const {
    std::fflush(m_stream);
    return flushedText();
  }

 private:
  FILE* m_stream;
};

// The sink's stamp of when, in the zone in force; empty (and a failure)
// when it cannot be made.
inline std::string stampOf(time_t when) {
  char stamp[64];
  const int length = ALog::formatTimestamp(stamp, sizeof stamp, when);
  EXPECT_GT(length, 0);
  return length > 0 ? std::string(stamp, static_cast<size_t>(length)) : std::string();
}

// The stamp of `when` in a zone `offsetSeconds` east of UTC, made without
// the C library's zone handling: an oracle the sink's own conversion cannot
// share a fault with.
inline std::string stampAtOffset(time_t when, long offsetSeconds) {
  const time_t shifted = when + offsetSeconds;
  tm utc;
  gmtime_r(&shifted, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d/%d/%d %d:%d:%d ", utc.tm_mon + 1, utc.tm_mday,
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return stamp;
}

inline void callVprint(ALog& sink, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sink.vprint(level, format, args);
  va_end(args);
}

#endif  // RP_TESTS_RUNTIME_LOGTESTSUPPORT_H
