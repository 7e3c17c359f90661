// Failure to create the child, and the order in which the processes of a
// background start run, through the fork seam of this binary.

#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "systemsecure/systemsecure.h"
#include "tests/systemsecure/ForkSeam.h"
#include "tests/systemsecure/TestSupport.h"

namespace systemsecure_test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class ExecForkFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_fork_seam();
    clear_syslog_records();
  }
  void TearDown() override { reset_fork_seam(); }

  TempDir m_dir;
};

TEST_F(ExecForkFailure, NoChildGivesMinusOneSilently) {
  const std::string marker = m_dir.file("ran");
  const std::string script = "touch " + marker;
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  for (const int background : {0, 1}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    reset_fork_seam();
    fail_every_fork();
    CaptureStdout();
    EXPECT_EQ(system_exec_command(argv, nullptr, background), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(fork_calls(), 1);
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
    EXPECT_EQ(fork_calls(), 0);
    EXPECT_FALSE(path_exists(m_dir.file("output")));
    EXPECT_TRUE(syslog_records().empty());
  }
}

// The switch itself: with it off, the real fork runs the program.
TEST_F(ExecForkFailure, ForwardsToTheRealForkWhenNotFailing) {
  const char* argv[] = {"sh", "-c", "exit 5", nullptr};
  EXPECT_EQ(system_exec_command(argv, nullptr, 0), 5);
  EXPECT_EQ(fork_calls(), 1);
}

// The program of a background start is made by an intermediate child; when
// that one cannot fork, the call fails as a failed fork does.
TEST_F(ExecForkFailure, IntermediateChildThatCannotForkGivesMinusOneSilently) {
  const std::string marker = m_dir.file("ran");
  const std::string script = "touch " + marker;
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  const std::optional<int> outcome = run_in_child([&argv] {
    fail_fork_call(2);
    const int result = system_exec_command(argv, nullptr, 1);
    return count_children() == 0 ? result : 1000;
  });
  EXPECT_EQ(outcome, -1);
  EXPECT_FALSE(path_exists(marker));
  EXPECT_TRUE(syslog_records().empty());
}

// Waits (bounded) for a file that a background program writes.
std::optional<std::string> wait_for_file(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    if (std::optional<std::string> text = read_file(path)) {
      if (!text->empty() && text->back() == '\n') {
        return text;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// The program's own setpgid counts when it runs before the intermediate
// child's: after its exec the other one can no longer move it.
TEST_F(ExecForkFailure, ProgramLeadsItsGroupWhenItRunsFirst) {
  const std::string record = m_dir.file("group");
  // Its own process id and process group, from /proc.
  const std::string script = "read -r p c s pp g r </proc/$$/stat; echo \"$p $g\" >" + record;
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  delay_fork_parent(2, 300000);  // the intermediate child, after its fork
  ASSERT_EQ(system_exec_command(argv, nullptr, 1), 0);
  const std::optional<std::string> seen = wait_for_file(record);
  ASSERT_TRUE(seen.has_value()) << "the background program did not run";
  std::istringstream fields(*seen);
  long pid = 0;
  long group = 0;
  fields >> pid >> group;
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, static_cast<long>(getpgrp()));
}

// Starts `true` with the program held before its own setpgid; run in a
// process that is a child subreaper, so the orphaned program comes to it.
// 0 when the program led its own group as the call returned.
int groupOfASlowProgramAtReturn() {
  delay_fork_child(2, 300000);
  const char* argv[] = {"true", nullptr};
  if (system_exec_command(argv, nullptr, 1) != 0)
    return 1;
  const std::vector<pid_t> children = children_of_self();
  if (children.size() != 1)
    return 2;
  const bool own_group = getpgid(children[0]) == children[0];
  int status = 0;
  waitpid(children[0], &status, 0);
  return own_group ? 0 : 3;
}

// The intermediate child sets the group too, so it exists when the call
// returns although the program has not run yet.
TEST_F(ExecForkFailure, GroupExistsWhenTheCallReturnsThoughTheProgramIsSlow) {
  constexpr int kNoSubreaper = 100;
  int flag = 0;
  std::optional<int> outcome;
  if (prctl(PR_GET_CHILD_SUBREAPER, &flag, 0, 0, 0) == 0 && flag != 0) {
    outcome = groupOfASlowProgramAtReturn();
  } else {
    outcome = run_in_child([] {
      if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        return kNoSubreaper;
      return groupOfASlowProgramAtReturn();
    });
  }
  if (outcome == kNoSubreaper)
    GTEST_SKIP() << "this process cannot become a child subreaper";
  EXPECT_EQ(outcome, 0);
}

}  // namespace
}  // namespace systemsecure_test
