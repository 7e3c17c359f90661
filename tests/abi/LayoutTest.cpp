// Components built against the declared headers embed these objects by
// value or allocate them, so each class whose fields are declared must have
// exactly the size and field offsets of a struct of those fields (a vtable
// pointer first where the class has virtual functions). Runs on every build,
// x86-64 and armhf alike.
//
// Where the declaration leaves a field's type open, the struct below holds
// the project's choice, which stays:
//   Exception::m_message      char*        (owned text)
//   ALog::m_name              const char*  (owned copy, or a constant "")
//   Monitor::m_log            AComponentLog*  (created and deleted by the monitor)
//   MonitorLock::m_monitor    Monitor*     (what a reference member occupies)
//   AComponentLog::m_name     std::string
//   AComponentLog::m_children std::vector<AComponentLog*>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/AComponentLog.h"
#include "runtime/AInteger.h"
#include "runtime/ALog.h"
#include "runtime/Exception.h"
#include "runtime/Monitor.h"
#include "runtime/MonitorLock.h"
#include "runtime/NumberFormatException.h"
#include "runtime/TOVClient.h"

namespace {

namespace declared {

struct AComponentLog {
  const void* vtable;
  ::ALog* m_baseLog;
  bool m_bEnabled;
  std::string m_name;
  std::vector<::AComponentLog*> m_children;
};

struct Monitor {
  const void* vtable;
  pthread_mutex_t m_mutex;
  pthread_cond_t m_condition;
  int m_id;
  ::AComponentLog* m_log;
};

struct MonitorLock {
  const void* vtable;
  ::Monitor* m_monitor;
  int m_released;
};

struct ALog {
  const void* vtable;
  FILE* m_file;
  bool m_bShowTimestamp;
  bool m_bEchoToConsole;
  const char* m_name;
  Monitor m_monitor;
  char* m_line;
  bool m_bOwnName;
  bool m_bOwnFile;
};

struct Exception {
  const void* vtable;
  char* m_message;
};

struct AInteger {
  const void* vtable;
  int m_value;
};

struct TOVClient {
  bool m_bInitialized;
  char* m_name;
  int m_initArg;
  AComponentLog m_log;
};

}  // namespace declared

// Names a private field for the offset checks: an explicit instantiation
// may name it, and the friend hands the member pointer out.
template <typename Tag, auto Member>
struct Expose {
  friend constexpr auto memberOf(Tag) { return Member; }
};

#define RP_EXPOSE(Class, field)                      \
  struct Class##_##field {                           \
    friend constexpr auto memberOf(Class##_##field); \
  };                                                 \
  template struct Expose<Class##_##field, &::Class::field>

RP_EXPOSE(AComponentLog, m_baseLog);
RP_EXPOSE(AComponentLog, m_bEnabled);
RP_EXPOSE(AComponentLog, m_name);
RP_EXPOSE(AComponentLog, m_children);
RP_EXPOSE(Monitor, m_mutex);
RP_EXPOSE(Monitor, m_condition);
RP_EXPOSE(Monitor, m_id);
RP_EXPOSE(Monitor, m_log);
RP_EXPOSE(MonitorLock, m_monitor);
RP_EXPOSE(MonitorLock, m_released);
RP_EXPOSE(ALog, m_file);
RP_EXPOSE(ALog, m_bShowTimestamp);
RP_EXPOSE(ALog, m_bEchoToConsole);
RP_EXPOSE(ALog, m_name);
RP_EXPOSE(ALog, m_monitor);
RP_EXPOSE(ALog, m_line);
RP_EXPOSE(ALog, m_bOwnName);
RP_EXPOSE(ALog, m_bOwnFile);
RP_EXPOSE(Exception, m_message);
RP_EXPOSE(AInteger, m_value);
RP_EXPOSE(TOVClient, m_bInitialized);
RP_EXPOSE(TOVClient, m_name);
RP_EXPOSE(TOVClient, m_initArg);
RP_EXPOSE(TOVClient, m_log);

template <typename Class, typename Field>
size_t offsetIn(const Class& object, Field Class::*member) {
  return static_cast<size_t>(reinterpret_cast<const char*>(&(object.*member)) -
                             reinterpret_cast<const char*>(&object));
}

template <typename Class, typename Field>
size_t sizeOf(Field Class::*) {
  return sizeof(Field);
}

// One field: where the class has it, against where the declared struct has it.
#define EXPECT_FIELD(object, Class, field)                                                     \
  do {                                                                                         \
    EXPECT_EQ(offsetIn(object, memberOf(Class##_##field{})), offsetof(declared::Class, field)) \
        << #Class "::" #field " is not where its declaration puts it";                         \
    EXPECT_EQ(sizeOf(memberOf(Class##_##field{})), sizeof(declared::Class::field))             \
        << #Class "::" #field " does not have its declared size";                              \
  } while (0)

TEST(DeclaredLayout, Monitor) {
  EXPECT_EQ(sizeof(::Monitor), sizeof(declared::Monitor));
  EXPECT_EQ(alignof(::Monitor), alignof(declared::Monitor));
  Monitor monitor;
  EXPECT_FIELD(monitor, Monitor, m_mutex);
  EXPECT_FIELD(monitor, Monitor, m_condition);
  EXPECT_FIELD(monitor, Monitor, m_id);
  EXPECT_FIELD(monitor, Monitor, m_log);
}

TEST(DeclaredLayout, MonitorLock) {
  EXPECT_EQ(sizeof(::MonitorLock), sizeof(declared::MonitorLock));
  EXPECT_EQ(alignof(::MonitorLock), alignof(declared::MonitorLock));
  Monitor monitor;
  MonitorLock lock = monitor.acquireLock();
  EXPECT_FIELD(lock, MonitorLock, m_monitor);
  EXPECT_FIELD(lock, MonitorLock, m_released);
}

TEST(DeclaredLayout, AComponentLog) {
  EXPECT_EQ(sizeof(::AComponentLog), sizeof(declared::AComponentLog));
  EXPECT_EQ(alignof(::AComponentLog), alignof(declared::AComponentLog));
  AComponentLog log("layout");
  EXPECT_FIELD(log, AComponentLog, m_baseLog);
  EXPECT_FIELD(log, AComponentLog, m_bEnabled);
  EXPECT_FIELD(log, AComponentLog, m_name);
  EXPECT_FIELD(log, AComponentLog, m_children);
}

TEST(DeclaredLayout, ALog) {
  EXPECT_EQ(sizeof(::ALog), sizeof(declared::ALog));
  EXPECT_EQ(alignof(::ALog), alignof(declared::ALog));
  ALog sink("layout");
  EXPECT_FIELD(sink, ALog, m_file);
  EXPECT_FIELD(sink, ALog, m_bShowTimestamp);
  EXPECT_FIELD(sink, ALog, m_bEchoToConsole);
  EXPECT_FIELD(sink, ALog, m_name);
  EXPECT_FIELD(sink, ALog, m_monitor);
  EXPECT_FIELD(sink, ALog, m_line);
  EXPECT_FIELD(sink, ALog, m_bOwnName);
  EXPECT_FIELD(sink, ALog, m_bOwnFile);
}

TEST(DeclaredLayout, ExceptionAndNumberFormatException) {
  EXPECT_EQ(sizeof(::Exception), sizeof(declared::Exception));
  EXPECT_EQ(alignof(::Exception), alignof(declared::Exception));
  // Derived, with no fields of its own.
  EXPECT_EQ(sizeof(::NumberFormatException), sizeof(declared::Exception));
  Exception exception("layout");
  EXPECT_FIELD(exception, Exception, m_message);
}

TEST(DeclaredLayout, AInteger) {
  EXPECT_EQ(sizeof(::AInteger), sizeof(declared::AInteger));
  EXPECT_EQ(alignof(::AInteger), alignof(declared::AInteger));
  AInteger number(7);
  EXPECT_FIELD(number, AInteger, m_value);
}

TEST(DeclaredLayout, TOVClient) {
  EXPECT_EQ(sizeof(::TOVClient), sizeof(declared::TOVClient));
  EXPECT_EQ(alignof(::TOVClient), alignof(declared::TOVClient));
  char name[] = "layout";
  TOVClient client(name, 0);
  EXPECT_FIELD(client, TOVClient, m_bInitialized);
  EXPECT_FIELD(client, TOVClient, m_name);
  EXPECT_FIELD(client, TOVClient, m_initArg);
  EXPECT_FIELD(client, TOVClient, m_log);
}

}  // namespace
