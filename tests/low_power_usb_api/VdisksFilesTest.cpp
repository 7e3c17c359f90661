// The vdisk configuration and usage files, on their real paths in a private
// mount namespace: size rules, built-in texts, whole-file writes, and the
// locks as other processes see them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "low_power_usb_api/low_power_usb_api.h"
#include "tests/low_power_usb_api/SyslogRecorder.h"
#include "tests/low_power_usb_api/TestSystem.h"

namespace lpusb_test {
namespace {

// Fourteen characters, like the two texts below, so with its terminating zero it needs 15 bytes;
// the 14 and 15 byte rows further down sit on either side of that limit.
constexpr const char kZero[] = "00+00+00+00+00";
constexpr const char kDefault[] = "02+04+08+02+04";
constexpr const char kStored[] = "12+34+56+78+90";
// Raw literals: the \n stays a backslash and an n, not a line break, and %s stays unfilled,
// because the path is compared as a separate value of ExpectedLog.
constexpr const char kOpenFailed[] = R"(Failed to open kvm vdisks config file %s!\n)";
constexpr const char kReadFailed[] = R"(Failed to read file %s!\n)";
constexpr const char kWriteFailed[] = R"(Failed to write file %s!\n)";
// None of the texts used in these tests contains this character, so a changed byte cannot be
// mistaken for an untouched one.
constexpr char kUntouched = '#';
constexpr size_t kGuard = 8;

// Gives each test emptied private folders, its own message log and a known umask. The umask and
// the log recorder belong to the whole process, so TearDown has to put them back.
class VdisksFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the macro returns from SetUp when the paths are not private, and
    // reset_private_paths must not run then. GoogleTest still calls TearDown after a skip, which
    // is why ready_ is set only below this line.
    LPUSB_REQUIRE_PRIVATE_PATHS();
    ready_ = true;
    reset_private_paths();
    // With no umask bits, the mode of a new file is exactly what its creator asked for. Under 022,
    // a requested 0664 would appear as 0644 and the mode check in WriteReplacesTheWholeFile would
    // fail.
    saved_umask_ = ::umask(0);
    record_syslog_to(tmp_.file("syslog"));
  }
  void TearDown() override {
    // After a skip saved_umask_ still holds its initial 0, not the process's real umask, so
    // restoring it would be wrong.
    if (ready_) {
      ::umask(saved_umask_);
      record_syslog_to("");
    }
  }

  // The low-power USB mode is on while the marker is absent.
  static void set_mode_on(bool on) {
    // Unlinking a marker that is not there just fails, so the mode can be set to the same value
    // twice in a row.
    if (on) {
      ::unlink(kMarkerPath);
    } else {
      // The mode depends on the marker being present, so its content is left empty.
      write_file(kMarkerPath, "");
    }
  }
  // Puts the file into a row's starting state: nullopt means no file, an empty string means an
  // existing empty file. Removing the old file first keeps its mode or remaining bytes from
  // carrying over.
  static void store(const char* path, const std::optional<std::string>& content) {
    ::unlink(path);
    if (content) {
      write_file(path, *content);
    }
  }
  std::vector<LogRecord> logged() const { return read_log_records(tmp_.file("syslog")); }
  // Called at the start of a table row, so that logged() afterwards holds the messages of that row
  // alone.
  void forget_log() { ::unlink(tmp_.file("syslog").c_str()); }

  TempDir tmp_;
  bool ready_ = false;
  mode_t saved_umask_ = 0;
};

// Buffer of size bytes plus a guard, all kUntouched, so that both what is
// filled in and what must stay untouched can be checked.
std::vector<char> guarded(unsigned int size) {
  // A size of 15 gives 23 bytes: the callee is told about the first 15, and bytes 15 to 22 are the
  // guard.
  return std::vector<char>(size + kGuard, kUntouched);
}

// The ASSERT macros here and in expect_padded return from the helper only; the test itself goes on
// with its next check.
void expect_untouched(const std::vector<char>& buffer) {
  for (size_t i = 0; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], kUntouched) << "byte " << i << " written";
  }
}

