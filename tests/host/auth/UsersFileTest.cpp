/*
 * Runs the account functions against real files in temporary folders and looks at both what they
 * return and what they leave on disk. A writing call such as addUser, setPassword or renameUser
 * changes the file, readUsers turns its lines into UserEntry values, and checkPassword or findUser
 * then works on that vector. The vector is a copy of one moment, so the tests read the file again
 * after a change. Refused calls return false with the reason in the error string, and several
 * tests compare the file's text before and after to show that a refusal wrote nothing.
 */
#include "host/auth/UsersFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/dataserver/ConnectionHandler.h"
#include "tests/host/support/HostProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// Two accounts with different roles and passwords share the file, so a check that accepted a
// password belonging to some other line would show up among the refusals at the end.
TEST(UsersFileTest, AddedUsersSignInWithTheirOwnPasswordOnly) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "correct horse", PasswordPolicy(), error))
      << error;
  ASSERT_TRUE(addUser(path, "bob", UserRole::Operator, "battery staple", PasswordPolicy(), error))
      << error;

  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  ASSERT_EQ(users.size(), 2u);
  // No password in clear in the file.
  EXPECT_EQ(rp_test::read_file(path).value_or("").find("correct horse"), std::string::npos);
  // st_mode holds the file type beside the permission bits, and the mask 0777 leaves the
  // permissions: a regular file of mode 0600 reads 0100600 before the mask and 0600 after it.
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const UserEntry* alice = checkPassword(users, "alice", "correct horse");
  // An ASSERT rather than an EXPECT, because the next line reads through the pointer and a failed
  // sign-in gives null.
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->role, UserRole::Admin);
  const UserEntry* bob = checkPassword(users, "bob", "battery staple");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->role, UserRole::Operator);

  // The near misses are another user's password, one with its last character missing (which a
  // comparison by prefix would let in), an empty one, a name in other case and a name the file
  // does not hold. Each gives the same null, so the caller is not told whether the name or the
  // password was wrong.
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
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "first secret", PasswordPolicy(), error))
      << error;
  // The second add differs in role and password, so if it replaced or doubled the line, the size
  // check or the sign-in with the first password below would fail.
  EXPECT_FALSE(
      addUser(path, "alice", UserRole::Operator, "second secret", PasswordPolicy(), error));
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  EXPECT_FALSE(addUser(path, "carol", UserRole::Admin, "", PasswordPolicy(), error));
  // A colon separates the fields of a line. Written as it is, the name a:b would be read back as a
  // user a whose role is b.
  EXPECT_FALSE(addUser(path, "a:b", UserRole::Admin, "some secret", PasswordPolicy(), error));
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error));
  ASSERT_EQ(users.size(), 1u);
  // The refused second add did not replace alice's password.
  EXPECT_NE(checkPassword(users, "alice", "first secret"), nullptr);
}

TEST(UsersFileTest, AMissingFileHoldsNoUsersAndAMalformedOneIsAnError) {
  rp_test::TempDir dir;
  std::vector<UserEntry> users;
  std::string error;
  // Before the first account is added there is no file, so this has to be a success with an empty
  // list. checkPassword must cope with that empty list too and return null.
  EXPECT_TRUE(readUsers(dir.path() + "/none", users, error));
  EXPECT_TRUE(users.empty());
  EXPECT_EQ(checkPassword(users, "alice", "some secret"), nullptr);

  const std::string path = dir.path() + "/users";
  rp_test::write_private_file(path, "alice:root:$argon2id$x\n");
  EXPECT_FALSE(readUsers(path, users, error));
  // The 1 between the colons is the line number. The test asks for the place of the damage and
  // leaves open which field is named.
  EXPECT_NE(error.find(":1:"), std::string::npos) << error;
}

