/*
 * The log sink: turns a level and a printf-style message into one line
 * ("M/D/YYYY H:M:S " time stamp, the sink's name, " -", the message) and
 * hands it to its destinations: warnings and errors to log_tlog, every line
 * to standard output when echo is on, and to the output file when there is
 * one. Lines are built one at a time under the sink's monitor in a buffer
 * allocated once; logging allocates nothing (unless the system's time zone
 * has just changed) and never throws.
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
  // Exactly the declared fields, in their order: components built against
  // the declared header embed or allocate this class. What the sink keeps
  // besides (the stamp cache, the name's length, the zone it last saw)
  // lives in the block of m_line, after the line itself.
  FILE* m_file;
  std::atomic<bool> m_bShowTimestamp;
  std::atomic<bool> m_bEchoToConsole;
  const char* m_name;
  Monitor m_monitor;
  char* m_line;
  bool m_bOwnName;
  bool m_bOwnFile;
};

#endif  // RP_RUNTIME_ALOG_H
