/*
 * Drives the sign-in limiter through its public calls: failures are recorded per client and name,
 * and the tests check which pairs are locked, for how long and with which kind of lock. Times are
 * passed in as offsets from one fixed start, so lock ends and expiry are checked exactly and
 * without sleeping. A full table makes further pairs share one record, and two tests pin how that
 * record and the pairs' own records stay apart. The last test checks the text logged for a failed
 * sign-in.
 */
#include "host/auth/SignInLimiter.h"

#include <gtest/gtest.h>

namespace {

using Clock = SignInLimiter::Clock;
using Lock = SignInLimiter::Lock;
// Five minutes is 300 s, the figure that the wait cases below count down from.
const auto kLock = std::chrono::minutes(5);
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
const char kHere[] = "192.0.2.1";
const char kThere[] = "192.0.2.2";

TEST(SignInLimiterTest, LocksAClientAndNameAfterTheLimitUntilTheLockRunsOut) {
  SignInLimiter limiter(3, kLock);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(limiter.failed(kHere, "alice", t0), Lock::None);
    EXPECT_EQ(limiter.lockedFor(kHere, "alice", t0), 0) << "after failure " << i + 1;
  }
  EXPECT_EQ(limiter.failed(kHere, "alice", t0), Lock::Pair) << "the failure that locks says so";
  EXPECT_GT(limiter.lockedFor(kHere, "alice", t0), 0);
  // The lock holds up to, but not including, t0 + kLock: a second before it is still locked, while
  // the check at exactly that time expects 0.
  EXPECT_GT(limiter.lockedFor(kHere, "alice", t0 + kLock - std::chrono::seconds(1)), 0);
  // Other names, and the same name from another client, are not affected.
  EXPECT_EQ(limiter.lockedFor(kHere, "bob", t0), 0);
  EXPECT_EQ(limiter.lockedFor(kThere, "alice", t0), 0);
  // Once the lock ran out the pair starts a fresh series.
  EXPECT_EQ(limiter.lockedFor(kHere, "alice", t0 + kLock), 0);
  // None on this fourth failure shows that the count was reset; had the three old ones stayed, it
  // would lock again at once.
  EXPECT_EQ(limiter.failed(kHere, "alice", t0 + kLock), Lock::None);
  EXPECT_EQ(limiter.lockedFor(kHere, "alice", t0 + kLock), 0);
}

