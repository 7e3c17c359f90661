// Logging allocates nothing per line. Every allocation of the process is
// counted: in sanitizer builds through the sanitizer's allocation hook, in
// plain builds by interposing malloc, calloc and realloc in this binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "runtime/AComponentLog.h"
#include "runtime/ALog.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RP_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RP_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void noteAllocation() {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1);
}

}  // namespace

#ifdef RP_SANITIZED_ALLOCATOR
// Declared here: not every compiler installs the sanitizer headers.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void onMalloc(const volatile void*, size_t) {
  noteAllocation();
}
void onFree(const volatile void*) {}
const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}  // namespace
#else
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);

extern "C" __attribute__((visibility("default"))) void* malloc(size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}

extern "C" __attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}

extern "C" __attribute__((visibility("default"))) void* realloc(void* pointer, size_t size) {
  noteAllocation();
  return __libc_realloc(pointer, size);
}

namespace {
const bool g_hooked = true;
}  // namespace
#endif

namespace {

class Counting {
 public:
  Counting() {
    g_allocations = 0;
    g_counting = true;
  }
  ~Counting() { g_counting = false; }
  long allocations() const { return g_allocations.load(); }
};

void callVprint(ALog& sink, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sink.vprint(level, format, args);
  va_end(args);
}

TEST(ALogAllocation, TheCounterSeesAllocations) {
  ASSERT_TRUE(g_hooked);
  // Through a volatile pointer, so the compiler cannot drop the pair.
  void* (*volatile allocate)(size_t) = std::malloc;
  long seen = 0;
  {
    Counting counting;
    void* block = allocate(64);
    std::free(block);
    std::string* text = new std::string(100, 'x');
    delete text;
    seen = counting.allocations();
  }
  EXPECT_GE(seen, 2);
}

TEST(ALogAllocation, ABurstOfLinesWithEchoOffAllocatesNothing) {
  ASSERT_TRUE(g_hooked);
  ALog sink("alloc");
  AComponentLog component("component", sink);
  const std::string word(300, 'w');
  // The first line may set up the time zone and stdio once.
  sink.print(ALog::INFO, "warm-up %s\n", "line");
  component.logTrace("warm-up\n");

  long seen = 0;
  {
    Counting counting;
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
  EXPECT_EQ(seen, 0);
}

}  // namespace
