// Encrypted values: sealed at rest under the key file's key, reachable only
// through the *_crypt functions, bounded like their callers' buffers.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/platform/tov/StoreFixture.h"

namespace {

using TovSecretsTest = StoreTest;

// Distinctive enough that finding it in a file's raw bytes means the value was stored in the
// clear.
const char kSecret[] = "s3cr3t-Pa55word-for-the-test";

// A failed read gives "", the same as an empty secret, so a caller that has to tell them apart
// passes `result`. The buffer holds the longest secret, 254 bytes, and its terminator.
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
  // Searches the whole directory and not just the database, so that a write-ahead log or the key
  // file is covered as well.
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
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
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
  // With the setting in force, no second key may appear in the usual place beside the database.
  EXPECT_FALSE(std::filesystem::exists(database() + ".key"));

  setenv("TOV_KEY_FILE", keyB.c_str(), 1);
  tov_control_reopen();
  int result = -1;
  EXPECT_EQ(readSecret("pw", &result), "");
  EXPECT_EQ(result, 0) << "another key does not open the value";

  setenv("TOV_KEY_FILE", keyA.c_str(), 1);
  tov_control_reopen();
  // The failed read under the other key did no harm: the first key still opens the value.
  EXPECT_EQ(readSecret("pw"), kSecret);
}

