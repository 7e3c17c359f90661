// The marker-file switch and the delayed reconfiguration, on the real
// marker path in a private mount namespace, with the KVM control tool
// stand-in found along PATH as the shell finds the real one.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "low_power_usb_api/low_power_usb_api.h"
#include "tests/low_power_usb_api/ForkControl.h"
#include "tests/low_power_usb_api/LogSocket.h"
#include "tests/low_power_usb_api/SleepControl.h"
#include "tests/low_power_usb_api/SyslogRecorder.h"
#include "tests/low_power_usb_api/TestSystem.h"

namespace lpusb_test {
namespace {

using Lines = std::vector<std::string>;

constexpr const char kOn[] = R"(Configuring low power USB on!\n)";
constexpr const char kOff[] = R"(Configuring low power USB off!\n)";
constexpr const char kBackground[] = "background_reconfig";
constexpr const char kUnable[] = "%s: unable to reconfigure zelt_server";

class LowPowerUsbSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    LPUSB_REQUIRE_PRIVATE_PATHS();
    const std::string tool = RP_ZELT_CONTROL;
    if (tool.empty() || ::access(tool.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the KVM control tool stand-in is not built (RP_BUILD_PLATFORM off)";
    }
    ready_ = true;
    reset_private_paths();
    // The worker's message goes straight to the log socket, not through syslog.
    log_socket_ = std::make_unique<LogSocket>();
    ASSERT_EQ(log_socket_->error(), "");
    saved_umask_ = ::umask(0);
    saved_file_ = lpusb_file;
    saved_call_ = reconfig_call;
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "/usr/bin:/bin";
    const std::string tool_dir = tool.substr(0, tool.rfind('/'));
    ::setenv("PATH", (tool_dir + ":" + saved_path_).c_str(), 1);
    ::setenv("ZELT_CONTROL_JOURNAL", journal().c_str(), 1);
    ::unsetenv("ZELT_CONTROL_EXIT");
    ::unsetenv("ZELT_CONTROL_STATE");
    record_syslog_to(tmp_.file("syslog"));
    // The worker's five seconds last until the test says so.
    hold_sleep(slept(), tmp_.file("wake"));
  }

  void TearDown() override {
    if (!ready_) {
      return;
    }
    fail_fork_call(0);
    delay_fork_child(0, 0);
    signal_parent_from_fork_child(0, 0);
    release_sleep();
    // No worker may outlive its test.
    for (int status : wait_all_children()) {
      EXPECT_EQ(status, 0) << "a leftover child failed";
    }
    ::signal(SIGCHLD, SIG_DFL);
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("ZELT_CONTROL_JOURNAL");
    ::unsetenv("ZELT_CONTROL_EXIT");
    lpusb_file = saved_file_;
    reconfig_call = saved_call_;
    ::umask(saved_umask_);
    record_syslog_to("");
    hold_sleep("", "");
  }

  std::string journal() const { return tmp_.file("journal"); }
  // One line per sleep() call: the seconds asked for.
  std::string slept() const { return tmp_.file("slept"); }
  std::vector<LogRecord> logged() const { return read_log_records(tmp_.file("syslog")); }
  // What reached the log socket since the last call.
  std::vector<std::string> sent_to_log() { return log_socket_->drain(); }
  void forget_log_and_journal() {
    ::unlink(tmp_.file("syslog").c_str());
    ::unlink(journal().c_str());
  }
  // A reconfiguration command of the test's own; kept alive here.
  void use_command(const std::string& command) {
    command_ = command;
    reconfig_call = command_.c_str();
  }
  // A command that appends "ran" to a file, so its one run can be seen.
  std::string ran_file() const { return tmp_.file("ran"); }
  void use_recording_command() { use_command("echo ran >>" + ran_file()); }

