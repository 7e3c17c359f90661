// The worker lanes on their own: reads run while every writer is held,
// each lane refuses only when its own queue is full, and a write that
// waited for a writer past the patience is answered busy without running.
#include "host/http/WorkerLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "tests/host/support/Gate.h"

namespace {

using Clock = http::WorkerLanes::Clock;

// Only a lane that never runs the job waits this long.
const auto kBound = std::chrono::seconds(20);

http::ServerLimits lanesOf(unsigned readers, unsigned writers, size_t queued) {
  http::ServerLimits limits;
  limits.workers = readers;
  limits.writers = writers;
  limits.maxQueued = queued;
  return limits;
}

TEST(LaneOfMethodTest, OnlyGetHeadAndOptionsAreReads) {
  const struct {
    const char* method;
    bool writes;
  } cases[] = {{"GET", false}, {"HEAD", false}, {"OPTIONS", false}, {"PATCH", true},
               {"POST", true}, {"PUT", true},   {"DELETE", true},   {"get", true},
               {"", true},     {"GETS", true}};
  for (const auto& c : cases)
    EXPECT_EQ(http::mayWrite(c.method), c.writes) << '"' << c.method << '"';
}

class WorkerLanesTest : public ::testing::Test {
 protected:
  // The gate opens before the lanes go: they join their held threads.
  void TearDown() override {
    m_gate.open();
    m_lanes.reset();
  }

  http::WorkerLanes& start(const http::ServerLimits& limits,
                           http::WorkerLanes::Now now = Clock::now) {
    m_lanes.reset(new http::WorkerLanes(limits, std::move(now)));
    return *m_lanes;
  }

  // A job that waits at the gate.
  std::function<void()> held() {
    return [this] { m_gate.pass(); };
  }

  Gate m_gate;
  std::unique_ptr<http::WorkerLanes> m_lanes;
};

// Two writers held (a store another writer holds) and more writes queued
// behind them: a read still runs, on the one reader.
TEST_F(WorkerLanesTest, AReadRunsWhileEveryWriterIsHeldAndWritesQueue) {
  http::WorkerLanes& lanes = start(lanesOf(1, 2, 8));
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(lanes.post("PATCH", held()));
  ASSERT_TRUE(m_gate.awaitWaiting(2)) << "the two writers never ran";
  std::promise<void> read;
  ASSERT_TRUE(lanes.post("GET", [&read] { read.set_value(); }));
  EXPECT_EQ(read.get_future().wait_for(kBound), std::future_status::ready)
      << "a GET waited behind held writes";
}

// One thread and one queued job per lane: a full write lane refuses the
// next write, never a read, and the other way round.
TEST_F(WorkerLanesTest, EachLaneRefusesOnlyWhenItsOwnQueueIsFull) {
  http::WorkerLanes& lanes = start(lanesOf(1, 1, 1));
  ASSERT_TRUE(lanes.post("POST", held()));
  ASSERT_TRUE(m_gate.awaitWaiting(1));
  ASSERT_TRUE(lanes.post("POST", held()));
  EXPECT_FALSE(lanes.post("DELETE", [] {})) << "the write lane's queue holds one";
  std::promise<void> read;
  ASSERT_TRUE(lanes.post("GET", [&read] { read.set_value(); }))
      << "a full write lane refused a read";
  EXPECT_EQ(read.get_future().wait_for(kBound), std::future_status::ready);

  ASSERT_TRUE(lanes.post("GET", held()));
  ASSERT_TRUE(m_gate.awaitWaiting(2));
  ASSERT_TRUE(lanes.post("HEAD", held()));
  EXPECT_FALSE(lanes.post("OPTIONS", [] {})) << "the read lane's queue holds one";
  m_gate.open();
}

// The lanes' clock is the test's: one writer held while two writes queue,
// posted at 0 s and 1 s; at 3.5 s the writer is freed. The first waited
// past the 3 s patience and is answered 503 without the handler; the
// second, 2.5 s, runs.
TEST_F(WorkerLanesTest, AWriteThatWaitedPastThePatienceIsAnsweredBusyWithoutTheHandler) {
  std::atomic<long long> nowMs{0};
  http::ServerLimits limits = lanesOf(1, 1, 8);
  limits.writePatienceSeconds = 3;
  http::WorkerLanes& lanes = start(limits, [&nowMs] {
    return Clock::time_point() + std::chrono::hours(1) + std::chrono::milliseconds(nowMs.load());
  });
  std::atomic<int> handled{0};
  const http::Handler handler = http::WorkerLanes::refusingLateWrites([&](const http::Request&) {
    ++handled;
    return http::Response();
  });
  struct Outcome {
    bool late = true;
    http::Response response;
  };
  Outcome outcomes[3];
  std::promise<void> done[3];
  auto job = [&](int i, bool hold) {
    return [&, i, hold] {
      if (hold)
        m_gate.pass();
      outcomes[i].late = http::WorkerLanes::lateWrite();
      outcomes[i].response = handler(http::Request());
      done[i].set_value();
    };
  };
  ASSERT_TRUE(lanes.post("PATCH", job(0, true)));
  ASSERT_TRUE(m_gate.awaitWaiting(1));
  ASSERT_TRUE(lanes.post("PATCH", job(1, false)));
  nowMs = 1000;
  ASSERT_TRUE(lanes.post("PATCH", job(2, false)));
  nowMs = 3500;
  m_gate.open();
  for (std::promise<void>& d : done)
    ASSERT_EQ(d.get_future().wait_for(kBound), std::future_status::ready);

  EXPECT_FALSE(outcomes[0].late) << "the write that found a free writer";
  EXPECT_EQ(outcomes[0].response.status, 200);
  EXPECT_TRUE(outcomes[1].late) << "queued 3.5 s, past the 3 s patience";
  EXPECT_EQ(outcomes[1].response.status, 503);
  const http::Headers& headers = outcomes[1].response.headers;
  EXPECT_NE(
      std::find(headers.begin(), headers.end(), http::Headers::value_type("Retry-After", "3")),
      headers.end());
  EXPECT_FALSE(outcomes[2].late) << "queued 2.5 s";
  EXPECT_EQ(outcomes[2].response.status, 200);
  EXPECT_EQ(handled, 2) << "the late write reached the handler";
  EXPECT_FALSE(http::WorkerLanes::lateWrite()) << "off a writer nothing is late";
}

}  // namespace
