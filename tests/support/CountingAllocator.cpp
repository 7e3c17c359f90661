/*
 * Keeps one process-wide count of allocation calls, fed by a sanitizer hook or by replacements of
 * malloc, calloc and realloc that count and then forward to glibc's own functions. The readers at
 * the end only load that count, so the difference between two loads is the number of calls in
 * between. Releasing memory never lowers it.
 */
#include "tests/support/CountingAllocator.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RP_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RP_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

std::atomic<uint64_t> g_allocations{0};

// Must not allocate: malloc itself calls this, so an allocation here would recurse.
void noteAllocation() {
  // Relaxed order is enough, as only the total matters and no other data is published through it.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef RP_SANITIZED_ALLOCATOR
// The sanitizers own malloc; declared here, as not every compiler installs
// the sanitizer headers.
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

// Defined in the executable, these take the place of libc's for every
// library of the process.
extern "C" __attribute__((visibility("default"))) void* malloc(size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}

extern "C" __attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}

extern "C" __attribute__((visibility("default"))) void* realloc(void* pointer, size_t size) {
  // Counts one per call, even when the block is resized in place.
  noteAllocation();
  return __libc_realloc(pointer, size);
}

namespace {
const bool g_hooked = true;
}  // namespace
#endif

namespace rp_test {

uint64_t allocation_count() {
  return g_allocations.load(std::memory_order_relaxed);
}

bool allocations_counted() {
  return g_hooked;
}

}  // namespace rp_test
