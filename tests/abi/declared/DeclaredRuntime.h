/*
 * The runtime classes as their declarations give them: the operations'
 * parameter types and the fields in declared order (public here, so the
 * test can read what the library's constructors and setters stored). This
 * header stands for the one a component of the controller was compiled
 * against; it includes none of the project's headers, so every call below
 * resolves against libremote_presence.so by its mangled name alone.
 *
 * Where the declarations leave a type open, the project's choice:
 * text strings are std::string (AInteger::toString, AComponentLog::m_name),
 * ordered lists std::vector, owned texts char*.
 */
#ifndef RP_TESTS_ABI_DECLAREDRUNTIME_H
#define RP_TESTS_ABI_DECLAREDRUNTIME_H

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

class ALog;
class AComponentLog;
class Monitor;

class MonitorLock {
 public:
  MonitorLock(Monitor& monitor);
  virtual ~MonitorLock();
  void releaseLock();
  void setMonitor(Monitor& monitor);

  Monitor* m_monitor;  // a reference in the declaration
  int m_released;
};

class Monitor {
 public:
  Monitor();
  virtual ~Monitor();
  MonitorLock acquireLock();
  void fastLock();
  void releaseLock();
  void wait();
  void wait(int timeoutMs);
  void notify();
  void setLog(ALog& log);

  pthread_mutex_t m_mutex;
  pthread_cond_t m_condition;
  int m_id;
  AComponentLog* m_log;
};

class ALog {
 public:
  static const int INFO;
  static const int WARNING;
  static const int ERROR;
  static const int TRACE;
  static const bool m_bTrace;

  ALog(const char* name);
  ALog(const char* name, FILE* file);
  virtual ~ALog();
  int setOutputFile(const char* path);
  void setShowTimestamp(bool show);
  bool getShowTimestamp();
  void setEchoToConsole(bool echo);
  bool getEchoToConsole();
  void vprint(int level, const char* format, va_list args);
  void vprint(const char* format, va_list args);
  void print(int level, const char* format, ...);
  void print(const char* format, ...);
  void flush();

  FILE* m_file;
  bool m_bShowTimestamp;
  bool m_bEchoToConsole;
  const char* m_name;
  Monitor m_monitor;
  char* m_line;
  bool m_bOwnName;
  bool m_bOwnFile;
};

class AComponentLog {
 public:
  static const int INFO;
  static const int WARNING;
  static const int ERROR;
  static const int TRACE;

  AComponentLog();
  AComponentLog(const char* name);
  AComponentLog(const char* name, ALog& log);
  virtual ~AComponentLog();
  void setBaseLog(ALog& log);
  void addChildLog(AComponentLog& child);
  void removeChildLog(AComponentLog& child);
  ALog* getParentLog();
  void print(const char* format, ...);
  void vprint(const char* format, va_list args);
  void print(int level, const char* format, ...);
  void vprint(int level, const char* format, va_list args);
  void flush();
  void logInfo(const char* format, ...);
  void logWarning(const char* format, ...);
  void logError(const char* format, ...);
  void logTrace(const char* format, ...);

  ALog* m_baseLog;
  bool m_bEnabled;
  std::string m_name;
  std::vector<AComponentLog*> m_children;
};

class Exception {
 public:
  Exception();
  Exception(const char* format, ...);
  virtual ~Exception();

  char* m_message;
};

class NumberFormatException : public Exception {
 public:
  NumberFormatException();
  NumberFormatException(const char* text, ...);
  ~NumberFormatException() override;
};

class AInteger {
 public:
  AInteger(int value);
  virtual ~AInteger();
  int getValue();
  std::string toString();
  static std::string toString(int value);
  static int parseInt(const char* text);
  static short decodeShort(unsigned char* bytes, int offset);
  static int decodeInt(unsigned char* bytes, int offset);
  static void encodeShort(unsigned char* bytes, int offset, short value);
  static void encodeInt(unsigned char* bytes, int offset, int value);

  int m_value;
};

class TOVClient {
 public:
  TOVClient(char* name, int initArg);
  ~TOVClient();
  int initialize();
  bool ConfigFromFile(char* path);
  void setLog(ALog& sink);
  void setLog(AComponentLog& parent);

  int getProperty(const char* name, char* value);
  bool getProperty(const char* name, int& value);
  bool getProperty(const char* name, bool& value);
  int getProperty(const char* name, char** value, int& size);
  int getPropertyCrypt(const char* name, char* value);

  bool setProperty(const char* name, int value, bool flag);
  bool setProperty(const char* name, bool value, bool flag);
  bool setProperty(const char* name, char* value, bool flag);
  bool setPropertyCrypt(const char* name, char* value, bool flag);

  int callFunction(const char* name, int size, void* data, int maxReceiveSize, int& receivedSize,
                   void* receiveBuffer);
  void registerCallback(char* name, int (**func)(int*, int, void*, void*));
  bool notifyEvent(const char* event, int value, void* data);

  bool m_bInitialized;
  char* m_name;
  int m_initArg;
  AComponentLog m_log;
};

#endif  // RP_TESTS_ABI_DECLAREDRUNTIME_H
