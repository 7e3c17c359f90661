#include "host/state/StateFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/app/ToolNamespace.h"
#include "tests/host/support/HostProcess.h"
#include "tests/support/TempDir.h"

namespace {

TEST(StateFolderTest, DefaultFolderFollowsTheXdgRule) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
    const char* warning;  // part of it; null: none
  };
  const Case cases[] = {
      {"/x/state", "/home/u", "/x/state/remote-presence", nullptr},
      {nullptr, "/home/u", "/home/u/.local/state/remote-presence", nullptr},
      {"", "/home/u", "/home/u/.local/state/remote-presence", nullptr},
      // A relative XDG_STATE_HOME does not count, and the warning names it.
      {"rel/state", "/home/u", "/home/u/.local/state/remote-presence",
       "XDG_STATE_HOME=rel/state is not an absolute path; ignored"},
      {"~/state", "/home/u", "/home/u/.local/state/remote-presence", "XDG_STATE_HOME='~/state'"},
      {"rel", nullptr, "", "XDG_STATE_HOME=rel is not"},
      {nullptr, nullptr, "", nullptr},
      {nullptr, "", "", nullptr},
      {"/x", nullptr, "/x/remote-presence", nullptr},
  };
  for (const Case& c : cases) {
    const std::string label =
        std::string(c.xdg ? c.xdg : "null") + " " + (c.home ? c.home : "null");
    std::string warning = "left from before";
    EXPECT_EQ(defaultStateFolder(c.xdg, c.home, warning), c.expected) << label;
    if (c.warning == nullptr)
      EXPECT_EQ(warning, "") << label;
    else
      EXPECT_NE(warning.find(c.warning), std::string::npos) << label << ": " << warning;
  }
}

TEST(StateFolderTest, ShellWordsSurviveTheShell) {
  struct Case {
    const char* text;
    const char* word;
  };
  const Case cases[] = {
      {"/usr/bin/rp-host", "/usr/bin/rp-host"},
      {"/d/my store.db", "'/d/my store.db'"},
      {"/d/it's.db", "'/d/it'\\''s.db'"},
      {"/d/$HOME`x`;y", "'/d/$HOME`x`;y'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shellWord(c.text), c.word) << c.text;
    // The shell gives back the text itself.
    const HostRun echo = runProgram("/bin/sh", {"-c", "printf %s " + shellWord(c.text)}, {});
    EXPECT_EQ(echo.out, c.text) << shellWord(c.text);
  }
}

TEST(StateFolderTest, EverythingLivesBesideTheStore) {
  const StateLayout layout = stateLayoutFor("/var/lib/rp/store.db");
  EXPECT_EQ(layout.folder, "/var/lib/rp");
  EXPECT_EQ(layout.marker, "/var/lib/rp/low_power_usb_disabled");
  EXPECT_EQ(layout.toolJournal, "/var/lib/rp/zelt_control.journal");
  EXPECT_EQ(layout.toolState, "/var/lib/rp/zelt_control.state");
  EXPECT_EQ(layout.toolStatus, "/var/lib/rp/zelt_control.status");
  EXPECT_EQ(stateLayoutFor("store.db").folder, ".");
  EXPECT_EQ(stateLayoutFor("/store.db").marker, "/low_power_usb_disabled");
}

TEST(StateFolderTest, MakeFoldersCreatesMissingParentsPrivately) {
  rp_test::TempDir temp;
  const std::string deep = temp.path() + "/a/b/c";
  std::string error;
  ASSERT_TRUE(makeFolders(deep, error)) << error;
  struct stat info;
  ASSERT_EQ(stat(deep.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 077, 0u);
  // Again: nothing to do, still fine.
  EXPECT_TRUE(makeFolders(deep, error)) << error;
}

TEST(StateFolderTest, MakeFoldersRefusesAFileInTheWay) {
  rp_test::TempDir temp;
  const std::string file = temp.path() + "/plain";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  std::string error;
  EXPECT_FALSE(makeFolders(file, error));
  EXPECT_NE(error.find(file), std::string::npos) << error;
  EXPECT_FALSE(makeFolders(file + "/below", error));
  EXPECT_FALSE(makeFolders("", error));
}

TEST(ToolNamespaceTest, OverlayOptionRefusesSeparatorsInPaths) {
  struct Case {
    const char* upper;
    const char* lower;
    const char* expected;
  };
  const Case cases[] = {
      {"/opt/rp/libexec/rp-host", "/usr/sbin", "lowerdir=/opt/rp/libexec/rp-host:/usr/sbin"},
      {"/a:b", "/usr/sbin", ""},
      {"/a,upperdir=/x", "/usr/sbin", ""},
      {"/tools", "/u:sbin", ""},
      {"", "/usr/sbin", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlayLowerOption(c.upper, c.lower), c.expected) << c.upper << " " << c.lower;
  }
}

}  // namespace
