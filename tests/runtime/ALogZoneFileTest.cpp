// With TZ unset the stamp follows the system's zone file: a controller whose
// zone is changed must not log in the old zone until it restarts. Run as
// root in a forked child with a private mount namespace, where zone files
// of fixed offsets are bound over /etc/localtime; the expected stamps come
// from the test's own UTC-offset oracle.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/tlog/tlog_control.h"
#include "runtime/ALog.h"
#include "tests/runtime/LogTestSupport.h"

namespace {

constexpr char kSystemZone[] = "/etc/localtime";
constexpr char kPlusFive[] = "/usr/share/zoneinfo/Etc/GMT-5";  // UTC+5, no DST
constexpr char kMinusThree[] = "/usr/share/zoneinfo/Etc/GMT+3";
constexpr long kHour = 3600;

// Runs body in a forked child with mounts of its own; its text comes back
// ("" when all went well, "skip: ..." when the set-up is not possible here).
std::string inPrivateMounts(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return "pipe failed";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0)
    return "fork failed";
  if (pid == 0) {
    close(pipeFds[0]);
    std::string result;
    if (geteuid() != 0) {
      result = "skip: needs root for a private mount namespace";
    } else if (unshare(CLONE_NEWNS) != 0 ||
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      result = std::string("skip: no private mount namespace: ") + std::strerror(errno);
    } else {
      result = body();
    }
    (void)!write(pipeFds[1], result.data(), result.size());
    _exit(0);
  }
  close(pipeFds[1]);
  std::string result;
  char chunk[512];
  ssize_t got;
  while ((got = read(pipeFds[0], chunk, sizeof chunk)) != 0) {
    if (got > 0)
      result.append(chunk, static_cast<size_t>(got));
    else if (errno != EINTR)
      break;
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child did not finish";
  return result;
}

std::string bindZone(const char* zone) {
  if (mount(zone, kSystemZone, nullptr, MS_BIND, nullptr) != 0)
    return std::string("binding ") + zone + ": " + std::strerror(errno);
  return "";
}

// One WARNING line; which of the two offsets its stamp shows: the offset,
// or a description of the line when it shows neither.
struct Seen {
  bool ok = false;
  long offset = 0;
  std::string line;
};

Seen logOnce(ALog& sink, const std::vector<long>& offsets) {
  TlogCapture capture;
  const time_t before = std::time(nullptr);
  sink.print(ALog::WARNING, "x\n");
  const time_t after = std::time(nullptr);
  Seen seen;
  const auto lines = capture.lines();
  if (lines.size() != 1)
    return seen;
  seen.line = lines[0].line;
  for (const long offset : offsets) {
    for (const time_t when : {before, after}) {
      if (seen.line == stampAtOffset(when, offset) + "zone -x\n") {
        seen.ok = true;
        seen.offset = offset;
        return seen;
      }
    }
  }
  return seen;
}

TEST(ALogZoneFile, StampFollowsAChangeOfTheSystemZoneWithTZUnset) {
  if (access(kPlusFive, R_OK) != 0 || access(kMinusThree, R_OK) != 0)
    GTEST_SKIP() << "the zone files of the C library are not installed";
  const std::string outcome = inPrivateMounts([]() -> std::string {
    setenv("TLOG_OUTPUT", "none", 1);
    unsetenv("TZ");
    std::string error = bindZone(kPlusFive);
    if (!error.empty())
      return error;
    ALog sink("zone");
    Seen seen = logOnce(sink, {5 * kHour});
    if (!seen.ok)
      return "before the change: " + seen.line;

    // Changed while the process runs; nothing here calls tzset or localtime.
    error = bindZone(kMinusThree);
    if (!error.empty())
      return error;
    // A line of the same second may keep the old zone; within a few
    // seconds (a generous bound) the new one must show, and stay.
    const time_t bound = std::time(nullptr) + 10;
    do {
      seen = logOnce(sink, {5 * kHour, -3 * kHour});
      if (!seen.ok)
        return "after the change: " + seen.line;
      const timespec pause = {0, 20 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    } while (seen.offset != -3 * kHour && std::time(nullptr) < bound);
    if (seen.offset != -3 * kHour)
      return "the old zone stayed: " + seen.line;
    for (int i = 0; i < 20; ++i) {
      seen = logOnce(sink, {-3 * kHour});
      if (!seen.ok)
        return "went back to the old zone: " + seen.line;
    }
    // A sink made now starts in the zone in force.
    ALog fresh("zone");
    seen = logOnce(fresh, {-3 * kHour});
    return seen.ok ? "" : "new sink: " + seen.line;
  });
  if (outcome.rfind("skip: ", 0) == 0)
    GTEST_SKIP() << outcome.substr(6);
  EXPECT_EQ(outcome, "");
}

}  // namespace
