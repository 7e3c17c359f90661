// The KVM control tool stand-in: which calls it accepts, what it journals,
// the service state it keeps and the status it ends with.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using Args = std::vector<std::string>;

// What one run of the tool left behind. A status of -1 stands for a fork that failed as well as
// for a tool ended by a signal.
struct ToolRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string error_output;
};

// Runs the real tool as a child process and looks at the files it leaves. The tool gets a
// subfolder of its own, while the captured standard error lies beside it, so a test can check that
// the subfolder stayed empty.
class ZeltControl : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = dir_.file("files");
    ASSERT_TRUE(std::filesystem::create_directory(files_));
    // Checked up front, so a missing tool is reported by its path and not as status 127 in every
    // test.
    ASSERT_EQ(::access(RP_ZELT_CONTROL, X_OK), 0) << RP_ZELT_CONTROL;
  }
  std::string journal() const { return files_ + "/journal"; }
  std::string state() const { return files_ + "/state"; }
  std::string record() const { return files_ + "/status"; }

  // Runs the tool with exactly the given settings in its environment.
  ToolRun run(const Args& args, const std::vector<std::string>& settings) {
    const std::string errors = dir_.file("stderr");
    // The pointers refer to the strings in args and settings, which outlive the call. Both arrays
    // are filled before the fork, leaving the child only system calls to make.
    std::vector<const char*> argv = {RP_ZELT_CONTROL};
    for (const std::string& arg : args) {
      argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    // Nothing is inherited from the test's own environment, so a TOV_STORE or ZELT_CONTROL
    // variable set there cannot change a result.
    std::vector<const char*> envp = {"PATH=/usr/bin:/bin"};
    for (const std::string& setting : settings) {
      envp.push_back(setting.c_str());
    }
    envp.push_back(nullptr);
    ToolRun result;
    pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << std::strerror(errno);
      return result;
    }
    if (pid == 0) {
      // The original descriptor closes at the exec, but the copy dup2 makes on standard error does
      // not carry the close-on-exec flag and stays open for the tool.
      int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
        ::_exit(126);
      }
      ::execve(argv[0], const_cast<char* const*>(argv.data()),
               const_cast<char* const*>(envp.data()));
      ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only then is it repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.error_output = rp_test::read_file(errors).value_or("");
    return result;
  }

  rp_test::TempDir dir_{"zelt-control-test"};
  std::string files_;  // where the tool may write
};

