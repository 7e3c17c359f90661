// What the monitor and its lock objects do to the mutex and the condition,
// watched by interposing the three pthread calls in this binary: how often
// the monitor's mutex is locked and unlocked, and which deadline and result
// the timed wait sees. Kept out of the ThreadSanitizer run, whose own
// interceptors these definitions replace.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/tlog/tlog_control.h"
#include "runtime/ALog.h"
#include "runtime/Monitor.h"
#include "runtime/MonitorLock.h"
#include "tests/runtime/LogTestSupport.h"

namespace {

using MutexFn = int (*)(pthread_mutex_t*);
using TimedWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);

std::atomic<bool> g_catchNextLock{false};
std::atomic<pthread_mutex_t*> g_watched{nullptr};
std::atomic<int> g_locks{0};
std::atomic<int> g_unlocks{0};

// -1: the real timed wait; otherwise the result handed back at once.
std::atomic<int> g_injectedResult{-1};
pthread_mutex_t* g_waitMutex = nullptr;
timespec g_waitDeadline{};

// Plain atomics, no function-local statics: their guards may lock a mutex.
template <typename Fn>
Fn next(std::atomic<void*>& slot, const char* name) {
  void* fn = slot.load();
  if (fn == nullptr) {
    fn = dlsym(RTLD_NEXT, name);
    slot.store(fn);
  }
  return reinterpret_cast<Fn>(fn);
}

std::atomic<void*> g_realLock{nullptr};
std::atomic<void*> g_realUnlock{nullptr};
std::atomic<void*> g_realTimedWait{nullptr};

// With a 64-bit time_t on a 32-bit target the header renames the call, and
// the definition below takes that name too.
#if defined(__USE_TIME_BITS64) && defined(__TIMESIZE) && __TIMESIZE == 32
constexpr char kTimedWaitName[] = "__pthread_cond_timedwait64";
#else
constexpr char kTimedWaitName[] = "pthread_cond_timedwait";
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (g_catchNextLock.exchange(false))
    g_watched = mutex;
  if (mutex == g_watched.load())
    ++g_locks;
  return next<MutexFn>(g_realLock, "pthread_mutex_lock")(mutex);
}

extern "C" __attribute__((visibility("default"))) int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  if (mutex == g_watched.load())
    ++g_unlocks;
  return next<MutexFn>(g_realUnlock, "pthread_mutex_unlock")(mutex);
}

extern "C" __attribute__((visibility("default"))) int pthread_cond_timedwait(
    pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
  const int injected = g_injectedResult.load();
  if (injected >= 0) {
    g_waitMutex = mutex;
    g_waitDeadline = *deadline;
    return injected;
  }
  return next<TimedWaitFn>(g_realTimedWait, kTimedWaitName)(condition, mutex, deadline);
}

namespace {

class MonitorSeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first lock after this is the monitor's own mutex.
    g_catchNextLock = true;
    m_monitor.fastLock();
    m_monitor.releaseLock();
    ASSERT_NE(g_watched.load(), nullptr);
    g_locks = 0;
    g_unlocks = 0;
  }
  void TearDown() override {
    g_watched = nullptr;
    g_injectedResult = -1;
  }
  Monitor m_monitor;
};

