// Failure to create the child. This binary defines fork itself, so a test can
// make it fail; it forwards to the next definition otherwise.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "systemsecure/systemsecure.h"
#include "tests/systemsecure/TestSupport.h"

namespace {

int g_fork_calls = 0;
bool g_fork_fails = false;

}  // namespace

extern "C" pid_t fork() noexcept {
  ++g_fork_calls;
  if (g_fork_fails) {
    errno = EAGAIN;
    return -1;
  }
  using Fork = pid_t (*)();
  static const Fork next = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
  return next();
}

namespace systemsecure_test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class ExecForkFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fork_calls = 0;
    g_fork_fails = false;
    clear_syslog_records();
  }
  void TearDown() override { g_fork_fails = false; }

  TempDir m_dir;
};

TEST_F(ExecForkFailure, NoChildGivesMinusOneSilently) {
  const std::string marker = m_dir.file("ran");
  const std::string script = "touch " + marker;
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  for (const int background : {0, 1}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    g_fork_calls = 0;
    g_fork_fails = true;
    CaptureStdout();
    EXPECT_EQ(system_exec_command(argv, nullptr, background), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(g_fork_calls, 1);
    EXPECT_FALSE(path_exists(marker));
    EXPECT_TRUE(syslog_records().empty());
  }
}

TEST_F(ExecForkFailure, NoProgramNeverForks) {
  const char* empty[] = {nullptr};
  for (const int background : {0, 1}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    CaptureStdout();
    EXPECT_EQ(system_exec_command(nullptr, nullptr, background), -1);
    EXPECT_EQ(system_exec_command(empty, m_dir.file("output").c_str(), background), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(g_fork_calls, 0);
    EXPECT_FALSE(path_exists(m_dir.file("output")));
    EXPECT_TRUE(syslog_records().empty());
  }
}

// The switch itself: with it off, the real fork runs the program.
TEST_F(ExecForkFailure, ForwardsToTheRealForkWhenNotFailing) {
  const char* argv[] = {"sh", "-c", "exit 5", nullptr};
  EXPECT_EQ(system_exec_command(argv, nullptr, 0), 5);
  EXPECT_EQ(g_fork_calls, 1);
}

}  // namespace
}  // namespace systemsecure_test
