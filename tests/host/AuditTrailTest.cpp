// The audit trail: entries survive the round trip, the file stays within
// its bound with the newest entries kept, and two processes writing at
// once lose nothing the bound did not drop.
#include "host/core/AuditTrail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

AuditEntry entry(const std::string& user, int sequence) {
  AuditEntry e;
  e.timeMs = 1766400000000LL + sequence;
  e.user = user;
  e.wayIn = WayIn::Redfish;
  e.name = "kvmPort";
  e.oldValue = std::to_string(sequence);
  e.newValue = std::to_string(sequence + 1);
  e.outcome = "changed";
  return e;
}

off_t fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST(AuditTrailTest, EntriesReadBackAsWritten) {
  rp_test::TempDir dir("rp-audit");
  AuditTrail trail(dir.path());
  AuditEntry odd = entry("alice", 1);
  odd.wayIn = WayIn::Page;
  odd.newValue = "quote \" backslash \\ tab \t line\n";
  AuditEntry cli = entry("bob", 2);
  cli.wayIn = WayIn::CommandLine;
  std::string error;
  ASSERT_TRUE(trail.append({odd, cli}, error)) << error;
  std::vector<AuditEntry> read;
  ASSERT_TRUE(trail.read(read, error)) << error;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[0] == odd);
  EXPECT_TRUE(read[1] == cli);
  // One line per entry, whatever the values hold.
  EXPECT_EQ(rp_test::read_lines(trail.path()).size(), 2u);
  struct stat info;
  ASSERT_EQ(stat(trail.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AuditTrailTest, AMissingTrailIsEmptyAndWaysInHaveTheirNames) {
  rp_test::TempDir dir("rp-audit");
  std::vector<AuditEntry> read = {entry("x", 1)};
  std::string error;
  EXPECT_TRUE(AuditTrail(dir.path()).read(read, error)) << error;
  EXPECT_TRUE(read.empty());
  EXPECT_STREQ(wayInName(WayIn::Page), "page");
  EXPECT_STREQ(wayInName(WayIn::CommandLine), "command line");
  EXPECT_STREQ(wayInName(WayIn::Redfish), "Redfish");
  WayIn way;
  EXPECT_FALSE(parseWayIn("telnet", way));
}

TEST(AuditTrailTest, TheFileStaysWithinItsBoundAndKeepsTheNewest) {
  rp_test::TempDir dir("rp-audit");
  const size_t bound = 4096;
  AuditTrail trail(dir.path(), bound);
  std::string error;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(trail.append({entry("alice", i)}, error)) << error;
    ASSERT_LE(fileSize(trail.path()), static_cast<off_t>(bound)) << "after entry " << i;
  }
  std::vector<AuditEntry> read;
  ASSERT_TRUE(trail.read(read, error)) << error;
  ASSERT_FALSE(read.empty());
  // The newest are there, in order, and the oldest went.
  EXPECT_TRUE(read.back() == entry("alice", 499));
  for (size_t k = 1; k < read.size(); ++k)
    EXPECT_EQ(read[k].timeMs, read[k - 1].timeMs + 1);
  EXPECT_GT(read.front().timeMs, entry("alice", 0).timeMs);
  // Cutting leaves room: at least half the bound is still entries.
  EXPECT_GE(read.size() * (rp_test::read_lines(trail.path())[0].size() + 1), bound / 2);
}

// A cut leaves room for many appends: after it the file is at most three
// quarters of the bound, never just under the bound.
TEST(AuditTrailTest, ACutLeavesAtMostThreeQuartersOfTheBound) {
  rp_test::TempDir dir("rp-audit");
  const size_t bound = 4096;
  AuditTrail trail(dir.path(), bound);
  std::string error;
  int cuts = 0;
  off_t before = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(trail.append({entry("alice", i)}, error)) << error;
    const off_t after = fileSize(trail.path());
    if (after < before) {
      ++cuts;
      EXPECT_LE(after, static_cast<off_t>(bound - bound / 4)) << "cut at entry " << i;
    }
    before = after;
  }
  EXPECT_GE(cuts, 2);
}

