// A fresh store per test: a database file in a new temporary folder (or an
// in-memory store), no key file setting, no fault rules.
#ifndef RP_TESTS_PLATFORM_TOV_STOREFIXTURE_H
#define RP_TESTS_PLATFORM_TOV_STOREFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "platform/tov/tov_events.h"

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/rp-tov-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made != nullptr ? made : "";
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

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

  TempDir m_dir;
};

#endif  // RP_TESTS_PLATFORM_TOV_STOREFIXTURE_H
