// rp-host end to end: the program itself, spawned with a fresh state
// folder, against the stand-in store, the plug-in and the control tool.

#include <dirent.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/host/support/HostProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// Spawns the host program anew for nearly each command and judges it by what a caller can see:
// exit status, the two output streams and the files left in the state folder. As no process
// outlives its command, a later get, events or audit shows what an earlier set really stored.
// RpHostTest gives a test its own temporary home and the runner. Two fixtures build on it, one
// running the program as an unprivileged user, the other inside a private mount namespace where
// the store's folder is full or read-only. Tests that need root, a system tool or a namespace skip
// when it is not to be had.
const char kProgram[] = RP_HOST_PROGRAM;

// Compared as a whole with what a get without names prints, so the order of the lines and the last
// newline count as much as the values.
const char kDefaults[] =
    "kvmEnabled=1\n"
    "kvmMaxSessions=4\n"
    "kvmPort=5900\n"
    "vmMaxSessions=1\n"
    "kvmEncEnabled=1\n"
    "vmEnabled=1\n"
    "vmEncEnabled=0\n"
    "lowPowerUsbEnabled=1\n";

// Looked for in standard error to tell a machine that cannot carry the overlay, where a test
// skips, from a real failure.
const char kNoNamespace[] = "no private mount namespace";

class RpHostTest : public ::testing::Test {
 protected:
  // The fixture makes the home but not this folder below it, so its presence after a run tells
  // that the program wrote state.
  std::string stateFolder() const { return m_home.path() + "/remote-presence"; }

  // A null value unsets the variable, so settings in the tester's own environment cannot leak into
  // the run. The extra changes go in last and win, which is how a test sets ZELT_CONTROL_EXIT to 3
  // for one run.
  HostRun run(const std::vector<std::string>& args, EnvChanges extra = {}) {
    EnvChanges env = {{"XDG_STATE_HOME", m_home.path().c_str()},
                      {"TOV_STORE", nullptr},
                      {"TOV_KEY_FILE", nullptr},
                      {"ZELT_CONTROL_EXIT", nullptr}};
    for (const auto& change : extra)
      env[change.first] = change.second;
    return runTarget(kProgram, args, env);
  }

  // The eight values, read by a process of their own.
  std::string storedValues() {
    const HostRun get = run({"get"});
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // The caller still gets whatever was printed.
    EXPECT_EQ(get.status, 0) << get.err;
    return get.out;
  }

  std::string storedEvents() {
    const HostRun events = run({"events"});
    EXPECT_EQ(events.status, 0) << events.err;
    return events.out;
  }

  rp_test::TempDir m_home;
};

// Lines of `text` that hold `part`.
size_t countLines(const std::string& text, const std::string& part) {
  size_t lines = 0;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    // A last line without a newline ends at the text's end. For "a\nb" the second round finds
    // none, takes end as 3 and sets begin to 4, which ends the loop.
    if (end == std::string::npos)
      end = text.size();
    // A line counts once, however often it holds the part.
    if (text.substr(begin, end - begin).find(part) != std::string::npos)
      ++lines;
    begin = end + 1;
  }
  return lines;
}

// The names in `folder`, sorted.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // The message stands in the list as if it were a name, so a comparison with the expected entries
  // fails and shows the reason.
  if (dir == nullptr)
    return {"(cannot open " + folder + ")"};
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order, and the callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(RpHostTest, FreshStateFolderIsSeededWithTheEightDefaults) {
  // Without this the get could be reading an older store, and the test would say nothing about
  // seeding.
  ASSERT_FALSE(rp_test::path_exists(stateFolder()));
  const HostRun get = run({"get"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, kDefaults);
  EXPECT_TRUE(rp_test::path_exists(stateFolder() + "/store.db"));
}

TEST_F(RpHostTest, StateFolderFallsBackToHomeWithoutXdgStateHome) {
  // The first round leaves the variable unset, the second gives a relative path. The cast is
  // needed because nullptr and a string literal have no common type for the list to deduce.
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/state"}) {
    // A home per round, since the message about a new store, checked below, appears just when the
    // store is first made.
    rp_test::TempDir home;
    const HostRun get = runTarget(kProgram, {"get", "kvmPort"},
                                  {{"XDG_STATE_HOME", xdg}, {"HOME", home.path().c_str()}});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "kvmPort=5900\n");
    const std::string folder = home.path() + "/.local/state/remote-presence";
    EXPECT_TRUE(rp_test::path_exists(folder + "/store.db")) << (xdg != nullptr ? xdg : "unset");
    // A relative one is not ignored silently.
    const bool warned =
        get.err.find(
            "rp-host: XDG_STATE_HOME=relative/state is not an absolute path; ignored, "
            "as the XDG Base Directory rule says; using " +
            folder + "\n") != std::string::npos;
    // Checks both directions at once: the warning must be there for the relative path and must be
    // missing when the variable is unset.
    EXPECT_EQ(warned, xdg != nullptr) << get.err;
    EXPECT_NE(get.err.find("rp-host: new store created at " + folder + "/store.db\n"),
              std::string::npos)
        << get.err;
  }
}