// A hash that crypto_pwhash_str could not have written is damage on its
// line, never a user whose right password then fails.
TEST(UsersFileTest, AHashCutShortOrOutOfFormIsDamageWithFileAndLine) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "correct horse", PasswordPolicy(), error))
      << error;
  const std::string good = rp_test::read_file(path).value_or("");
  // Cuts the hash out of a line that addUser wrote. In "alice:admin:$argon2id$..." the pair ":$"
  // is at index 11, so the hash starts at 12. It ends at the next colon, where marks such as the
  // id begin, or at the line end; the hash itself contains neither.
  const size_t start = good.find(":$") + 1;
  const std::string hash = good.substr(start, good.find_first_of(":\n", start) - start);
  // The last two fields of the hash are the salt and the digest, each after a dollar sign. The
  // inner rfind finds the dollar before the digest, the outer one starts just left of it and finds
  // the dollar before the salt, and 1 steps onto the salt. In "$a$b$c$SS$HH" those are 9, 6 and 7.
  const size_t salt = hash.rfind('$', hash.rfind('$') - 1) + 1;
  struct Case {
    const char* what;
    std::string hash;
  };
  // Each case has one defect in an otherwise genuine hash. "No salt field" also drops the dollar
  // that "cut after the parameters" keeps, and "not base64" swaps one salt character for an
  // exclamation mark, so the length stays right and the alphabet has to be checked. The last case
  // guards against a check that stops once it has read enough.
  const Case cases[] = {
      {"one character cut", hash.substr(0, hash.size() - 1)},
      {"cut in the salt", hash.substr(0, salt + 5)},
      {"cut after the parameters", hash.substr(0, salt)},
      {"no salt field", hash.substr(0, salt - 1)},
      {"another scheme", "$2y$10$" + hash.substr(salt)},
      {"a parameter not a number", "$argon2id$v=19$m=x,t=2,p=1$" + hash.substr(salt)},
      {"not base64", hash.substr(0, salt) + "!" + hash.substr(salt + 1)},
      {"one character too many", hash + "A"},
  };
  for (const Case& c : cases) {
    rp_test::write_private_file(path, good + "bob:operator:" + c.hash + "\n");
    std::vector<UserEntry> users;
    EXPECT_FALSE(readUsers(path, users, error)) << c.what;
    EXPECT_NE(error.find(path + ":2: the password hash of bob is damaged"), std::string::npos)
        << c.what << ": " << error;
  }
  // The whole one, on the same line, is a user.
  rp_test::write_private_file(path, good + "bob:operator:" + hash + "\n");
  // This is the control for the cases above: same name, role and place, with the hash intact. The
  // hash does not depend on the user's name, so bob signs in with the password that was hashed for
  // alice.
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  EXPECT_NE(checkPassword(users, "bob", "correct horse"), nullptr);
}

// The hashes can be guessed at offline: a file the group or others may
// read is refused, named, as a key would be.
TEST(UsersFileTest, AUsersFileOthersMayReadIsRefusedNamingIt) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "correct horse", PasswordPolicy(), error))
      << error;
  // 0644 opens the file to group and others, 0640 to the group alone and 0604 to others alone, so
  // a check that looked at one of the two read bits would miss a case.
  for (const mode_t mode : {0644, 0640, 0604}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    std::vector<UserEntry> users;
    // Emptied in each round, so that the text searched for below cannot be left over from the mode
    // before.
    error.clear();
    EXPECT_FALSE(readUsers(path, users, error)) << std::oct << mode;
    EXPECT_TRUE(users.empty()) << std::oct << mode;
    EXPECT_NE(error.find(path + ": other users may read this file"), std::string::npos)
        << std::oct << mode << ": " << error;
    // Nor is it rewritten as if it held nobody.
    EXPECT_FALSE(
        addUser(path, "bob", UserRole::Operator, "battery staple", PasswordPolicy(), error))
        << std::oct << mode;
  }
  // With the mode put back, the same file reads again. The size of 1 also shows that none of the
  // three refused adds of bob reached it.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  EXPECT_EQ(users.size(), 1u);
}

