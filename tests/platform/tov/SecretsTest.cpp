// Encrypted values: sealed at rest under the key file's key, reachable only
// through the *_crypt functions, bounded like their callers' buffers.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/platform/tov/StoreFixture.h"

namespace {

using TovSecretsTest = StoreTest;

const char kSecret[] = "s3cr3t-Pa55word-for-the-test";

std::string readSecret(const char* name, int* result = nullptr) {
  char buffer[255] = {};
  int r = tov_config_get_str_crypt(name, buffer);
  if (result != nullptr) {
    *result = r;
  }
  return r != 0 ? std::string(buffer) : std::string();
}

TEST_F(TovSecretsTest, SecretIsReadBackAndNeverLiesInTheDatabaseFiles) {
  ASSERT_EQ(tov_config_set_str_crypt("pw", kSecret, true, 1), 1);
  EXPECT_EQ(readSecret("pw"), kSecret);
  tov_control_reopen();
  EXPECT_EQ(readSecret("pw"), kSecret) << "the key file keeps it readable after a reopen";
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(rp_test::read_file(entry.path().string()).value_or("").find(kSecret),
              std::string::npos);
  }
}

TEST_F(TovSecretsTest, KeyFileIsCreatedPrivateBesideTheDatabase) {
  ASSERT_EQ(tov_config_set_str_crypt("pw", kSecret, true, 1), 1);
  struct stat info {};
  ASSERT_EQ(stat((database() + ".key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(rp_test::read_file(database() + ".key").value_or("").empty());
}

TEST_F(TovSecretsTest, KeyFileSettingChoosesTheKey) {
  const std::string keyA = m_dir.file("a.key");
  const std::string keyB = m_dir.file("b.key");
  setenv("TOV_KEY_FILE", keyA.c_str(), 1);
  tov_control_reopen();
  ASSERT_EQ(tov_config_set_str_crypt("pw", kSecret, true, 1), 1);
  EXPECT_TRUE(std::filesystem::exists(keyA));
  EXPECT_FALSE(std::filesystem::exists(database() + ".key"));

  setenv("TOV_KEY_FILE", keyB.c_str(), 1);
  tov_control_reopen();
  int result = -1;
  EXPECT_EQ(readSecret("pw", &result), "");
  EXPECT_EQ(result, 0) << "another key does not open the value";

  setenv("TOV_KEY_FILE", keyA.c_str(), 1);
  tov_control_reopen();
  EXPECT_EQ(readSecret("pw"), kSecret);
}

TEST_F(TovSecretsTest, DamagedKeyFileIsRefusedNotReplaced) {
  const std::string key = m_dir.file("bad.key");
  rp_test::write_file(key, "not a key\n");
  setenv("TOV_KEY_FILE", key.c_str(), 1);
  tov_control_reopen();
  EXPECT_EQ(tov_config_set_str_crypt("pw", kSecret, true, 1), 0);
  EXPECT_EQ(rp_test::read_file(key).value_or(""), "not a key\n");
}

TEST_F(TovSecretsTest, PlainGettersDoNotRevealASecretNorCryptGetterAPlainValue) {
  ASSERT_EQ(tov_config_set_str_crypt("pw", "short", true, 1), 1);
  ASSERT_EQ(tov_config_set_str("plain", "visible", true), 1);
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("pw", text), 0);
  char buffer[512];
  int size = sizeof buffer;
  EXPECT_NE(tov_config_get("pw", buffer, &size), 0);
  EXPECT_NE(tov_config_get("pw", buffer, &size), TOV_ERROR_MAXCNT_SIZE);
  int result = -1;
  readSecret("plain", &result);
  EXPECT_EQ(result, 0);
}

TEST_F(TovSecretsTest, SecretsAreBoundedTo254Bytes) {
  struct Case {
    size_t length;
    bool ok;
  };
  const Case cases[] = {{0, true}, {1, true}, {254, true}, {255, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    const std::string value(c.length, 's');
    EXPECT_EQ(tov_config_set_str_crypt("pw", value.c_str(), true, 1), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(readSecret("pw"), value);
    }
  }
}

TEST_F(TovSecretsTest, SealedValueMovedToAnotherKeyNameDoesNotOpen) {
  ASSERT_EQ(tov_config_set_str_crypt("pw", kSecret, true, 1), 1);
  ASSERT_EQ(tov_config_set_str_crypt("other", "x", true, 1), 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "UPDATE config SET value = (SELECT value FROM config WHERE name = 'pw')"
                         " WHERE name = 'other'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  int result = -1;
  EXPECT_EQ(readSecret("other", &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readSecret("pw"), kSecret);
}

TEST_F(TovSecretsTest, InMemoryStoreGetsAKeyWithoutAFile) {
  useStore("");
  ASSERT_EQ(tov_config_set_str_crypt("pw", kSecret, true, 1), 1);
  EXPECT_EQ(readSecret("pw"), kSecret);
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

}  // namespace