TEST(AuditTrailTest, ALineCutShortIsSkippedAndDoesNotSwallowTheNext) {
  rp_test::TempDir dir("rp-audit");
  AuditTrail trail(dir.path());
  std::string error;
  ASSERT_TRUE(trail.append({entry("alice", 1)}, error));
  std::string text = *rp_test::read_file(trail.path());
  rp_test::write_file(trail.path(), text + "{\"time\":5,\"us");
  ASSERT_TRUE(trail.append({entry("alice", 2)}, error));
  std::vector<AuditEntry> read;
  ASSERT_TRUE(trail.read(read, error));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[1] == entry("alice", 2));
}

TEST(AuditTrailTest, LongFieldsAreCutSoEveryLineStaysSmall) {
  AuditEntry big = entry("alice", 1);
  big.newValue = std::string(10000, 'v');
  EXPECT_LT(auditLine(big).size(), 2000u);
  AuditEntry back;
  ASSERT_TRUE(parseAuditLine(auditLine(big), back));
  EXPECT_EQ(back.newValue, std::string(256, 'v'));
  EXPECT_FALSE(parseAuditLine("{\"time\":1}", back));
  EXPECT_FALSE(parseAuditLine("not json", back));
}

// Two processes append at once, many times, through the cutting. A cut
// that raced an append would drop that append while keeping later ones
// of the same writer: each writer's entries in the file must be an
// unbroken run ending with its last one.
void appendMany(const std::string& folder, size_t bound, const std::string& user, int count) {
  AuditTrail trail(folder, bound);
  std::string error;
  for (int i = 0; i < count; ++i) {
    if (!trail.append({entry(user, i)}, error))
      _exit(1);
  }
  _exit(0);
}

void runTwoWriters(const std::string& folder, size_t bound, int count) {
  pid_t children[2];
  const char* users[2] = {"first", "second"};
  for (int k = 0; k < 2; ++k) {
    children[k] = fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0)
      appendMany(folder, bound, users[k], count);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(AuditTrailTest, TwoProcessesWritingAtOnceLoseNothing) {
  rp_test::TempDir dir("rp-audit");
  runTwoWriters(dir.path(), AuditTrail::kDefaultMaxBytes, 300);
  std::vector<AuditEntry> read;
  std::string error;
  ASSERT_TRUE(AuditTrail(dir.path()).read(read, error)) << error;
  EXPECT_EQ(read.size(), 600u);
  EXPECT_EQ(rp_test::read_lines(AuditTrail(dir.path()).path()).size(), 600u);
}

TEST(AuditTrailTest, TwoProcessesCuttingAtOnceKeepEachOnesNewestUnbroken) {
  rp_test::TempDir dir("rp-audit");
  const size_t bound = 6000;
  const int count = 400;
  runTwoWriters(dir.path(), bound, count);
  AuditTrail trail(dir.path(), bound);
  EXPECT_LE(fileSize(trail.path()), static_cast<off_t>(bound));
  std::vector<AuditEntry> read;
  std::string error;
  ASSERT_TRUE(trail.read(read, error)) << error;
  EXPECT_EQ(read.size(), rp_test::read_lines(trail.path()).size());
  std::map<std::string, std::vector<long long>> byUser;
  for (const AuditEntry& e : read)
    byUser[e.user].push_back(std::stoll(e.oldValue));
  ASSERT_FALSE(byUser.empty());
  for (const auto& run : byUser) {
    SCOPED_TRACE(run.first);
    for (size_t k = 1; k < run.second.size(); ++k)
      ASSERT_EQ(run.second[k], run.second[k - 1] + 1) << "an entry was lost";
    // Cutting drops the oldest only: a writer still present kept its last.
    EXPECT_EQ(run.second.back(), count - 1);
  }
  EXPECT_FALSE(rp_test::path_exists(trail.path() + ".tmp"));
}

}  // namespace
