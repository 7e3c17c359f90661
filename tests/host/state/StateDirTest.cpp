// The state layer: the folder refused when others may change it, no file
// in it opened through a link, temporaries made anew and cleared at start,
// and one serve per folder.
#include "host/state/StateDir.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "host/app/ServerCertificate.h"
#include "host/auth/UsersFile.h"
#include "host/core/AuditTrail.h"
#include "host/redfish/Subscriptions.h"
#include "host/state/ServiceUuid.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// Successive sequences make distinct entries that chain: sequence 1 gives time 1766400000001 and
// the change "1" to "2", and sequence 2 then starts from "2".
AuditEntry oneChange(int sequence) {
  AuditEntry e;
  e.timeMs = 1766400000000LL + sequence;
  e.user = "alice";
  e.name = "kvmPort";
  e.oldValue = std::to_string(sequence);
  e.newValue = std::to_string(sequence + 1);
  e.outcome = "changed";
  return e;
}

// What a planted link points at: a copy of the system's passwd file, or a
// text of its kind where there is none.
std::string victimText() {
  // Only the text is taken from the system file. The tests write it to a file in a temporary
  // folder and aim the links there, so a write that gets through damages a copy.
  return rp_test::read_file("/etc/passwd").value_or("root:x:0:0:root:/root:/bin/sh\n");
}

// One row of the table that both link tests walk. The test for links to nothing ignores `refused`,
// since neither outcome may create the target.
struct LinkCase {
  const char* planted;  // the name in the folder that is a link
  const char* use;
  // Returns whether the operation succeeded; in a refused row it must also leave an error that
  // names the planted path.
  std::function<bool(const std::string& folder, std::string& error)> run;
  bool refused;  // else the link is replaced, never written through
};

// Serves the rows for both audit.log and audit.lock, so an append has to meet a link at either
// name.
bool appendOne(const std::string& folder, std::string& error) {
  return AuditTrail(folder).append({oneChange(1)}, error);
}

// Shared by three rows: the users file, its lock and its replacement temporary. The link is the
// one thing planted in the folder, so no alice exists beforehand.
bool addAlice(const std::string& folder, std::string& error) {
  return addUser(folder + "/users", "alice", UserRole::Admin, "correct horse", PasswordPolicy(),
                 error);
}

// The certificate itself is dropped; the rows need just the result and the error text.
bool selfMadeCertificate(const std::string& folder, std::string& error) {
  ServerCertificate certificate;
  return loadSelfMadeCertificate(folder, {"127.0.0.1"}, time(nullptr), certificate, error);
}

// Final names and locks are refused, because a link there stands where real state belongs. The
// .tmp and .new names are replaced, because what lies there is disposable. A name appears twice
// where reading and changing it are separate operations.
const LinkCase kLinkCases[] = {
    {"audit.log", "append", appendOne, true},
    {"audit.log", "read",
     [](const std::string& folder, std::string& error) {
       std::vector<AuditEntry> entries;
       return AuditTrail(folder).read(entries, error);
     },
     true},
    {"audit.lock", "append", appendOne, true},
    // Each append past the small bound cuts the trail through audit.log.tmp.
    {"audit.log.tmp", "cut",
     [](const std::string& folder, std::string& error) {
       // The bound has to stay small enough for twelve entries to exceed it. Without a cut the row
       // would still pass, as the appends succeed and the victim stays untouched, but the link
       // would never be met.
       AuditTrail trail(folder, 600);
       for (int i = 0; i < 12; ++i) {
         if (!trail.append({oneChange(i)}, error))
           return false;
       }
       return true;
     },
     false},
    {"users", "read",
     [](const std::string& folder, std::string& error) {
       std::vector<UserEntry> users;
       return readUsers(folder + "/users", users, error);
     },
     true},
    {"users", "useradd", addAlice, true},
    {"users.lock", "useradd", addAlice, true},
    {"users.new", "useradd", addAlice, false},
    {"subscriptions.json", "load",
     [](const std::string& folder, std::string& error) {
       redfish::SubscriptionsConfig config;
       config.statePath = folder + "/subscriptions.json";
       return redfish::Subscriptions(config).load(error);
     },
     true},
    {"service-uuid", "keep",
     [](const std::string& folder, std::string& error) {
       // An empty id is how failure shows here, so a non-empty one counts as success.
       return !keptServiceUuid(folder + "/service-uuid", error).empty();
     },
     true},
    {"service-uuid.new", "keep",
     [](const std::string& folder, std::string& error) {
       return !keptServiceUuid(folder + "/service-uuid", error).empty();
     },
     false},
    {"tls-key.pem", "certificate", selfMadeCertificate, true},
    {"tls-cert.pem", "certificate", selfMadeCertificate, true},
    {"tls-key.pem.new", "certificate", selfMadeCertificate, false},
};

