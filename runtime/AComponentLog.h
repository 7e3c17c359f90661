/*
 * The logging handle of a component: forwards its lines unchanged to a
 * sink (its base log) and hands that sink down a tree of child logs, so a
 * whole tree is pointed at one sink in one call. No lock, no output of its
 * own; the sink serialises.
 */
#ifndef RP_RUNTIME_ACOMPONENTLOG_H
#define RP_RUNTIME_ACOMPONENTLOG_H

#include <cstdarg>
#include <string>
#include <vector>

#include "common/rp_export.h"

class ALog;

class RP_EXPORT AComponentLog {
 public:
  static const int INFO = 1;
  static const int WARNING = 2;
  static const int ERROR = 3;
  static const int TRACE = 4;

  AComponentLog();
  explicit AComponentLog(const char* name);
  AComponentLog(const char* name, ALog& log);
  AComponentLog(const AComponentLog&) = delete;
  AComponentLog& operator=(const AComponentLog&) = delete;
  virtual ~AComponentLog();

  void setBaseLog(ALog& log);
  void addChildLog(AComponentLog& child);
  void removeChildLog(AComponentLog& child);
  ALog* getParentLog();

  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprint(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  void print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void vprint(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  void flush();

  void logInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  ALog* m_baseLog;
  bool m_bEnabled;
  std::string m_name;
  std::vector<AComponentLog*> m_children;
};

#endif  // RP_RUNTIME_ACOMPONENTLOG_H
