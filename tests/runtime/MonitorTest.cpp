// The monitor: deadline arithmetic of the timed wait, silent time-outs, and
// waiting and notifying between threads.
#include "runtime/Monitor.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "runtime/ALog.h"
#include "tests/runtime/LogTestSupport.h"

namespace {

TEST(MonitorDeadline, IsNowPlusTheTimeoutWithNanosecondsInRange) {
  struct Case {
    long long sec;
    long usec;
    int timeoutMs;
    long long deadlineSec;
    long deadlineNsec;
  };
  const Case cases[] = {
      {100, 900000, 250, 101, 150000000},  // the sub-second part carries
      {100, 900000, 0, 100, 900000000},
      {100, 0, 999, 100, 999000000},
      {100, 1000, 999, 101, 0},
      {100, 999999, 1, 101, 999000},
      {100, 500000, 2500, 103, 0},
      {100, 100000, -250, 99, 850000000},  // a negative remainder borrows
      {100, 0, -1, 99, 999000000},
      {100, 500000, -1500, 99, 0},
      {100, 0, -1000, 99, 0},
      {0, 0, INT_MAX, 2147483, 647000000},
      {3000000, 999999, INT_MIN, 852517, 351999000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sec << "." << c.usec << " + " << c.timeoutMs << " ms");
    timeval now;
    now.tv_sec = static_cast<time_t>(c.sec);
    now.tv_usec = c.usec;
    const timespec deadline = Monitor::deadlineAfter(now, c.timeoutMs);
    EXPECT_EQ(static_cast<long long>(deadline.tv_sec), c.deadlineSec);
    EXPECT_EQ(deadline.tv_nsec, c.deadlineNsec);
  }
}

TEST(MonitorDeadline, AfterJanuary2038) {
  if (sizeof(time_t) < 8)
    GTEST_SKIP() << "time_t has 32 bits on this target";
  timeval now;
  now.tv_sec = static_cast<time_t>(2147483647LL);  // 2038-01-19 03:14:07 UTC
  now.tv_usec = 900000;
  timespec deadline = Monitor::deadlineAfter(now, 250);
  EXPECT_EQ(static_cast<long long>(deadline.tv_sec), 2147483648LL);
  EXPECT_EQ(deadline.tv_nsec, 150000000L);

  now.tv_sec = static_cast<time_t>(4102444800LL);  // 2100-01-01
  now.tv_usec = 0;
  deadline = Monitor::deadlineAfter(now, -1);
  EXPECT_EQ(static_cast<long long>(deadline.tv_sec), 4102444799LL);
  EXPECT_EQ(deadline.tv_nsec, 999000000L);
}

TEST(Monitor, ZeroAndNegativeTimeoutsReturnAtOnceAndWriteNothing) {
  TempStream file;
  ALog sink("mon", file.get());
  Monitor monitor;
  monitor.setLog(sink);
  for (int timeout : {0, -1, -250, INT_MIN}) {
    MonitorLock hold = monitor.acquireLock();
    monitor.wait(timeout);
  }
  EXPECT_EQ(file.text(), "");
}

TEST(Monitor, LockIsHeldAgainAfterATimedWait) {
  Monitor monitor;
  // Under ThreadSanitizer a wait that came back without the mutex shows as
  // a race on `shared`.
  int shared = 0;
  std::thread other([&] {
    MonitorLock hold = monitor.acquireLock();
    ++shared;
  });
  {
    MonitorLock hold = monitor.acquireLock();
    monitor.wait(1);
    shared += 10;
  }
  other.join();
  EXPECT_EQ(shared, 11);
}

TEST(Monitor, NotifyWakesAnUntimedWaiter) {
  Monitor monitor;
  bool ready = false;
  bool seen = false;
  std::thread waiter([&] {
    MonitorLock hold = monitor.acquireLock();
    while (!ready)
      monitor.wait();
    seen = true;
  });
  {
    MonitorLock hold = monitor.acquireLock();
    ready = true;
    monitor.notify();
  }
  waiter.join();
  EXPECT_TRUE(seen);
}

TEST(Monitor, NotifyWakesATimedWaiterLongBeforeItsDeadline) {
  // A lost notify would leave the waiter for ten minutes and the test's
  // time limit ends it first.
  Monitor monitor;
  bool ready = false;
  std::thread waiter([&] {
    MonitorLock hold = monitor.acquireLock();
    while (!ready)
      monitor.wait(600000);
  });
  {
    MonitorLock hold = monitor.acquireLock();
    ready = true;
    monitor.notify();
  }
  waiter.join();
}

TEST(Monitor, PingPongBetweenTwoThreads) {
  Monitor monitor;
  int turn = 0;  // even: main, odd: other
  constexpr int kRounds = 200;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      monitor.fastLock();
      while (turn % 2 == 0)
        monitor.wait();
      ++turn;
      monitor.notify();
      monitor.releaseLock();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    MonitorLock hold = monitor.acquireLock();
    while (turn % 2 == 1)
      monitor.wait();
    ++turn;
    monitor.notify();
  }
  other.join();
  EXPECT_EQ(turn, 2 * kRounds);
}

TEST(Monitor, MonitorLockMovesItsHold) {
  Monitor monitor;
  int counter = 0;
  {
    MonitorLock first = monitor.acquireLock();
    MonitorLock second(std::move(first));
    ++counter;
  }
  // Locked exactly once: a second unlock from the moved-from object would
  // break the mutex, a missing one would hang here.
  std::thread other([&] {
    MonitorLock hold = monitor.acquireLock();
    ++counter;
  });
  other.join();
  MonitorLock hold = monitor.acquireLock();
  EXPECT_EQ(counter, 2);
}

TEST(Monitor, MonitorsMayBeBuiltOnManyThreadsAtOnce) {
  // Under ThreadSanitizer a monitor number drawn without an atomic
  // increment shows as a race.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) {
        Monitor monitor;
        MonitorLock hold = monitor.acquireLock();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
}

}  // namespace
