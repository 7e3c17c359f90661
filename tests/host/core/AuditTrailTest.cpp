// The audit trail: entries survive the round trip, the file stays within
// its bound with the newest entries kept, and two processes writing at
// once lose nothing the bound did not drop.
#include "host/core/AuditTrail.h"

#include "host/core/AuditRecords.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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

// Lines as earlier versions wrote them, and lines with the newer fields.
TEST(AuditTrailTest, OldLinesStillParseAndTheNewFieldsAreOptional) {
  struct Case {
    const char* line;
    bool parses;
    bool change;
    const char* client;
    long long count;
    const char* request = "";
  };
  const Case cases[] = {
      {R"({"time":5,"user":"a","wayIn":"page","name":"kvmPort","old":"1","new":"2",)"
       R"("outcome":"requested","request":"0a1b"})",
       true, true, "", 1, "0a1b"},
      {R"({"time":5,"user":"alice","wayIn":"page","name":"kvmPort","old":"1","new":"2",)"
       R"("outcome":"changed"})",
       true, true, "", 1},
      {R"({"time":5,"user":"a","wayIn":"Redfish","client":"127.0.0.9","name":"kvmPort",)"
       R"("old":"1","new":"2","outcome":"changed"})",
       true, true, "127.0.0.9", 1},
      {R"({"time":5,"user":"a","wayIn":"page","event":"session created","outcome":"done"})", true,
       false, "", 1},
      {R"({"time":5,"user":"a","wayIn":"page","event":"sign-in refused while locked",)"
       R"("detail":"","count":7,"outcome":"refused","client":"::1"})",
       true, false, "::1", 7},
      // A change without its setting, a count that is none, a client that is no text.
      {R"({"time":5,"user":"a","wayIn":"page","outcome":"changed"})", false, true, "", 1},
      {R"({"time":5,"user":"a","wayIn":"page","event":"x","outcome":"done","count":0})", false,
       false, "", 1},
      {R"({"time":5,"user":"a","wayIn":"page","event":"x","outcome":"done","client":4})", false,
       false, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AuditEntry parsed;
    ASSERT_EQ(parseAuditLine(c.line, parsed), c.parses);
    if (!c.parses)
      continue;
    EXPECT_EQ(parsed.isChange(), c.change);
    EXPECT_EQ(parsed.client, c.client);
    EXPECT_EQ(parsed.count, c.count);
    EXPECT_EQ(parsed.requestId, c.request);
    AuditEntry again;
    ASSERT_TRUE(parseAuditLine(auditLine(parsed), again));
    EXPECT_TRUE(again == parsed);
  }
}

AuditEntry securityLine(int sequence) {
  SecurityRecord record;
  record.event = SecurityEvent::SignInRefused;
  record.source = AuditSource{"name" + std::to_string(sequence), WayIn::Redfish, "127.0.0.2"};
  record.outcome = "refused";
  return securityEntry(record, 1766400000000LL + sequence);
}

// A flood of security events never cuts the setting changes written before.
TEST(AuditTrailTest, ACutDropsSecurityEventsBeforeSettingChanges) {
  rp_test::TempDir dir("rp-audit");
  const size_t bound = 8192;
  AuditTrail trail(dir.path(), bound);
  std::string error;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(trail.append({entry("alice", i)}, error)) << error;
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(trail.append({securityLine(i)}, error)) << error;
  ASSERT_LE(fileSize(trail.path()), static_cast<off_t>(bound));
  std::vector<AuditEntry> read;
  ASSERT_TRUE(trail.read(read, error)) << error;
  std::vector<AuditEntry> changes;
  for (const AuditEntry& e : read) {
    if (e.isChange())
      changes.push_back(e);
  }
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_TRUE(changes.back() == entry("alice", 4));
  // The newest security events stay too.
  EXPECT_TRUE(read.back() == securityLine(999));
}

// Refused sign-ins through a trail with a clock of the test's.
class SecurityTrailTest : public ::testing::Test {
 protected:
  SecurityTrailTest() : m_trail(m_dir.path(), [this] { return m_nowMs; }) {}

  static SecurityRecord refused(const std::string& client, const std::string& name) {
    SecurityRecord record;
    record.event = SecurityEvent::SignInRefused;
    record.source = AuditSource{name, WayIn::Page, client};
    record.outcome = "refused";
    return record;
  }

  std::vector<AuditEntry> entries() {
    std::vector<AuditEntry> read;
    std::string error;
    EXPECT_TRUE(AuditTrail(m_dir.path()).read(read, error)) << error;
    return read;
  }

  rp_test::TempDir m_dir{"rp-audit"};
  long long m_nowMs = 1766400000000LL;
  SecurityTrail m_trail;
};

TEST_F(SecurityTrailTest, RefusedSignInsMakeOneLinePerPairAndMinuteWithTheirCount) {
  for (int i = 0; i < 50; ++i) {
    m_trail.record(refused("127.0.0.2", "bob"));
    m_nowMs += 1000;  // 50 s in all
  }
  m_trail.record(refused("127.0.0.3", "bob"));
  m_trail.record(refused("127.0.0.2", "eve"));
  std::vector<AuditEntry> read = entries();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].count, 1);
  EXPECT_EQ(read[0].event, "sign-in refused while locked");
  EXPECT_EQ(read[0].client, "127.0.0.2");
  // The next minute's first line stands for itself and the 49 held.
  m_nowMs += 10 * 1000;
  m_trail.record(refused("127.0.0.2", "bob"));
  read = entries();
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[3].user, "bob");
  EXPECT_EQ(read[3].count, 50);
  // Held ones are written once their minute is over, not before.
  m_trail.record(refused("127.0.0.2", "bob"));
  m_trail.flush();
  EXPECT_EQ(entries().size(), 4u);
  m_nowMs += 60 * 1000;
  m_trail.flush();
  read = entries();
  ASSERT_EQ(read.size(), 5u);
  EXPECT_EQ(read[4].count, 1);
  long long total = 0;
  for (const AuditEntry& e : read)
    total += e.count;
  EXPECT_EQ(total, 54);  // every refusal counted once
}