TEST(StateDirTest, NoStateFileIsOpenedThroughALinkPlantedAtItsName) {
  const std::string text = victimText();
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(std::string(c.planted) + " on " + c.use);
    // Two folders keep the victim outside the state folder, and fresh ones per row keep one case's
    // files from affecting the next.
    rp_test::TempDir outside;
    rp_test::TempDir state;
    const std::string victim = outside.file("passwd");
    rp_test::write_file(victim, text);
    ASSERT_EQ(symlink(victim.c_str(), state.file(c.planted).c_str()), 0);
    std::string error;
    const bool done = c.run(state.path(), error);
    EXPECT_EQ(rp_test::read_file(victim).value_or(""), text) << "written through the link";
    struct stat info;
    // Besides the size, this proves that the victim still exists, which the value_or("") above
    // cannot tell from an empty file.
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(text.size()));
    if (c.refused) {
      EXPECT_FALSE(done);
      // The full path is matched, so a failure for another reason, or on another file, does not
      // pass as a refusal.
      EXPECT_NE(error.find(state.file(c.planted) + ": a link, not followed"), std::string::npos)
          << error;
    } else {
      EXPECT_TRUE(done) << error;
    }
  }
}

// A link to nothing: a lock or an appended file opened with O_CREAT through
// it would make the file it names.
TEST(StateDirTest, ALinkToNothingMakesNoFile) {
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(std::string(c.planted) + " on " + c.use);
    rp_test::TempDir outside;
    rp_test::TempDir state;
    const std::string victim = outside.file("made");
    ASSERT_EQ(symlink(victim.c_str(), state.file(c.planted).c_str()), 0);
    std::string error;
    // The result is ignored on purpose: refused and replaced rows both run here, and what counts
    // is that the target was not created.
    c.run(state.path(), error);
    EXPECT_FALSE(rp_test::path_exists(victim));
  }
}

TEST(StateDirTest, AFolderOthersMayWriteOrALinkOrAPlainFileIsRefused) {
  rp_test::TempDir temp;
  const std::string folder = temp.file("state");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string error;
  EXPECT_NE(StateDir::open(folder, error), nullptr) << error;
  EXPECT_NE(StateDir::open(folder + "/", error), nullptr) << error;

  // Either write bit beyond the owner's is enough: 0720 has just the group's and 0702 just the
  // others'. 01777 shows that the sticky bit is no excuse.
  for (mode_t mode : {0777, 0770, 0720, 0702, 01777}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    error.clear();
    EXPECT_EQ(StateDir::open(folder, error), nullptr);
    EXPECT_NE(error.find(folder + ": other users may write"), std::string::npos) << error;
  }
  // Back to a mode that is accepted, so the refusals below can come only from the link and not
  // from the folder behind it.
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);

  // The link is refused as such, also with a slash after it.
  const std::string link = temp.file("link");
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  // With a slash at the end, path lookup follows the link to the good folder. The expected message
  // names the link without the slash in both cases.
  for (const std::string& path : {link, link + "/"}) {
    error.clear();
    EXPECT_EQ(StateDir::open(path, error), nullptr) << path;
    EXPECT_NE(error.find(link + ": a link, not followed"), std::string::npos) << error;
  }
  rp_test::write_file(temp.file("plain"), "x");
  EXPECT_EQ(StateDir::open(temp.file("plain"), error), nullptr);
  EXPECT_NE(error.find(temp.file("plain")), std::string::npos) << error;
}

// Only root may give a folder away; as anyone else the case is left out.
TEST(StateDirTest, AFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "giving a folder to another user needs root";
  rp_test::TempDir temp;
  const std::string folder = temp.file("state");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The mode stays 0700, so ownership is the one thing wrong with the folder.
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_EQ(StateDir::open(folder, error), nullptr);
  EXPECT_NE(error.find(folder + ": belongs to another user"), std::string::npos) << error;
}

