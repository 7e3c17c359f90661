// The process's bound on password checks: a request past the slots and the
// waiting places is turned away at once, waiters are served in turn, one
// address has one check at a time, and known addresses keep a slot.
#include "host/auth/PasswordCheckGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Only a hung gate waits this long.
const auto kBound = std::chrono::seconds(30);
using Clock = PasswordCheckGate::Clock;
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(100);

// A gate whose clients "known1".. "known9" signed in at t0.
void knowAll(PasswordCheckGate& gate) {
  for (int i = 1; i <= 9; ++i)
    gate.signedIn("known" + std::to_string(i), t0);
}

// Waits until `count` wait at `gate`; false when they never do.
bool awaitWaiting(PasswordCheckGate& gate, int count) {
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (gate.waiting() < count) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(PasswordCheckGateTest, WithTheSlotsAndTheWaitingPlaceTakenTheNextIsTurnedAwayAtOnce) {
  PasswordCheckGate gate(2, 1);
  knowAll(gate);
  ASSERT_TRUE(gate.tryEnter("known1", t0));
  ASSERT_TRUE(gate.tryEnter("known2", t0));
  std::thread waiter([&gate] {
    PasswordCheckGate::Permit permit(gate, "known3", t0);
    EXPECT_TRUE(permit.granted());
  });
  ASSERT_TRUE(awaitWaiting(gate, 1));
  // Nobody leaves before it returns: if it waited, it would wait for good.
  std::future<bool> newcomer = std::async(std::launch::async, [&gate] {
    PasswordCheckGate::Permit permit(gate, "known4", t0);
    return permit.granted();
  });
  const bool answered = newcomer.wait_for(kBound) == std::future_status::ready;
  EXPECT_TRUE(answered) << "it waited instead of being turned away";
  if (answered) {
    EXPECT_FALSE(newcomer.get());
    EXPECT_EQ(gate.waiting(), 1) << "the turned-away request must not have taken a place";
  }
  gate.leave("known1");
  waiter.join();
  gate.leave("known2");
  if (!answered)
    gate.leave("known4");
  // Everything given back: both slots are free again.
  EXPECT_TRUE(gate.tryEnter("known5", t0));
  EXPECT_TRUE(gate.tryEnter("known6", t0));
}

// The slot freed for a waiter that has not woken yet is the waiter's, and
// its waiting place is free: a newcomer right then waits, never turned away.
TEST(PasswordCheckGateTest, ANewcomerRightAfterASlotIsFreedWaitsBehindTheWokenWaiter) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    PasswordCheckGate gate(1, 1);
    ASSERT_TRUE(gate.tryEnter("holder", t0));
    std::future<bool> waiter = std::async(std::launch::async, [&gate] {
      PasswordCheckGate::Permit permit(gate, "waiter", t0);
      return permit.granted();
    });
    ASSERT_TRUE(awaitWaiting(gate, 1));
    gate.leave("holder");
    std::future<bool> newcomer = std::async(std::launch::async, [&gate] {
      PasswordCheckGate::Permit permit(gate, "newcomer", t0);
      return permit.granted();
    });
    ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    ASSERT_EQ(newcomer.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(newcomer.get()) << "turned away while the waiting place was being freed";
  }
}

TEST(PasswordCheckGateTest, AWaiterGetsTheFreedSlotBeforeANewcomer) {
  PasswordCheckGate gate(1, 2);
  ASSERT_TRUE(gate.tryEnter("holder", t0));
  std::mutex mutex;
  std::vector<std::string> order;
  const auto enterAs = [&](const std::string& who) {
    ASSERT_TRUE(gate.tryEnter(who, t0));
    {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(who);
    }
    gate.leave(who);
  };
  std::thread waiter(enterAs, "waiter");
  ASSERT_TRUE(awaitWaiting(gate, 1));
  // The freed slot is the waiter's even though the newcomer asks first.
  gate.leave("holder");
  enterAs("newcomer");
  waiter.join();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "waiter");
  EXPECT_EQ(order[1], "newcomer");
}

// Measured on the landed code: a flood from one address took every slot
// and waiting place, and sign-ins from other addresses got 503.
TEST(PasswordCheckGateTest, AnAddressWithACheckRunningOrWaitingIsTurnedAwayAtOnce) {
  PasswordCheckGate gate(3, 2);
  ASSERT_TRUE(gate.tryEnter("10.0.0.1", t0));
  EXPECT_FALSE(gate.tryEnter("10.0.0.1", t0)) << "a second check of one address at once";
  EXPECT_TRUE(gate.tryEnter("10.0.0.2", t0)) << "another address was turned away";
  gate.leave("10.0.0.1");
  EXPECT_TRUE(gate.tryEnter("10.0.0.1", t0)) << "its check ended: it may check again";
  gate.leave("10.0.0.1");
  gate.leave("10.0.0.2");
}

TEST(PasswordCheckGateTest, StrangersNeverTakeTheSlotKeptForAddressesThatSignedInWithinADay) {
  PasswordCheckGate gate(2, 1);
  gate.signedIn("known1", t0);
  ASSERT_TRUE(gate.tryEnter("stranger1", t0));
  // The second slot is kept: a stranger waits (taking the one waiting
  // place), the next is turned away, the known address goes in at once.
  std::thread waiter([&gate] {
    ASSERT_TRUE(gate.tryEnter("stranger2", t0));
    gate.leave("stranger2");
  });
  ASSERT_TRUE(awaitWaiting(gate, 1));
  EXPECT_FALSE(gate.tryEnter("stranger3", t0));
  std::future<bool> known = std::async(std::launch::async, [&gate] {
    const bool entered = gate.tryEnter("known1", t0 + std::chrono::hours(23));
    if (entered)
      gate.leave("known1");
    return entered;
  });
  const bool answered = known.wait_for(kBound) == std::future_status::ready;
  EXPECT_TRUE(answered && known.get()) << "the known address did not get the kept slot";
  // A day after its sign-in the address is a stranger again: it waits
  // behind the first, so it is turned away here (the waiting place taken).
  EXPECT_FALSE(gate.tryEnter("known1", t0 + std::chrono::hours(24)));
  gate.leave("stranger1");
  waiter.join();
}

}  // namespace
