/*
 * Gives the test process its own /var, /mnt and /dev through a mount namespace, and follows child
 * processes through wait calls and /proc/locks. enter_private_paths has to run first: its outcome
 * stays in one string, which private_paths_unavailable hands to the skip macro.
 * reset_private_paths deletes what it finds under /var and /mnt, so it belongs only behind a
 * successful setup. The polling waits share one interval and one bound.
 */
#include "tests/low_power_usb_api/TestSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/Children.h"
#include "tests/support/PrivateDev.h"

namespace lpusb_test {
namespace {

// Not empty from the start, so tests skip when enter_private_paths was never called; an empty
// string means the paths are ready.
std::string g_unavailable = "private paths not set up";
constexpr int kPollMicros = 1000;
constexpr int kPollLimit = 20000;  // 20 s: a safety bound, not a timing

// Reads errno, so call it straight after the call that failed.
std::string failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::string mount_private() {
  if (::geteuid() != 0) {
    return "needs root: the fixed paths under /var and /mnt are given to the test by a private "
           "mount namespace";
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    return failed("unshare(CLONE_NEWNS)");
  }
  // A new namespace keeps the propagation type of its mounts. Under a shared / the tmpfs mounts
  // below would also appear in the namespace left behind, so this must come before them.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failed("making / private");
  }
  for (const char* dir : {"/var", "/mnt"}) {
    if (::mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
      return failed(dir);
    }
  }
  if (::mkdir(kMarkerDir, 0755) != 0) {
    return failed(kMarkerDir);
  }
  return rp_test::mount_private_dev();
}

}  // namespace

void enter_private_paths() {
  g_unavailable = mount_private();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

const char* private_paths_unavailable() {
  return g_unavailable.empty() ? nullptr : g_unavailable.c_str();
}

void reset_private_paths() {
  namespace fs = std::filesystem;
  for (const char* dir : {"/var", "/mnt"}) {
    // Removes the entries but not the folders themselves, which are mount points.
    for (const auto& entry : fs::directory_iterator(dir)) {
      fs::remove_all(entry.path());
    }
  }
  fs::create_directory(kMarkerDir);
}

bool is_flock_waiter(pid_t pid) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // A waiter's line reads like "1: -> FLOCK ADVISORY WRITE 1234 ...". A holder's line has no
    // arrow, so its fields move up by one and "FLOCK" lands in arrow, which does not match.
    std::string number, arrow, kind, advisory, access, owner;
    fields >> number >> arrow >> kind >> advisory >> access >> owner;
    if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid)) {
      return true;
    }
  }
  return false;
}

ChildState wait_exit_or_lock_wait(pid_t pid) {
  ChildState state;
  for (int i = 0; i < kPollLimit; ++i) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      state.exited = true;
      state.status = status;
      return state;
    }
    // An interrupted call is simply tried again in the next round.
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << failed("waitpid");
      return state;
    }
    if (is_flock_waiter(pid)) {
      return state;
    }
    ::usleep(kPollMicros);
  }
  ADD_FAILURE() << "child " << pid << " neither ended nor waited for a lock";
  return state;
}

// Does not reap: if pid ends instead of waiting, this polls to the bound and returns false.
bool wait_lock_wait(pid_t pid) {
  for (int i = 0; i < kPollLimit; ++i) {
    if (is_flock_waiter(pid)) {
      return true;
    }
    ::usleep(kPollMicros);
  }
  return false;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

bool has_live_child() {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT: look without reaping; si_pid stays 0 while all are running.
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid == 0;
}

std::vector<pid_t> live_children() {
  std::vector<pid_t> children;
  for (const rp_test::ChildProcess& child : rp_test::children_of_this_process()) {
    if (child.state != "Z") {
      children.push_back(child.pid);
    }
  }
  return children;
}

std::vector<int> wait_all_children() {
  std::vector<int> statuses;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(-1, &status, 0);
    if (done > 0) {
      statuses.push_back(status);
    } else if (errno != EINTR) {
      // Without WNOHANG the call blocks until a child ends, so the normal way out is ECHILD, when
      // none is left.
      return statuses;
    }
  }
}

}  // namespace lpusb_test