  TempDir tmp_;
  std::unique_ptr<LogSocket> log_socket_;
  bool ready_ = false;
  mode_t saved_umask_ = 0;
  const char* saved_file_ = nullptr;
  const char* saved_call_ = nullptr;
  std::string saved_path_;
  std::string command_;
};

TEST_F(LowPowerUsbSwitch, ReconfiguresExactlyWhenTheMarkerChanges) {
  struct Case {
    const char* name;
    bool marker_before;
    int enable;
    bool marker_after;
    bool reconfigures;
  };
  const Case cases[] = {
      {"on, already on", false, 1, false, false},
      {"2 counts as on, already on", false, 2, false, false},
      {"off, from on", false, 0, true, true},
      {"off, already off", true, 0, true, false},
      {"on, from off", true, 1, false, true},
      {"2 counts as on, from off", true, 2, false, true},
      {"negative counts as on, from off", true, -1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_log_and_journal();
    ::unlink(kMarkerPath);
    if (c.marker_before) {
      write_file(kMarkerPath, "");
    }
    ASSERT_EQ(is_low_power_usb_enabled(), c.marker_before ? 0 : 1);

    configure_low_power_usb(c.enable);

    EXPECT_EQ(path_exists(kMarkerPath), c.marker_after);
    EXPECT_EQ(is_low_power_usb_enabled(), c.marker_after ? 0 : 1);
    EXPECT_EQ(read_lines(journal()), c.reconfigures ? Lines{"recfg"} : Lines{});
    expect_log(logged(), {{LOG_INFO, c.enable != 0 ? kOn : kOff, ""}});
    EXPECT_FALSE(has_live_child()) << "a successful reconfiguration left a process behind";
    EXPECT_FALSE(path_exists(slept()));
    if (c.marker_after && !c.marker_before) {
      struct stat info;
      ASSERT_EQ(::stat(kMarkerPath, &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_size, 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
  }
}

TEST_F(LowPowerUsbSwitch, MissingMarkerFolderKeepsTheModeOnAndRunsNothing) {
  ASSERT_EQ(::rmdir(kMarkerDir), 0);
  configure_low_power_usb(0);
  EXPECT_EQ(is_low_power_usb_enabled(), 1);
  EXPECT_FALSE(path_exists(journal()));
  expect_log(logged(),
             {{LOG_INFO, kOff, ""}, {LOG_INFO, R"(Failed to create file %s!\n)", kMarkerPath}});
}

TEST_F(LowPowerUsbSwitch, FolderAtMarkerPathCountsAsOffAndCannotBeRemoved) {
  ASSERT_EQ(::mkdir(kMarkerPath, 0700), 0);
  EXPECT_EQ(is_low_power_usb_enabled(), 0);
  configure_low_power_usb(1);
  EXPECT_EQ(is_low_power_usb_enabled(), 0);
  EXPECT_FALSE(path_exists(journal()));
  expect_log(logged(),
             {{LOG_INFO, kOn, ""}, {LOG_ERR, R"(Failed to remove file %s!\n)", kMarkerPath}});
}

TEST_F(LowPowerUsbSwitch, EveryFunctionFollowsTheMarkerVariable) {
  const std::string marker = tmp_.file("marker");
  write_file(kConfigPath, "12+12+12+12+12");
  lpusb_file = marker.c_str();

  configure_low_power_usb(0);
  EXPECT_TRUE(path_exists(marker));
  EXPECT_FALSE(path_exists(kMarkerPath));
  EXPECT_EQ(is_low_power_usb_enabled(), 0);
  char config[15];
  ASSERT_EQ(lpusb_get_vdisks_config(config, sizeof config, 0), 0);
  EXPECT_STREQ(config, "12+12+12+12+12");

  configure_low_power_usb(1);
  EXPECT_FALSE(path_exists(marker));
  EXPECT_EQ(is_low_power_usb_enabled(), 1);
  ASSERT_EQ(lpusb_get_vdisks_config(config, sizeof config, 0), 0);
  EXPECT_STREQ(config, "00+00+00+00+00");
  EXPECT_EQ(read_lines(journal()), (Lines{"recfg", "recfg"}));
}

struct RetryCase {
  const char* name;
  bool tool_fails;            // ZELT_CONTROL_EXIT=1 for every run
  bool first_run_fails_only;  // a command that fails once, then runs the tool
  Lines journal_at_return;
  Lines journal_after_worker;
  bool worker_reports_failure;
};

void PrintTo(const RetryCase& c, std::ostream* out) {
  *out << c.name;
}

class FailedReconfiguration : public LowPowerUsbSwitch,
                              public ::testing::WithParamInterface<RetryCase> {};

TEST_P(FailedReconfiguration, RetriesOnceFromDetachedWorkerAfterTheCallReturned) {
  const RetryCase& c = GetParam();
  if (c.tool_fails) {
    ::setenv("ZELT_CONTROL_EXIT", "1", 1);
  }
  const std::string flag = tmp_.file("failed-once");
  if (c.first_run_fails_only) {
    use_command("if [ -e " + flag + " ]; then zelt_control recfg >/dev/null 2>&1; else : >" + flag +
                "; exit 1; fi");
  }

  configure_low_power_usb(0);

  // Returned while the worker still sleeps, its command not yet run.
  EXPECT_TRUE(has_live_child()) << "no detached worker is alive";
  EXPECT_EQ(read_lines(journal()), c.journal_at_return);
  EXPECT_EQ(path_exists(flag), c.first_run_fails_only);
  expect_log(logged(), {{LOG_INFO, kOff, ""}});

  // The worker was adopted by this process (a child reaper): wait for it.
  release_sleep();
  EXPECT_EQ(wait_all_children(), std::vector<int>{0});
  EXPECT_EQ(read_lines(slept()), Lines{"5"});
  EXPECT_EQ(read_lines(journal()), c.journal_after_worker);
  expect_log(logged(), {{LOG_INFO, kOff, ""}});
  // The worker's message, sent as the C library would send it.
  std::vector<std::string> worker_messages;
  if (c.worker_reports_failure) {
    worker_messages.push_back(expected_datagram(
        LOG_INFO, kUnable, "background_reconfig: unable to reconfigure zelt_server"));
  }
  EXPECT_EQ(sent_to_log(), worker_messages);
  EXPECT_EQ(is_low_power_usb_enabled(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Retry, FailedReconfiguration,
    ::testing::Values(
        RetryCase{"ToolKeepsFailing", true, false, {"recfg"}, {"recfg", "recfg"}, true},
        RetryCase{"RetrySucceeds", false, true, {}, {"recfg"}, false}),
    [](const ::testing::TestParamInfo<RetryCase>& param) { return param.param.name; });

// The worker's message is dropped like syslog() drops one that the
// process's log mask leaves out.
TEST_F(LowPowerUsbSwitch, WorkerMessageFollowsTheLogMask) {
  ::setenv("ZELT_CONTROL_EXIT", "1", 1);
  const int saved_mask = ::setlogmask(LOG_UPTO(LOG_NOTICE));
  background_reconfig();
  ::setlogmask(saved_mask);
  release_sleep();
  EXPECT_EQ(wait_all_children(), std::vector<int>{0});
  EXPECT_EQ(read_lines(journal()), Lines{"recfg"}) << "the worker did not run";
  EXPECT_EQ(sent_to_log(), std::vector<std::string>{});
}

TEST_F(LowPowerUsbSwitch, FailingForkIsReported) {
  struct Case {
    const char* name;
    int failing_fork;
    std::vector<ExpectedLog> expected;
  };
  const Case cases[] = {
      {"intermediate child not created",
       1,
       {{LOG_INFO, "%s: failed to fork process", kBackground}}},
      {"worker not created",
       2,
       {{LOG_INFO, "%s: failed to fork process", kBackground},
        {LOG_INFO, "%s: child process failed", kBackground}}},
  };
  use_recording_command();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_log_and_journal();
    fail_fork_call(c.failing_fork);
    background_reconfig();
    fail_fork_call(0);
    EXPECT_EQ(wait_all_children(), std::vector<int>{}) << "a worker exists after all";
    expect_log(logged(), c.expected);
    // A forked copy may find the log's lock held by another thread of the
    // caller: only the caller itself logs.
    for (const LogRecord& record : logged()) {
      EXPECT_EQ(record.pid, ::getpid()) << record;
    }
    EXPECT_FALSE(path_exists(ran_file()));
    EXPECT_FALSE(path_exists(slept()));
  }
}

TEST_F(LowPowerUsbSwitch, LostIntermediateChildIsReportedAndTheWorkerStillRuns) {
  use_recording_command();
  // With SIGCHLD ignored the child is reaped by the system, so the wait fails.
  ASSERT_NE(::signal(SIGCHLD, SIG_IGN), SIG_ERR);
  background_reconfig();
  ::signal(SIGCHLD, SIG_DFL);
  expect_log(logged(), {{LOG_INFO, "%s: waitpid failed", kBackground}});

  release_sleep();
  EXPECT_EQ(wait_all_children(), std::vector<int>{0});
  EXPECT_EQ(read_lines(slept()), Lines{"5"});
  // The worker inherited the ignored SIGCHLD and still saw its command succeed.
  EXPECT_EQ(read_lines(ran_file()), Lines{"ran"});
  expect_log(logged(), {{LOG_INFO, "%s: waitpid failed", kBackground}});
}

TEST_F(LowPowerUsbSwitch, WorkerDoesNotKeepTheCallersFileLock) {
  use_recording_command();
  write_file(kConfigPath, "12+12+12+12+12");
  int held = ::open(kConfigPath, O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // As if another thread of the host were inside a vdisk write right now.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A worker slow to start: the call must still return only once it has
  // let go of its copy of the descriptor.
  delay_fork_child(2, 300000);
  background_reconfig();
  ::close(held);

  // At once, in the caller: another open file of this process conflicts.
  int again = ::open(kConfigPath, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the worker still held the caller's lock";
  ::close(again);

  pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    int fd = ::open(kConfigPath, O_RDONLY | O_CLOEXEC);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  EXPECT_EQ(wait_status(probe), 0) << "the file stayed locked after the caller released it";
  EXPECT_TRUE(has_live_child());
  EXPECT_FALSE(path_exists(ran_file())) << "the worker ran before the lock was probed";

  release_sleep();
  EXPECT_EQ(wait_all_children(), std::vector<int>{0});
  EXPECT_EQ(read_lines(ran_file()), Lines{"ran"});
  expect_log(logged(), {});
}

// The descriptors of process pid that stand for the same file as fd of
// this process.
std::vector<int> descriptors_sharing_file(pid_t pid, int fd) {
  struct stat mine;
  std::vector<int> found;
  if (::fstat(fd, &mine) != 0) {
    ADD_FAILURE() << "fstat " << fd;
    return found;
  }
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat theirs;
    if (::stat(entry.path().c_str(), &theirs) == 0 && theirs.st_dev == mine.st_dev &&
        theirs.st_ino == mine.st_ino) {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

// While it lives, descriptor `number` is an open file of path (no
// close-on-exec); whatever stood there is moved away and put back after.
class DescriptorAt {
 public:
  DescriptorAt(int number, const std::string& path) : number_(number) {
    saved_flags_ = ::fcntl(number, F_GETFD);
    if (saved_flags_ >= 0) {
      moved_ = ::fcntl(number, F_DUPFD_CLOEXEC, 10);
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    placed_ = fd >= 0 && (saved_flags_ < 0 || moved_ >= 0) &&
              (fd == number || ::dup2(fd, number) == number);
    if (fd >= 0 && fd != number) {
      ::close(fd);
    }
  }
  ~DescriptorAt() {
    if (placed_) {
      ::close(number_);
    }
    if (moved_ >= 0) {
      ::dup3(moved_, number_, (saved_flags_ & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0);
      ::close(moved_);
    }
  }
  DescriptorAt(const DescriptorAt&) = delete;
  DescriptorAt& operator=(const DescriptorAt&) = delete;

  bool placed() const { return placed_; }

 private:
  int number_;
  int saved_flags_ = -1;
  int moved_ = -1;
  bool placed_ = false;
};

TEST_F(LowPowerUsbSwitch, WorkerClosesEveryDescriptorFromThreeUp) {
  use_recording_command();
  const std::string file = tmp_.file("caller-file");
  write_file(file, "");
  // Descriptor 3 itself, and one far above it: the caller's, neither
  // closed on exec.
  const DescriptorAt low(3, file);
  ASSERT_TRUE(low.placed());
  const DescriptorAt high(200, file);
  ASSERT_TRUE(high.placed());

  background_reconfig();
  const std::vector<pid_t> workers = live_children();
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_EQ(descriptors_sharing_file(workers[0], 3), std::vector<int>{})
      << "the worker kept the caller's descriptors";

  release_sleep();
  EXPECT_EQ(wait_all_children(), std::vector<int>{0});
  EXPECT_EQ(read_lines(ran_file()), Lines{"ran"});
}

TEST_F(LowPowerUsbSwitch, CallersOutputEndsWithTheCallerAndIsWrittenOnce) {
  use_recording_command();
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // Buffered, not yet written: a child that left through exit() would
    // write its copy too.
    std::printf("caller output\n");
    background_reconfig();
    std::exit(0);
  }
  ::close(out[1]);
  std::string seen;
  char chunk[256];
  for (;;) {
    ssize_t got = ::read(out[0], chunk, sizeof chunk);
    if (got > 0) {
      seen.append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  EXPECT_EQ(wait_status(caller), 0);
  // The pipe ended while the worker still sleeps.
  EXPECT_TRUE(has_live_child());
  EXPECT_FALSE(path_exists(ran_file())) << "the pipe ended only with the worker";
  EXPECT_EQ(seen, "caller output\n");

  release_sleep();
  EXPECT_EQ(wait_all_children(), std::vector<int>{0});
  EXPECT_EQ(read_lines(ran_file()), Lines{"ran"});
}

char g_exit_record[4096];

// Appends this process's id and a line end to the file at path, with
// async-signal-safe calls only: it also runs in a signal handler.
void append_own_pid(const char* path) {
  char line[24];
  char* start = line + sizeof line;
  *--start = '\n';
  for (unsigned long pid = static_cast<unsigned long>(::getpid()); pid != 0 || *start == '\n';
       pid /= 10) {
    *--start = static_cast<char>('0' + pid % 10);
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, start, static_cast<size_t>(line + sizeof line - start));
    ::close(fd);
  }
}

// Which copies ran the exit handlers.
void record_exit_handler() {
  append_own_pid(g_exit_record);
}

TEST_F(LowPowerUsbSwitch, ExitHandlersRunOnlyInTheCaller) {
  ::setenv("ZELT_CONTROL_EXIT", "1", 1);  // the worker reports and leaves
  std::snprintf(g_exit_record, sizeof g_exit_record, "%s", tmp_.file("exit-handlers").c_str());
  pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    std::atexit(record_exit_handler);
    background_reconfig();
    std::exit(0);
  }
  EXPECT_EQ(wait_status(caller), 0);
  release_sleep();
  EXPECT_EQ(wait_all_children(), std::vector<int>{0});
  EXPECT_EQ(read_lines(journal()), Lines{"recfg"}) << "the worker did not run";
  EXPECT_EQ(read_lines(tmp_.file("exit-handlers")), Lines{std::to_string(caller)});
}

char g_signal_record[4096];

// Appends the id of the process that handled the signal to g_signal_record.
void record_signal(int) {
  const int saved_errno = errno;
  append_own_pid(g_signal_record);
  errno = saved_errno;
}

// SIGUSR1 handled without SA_RESTART while it lives: a wait it lands in
// returns EINTR. Forked copies (the worker) inherit the handler.
class InterruptingSignal {
 public:
  explicit InterruptingSignal(const std::string& record) : record_(record) {
    std::snprintf(g_signal_record, sizeof g_signal_record, "%s", record.c_str());
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    installed_ = ::sigaction(SIGUSR1, &action, &saved_) == 0;
  }
  ~InterruptingSignal() {
    if (installed_) {
      ::sigaction(SIGUSR1, &saved_, nullptr);
    }
  }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

  bool installed() const { return installed_; }
  // The ids of the processes that handled it, in order.
  Lines handled_by() const { return read_lines(record_); }

 private:
  std::string record_;
  struct sigaction saved_;
  bool installed_ = false;
};

TEST_F(LowPowerUsbSwitch, CallersWaitGoesOnAfterAnInterruptingSignal) {
  use_recording_command();
  InterruptingSignal interrupting(tmp_.file("signalled"));
  ASSERT_TRUE(interrupting.installed());
  // The intermediate child signals the caller once the caller waits for it.
  signal_parent_from_fork_child(1, SIGUSR1);
  background_reconfig();
  signal_parent_from_fork_child(0, 0);

  EXPECT_EQ(interrupting.handled_by(), Lines{std::to_string(::getpid())})
      << "the signal did not land in the caller";
  expect_log(logged(), {});

  release_sleep();
  // The call waited for the intermediate child: only the adopted worker is
  // left here to wait for.
  EXPECT_EQ(wait_all_children(), std::vector<int>{0});
  EXPECT_EQ(read_lines(ran_file()), Lines{"ran"});
}

TEST_F(LowPowerUsbSwitch, WorkersWaitGoesOnAfterAnInterruptingSignal) {
  InterruptingSignal interrupting(tmp_.file("signalled"));
  ASSERT_TRUE(interrupting.installed());
  // The command signals the worker once the worker waits for it, then runs
  // the tool, which succeeds.
  use_command(
      "while read -r p c s r </proc/$PPID/stat; [ \"$s\" != S ]; do :; done;"
      " kill -USR1 $PPID; zelt_control recfg >/dev/null 2>&1");
  background_reconfig();
  const std::vector<pid_t> workers = live_children();
  ASSERT_EQ(workers.size(), 1u);

  release_sleep();
  // A worker that stopped waiting would leave its shell to this process.
  EXPECT_EQ(wait_all_children(), std::vector<int>{0});
  EXPECT_EQ(interrupting.handled_by(), Lines{std::to_string(workers[0])})
      << "the signal did not land in the worker";
  EXPECT_EQ(read_lines(journal()), Lines{"recfg"});
  EXPECT_EQ(sent_to_log(), std::vector<std::string>{}) << "the tool's success was not seen";
  expect_log(logged(), {});
}

}  // namespace
}  // namespace lpusb_test