// Only a missing file means "no users yet"; any other failure to read it
// must stop a sign-in rather than pass as an empty list.
TEST(UsersFileTest, AFileThatCannotBeReadForAnyReasonButMissingIsAnError) {
  rp_test::TempDir dir;
  rp_test::write_file(dir.file("plain"), "not a folder\n");
  // Two links that name each other never lead to a file, so the system gives up with ELOOP. The
  // targets are relative and are looked up in the folder that holds the links.
  ASSERT_EQ(symlink("loop-b", dir.file("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", dir.file("loop-b").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  rp_test::write_file(dir.file("locked"), "alice:admin:$argon2id$x\n");
  // The mode has to be taken away after the content is written. Mode 0 shuts out the owner as
  // well, which makes this a failure to open the file and not a finding about who else may read
  // it.
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
  struct Case {
    const char* what;
    std::string path;
  };
  // Using a plain file as a folder gives ENOTDIR and the loop gives ELOOP. Both come from looking
  // the path up, as ENOENT does, so code that took every failed lookup for a missing file would
  // return an empty list here.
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
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "first secret", PasswordPolicy(), error))
      << error;
  const std::string before = rp_test::read_file(path).value_or("");
  // The first add leaves its lock file behind, and symlink fails on a name that exists, so the
  // file has to go before the link can take its place.
  ASSERT_EQ(unlink((path + ".lock").c_str()), 0);
  // Nothing exists at the target. An open that creates the lock file and follows links would make
  // it, which is what the path_exists check below looks for.
  const std::string target = dir.file("elsewhere");
  ASSERT_EQ(symlink(target.c_str(), (path + ".lock").c_str()), 0);
  EXPECT_FALSE(addUser(path, "bob", UserRole::Admin, "second secret", PasswordPolicy(), error));
  EXPECT_NE(error.find(path + ".lock"), std::string::npos) << error;
  // The other commands take the same lock, so each is tried by itself; one that skipped the link
  // check would either create the target or change the users file.
  EXPECT_FALSE(setPassword(path, "alice", "second secret", PasswordPolicy(), error));
  EXPECT_FALSE(setRole(path, "alice", UserRole::Operator, error));
  EXPECT_FALSE(removeUser(path, "alice", error));
  EXPECT_FALSE(rp_test::path_exists(target)) << "the lock was taken through the link";
  EXPECT_EQ(rp_test::read_file(path).value_or(""), before);
}

TEST(UsersFileTest, ARoleChangeKeepsThePasswordAndTheOtherLines) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "first secret", PasswordPolicy(), error))
      << error;
  ASSERT_TRUE(addUser(path, "bob", UserRole::Operator, "second secret", PasswordPolicy(), error))
      << error;
  // Kept as the state to compare with, since the later read goes into a vector of its own.
  std::vector<UserEntry> before;
  ASSERT_TRUE(readUsers(path, before, error));

  ASSERT_TRUE(setRole(path, "bob", UserRole::Admin, error)) << error;
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error));
  ASSERT_EQ(users.size(), 2u);
  // Hashing the same password again would use a new salt and give different text. Equal hashes
  // therefore show that the rewrite copied the field for both users.
  EXPECT_EQ(users[0].hash, before[0].hash);
  EXPECT_EQ(users[0].role, UserRole::Admin);
  EXPECT_EQ(users[1].hash, before[1].hash);
  ASSERT_NE(checkPassword(users, "bob", "second secret"), nullptr);
  EXPECT_EQ(checkPassword(users, "bob", "second secret")->role, UserRole::Admin);

  // A role change never creates an account: a name not in the file is an error that repeats the
  // name.
  EXPECT_FALSE(setRole(path, "carol", UserRole::Admin, error));
  EXPECT_NE(error.find("no user is called carol"), std::string::npos) << error;
}

