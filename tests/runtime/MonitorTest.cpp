// The monitor: deadline arithmetic of the timed wait, silent time-outs, and
// waiting and notifying between threads.
#include "runtime/Monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <memory>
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

// Waiters and the main thread share this; on the heap, so a waiter that a
// lost notify leaves stuck can be let go without its state going away.
struct WaitScene {
  Monitor monitor;
  int waiting = 0;   // waiters that said, under the lock, that they wait
  int tokens = 0;    // one per notify meant to let one waiter go
  int returns = 0;   // returns from wait(), for whatever reason
  int released = 0;  // waiters that took a token and left
};

// Waits until cond holds under the scene's lock; false past a generous
// bound (a lost wake-up, not a slow machine).
bool eventually(WaitScene& scene, const std::function<bool()>& cond) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      MonitorLock hold = scene.monitor.acquireLock();
      if (cond())
        return true;
    }
    if (std::chrono::steady_clock::now() > bound)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The waiter says it waits under the lock and keeps the lock until wait()
// gives it up, so a notify sent after that is seen cannot come too early.
std::thread startWaiter(const std::shared_ptr<WaitScene>& scene, int timeoutMs) {
  return std::thread([scene, timeoutMs] {
    MonitorLock hold = scene->monitor.acquireLock();
    ++scene->waiting;
    while (scene->tokens == 0) {
      if (timeoutMs < 0)
        scene->monitor.wait();
      else
        scene->monitor.wait(timeoutMs);
      ++scene->returns;
    }
    --scene->tokens;
    ++scene->released;
  });
}

void notifyOnce(WaitScene& scene) {
  MonitorLock hold = scene.monitor.acquireLock();
  ++scene.tokens;
  scene.monitor.notify();
}

// Joins the waiters, or leaves them to the stuck scene when they did not end.
void finish(std::vector<std::thread>& waiters, bool ended) {
  for (std::thread& waiter : waiters) {
    if (ended)
      waiter.join();
    else
      waiter.detach();
  }
}

TEST(Monitor, NotifyWakesAWaiter) {
  // -1: wait() without a time-out; else a deadline far beyond the bound.
  for (const int timeoutMs : {-1, 600000}) {
    SCOPED_TRACE(timeoutMs < 0 ? "untimed" : "timed");
    auto scene = std::make_shared<WaitScene>();
    std::vector<std::thread> waiters;
    waiters.push_back(startWaiter(scene, timeoutMs));
    ASSERT_TRUE(eventually(*scene, [&] { return scene->waiting == 1; }));
    notifyOnce(*scene);
    const bool woken = eventually(*scene, [&] { return scene->released == 1; });
    finish(waiters, woken);
    EXPECT_TRUE(woken) << "the notify did not wake the waiter";
  }
}

TEST(Monitor, NotifyWakesOneWaiterOnly) {
  auto scene = std::make_shared<WaitScene>();
  std::vector<std::thread> waiters;
  waiters.push_back(startWaiter(scene, -1));
  waiters.push_back(startWaiter(scene, -1));
  ASSERT_TRUE(eventually(*scene, [&] { return scene->waiting == 2; }));
  notifyOnce(*scene);
  bool woken = eventually(*scene, [&] { return scene->released == 1; });
  if (woken) {
    // A second waiter woken as well would come back from wait() and find
    // no token; give it ample time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    MonitorLock hold = scene->monitor.acquireLock();
    EXPECT_EQ(scene->returns, 1) << "one notify woke more than one waiter";
  }
  notifyOnce(*scene);
  woken = woken && eventually(*scene, [&] { return scene->released == 2; });
  finish(waiters, woken);
  EXPECT_TRUE(woken) << "a notify did not wake a waiter";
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