// text, then zero bytes up to size, then the guard untouched.
void expect_padded(const std::vector<char>& buffer, unsigned int size, const std::string& text) {
  // Strictly less, because at least one zero byte must follow the text: 14 characters pass with
  // size 15 but not with size 14.
  ASSERT_LT(text.size(), size);
  EXPECT_EQ(std::string(buffer.data(), text.size()), text);
  // The rest of the buffer must be cleared, not just one terminator written: for "ab" in 400
  // bytes, bytes 2 to 399 are checked.
  for (size_t i = text.size(); i < size; ++i) {
    ASSERT_EQ(buffer[i], '\0') << "byte " << i << " not zero";
  }
  for (size_t i = size; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], kUntouched) << "byte " << i << " past the size written";
  }
}

// Each row sets the mode and the file, reads into a guarded buffer, then checks the result, every
// buffer byte, the messages and that the file is as it was.
TEST_F(VdisksFiles, ConfigurationRead) {
  // Three different letters make a wrong offset visible: the first 256 bytes are 100 x, 100 y and
  // 56 z.
  const std::string text300 = std::string(100, 'x') + std::string(100, 'y') + std::string(100, 'z');
  const std::string first256 = text300.substr(0, 256);
  struct Case {
    const char* name;
    bool mode_on;
    // Nonzero asks for the stored text even while the mode is on; rows use both 1 and 7, so no
    // single value is special.
    int force_stored;
    std::optional<std::string> stored;
    unsigned int size;
    int result;
    std::string text;
    std::vector<ExpectedLog> log;
  };
  // A text fits only if it is shorter than the buffer, and a long one is first cut to 256 bytes:
  // 257 is enough for it, 256 is refused. A missing and an empty file both lead to the default but
  // log different messages, and the missing-file message is expected even when the default then
  // does not fit.
  const Case cases[] = {
      {"mode on: zero configuration, file never opened", true, 0, std::nullopt, 15, 0, kZero, {}},
      {"mode on: stored text not reported", true, 0, kStored, 15, 0, kZero, {}},
      {"mode on: zero configuration needs 15 bytes", true, 0, kStored, 14, -1, "", {}},
      {"mode on, forced: stored text", true, 1, kStored, 15, 0, kStored, {}},
      {"mode on, forced, large buffer zero-filled", true, 7, std::string("ab"), 400, 0, "ab", {}},
      {"mode off: stored text", false, 0, kStored, 15, 0, kStored, {}},
      {"mode off: 14 characters do not fit 14 bytes", false, 0, kStored, 14, -1, "", {}},
      {"mode off: missing file gives the default",
       false,
       0,
       std::nullopt,
       15,
       0,
       kDefault,
       {{LOG_ERR, kOpenFailed, kConfigPath}}},
      {"mode off: empty file gives the default",
       false,
       0,
       std::string(),
       15,
       0,
       kDefault,
       {{LOG_ERR, kReadFailed, kConfigPath}}},
      {"mode off: the default needs 15 bytes",
       false,
       0,
       std::nullopt,
       14,
       -1,
       "",
       {{LOG_ERR, kOpenFailed, kConfigPath}}},
      {"mode off: 300 bytes come back as their first 256", false, 0, text300, 257, 0, first256, {}},
      {"mode off: 256 bytes do not fit 256", false, 0, text300, 256, -1, "", {}},
      {"mode off: long text in a larger buffer", false, 0, text300, 300, 0, first256, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_log();
    set_mode_on(c.mode_on);
    store(kConfigPath, c.stored);
    std::vector<char> buffer = guarded(c.size);

    EXPECT_EQ(lpusb_get_vdisks_config(buffer.data(), c.size, c.force_stored), c.result);

    if (c.result == 0) {
      expect_padded(buffer, c.size, c.text);
    } else {
      expect_untouched(buffer);
    }
    expect_log(logged(), c.log);
    // A read that falls back to a built-in text must not create the file.
    EXPECT_EQ(path_exists(kConfigPath), c.stored.has_value());
    if (c.stored) {
      EXPECT_EQ(read_file(kConfigPath), *c.stored) << "a read changed the file";
    }
  }
}

// Unlike the configuration, usage has no built-in text, needs at least 25 bytes, and is cut to the
// buffer instead of being refused when it is longer.
TEST_F(VdisksFiles, UsageRead) {
  // This is 41 characters, so a 25 byte buffer receives the first 24 and a terminator, while a 64
  // byte one receives all of it and 23 zero bytes.
  const std::string usage = "usage 01:02:03 04:05:06 07:08:09 10:11:12";
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    unsigned int size;
    int result;
    std::string text;
    // Tells a failure after the buffer was cleared from one that leaves it alone; with an empty
    // text, expect_padded then requires zeros in all size bytes.
    bool zeroed_on_failure;
    std::vector<ExpectedLog> log;
  };
  const Case cases[] = {
      {"24 bytes are too few", usage, 24, -1, "", false, {}},
      {"25 bytes hold the first 24", usage, 25, 0, usage.substr(0, 24), false, {}},
      {"whole text in a larger buffer", usage, 64, 0, usage, false, {}},
      {"missing file, no default",
       std::nullopt,
       25,
       -1,
       "",
       false,
       {{LOG_ERR, kOpenFailed, kUsagePath}}},
      {"empty file, buffer zeroed",
       std::string(),
       25,
       -1,
       "",
       true,
       {{LOG_ERR, kReadFailed, kUsagePath}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_log();
    store(kUsagePath, c.stored);
    std::vector<char> buffer = guarded(c.size);

    EXPECT_EQ(lpusb_get_vdisks_usage(buffer.data(), c.size), c.result);

    if (c.result == 0 || c.zeroed_on_failure) {
      expect_padded(buffer, c.size, c.text);
    } else {
      expect_untouched(buffer);
    }
    expect_log(logged(), c.log);
  }
}

TEST_F(VdisksFiles, ArgumentChecksFailSilentlyAndTouchNothing) {
  char buffer[32] = {};
  // Forced reads go to the file, which is missing here, so an attempt to open it would leave a
  // message; the empty log at the end shows that the arguments are checked first.
  EXPECT_EQ(lpusb_get_vdisks_config(nullptr, 15, 1), -1);
  EXPECT_EQ(lpusb_get_vdisks_config(buffer, 0, 1), -1);
  EXPECT_EQ(lpusb_get_vdisks_usage(nullptr, 25), -1);
  EXPECT_EQ(lpusb_set_vdisks_config(nullptr), -1);
  EXPECT_EQ(lpusb_set_vdisks_usage(nullptr), -1);
  EXPECT_FALSE(path_exists(kConfigPath));
  EXPECT_FALSE(path_exists(kUsagePath));
  expect_log(logged(), {});
}

TEST_F(VdisksFiles, WriteReplacesTheWholeFile) {
  using Setter = int (*)(const char*);
  struct Case {
    const char* name;
    const char* path;
    // Both setters have this signature, so one table can cover the two files.
    Setter set;
    std::optional<std::string> before;
    const char* text;
    int result;
    std::optional<std::string> after;
  };
  // 120 old bytes against the 5 of "short": if the file were not cut to the new length, the old
  // tail would show up in the comparison.
  const std::string long_old(120, 'o');
  const Case cases[] = {
      {"config created", kConfigPath, lpusb_set_vdisks_config, std::nullopt, kStored, 0, kStored},
      {"usage created", kUsagePath, lpusb_set_vdisks_usage, std::nullopt, "u 1", 0, "u 1"},
      {"shorter text over longer", kConfigPath, lpusb_set_vdisks_config, long_old, "short", 0,
       "short"},
      {"longer text over shorter", kUsagePath, lpusb_set_vdisks_usage, std::string("x"),
       "a longer usage text", 0, "a longer usage text"},
      {"line ends kept as given", kConfigPath, lpusb_set_vdisks_config, std::nullopt, "a\nb", 0,
       "a\nb"},
      {"empty config refused, file kept", kConfigPath, lpusb_set_vdisks_config, std::string("old"),
       "", -1, std::string("old")},
      {"empty usage refused, no file made", kUsagePath, lpusb_set_vdisks_usage, std::nullopt, "",
       -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_log();
    store(c.path, c.before);

    EXPECT_EQ(c.set(c.text), c.result);

    ASSERT_EQ(path_exists(c.path), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(read_file(c.path), *c.after);
    }
    // Only a file created by the setter has a mode chosen by it; in the other rows the mode comes
    // from write_file.
    if (c.after && !c.before) {
      struct stat info;
      ASSERT_EQ(::stat(c.path, &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0664u);
    }
    expect_log(logged(), {});
  }
}

// A folder at the file's path: it opens for reading but cannot be read, and
// cannot be opened for writing at all.
TEST_F(VdisksFiles, FolderAtTheFilePathIsReported) {
  enum class Access { kReadConfig, kReadUsage, kWriteConfig, kWriteUsage };
  struct Case {
    const char* name;
    Access access;
    const char* path;
    int result;
    std::string text;  // what a read leaves in the buffer
    const char* message;
  };
  // The configuration read turns the failure into success with the default text, whereas usage has
  // no default and returns -1 with a zeroed buffer. The message is still logged in both cases.
  const Case cases[] = {
      {"config read gives the default", Access::kReadConfig, kConfigPath, 0, kDefault, kReadFailed},
      {"usage read fails, buffer zeroed", Access::kReadUsage, kUsagePath, -1, "", kReadFailed},
      {"config write fails to open", Access::kWriteConfig, kConfigPath, -1, "", kOpenFailed},
      {"usage write fails to open", Access::kWriteUsage, kUsagePath, -1, "", kOpenFailed},
  };
  // With the mode on, the configuration read would return the zero text without reaching the
  // folder.
  set_mode_on(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_log();
    ::rmdir(c.path);
    ASSERT_EQ(::mkdir(c.path, 0755), 0);
    // Above both minimum sizes, 15 and 25, so no read is refused for its buffer.
    const unsigned int size = 32;
    std::vector<char> buffer = guarded(size);
    // No row expects this value, so an access missing from the switch would fail the result check.
    int result = -2;
    switch (c.access) {
      case Access::kReadConfig:
        result = lpusb_get_vdisks_config(buffer.data(), size, 0);
        break;
      case Access::kReadUsage:
        result = lpusb_get_vdisks_usage(buffer.data(), size);
        break;
      case Access::kWriteConfig:
        result = lpusb_set_vdisks_config(kStored);
        break;
      case Access::kWriteUsage:
        result = lpusb_set_vdisks_usage(kStored);
        break;
    }
    EXPECT_EQ(result, c.result);
    if (c.access == Access::kReadConfig || c.access == Access::kReadUsage) {
      expect_padded(buffer, size, c.text);
    }
    expect_log(logged(), {{LOG_ERR, c.message, c.path}});
    struct stat info;
    ASSERT_EQ(::stat(c.path, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The next row with the same path needs it free, and success also shows that nothing was put
    // into the folder.
    ASSERT_EQ(::rmdir(c.path), 0);
  }
}

TEST_F(VdisksFiles, WrittenConfigurationReadsBack) {
  set_mode_on(false);
  ASSERT_EQ(lpusb_set_vdisks_config("01+02+03+04+05"), 0);
  // The smallest sizes the two reads accept for these texts, 15 here and 25 below, must bring back
  // all 14 and 24 characters.
  char buffer[15];
  ASSERT_EQ(lpusb_get_vdisks_config(buffer, sizeof buffer, 0), 0);
  EXPECT_STREQ(buffer, "01+02+03+04+05");
  ASSERT_EQ(lpusb_set_vdisks_usage("usage text of 24 bytes!!"), 0);
  char usage[25];
  ASSERT_EQ(lpusb_get_vdisks_usage(usage, sizeof usage), 0);
  EXPECT_STREQ(usage, "usage text of 24 bytes!!");
}

// The write happens in a child under a file-size limit, so it fails for
// real; its messages come back through a pipe (not limited by the size).
TEST_F(VdisksFiles, FailedWriteIsReported) {
  struct Case {
    const char* name;
    rlim_t size_limit;
    size_t text_length;
    bool old_text_kept;
  };
  // A limit of 0 refuses the first byte, so keeping the old text means the file may not be emptied
  // before a write succeeds. With 4096, only part of the 5000 bytes fits; that row checks the
  // reported failure, not the content left behind.
  const Case cases[] = {
      {"write refused outright keeps the old text", 0, 20, true},
      {"short write", 4096, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(kConfigPath, std::string("old text"));
    const std::string text(c.text_length, 'n');
    int messages[2];
    ASSERT_EQ(::pipe2(messages, O_CLOEXEC), 0);
    // The size limit applies to a whole process, so only the child gets it and this process can
    // still write files for the next row.
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(messages[0]);
      record_syslog_to_fd(messages[1]);
      ::signal(SIGXFSZ, SIG_IGN);
      // With SIGXFSZ ignored, a write beyond the limit returns an error instead of killing the
      // child.
      struct rlimit limit = {c.size_limit, c.size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(2);
      }
      ::_exit(lpusb_set_vdisks_config(text.c_str()) == -1 ? 0 : 1);
    }
    ::close(messages[1]);
    // The child exits with 0 when the setter returned -1, 1 when it claimed another result, and 2
    // when the limit could not be set.
    EXPECT_EQ(wait_status(writer), 0) << "the write was not reported as failed";
    std::string raw;
    char chunk[512];
    ssize_t got;
    // Ends at end of file, which comes only because the write end is closed here and the child's
    // copy went with its exit.
    while ((got = ::read(messages[0], chunk, sizeof chunk)) > 0) {
      raw.append(chunk, static_cast<size_t>(got));
    }
    ::close(messages[0]);
    expect_log(parse_log_records(raw), {{LOG_ERR, kWriteFailed, kConfigPath}});
    if (c.old_text_kept) {
      EXPECT_EQ(read_file(kConfigPath), "old text");
    }
  }
}

// Runs one access in a child, while this process holds a lock on the file.
TEST_F(VdisksFiles, ReadersShareWritersWaitAndNothingIsEmptiedBeforeTheLock) {
  enum class Access { kReadConfig, kReadUsage, kWriteConfig };
  struct Case {
    const char* name;
    const char* path;
    int held;
    Access access;
    bool waits;
  };
  // Follows the flock rules: shared locks go together, an exclusive lock goes with no other.
  const Case cases[] = {
      {"reader beside a reader", kConfigPath, LOCK_SH, Access::kReadConfig, false},
      {"usage reader beside a reader", kUsagePath, LOCK_SH, Access::kReadUsage, false},
      {"writer waits for a reader", kConfigPath, LOCK_SH, Access::kWriteConfig, true},
      {"reader waits for a writer", kConfigPath, LOCK_EX, Access::kReadConfig, true},
      {"usage reader waits for a writer", kUsagePath, LOCK_EX, Access::kReadUsage, true},
      {"writer waits for a writer", kConfigPath, LOCK_EX, Access::kWriteConfig, true},
  };
  const std::string usage = "usage 01:02:03 04:05:06 07:08:09";
  set_mode_on(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are renewed for each row, because the configuration file is compared at the end
    // even when the row reads usage.
    store(kConfigPath, std::string(kStored));
    store(kUsagePath, usage);
    // Opened after store, which replaces the file: a lock on the earlier file would not hold up an
    // access to the new one.
    int held = ::open(c.path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, c.held), 0);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(held);  // a copy of it would keep this test's lock
      char buffer[64];
      // The child reports through its exit status, since a failed expectation in it would not
      // reach this process. It leaves with _exit so that the test's destructors and GoogleTest's
      // own ending do not run twice.
      bool ok = false;
      switch (c.access) {
        case Access::kReadConfig:
          ok = lpusb_get_vdisks_config(buffer, sizeof buffer, 0) == 0 &&
               std::strcmp(buffer, kStored) == 0;
          break;
        case Access::kReadUsage:
          ok = lpusb_get_vdisks_usage(buffer, sizeof buffer) == 0 && usage == buffer;
          break;
        case Access::kWriteConfig:
          ok = lpusb_set_vdisks_config("new text") == 0;
          break;
      }
      ::_exit(ok ? 0 : 1);
    }

    ChildState state = wait_exit_or_lock_wait(child);
    EXPECT_EQ(!state.exited, c.waits);
    if (!state.exited) {
      // The waiting writer has not emptied or touched the file.
      EXPECT_EQ(read_file(kConfigPath), kStored);
      ::close(held);
      // The lock must be released first; waiting for the child while still holding it would never
      // end. A child that ended by itself was already reaped, and its status is in state.
      state.status = wait_status(child);
    } else {
      ::close(held);
    }
    EXPECT_EQ(state.status, 0);
    EXPECT_EQ(read_file(kConfigPath), c.access == Access::kWriteConfig ? "new text" : kStored);
  }
  expect_log(logged(), {});
}

// A signal handler receives only the signal number, so the descriptor has to be global.
int g_interrupt_pipe = -1;
// Uses only write, which may be called from a signal handler; the byte tells the parent that the
// handler has run.
void note_interrupt(int) {
  char byte = 1;
  (void)!::write(g_interrupt_pipe, &byte, 1);
}

TEST_F(VdisksFiles, LockWaitInterruptedBySignalsIsRetried) {
#ifdef __SANITIZE_THREAD__
  // Its handler wrapper holds a signal back until the next call it watches,
  // and flock is not one: the handler would only run after the wait.
  GTEST_SKIP() << "ThreadSanitizer delays signal handlers past a flock wait";
#endif
  const std::string usage = "usage 01:02:03 04:05:06 07:08:09";
  store(kUsagePath, usage);
  int held = ::open(kUsagePath, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  int interrupts[2];
  ASSERT_EQ(::pipe2(interrupts, O_CLOEXEC), 0);

  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(held);  // a copy of it would keep this test's lock
    // Set before the handler is installed, so the handler cannot write to -1.
    g_interrupt_pipe = interrupts[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = note_interrupt;  // no SA_RESTART: flock fails with EINTR
    ::sigaction(SIGUSR1, &action, nullptr);
    char buffer[64];
    bool ok = lpusb_get_vdisks_usage(buffer, sizeof buffer) == 0 && usage == buffer;
    ::_exit(ok ? 0 : 1);
  }
  ::close(interrupts[1]);

  // Also makes the first signal well timed: a reader waiting for the lock has installed its
  // handler, while an earlier SIGUSR1 would end it by default.
  ChildState state = wait_exit_or_lock_wait(reader);
  ASSERT_FALSE(state.exited) << "the reader did not wait for the lock";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("signal " + std::to_string(i));
    ASSERT_EQ(::kill(reader, SIGUSR1), 0);
    struct pollfd handled = {interrupts[0], POLLIN, 0};
    // Without this byte, the check below could still see the wait from before the signal and pass
    // without a retry.
    ASSERT_EQ(::poll(&handled, 1, 20000), 1) << "the signal handler did not run";
    char byte;
    ASSERT_EQ(::read(interrupts[0], &byte, 1), 1);
    ASSERT_TRUE(wait_lock_wait(reader)) << "the reader gave up waiting for the lock";
  }
  ::close(held);
  EXPECT_EQ(wait_status(reader), 0);
  ::close(interrupts[0]);
  expect_log(logged(), {});
}

// Writers in other processes replace the texts again and again while
// readers in still others read them: every read must be one whole text.
TEST_F(VdisksFiles, ReadersNeverSeeAnEmptyOrPartialText) {
  // No text is the beginning of another, and each has its own letter and length. A cut text, an
  // empty one, or "bb" followed by leftover a's therefore matches none of them.
  const std::vector<std::string> texts = {std::string(200, 'a'), "bb", std::string(120, 'c')};
  constexpr int kRounds = 300;
  set_mode_on(false);
  // The files must exist before the readers start, because a missing one gives the default
  // configuration or a failed usage read.
  store(kConfigPath, texts[0]);
  store(kUsagePath, texts[0]);

  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int round = 0; round < kRounds; ++round) {
        // The writers are one text apart: in round 0 the first writes texts[0] and the second
        // texts[1], so they compete with different contents.
        const std::string& text = texts[static_cast<size_t>(round + writer) % texts.size()];
        // ok stands last so that the call is made even after an earlier failure, which keeps the
        // load on the readers for all rounds.
        ok = lpusb_set_vdisks_config(text.c_str()) == 0 && ok;
        ok = lpusb_set_vdisks_usage(text.c_str()) == 0 && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (int reader = 0; reader < 3; ++reader) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto whole = [&texts](const char* seen) {
        for (const std::string& text : texts) {
          if (text == seen) {
            return true;
          }
        }
        return false;
      };
      bool ok = true;
      for (int round = 0; round < kRounds; ++round) {
        // Room for the 256 characters a configuration read can return plus the terminator, so even
        // the 200 character text is never refused or cut.
        char config[257];
        char usage[257];
        ok = lpusb_get_vdisks_config(config, sizeof config, 0) == 0 && whole(config) && ok;
        ok = lpusb_get_vdisks_usage(usage, sizeof usage) == 0 && whole(usage) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    EXPECT_EQ(wait_status(pid), 0) << "process " << pid;
  }
  expect_log(logged(), {});
}

}  // namespace
}  // namespace lpusb_test