TEST(UsersFileTest, UsersAreRemovedAndGetNewPasswords) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  // Both accounts are operators, so this file has no administrator at all. The changes below still
  // go through: the rule about the last administrator refuses to take one away and does not demand
  // that there be one.
  ASSERT_TRUE(addUser(path, "alice", UserRole::Operator, "first secret", PasswordPolicy(), error))
      << error;
  ASSERT_TRUE(addUser(path, "bob", UserRole::Operator, "second secret", PasswordPolicy(), error))
      << error;

  ASSERT_TRUE(setPassword(path, "alice", "third secret", PasswordPolicy(), error)) << error;
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error));
  // Both halves matter: the old password has to stop working as well as the new one starting to.
  // bob's sign-in further down shows that the rewrite left his line usable.
  EXPECT_EQ(checkPassword(users, "alice", "first secret"), nullptr);
  ASSERT_NE(checkPassword(users, "alice", "third secret"), nullptr);
  EXPECT_EQ(checkPassword(users, "alice", "third secret")->role, UserRole::Operator)
      << "the role stays";
  EXPECT_NE(checkPassword(users, "bob", "second secret"), nullptr);

  EXPECT_FALSE(setPassword(path, "carol", "some secret", PasswordPolicy(), error));
  EXPECT_NE(error.find("no user is called carol"), std::string::npos) << error;
  EXPECT_FALSE(setPassword(path, "alice", "", PasswordPolicy(), error));

  ASSERT_TRUE(removeUser(path, "alice", error)) << error;
  // The vector still holds two accounts from the read above. A size of 1 shows that readUsers
  // replaces what it is given and does not append to it.
  ASSERT_TRUE(readUsers(path, users, error));
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "bob");
  EXPECT_EQ(findUser(users, "alice"), nullptr);
  EXPECT_FALSE(removeUser(path, "alice", error));
  EXPECT_NE(error.find("no user is called alice"), std::string::npos) << error;
  // Looked at again after several rewrites, since a new copy created with default permissions
  // would lose the 0600 of the first write.
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Measured on the landed code: useradd wrote through a link planted at its
// temporary file.
TEST(UsersFileTest, ALinkPlantedAtTheTemporaryFileIsNotFollowed) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  const std::string victim = dir.path() + "/victim";
  std::ofstream(victim) << "keep me\n";
  // The link sits at the name with .new added and leads to a file with known text. Opening that
  // name for writing in the ordinary way would follow the link and overwrite the text.
  ASSERT_EQ(symlink(victim.c_str(), (path + ".new").c_str()), 0);
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Operator, "first secret", PasswordPolicy(), error))
      << error;
  EXPECT_EQ(rp_test::read_file(victim).value_or(""), "keep me\n");
  struct stat info;
  // lstat describes the link itself, where stat would follow it and report a regular file. This
  // catches the case in which the planted link was renamed into place as the users file.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the users file is a link now";
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error));
  EXPECT_NE(checkPassword(users, "alice", "first secret"), nullptr);
  // A copy left behind by a run that died does not block the next one.
  std::ofstream(path + ".new") << "half";
  // alice is an operator, so the rule about the last administrator has no say here and the
  // half-written copy is the one thing that could stand in the way.
  EXPECT_TRUE(removeUser(path, "alice", error)) << error;
}

TEST(UsersFileTest, AFolderOtherUsersMayWriteIsRefused) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "first secret", PasswordPolicy(), error))
      << error;
  const std::string before = rp_test::read_file(path).value_or("");
  // 0777 lets group and others write, 0770 the group alone and 0702 others alone. 01777 adds the
  // sticky bit, as on /tmp, and is refused all the same. Whoever may write to the folder can put
  // another file in place of this one, whatever the file's own mode is.
  for (mode_t mode : {0777, 0770, 0702, 01777}) {
    ASSERT_EQ(chmod(dir.path().c_str(), mode), 0);
    EXPECT_FALSE(addUser(path, "bob", UserRole::Admin, "second secret", PasswordPolicy(), error))
        << std::oct << mode;
    EXPECT_NE(error.find("other users may write"), std::string::npos) << error;
    EXPECT_FALSE(removeUser(path, "alice", error)) << std::oct << mode;
    EXPECT_FALSE(setPassword(path, "alice", "second secret", PasswordPolicy(), error))
        << std::oct << mode;
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  // Four modes with three commands each make twelve refused calls, after which the text must still
  // be that of the first add.
  EXPECT_EQ(rp_test::read_file(path).value_or(""), before);
}

