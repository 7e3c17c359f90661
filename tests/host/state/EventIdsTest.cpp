// Event Ids across restarts: a run never gives an id an earlier run gave,
// however it ended, and a file that holds no id stops the start.
#include "host/state/EventIds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

TEST(EventIdsTest, NoRunGivesAnIdAnEarlierRunGave) {
  rp_test::TempDir dir;
  const std::string file = dir.file("event-ids");
  std::set<long long> given;
  long long last = 0;
  // Runs that end at every point of their block: before its end, at it, past it.
  for (int count : {1, 2, 3, 4, 7, 0, 5}) {
    SCOPED_TRACE(count);
    KeptEventIds ids(file, 3);
    std::string error;
    ASSERT_TRUE(ids.load(error)) << error;
    for (int i = 0; i < count; ++i) {
      const long long id = ids.next();
      EXPECT_GT(id, last);
      EXPECT_TRUE(given.insert(id).second) << id;
      last = id;
    }
  }
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A fresh folder counts from 1.
  rp_test::TempDir other;
  KeptEventIds fresh(other.file("event-ids"));
  std::string error;
  ASSERT_TRUE(fresh.load(error)) << error;
  EXPECT_EQ(fresh.next(), 1);
  EXPECT_EQ(fresh.next(), 2);
}

TEST(EventIdsTest, AFileThatHoldsNoIdStopsTheLoad) {
  rp_test::TempDir dir;
  for (const char* text : {"", "x", "12x", "-4", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    rp_test::write_file(dir.file("event-ids"), text);
    chmod(dir.file("event-ids").c_str(), 0600);
    KeptEventIds ids(dir.file("event-ids"));
    std::string error;
    EXPECT_FALSE(ids.load(error));
    EXPECT_NE(error.find("event-ids"), std::string::npos) << error;
  }
}

}  // namespace
