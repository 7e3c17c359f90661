// The process's bound on password checks: a request past the slots and the
// waiting places is turned away at once, and waiters are served in turn.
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
  ASSERT_TRUE(gate.tryEnter());
  ASSERT_TRUE(gate.tryEnter());
  std::thread waiter([&gate] {
    PasswordCheckGate::Permit permit(gate, PasswordCheckGate::Permit::TurnAwayWhenBusy);
    EXPECT_TRUE(permit.granted());
  });
  ASSERT_TRUE(awaitWaiting(gate, 1));
  // Nobody leaves before it returns: if it waited, it would wait for good.
  std::future<bool> newcomer = std::async(std::launch::async, [&gate] {
    PasswordCheckGate::Permit permit(gate, PasswordCheckGate::Permit::TurnAwayWhenBusy);
    return permit.granted();
  });
  const bool answered = newcomer.wait_for(kBound) == std::future_status::ready;
  EXPECT_TRUE(answered) << "it waited instead of being turned away";
  if (answered) {
    EXPECT_FALSE(newcomer.get());
    EXPECT_EQ(gate.waiting(), 1) << "the turned-away request must not have taken a place";
  }
  gate.leave();
  waiter.join();
  gate.leave();
  if (!answered)
    gate.leave();
  // Everything given back: both slots are free again.
  EXPECT_TRUE(gate.tryEnter());
  EXPECT_TRUE(gate.tryEnter());
}

TEST(PasswordCheckGateTest, AWaiterGetsTheFreedSlotBeforeANewcomer) {
  PasswordCheckGate gate(1, 2);
  ASSERT_TRUE(gate.tryEnter());
  std::mutex mutex;
  std::vector<std::string> order;
  const auto enterAs = [&](const char* who) {
    ASSERT_TRUE(gate.tryEnter());
    {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(who);
    }
    gate.leave();
  };
  std::thread waiter(enterAs, "waiter");
  ASSERT_TRUE(awaitWaiting(gate, 1));
  // The freed slot is the waiter's even though the newcomer asks first.
  gate.leave();
  enterAs("newcomer");
  waiter.join();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "waiter");
  EXPECT_EQ(order[1], "newcomer");
}

}  // namespace
