// main of the plug-in tests. As root it first gives the process a private
// mount namespace, before any thread exists: a tmpfs over /var and /mnt
// (the low-power marker lives in /mnt/jffs2) and an overlay over /usr/sbin
// that holds the KVM control tool stand-in, so /sbin/zelt_control is the
// real path the agent names. The stand-in journals each call into
// /var/zelt_control.journal. Nothing outside the process changes.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/plugin/PluginTestSupport.h"

namespace {

std::string g_skipReason =
    "not root: the KVM control tool and the low-power marker need a "
    "private mount namespace";

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  if (!in || !out)
    return false;
  out << in.rdbuf();
  out.close();
  return out.good() && chmod(to.c_str(), mode) == 0;
}

bool fail(const std::string& why) {
  g_skipReason = "private mount namespace not set up: " + why;
  return false;
}

bool enterPrivateNamespace(const char* tool) {
  if (geteuid() != 0)
    return false;
  if (unshare(CLONE_NEWNS) != 0)
    return fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fail("private /");
  if (mount("tmpfs", "/var", "tmpfs", 0, "mode=0755") != 0)
    return fail("tmpfs /var");
  if (mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") != 0)
    return fail("tmpfs /mnt");
  if (mkdir("/mnt/jffs2", 0755) != 0)
    return fail("/mnt/jffs2");
  // Upper and work folders of the overlay live on the private /var.
  if (mkdir("/var/sbin-upper", 0755) != 0 || mkdir("/var/sbin-work", 0755) != 0) {
    return fail("overlay folders");
  }
  if (!copyFile(tool, "/var/sbin-upper/zelt_control", 0755))
    return fail("copy tool");
  if (mount("overlay", "/usr/sbin", "overlay", 0,
            "lowerdir=/usr/sbin,upperdir=/var/sbin-upper,workdir=/var/sbin-work") != 0) {
    return fail("overlay /usr/sbin");
  }
  if (access("/sbin/zelt_control", X_OK) != 0)
    return fail("/sbin/zelt_control not found");
  setenv("ZELT_CONTROL_JOURNAL", plugin_test::kToolJournal, 1);
  // The reconfiguration command names the tool without a path.
  const char* path = getenv("PATH");
  const std::string search = path != nullptr ? path : "";
  if ((":" + search + ":").find(":/usr/sbin:") == std::string::npos) {
    setenv("PATH", ("/usr/sbin:" + search).c_str(), 1);
  }
  return true;
}

}  // namespace

namespace plugin_test {

const char* const kToolJournal = "/var/zelt_control.journal";

bool g_privateNamespace = false;

const std::string& privateNamespaceSkipReason() {
  return g_skipReason;
}

}  // namespace plugin_test

int main(int argc, char** argv) {
  plugin_test::g_privateNamespace = enterPrivateNamespace(RP_ZELT_CONTROL_TOOL);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