// A line of the older form is an enabled account; the marks are kept by
// every rewrite, a password change clears "change-password", and a mark
// not known is damage.
TEST(UsersFileTest, AccountMarksAreKeptAndOlderLinesStillRead) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Operator, "first secret", PasswordPolicy(), error))
      << error;
  // The last argument asks for a password change at the next sign-in. It ends up as the final
  // field of bob's line, while alice's line starts the file in the usual name, role, hash order.
  ASSERT_TRUE(
      addUser(path, "bob", UserRole::ReadOnly, "second secret", PasswordPolicy(), error, true))
      << error;
  const std::string text = rp_test::read_file(path).value_or("");
  EXPECT_EQ(text.find("alice:operator:$argon2"), 0u) << text;
  EXPECT_NE(text.find(":change-password\n"), std::string::npos) << text;
  // changeUser finds the entry by name and hands it to the callback, which edits it in place and
  // returns true to have it written.
  ASSERT_TRUE(changeUser(
      path, "alice",
      [](UserEntry& user, std::string&) {
        user.enabled = false;
        return true;
      },
      error))
      << error;
  // This changes bob but rewrites the whole file, so alice's disabled mark has to survive it as
  // well as bob's own change-password mark.
  ASSERT_TRUE(setRole(path, "bob", UserRole::Operator, error)) << error;
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  ASSERT_EQ(users.size(), 2u);
  EXPECT_FALSE(users[0].enabled);
  EXPECT_FALSE(users[0].passwordChangeRequired);
  EXPECT_TRUE(users[1].enabled);
  EXPECT_TRUE(users[1].passwordChangeRequired) << "a role change kept the mark";
  ASSERT_TRUE(setPassword(path, "bob", "third secret", PasswordPolicy(), error)) << error;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  EXPECT_FALSE(users[1].passwordChangeRequired);
  EXPECT_FALSE(users[0].enabled);

  // A genuine hash is needed for the handwritten lines below, because a made-up one would be
  // refused for its form before the marks came into question.
  const std::string hash = users[0].hash;
  rp_test::write_private_file(path, "old:operator:" + hash + "\n");
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  ASSERT_EQ(users.size(), 1u);
  EXPECT_TRUE(users[0].enabled);
  // A mark that is not known fails the read. Passing over it could turn an account that was meant
  // to be restricted into an ordinary one.
  rp_test::write_private_file(path, "old:operator:" + hash + ":frozen\n");
  EXPECT_FALSE(readUsers(path, users, error));
  EXPECT_NE(error.find(":1: not name:role:hash"), std::string::npos) << error;
}

// An older line's id is its name, written down at the next rewrite; a
// rename keeps it, and a new account of the old name gets another one.
TEST(UsersFileTest, ARenameKeepsTheIdAndOlderLinesGetTheirNameAsId) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "first secret", PasswordPolicy(), error))
      << error;
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  const std::string hash = users[0].hash;
  // Both lines have the older three fields and share the hash of "first secret", so either user
  // signs in with that password.
  rp_test::write_private_file(path, "alice:admin:" + hash + "\nbob:operator:" + hash + "\n");
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  EXPECT_EQ(users[1].id, "bob");
  // The rename touches bob, yet alice's line gains ":id=alice" too, because a rewrite puts out
  // every entry with the id it was read with.
  ASSERT_TRUE(renameUser(path, "bob", "robert", error)) << error;
  EXPECT_NE(rp_test::read_file(path).value_or("").find("alice:admin:" + hash + ":id=alice\n"),
            std::string::npos);
  // The name bob is free again but the id bob still belongs to robert. Giving it to the new
  // account would let anything that refers to an account by id reach the wrong person.
  ASSERT_TRUE(addUser(path, "bob", UserRole::Operator, "third secret", PasswordPolicy(), error))
      << error;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[1].name, "robert");
  EXPECT_EQ(users[1].id, "bob");
  EXPECT_EQ(users[1].hash, hash);
  EXPECT_EQ(users[2].name, "bob");
  EXPECT_NE(users[2].id, "bob");
  // Comparing addresses shows that findUserById points into the vector it was given, so the result
  // is good only until that vector is changed or read into again.
  EXPECT_EQ(findUserById(users, users[2].id), &users[2]);
  EXPECT_NE(checkPassword(users, "robert", "first secret"), nullptr);
  // Its URI would be the Accounts collection's Members form.
  ASSERT_TRUE(
      addUser(path, "Members", UserRole::Operator, "fourth secret", PasswordPolicy(), error))
      << error;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  EXPECT_NE(findUser(users, "Members")->id, "Members");
  EXPECT_FALSE(renameUser(path, "robert", "alice", error)) << "a taken name";
  EXPECT_FALSE(renameUser(path, "nobody", "carol", error));
  EXPECT_FALSE(renameUser(path, "robert", "a:b", error));
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  EXPECT_EQ(users[1].name, "robert");
}