TEST_F(MonitorSeamTest, LockObjectsUnlockExactlyOnce) {
  struct Case {
    const char* name;
    void (*run)(Monitor&);
    int locks;
    int unlocks;
  };
  const Case cases[] = {
      {"scope end", [](Monitor& m) { MonitorLock hold = m.acquireLock(); }, 1, 1},
      {"released, then scope end",
       [](Monitor& m) {
         MonitorLock hold = m.acquireLock();
         hold.releaseLock();
       },
       1, 1},
      {"released, relocked without a lock object, then scope end",
       [](Monitor& m) {
         {
           MonitorLock hold = m.acquireLock();
           hold.releaseLock();
           m.fastLock();
         }
         // The lock object must have left the second hold alone.
         EXPECT_EQ(g_unlocks.load(), 1);
         m.releaseLock();
       },
       2, 2},
      {"exception through the scope",
       [](Monitor& m) {
         try {
           MonitorLock hold = m.acquireLock();
           throw std::runtime_error("through");
         } catch (const std::runtime_error&) {
         }
       },
       1, 1},
      {"moved to another object",
       [](Monitor& m) {
         MonitorLock first = m.acquireLock();
         MonitorLock second(std::move(first));
       },
       1, 1},
      {"moved, then released by the new holder",
       [](Monitor& m) {
         MonitorLock first = m.acquireLock();
         MonitorLock second(std::move(first));
         second.releaseLock();
       },
       1, 1},
      {"taking over a hold does not lock",
       [](Monitor& m) {
         m.fastLock();
         MonitorLock hold(m);
       },
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_locks = 0;
    g_unlocks = 0;
    c.run(m_monitor);
    EXPECT_EQ(g_locks.load(), c.locks);
    EXPECT_EQ(g_unlocks.load(), c.unlocks);
  }
}

TEST_F(MonitorSeamTest, SetMonitorMovesTheLockWithoutLockingOrUnlocking) {
  Monitor other;
  {
    MonitorLock hold = other.acquireLock();
    other.releaseLock();  // the object still believes it holds `other`
    m_monitor.fastLock();
    hold.setMonitor(m_monitor);
    EXPECT_EQ(g_locks.load(), 1);
    EXPECT_EQ(g_unlocks.load(), 0);
  }
  // Its end released the monitor it now refers to.
  EXPECT_EQ(g_unlocks.load(), 1);
}

TEST_F(MonitorSeamTest, TimedWaitWaitsUntilNowPlusTheTimeoutOnTheMonitorsMutex) {
  g_injectedResult = ETIMEDOUT;
  timeval before;
  timeval after;
  MonitorLock hold = m_monitor.acquireLock();
  gettimeofday(&before, nullptr);
  m_monitor.wait(250);
  gettimeofday(&after, nullptr);

  EXPECT_EQ(g_waitMutex, g_watched.load());
  const auto asNanos = [](const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
  };
  const long long seen = asNanos(g_waitDeadline);
  EXPECT_GE(seen, asNanos(Monitor::deadlineAfter(before, 250)));
  EXPECT_LE(seen, asNanos(Monitor::deadlineAfter(after, 250)));
  EXPECT_GE(g_waitDeadline.tv_nsec, 0);
  EXPECT_LT(g_waitDeadline.tv_nsec, 1000000000L);
}

TEST_F(MonitorSeamTest, OnlyUnexpectedWaitResultsAreReported) {
  struct Case {
    int result;
    const char* line;
  };
  const Case cases[] = {
      {0, ""},
      {ETIMEDOUT, ""},
      {EINTR, ""},
      {EINVAL, "mon - pthread_cond_timedwait returned: 22\n"},
      {EPERM, "mon - pthread_cond_timedwait returned: 1\n"},
      {ENOTRECOVERABLE, "mon - pthread_cond_timedwait returned: 131\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    setenv("TLOG_OUTPUT", "none", 1);
    TlogCapture capture;
    TempStream file;
    ALog sink("mon", file.get());
    sink.setShowTimestamp(false);
    Monitor monitor;
    monitor.setLog(sink);
    g_injectedResult = c.result;
    {
      MonitorLock hold = monitor.acquireLock();
      monitor.wait(100);
    }
    g_injectedResult = -1;
    EXPECT_EQ(file.text(), c.line);
    // Reported without a level, so as INFO: never the controller's log.
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST_F(MonitorSeamTest, UnexpectedResultWithoutAnAttachedLogIsSilent) {
  StdoutCapture out;
  g_injectedResult = EINVAL;
  {
    MonitorLock hold = m_monitor.acquireLock();
    m_monitor.wait(100);
  }
  g_injectedResult = -1;
  std::fflush(stdout);
  EXPECT_EQ(out.text(), "");
}

}  // namespace
