/*
 * Exercises the users file on a real disk: addUser, setPassword, setRole and removeUser change the
 * file by path, readUsers loads it into a list, and checkPassword and findUser search that list. A
 * loaded list does not follow later changes, so the tests read again after each change they want
 * to see. Failures come back as false with a text in error, which the tests search for the part a
 * user needs. Several tests plant links or loosen modes to check that the commands then refuse, or
 * leave other files alone.
 */
#include "host/auth/UsersFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/dataserver/ConnectionHandler.h"
#include "tests/host/HostProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// A sign-in needs the exact name and that user's own password; a match returns the entry, whose
// role then decides the rights.
TEST(UsersFileTest, AddedUsersSignInWithTheirOwnPasswordOnly) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "correct horse", error)) << error;
  ASSERT_TRUE(addUser(path, "bob", UserRole::Operator, "battery staple", error)) << error;

  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  ASSERT_EQ(users.size(), 2u);
  // No password in clear in the file.
  EXPECT_EQ(rp_test::read_file(path).value_or("").find("correct horse"), std::string::npos);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode; what is left must let the owner alone read and
  // write the hashes.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const UserEntry* alice = checkPassword(users, "alice", "correct horse");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->role, UserRole::Admin);
  const UserEntry* bob = checkPassword(users, "bob", "battery staple");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->role, UserRole::Operator);

  // Near misses in turn: another user's password, one letter short, empty, the name in the wrong
  // case, and a name that does not exist.
  EXPECT_EQ(checkPassword(users, "alice", "battery staple"), nullptr);
  EXPECT_EQ(checkPassword(users, "alice", "correct hors"), nullptr);
  EXPECT_EQ(checkPassword(users, "alice", ""), nullptr);
  EXPECT_EQ(checkPassword(users, "ALICE", "correct horse"), nullptr);
  EXPECT_EQ(checkPassword(users, "carol", "correct horse"), nullptr);
}

TEST(UsersFileTest, RefusesAnExistingNameAnEmptyPasswordAndABadName) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "one", error)) << error;
  EXPECT_FALSE(addUser(path, "alice", UserRole::Operator, "two", error));
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  EXPECT_FALSE(addUser(path, "carol", UserRole::Admin, "", error));
  // A colon separates the fields of a line, so a name containing one could not be read back as the
  // same user.
  EXPECT_FALSE(addUser(path, "a:b", UserRole::Admin, "x", error));
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error));
  ASSERT_EQ(users.size(), 1u);
  // The refused second add did not replace alice's password.
  EXPECT_NE(checkPassword(users, "alice", "one"), nullptr);
}

TEST(UsersFileTest, AMissingFileHoldsNoUsersAndAMalformedOneIsAnError) {
  rp_test::TempDir dir;
  std::vector<UserEntry> users;
  std::string error;
  // A missing file is a success with an empty list, which is what lets the first addUser start
  // from nothing; a sign-in against that list finds nobody.
  EXPECT_TRUE(readUsers(dir.path() + "/none", users, error));
  EXPECT_TRUE(users.empty());
  EXPECT_EQ(checkPassword(users, "alice", "x"), nullptr);

  const std::string path = dir.path() + "/users";
  // The role field says root, which is neither admin nor operator.
  std::ofstream(path) << "alice:root:$argon2id$x\n";
  EXPECT_FALSE(readUsers(path, users, error));
  // The error gives the number of the bad line, here 1, so that it can be found in a long file.
  EXPECT_NE(error.find(":1:"), std::string::npos) << error;
}