// The check is made on the file opened, so a file swapped in between
// cannot slip past it.
TEST(StateDirTest, AFileOthersMayWriteOrNotAPlainFileIsRefused) {
  rp_test::TempDir state;
  std::string error;
  // The folder is opened while still empty; the bad files are planted afterwards, so each refusal
  // comes from opening the file.
  const std::unique_ptr<StateDir> dir = StateDir::open(state.path(), error);
  ASSERT_NE(dir, nullptr) << error;
  rp_test::write_file(state.file("users"), "alice:admin:$argon2id$x\n");
  // Set by chmod because the umask may strip write bits when a file is created.
  ASSERT_EQ(chmod(state.file("users").c_str(), 0622), 0);
  EXPECT_FALSE(dir->openRead("users", error).valid());
  EXPECT_NE(error.find(state.file("users") + ": other users may write"), std::string::npos)
      << error;
  error.clear();
  EXPECT_FALSE(dir->openWrite("users", 0, 0600, error).valid());
  EXPECT_NE(error.find("other users may write"), std::string::npos) << error;
  error.clear();
  // A plain blocking open of a fifo can wait for its other end, so a lock that opened it that way
  // could hang the test instead of failing it.
  ASSERT_EQ(mkfifo(state.file("audit.lock").c_str(), 0600), 0);
  EXPECT_FALSE(dir->lock("audit.lock", LOCK_EX, error).valid());
  EXPECT_NE(error.find(state.file("audit.lock") + ": not a plain file"), std::string::npos)
      << error;
  if (geteuid() == 0) {
    rp_test::write_file(state.file("service-uuid"), "x\n");
    ASSERT_EQ(chown(state.file("service-uuid").c_str(), 65534, 65534), 0);
    error.clear();
    EXPECT_FALSE(dir->openRead("service-uuid", error).valid());
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
  }
  // Missing is no error: the caller treats it as empty.
  error.clear();
  // An invalid descriptor with an empty error means missing, while the refusals above set a text.
  // The clear beforehand is what makes the difference visible.
  EXPECT_FALSE(dir->openRead("none", error).valid());
  EXPECT_EQ(error, "");
}

TEST(StateDirTest, AReplacementIsWholeWithItsModeAndLeavesNoTemporary) {
  rp_test::TempDir state;
  std::string error;
  const std::unique_ptr<StateDir> dir = StateDir::open(state.path(), error);
  ASSERT_NE(dir, nullptr) << error;
  // The leftover is longer than the new content. Writing over it without truncating would leave
  // "cert\nof an older one".
  rp_test::write_file(state.file("tls-cert.pem.new"), "half of an older one");
  // This umask would reduce a mode given at creation from 0644 to 0600, so the check at the end
  // shows that the mode is set regardless. The umask belongs to the whole process and is restored
  // before an assertion can leave the test.
  const mode_t before = umask(077);
  const bool replaced = dir->replaceAtomically("tls-cert.pem", "cert\n", 0644, error);
  umask(before);
  ASSERT_TRUE(replaced) << error;
  EXPECT_EQ(rp_test::read_file(state.file("tls-cert.pem")).value_or(""), "cert\n");
  EXPECT_FALSE(rp_test::path_exists(state.file("tls-cert.pem.new")));
  struct stat info;
  ASSERT_EQ(stat(state.file("tls-cert.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(StateDirTest, TemporariesAKillLeftAreRemovedAndNothingElse) {
  rp_test::TempDir state;
  const char* left[] = {
      "users.new",       "audit.log.tmp",    "subscriptions.json.new",   "service-uuid.new",
      "tls-key.pem.new", "tls-cert.pem.new", "subscriptions.json.Ab3dE9"};
  // other.new shows that the suffix alone does not condemn a file, and subscriptions.json that
  // sharing a prefix with a temporary does not either.
  const char* kept[] = {"users", "audit.log", "subscriptions.json", "store.db", "other.new"};
  for (const char* name : left)
    rp_test::write_file(state.file(name), "half");
  for (const char* name : kept)
    rp_test::write_file(state.file(name), "whole");
  std::string error;
  const std::unique_ptr<StateDir> dir = StateDir::open(state.path(), error);
  ASSERT_NE(dir, nullptr) << error;
  ASSERT_TRUE(removeLeftTemporaries(*dir, error)) << error;
  for (const char* name : left)
    EXPECT_FALSE(rp_test::path_exists(state.file(name))) << name;
  for (const char* name : kept)
    EXPECT_EQ(rp_test::read_file(state.file(name)).value_or(""), "whole") << name;
}

TEST(StateDirTest, OneServeLockPerFolderAndItNamesItsHolder) {
  rp_test::TempDir state;
  std::string error;
  const std::unique_ptr<StateDir> dir = StateDir::open(state.path(), error);
  ASSERT_NE(dir, nullptr) << error;
  // The lock lives as long as this descriptor, so it must stay in a variable while the second
  // attempt is made.
  UniqueFd first = holdServeLock(*dir, error);
  ASSERT_TRUE(first.valid()) << error;
  // Locks are per open file, so a second open in this process meets it too.
  EXPECT_FALSE(holdServeLock(*dir, error).valid());
  EXPECT_NE(error.find(state.path()), std::string::npos) << error;
  // The holder is this same process, so its own pid is the one expected in the refusal.
  EXPECT_NE(error.find("pid " + std::to_string(getpid())), std::string::npos) << error;
  // Closing the descriptor gives the lock up, and the next call must then succeed in the same
  // folder without any other cleanup.
  first.reset();
  EXPECT_TRUE(holdServeLock(*dir, error).valid()) << error;
}

}  // namespace
