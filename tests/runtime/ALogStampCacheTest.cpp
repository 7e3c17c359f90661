// The sink keeps the last time stamp while the second and the zone stay the
// same. These pin that a kept stamp is never one a fresh conversion at the
// call would not give: a new second, a zone set since, a zone too long to
// remember, another sink.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/tlog/tlog_control.h"
#include "runtime/ALog.h"
#include "tests/runtime/LogTestSupport.h"

namespace {

// Logs one WARNING line and says whether it carries the stamp of a second
// read just before or just after the call, in a zone `offset` seconds east
// of UTC (the test's own oracle, not the sink's conversion).
testing::AssertionResult lineHasTheStampOfItsCall(ALog& sink, const std::string& name,
                                                  long offset) {
  TlogCapture capture;
  const time_t before = std::time(nullptr);
  sink.print(ALog::WARNING, "x\n");
  const time_t after = std::time(nullptr);
  const std::vector<TlogRecord> lines = capture.lines();
  if (lines.size() != 1)
    return testing::AssertionFailure() << lines.size() << " lines";
  const std::string& line = lines[0].line;
  const std::string early = stampAtOffset(before, offset);
  const std::string late = stampAtOffset(after, offset);
  if (line == early + name + " -x\n" || line == late + name + " -x\n")
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "line \"" << line << "\", expected the stamp " << early << "or " << late;
}

constexpr long kHour = 3600;

class ALogStampCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TLOG_OUTPUT", "none", 1);
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
};

TEST_F(ALogStampCacheTest, StampMovesOnWithTheSecond) {
  ALog sink("sec");
  const time_t start = std::time(nullptr);
  // Lines until two second boundaries have passed: each carries its own.
  const timespec pause = {0, 2 * 1000 * 1000};
  while (std::time(nullptr) < start + 2) {
    ASSERT_TRUE(lineHasTheStampOfItsCall(sink, "sec", 0));
    nanosleep(&pause, nullptr);
  }
  ASSERT_TRUE(lineHasTheStampOfItsCall(sink, "sec", 0));
}

TEST_F(ALogStampCacheTest, StampFollowsEveryZoneSetBetweenLines) {
  // Zones far apart, so a stamp kept from the one before shows; back to an
  // earlier one; two too long to remember that differ only at their end.
  const std::string longName(200, 'A');
  struct Zone {
    std::string tz;
    long offset;  // seconds east of UTC
  };
  const Zone zones[] = {{"UTC0", 0},
                        {"JST-9", 9 * kHour},
                        {"EST5", -5 * kHour},
                        {"JST-9", 9 * kHour},
                        {"<+0530>-5:30", 5 * kHour + 30 * 60},
                        {"UTC0", 0},
                        {"<" + longName + ">-9", 9 * kHour},
                        {"<" + longName + ">+5", -5 * kHour},
                        {"UTC0", 0}};
  ALog kept("kept");
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    setenv("TZ", zone.tz.c_str(), 1);  // no tzset(): the sink must see it anyway
    EXPECT_TRUE(lineHasTheStampOfItsCall(kept, "kept", zone.offset));
    EXPECT_TRUE(lineHasTheStampOfItsCall(kept, "kept", zone.offset));
    // A sink made now converts for itself, whatever another sink keeps.
    ALog fresh("fresh");
    EXPECT_TRUE(lineHasTheStampOfItsCall(fresh, "fresh", zone.offset));
  }
}

TEST_F(ALogStampCacheTest, StampOffAndOnAgainIsCurrent) {
  ALog sink("sw");
  ASSERT_TRUE(lineHasTheStampOfItsCall(sink, "sw", 0));
  sink.setShowTimestamp(false);
  setenv("TZ", "JST-9", 1);
  {
    TlogCapture capture;
    sink.print(ALog::WARNING, "x\n");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].line, "sw -x\n");
  }
  sink.setShowTimestamp(true);
  EXPECT_TRUE(lineHasTheStampOfItsCall(sink, "sw", 9 * kHour));
}

// The sink reads TZ without walking the environment while its entries stay
// as they were: every way of changing them between two lines must show.
struct EnvironmentChange {
  const char* name;
  void (*before)();  // run before the sink's first line
  void (*change)();  // run between its first line and the checked one
  long offset;       // of the zone in force after the change
};

char g_putZone[] = "TZ=JST-9";
char g_ownZone[] = "TZ=EST5";
char* g_ownEnvironment[] = {g_ownZone, nullptr};
char** g_savedEnvironment = nullptr;
constexpr int kFiller = 300;  // more entries than the sink keeps

void setFiller(int from, int to) {
  for (int i = from; i < to; ++i)
    setenv(("RP_ZONE_FILL_" + std::to_string(i)).c_str(), "x", 1);
}

const EnvironmentChange kEnvironmentChanges[] = {
    {"TZ set again after an unset", [] { unsetenv("TZ"); }, [] { setenv("TZ", "JST-9", 1); },
     9 * kHour},
    {"TZ added after another new entry", [] { unsetenv("TZ"); },
     [] {
       setenv("RP_ZONE_OTHER", "x", 1);
       setenv("TZ", "EST5", 1);
     },
     -5 * kHour},
    {"an entry before TZ removed",
     [] {
       unsetenv("TZ");
       setenv("RP_ZONE_OTHER", "x", 1);
       setenv("TZ", "JST-9", 1);
     },
     [] { unsetenv("RP_ZONE_OTHER"); }, 9 * kHour},
    {"TZ removed and another entry added", [] {},
     [] {
       unsetenv("TZ");
       setenv("RP_ZONE_OTHER", "x", 1);
       setenv("TZ", "JST-9", 1);
     },
     9 * kHour},
    {"a putenv text changed in place", [] { putenv(g_putZone); },
     [] { std::memcpy(g_putZone, "TZ=EST5", sizeof "TZ=EST5"); }, -5 * kHour},
    {"the environment replaced by another array", [] {},
     [] {
       g_savedEnvironment = environ;
       environ = g_ownEnvironment;
     },
     -5 * kHour},
    {"more entries than kept, TZ changed", [] { setFiller(0, kFiller); },
     [] { setenv("TZ", "JST-9", 1); }, 9 * kHour},
    {"more entries than kept, TZ added",
     [] {
       setFiller(0, kFiller);
       unsetenv("TZ");
     },
     [] { setenv("TZ", "EST5", 1); }, -5 * kHour},
    {"grown past what is kept", [] { setFiller(0, 200); },
     [] {
       setFiller(200, kFiller);
       setenv("TZ", "JST-9", 1);
     },
     9 * kHour},
};

TEST_F(ALogStampCacheTest, StampFollowsEveryWayTheEnvironmentChanges) {
  for (const EnvironmentChange& c : kEnvironmentChanges) {
    SCOPED_TRACE(c.name);
    ALog sink("env");
    c.before();
    sink.print(ALog::WARNING, "first\n");  // the sink has read the environment
    c.change();
    EXPECT_TRUE(lineHasTheStampOfItsCall(sink, "env", c.offset));
    // Back to the fixture's environment for the next case.
    if (g_savedEnvironment != nullptr)
      environ = g_savedEnvironment;
    g_savedEnvironment = nullptr;
    std::memcpy(g_putZone, "TZ=JST-9", sizeof "TZ=JST-9");
    for (int i = 0; i < kFiller; ++i)
      unsetenv(("RP_ZONE_FILL_" + std::to_string(i)).c_str());
    unsetenv("RP_ZONE_OTHER");
    setenv("TZ", "UTC0", 1);
  }
}

}  // namespace
