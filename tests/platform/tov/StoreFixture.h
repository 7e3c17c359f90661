// A fresh store per test: a database file in a new temporary folder (or an
// in-memory store), no key file setting, no fault rules.
#ifndef RP_TESTS_PLATFORM_TOV_STOREFIXTURE_H
#define RP_TESTS_PLATFORM_TOV_STOREFIXTURE_H

#include <gtest/gtest.h>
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

#endif  // RP_TESTS_PLATFORM_TOV_STOREFIXTURE_H
