// Several processes and threads on one database file: nothing lost when
// they write at once, a copy made by fork works on its own connection.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/tov/StoreFixture.h"

namespace {

using TovProcessesTest = StoreTest;

// Must stay at or below 1000: values are built as id * 1000 + n, so writer 1 with n = 7 stores
// 1007, and a larger count would run into the next writer's range.
const int kKeysPerWriter = 50;

// The underscore keeps the pairs apart: writer 1 with n = 11 gives w1_11, writer 11 with n = 1
// gives w11_1.
std::string keyOf(int writer, int n) {
  return "w" + std::to_string(writer) + "_" + std::to_string(n);
}

// Runs `body` in `count` child processes that start together when the
// gate opens; returns how many of them failed.
template <typename Body>
int runChildren(int count, Body body) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) {
    // Without a gate no child is started, and all of them count as failed.
    return count;
  }
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // Each child inherits a copy of the write end. If it kept that copy open, its own read would
      // never see end of file and it would hang.
      close(gate[1]);
      char go = 0;
      // Nobody writes to the pipe, so read blocks until the last write end is closed and then
      // returns 0; any other result makes the child fail.
      ssize_t n = read(gate[0], &go, 1);
      // _exit skips destructors and exit handlers. A normal exit could run clean-up that belongs
      // to the parent process.
      _exit(n == 0 && body(i) ? 0 : 1);
    }
    if (pid > 0) {
      children.push_back(pid);
    }
  }
  close(gate[0]);
  close(gate[1]);  // end of file: every child starts now
  // Forks that did not succeed count as failures: 3 asked for and 2 started gives 1 before any
  // child is waited for.
  int failed = count - static_cast<int>(children.size());
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  return failed;
}

TEST_F(TovProcessesTest, TwoProcessesWritingDifferentKeysAtOnceLoseNothing) {
  // The parent's connection is open before the fork; the children must
  // not use it.
  ASSERT_EQ(tov_config_set_str("parent", "before", true), 1);
  auto writer = [](int id) {
    bool ok = true;
    for (int n = 0; n < kKeysPerWriter; ++n) {
      // The call stands before "&& ok", so the remaining keys are still written after one has
      // failed.
      ok = tov_config_set_int(keyOf(id, n).c_str(), id * 1000 + n, true) == 1 && ok;
    }
    return ok && tov_event_type_occurred(4, ("done" + std::to_string(id)).c_str(), id, nullptr);
  };
  ASSERT_EQ(runChildren(2, writer), 0);
  for (int id = 0; id < 2; ++id) {
    for (int n = 0; n < kKeysPerWriter; ++n) {
      int value = -1;
      ASSERT_EQ(tov_config_get_int(keyOf(id, n).c_str(), &value), 1) << keyOf(id, n);
      EXPECT_EQ(value, id * 1000 + n);
    }
  }
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("parent", text), 1);
  EXPECT_STREQ(text, "before");
  // One event per writer, recorded after its last key.
  EXPECT_EQ(tov_events_list(0, nullptr, nullptr), 2);
}

TEST_F(TovProcessesTest, ValueWrittenByOneProcessIsReadByTheNext) {
  auto write = [](int) { return tov_config_set_str("shared", "from the child", true) == 1; };
  // runChildren waits for the child to end, so the value is committed before the parent reads it.
  ASSERT_EQ(runChildren(1, write), 0);
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("shared", text), 1);
  EXPECT_STREQ(text, "from the child");
  auto read = [](int) {
    char seen[65] = {};
    return tov_config_get_str("shared", seen) == 1 && std::string(seen) == "from the child";
  };
  EXPECT_EQ(runChildren(1, read), 0);
}

TEST_F(TovProcessesTest, ProcessesCreatingTheKeyAtOnceShareOneKey) {
  // Nothing was encrypted before the fork, so the children race to create the key. If each kept a
  // key of its own, the parent could not decrypt all three values below.
  auto seal = [](int id) {
    const std::string name = "secret" + std::to_string(id);
    return tov_config_set_str_crypt(name.c_str(), ("value of " + name).c_str(), true, 1) == 1;
  };
  ASSERT_EQ(runChildren(3, seal), 0);
  for (int id = 0; id < 3; ++id) {
    const std::string name = "secret" + std::to_string(id);
    char buffer[255] = {};
    EXPECT_EQ(tov_config_get_str_crypt(name.c_str(), buffer), 1) << name;
    EXPECT_EQ(std::string(buffer), "value of " + name);
  }
}

// Counts this process's descriptors open on `path`.
int descriptorsOn(const std::string& path) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    // A link that cannot be read gives an empty path and is not counted. The write-ahead log has a
    // path of its own, so only the main database file matches.
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
      ++count;
    }
  }
  return count;
}

TEST_F(TovProcessesTest, ForkedChildOpensItsOwnConnection) {
  ASSERT_EQ(tov_config_set_str("k", "v", true), 1);
  // The links in /proc/self/fd hold resolved paths, so the name must be resolved as well.
  // canonical needs an existing file, hence the write before it.
  const std::string path = std::filesystem::canonical(database()).string();
  ASSERT_EQ(descriptorsOn(path), 1);
  auto child = [&path](int) {
    const int inherited = descriptorsOn(path);
    char text[65] = {};
    const bool read = tov_config_get_str("k", text) == 1 && std::string(text) == "v";
    // The parent's descriptor stays untouched beside the child's own.
    return inherited == 1 && read && descriptorsOn(path) == 2;
  };
  EXPECT_EQ(runChildren(1, child), 0);
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("k", text), 1) << "the parent's connection still works";
  // A child has its own descriptor table, so what it opened does not show up here.
  EXPECT_EQ(descriptorsOn(path), 1);
}

TEST_F(TovProcessesTest, ThreadsWritingAtOnceLoseNothing) {
  std::vector<std::thread> threads;
  // One slot per thread, so the threads count their failures without a lock; the vector is read
  // only after every join.
  std::vector<int> failures(4, 0);
  for (int id = 0; id < 4; ++id) {
    threads.emplace_back([id, &failures] {
      for (int n = 0; n < 50; ++n) {
        const std::string key = keyOf(id, n);
        int value = -1;
        if (tov_config_set_int(key.c_str(), n, true) != 1 ||
            tov_config_get_int(key.c_str(), &value) != 1 || value != n ||
            tov_event_type_occurred(4, key.c_str(), n, nullptr) != 1) {
          ++failures[static_cast<size_t>(id)];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  // 4 threads with 50 events each make 200.
  EXPECT_EQ(tov_events_list(0, nullptr, nullptr), 200);
}

}  // namespace
