// A connection per thread: a read never waits behind another thread's
// waiting write, a write that cannot get the store gives up as "store
// busy", every thread reads the last committed write, and a reopen reaches
// the connections of threads that stay alive.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/platform/tov/StoreFixture.h"

namespace {

using TovConnectionsTest = StoreTest;
using Clock = std::chrono::steady_clock;

// A thread that lives across several store calls, so that it keeps its
// connection (and its prepared statements) from one call to the next.
class StoreThread {
 public:
  StoreThread() : m_thread([this] { loop(); }) {}
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;
  ~StoreThread() {
    run(nullptr);
    m_thread.join();
  }

  // Runs `task` on the thread and waits for it; a null task ends the thread.
  void run(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_task = task ? std::move(task) : std::function<void()>([this] { m_stop = true; });
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_task; });
  }

  std::string read(const char* name) {
    std::string out;
    run([&] {
      char text[65] = {};
      out = tov_config_get_str(name, text) == 1 ? text : "(none)";
    });
    return out;
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
      m_changed.wait(lock, [this] { return static_cast<bool>(m_task); });
      m_task();
      m_task = nullptr;
      m_changed.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::function<void()> m_task;
  bool m_stop = false;
  std::thread m_thread;
};

std::string readHere(const char* name) {
  char text[65] = {};
  return tov_config_get_str(name, text) == 1 ? text : "(none)";
}

// Another process holds the write lock (20 s in the field); one thread's
// write waits for it. Reads on other threads answer at once with the last
// commit, and the write gives up within the store's 3 s, naming the cause.
TEST_F(TovConnectionsTest, AWriteWaitingForAHeldLockHoldsUpNoReaderAndFailsAsStoreBusy) {
  ASSERT_EQ(tov_config_set_str("k", "committed", true), 1);
  OtherConnection holder(database());
  ASSERT_EQ(
      holder.exec("BEGIN EXCLUSIVE; UPDATE config SET value = 'uncommitted' WHERE name = 'k'"),
      SQLITE_OK);

  testing::internal::CaptureStderr();
  int written = -1;
  Clock::duration writeTook{};
  std::thread writer([&] {
    const auto start = Clock::now();
    written = tov_config_set_str("k", "waiting", true);
    writeTook = Clock::now() - start;
  });
  // The writer is inside its store call (counted on entry) before the reads.
  while (tov_control_calls(TOV_FN_CONFIG_SET_STR) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const auto start = Clock::now();
  EXPECT_EQ(readHere("k"), "committed");
  std::string fresh;
  std::thread([&] { fresh = readHere("k"); }).join();  // opens its connection now
  EXPECT_EQ(fresh, "committed");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "reads waited behind the write";

  writer.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, 0);
  EXPECT_LT(writeTook, std::chrono::seconds(8)) << "the write waited past the store's 3 s";
  EXPECT_NE(err.find("tov: cannot write k to the store " + database() + ": database is locked" +
                     " (store busy: another connection held it for 3000 ms)"),
            std::string::npos)
      << err;
  ASSERT_EQ(holder.exec("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(tov_config_set_str("k", "after", true), 1);
  EXPECT_EQ(readHere("k"), "after");
}

// Each thread keeps its connection and statements between calls; none may
// keep the read snapshot of its last call.
TEST_F(TovConnectionsTest, AThreadReadsWhatAnotherThreadCommittedLast) {
  StoreThread reader;
  StoreThread writer;
  for (int n = 0; n < 50; ++n) {
    const std::string value = "v" + std::to_string(n);
    bool written = false;
    writer.run([&] { written = tov_config_set_str("k", value.c_str(), true) == 1; });
    ASSERT_TRUE(written) << n;
    ASSERT_EQ(reader.read("k"), value) << n;
    ASSERT_EQ(readHere("k"), value) << n;
  }
  OtherConnection other(database());
  ASSERT_EQ(other.exec("UPDATE config SET value = 'outside' WHERE name = 'k'"), SQLITE_OK);
  EXPECT_EQ(reader.read("k"), "outside") << "a write of another process";
}

TEST_F(TovConnectionsTest, AReopenReachesTheConnectionOfAThreadThatStaysAlive) {
  ASSERT_EQ(tov_config_set_str("k", "first store", true), 1);
  StoreThread reader;
  ASSERT_EQ(reader.read("k"), "first store");

  const std::string second = m_dir.file("second.db");
  useStore(second);
  ASSERT_EQ(tov_config_set_str("k", "second store", true), 1);
  EXPECT_EQ(reader.read("k"), "second store");

  useStore("");  // in memory: shared by the threads
  ASSERT_EQ(tov_config_set_str("k", "in memory", true), 1);
  EXPECT_EQ(reader.read("k"), "in memory");
  bool written = false;
  reader.run([&] { written = tov_config_set_str("k", "from the thread", true) == 1; });
  ASSERT_TRUE(written);
  EXPECT_EQ(readHere("k"), "from the thread");
}

}  // namespace
