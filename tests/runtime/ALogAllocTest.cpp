// Logging allocates nothing per line. Every allocation of the process is
// counted, by the shared counting allocator linked into this binary.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/AComponentLog.h"
#include "runtime/ALog.h"
#include "tests/runtime/LogTestSupport.h"
#include "tests/support/CountingAllocator.h"

namespace {

using rp_test::AllocationCounter;

TEST(ALogAllocation, TheCounterSeesAllocations) {
  ASSERT_TRUE(rp_test::allocations_counted());
  // Through a volatile pointer, so the compiler cannot drop the pair.
  void* (*volatile allocate)(size_t) = std::malloc;
  uint64_t seen = 0;
  {
    AllocationCounter counting;
    void* block = allocate(64);
    std::free(block);
    std::string* text = new std::string(100, 'x');
    delete text;
    seen = counting.allocations();
  }
  EXPECT_GE(seen, 2u);
}

TEST(ALogAllocation, ABurstOfLinesWithEchoOffAllocatesNothing) {
  ASSERT_TRUE(rp_test::allocations_counted());
  ALog sink("alloc");
  AComponentLog component("component", sink);
  const std::string word(300, 'w');
  // The first line may set up the time zone and stdio once.
  sink.print(ALog::INFO, "warm-up %s\n", "line");
  component.logTrace("warm-up\n");

  uint64_t seen = 0;
  {
    AllocationCounter counting;
    for (int i = 0; i < 500; ++i) {
      sink.print(ALog::INFO, "line %d of %s %s\n", i, "the burst", word.c_str());
      callVprint(sink, ALog::TRACE, "trace %d %x %5.2f\n", i, i, i / 3.0);
      component.logInfo("component %d %s\n", i, word.c_str());
      component.logTrace("component trace %d\n", i);
    }
    sink.setShowTimestamp(false);
    for (int i = 0; i < 100; ++i)
      sink.print("no stamp %d\n", i);
    seen = counting.allocations();
  }
  EXPECT_EQ(seen, 0u);
}

// With TZ unset the sink looks at the system's zone file once a second;
// as long as the file stays the same, that costs no allocation either.
TEST(ALogAllocation, LinesOverSeveralSecondsWithTZUnsetAllocateNothing) {
  ASSERT_TRUE(rp_test::allocations_counted());
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved != nullptr ? saved : "";
  unsetenv("TZ");
  uint64_t seen = 0;
  {
    ALog sink("alloc");
    sink.print(ALog::INFO, "warm-up\n");
    AllocationCounter counting;
    // Until two second boundaries have passed.
    const time_t start = std::time(nullptr);
    const timespec pause = {0, 5 * 1000 * 1000};
    while (std::time(nullptr) < start + 3) {
      sink.print(ALog::INFO, "line\n");
      nanosleep(&pause, nullptr);
    }
    seen = counting.allocations();
  }
  if (saved != nullptr)
    setenv("TZ", savedZone.c_str(), 1);
  EXPECT_EQ(seen, 0u);
}

}  // namespace