TEST_F(TovSecretsTest, DamagedKeyFileIsRefusedNotReplaced) {
  const std::string key = m_dir.file("bad.key");
  rp_test::write_file(key, "not a key\n");
  setenv("TOV_KEY_FILE", key.c_str(), 1);
  tov_control_reopen();
  // The write is refused because the file holds no usable key. Putting a fresh key in its place
  // would destroy whatever could still be recovered from the old file.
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
  // The refusal must not be the size error either, as that would suggest trying again with a
  // larger buffer.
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
  // 254 and 255 are the two sides of the limit: 254 bytes and a terminator just fill a 255-byte
  // buffer. The same key is written each time, so a value that is accepted also has to replace the
  // one before it.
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
  // Sealed through the store first, so that the row exists as an encrypted one and the update
  // below changes nothing but its value.
  ASSERT_EQ(tov_config_set_str_crypt("other", "x", true, 1), 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
  // Copies the sealed bytes of pw into the row of other, over a connection the store knows nothing
  // about.
  EXPECT_EQ(sqlite3_exec(db,
                         "UPDATE config SET value = (SELECT value FROM config WHERE name = 'pw')"
                         " WHERE name = 'other'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  int result = -1;
  EXPECT_EQ(readSecret("other", &result), "");
  // The bytes are intact and the key is the right one, yet the value does not open: a sealed value
  // is tied to the name it was stored under.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readSecret("pw"), kSecret);
}

TEST_F(TovSecretsTest, InMemoryStoreGetsAKeyWithoutAFile) {
  useStore("");
  ASSERT_EQ(tov_config_set_str_crypt("pw", kSecret, true, 1), 1);
  EXPECT_EQ(readSecret("pw"), kSecret);
  // Neither a database nor a key file may appear, so the key exists only within the process.
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

}  // namespace

namespace {

// A missing key file next to sealed values: no new key (which would open
// none of them and strand every later secret), the file and the count
// said, sealed writes refused and sealed reads failed until it is back.
TEST_F(TovSecretsTest, MissingKeyFileBesideSealedValuesGetsNoNewKey) {
  struct Case {
    const char* label;
    bool typo;  // TOV_KEY_FILE names a file that is not there
  };
  const Case cases[] = {{"key file removed", false}, {"TOV_KEY_FILE mistyped", true}};
  // Both cases run in one test, so each round sets up its own store and removes the database and
  // key at its end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    useStore(database());
    ASSERT_EQ(tov_config_set_str_crypt("pw", kSecret, true, 1), 1);
    ASSERT_EQ(tov_config_set_str_crypt("other", "x", true, 1), 1);
    const std::string key = database() + ".key";
    // Kept so that the original key can be put back later in the round.
    const std::string saved = rp_test::read_file(key).value_or("");
    ASSERT_FALSE(saved.empty());
    std::string missing = key;
    if (c.typo) {
      // In this case the real key file stays in its usual place. The store must not fall back to
      // it, but report the name it was given.
      missing = m_dir.file("store.db.kye");
      setenv("TOV_KEY_FILE", missing.c_str(), 1);
    } else {
      ASSERT_EQ(unlink(key.c_str()), 0);
    }
    // Capturing starts before the reopen, so the message is caught whether it comes on opening or
    // on first use.
    testing::internal::CaptureStderr();
    tov_control_reopen();
    int result = -1;
    EXPECT_EQ(readSecret("pw", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(tov_config_set_str_crypt("new", "fresh", true, 1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rp_test::path_exists(missing)) << "a new key was made";
    // The count is 2 for pw and other; the refused write of "new" adds nothing to it.
    EXPECT_NE(err.find("the key file " + missing + " is missing; 2 sealed values"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("cannot write new"), std::string::npos) << err;
    EXPECT_EQ(err.find(kSecret), std::string::npos);
    // Plain values are not affected.
    EXPECT_EQ(tov_config_set_str("plain", "v", true), 1);

    // With the key file back, every secret opens again.
    unsetenv("TOV_KEY_FILE");
    rp_test::write_file(key, saved);
    // The file may just have been created with wider permissions, which the store would warn
    // about.
    chmod(key.c_str(), 0600);
    tov_control_reopen();
    EXPECT_EQ(readSecret("pw"), kSecret);
    EXPECT_EQ(tov_config_set_str_crypt("new", "fresh", true, 1), 1);
    tov_control_reopen();
    // The next round must start without the old database; its sealed values would be found there
    // beside a missing key.
    ASSERT_EQ(unlink(database().c_str()), 0);
    unlink(key.c_str());
  }
}

TEST_F(TovSecretsTest, KeyFileOthersMayReadIsWarnedAbout) {
  ASSERT_EQ(tov_config_set_str_crypt("pw", kSecret, true, 1), 1);
  const std::string key = database() + ".key";
  // 0600 is the quiet case. 0640 and 0604 open the file to the group and to others, one at a time,
  // so each bit has to be noticed by itself.
  for (mode_t mode : {0600, 0640, 0604}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(key.c_str(), mode), 0);
    testing::internal::CaptureStderr();
    tov_control_reopen();
    // The permissions lead to a warning only; the secret opens in all three modes.
    EXPECT_EQ(readSecret("pw"), kSecret);
    const std::string err = testing::internal::GetCapturedStderr();
    if (mode == 0600) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find("warning: the key file " + key + " can be read"), std::string::npos)
          << err;
    }
  }
}

// A fixed nonce would give the same bytes for the same secret, and tell a
// reader of the database which secrets are equal.
TEST_F(TovSecretsTest, TheSameSecretSealedTwiceGivesDifferentBytes) {
  ASSERT_EQ(tov_config_set_str_crypt("a", kSecret, true, 1), 1);
  ASSERT_EQ(tov_config_set_str_crypt("b", kSecret, true, 1), 1);
  // Reads the stored bytes directly, over a separate read-only connection. The value is taken as a
  // blob with its length, since sealed bytes may contain zeros that would cut a C string short.
  auto sealed = [&](const char* name) {
    sqlite3* db = nullptr;
    std::string bytes;
    if (sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, "SELECT value FROM config WHERE name = ?1", -1, &statement, nullptr);
      sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        bytes.assign(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                     static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
      }
      sqlite3_finalize(statement);
    }
    // Called even if opening failed, because SQLite usually hands back a handle in that case too,
    // and it has to be released.
    sqlite3_close(db);
    return bytes;
  };
  const std::string first = sealed("a");
  // A different value goes in between, so the second sealing of kSecret has to be a real write and
  // cannot be skipped as unchanged.
  ASSERT_EQ(tov_config_set_str_crypt("a", "other", true, 1), 1);
  ASSERT_EQ(tov_config_set_str_crypt("a", kSecret, true, 1), 1);
  const std::string again = sealed("a");
  const size_t nonce = 24;
  // Makes sure there are bytes beyond the nonce, so the prefixes compared below are full ones.
  ASSERT_GT(first.size(), nonce);
  // Compares the nonce by itself: a difference in the whole value alone would not show that this
  // part changes with each sealing.
  EXPECT_NE(first.substr(0, nonce), again.substr(0, nonce));
  EXPECT_NE(first, again);
  // The same must hold across keys: a and b contain equal secrets but start with different nonces.
  EXPECT_NE(first.substr(0, nonce), sealed("b").substr(0, nonce));
}

}  // namespace