TEST(UsersFileTest, OnlyAdministratorsGetTheRightToChangeSettings) {
  // privilegesFor returns a set of bits. Masking with the one in question leaves the others out of
  // the test: the result is the bit itself when granted and 0 when not.
  const int change = ConnectionHandler::PRIV_CHANGE_SETTINGS;
  EXPECT_EQ(privilegesFor(UserRole::Admin) & change, change);
  EXPECT_EQ(privilegesFor(UserRole::Operator) & change, 0);
  EXPECT_EQ(privilegesFor(UserRole::ReadOnly) & change, 0);
  // Roles are stored in the file as text, so each name that is printed has to parse back to the
  // role it came from.
  for (UserRole each : {UserRole::Admin, UserRole::Operator, UserRole::ReadOnly}) {
    UserRole role = UserRole::Admin;
    EXPECT_TRUE(parseUserRole(userRoleName(each), role)) << userRoleName(each);
    EXPECT_EQ(role, each);
  }
  UserRole role;
  EXPECT_TRUE(parseUserRole("readonly", role));
  EXPECT_EQ(role, UserRole::ReadOnly);
  // Role names are matched in their exact case, and an empty name is no role instead of a default
  // one.
  EXPECT_FALSE(parseUserRole("Admin", role));
  EXPECT_FALSE(parseUserRole("", role));
}

