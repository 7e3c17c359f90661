// rp-host under a stalled system log: /dev/log is a socket of the test's
// own that nobody reads, its queue full before the program starts. The C
// library's syslog() would block there for good; the program's own must
// drop the message and let a set finish, stored and audited, and rp-host
// serve must answer another user's reads while sets are under way.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/support/AdminState.h"
#include "tests/host/support/BasicAuth.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/PrivateDev.h"
#include "tests/support/TempDir.h"

namespace {

const char kProgram[] = RP_HOST_PROGRAM;

constexpr long kSetBoundMs = 10000;
// Another user's read while sets are under way.
constexpr long kReadBoundMs = 1000;
// Sets of the low-power mode at once: more than the server's four readers.
constexpr int kServeSets = 8;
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

// In the child: a private /dev with a stalled /dev/log, or why there is
// none in the file "unavailable" under `dir` and the child's end.
void stallLogOrExit(const std::string& dir) {
  std::string unavailable = enterPrivateDev();
  if (unavailable.empty())
    unavailable = stallDevLog();
  if (!unavailable.empty()) {
    writeFile(dir + "/unavailable", unavailable);
    ::_exit(0);
  }
}

// rp-host's own state under `dir`, whatever the test's environment says.
EnvChanges stateUnder(const std::string& dir) {
  return {{"XDG_STATE_HOME", dir.c_str()},
          {"TOV_STORE", nullptr},
          {"TOV_KEY_FILE", nullptr},
          {"ZELT_CONTROL_EXIT", nullptr}};
}

// In the child: stall the log, run the set, then read back with get and
// audit, each result into a file under `dir`.
void runUnderStalledLog(const std::string& dir) {
  stallLogOrExit(dir);
  const EnvChanges env = stateUnder(dir);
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

// Runs `body` in a child of its own process group, up to the bound; false
// when it was killed.
bool runChild(const std::string& dir, void (*body)(const std::string&)) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    body(dir);
    ::_exit(0);
  }
  if (child < 0)
    return false;
  ::setpgid(child, child);
  return waitBounded(child);
}

// "status ms" lines, one per answer.
struct Timed {
  int status = 0;
  long ms = 0;
};

std::vector<Timed> readTimed(const std::string& path) {
  std::vector<Timed> lines;
  std::istringstream in(rp_test::read_file(path).value_or(""));
  Timed t;
  while (in >> t.status >> t.ms)
    lines.push_back(t);
  return lines;
}

long msSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// In the child: stall the log, start rp-host serve on the state under
// `dir`, send kServeSets PATCHes of the low-power mode as "admin" at once
// and, until each is answered, GET the manager as "oper". Each answer's
// status and time go into sets.result and reads.result.
void serveUnderStalledLog(const std::string& dir) {
  stallLogOrExit(dir);
  try {
    ServerProcess server({}, stateUnder(dir), {}, dir + "/serve.err");
    const int port = server.port();
    auto timedSend = [port](const std::string& method, const std::string& headers,
                            const std::string& body) {
      const auto start = std::chrono::steady_clock::now();
      RawConnection connection("127.0.0.1", port);
      connection.send(closingRequest(method, "/redfish/v1/Managers/bmc", port, headers, body));
      const int status = connection.read(static_cast<int>(kChildBoundMs)).status;
      return std::to_string(status) + " " + std::to_string(msSince(start)) + "\n";
    };
    const std::string oper = basicAuthorization("oper", "oper pw");
    const std::string admin = basicAuthorization("admin", "admin pw");
    // Both passwords checked (and known) first: the times below are the
    // sets' and the lanes', not a hash's.
    timedSend("GET", oper, "");
    timedSend("GET", admin, "");
    std::vector<std::string> sets(kServeSets);
    std::atomic<int> pending{kServeSets};
    std::vector<std::thread> threads;
    for (int i = 0; i < kServeSets; ++i) {
      threads.emplace_back([&, i] {
        const std::string body =
            std::string("{\"Oem\":{\"RemotePresence\":{\"LowPowerUsbEnabled\":") +
            (i % 2 == 0 ? "false" : "true") + "}}}";
        sets[i] = timedSend("PATCH", admin, body);
        --pending;
      });
    }
    // One read at least, however soon the sets are answered.
    std::string reads;
    do {
      reads += timedSend("GET", oper, "");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (pending > 0);
    for (std::thread& thread : threads)
      thread.join();
    std::string all;
    for (const std::string& line : sets)
      all += line;
    writeFile(dir + "/sets.result", all);
    writeFile(dir + "/reads.result", reads);
    server.stop();
  } catch (const std::exception& e) {
    writeFile(dir + "/serve.failed", e.what());
  }
}

// The file "unavailable" a child left: why there is no stalled log here.
#define SKIP_WITHOUT_STALLED_LOG(dir)                                    \
  do {                                                                   \
    const auto unavailable = rp_test::read_file((dir) + "/unavailable"); \
    if (unavailable)                                                     \
      GTEST_SKIP() << "no stalled /dev/log here: " << *unavailable;      \
  } while (false)

TEST(StalledLogTest, SetReturnsStoredAndAuditedWithinTenSeconds) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: /dev/log is replaced in a private mount namespace";
  rp_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/state").c_str(), 0700), 0);

  const bool ended = runChild(dir.path(), runUnderStalledLog);
  SKIP_WITHOUT_STALLED_LOG(dir.path());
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

// rp-host serve under the stalled log: while "admin" sets the low-power
// mode kServeSets times at once, each "oper" GET of the manager is answered
// within 1 s and each set within 10 s. The log's own bound keeps a set
// short; one that held its worker long (a log that waited seconds) must
// still leave the reads a free worker.
TEST(StalledLogTest, ServeAnswersAnotherUsersGetWithin1sWhileSetsRun) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: /dev/log is replaced in a private mount namespace";
  rp_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(
      setUpAdminAndOperatorState(stateUnder(dir.path()), dir.path() + "/remote-presence"));

  const bool ended = runChild(dir.path(), serveUnderStalledLog);
  SKIP_WITHOUT_STALLED_LOG(dir.path());
  ASSERT_FALSE(rp_test::read_file(dir.path() + "/serve.failed").has_value())
      << *rp_test::read_file(dir.path() + "/serve.failed") << "\n"
      << rp_test::read_file(dir.path() + "/serve.err").value_or("");
  ASSERT_TRUE(ended) << "the sets and reads had not finished after " << kChildBoundMs << " ms";
  const std::vector<Timed> sets = readTimed(dir.path() + "/sets.result");
  ASSERT_EQ(sets.size(), static_cast<size_t>(kServeSets));
  for (const Timed& set : sets) {
    EXPECT_EQ(set.status, 200) << "a set after " << set.ms << " ms";
    EXPECT_LT(set.ms, kSetBoundMs) << "a set under a stalled /dev/log took " << set.ms << " ms";
  }
  const std::vector<Timed> reads = readTimed(dir.path() + "/reads.result");
  ASSERT_FALSE(reads.empty());
  for (const Timed& read : reads) {
    EXPECT_EQ(read.status, 200) << "a read after " << read.ms << " ms";
    EXPECT_LT(read.ms, kReadBoundMs)
        << "another user's GET took " << read.ms << " ms while sets ran under a stalled /dev/log";
  }
  std::printf("under a stalled /dev/log: %zu reads beside %d sets, the slowest set %ld ms\n",
              reads.size(), kServeSets,
              std::max_element(sets.begin(), sets.end(), [](const Timed& a, const Timed& b) {
                return a.ms < b.ms;
              })->ms);
}

}  // namespace
