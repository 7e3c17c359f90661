#include "host/UsersFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/dataserver/ConnectionHandler.h"
#include "tests/host/HostProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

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
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const UserEntry* alice = checkPassword(users, "alice", "correct horse");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->role, UserRole::Admin);
  const UserEntry* bob = checkPassword(users, "bob", "battery staple");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->role, UserRole::Operator);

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
  EXPECT_TRUE(readUsers(dir.path() + "/none", users, error));
  EXPECT_TRUE(users.empty());
  EXPECT_EQ(checkPassword(users, "alice", "x"), nullptr);

  const std::string path = dir.path() + "/users";
  std::ofstream(path) << "alice:root:$argon2id$x\n";
  EXPECT_FALSE(readUsers(path, users, error));
  EXPECT_NE(error.find(":1:"), std::string::npos) << error;
}

TEST(UsersFileTest, OnlyAdministratorsGetTheRightToChangeSettings) {
  const int change = ConnectionHandler::PRIV_CHANGE_SETTINGS;
  EXPECT_EQ(privilegesFor(UserRole::Admin) & change, change);
  EXPECT_EQ(privilegesFor(UserRole::Operator) & change, 0);
  UserRole role;
  EXPECT_TRUE(parseUserRole("admin", role));
  EXPECT_EQ(role, UserRole::Admin);
  EXPECT_TRUE(parseUserRole("operator", role));
  EXPECT_EQ(role, UserRole::Operator);
  EXPECT_FALSE(parseUserRole("Admin", role));
  EXPECT_FALSE(parseUserRole("", role));
}

}  // namespace
