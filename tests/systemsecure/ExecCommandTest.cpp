// Direct program start: argument vector, results, background runs and the
// output file, with real programs and scripts written by the tests.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "systemsecure/systemsecure.h"
#include "tests/systemsecure/TestSupport.h"

namespace systemsecure_test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(SetCommandArg, StoresUpToTheFirstNullThenANull) {
  const char* const kUnset = "unset";
  struct Case {
    const char* name;
    const char* args[5];  // passed in order, then one more null
    std::vector<const char*> expected;
  };
  const Case cases[] = {
      {"two arguments", {"ls", "-l"}, {"ls", "-l"}},
      {"null first argument", {nullptr, "ignored"}, {}},
      {"one argument", {"true"}, {"true"}},
      {"stops at the first null", {"a", "b", nullptr, "c"}, {"a", "b"}},
      {"five arguments", {"a", "", "c d", "e", "f"}, {"a", "", "c d", "e", "f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv(8, kUnset);
    system_exec_set_command_arg(argv.data(), c.args[0], c.args[1], c.args[2], c.args[3], c.args[4],
                                nullptr);
    std::vector<const char*> want = c.expected;
    want.push_back(nullptr);
    want.resize(argv.size(), kUnset);  // nothing written past the closing null
    for (std::size_t i = 0; i < argv.size(); ++i) {
      EXPECT_EQ(argv[i], want[i]) << "argv[" << i << "]";
    }
  }
}

class ExecCommand : public ::testing::Test {
 protected:
  TempDir m_dir;
};

TEST_F(ExecCommand, ForegroundResults) {
  write_file(m_dir.file("not-executable"), "#!/bin/sh\nexit 0\n");
  write_script(m_dir.file("exit-7"), "exit 7\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int result;
  };
  const Case cases[] = {
      {"exit status 0", {"true"}, 0},
      {"exit status 1", {"false"}, 1},
      {"exit status 3", {"sh", "-c", "exit 3"}, 3},
      {"exit status 255", {"sh", "-c", "exit 255"}, 255},
      {"script by path", {m_dir.file("exit-7")}, 7},
      {"missing program", {"rp-no-such-program"}, 255},
      {"missing path", {m_dir.file("missing")}, 255},
      {"not executable", {m_dir.file("not-executable")}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv = argv_of(c.args);
    EXPECT_EQ(system_exec_command(argv.data(), nullptr, 0), c.result);
  }
}

TEST_F(ExecCommand, NoProgramGivesMinusOneWithoutAChild) {
  const char* empty[] = {nullptr};
  struct Case {
    const char* name;
    const char** argv;
  };
  for (const Case& c : {Case{"null vector", nullptr}, Case{"empty vector", empty}}) {
    SCOPED_TRACE(c.name);
    // In a fresh copy without children: any child made would still be there
    // to collect, finished or not.
    const std::optional<int> outcome = run_in_child([&c] {
      const int result = system_exec_command(c.argv, nullptr, 0);
      const bool no_child = waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
      return no_child ? result : 1000;
    });
    EXPECT_EQ(outcome, -1);
  }
}

TEST_F(ExecCommand, ArgumentsReachTheProgramFoundOnThePath) {
  const std::string record = m_dir.file("args");
  write_script(m_dir.file("rp-record-args"), "printf '<%s>' \"$0\" \"$@\" >" + record + "\n");
  const std::string path = m_dir.path() + ":" + std::getenv("PATH");
  const std::optional<int> result = run_in_child([&path] {
    setenv("PATH", path.c_str(), 1);
    const char* argv[6];
    system_exec_set_command_arg(argv, "rp-record-args", "one two", "", "three", nullptr);
    return system_exec_command(argv, nullptr, 0);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(record), "<" + m_dir.file("rp-record-args") + "><one two><><three>");
}

TEST_F(ExecCommand, KilledBySignalGivesMinusFourAndSaysSo) {
  const std::string pid_file = m_dir.file("pid");
  std::vector<std::string> args = {"sh", "-c", "echo $$ >" + pid_file + "; kill -9 $$"};
  std::vector<const char*> argv = argv_of(args);
  CaptureStdout();
  const int result = system_exec_command(argv.data(), nullptr, 0);
  const std::string printed = GetCapturedStdout();
  EXPECT_EQ(result, -4);
  const std::optional<std::string> pid = read_file(pid_file);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(printed, "execvp sh child process pid " + std::to_string(std::atoi(pid->c_str())) +
                         " terminated by signal 9");
}

TEST_F(ExecCommand, FailedWaitGivesMinusTwoAndSaysSo) {
  const std::string pid_file = m_dir.file("pid");
  const std::string printed = m_dir.file("stdout");
  const std::optional<int> result = run_in_child([&] {
    // With SIGCHLD ignored the system reaps the child itself: the wait fails.
    signal(SIGCHLD, SIG_IGN);
    stdout_to_file(printed);
    std::vector<std::string> args = {"sh", "-c", "echo $$ >" + pid_file};
    std::vector<const char*> argv = argv_of(args);
    const int r = system_exec_command(argv.data(), nullptr, 0);
    std::fflush(stdout);
    return r;
  });
  EXPECT_EQ(result, -2);
  const std::optional<std::string> pid = read_file(pid_file);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(read_file(printed),
            "waitpid failed for pid " + std::to_string(std::atoi(pid->c_str())));
}

// A copy of this process (the program's child that fails to start it, or
// the intermediate child of a background start) must not flush the caller's
// pending output or run its exit handlers a second time.
TEST_F(ExecCommand, FailedStartDoesNotRepeatTheCallersPendingOutput) {
  for (const int background : {0, 1}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    const std::string printed = m_dir.file(background ? "stdout-background" : "stdout");
    const std::optional<int> result = run_in_child([&printed, background] {
      stdout_to_file(printed);
      std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
      std::atexit([] { std::printf("[exit handler]"); });
      std::printf("pending text");
      const char* argv[] = {"rp-no-such-program", nullptr};
      const int r = system_exec_command(argv, nullptr, background);
      std::fflush(stdout);
      return r;
    });
    EXPECT_EQ(result, background ? 0 : 255);
    EXPECT_EQ(read_file(printed), "pending text");
  }
}

TEST_F(ExecCommand, OutputFileTakesBothStreamsInOrder) {
  const std::string output = m_dir.file("output");
  write_file(output, "old content, longer than what the program writes\n");
  const std::vector<std::string> args = {"sh", "-c",
                                         "echo out1; echo err1 >&2; echo out2; echo err2 >&2"};
  std::vector<const char*> argv = argv_of(args);
  EXPECT_EQ(system_exec_command(argv.data(), output.c_str(), 0), 0);
  EXPECT_EQ(read_file(output), "out1\nerr1\nout2\nerr2\n");
}

TEST_F(ExecCommand, OutputFileIsCreatedWithTheUsualPermissions) {
  const std::string output = m_dir.file("output");
  const std::optional<int> mode = run_in_child([&output] {
    umask(0);
    const char* argv[] = {"true", nullptr};
    if (system_exec_command(argv, output.c_str(), 0) != 0) {
      return -1;
    }
    struct stat st;
    return stat(output.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  });
  EXPECT_EQ(mode, 0666);
}

// The file is opened on the lowest free descriptor, so a closed standard
// stream of the caller's is where it lands: it must stay there across exec.
TEST_F(ExecCommand, OutputFileReachesTheProgramWhenAStandardStreamWasClosed) {
  struct Case {
    const char* name;
    std::vector<int> closed;
  };
  const Case cases[] = {
      {"standard output closed", {STDOUT_FILENO}},
      {"standard error closed", {STDERR_FILENO}},
      {"both closed", {STDOUT_FILENO, STDERR_FILENO}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = m_dir.file("output");
    const std::optional<int> result = run_in_child([&output, &c] {
      std::fflush(stdout);
      for (const int fd : c.closed) {
        close(fd);
      }
      const char* argv[] = {"sh", "-c", "echo out; echo err >&2", nullptr};
      return system_exec_command(argv, output.c_str(), 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(output), "out\nerr\n");
  }
}

TEST_F(ExecCommand, UnopenableOutputFileStillStartsTheProgram) {
  const std::string marker = m_dir.file("ran");
  const std::string output = m_dir.file("missing-dir/output");
  const std::vector<std::string> args = {"sh", "-c", "touch " + marker + "; exit 4"};
  std::vector<const char*> argv = argv_of(args);
  EXPECT_EQ(system_exec_command(argv.data(), output.c_str(), 0), 4);
  EXPECT_TRUE(path_exists(marker));
}

// Reads one line that a background child writes into a FIFO, waiting for
// the child to open it.
std::optional<std::string> read_fifo_line(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd ready = {fd, POLLIN, 0};
    // Generous bound so a child that never starts fails the test, not hangs it.
    if (poll(&ready, 1, 60000) <= 0) {
      break;
    }
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      line.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 && !line.empty()) {
      break;
    } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  close(fd);
  if (line.empty()) {
    return std::nullopt;
  }
  return line;
}

// Waits (bounded) until every holder of the pipe's write end has closed it:
// the program has ended.
bool wait_for_pipe_end(int fd) {
  for (;;) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) {
      return false;
    }
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) {
      return true;
    }
    if (got < 0 && errno != EINTR) {
      return false;
    }
  }
}

TEST_F(ExecCommand, BackgroundReturnsAtOnceWithTheChildLeadingItsOwnGroup) {
  const std::string ready = m_dir.file("ready");
  const std::string release = m_dir.file("release");
  const std::string output = m_dir.file("output");
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
  // The program keeps a copy of the write end: its end shows as the pipe's.
  int alive[2];
  ASSERT_EQ(pipe(alive), 0);
  ASSERT_EQ(fcntl(alive[0], F_SETFD, FD_CLOEXEC), 0);
  // The child cannot end before this test writes to the release FIFO.
  const std::vector<std::string> args = {
      "sh", "-c", "echo started; echo $$ >" + ready + "; read x <" + release + "; echo $x >&2"};
  std::vector<const char*> argv = argv_of(args);

  const int result = system_exec_command(argv.data(), output.c_str(), 1);
  close(alive[1]);
  ASSERT_EQ(result, 0);

  const std::optional<std::string> line = read_fifo_line(ready);
  ASSERT_TRUE(line.has_value()) << "the background program did not start";
  const pid_t pid = std::atoi(line->c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_NE(getpgid(pid), getpgrp());
  // Running, and no child of ours: nothing is left here to reap (unless
  // this process is a subreaper, which adopts the orphaned program).
  EXPECT_EQ(kill(pid, 0), 0);
  if (!may_be_child_subreaper()) {
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }

  const int fd = open(release.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "released\n", 9), 9);
  close(fd);
  EXPECT_TRUE(wait_for_pipe_end(alive[0])) << "the background program did not end";
  close(alive[0]);
  EXPECT_EQ(read_file(output), "started\nreleased\n");
}

// A background start leaves no child with the caller, finished or not: a
// long-running host would otherwise fill the process table with zombies.
TEST_F(ExecCommand, BackgroundStartsLeaveNoChildBehind) {
  constexpr int kStarts = 40;
  const std::optional<int> left = run_in_child([] {
    const char* quick[] = {"true", nullptr};
    const char* slow[] = {"sleep", "2", nullptr};
    for (int i = 0; i < kStarts; ++i) {
      if (system_exec_command(i % 2 == 0 ? quick : slow, nullptr, 1) != 0) {
        return -1;
      }
    }
    // Whatever is left now stays: nothing in this copy waits for it.
    return count_children();
  });
  EXPECT_EQ(left, 0) << "children left after " << kStarts << " background starts";
}

// Regression: a signal handled during the wait (no SA_RESTART) must not end
// the wait: the call keeps waiting for the program.
TEST_F(ExecCommand, ForegroundWaitGoesOnAfterAnInterruptingSignal) {
  const std::string printed = m_dir.file("stdout");
  static volatile sig_atomic_t handled = 0;
  const std::optional<int> result = run_in_child([&printed] {
    struct sigaction action = {};
    action.sa_handler = [](int) { handled = handled + 1; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    sigaction(SIGUSR1, &action, nullptr);
    stdout_to_file(printed);
    // The program signals its caller once the caller sleeps in the wait,
    // and ends only well after.
    const char* argv[] = {"sh", "-c",
                          "while read -r p c s r </proc/$PPID/stat; [ \"$s\" != S ]; do :; done;"
                          " kill -USR1 $PPID; sleep 0.3; exit 7",
                          nullptr};
    const int r = system_exec_command(argv, nullptr, 0);
    std::fflush(stdout);
    return handled == 1 ? r : 1000 + handled;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(read_file(printed), "");
}

}  // namespace
}  // namespace systemsecure_test
