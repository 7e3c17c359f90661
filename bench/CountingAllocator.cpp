#include "bench/CountingAllocator.h"

#include <atomic>
#include <cstddef>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);

namespace {
std::atomic<uint64_t> g_allocations{0};

void noteAllocation() {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

uint64_t allocationCount() {
  return g_allocations.load(std::memory_order_relaxed);
}

// Defined in the executable, these take the place of libc's for every
// library of the process, the shipped one and the peers alike.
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
