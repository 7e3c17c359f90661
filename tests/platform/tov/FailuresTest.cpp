// A store that cannot take a write says so: the setter answers 0 and one
// line names the file, the key and SQLite's reason. Readers never wait
// behind a writer (write-ahead log).
#include <chrono>
#include <string>

#include "tests/platform/tov/StoreFixture.h"

namespace {

// Drives the store's setters, getters and defaults loader against a database that cannot take a
// write, and checks both the returned value and the text on standard error. Most tests write
// through the store first, so that the file exists, then let an OtherConnection take a lock on it,
// and end that transaction before calling the store again to show that it recovers. Tests that
// expect a refused write under a held lock shorten the busy time-out to 100 ms and then reopen the
// store. TearDown passes -1 to that control before the base class points the store back at memory.
class TovFailuresTest : public StoreTest {
 protected:
  void TearDown() override {
    tov_control_busy_timeout(-1);
    StoreTest::TearDown();
  }
};

TEST_F(TovFailuresTest, TheStoreRunsWithAWriteAheadLog) {
  // This write also puts the database file in place: OtherConnection opens it without
  // SQLITE_OPEN_CREATE and could not make it.
  ASSERT_EQ(tov_config_set_str("k", "v", true), 1);
  OtherConnection other(database());
  // Write-ahead logging is recorded in the database file itself, so a connection that never set
  // the mode still reports it.
  EXPECT_EQ(other.text("PRAGMA journal_mode"), "wal");
}

// With a rollback journal a reader waits for a writer's commit (up to the
// busy time-out, then fails); with the log it reads the last commit.
TEST_F(TovFailuresTest, AReaderDoesNotWaitBehindAWriter) {
  ASSERT_EQ(tov_config_set_str("k", "old", true), 1);
  tov_control_reopen();
  OtherConnection writer(database());
  // In write-ahead mode EXCLUSIVE shuts out other writers only; with a rollback journal it would
  // shut out readers too, and the read below would fail.
  ASSERT_EQ(writer.exec("BEGIN EXCLUSIVE; UPDATE config SET value = 'new' WHERE name = 'k'"),
            SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("k", text), 1);
  EXPECT_STREQ(text, "old");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(writer.exec("COMMIT"), SQLITE_OK);
  // The same thread reads again after the commit. Getting "new" shows that the first read did not
  // leave a snapshot open that would pin the old value.
  EXPECT_EQ(tov_config_get_str("k", text), 1);
  EXPECT_STREQ(text, "new");
}

TEST_F(TovFailuresTest, AWriteLockHeldPastTheBusyTimeOutFailsTheWriteAndSaysWhy) {
  ASSERT_EQ(tov_config_set_str("k", "old", true), 1);
  tov_control_busy_timeout(100);
  tov_control_reopen();
  OtherConnection writer(database());
  // IMMEDIATE takes the write lock at once without changing a row, so the ROLLBACK further down
  // only releases the lock.
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  struct Case {
    const char* key;
    int (*write)();
  };
  // One case for each kind of setter, since each must report the failure under its own key. The
  // lambdas capture nothing, which lets them convert to the plain function pointer in Case.
  const Case cases[] = {
      {"k", [] { return tov_config_set_str("k", "new", true); }},
      {"i", [] { return tov_config_set_int("i", 5, true); }},
      {"b", [] { return tov_config_set_bool("b", true, true); }},
      {"pw", [] { return tov_config_set_str_crypt("pw", "secret-value", true, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Captured anew for each case, so a message left by an earlier key cannot satisfy the search
    // for this one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.write(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("tov: cannot write ") + c.key + " to the store " + database() +
                       ": database is locked (store busy: another connection held it for 100 ms)"),
              std::string::npos)
        << err;
    // Only the pw case passes this text. The message may name the key but must not carry the value
    // that was to be encrypted.
    EXPECT_EQ(err.find("secret-value"), std::string::npos);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(tov_event_type_occurred(4, "ev", 0, nullptr), 0) << "an event nobody can list";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot record the event ev"),
            std::string::npos);
  ASSERT_EQ(writer.exec("ROLLBACK"), SQLITE_OK);
  char text[65] = {};
  // After the lock is gone the old value is still there, so the refused write left nothing behind;
  // the write that follows shows that the failure does not stick.
  EXPECT_EQ(tov_config_get_str("k", text), 1);
  EXPECT_STREQ(text, "old");
  EXPECT_EQ(tov_config_set_str("k", "new", true), 1);
}

// A restart reloads the defaults; with every key set already that is a
// read, which neither waits for another writer nor fails.
TEST_F(TovFailuresTest, DefaultsThatAreAllSetNeedNoWriteLock) {
  const std::string defaults = m_dir.file("defaults");
  rp_test::write_file(defaults, "a=1\nb=2\n");
  // The first load stores a and b while nobody holds the lock, so the second load finds nothing
  // left to set.
  ASSERT_EQ(tov_init_config_from_file(defaults.c_str(), 1), 1);
  tov_control_busy_timeout(100);
  tov_control_reopen();
  OtherConnection writer(database());
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tov_init_config_from_file(defaults.c_str(), 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // One key more than the store holds: a and b could still be skipped, but c has to be inserted,
  // and that needs the lock the other connection holds.
  rp_test::write_file(defaults, "a=1\nb=2\nc=3\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(tov_init_config_from_file(defaults.c_str(), 1), 0) << "c needs the write lock";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("database is locked"), std::string::npos);
  ASSERT_EQ(writer.exec("ROLLBACK"), SQLITE_OK);
  // The same file loads once the lock is released, and c arrives with its value 3.
  EXPECT_EQ(tov_init_config_from_file(defaults.c_str(), 1), 1);
  char text[65] = {};
  EXPECT_EQ(tov_config_get_str("c", text), 1);
  EXPECT_STREQ(text, "3");
}

TEST_F(TovFailuresTest, AFileThatIsNotADatabaseFailsEveryWriteAndSaysWhy) {
  // SQLite expects its own signature at the start of a database file; 4096 times 'x' is long
  // enough to be read as a header and does not match it.
  rp_test::write_file(database(), std::string(4096, 'x'));
  // The capture starts before the reopen, so output from either the reopen or the write is caught.
  testing::internal::CaptureStderr();
  tov_control_reopen();
  EXPECT_EQ(tov_config_set_int("rp_int_kelm_port", 2222, true), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tov: cannot write rp_int_kelm_port to the store " + database() +
                     ": the store cannot be opened: file is not a database"),
            std::string::npos)
      << err;
  // The content must be unchanged byte for byte: a store that cannot open a file must not replace
  // it with a new database.
  EXPECT_EQ(rp_test::read_file(database()).value_or(""), std::string(4096, 'x'));
}

}  // namespace