TEST(SignInLimiterTest, TheWaitIsTheWholeLockTimeRightAfterTheLockAndAtLeastASecondToItsEnd) {
  SignInLimiter limiter(2, kLock);
  limiter.failed(kHere, "alice", t0);
  limiter.failed(kHere, "alice", t0);
  struct Case {
    Clock::duration after;
    long long wait;
  };
  // Waits are rounded up to whole seconds. After 1 ms, 299.999 s are left and 300 is reported;
  // after 299,500 ms, half a second is left and 1 is reported. A pair that is still locked
  // therefore never reports 0, which callers read as not locked.
  const Case cases[] = {
      {Clock::duration::zero(), 300},           {std::chrono::milliseconds(1), 300},
      {std::chrono::seconds(1), 299},           {std::chrono::milliseconds(299500), 1},
      {kLock - std::chrono::nanoseconds(1), 1}, {kLock, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(limiter.lockedFor(kHere, "alice", t0 + c.after), c.wait)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.after).count() << " ms after";
}

TEST(SignInLimiterTest, ANameLockedForOneClientIsLockedForSomeClient) {
  SignInLimiter limiter(2, kLock);
  limiter.failed(kHere, "alice", t0);
  EXPECT_FALSE(limiter.lockedForSomeClient("alice", t0)) << "failures below the limit lock nothing";
  limiter.failed(kHere, "alice", t0);
  limiter.failed(kThere, "bob", t0);
  EXPECT_TRUE(limiter.lockedForSomeClient("alice", t0));
  EXPECT_FALSE(limiter.lockedForSomeClient("bob", t0));
  // A mere prefix of a locked name must not match, so names are compared whole.
  EXPECT_FALSE(limiter.lockedForSomeClient("alic", t0));
  EXPECT_FALSE(limiter.lockedForSomeClient("alice", t0 + kLock));
}

// An administrator's unlock: the name from every client, no other name.
TEST(SignInLimiterTest, UnlockingANameClearsItForEveryClientAndNoOtherName) {
  SignInLimiter limiter(2, kLock);
  // A lock belongs to one client and name, so this makes two separate locks for alice, and a
  // single unlockName call has to clear both.
  for (const char* client : {kHere, kThere}) {
    limiter.failed(client, "alice", t0);
    limiter.failed(client, "alice", t0);
  }
  limiter.failed(kHere, "bob", t0);
  limiter.failed(kHere, "bob", t0);
  limiter.failed(kHere, "carol", t0);
  // The result tells whether a lock was lifted: true here, but false for carol below, who has one
  // failure of the two needed.
  EXPECT_TRUE(limiter.unlockName("alice", t0));
  EXPECT_EQ(limiter.lockedFor(kHere, "alice", t0), 0);
  EXPECT_EQ(limiter.lockedFor(kThere, "alice", t0), 0);
  EXPECT_FALSE(limiter.lockedForSomeClient("alice", t0));
  EXPECT_GT(limiter.lockedFor(kHere, "bob", t0), 0);
  // Its count starts again from nothing.
  limiter.failed(kHere, "alice", t0);
  // With a limit of 2, a single failure left over from before the unlock would turn this one into
  // a lock.
  EXPECT_EQ(limiter.lockedFor(kHere, "alice", t0), 0);
  EXPECT_FALSE(limiter.unlockName("carol", t0)) << "failures below the limit are no lock";
}

TEST(SignInLimiterTest, ASuccessClearsTheFailuresBeforeIt) {
  SignInLimiter limiter(3, kLock);
  limiter.failed(kHere, "alice", t0);
  limiter.failed(kHere, "alice", t0);
  // Without the reset, the next failure would be the third and lock the pair. With it, the two
  // that follow count as 1 and 2, and only the one after them locks.
  limiter.succeeded(kHere, "alice");
  limiter.failed(kHere, "alice", t0);
  limiter.failed(kHere, "alice", t0);
  EXPECT_EQ(limiter.lockedFor(kHere, "alice", t0), 0);
  limiter.failed(kHere, "alice", t0);
  EXPECT_GT(limiter.lockedFor(kHere, "alice", t0), 0);
}

TEST(SignInLimiterTest, FailuresExpireALockTimeAfterTheLastOne) {
  SignInLimiter limiter(3, kLock);
  limiter.failed(kHere, "alice", t0);
  // Each failure renews the time the count is kept. At minute 8 the first failure is older than
  // the five-minute lock time, yet it still counts because no gap between failures reached five
  // minutes.
  limiter.failed(kHere, "alice", t0 + std::chrono::minutes(4));
  // Still counted: the last failure is recent.
  limiter.failed(kHere, "alice", t0 + std::chrono::minutes(8));
  EXPECT_GT(limiter.lockedFor(kHere, "alice", t0 + std::chrono::minutes(8)), 0);

  limiter.failed(kHere, "bob", t0);
  limiter.failed(kHere, "bob", t0);
  // A whole lock time without failure: the two are forgotten.
  limiter.failed(kHere, "bob", t0 + kLock);
  // Expiry falls exactly one lock time after the last failure, so this failure counts as 1 and not
  // as 3.
  EXPECT_EQ(limiter.lockedFor(kHere, "bob", t0 + kLock), 0);
}

// Measured on the landed limiter: 4 failures for admin, 1,030 under other
// names, 4 more for admin, and the right password went through.
TEST(SignInLimiterTest, FailuresUnderOtherNamesNeverEraseAPartlyFailedName) {
  const size_t table = 64;
  SignInLimiter limiter(5, kLock, table);
  for (int i = 0; i < 4; ++i)
    limiter.failed(kHere, "admin", t0);
  // These failures span about one second, far less than the lock time, so no record can expire to
  // make room; the bound has to hold while admin's record is kept.
  for (int i = 0; i < 1030; ++i)
    limiter.failed(kHere, "guess" + std::to_string(i), t0 + std::chrono::milliseconds(i));
  EXPECT_LE(limiter.size(), table) << "the table stays bounded";
  // The overflowing names have long since passed the limit of 5 on the shared record, but that
  // lock must not reach a pair with its own record.
  EXPECT_EQ(limiter.lockedFor(kHere, "admin", t0 + std::chrono::seconds(2)), 0);
  // Pair, and not Shared, on the fifth failure proves that admin's own four failures were still
  // remembered.
  EXPECT_EQ(limiter.failed(kHere, "admin", t0 + std::chrono::seconds(2)), Lock::Pair);
  EXPECT_GT(limiter.lockedFor(kHere, "admin", t0 + std::chrono::seconds(2)), 0);
}

TEST(SignInLimiterTest, PastTheTableNewPairsShareOneRecordAndOldOnesKeepTheirs) {
  SignInLimiter limiter(3, kLock, 4);
  for (int i = 0; i < 4; ++i)
    limiter.failed(kHere, "name" + std::to_string(i), t0);
  EXPECT_EQ(limiter.size(), 4u);
  // Three new pairs, one failure each: together they reach the limit.
  limiter.failed(kThere, "x", t0);
  limiter.failed(kThere, "y", t0);
  // The shared count is 2 of 3 here. Asking about z adds nothing to it; z's own failure on the
  // next line is the third.
  EXPECT_EQ(limiter.lockedFor(kThere, "z", t0), 0);
  EXPECT_EQ(limiter.failed(kThere, "z", t0), Lock::Shared);
  EXPECT_GT(limiter.lockedFor(kThere, "x", t0), 0);
  // This pair has never failed. It is locked only because it has no record of its own and so falls
  // under the shared one.
  EXPECT_GT(limiter.lockedFor(kHere, "admin", t0), 0) << "any pair outside the table";
  // The pairs in the table keep their own count.
  EXPECT_EQ(limiter.lockedFor(kHere, "name0", t0), 0);
  // name0 had one failure from filling the table, so this is its second and the next its third.
  // Had the shared failures been added, it would have locked already.
  EXPECT_EQ(limiter.failed(kHere, "name0", t0), Lock::None);
  EXPECT_EQ(limiter.failed(kHere, "name0", t0), Lock::Pair);
  // Once the table's records expire there is room again.
  const Clock::time_point later = t0 + kLock;
  // At this moment the shared lock has run out too, so a pair outside the table is open again.
  EXPECT_EQ(limiter.lockedFor(kHere, "admin", later), 0);
  EXPECT_EQ(limiter.failed(kHere, "admin", later), Lock::None);
  EXPECT_LE(limiter.size(), 4u);
}

TEST(SignInLimiterTest, OneClientLockingANameLeavesItOpenToTheOthers) {
  SignInLimiter limiter(5, kLock);
  for (int i = 0; i < 50; ++i) {
    // Asks before recording, as a caller does: the first five rounds record failures and lock the
    // pair, and the other 45 are skipped.
    if (limiter.lockedFor(kThere, "admin", t0) == 0)
      limiter.failed(kThere, "admin", t0);
  }
  EXPECT_GT(limiter.lockedFor(kThere, "admin", t0), 0);
  EXPECT_EQ(limiter.lockedFor(kHere, "admin", t0), 0);
}

TEST(SignInLimiterTest, TheLogLineNamesNameAndClientWithStrangeBytesEscaped) {
  struct Case {
    std::string name;
    long long locked;
    std::string line;
  };
  // A locked time of 0 leaves out the lock clause. Newlines and quotes in a name are written as
  // \x0a and \x22, so a name can neither start a log line of its own nor close its quotes early.
  // The name with a zero byte is built with its length, since the literal alone would end at that
  // byte. Of 100 characters, 64 are kept and "..." marks the cut.
  const Case cases[] = {
      {"admin", 0, "failed sign-in for \"admin\" from 127.0.0.1"},
      {"admin", 300,
       "failed sign-in for \"admin\" from 127.0.0.1; locked for 300 s for this client"},
      {"a\nfailed sign-in for \"root\"", 0,
       "failed sign-in for \"a\\x0afailed sign-in for \\x22root\\x22\" from 127.0.0.1"},
      {std::string("x\0y", 3), 0, "failed sign-in for \"x\\x00y\" from 127.0.0.1"},
      {std::string(100, 'n'), 0,
       "failed sign-in for \"" + std::string(64, 'n') + "...\" from 127.0.0.1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failedSignInLine("127.0.0.1", c.name, c.locked), c.line);
  // A shared lock needs its own wording, because it holds for pairs that never failed themselves;
  // "for this client" would mislead whoever reads the log.
  EXPECT_EQ(failedSignInLine("127.0.0.1", "x", 300, Lock::Shared),
            "failed sign-in for \"x\" from 127.0.0.1; locked for 300 s for every name and client "
            "not remembered on its own (too many failing)");
}

}  // namespace
