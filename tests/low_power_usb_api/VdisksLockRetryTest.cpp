// The lock step of the vdisk files with flock failing on purpose: waits
// interrupted by signals are retried exactly up to their limit, any other
// failure ends at once, and a lock that cannot be taken is reported and
// leaves the file as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "low_power_usb_api/low_power_usb_api.h"
#include "tests/low_power_usb_api/FlockControl.h"
#include "tests/low_power_usb_api/SyslogRecorder.h"
#include "tests/low_power_usb_api/TestSystem.h"

namespace lpusb_test {
namespace {

constexpr const char kStored[] = "12+34+56+78+90";
constexpr const char kDefault[] = "02+04+08+02+04";
constexpr const char kLockFailed[] = R"(Failed to lock file %s!\n)";
constexpr const char kUsage[] = "usage 01:02:03 04:05:06 07:08:09";
// First call plus this many more when each one is interrupted.
constexpr int kRetries = 1000;

class VdisksLockRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    LPUSB_REQUIRE_PRIVATE_PATHS();
    ready_ = true;
    reset_private_paths();
    // Mode off: the configuration read goes to the file.
    write_file(kMarkerPath, "");
    record_syslog_to(tmp_.file("syslog"));
  }
  void TearDown() override {
    if (ready_) {
      fail_flock_calls(0, 0);
      record_syslog_to("");
    }
  }
  std::vector<LogRecord> logged() const { return read_log_records(tmp_.file("syslog")); }
  void forget_log() { ::unlink(tmp_.file("syslog").c_str()); }

  TempDir tmp_;
  bool ready_ = false;
};

enum class Access { kReadConfig, kReadUsage, kWriteConfig, kWriteUsage };

struct Outcome {
  int result;
  std::string buffer;  // what the caller got (reads), or the file after (writes)
};

Outcome run(Access access) {
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  switch (access) {
    case Access::kReadConfig: {
      int result = lpusb_get_vdisks_config(buffer, sizeof buffer, 0);
      return {result, buffer};
    }
    case Access::kReadUsage: {
      int result = lpusb_get_vdisks_usage(buffer, sizeof buffer);
      return {result, buffer};
    }
    case Access::kWriteConfig:
      return {lpusb_set_vdisks_config("new text"), read_file(kConfigPath).value_or("")};
    case Access::kWriteUsage:
      return {lpusb_set_vdisks_usage("new text"), read_file(kUsagePath).value_or("")};
  }
  return {};
}

TEST_F(VdisksLockRetry, InterruptedWaitsAreRetriedUpToTheLimitOtherFailuresAtOnce) {
  struct AccessCase {
    const char* name;
    Access access;
    const char* path;
    int operation;
    Outcome locked;      // the lock was taken in the end
    Outcome not_locked;  // it never was
  };
  const std::string untouched(63, '#');
  const AccessCase accesses[] = {
      // Without its lock the configuration read falls back to the default.
      {"config read", Access::kReadConfig, kConfigPath, LOCK_SH, {0, kStored}, {0, kDefault}},
      {"usage read", Access::kReadUsage, kUsagePath, LOCK_SH, {0, kUsage}, {-1, untouched}},
      {"config write", Access::kWriteConfig, kConfigPath, LOCK_EX, {0, "new text"}, {-1, kStored}},
      {"usage write", Access::kWriteUsage, kUsagePath, LOCK_EX, {0, "new text"}, {-1, kUsage}},
  };
  struct FailureCase {
    const char* name;
    int failures;
    int error;
    int calls;
    bool locked;
  };
  const FailureCase failures[] = {
      {"no failure", 0, 0, 1, true},
      {"interrupted up to the limit", kRetries, EINTR, kRetries + 1, true},
      {"interrupted once more than the limit", kRetries + 1, EINTR, kRetries + 1, false},
      {"no lock available, no retry", 1, ENOLCK, 1, false},
  };
  for (const AccessCase& a : accesses) {
    for (const FailureCase& f : failures) {
      SCOPED_TRACE(std::string(a.name) + ", " + f.name);
      write_file(kConfigPath, kStored);
      write_file(kUsagePath, kUsage);
      forget_log();
      fail_flock_calls(f.failures, f.error);

      const Outcome got = run(a.access);

      const Outcome& want = f.locked ? a.locked : a.not_locked;
      EXPECT_EQ(got.result, want.result);
      EXPECT_EQ(got.buffer, want.buffer);
      const std::vector<int> calls = flock_calls();
      EXPECT_EQ(calls.size(), static_cast<size_t>(f.calls));
      for (int operation : calls) {
        ASSERT_EQ(operation, a.operation) << "a waiting lock of the right kind";
      }
      std::vector<ExpectedLog> expected;
      if (!f.locked) {
        expected.push_back({LOG_ERR, kLockFailed, a.path});
      }
      expect_log(logged(), expected);
      fail_flock_calls(0, 0);
    }
  }
}

// A program started by another thread while a vdisk access holds its lock
// must not inherit the descriptor: it would keep the lock after the access.
TEST_F(VdisksLockRetry, ProgramStartedDuringAnAccessDoesNotKeepTheLock) {
  const Access accesses[] = {Access::kReadConfig, Access::kReadUsage, Access::kWriteConfig,
                             Access::kWriteUsage};
  for (const Access access : accesses) {
    SCOPED_TRACE(static_cast<int>(access));
    write_file(kConfigPath, kStored);
    write_file(kUsagePath, kUsage);
    start_program_in_next_lock();
    EXPECT_EQ(run(access).result, 0);
    const pid_t program = program_started_in_lock();
    ASSERT_GT(program, 0) << "no program was started during the access";
    const bool config = access == Access::kReadConfig || access == Access::kWriteConfig;
    const int fd = ::open(config ? kConfigPath : kUsagePath, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the program kept the access's lock";
    ::close(fd);
    ::kill(program, SIGKILL);
    EXPECT_NE(wait_status(program), -1);
  }
}

}  // namespace
}  // namespace lpusb_test