TEST_F(ZeltControl, AcceptsItsThreeCallsAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    Args args;
    const char* exit_setting;  // ZELT_CONTROL_EXIT, or null for none
    int status;
    std::optional<std::string> state_after;  // nullopt: no state file
  };
  // Three groups: accepted calls, accepted calls told to end with a given status, and refused
  // calls, which end with 2 whatever status was asked for. Only an accepted enable or disable that
  // ends with 0 writes the state file.
  const Case cases[] = {
      {"reconfigure", {"recfg"}, nullptr, 0, std::nullopt},
      {"enable virtual media", {"svcenable", "--type", "rm"}, nullptr, 0, "enabled\n"},
      {"disable virtual media", {"svcdisable", "--type", "rm"}, nullptr, 0, "disabled\n"},
      {"failing reconfiguration", {"recfg"}, "1", 1, std::nullopt},
      {"failing enable keeps the state", {"svcenable", "--type", "rm"}, "3", 3, std::nullopt},
      {"status 255", {"svcdisable", "--type", "rm"}, "255", 255, std::nullopt},
      {"explicit 0", {"svcdisable", "--type", "rm"}, "0", 0, "disabled\n"},
      {"no arguments", {}, nullptr, 2, std::nullopt},
      {"reconfigure with extra argument", {"recfg", "now"}, nullptr, 2, std::nullopt},
      {"enable without type", {"svcenable"}, nullptr, 2, std::nullopt},
      {"enable of another service", {"svcenable", "--type", "kvm"}, nullptr, 2, std::nullopt},
      {"type before command", {"--type", "rm", "svcenable"}, nullptr, 2, std::nullopt},
      {"unknown command", {"svcrestart", "--type", "rm"}, nullptr, 2, std::nullopt},
      {"refused call ignores the asked status", {"status"}, "0", 2, std::nullopt},
      {"status not a number", {"recfg"}, "one", 2, std::nullopt},
      {"status out of range", {"recfg"}, "256", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without files. An "enabled" left by an earlier case would break those that
    // expect no state file, and old journal lines would break the exact comparison. Removing a
    // file that does not exist is no error here.
    std::filesystem::remove(journal());
    std::filesystem::remove(state());
    std::filesystem::remove(record());
    std::vector<std::string> settings = {"ZELT_CONTROL_JOURNAL=" + journal(),
                                         "ZELT_CONTROL_STATE=" + state(),
                                         "ZELT_CONTROL_STATUS=" + record()};
    // A null leaves the variable out altogether, which is a different case from setting it to 0.
    if (c.exit_setting != nullptr) {
      settings.push_back(std::string("ZELT_CONTROL_EXIT=") + c.exit_setting);
    }

    ToolRun r = run(c.args, settings);

    EXPECT_EQ(r.status, c.status);
    // Rebuilds the line the tool should journal: {"svcenable", "--type", "rm"} becomes "svcenable
    // --type rm". Without arguments it stays empty, so the journal holds a bare newline and the
    // record "2 ", newline.
    std::string joined;
    for (const std::string& arg : c.args) {
      joined += (joined.empty() ? "" : " ") + arg;
    }
    // read_file gives an optional, so a journal that was never written differs from any text and
    // fails the check.
    EXPECT_EQ(rp_test::read_file(journal()), joined + "\n")
        << "every call is journaled, refused ones too";
    EXPECT_EQ(rp_test::read_file(record()), std::to_string(c.status) + " " + joined + "\n")
        << "the status record holds the status the call ended with";
    EXPECT_EQ(std::filesystem::exists(state()), c.state_after.has_value());
    if (c.state_after) {
      EXPECT_EQ(rp_test::read_file(state()), *c.state_after);
    }
    // In this table 2 always means refused, for bad arguments or an unusable ZELT_CONTROL_EXIT. A
    // status that was asked for, such as 3 or 255, must come without a message.
    if (c.status == 2) {
      EXPECT_NE(r.error_output, "") << "no message for a refused call";
    } else {
      EXPECT_EQ(r.error_output, "");
    }
  }
}

TEST_F(ZeltControl, JournalKeepsCallsInOrderAndStateFollowsTheLastChange) {
  // The same settings serve all three runs and nothing is removed between them, so the journal has
  // to grow while the state is replaced.
  const std::vector<std::string> settings = {"ZELT_CONTROL_JOURNAL=" + journal(),
                                             "ZELT_CONTROL_STATE=" + state()};
  EXPECT_EQ(run({"svcenable", "--type", "rm"}, settings).status, 0);
  EXPECT_EQ(rp_test::read_file(state()), "enabled\n");
  EXPECT_EQ(run({"recfg"}, settings).status, 0);
  EXPECT_EQ(rp_test::read_file(state()), "enabled\n")
      << "a reconfiguration changed the service state";
  EXPECT_EQ(run({"svcdisable", "--type", "rm"}, settings).status, 0);
  EXPECT_EQ(rp_test::read_file(state()), "disabled\n");
  EXPECT_EQ(rp_test::read_file(journal()), "svcenable --type rm\nrecfg\nsvcdisable --type rm\n");
}