// Where there is no state yet, the commands that only look create none
// (no folder, no store, no lock file) and say there is nothing, exit 0;
// get still seeds the default store.
TEST_F(RpHostTest, LookingAtNoStateCreatesNoneAndSaysSo) {
  struct Case {
    std::vector<std::string> args;
    const char* said;  // the one line on standard error
    int status;
  };
  const Case cases[] = {
      {{"events"}, "rp-host: no change events delivered yet\n", 0},
      {{"--json", "events"}, "rp-host: no change events delivered yet\n", 0},
      {{"audit"}, "rp-host: no setting changes recorded yet\n", 0},
      {{"users"},
       "rp-host: no users yet; add the first one with: " RP_HOST_PROGRAM
       " useradd NAME --role admin\n",
       0},
      {{"userdel", "alice"}, "rp-host: no user is called alice\n", 1},
      {{"passwd", "alice"}, "rp-host: no user is called alice\n", 1},
  };
  for (const Case& c : cases) {
    const HostRun look = run(c.args);
    EXPECT_EQ(look.status, c.status) << c.args[0] << "\n" << look.err;
    EXPECT_EQ(look.out, "") << c.args[0];
    EXPECT_EQ(look.err, c.said) << c.args[0];
    EXPECT_FALSE(rp_test::path_exists(stateFolder())) << c.args[0];
  }
  // With the folder there but nothing in it yet: still nothing made.
  ASSERT_EQ(mkdir(stateFolder().c_str(), 0700), 0);
  // The same cases again, with the folder now in place: a command that took its presence as proof
  // of a store would give itself away here.
  for (const Case& c : cases)
    EXPECT_EQ(run(c.args).err, c.said) << c.args[0];
  EXPECT_EQ(entriesOf(stateFolder()), std::vector<std::string>()) << "left behind";

  const HostRun get = run({"get", "kvmPort"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.err.find("new store created at " + stateFolder() + "/store.db"), std::string::npos)
      << get.err;
  // Only the first run makes it.
  EXPECT_EQ(run({"get", "kvmPort"}).err.find("new store created"), std::string::npos);
  // By now a store exists while still no event does, so the message must not depend on the store
  // being absent.
  EXPECT_NE(run({"events"}).err.find("rp-host: no change events delivered yet\n"),
            std::string::npos);
}

// A given store's folder is never made: a slip in the path would start
// afresh with the defaults.
TEST_F(RpHostTest, AStoreInAFolderThatDoesNotExistIsAnError) {
  rp_test::TempDir other;
  const std::string missing = other.path() + "/no/such";
  for (const char* command : {"get", "set", "events", "users", "audit"}) {
    std::vector<std::string> args = {"--store", missing + "/store.db", command};
    // A set without an assignment is a usage error with exit status 2, which would hide the error
    // about the folder.
    if (std::string(command) == "set")
      args.push_back("kvmPort=443");
    const HostRun run1 = run(args);
    EXPECT_EQ(run1.status, 1) << command << "\n" << run1.err;
    EXPECT_EQ(run1.err, "rp-host: --store " + missing + "/store.db: the folder " + missing +
                            " does not exist (make it first, or give another path)\n")
        << command;
    // Looks at the topmost missing folder, so a path made only in part is caught as well.
    EXPECT_FALSE(rp_test::path_exists(other.path() + "/no")) << command;
  }
  EXPECT_FALSE(rp_test::path_exists(stateFolder()));
}

TEST_F(RpHostTest, SetPersistsAndARestartDoesNotReseed) {
  const HostRun set = run({"set", "kvmPort=443"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "changed kvmPort=443\nevent=gui_event_rp_config_changed\n");

  // A second process opens the store again. Had it seeded the defaults anew, the port would read
  // 5900.
  const HostRun get = run({"get", "kvmPort"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "kvmPort=443\n");
}

TEST_F(RpHostTest, StoreOptionPutsStateBesideTheGivenFile) {
  rp_test::TempDir other;
  // Both levels are made by hand, as the program refuses a store whose folder does not exist.
  ASSERT_EQ(mkdir((other.path() + "/deep").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((other.path() + "/deep/er").c_str(), 0700), 0);
  const std::string store = other.path() + "/deep/er/rp.db";
  // One value that lands in the store and one that leaves a marker file, to show that both follow
  // the given path.
  const HostRun set = run({"--store", store, "set", "kvmMaxSessions=9", "lowPowerUsbEnabled=0"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_TRUE(rp_test::path_exists(store));
  EXPECT_TRUE(rp_test::path_exists(other.path() + "/deep/er/low_power_usb_disabled"));
  // The default store stays untouched.
  EXPECT_EQ(storedValues(), kDefaults);
  // Also covers the spelling with an equals sign, where the runs above pass the path as an
  // argument of its own.
  const HostRun get = run({"--store=" + store, "get", "kvmMaxSessions"});
  EXPECT_EQ(get.out, "kvmMaxSessions=9\n");
}

TEST_F(RpHostTest, OneEventPerRequestAndNoneForAnUnchangedValue) {
  // Three changes in one request must share a single event, so the event line comes once, after
  // the three names.
  const HostRun three = run({"set", "kvmPort=443", "kvmMaxSessions=8", "vmMaxSessions=2"});
  EXPECT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(three.out,
            "changed kvmPort=443\nchanged kvmMaxSessions=8\nchanged vmMaxSessions=2\n"
            "event=gui_event_rp_config_changed\n");
  std::string events = storedEvents();
  EXPECT_EQ(countLines(events, "event=gui_event_rp_config_changed"), 1u) << events;

  // The value is the one stored a moment ago. The count of 2 after the next set shows that this
  // run added no event.
  const HostRun same = run({"set", "kvmMaxSessions=8"});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "unchanged kvmMaxSessions=8\nevent=none\n");

  const HostRun another = run({"set", "vmMaxSessions=3"});
  EXPECT_EQ(another.status, 0) << another.err;
  events = storedEvents();
  EXPECT_EQ(countLines(events, "event=gui_event_rp_config_changed"), 2u) << events;
  // Newest last: ids grow down the list.
  const size_t first = events.find("id=");
  const size_t second = events.find("id=", first + 1);
  ASSERT_NE(second, std::string::npos);
  // The 3 skips "id=", and stoll stops at the first character that is no digit, so the rest of the
  // line need not be cut off.
  EXPECT_LT(std::stoll(events.substr(first + 3)), std::stoll(events.substr(second + 3)));
}

// The last argument doubles as the label in failure messages, so the assignment that matters
// should stand last.
struct RefusedCase {
  std::vector<std::string> args;
  int status;
  const char* diagnostic;  // part of standard error
};

TEST_F(RpHostTest, RefusedAndInvalidWritesChangeNothing) {
  // Exit status 3 means the connection may not write; 4 means the write was tried and a value was
  // not taken. The port cases cover a number above the 16-bit range, zero and a text.
  const RefusedCase cases[] = {
      {{"--read-only", "set", "kvmPort=443"}, 3, "Insufficient privileges."},
      {{"--read-only", "set", "vmEnabled=0", "kvmMaxSessions=7"}, 3, "Insufficient privileges."},
      {{"set", "kvmPort=70000"}, 4, "kvmPort=70000"},
      {{"set", "kvmPort=0"}, 4, "kvmPort=0"},
      {{"set", "kvmPort=abc"}, 4, "kvmPort=abc"},
      {{"set", "kvmMaxSessions=abc"}, 4, "kvmMaxSessions=abc"},
      {{"set", "kvmEncEnabled=x"}, 4, "kvmEncEnabled=x"},
  };
  for (const RefusedCase& c : cases) {
    const std::string label = c.args[c.args.size() - 1];
    const HostRun set = run(c.args);
    EXPECT_EQ(set.status, c.status) << label << "\n" << set.err;
    EXPECT_NE(set.err.find(c.diagnostic), std::string::npos) << label << "\n" << set.err;
    // The word "unchanged" holds "changed" too, so this rules out both reports.
    EXPECT_EQ(set.out.find("changed"), std::string::npos) << label << "\n" << set.out;
  }
  // Checked once after the loop: all the cases share one folder, so a write by any of them would
  // show here or in the events.
  EXPECT_EQ(storedValues(), kDefaults);
  EXPECT_EQ(storedEvents(), "");
  // One of the read-only requests asked for vmEnabled=0. The missing journal shows that it did not
  // get as far as the control tool.
  EXPECT_FALSE(rp_test::path_exists(stateFolder() + "/zelt_control.journal"));
}

TEST_F(RpHostTest, ARejectedPortLeavesTheOtherValuesOfTheRequestToThePlugin) {
  const HostRun set = run({"set", "kvmPort=70000", "kvmMaxSessions=6"});
  // One rejected name is enough for exit status 4, even though the other name was stored and an
  // event went out for it.
  EXPECT_EQ(set.status, 4) << set.err;
  EXPECT_EQ(
      set.out,
      "rejected kvmPort=70000\nchanged kvmMaxSessions=6\nevent=gui_event_rp_config_changed\n");
  const HostRun get = run({"get", "kvmPort", "kvmMaxSessions"});
  EXPECT_EQ(get.out, "kvmPort=5900\nkvmMaxSessions=6\n");
}

// The trail keeps what was asked for, not what the store still holds, and
// what became of it.
TEST_F(RpHostTest, TheAuditTrailRecordsTheRequestedValueOfARejectedWrite) {
  ASSERT_EQ(run({"set", "kvmPort=70000", "kvmMaxSessions=6"}).status, 4);
  const HostRun audit = run({"audit"});
  ASSERT_EQ(audit.status, 0) << audit.err;
  EXPECT_EQ(countLines(audit.out, " (command line) kvmPort 5900 -> 70000: rejected"), 1u)
      << audit.out;
  EXPECT_EQ(countLines(audit.out, " (command line) kvmMaxSessions 4 -> 6: changed"), 1u)
      << audit.out;
}

TEST_F(RpHostTest, ReadOnlyConnectionStillReads) {
  // No store exists yet at this point, so the read-only option must not get in the way of seeding
  // the defaults either.
  const HostRun get = run({"--read-only", "get", "kvmPort"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "kvmPort=5900\n");
}

TEST_F(RpHostTest, AFailedReadNamesThePropertyAndExitsFive) {
  // Makes the store that the next step damages.
  ASSERT_EQ(run({"get"}).status, 0);
  // A text where the agent reads an integer: that read fails.
  const std::string store = stateFolder() + "/store.db";
  // Writes straight into the store under the property's internal name, past the checks a set would
  // make.
  const HostRun put =
      runTarget(RP_STORE_PUT, {"rp_int_max_vm_sessions", "many"}, {{"TOV_STORE", store.c_str()}});
  ASSERT_EQ(put.status, 0) << put.err;

  const HostRun get = run({"get"});
  EXPECT_EQ(get.status, 5);
  EXPECT_NE(get.err.find("cannot read vmMaxSessions"), std::string::npos) << get.err;
  EXPECT_EQ(get.err.find("cannot read kvmPort"), std::string::npos) << get.err;
  std::string expected = kDefaults;
  // The 15 is the length of "vmMaxSessions=1", so the name stays and its value becomes empty. The
  // kvmMaxSessions line ends in the same letters, but its value is 4, so the search passes over
  // it.
  expected.replace(expected.find("vmMaxSessions=1"), 15, "vmMaxSessions=");
  EXPECT_EQ(get.out, expected);

  // The damaged property is not asked for here, so it must not spoil the exit status.
  const HostRun one = run({"get", "kvmPort"});
  EXPECT_EQ(one.status, 0) << one.err;
}

TEST_F(RpHostTest, VirtualMediaCommandsReachTheStandInTool) {
  // Noted before the first run, because a machine may have such a tool of its own. The last check
  // compares with this instead of demanding that the path be empty.
  const bool toolOnMachine = rp_test::path_exists("/sbin/zelt_control");
  const HostRun off = run({"set", "vmEnabled=0"});
  if (off.err.find(kNoNamespace) != std::string::npos) {
    GTEST_SKIP() << "rp-host could not lay the stand-in over /sbin here: " << off.err;
  }
  EXPECT_EQ(off.status, 0) << off.err;
  const HostRun on = run({"set", "vmEnabled=1"});
  EXPECT_EQ(on.status, 0) << on.err;

  // The journal holds one line per call in the order made, so this proves that each set called the
  // tool exactly once. The state file shows where the service ended up.
  EXPECT_EQ(rp_test::read_file(stateFolder() + "/zelt_control.journal").value_or(""),
            "svcdisable --type rm\nsvcenable --type rm\n");
  EXPECT_EQ(rp_test::read_file(stateFolder() + "/zelt_control.state").value_or(""), "enabled\n");
  // The plug-in writes nothing and announces nothing for vmEnabled.
  EXPECT_EQ(off.out, "applied vmEnabled=0\nevent=none\n");
  EXPECT_EQ(storedEvents(), "");
  // The overlay lived in rp-host's namespace only.
  EXPECT_EQ(rp_test::path_exists("/sbin/zelt_control"), toolOnMachine);
}

// Measured before: with the tool failing (or missing) a set printed
// "applied vmEnabled=0" and exited 0 while a get still showed 1.
TEST_F(RpHostTest, AFailingControlToolMakesTheSetNotApplied) {
  // The variable makes the control tool end with status 3. It is set for this run alone, so the
  // get further down and the last set meet a working tool.
  const HostRun off = run({"set", "vmEnabled=0"}, {{"ZELT_CONTROL_EXIT", "3"}});
  if (off.err.find(kNoNamespace) != std::string::npos) {
    GTEST_SKIP() << "rp-host could not lay the stand-in over /sbin here: " << off.err;
  }
  EXPECT_EQ(off.status, 4) << off.err;
  // The value in brackets is what is in force after the attempt. The service was not switched off,
  // so it is still 1.
  EXPECT_EQ(off.out, "not applied vmEnabled=0 (stored 1)\nevent=none\n") << off.err;
  EXPECT_NE(off.err.find("rp-host: not applied vmEnabled=0: "), std::string::npos) << off.err;
  EXPECT_NE(off.err.find("\"svcdisable --type rm\" ended with exit status 3"), std::string::npos)
      << off.err;
  EXPECT_EQ(run({"get", "vmEnabled"}).out, "vmEnabled=1\n");
  // The plug-in's own part is as before: the command ran once.
  EXPECT_EQ(rp_test::read_file(stateFolder() + "/zelt_control.journal").value_or(""),
            "svcdisable --type rm\n");

  // Comes after the journal check, since this set calls the tool again and would spoil the
  // comparison with a single line.
  const HostRun json = run({"--json", "set", "vmEnabled=0"}, {{"ZELT_CONTROL_EXIT", "3"}});
  EXPECT_EQ(json.status, 4) << json.err;
  EXPECT_NE(json.out.find("\"vmEnabled\":{\"outcome\":\"not applied\""), std::string::npos)
      << json.out;

  // Once the tool works the same set is applied.
  const HostRun works = run({"set", "vmEnabled=0"});
  EXPECT_EQ(works.status, 0) << works.err;
  EXPECT_EQ(works.out, "applied vmEnabled=0\nevent=none\n");
}

// Runs rp-host as an unprivileged user, optionally through a wrapper that
// leaves it in a user namespace without an id map (which may not make
// another one). Needs root to switch users.
class RpHostUnprivilegedTest : public RpHostTest {
 protected:
  // The order matters: only root can give the folder away and switch users. A skip raised here
  // keeps the test's body from running.
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "switching to an unprivileged user needs root";
    for (const char* tool : {kSetpriv, kUnshare}) {
      if (!rp_test::path_exists(tool))
        GTEST_SKIP() << tool << " is missing";
    }
    // The temporary folder belongs to root, and the unprivileged user must be able to make the
    // state folder in it.
    ASSERT_EQ(chown(m_home.path().c_str(), kNobody, kNobody), 0);
    // A trial run that touches no state. It finds out whether the other user can reach and execute
    // the program at all, which fails for instance when a parent folder is closed to others.
    const HostRun help = runAsNobody({}, {"--help"});
    if (help.status != 0)
      GTEST_SKIP() << "an unprivileged user cannot run rp-host here: " << help.err;
  }

  // Builds one command line from the outside in: setpriv drops the privileges, then comes the
  // optional wrapper, then the program. The wrapper thus already runs as the unprivileged user.
  HostRun runAsNobody(const std::vector<std::string>& prefix,
                      const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    all.insert(all.end(), prefix.begin(), prefix.end());
    // The program may take more than one word to start, as when an emulator stands in front of it.
    for (const std::string& word : targetCommand(kProgram))
      all.push_back(word);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(kSetpriv, all,
                      {{"XDG_STATE_HOME", m_home.path().c_str()},
                       {"TOV_STORE", nullptr},
                       {"ZELT_CONTROL_EXIT", nullptr}});
  }

  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  static constexpr const char* kUnshare = "/usr/bin/unshare";
  // The same number is spelled out in the setpriv options above; the two must change together, or
  // the user would not own its home folder.
  static const uid_t kNobody = 65534;
};

TEST_F(RpHostUnprivilegedTest, UserNamespaceCarriesTheStandInWithoutRoot) {
  const HostRun off = runAsNobody({}, {"set", "vmEnabled=0"});
  if (off.err.find(kNoNamespace) != std::string::npos) {
    GTEST_SKIP() << "this system allows no user namespace: " << off.err;
  }
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(rp_test::read_file(stateFolder() + "/zelt_control.journal").value_or(""),
            "svcdisable --type rm\n");
}

// The user namespace made for the overlay must not carry CAP_DAC_OVERRIDE
// past it: a store file the user made read-only refuses the write.
TEST_F(RpHostUnprivilegedTest, FilePermissionsHoldInsideTheUserNamespace) {
  // Seeding as the same user makes it the owner of the store, so the mode set below applies to it
  // as owner.
  const HostRun seed = runAsNobody({}, {"get"});
  if (seed.err.find(kNoNamespace) != std::string::npos)
    GTEST_SKIP() << "this system allows no user namespace: " << seed.err;
  ASSERT_EQ(seed.status, 0) << seed.err;
  // Leaves the owner the right to read and nothing more. Root would pass over this mode, which is
  // why the test needs another user.
  ASSERT_EQ(chmod((stateFolder() + "/store.db").c_str(), 0400), 0);
  const HostRun set = runAsNobody({}, {"set", "kvmPort=2222"});
  EXPECT_EQ(set.status, 4) << set.err;
  EXPECT_EQ(set.out, "not stored kvmPort=2222 (stored 5900)\nevent=none\n") << set.err;
  EXPECT_NE(set.err.find("rp_int_kelm_port to the store"), std::string::npos) << set.err;
  EXPECT_NE(set.err.find("readonly database"), std::string::npos) << set.err;
  // Reading must still work, and the port must be the one from before the refused write.
  EXPECT_EQ(runAsNobody({}, {"get", "kvmPort"}).out, "kvmPort=5900\n");
}

TEST_F(RpHostUnprivilegedTest, WithoutAnyNamespaceItSaysSoOnceAndGoesOn) {
  // The unshare wrapper puts the program into a user namespace without an id map, where it cannot
  // set up the overlay.
  const HostRun off = runAsNobody({kUnshare, "--user"}, {"set", "vmEnabled=0"});
  const size_t first = off.err.find(kNoNamespace);
  ASSERT_NE(first, std::string::npos) << off.err;
  // Searching on from just behind the first match shows that the notice is not repeated.
  EXPECT_EQ(off.err.find(kNoNamespace, first + 1), std::string::npos) << off.err;
  // /sbin/zelt_control was not the stand-in, so its journal saw nothing and
  // the service state stayed: the command did not work, and the set says so.
  EXPECT_FALSE(rp_test::path_exists(stateFolder() + "/zelt_control.journal"));
  EXPECT_EQ(off.status, 4) << off.err;
  EXPECT_EQ(off.out, "not applied vmEnabled=0 (stored 1)\nevent=none\n");
  EXPECT_NE(off.err.find("not applied vmEnabled=0: "), std::string::npos) << off.err;
  EXPECT_NE(off.err.find("recorded no call"), std::string::npos) << off.err;

  // The rest of the program does not depend on the namespace.
  const HostRun get = runAsNobody({kUnshare, "--user"}, {"get"});
  // Exit status 0 with the full defaults: the missing overlay costs the control tool and nothing
  // else.
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, kDefaults);
}

// Each line tells what the store holds afterwards, not what was asked.
TEST_F(RpHostTest, SetReportsWhatTheStoreHoldsPerName) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  // The cases share one store. A leading zero makes the port octal: 0443 is 4*64 + 4*8 + 3 = 291.
  // The 2 for kvmEnabled ends up as the 1 already stored. A name given twice gets one line, with
  // the last value asked for, here abc, and the 4 the store still holds.
  const Case cases[] = {
      {{"set", "kvmPort=0443"}, 0, "changed kvmPort=291\nevent=gui_event_rp_config_changed\n"},
      {{"set", "kvmEnabled=2"}, 0, "unchanged kvmEnabled=1\nevent=none\n"},
      {{"set", "kvmMaxSessions=5", "kvmMaxSessions=abc"},
       4,
       "not stored kvmMaxSessions=abc (stored 4)\nevent=none\n"},
      {{"set", "vmEnabled=0", "kvmPort=abc"},
       4,
       "applied vmEnabled=0\nrejected kvmPort=abc\nevent=none\n"},
  };
  for (const Case& c : cases) {
    const std::string label = c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "");
    const HostRun set = run(c.args);
    EXPECT_EQ(set.status, c.status) << label << "\n" << set.err;
    EXPECT_EQ(set.out, c.out) << label << "\n" << set.err;
  }
  // Read by a new process, so the reported 291 and 4 are confirmed from the store itself.
  EXPECT_EQ(run({"get", "kvmPort", "kvmMaxSessions"}).out, "kvmPort=291\nkvmMaxSessions=4\n");
}

TEST_F(RpHostTest, AStoreFileThatIsNoDatabaseIsNeverReportedAsWritten) {
  ASSERT_EQ(run({"get"}).status, 0);
  // The get before it made the folder. These bytes carry no SQLite header, so opening the file may
  // pass while its first use fails.
  rp_test::write_file(stateFolder() + "/store.db", std::string(4096, 'x'));
  const HostRun set = run({"set", "kvmPort=2222", "kvmEncEnabled=0"});
  EXPECT_EQ(set.status, 4) << set.err;
  // The word is "unknown" and not "not stored", because the old value cannot be read back either.
  EXPECT_EQ(set.out, "unknown kvmPort=2222\nunknown kvmEncEnabled=0\nevent=none\n");
  EXPECT_NE(set.err.find("the plug-in reported a failed write"), std::string::npos) << set.err;
  EXPECT_NE(set.err.find("tov: cannot write rp_int_kelm_port to the store"), std::string::npos)
      << set.err;
  EXPECT_NE(set.err.find("file is not a database"), std::string::npos) << set.err;
}

// Another process holds the write lock for longer than the store waits.
TEST_F(RpHostTest, AWriteLockHeldPastTheBusyTimeOutIsAWriteNotStored) {
  ASSERT_EQ(run({"get"}).status, 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((stateFolder() + "/store.db").c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, without waiting for a first write. Readers are still
  // let in, so the program can read back the 5900 it reports.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const HostRun set = run({"set", "kvmPort=2222"});
  // Given up before the checks, so the lock is gone when the get at the end runs.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(set.status, 4) << set.err;
  EXPECT_EQ(set.out, "not stored kvmPort=2222 (stored 5900)\nevent=none\n");
  EXPECT_NE(set.err.find("rp_int_kelm_port to the store " + stateFolder() +
                         "/store.db: database is locked"),
            std::string::npos)
      << set.err;
  EXPECT_NE(set.err.find("TOVClient::setProperty()  Failed to set a value for property: "
                         "rp_int_kelm_port"),
            std::string::npos)
      << set.err;
  // rp-host's own word for it, beside the store's line.
  EXPECT_NE(set.err.find("\nrp-host: store busy: "), std::string::npos) << set.err;
  EXPECT_EQ(run({"get", "kvmPort"}).out, "kvmPort=5900\n");
}

// A request whose outcome never reached the trail, and a line a killed
// writer left torn: `audit` shows the one as "not recorded" and counts the
// other.
TEST_F(RpHostTest, AuditShowsARequestWithoutOutcomeAsNotRecordedAndCountsTornLines) {
  ASSERT_EQ(run({"set", "kvmPort=2000"}).status, 0);
  const std::string trail = stateFolder() + "/audit.log";
  const std::string settled = rp_test::read_file(trail).value_or("");
  // Cuts out the first line with its newline. The trail has a line for the request and a later one
  // for its outcome, and the next check makes sure this is the former.
  const std::string asked = settled.substr(0, settled.find('\n') + 1);
  ASSERT_NE(asked.find("\"outcome\":\"requested\""), std::string::npos) << settled;
  std::string lone = asked;
  // The 11 is the length of the text searched for, so the first character of the request's id is
  // changed. The copy then belongs to no outcome line.
  lone.replace(lone.find("\"request\":\"") + 11, 1, "#");
  // The last piece breaks off inside a key and has no newline, as a write cut short would leave
  // it.
  rp_test::write_file(trail, settled + lone + "{\"time\":1,\"us");
  const HostRun audit = run({"audit"});
  EXPECT_EQ(audit.status, 0) << audit.err;
  EXPECT_EQ(countLines(audit.out, "kvmPort 5900 -> 2000: changed"), 1u) << audit.out;
  EXPECT_EQ(countLines(audit.out, "kvmPort 5900 -> 2000: not recorded"), 1u) << audit.out;
  // Two lines: the settled request and the copy. The torn one must show up in standard error
  // alone.
  EXPECT_EQ(std::count(audit.out.begin(), audit.out.end(), '\n'), 2) << audit.out;
  EXPECT_NE(audit.err.find("rp-host: audit trail " + trail + ": 1 lines could not be read\n"),
            std::string::npos)
      << audit.err;
}

// The store's folder made full or read-only in a private mount namespace
// (util-linux unshare), where rp-host then runs; needs root.
class RpHostFailingDiskTest : public RpHostTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "a tmpfs or a read-only bind mount in a private namespace needs root";
    if (!rp_test::path_exists(kUnshare))
      GTEST_SKIP() << kUnshare << " is missing";
  }

  // Runs `script` with $1 the state folder and the rest rp-host's command.
  HostRun inPrivateMounts(const std::string& script) {
    // The "sh" after the script becomes $0, the folder $1 and the program's words the rest. With
    // private propagation the mounts made inside do not reach the machine, and they vanish with
    // the last process of the namespace.
    std::vector<std::string> args = {"--mount", "--propagation", "private", "/bin/sh",
                                     "-c",      script,          "sh",      m_folder};
    for (const std::string& word : targetCommand(kProgram))
      args.push_back(word);
    return runProgram(kUnshare, args,
                      {{"TOV_STORE", nullptr},
                       {"TOV_KEY_FILE", nullptr},
                       {"XDG_STATE_HOME", m_home.path().c_str()}});
  }

  // Runs `breakFolder` ($dir the state folder, "$@" rp-host), then the set
  // that expectNothingStored checks and a read of its two names into
  // $dir.get; the run's status is the set's.
  HostRun setOnABrokenFolder(const std::string& breakFolder) {
    // The shift leaves just the program's command in "$@". The set's status is saved before the
    // get replaces it. The get's output goes to a file beside the folder, which can still be
    // written when the folder is full or read-only and is still there once the mount is gone.
    return inPrivateMounts(
        "dir=$1; shift\n" + breakFolder +
        "\"$@\" --store \"$dir/store.db\" set kvmPort=2222 kvmEncEnabled=0\n"
        "status=$?\n"
        "\"$@\" --store \"$dir/store.db\" get kvmPort kvmEncEnabled >\"$dir.get\" 2>/dev/null\n"
        "exit $status\n");
  }

  void expectNothingStored(const HostRun& set) {
    if (set.status == kNoMount)
      GTEST_SKIP() << "cannot mount here: " << set.err;
    EXPECT_EQ(set.status, 4) << set.err;
    EXPECT_EQ(set.out,
              "not stored kvmPort=2222 (stored 5900)\nnot stored kvmEncEnabled=0 (stored 1)\n"
              "event=none\n")
        << set.err;
    // The message must name the internal property and the store's path, not merely say that
    // something failed.
    EXPECT_NE(
        set.err.find("tov: cannot write rp_int_kelm_port to the store " + m_folder + "/store.db: "),
        std::string::npos)
        << set.err;
    EXPECT_EQ(rp_test::read_file(m_folder + ".get").value_or(""),
              "kvmPort=5900\nkvmEncEnabled=1\n");
  }

  static constexpr const char* kUnshare = "/usr/bin/unshare";
  // Must match the "exit 90" in the scripts. They use 91 for a preparation that failed, which is
  // not skipped but shows up as a wrong status.
  static const int kNoMount = 90;
  // Can be set from m_home here because a base class's members are constructed before those of the
  // class derived from it.
  const std::string m_folder = m_home.path() + "/state";
};

// The trail's last page has room left for the request (a first set wrote
// it), the store has none.
TEST_F(RpHostFailingDiskTest, AFullDiskIsAWriteNotStored) {
  ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
  // The order is what makes the case: mount an empty tmpfs, let the program write its store and
  // trail while there is room, then fill the rest. The dd is meant to end with an error, and the
  // script goes on after it.
  const HostRun set = setOnABrokenFolder(
      "mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$dir\" || exit 90\n"
      "\"$@\" --store \"$dir/store.db\" set vmMaxSessions=1 >/dev/null 2>&1 || exit 91\n"
      "dd if=/dev/zero of=\"$dir/fill\" bs=4096 >/dev/null 2>&1\n");
  expectNothingStored(set);
  // Either wording will do, since the lack of room may be reported by SQLite or by the system.
  EXPECT_TRUE(set.err.find("database or disk is full") != std::string::npos ||
              set.err.find("No space left on device") != std::string::npos)
      << set.err;
}

// The trail cannot take the request, so nothing runs: not the store's
// writes, not virtual media, not low power.
TEST_F(RpHostFailingDiskTest, AFullOrReadOnlyTrailIsNotRecordedNotChanged) {
  struct Case {
    const char* what;
    const char* breakFolder;
    const char* cause;
  };
  // The preparation here is a get, which records no request, so the trail has no started page with
  // room for one. For the read-only case the folder is first bound onto itself, because the
  // remount needs a mount point to work on.
  const Case cases[] = {
      {"full",
       "mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$dir\" || exit 90\n"
       "\"$@\" --store \"$dir/store.db\" get >/dev/null 2>&1 || exit 91\n"
       "dd if=/dev/zero of=\"$dir/fill\" bs=4096 >/dev/null 2>&1\n",
       "No space left on device"},
      {"read-only",
       "\"$@\" --store \"$dir/store.db\" get >/dev/null 2>&1 || exit 91\n"
       "mount --bind \"$dir\" \"$dir\" && mount -o remount,bind,ro \"$dir\" || exit 90\n",
       "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the folder of the round before, which is empty again as its tmpfs went with the
    // namespace. In the first round there is none and the call fails without harm. The read-only
    // case leaves files in the real folder, so it has to come last.
    rmdir(m_folder.c_str());
    ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
    const HostRun set = inPrivateMounts(
        "dir=$1; shift\n" + std::string(c.breakFolder) +
        "\"$@\" --store \"$dir/store.db\" set vmEnabled=0 lowPowerUsbEnabled=0 kvmPort=2222\n"
        "status=$?\n"
        "\"$@\" --store \"$dir/store.db\" get vmEnabled lowPowerUsbEnabled kvmPort "
        ">\"$dir.get\" 2>/dev/null\n"
        "ls \"$dir\" >\"$dir.ls\"\n"
        "exit $status\n");
    if (set.status == kNoMount)
      GTEST_SKIP() << "cannot mount here: " << set.err;
    EXPECT_EQ(set.status, 4) << set.err;
    // Not even a line per name, because the request is stopped before any of its values is tried.
    EXPECT_EQ(set.out, "");
    EXPECT_NE(set.err.find("rp-host: not recorded, not changed: the audit trail: "),
              std::string::npos)
        << set.err;
    EXPECT_NE(set.err.find(c.cause), std::string::npos) << set.err;
    EXPECT_EQ(rp_test::read_file(m_folder + ".get").value_or(""),
              "vmEnabled=1\nlowPowerUsbEnabled=1\nkvmPort=5900\n");
    // The listing was made inside the namespace after the set, where the folder's real content
    // could be seen.
    const std::string listed = rp_test::read_file(m_folder + ".ls").value_or("");
    EXPECT_EQ(listed.find("low_power_usb_disabled"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("zelt_control.journal"), std::string::npos) << listed;
  }
}

// useradd and passwd on a full disk: the users file is left as it was and
// the message names it, the temporary that could not be written and why.
TEST_F(RpHostFailingDiskTest, AFullDiskLeavesTheUsersFileAndNamesTheFileAndTheError) {
  ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
  // The first useradd runs while there is room and gives the file something to lose; the copy to
  // compare with goes outside the full folder. The two commands under test report their status on
  // standard error, so the script itself can end with 0. The passwords are long enough for the
  // policy, so a refusal can only come from the disk.
  const HostRun run = inPrivateMounts(
      "dir=$1; shift\n"
      "mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$dir\" || exit 90\n"
      "printf 'first pw 12\\n' | \"$@\" --store \"$dir/store.db\" useradd ann --role admin "
      ">/dev/null 2>&1 || exit 91\n"
      "cp \"$dir/users\" \"$dir.before\"\n"
      "dd if=/dev/zero of=\"$dir/fill\" bs=4096 >/dev/null 2>&1\n"
      "printf 'second pw 12\\n' | \"$@\" --store \"$dir/store.db\" useradd bob --role operator\n"
      "echo \"useradd $?\" >&2\n"
      "printf 'third pw 123\\n' | \"$@\" --store \"$dir/store.db\" passwd ann\n"
      "echo \"passwd $?\" >&2\n"
      "cmp -s \"$dir/users\" \"$dir.before\" || echo 'users changed' >&2\n");
  if (run.status == kNoMount)
    GTEST_SKIP() << "cannot mount here: " << run.err;
  // A first useradd that failed would show here as 91.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string users = m_folder + "/users";
  const std::string line =
      "rp-host: " + users + " not changed: write " + users + ".new: No space left on device\n";
  // countLines looks inside single lines, so the newline is cut off the expected text. Two matches
  // are wanted, one from useradd and one from passwd.
  EXPECT_EQ(countLines(run.err, line.substr(0, line.size() - 1)), 2u) << run.err;
  EXPECT_NE(run.err.find("useradd 1\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("passwd 1\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("users changed"), std::string::npos) << run.err;
}

// An emptied store is no fresh start: the values a user set would come
// back as the defaults without a word.
TEST_F(RpHostTest, AnEmptyStoreIsAnErrorNamingItUnlessAskedToStartAfresh) {
  ASSERT_EQ(run({"set", "kvmPort=2222"}).status, 0);
  const std::string store = stateFolder() + "/store.db";
  // Just the store is emptied; the rest of the folder stays as the set left it.
  ASSERT_EQ(truncate(store.c_str(), 0), 0);
  // A serve that accepted the empty store would go on running, so this case also depends on the
  // refusal coming at start-up.
  const std::vector<std::vector<std::string>> commands = {
      {"get"}, {"set", "kvmPort=2223"}, {"serve", "--listen", "127.0.0.1:0"}};
  for (const std::vector<std::string>& args : commands) {
    const std::string& command = args.front();
    const HostRun refused = run(args);
    EXPECT_EQ(refused.status, 1) << command << ": " << refused.err;
    EXPECT_NE(refused.err.find(store + ": empty (0 bytes)"), std::string::npos)
        << command << ": " << refused.err;
  }
  // The refused commands must leave the file as it was. It also makes sure that the run with
  // --new-store below still meets an empty store.
  EXPECT_EQ(rp_test::read_file(store).value_or("x"), "");

  const HostRun afresh = run({"--new-store", "get"});
  EXPECT_EQ(afresh.status, 0) << afresh.err;
  EXPECT_EQ(afresh.out, kDefaults);
  EXPECT_NE(afresh.err.find(store + " is empty; starting afresh with the defaults"),
            std::string::npos)
      << afresh.err;
}

TEST_F(RpHostTest, AStoreMissingBesideATrailOfChangesIsMadeAnewWithAWarning) {
  ASSERT_EQ(run({"set", "kvmPort=2222"}).status, 0);
  const std::string store = stateFolder() + "/store.db";
  // Takes away the store but leaves the trail that the set wrote, and it is the trail that calls
  // for the warning.
  ASSERT_EQ(unlink(store.c_str()), 0);
  const HostRun get = run({"get"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, kDefaults);
  EXPECT_NE(get.err.find("warning: " + store +
                         " is missing beside an audit trail of changes; it is made anew and the "
                         "settings are back to the defaults"),
            std::string::npos)
      << get.err;
  // A first start has no trail and says nothing of the kind.
  rp_test::TempDir other;
  // Uses another home, where neither a store nor a trail has ever been.
  const HostRun first = runTarget(
      kProgram, {"get"}, {{"XDG_STATE_HOME", other.path().c_str()}, {"TOV_STORE", nullptr}});
  EXPECT_EQ(first.err.find("missing beside"), std::string::npos) << first.err;
}

TEST_F(RpHostTest, LowPowerUsbSwitchesTheMarkerInTheStateFolder) {
  const std::string marker = stateFolder() + "/low_power_usb_disabled";
  const HostRun off = run({"set", "lowPowerUsbEnabled=0"});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_TRUE(rp_test::path_exists(marker));
  EXPECT_EQ(run({"get", "lowPowerUsbEnabled"}).out, "lowPowerUsbEnabled=0\n");
  // The reconfiguration found the stand-in on the search path.
  EXPECT_NE(
      rp_test::read_file(stateFolder() + "/zelt_control.journal").value_or("").find("recfg\n"),
      std::string::npos);

  const HostRun on = run({"set", "lowPowerUsbEnabled=1"});
  EXPECT_EQ(on.status, 0) << on.err;
  // Switching back on has to remove the marker, since its mere presence means disabled.
  EXPECT_FALSE(rp_test::path_exists(marker));
}

TEST_F(RpHostTest, PluginThatCannotBeUsedIsAClearError) {
  struct Case {
    std::string plugin;
    const char* reason;  // the loader's words
  };
  // Two ways for loading to fail: the file cannot be opened, or it opens but lacks the entry point
  // rpHandlerInit.
  const Case cases[] = {
      {m_home.path() + "/no-such-plugin.so", "cannot open shared object file"},
      // A real library, but not a plug-in.
      {std::string(RP_NOT_A_PLUGIN), "undefined symbol: rpHandlerInit"},
  };
  for (const Case& c : cases) {
    const HostRun get = run({"--plugin", c.plugin, "get"});
    EXPECT_NE(get.status, 0);
    EXPECT_NE(get.err.find(c.plugin), std::string::npos) << get.err;
    EXPECT_NE(get.err.find(c.reason), std::string::npos) << get.err;
    EXPECT_EQ(get.out, "");
  }
}

TEST_F(RpHostTest, GivenPluginIsTheOneThatServes) {
  // The echoed value differs from any the store would give, so it can only come from the plug-in
  // named on the command line.
  const HostRun echo = run({"--plugin", RP_ECHO_PLUGIN, "get", "kvmPort"});
  EXPECT_EQ(echo.status, 0) << echo.err;
  EXPECT_EQ(echo.out, "kvmPort=echo\n");

  // A name the loaded plug-in does not serve is a failed read.
  const HostRun unserved = run({"--plugin", RP_ECHO_PLUGIN, "get", "kvmPort", "kvmEnabled"});
  EXPECT_EQ(unserved.status, 5);
  // The name that could be read is still printed, although the run as a whole ends with 5.
  EXPECT_EQ(unserved.out, "kvmPort=echo\n");
  EXPECT_NE(unserved.err.find("serves no property kvmEnabled"), std::string::npos) << unserved.err;

  const HostRun silent = run({"--plugin", RP_SILENT_PLUGIN, "get"});
  // A plug-in that loads but registers nothing is a start-up failure with status 1, not a failed
  // read with 5.
  EXPECT_EQ(silent.status, 1);
  EXPECT_NE(silent.err.find("registered no handler factory"), std::string::npos) << silent.err;
  EXPECT_EQ(silent.out, "");
}

TEST_F(RpHostTest, UsageErrorsExitWithTwo) {
  // Names must match to the letter: a different case or a trailing space is refused. The last case
  // leaves an option without its value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"get", "kvmport"},
      {"get", "kvmPort "},
      {"set"},
      {"set", "kvmPort"},
      {"set", "KvmPort=1"},
      {"events", "extra"},
      {"--bogus", "get"},
      {"get", "--plugin"},
  };
  for (const auto& args : cases) {
    const HostRun bad = run(args);
    std::string label;
    for (const std::string& arg : args)
      label += "[" + arg + "]";
    EXPECT_EQ(bad.status, 2) << label;
    // One line that says what is wrong and where to look, not the whole
    // usage text.
    EXPECT_EQ(bad.err.compare(0, 9, "rp-host: "), 0) << label << "\n" << bad.err;
    // If the first newline is also the last character, the message is exactly one line.
    EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1) << label << "\n" << bad.err;
    EXPECT_NE(bad.err.find("; see rp-host --help\n"), std::string::npos) << label << bad.err;
    EXPECT_EQ(bad.out, "") << label;
  }
  EXPECT_EQ(run({"get", "kvmport"}).err,
            "rp-host: unknown name kvmport (did you mean kvmPort?); see rp-host --help\n");
  // None of the wrong command lines may leave a trace, so the arguments have to be checked before
  // any state is made.
  EXPECT_FALSE(rp_test::path_exists(stateFolder()));

  const HostRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.compare(0, 14, "usage: rp-host"), 0) << help.out;
  // What exit 1 means for the user commands, with the policy's figures.
  EXPECT_NE(help.out.find("1 start-up failed, or a user command (useradd, userdel,\n"
                          "passwd, users) not done"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("rule (8 to 128 characters"), std::string::npos) << help.out;
}

// The prompt on a terminal names the user it asks for, and the password
// typed there meets the same rules as one on standard input.
TEST_F(RpHostTest, ThePasswordPromptNamesTheUser) {
  // More than one word means that an emulator starts the program, while the child below executes
  // the program directly.
  if (targetCommand(kProgram).size() != 1)
    GTEST_SKIP() << "a terminal for the emulator is not the program's";
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error, so everything it
  // shows arrives at the one descriptor held here.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0) << "no pseudo terminal here";
  if (child == 0) {
    setenv("XDG_STATE_HOME", m_home.path().c_str(), 1);
    execl(kProgram, kProgram, "useradd", "alice", "--role", "admin", static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit ends the child without running the exit handlers it
    // inherited from the test program.
    _exit(127);
  }
  std::string seen;
  std::string all;  // everything the terminal showed
  // Reads until `text` shows (or the terminal closes); answers with `reply`.
  const auto expectThen = [&](const std::string& text, const std::string& reply) {
    char buffer[256];
    // A prompt may arrive in pieces, so the text is gathered until the whole of it is there.
    while (seen.find(text) == std::string::npos) {
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      // On Linux, reading from a terminal whose other side has closed fails instead of returning
      // 0, so both count as the end.
      if (n <= 0)
        return false;
      seen.append(buffer, static_cast<size_t>(n));
      all.append(buffer, static_cast<size_t>(n));
    }
    // Forgets what was matched, so the next prompt has to come from new output. The variable `all`
    // keeps everything for the checks at the end.
    seen.clear();
    return write(terminal, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
  };
  EXPECT_TRUE(expectThen("Password for alice: ", "short\n")) << seen;
  EXPECT_TRUE(expectThen("Password for alice again: ", "short\n")) << seen;
  char buffer[256];
  ssize_t n;
  // Reads until the child closes the terminal. Doing this before waitpid collects the refusal
  // message and keeps the child from blocking on output that nobody reads.
  while ((n = read(terminal, buffer, sizeof buffer)) > 0)
    all.append(buffer, static_cast<size_t>(n));
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The two entries agree, so the status of 1 comes from the length rule: "short" has 5 characters
  // and the least is 8.
  EXPECT_EQ(WEXITSTATUS(status), 1) << all;
  EXPECT_NE(all.find("password refused: a password is 8 to 128 characters"), std::string::npos)
      << all;
  // The typed password is never echoed.
  EXPECT_EQ(all.find("short"), std::string::npos) << all;
  EXPECT_FALSE(rp_test::path_exists(stateFolder() + "/users"));
}

TEST_F(RpHostTest, PluginOutputNeverMixesIntoResults) {
  const HostRun get = run({"get", "kvmPort"});
  EXPECT_EQ(get.out, "kvmPort=5900\n");
  // The plug-in's console line, on descriptor 1 by its contract.
  EXPECT_NE(get.err.find(" RpAgent::postProcessGet"), std::string::npos) << get.err;

  const std::string log = m_home.path() + "/rp-host.log";
  const HostRun logged = run({"--log", log, "set", "kvmMaxSessions=5"});
  EXPECT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.out, "changed kvmMaxSessions=5\nevent=gui_event_rp_config_changed\n");
  // With a log file given, the plug-in's lines must move there entirely and not appear in both
  // places.
  EXPECT_EQ(logged.err.find("RpAgent"), std::string::npos) << logged.err;
  const std::string text = rp_test::read_file(log).value_or("");
  // A console line and a line of the sink.
  EXPECT_NE(text.find("  RpAgent::processSet set( rp_int_max_kvm_sessions, 5 )"), std::string::npos)
      << text;
  EXPECT_NE(text.find("rp-host -RpAgent::processSet set( rp_int_max_kvm_sessions, 5 )"),
            std::string::npos)
      << text;
}

TEST_F(RpHostTest, JsonResults) {
  // The port is asked for twice and must appear once, as a repeated key would make the JSON object
  // ambiguous.
  const HostRun get = run({"--json", "get", "kvmPort", "vmEncEnabled", "kvmPort"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "{\"kvmPort\":\"5900\",\"vmEncEnabled\":\"0\"}\n");

  // The option stands behind the command here and before it in the get above; both places must
  // work.
  const HostRun set = run({"set", "--json", "vmEncEnabled=1"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out,
            "{\"outcomes\":{\"vmEncEnabled\":{\"outcome\":\"changed\",\"requested\":\"1\","
            "\"stored\":\"1\",\"reason\":\"stored\"}},"
            "\"events\":[\"gui_event_rp_config_changed\"]}\n");

  const HostRun events = run({"events", "--json"});
  // The first 8 characters cover the opening of the array and an id that starts with 1, as the set
  // above made the first event in this store.
  EXPECT_EQ(events.out.compare(0, 8, "[{\"id\":1"), 0) << events.out;
  EXPECT_NE(events.out.find("\"event\":\"gui_event_rp_config_changed\",\"value\":0}]"),
            std::string::npos)
      << events.out;
}

}  // namespace