// Every way a password is set goes through addUser or setPassword: each
// rule refused there, with the rule in the message, and the file left as
// it was.
TEST(UsersFileTest, ANewPasswordMeetsThePolicy) {
  struct Case {
    const char* label;
    std::string password;
    const char* rule;  // part of the refusal; null: accepted
  };
  const PasswordPolicy policy;
  // Markers, not passwords. The two calls in the loop are for different users, so "the user's own
  // name" has to be filled in separately for each.
  const std::string kOwnName = "(own name)";
  const std::string kOtherName = "(other name)";
  // The lengths sit on both sides of each limit: 7 is refused and 8 accepted, 128 accepted and 129
  // refused. The delete character is written as two joined literals because a hex escape takes in
  // every hex digit that follows, and the e of "enough" is one.
  const Case cases[] = {
      {"one letter", "x", "8 to 128 characters"},
      {"seven", "1234567", "8 to 128 characters"},
      {"eight", "12345678", nullptr},
      {"the longest", std::string(policy.maxLength, 'a'), nullptr},
      {"one past the longest", std::string(policy.maxLength + 1, 'a'), "8 to 128 characters"},
      // Characters, not bytes: four two-byte letters are too short.
      {"four umlauts", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", "8 to 128 characters"},
      {"eight umlauts", std::string(8, 'a') + "\xc3\xa4", nullptr},
      {"a tab", "long\tenough", "no control characters"},
      {"an escape", "long\x1b[0menough", "no control characters"},
      {"a delete",
       "long\x7f"
       "enough",
       "no control characters"},
      {"a line end", "long\nenough", "no control characters"},
      // kOwnName: each user's own name.
      {"the name", kOwnName, "not the user's name"},
      {"another user's name", kOtherName, nullptr},
  };
  // An accepted case changes the file, so each case gets a fresh folder holding bob alone.
  for (const Case& c : cases) {
    rp_test::TempDir dir;
    const std::string path = dir.path() + "/users";
    std::string error;
    ASSERT_TRUE(addUser(path, "bob.operator", UserRole::Operator, "bob's secret", policy, error))
        << error;
    const std::string before = rp_test::read_file(path).value_or("");
    const bool own = c.password == kOwnName;
    const bool other = c.password == kOtherName;
    // For the own-name marker carol is given "carol.admin" and bob "bob.operator"; for the
    // other-name marker the two are crossed. At 11 and 12 characters both names meet the length
    // rule, which leaves the name rule to decide.
    const std::string forCarol = own ? "carol.admin" : other ? "bob.operator" : c.password;
    const std::string forBob = own ? "bob.operator" : other ? "carol.admin" : c.password;
    const bool added = addUser(path, "carol.admin", UserRole::Admin, forCarol, policy, error);
    // A separate string, so that the message from addUser cannot pass for the one expected from
    // setPassword.
    std::string changeError;
    const bool changed = setPassword(path, "bob.operator", forBob, policy, changeError);
    if (c.rule == nullptr) {
      EXPECT_TRUE(added) << c.label << ": " << error;
      EXPECT_TRUE(changed) << c.label << ": " << changeError;
      continue;
    }
    EXPECT_FALSE(added) << c.label;
    EXPECT_FALSE(changed) << c.label;
    EXPECT_NE(error.find(c.rule), std::string::npos) << c.label << ": " << error;
    EXPECT_NE(changeError.find(c.rule), std::string::npos) << c.label << ": " << changeError;
    EXPECT_EQ(rp_test::read_file(path).value_or(""), before) << c.label;
  }
}

TEST(PasswordPolicyTest, TheDefaultsAndTheRuleTexts) {
  const PasswordPolicy policy;
  EXPECT_EQ(policy.minLength, 8u);
  EXPECT_EQ(passwordFaultText(policy, PasswordFault::Length), "a password is 8 to 128 characters");
  EXPECT_EQ(passwordFaultText(policy, PasswordFault::None), "");
  PasswordPolicy other;
  other.minLength = 12;
  other.maxLength = 40;
  // The limits belong to the policy and both ends are included: with 12 to 40, lengths 11 and 41
  // are refused and 40 is accepted. The guidance text is built from the same numbers.
  EXPECT_EQ(checkNewPassword(other, "u", std::string(11, 'a')), PasswordFault::Length);
  EXPECT_EQ(checkNewPassword(other, "u", std::string(41, 'a')), PasswordFault::Length);
  EXPECT_EQ(checkNewPassword(other, "u", std::string(40, 'a')), PasswordFault::None);
  EXPECT_NE(passwordGuidance(other).find("12 to 40 characters"), std::string::npos)
      << passwordGuidance(other);
}

// A file written before the policy, or under a laxer one, still signs in.
TEST(UsersFileTest, AStoredShortPasswordStillSignsIn) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  PasswordPolicy lax;
  // The minimum of 1 lets a two-character password into the file, which the default policy would
  // refuse. checkPassword takes no policy, so the sign-in is decided by the hash alone.
  lax.minLength = 1;
  ASSERT_TRUE(addUser(path, "old", UserRole::Admin, "pw", lax, error)) << error;
  std::vector<UserEntry> users;
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  EXPECT_NE(checkPassword(users, "old", "pw"), nullptr);
  // Only a new password meets the rules.
  EXPECT_FALSE(setPassword(path, "old", "pw2", PasswordPolicy(), error));
  // The refused "pw2" must not have cost the user the old password, so the file is read afresh
  // before trying it.
  ASSERT_TRUE(readUsers(path, users, error)) << error;
  EXPECT_NE(checkPassword(users, "old", "pw"), nullptr);
}

}  // namespace