TEST_F(SecurityTrailTest, OtherEventsAreEachWrittenAndTheEndWritesWhatIsHeld) {
  SecurityRecord created;
  created.event = SecurityEvent::AccountCreated;
  created.source = AuditSource{"admin", WayIn::Redfish, "127.0.0.1"};
  created.detail = "bob (Operator)";
  m_trail.record(created);
  m_trail.record(created);
  m_trail.record(refused("::1", "bob"));
  m_trail.record(refused("::1", "bob"));
  m_trail.flush(true);
  const std::vector<AuditEntry> read = entries();
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[1].event, "account created");
  EXPECT_EQ(read[1].detail, "bob (Operator)");
  EXPECT_EQ(read[3].count, 1);
}

// A flood of refused sign-ins, from many clients under many names, leaves
// the earlier setting changes in the trail.
TEST_F(SecurityTrailTest, AFloodOfRefusedSignInsLeavesTheSettingChanges) {
  std::string error;
  AuditTrail trail(m_dir.path());
  ASSERT_TRUE(trail.append({entry("alice", 1), entry("alice", 2)}, error)) << error;
  for (int i = 0; i < 4000; ++i) {
    m_trail.record(refused("127.0.0." + std::to_string(i % 200), "name" + std::to_string(i)));
    m_nowMs += 20;
  }
  m_trail.flush(true);
  std::vector<AuditEntry> read = entries();
  // The trail was cut, more than once.
  ASSERT_LT(read.size(), 2000u);
  ASSERT_TRUE(read[0] == entry("alice", 1));
  EXPECT_TRUE(read[1] == entry("alice", 2));
  EXPECT_FALSE(read.back().isChange());
}

// A write that fails part of the way (here at the file size limit, as a
// full disk fails it) is cut back: the file ends where it ended before,
// at a line end, and reads as before.
TEST(AuditTrailTest, AFailedAppendIsCutBackAndLeavesNoTornLine) {
  rp_test::TempDir dir("rp-audit");
  AuditTrail trail(dir.path());
  std::string error;
  ASSERT_TRUE(trail.append({entry("alice", 1)}, error)) << error;
  const std::string before = *rp_test::read_file(trail.path());

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = before.size() + 20;  // room for a piece of the next line
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool appended = trail.append({entry("bob", 2), entry("bob", 3)}, error, true);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(appended);
  EXPECT_NE(error.find("write " + trail.path()), std::string::npos) << error;
  EXPECT_EQ(rp_test::read_file(trail.path()).value_or(""), before);
  std::vector<AuditEntry> read;
  size_t unreadable = 7;
  ASSERT_TRUE(trail.read(read, error, &unreadable)) << error;
  EXPECT_EQ(unreadable, 0u);
  ASSERT_EQ(read.size(), 1u);
}

