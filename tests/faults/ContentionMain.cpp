// main of the contention tests: as root, a private mount namespace with a
// tmpfs over /var is entered before GoogleTest starts, while the process
// has one thread, so the vdisk files at their fixed paths are this test's
// alone. Without root the vdisk test skips.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/faults/PrivateVar.h"

namespace faults_test {

bool g_privateVar = false;
std::string g_privateVarReason = "not tried";

}  // namespace faults_test

int main(int argc, char** argv) {
  using faults_test::g_privateVar;
  using faults_test::g_privateVarReason;
  if (geteuid() != 0) {
    g_privateVarReason = "needs root for a private mount namespace";
  } else if (unshare(CLONE_NEWNS) != 0 ||
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", "/var", "tmpfs", 0, "mode=0755") != 0) {
    g_privateVarReason = std::string("private /var not available: ") + std::strerror(errno);
  } else {
    g_privateVar = true;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