namespace {

// Each way of taking an administrator away, on a file with one enabled
// administrator beside an operator and a disabled administrator.
TEST(UsersFileTest, NoChangeLeavesTheFileWithoutAnEnabledAdministrator) {
  struct Case {
    const char* what;
    // Takes the path when it is called, since each case runs in a folder made later in the loop.
    // It returns what the account function returned.
    std::function<bool(const std::string&, std::string&)> change;
  };
  const Case cases[] = {
      {"removed", [](const std::string& path,
                     std::string& error) { return removeUser(path, "alice", error); }},
      {"demoted",
       [](const std::string& path, std::string& error) {
         return setRole(path, "alice", UserRole::ReadOnly, error);
       }},
      {"disabled",
       [](const std::string& path, std::string& error) {
         // The callback agrees to the change by returning true, so the refusal expected below has
         // to come from changeUser itself, after the edit.
         return changeUser(
             path, "alice",
             [](UserEntry& user, std::string&) {
               user.enabled = false;
               return true;
             },
             error);
       }},
  };
  // Hashed once (hashing is slow, above all under an emulator); each case
  // starts from a copy.
  rp_test::TempDir made;
  const std::string madePath = made.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(madePath, "alice", UserRole::Admin, "first secret", PasswordPolicy(), error));
  ASSERT_TRUE(
      addUser(madePath, "bob", UserRole::Operator, "second secret", PasswordPolicy(), error));
  ASSERT_TRUE(addUser(madePath, "carol", UserRole::Admin, "third secret", PasswordPolicy(), error));
  // carol can be disabled here because alice is still an enabled administrator. Afterwards carol
  // keeps the role but no longer counts, which leaves alice as the last one.
  ASSERT_TRUE(changeUser(
      madePath, "carol",
      [](UserEntry& user, std::string&) {
        user.enabled = false;
        return true;
      },
      error));
  const std::string oneAdministrator = rp_test::read_file(madePath).value_or("");
  ASSERT_TRUE(addUser(madePath, "dave", UserRole::Admin, "fourth secret", PasswordPolicy(), error));
  const std::string twoAdministrators = rp_test::read_file(madePath).value_or("");
  for (const Case& c : cases) {
    rp_test::TempDir dir;
    const std::string path = dir.path() + "/users";
    // The stream is a temporary, so the text is flushed and the file closed before chmod runs. The
    // chmod is needed because a new file usually comes out readable by others, and readUsers
    // refuses such a file.
    const auto write = [&path](const std::string& text) {
      std::ofstream(path) << text;
      chmod(path.c_str(), 0600);
    };
    write(oneAdministrator);
    EXPECT_FALSE(c.change(path, error)) << c.what;
    // The whole message is compared, so a refusal for another reason, such as the file's mode,
    // does not pass for this one.
    EXPECT_EQ(error, kLastAdministratorRefusal) << c.what;
    EXPECT_EQ(rp_test::read_file(path).value_or(""), oneAdministrator) << c.what;
    // With a second enabled administrator the same change goes through.
    write(twoAdministrators);
    EXPECT_TRUE(c.change(path, error)) << c.what << ": " << error;
  }
}

// Two processes' worth of changes at once, each taking one of the last two
// administrators away: the file lock lets one through.
TEST(UsersFileTest, TwoAdministratorsRemovedAtOnceLeaveOne) {
  rp_test::TempDir dir;
  const std::string path = dir.path() + "/users";
  std::string error;
  ASSERT_TRUE(addUser(path, "alice", UserRole::Admin, "first secret", PasswordPolicy(), error));
  ASSERT_TRUE(addUser(path, "carol", UserRole::Admin, "third secret", PasswordPolicy(), error));
  // A single round may run the threads one after the other by chance; repeating it gives them more
  // chances to overlap.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> done{0};
    std::thread first([&] {
      // Each thread has its own message string, as writing to a shared one from both would be a
      // data race. The counter they do share is atomic.
      std::string why;
      done += setRole(path, "alice", UserRole::Operator, why) ? 1 : 0;
    });
    std::thread second([&] {
      std::string why;
      done += setRole(path, "carol", UserRole::Operator, why) ? 1 : 0;
    });
    first.join();
    second.join();
    // Whichever call gets the lock first demotes its user; the other then finds its own user to be
    // the last administrator and is refused. A count of 2 would mean that both had decided on the
    // same old file.
    ASSERT_EQ(done.load(), 1) << "round " << round;
    std::vector<UserEntry> users;
    ASSERT_TRUE(readUsers(path, users, error)) << error;
    // Which of the two was demoted is not known, so both are set back. For the one who stayed
    // administrator this sets the role already held, which must succeed too.
    ASSERT_TRUE(setRole(path, "alice", UserRole::Admin, error)) << error;
    ASSERT_TRUE(setRole(path, "carol", UserRole::Admin, error)) << error;
  }
}

}  // namespace
