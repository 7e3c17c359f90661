// Times after 19 January 2038 03:14:07 UTC, the last second a signed 32-bit
// count holds. The controller is 32-bit ARM, where time_t, long and the
// seconds of timeval are 32 bits unless the build asks for 64-bit time; a
// copy through any of them on the way wraps these values.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <sys/time.h>

#include "runtime/ALog.h"
#include "runtime/Monitor.h"

static_assert(sizeof(time_t) >= 8, "time_t must be 64 bits: build with _TIME_BITS=64 on 32-bit");
static_assert(sizeof(timeval{}.tv_sec) >= 8, "timeval seconds must be 64 bits");
static_assert(sizeof(timespec{}.tv_sec) >= 8, "timespec seconds must be 64 bits");

namespace {

struct DeadlineCase {
  long long seconds;
  long microseconds;
  int timeoutMs;
  long long wantSeconds;
  long wantNanoseconds;
};

TEST(Time2038Test, DeadlineAfter2038KeepsAllSecondsAndNormalisesNanoseconds) {
  const DeadlineCase cases[] = {
      // Past 2^32 seconds: an unsigned 32-bit count wraps too.
      {4294967295LL, 999999, 1, 4294967296LL, 999000},
      // The longest time-out an int holds, started just before 2^31.
      {2147483000LL, 0, 2147483647, 2149630483LL, 647000000},
      // A negative remainder borrows a second, back across 2^31.
      {2147483648LL, 200000, -1500, 2147483646LL, 700000000},
  };
  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + "." + std::to_string(c.microseconds) + " + " +
                 std::to_string(c.timeoutMs) + " ms");
    timeval now{};
    now.tv_sec = static_cast<time_t>(c.seconds);
    now.tv_usec = c.microseconds;
    const timespec deadline = Monitor::deadlineAfter(now, c.timeoutMs);
    EXPECT_EQ(static_cast<long long>(deadline.tv_sec), c.wantSeconds);
    EXPECT_EQ(static_cast<long>(deadline.tv_nsec), c.wantNanoseconds);
  }
}

// Sets TZ for one test and puts back what was there.
class ZoneGuard {
 public:
  ZoneGuard() {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (m_had)
      m_old = old;
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;
  ~ZoneGuard() {
    if (m_had) {
      setenv("TZ", m_old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

struct StampCase {
  const char* zone;
  long long when;
  const char* want;
};

TEST(Time2038Test, TimestampAfter2038ShowsTheRightDateAndTime) {
  // Zones as POSIX rules, so no zone files are needed and the rules hold
  // for every year.
  const StampCase cases[] = {
      {"UTC0", 2147483647LL, "1/19/2038 3:14:7 "},
      {"UTC0", 2147483648LL, "1/19/2038 3:14:8 "},
      {"UTC0", 4294967296LL, "2/7/2106 6:28:16 "},
      // 7 March 2100, 00:05:03 UTC, nine hours east.
      {"RPT-9", 4108061103LL, "3/7/2100 9:5:3 "},
      // Summer and winter of 2040 in a zone with daylight saving.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2224756800LL, "7/1/2040 14:0:0 "},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2209032000LL, "1/1/2040 13:0:0 "},
  };
  ZoneGuard zone;
  for (const StampCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.when));
    zone.set(c.zone);
    char out[64];
    const int length = ALog::formatTimestamp(out, sizeof out, static_cast<time_t>(c.when));
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.want);
  }
}

}  // namespace