// Only a missing file means "no users yet"; any other failure to read it
// must stop a sign-in rather than pass as an empty list.
TEST(UsersFileTest, AFileThatCannotBeReadForAnyReasonButMissingIsAnError) {
  rp_test::TempDir dir;
  rp_test::write_file(dir.file("plain"), "not a folder\n");
  // Two links that point at each other: opening either one fails with a loop error, not as a
  // missing file.
  ASSERT_EQ(symlink("loop-b", dir.file("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", dir.file("loop-b").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  rp_test::write_file(dir.file("locked"), "alice:admin:$argon2id$x\n");
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
  struct Case {
    const char* what;
    std::string path;
  };
  // The first path fails because plain is a file and cannot be searched as a folder. The folder
  // itself can be opened for reading on Linux, and the failure comes with the first read, so an
  // open that worked is not enough.
  std::vector<Case> cases = {
      {"a file where a folder should be", dir.file("plain") + "/users"},
      {"a link loop", dir.file("loop-a")},
      {"a folder", dir.file("folder")},
  };
  // Root reads a file of mode 0 all the same.
  if (geteuid() != 0)
    cases.push_back({"no permission", dir.file("locked")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UserEntry> users;
    std::string error;
    EXPECT_FALSE(readUsers(c.path, users, error));
    // The path in the text tells the administrator which file to look at.
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_TRUE(users.empty());
  }
}

// A link at users.lock would let whoever planted it make the commands
// create or lock a file of their choice.
TEST(UsersFileTest, AUsersLockPlantedAsALinkIsRefusedByEveryCommand) {
  rp_test::TempDir dir;
  const std::string path = dir.file("users");
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "one", error)) << error;
  const std::string before = rp_test::read_file(path).value_or("");
  // The first addUser left its lock file behind; it has to go before a link can take its place,
  // and the assertion also confirms that it was there.
  ASSERT_EQ(unlink((path + ".lock").c_str()), 0);
  // Nothing exists at this path, so a lock opened through the link would create the file, which is
  // what the check further down looks for.
  const std::string target = dir.file("elsewhere");
  ASSERT_EQ(symlink(target.c_str(), (path + ".lock").c_str()), 0);
  EXPECT_FALSE(addUser(path, "bob", UserRole::Admin, "two", error));
  EXPECT_NE(error.find(path + ".lock"), std::string::npos) << error;
  EXPECT_FALSE(setPassword(path, "alice", "two", error));
  EXPECT_FALSE(setRole(path, "alice", UserRole::Operator, error));
  EXPECT_FALSE(removeUser(path, "alice", error));
  EXPECT_FALSE(rp_test::path_exists(target)) << "the lock was taken through the link";
  // A refused command must leave the users file byte for byte as it was.
  EXPECT_EQ(rp_test::read_file(path).value_or(""), before);
}

TEST(UsersFileTest, ARoleChangeKeepsThePasswordAndTheOtherLines) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "one", error)) << error;
  ASSERT_TRUE(addUser(path, "bob", UserRole::Operator, "two", error)) << error;
  // Keeps the hashes from before the change for comparison.
  std::vector<UserEntry> before;
  ASSERT_TRUE(readUsers(path, before, error));

  ASSERT_TRUE(setRole(path, "bob", UserRole::Admin, error)) << error;
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error));
  ASSERT_EQ(users.size(), 2u);
  // Equal hashes show that the lines were carried over and not hashed anew, and the indexes show
  // that alice still comes before bob.
  EXPECT_EQ(users[0].hash, before[0].hash);
  EXPECT_EQ(users[0].role, UserRole::Admin);
  EXPECT_EQ(users[1].hash, before[1].hash);
  ASSERT_NE(checkPassword(users, "bob", "two"), nullptr);
  EXPECT_EQ(checkPassword(users, "bob", "two")->role, UserRole::Admin);

  // A role cannot be set for an unknown name; the command refuses instead of adding the user.
  EXPECT_FALSE(setRole(path, "carol", UserRole::Admin, error));
  EXPECT_NE(error.find("no user is called carol"), std::string::npos) << error;
}

