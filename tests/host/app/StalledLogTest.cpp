// rp-host set under a stalled system log: /dev/log is a socket of the
// test's own that nobody reads, its queue full before the set starts. The
// C library's syslog() would block there for good; the program's own must
// drop the message and let the set finish, stored and audited.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/host/support/HostProcess.h"
#include "tests/support/Files.h"
#include "tests/support/PrivateDev.h"
#include "tests/support/TempDir.h"

namespace {

const char kProgram[] = RP_HOST_PROGRAM;

constexpr long kSetBoundMs = 10000;
// A safety bound for the whole child: past it the child's process group is
// killed, so a set blocked in syslog fails the test instead of hanging it.
constexpr long kChildBoundMs = 25000;

std::string failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A private mount namespace with a /dev of its own, so /dev/log can be the
// test's socket.
std::string enterPrivateDev() {
  if (::unshare(CLONE_NEWNS) != 0)
    return failed("unshare(CLONE_NEWNS)");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("making / private");
  return rp_test::mount_private_dev();
}

// Binds /dev/log (its descriptor left open and never read) and fills its
// queue from a second socket until the kernel refuses more.
std::string stallDevLog() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  const int log = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  if (log < 0 || ::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return failed("binding /dev/log");
  const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  const int small = 4096;
  if (filler < 0 || ::setsockopt(filler, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0 ||
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return failed("connecting to /dev/log");
  const char message[] = "<14>filler: the log is not read";
  for (int sent = 0; sent < 100000; ++sent) {
    if (::send(filler, message, sizeof message - 1, 0) < 0)
      return errno == EAGAIN ? "" : failed("filling /dev/log");
  }
  return "the queue of /dev/log never filled";
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// In the child: stall the log, run the set, then read back with get and
// audit, each result into a file under `dir`. Never returns.
[[noreturn]] void runUnderStalledLog(const std::string& dir) {
  std::string unavailable = enterPrivateDev();
  if (unavailable.empty())
    unavailable = stallDevLog();
  if (!unavailable.empty()) {
    writeFile(dir + "/unavailable", unavailable);
    ::_exit(0);
  }
  const EnvChanges env = {{"XDG_STATE_HOME", dir.c_str()},
                          {"TOV_STORE", nullptr},
                          {"TOV_KEY_FILE", nullptr},
                          {"ZELT_CONTROL_EXIT", nullptr}};
  const std::string store = dir + "/state/store.db";
  const auto start = std::chrono::steady_clock::now();
  const HostRun set = runTarget(kProgram, {"--store", store, "set", "lowPowerUsbEnabled=0"}, env);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  writeFile(dir + "/set.err", set.err);
  writeFile(dir + "/set.result",
            std::to_string(set.status) + " " + std::to_string(elapsed.count()) + "\n");
  const HostRun get = runTarget(kProgram, {"--store", store, "get", "lowPowerUsbEnabled"}, env);
  writeFile(dir + "/get.out", std::to_string(get.status) + "\n" + get.out);
  const HostRun audit = runTarget(kProgram, {"--store", store, "audit"}, env);
  writeFile(dir + "/audit.out", std::to_string(audit.status) + "\n" + audit.out);
  ::_exit(0);
}

// Waits for the child up to the bound; past it kills its whole group and
// says so with false.
bool waitBounded(pid_t child) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return true;
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
    if (ran > kChildBoundMs) {
      ::kill(-child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(StalledLogTest, SetReturnsStoredAndAuditedWithinTenSeconds) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: /dev/log is replaced in a private mount namespace";
  rp_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/state").c_str(), 0700), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    runUnderStalledLog(dir.path());
  }
  ::setpgid(child, child);
  const bool ended = waitBounded(child);

  const auto unavailable = rp_test::read_file(dir.path() + "/unavailable");
  if (unavailable)
    GTEST_SKIP() << "no stalled /dev/log here: " << *unavailable;
  const auto result = rp_test::read_file(dir.path() + "/set.result");
  ASSERT_TRUE(result.has_value()) << "rp-host set had not returned after " << kChildBoundMs
                                  << " ms under a stalled /dev/log (bound " << kSetBoundMs
                                  << " ms); the child was " << (ended ? "ended" : "killed");
  int status = -1;
  long elapsedMs = -1;
  ASSERT_EQ(std::sscanf(result->c_str(), "%d %ld", &status, &elapsedMs), 2) << *result;
  RecordProperty("set_ms", std::to_string(elapsedMs));
  std::printf("rp-host set under a stalled /dev/log returned after %ld ms\n", elapsedMs);
  EXPECT_LT(elapsedMs, kSetBoundMs) << "set under a stalled /dev/log took " << elapsedMs << " ms";
  EXPECT_EQ(status, 0) << "after " << elapsedMs
                       << " ms: " << rp_test::read_file(dir.path() + "/set.err").value_or("");
  ASSERT_TRUE(ended) << "get and audit did not finish within " << kChildBoundMs << " ms";
  EXPECT_EQ(rp_test::read_file(dir.path() + "/get.out").value_or(""), "0\nlowPowerUsbEnabled=0\n");
  const std::string audit = rp_test::read_file(dir.path() + "/audit.out").value_or("");
  EXPECT_EQ(audit.rfind("0\n", 0), 0u) << audit;
  EXPECT_NE(audit.find(" (command line) lowPowerUsbEnabled 1 -> 0: changed"), std::string::npos)
      << audit;
}

}  // namespace
