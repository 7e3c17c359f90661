/*
 * Process-level fixtures of the low_power_usb_api tests: the private mount
 * namespace that gives the fixed paths (/var/aps_vdisks_*, /mnt/jffs2/...,
 * and /dev/log) to the test alone (folders and files come from tests/support), and waits on child
 * processes and on lock waiters seen in /proc/locks.
 */
#ifndef RP_TESTS_LOW_POWER_USB_API_TESTSYSTEM_H
#define RP_TESTS_LOW_POWER_USB_API_TESTSYSTEM_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace lpusb_test {

constexpr const char kConfigPath[] = "/var/aps_vdisks_config";
constexpr const char kUsagePath[] = "/var/aps_vdisks_usage";
constexpr const char kMarkerDir[] = "/mnt/jffs2";
constexpr const char kMarkerPath[] = "/mnt/jffs2/low_power_usb_disabled";

// Called first thing in main, before any thread exists: as root, a private
// mount namespace with tmpfs over /var and /mnt and an empty /mnt/jffs2, and
// a tmpfs over /dev holding only null, zero and urandom (and no log socket).
// Also makes this process the reaper of its orphaned descendants, so a
// detached worker can be waited for.
void enter_private_paths();
// Null when the fixed paths are private to this process, else why not.
const char* private_paths_unavailable();
// Empties the private /var and /mnt again, with an empty /mnt/jffs2.
void reset_private_paths();

using rp_test::path_exists;
using rp_test::read_file;
using rp_test::read_lines;
using rp_test::TempDir;
using rp_test::write_file;

// True while pid waits for a flock (a "->" line of /proc/locks).
bool is_flock_waiter(pid_t pid);

struct ChildState {
  bool exited = false;  // else: seen waiting for a lock
  int status = -1;      // wait status when exited
};
// Waits until child pid has ended or is seen waiting for a lock, whichever
// comes first (bounded, fails the test past the bound).
ChildState wait_exit_or_lock_wait(pid_t pid);
// Waits until pid is again seen waiting for a lock (bounded).
bool wait_lock_wait(pid_t pid);
// waitpid without EINTR; returns the wait status, -1 on failure.
int wait_status(pid_t pid);
// True while some child (an adopted worker included) has not ended.
bool has_live_child();
// Children of this process that have not ended (zombies left out).
std::vector<pid_t> live_children();
// Waits for every remaining child; their wait statuses.
std::vector<int> wait_all_children();

}  // namespace lpusb_test

#define LPUSB_REQUIRE_PRIVATE_PATHS()                                  \
  do {                                                                 \
    if (const char* why = ::lpusb_test::private_paths_unavailable()) { \
      GTEST_SKIP() << why;                                             \
    }                                                                  \
  } while (0)

#endif  // RP_TESTS_LOW_POWER_USB_API_TESTSYSTEM_H