TEST(UsersFileTest, UsersAreRemovedAndGetNewPasswords) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "one", error)) << error;
  ASSERT_TRUE(addUser(path, "bob", UserRole::Operator, "two", error)) << error;

  ASSERT_TRUE(setPassword(path, "alice", "three", error)) << error;
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error));
  // The new password replaces the old one instead of being accepted beside it.
  EXPECT_EQ(checkPassword(users, "alice", "one"), nullptr);
  ASSERT_NE(checkPassword(users, "alice", "three"), nullptr);
  EXPECT_EQ(checkPassword(users, "alice", "three")->role, UserRole::Admin) << "the role stays";
  EXPECT_NE(checkPassword(users, "bob", "two"), nullptr);

  EXPECT_FALSE(setPassword(path, "carol", "x", error));
  EXPECT_NE(error.find("no user is called carol"), std::string::npos) << error;
  // An empty password is refused here just as it is when a user is added.
  EXPECT_FALSE(setPassword(path, "alice", "", error));

  ASSERT_TRUE(removeUser(path, "alice", error)) << error;
  // The list still holds two entries from the earlier read, so a size of 1 also shows that
  // readUsers replaces its content and does not append.
  ASSERT_TRUE(readUsers(path, users, error));
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "bob");
  EXPECT_EQ(findUser(users, "alice"), nullptr);
  EXPECT_FALSE(removeUser(path, "alice", error));
  EXPECT_NE(error.find("no user is called alice"), std::string::npos) << error;
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mode must still be 0600 after the file has been rewritten by a password change and a
  // removal.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Measured on the landed code: useradd wrote through a link planted at its
// temporary file.
TEST(UsersFileTest, ALinkPlantedAtTheTemporaryFileIsNotFollowed) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  const std::string victim = dir.path() + "/victim";
  std::ofstream(victim) << "keep me\n";
  // The link sits where the commands put their new copy, the users path with .new added. Writing
  // through it would overwrite the file it points to.
  ASSERT_EQ(symlink(victim.c_str(), (path + ".new").c_str()), 0);
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "one", error)) << error;
  EXPECT_EQ(rp_test::read_file(victim).value_or(""), "keep me\n");
  struct stat info;
  // lstat looks at the entry itself; stat would follow a link and report the regular file behind
  // it, hiding the mistake.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the users file is a link now";
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error));
  EXPECT_NE(checkPassword(users, "alice", "one"), nullptr);
  // A copy left behind by a run that died does not block the next one.
  std::ofstream(path + ".new") << "half";
  // The half-written copy must be replaced, neither read as the users file nor treated as a reason
  // to stop.
  EXPECT_TRUE(removeUser(path, "alice", error)) << error;
}

// Whoever may write to the folder can swap the users file whatever its own mode is, so the
// commands check the folder before they change anything.
TEST(UsersFileTest, AFolderOtherUsersMayWriteIsRefused) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "one", error)) << error;
  const std::string before = rp_test::read_file(path).value_or("");
  // Write permission for everyone, for the group alone, for others alone, and for everyone with
  // the sticky bit, which does not make the folder acceptable.
  for (mode_t mode : {0777, 0770, 0702, 01777}) {
    ASSERT_EQ(chmod(dir.path().c_str(), mode), 0);
    EXPECT_FALSE(addUser(path, "bob", UserRole::Admin, "two", error)) << std::oct << mode;
    EXPECT_NE(error.find("other users may write"), std::string::npos) << error;
    EXPECT_FALSE(removeUser(path, "alice", error)) << std::oct << mode;
    EXPECT_FALSE(setPassword(path, "alice", "two", error)) << std::oct << mode;
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  // Adding, removing and changing a password were refused under four modes, and none of them may
  // have touched the file.
  EXPECT_EQ(rp_test::read_file(path).value_or(""), before);
}

TEST(UsersFileTest, OnlyAdministratorsGetTheRightToChangeSettings) {
  const int change = ConnectionHandler::PRIV_CHANGE_SETTINGS;
  // Comparing with the whole mask, not just with nonzero, would also hold if the right consisted
  // of several bits.
  EXPECT_EQ(privilegesFor(UserRole::Admin) & change, change);
  EXPECT_EQ(privilegesFor(UserRole::Operator) & change, 0);
  UserRole role;
  EXPECT_TRUE(parseUserRole("admin", role));
  EXPECT_EQ(role, UserRole::Admin);
  EXPECT_TRUE(parseUserRole("operator", role));
  EXPECT_EQ(role, UserRole::Operator);
  // Role words are matched exactly, so a capital letter or an empty word is refused instead of
  // falling back to some role.
  EXPECT_FALSE(parseUserRole("Admin", role));
  EXPECT_FALSE(parseUserRole("", role));
}

}  // namespace
