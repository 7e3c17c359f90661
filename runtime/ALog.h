/*
 * The log sink: turns a level and a printf-style message into one line
 * ("M/D/YYYY H:M:S " time stamp, the sink's name, " -", the message) and
 * hands it to its destinations: warnings and errors to log_tlog, every line
 * to standard output when echo is on, and to the output file when there is
 * one. Lines are built one at a time under the sink's monitor in a buffer
 * allocated once; logging allocates nothing and never throws.
 */
#ifndef RP_RUNTIME_ALOG_H
#define RP_RUNTIME_ALOG_H

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "common/rp_export.h"
#include "runtime/Monitor.h"

class RP_EXPORT ALog {
 public:
  static const int INFO = 1;
  static const int WARNING = 2;
  static const int ERROR = 3;
  static const int TRACE = 4;
  static const bool m_bTrace = false;

  static const int LINE_SIZE = 4096;

  explicit ALog(const char* name);
  ALog(const char* name, FILE* file);
  ALog(const ALog&) = delete;
  ALog& operator=(const ALog&) = delete;
  virtual ~ALog();

  int setOutputFile(const char* path);
  void setShowTimestamp(bool show);
  bool getShowTimestamp();
  void setEchoToConsole(bool echo);
  bool getEchoToConsole();

  void vprint(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  void vprint(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  void print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void flush();

  // Writes the time stamp of `when` in the local zone ("3/7/2026 9:5:3 ")
  // into `out`; returns its length, or -1 when it does not fit.
  static int formatTimestamp(char* out, size_t size, time_t when);

 private:
  FILE* m_file;
  std::atomic<bool> m_bShowTimestamp;
  std::atomic<bool> m_bEchoToConsole;
  const char* m_name;
  Monitor m_monitor;
  char* m_line;
  bool m_bOwnName;
  bool m_bOwnFile;

  // Copies the time stamp of now in `zone` (the TZ text, null when unset) to
  // the start of m_line; returns its length.
  size_t putTimestamp(const char* zone);

  // The last stamp, kept while the second and TZ stay the same: converting
  // takes a process-wide lock in libc on every call. Per sink, and empty at
  // construction, so a new sink always converts afresh.
  static const size_t STAMP_SIZE = 48;
  static const size_t ZONE_SIZE = 128;
  size_t m_nameLength;
  bool m_bStampCached;
  time_t m_stampSecond;
  size_t m_stampLength;
  char m_stamp[STAMP_SIZE];
  bool m_bZoneSet;
  char m_zone[ZONE_SIZE];
};

#endif  // RP_RUNTIME_ALOG_H