// Measured on the landed tool: the service state lived only in its own
// file, so a read of vmEnabled after svcdisable still showed the store's 1.
TEST_F(ZeltControl, KeepsTheServiceStateInTheStoreUnderVmBoolEnabled) {
  const std::string store = files_ + "/store.db";
  // No state file is configured here, so the value can only come from the store.
  // ZELT_CONTROL_TOVCTL tells the tool which tovctl to call.
  const std::vector<std::string> base = {"TOV_STORE=" + store,
                                         std::string("ZELT_CONTROL_TOVCTL=") + RP_TOVCTL};
  // Asks the store through tovctl in a process of its own, so only what was really saved counts.
  // It answers "none" when the get fails, as it does before the key is first set, and "?" when the
  // output cannot be read.
  auto stored = [&]() {
    const std::string out = files_ + "/got";
    // The single quotes keep a path with spaces in one piece for the shell that std::system
    // starts.
    const std::string command = std::string("TOV_STORE='") + store + "' '" + RP_TOVCTL +
                                "' get vm_bool_enabled >'" + out + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 ? rp_test::read_file(out).value_or("?") : "none";
  };
  struct Step {
    Args args;
    const char* exit_setting;
    int status;
    const char* stored_after;
  };
  // The steps build on each other in one store. After the disable has stored 0, the enable that
  // ends with 4 must leave 0; after the enable has stored 1, the refused kvm call must leave 1.
  const Step steps[] = {
      {{"recfg"}, nullptr, 0, "none"},
      {{"svcdisable", "--type", "rm"}, nullptr, 0, "0\n"},
      {{"svcenable", "--type", "rm"}, "4", 4, "0\n"},
      {{"svcenable", "--type", "rm"}, nullptr, 0, "1\n"},
      {{"recfg"}, nullptr, 0, "1\n"},
      {{"svcdisable", "--type", "kvm"}, nullptr, 2, "1\n"},
      {{"svcdisable", "--type", "rm"}, "0", 0, "0\n"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> settings = base;
    if (step.exit_setting != nullptr)
      settings.push_back(std::string("ZELT_CONTROL_EXIT=") + step.exit_setting);
    const std::string what = step.args[0] + (step.exit_setting ? " failing" : "");
    EXPECT_EQ(run(step.args, settings).status, step.status) << what;
    EXPECT_EQ(stored(), step.stored_after) << what;
  }
  // A store it cannot write is a failed call, not a quiet success.
  const std::vector<std::string> broken = {"TOV_STORE=" + files_ + "/no/such/folder/store.db",
                                           std::string("ZELT_CONTROL_TOVCTL=") + RP_TOVCTL};
  EXPECT_NE(run({"svcenable", "--type", "rm"}, broken).status, 0);
}

// Measured on the landed tool: with no tovctl on the search path the call
// ended 1 with only the shell's "tovctl: not found", and nothing recorded
// what the call ended with.
TEST_F(ZeltControl, AMissingTovctlIsAFailedCallRecordedWithItsStatus) {
  // The store path itself is usable; only the tovctl path names a file that does not exist, so the
  // failure comes from the missing program.
  const std::vector<std::string> settings = {
      "TOV_STORE=" + files_ + "/store.db", "ZELT_CONTROL_TOVCTL=" + files_ + "/no-tovctl",
      "ZELT_CONTROL_STATE=" + state(), "ZELT_CONTROL_STATUS=" + record()};
  const ToolRun r = run({"svcdisable", "--type", "rm"}, settings);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.error_output.find("cannot keep the service state in the store"), std::string::npos)
      << r.error_output;
  EXPECT_EQ(rp_test::read_file(record()), "1 svcdisable --type rm\n");
  // Appended, so the status of each call stays.
  EXPECT_EQ(run({"recfg"}, settings).status, 0);
  EXPECT_EQ(rp_test::read_file(record()), "1 svcdisable --type rm\n0 recfg\n");
}

TEST_F(ZeltControl, RunsWithoutJournalOrState) {
  EXPECT_EQ(run({"svcenable", "--type", "rm"}, {}).status, 0);
  // A variable that is present but empty must count as not set, just like the missing ones in the
  // run before.
  EXPECT_EQ(run({"recfg"}, {"ZELT_CONTROL_JOURNAL=", "ZELT_CONTROL_STATE="}).status, 0);
  EXPECT_EQ(run({"recfg", "x"}, {}).status, 2);
  // Looks at the folder after all three runs, the refused one included.
  EXPECT_TRUE(std::filesystem::is_empty(files_)) << "wrote a file it was not asked for";
}

}  // namespace
