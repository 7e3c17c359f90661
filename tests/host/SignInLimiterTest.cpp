/*
 * Passes made-up times to SignInLimiter, so a five-minute lock is tested without waiting. Failures
 * are counted per name, and lockedFor returns a positive number while a name is locked and 0
 * otherwise.
 */
#include "host/SignInLimiter.h"

#include <gtest/gtest.h>

namespace {

using Clock = SignInLimiter::Clock;
const auto kLock = std::chrono::minutes(5);

TEST(SignInLimiterTest, LocksANameAfterTheLimitUntilTheLockRunsOut) {
  SignInLimiter limiter(3, kLock);
  const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
  // Two failures stay below the limit of 3; the third one locks.
  for (int i = 0; i < 2; ++i) {
    limiter.failed("alice", t0);
    EXPECT_EQ(limiter.lockedFor("alice", t0), 0) << "after failure " << i + 1;
  }
  limiter.failed("alice", t0);
  EXPECT_GT(limiter.lockedFor("alice", t0), 0);
  EXPECT_GT(limiter.lockedFor("alice", t0 + kLock - std::chrono::seconds(1)), 0);
  // Other names are not affected.
  EXPECT_EQ(limiter.lockedFor("bob", t0), 0);
  // Once the lock ran out the name starts a fresh series.
  EXPECT_EQ(limiter.lockedFor("alice", t0 + kLock), 0);
  // Would lock again at once if the three earlier failures still counted.
  limiter.failed("alice", t0 + kLock);
  EXPECT_EQ(limiter.lockedFor("alice", t0 + kLock), 0);
}

TEST(SignInLimiterTest, ASuccessClearsTheFailuresBeforeIt) {
  SignInLimiter limiter(3, kLock);
  const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
  limiter.failed("alice", t0);
  limiter.failed("alice", t0);
  // Without this reset the next failure would be the third and lock alice.
  limiter.succeeded("alice");
  limiter.failed("alice", t0);
  limiter.failed("alice", t0);
  EXPECT_EQ(limiter.lockedFor("alice", t0), 0);
  limiter.failed("alice", t0);
  EXPECT_GT(limiter.lockedFor("alice", t0), 0);
}

// The 3000 other names fail once each, below the limit of 2. However the limiter bounds its
// memory, a flood of names must not push out a running lock.
TEST(SignInLimiterTest, ALockedNameStaysLockedWhileManyOtherNamesFail) {
  SignInLimiter limiter(2, kLock);
  const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
  limiter.failed("admin", t0);
  limiter.failed("admin", t0);
  for (int i = 0; i < 3000; ++i)
    limiter.failed("guess" + std::to_string(i), t0);
  EXPECT_GT(limiter.lockedFor("admin", t0), 0);
}

}  // namespace
