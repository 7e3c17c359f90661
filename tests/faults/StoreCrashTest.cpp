// A writer killed at random moments: a child process writes values into a
// store file and acknowledges each write the store confirmed, and is killed
// with SIGKILL somewhere in the middle, a few dozen times over. Afterwards
// the file passes SQLite's integrity check, still runs with the
// write-ahead log, and holds every acknowledged write.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace faults_test {
namespace {

const int kRounds = 36;
// Keys of round r are r * kPerRound + i, so no two rounds share one.
const int kPerRound = 1000000;

std::string keyOf(int n) {
  return "k" + std::to_string(n);
}

std::string valueOf(int n) {
  return "value " + std::to_string(n) + " " + std::string(static_cast<size_t>(n % 97), 'x');
}

// Writes until killed; after each confirmed write, its number on `ack`.
[[noreturn]] void writer(const std::string& store, int first, int ack) {
  setenv("TOV_STORE", store.c_str(), 1);
  tov_control_reopen();
  for (int n = first; n < first + kPerRound; ++n) {
    if (tov_config_set_str(keyOf(n).c_str(), valueOf(n).c_str(), true) != 1 ||
        tov_config_set_int("last", n, true) != 1) {
      _exit(2);
    }
    const std::string line = std::to_string(n) + "\n";
    if (write(ack, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      _exit(3);
  }
  _exit(0);
}

// Waits (at most `timeoutMs`) until the writer has acknowledged its first
// write; what was read so far goes into `text`.
bool awaitFirstAck(int fd, std::string& text, int timeoutMs) {
  char buffer[256];
  while (text.find('\n') == std::string::npos) {
    pollfd ready = {fd, POLLIN, 0};
    const int polled = poll(&ready, 1, timeoutMs);
    if (polled < 0 && errno == EINTR)
      continue;
    if (polled <= 0)
      return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

std::vector<int> readAcks(int fd, std::string text) {
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0)
      text.append(buffer, static_cast<size_t>(n));
  }
  std::vector<int> acks;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
    acks.push_back(std::stoi(text.substr(begin, end - begin)));
  return acks;
}

class Database {
 public:
  explicit Database(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~Database() { sqlite3_close_v2(m_db); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The first column of the first row, "" for none.
  std::string text(const std::string& sql, const std::string& parameter = "") {
    sqlite3_stmt* statement = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      if (!parameter.empty())
        sqlite3_bind_text(statement, 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
        out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return out;
  }

 private:
  sqlite3* m_db = nullptr;
};

TEST(StoreCrashTest, AWriterKilledAtRandomLosesNoAcknowledgedWrite) {
  rp_test::TempDir dir("rp-crash");
  const std::string store = dir.file("store.db");
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> delayUs(0, 40000);
  int acknowledged = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      writer(store, round * kPerRound, fds[1]);
    }
    close(fds[1]);
    // Odd rounds are killed at any moment from the start, opening included;
    // even rounds only once a write went through, so that on a slow machine
    // (an emulator) the kill still lands among writes.
    std::string early;
    if (round % 2 == 0) {
      ASSERT_TRUE(awaitFirstAck(fds[0], early, 60000)) << "the writer never acknowledged a write";
    }
    usleep(static_cast<useconds_t>(delayUs(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    const std::vector<int> acks = readAcks(fds[0], early);
    close(fds[0]);
    acknowledged += static_cast<int>(acks.size());

    if (acknowledged == 0 && !rp_test::path_exists(store))
      continue;  // killed before its first open
    Database db(store);
    ASSERT_EQ(db.text("PRAGMA integrity_check"), "ok");
    // Killed while opening, before the mode was set, is no write yet.
    if (acknowledged > 0) {
      EXPECT_EQ(db.text("PRAGMA journal_mode"), "wal");
    }
    for (int n : acks) {
      ASSERT_EQ(db.text("SELECT value FROM config WHERE name = ?1", keyOf(n)), valueOf(n))
          << keyOf(n) << " was acknowledged";
    }
    if (!acks.empty()) {
      const std::string last = db.text("SELECT value FROM config WHERE name = 'last'");
      ASSERT_FALSE(last.empty());
      EXPECT_GE(std::stoi(last), acks.back());
    }
  }
  // Every even round wrote something, or the test shows nothing.
  EXPECT_GE(acknowledged, kRounds / 2);
}

}  // namespace
}  // namespace faults_test