// What a writer killed in the middle of a line leaves: the next append
// starts on a line of its own, and the torn line is counted, not hidden.
TEST(AuditTrailTest, ALineTornByAKillIsCountedAsUnreadable) {
  rp_test::TempDir dir("rp-audit");
  AuditTrail trail(dir.path());
  std::string error;
  ASSERT_TRUE(trail.append({entry("alice", 1)}, error));
  const std::string whole = *rp_test::read_file(trail.path());
  rp_test::write_file(trail.path(), whole + whole.substr(0, whole.size() / 2));
  std::vector<AuditEntry> read;
  size_t unreadable = 0;
  ASSERT_TRUE(trail.read(read, error, &unreadable));
  EXPECT_EQ(unreadable, 1u);
  ASSERT_TRUE(trail.append({entry("alice", 2)}, error));
  EXPECT_EQ(rp_test::read_file(trail.path()).value_or("").back(), '\n');
  ASSERT_TRUE(trail.read(read, error, &unreadable));
  EXPECT_EQ(unreadable, 1u);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[1] == entry("alice", 2));
}

AuditEntry step(const std::string& request, const std::string& name, const std::string& outcome) {
  AuditEntry e = entry("alice", 1);
  e.requestId = request;
  e.name = name;
  e.outcome = outcome;
  return e;
}

// What is shown: a request's outcome in place of what it asked, "not
// recorded" where its outcome never came (name by name), a refused one
// left to its security event, and lines without a request id as they are.
TEST(AuditTrailTest, RequestsAreShownByTheirOutcomeOrAsNotRecorded) {
  struct Case {
    const char* what;
    std::vector<AuditEntry> trail;
    std::vector<std::string> shown;  // name: outcome
  };
  const Case cases[] = {
      {"settled",
       {step("r1", "kvmPort", "requested"), step("r1", "kvmPort", "changed")},
       {"kvmPort: changed"}},
      {"no outcome", {step("r1", "kvmPort", "requested")}, {"kvmPort: not recorded"}},
      {"another request's outcome",
       {step("r1", "kvmPort", "requested"), step("r2", "kvmPort", "requested"),
        step("r2", "kvmPort", "changed")},
       {"kvmPort: not recorded", "kvmPort: changed"}},
      {"one name of two settled",
       {step("r1", "kvmPort", "requested"), step("r1", "vmEnabled", "requested"),
        step("r1", "kvmPort", "changed")},
       {"vmEnabled: not recorded", "kvmPort: changed"}},
      {"refused", {step("r1", "kvmPort", "requested"), step("r1", "kvmPort", "refused")}, {}},
      {"an old line",
       {step("", "kvmPort", "changed"), step("", "kvmPort", "refused")},
       {"kvmPort: changed", "kvmPort: refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> shown;
    for (const AuditEntry& e : settledEntries(c.trail))
      shown.push_back(e.name + ": " + e.outcome);
    EXPECT_EQ(shown, c.shown);
  }
  EXPECT_EQ(auditOutcomeText(step("r1", "kvmPort", "not recorded")).rfind("not recorded", 0), 0u);
}

// A set request's first step is on disk before the set runs, its outcome
// carries the same id; a trail that cannot be written refuses the request.
TEST(AuditTrailTest, ARequestIsWrittenBeforeItsOutcomeOrRefused) {
  rp_test::TempDir dir("rp-audit");
  RequestResult before;
  before.pairs = {{"kvmPort", "5900"}};
  const SetPairs pairs = {{"kvmPort", "1"}, {"kvmPort", "6000"}};
  AuditedRequest request(dir.path(), AuditSource{"alice", WayIn::Page, "127.0.0.3"});
  std::string cause;
  ASSERT_TRUE(request.begin(pairs, before, cause)) << cause;
  std::vector<AuditEntry> read;
  std::string error;
  ASSERT_TRUE(AuditTrail(dir.path()).read(read, error));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].outcome, "requested");
  EXPECT_EQ(read[0].oldValue, "5900");
  EXPECT_EQ(read[0].newValue, "6000");
  EXPECT_EQ(read[0].requestId, request.id());
  EXPECT_FALSE(request.id().empty());

  NameOutcome changed;
  changed.name = "kvmPort";
  changed.outcome = SetOutcome::Changed;
  changed.requested = "6000";
  request.finish({changed}, before);
  ASSERT_TRUE(AuditTrail(dir.path()).read(read, error));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].requestId, request.id());
  EXPECT_NE(AuditedRequest(dir.path(), AuditSource{}).id(), request.id());

  rp_test::TempDir broken("rp-audit");
  ASSERT_EQ(mkdir((broken.path() + "/audit.log").c_str(), 0700), 0);
  AuditedRequest refused(broken.path(), AuditSource{"alice", WayIn::Page, ""});
  EXPECT_FALSE(refused.begin(pairs, before, cause));
  EXPECT_EQ(cause.rfind("the audit trail: ", 0), 0u) << cause;
}

}  // namespace
