// A fresh store per test: a database file in a new temporary folder (or an
// in-memory store), no key file setting, no fault rules; and a connection
// of the test's own to the same file.
#ifndef RP_TESTS_PLATFORM_TOV_STOREFIXTURE_H
#define RP_TESTS_PLATFORM_TOV_STOREFIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <string>

#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "platform/tov/tov_events.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

// Points the store at `database` ("" for in memory) and opens it afresh.
inline void useStore(const std::string& database) {
  if (database.empty()) {
    unsetenv("TOV_STORE");
  } else {
    setenv("TOV_STORE", database.c_str(), 1);
  }
  tov_control_reopen();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    unsetenv("TOV_KEY_FILE");
    useStore(database());
    tov_control_reset();
  }
  void TearDown() override {
    tov_control_reset();
    unsetenv("TOV_KEY_FILE");
    useStore("");
  }
  std::string database() const { return m_dir.file("store.db"); }

  rp_test::TempDir m_dir{"rp-tov"};
};

// Another connection of the same file, as a second process would have it.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~OtherConnection() { sqlite3_close_v2(m_db); }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;
  int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
  std::string text(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return out;
  }

 private:
  sqlite3* m_db = nullptr;
};

#endif  // RP_TESTS_PLATFORM_TOV_STOREFIXTURE_H
