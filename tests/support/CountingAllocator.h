/*
 * Counts every heap allocation of the process (malloc, calloc, realloc, and
 * so operator new), for tests that a path allocates nothing and for the
 * benchmarks' allocations per call. Linking this unit replaces the process's
 * allocator entry points (in sanitizer builds it uses the sanitizer's
 * allocation hook instead), so only binaries that count link it.
 */
#ifndef RP_TESTS_SUPPORT_COUNTINGALLOCATOR_H
#define RP_TESTS_SUPPORT_COUNTINGALLOCATOR_H

#include <cstdint>

namespace rp_test {

// Allocations made by any thread since the process started.
uint64_t allocation_count();
// False when the counter could not be hooked in, so counts mean nothing.
bool allocations_counted();

// Allocations made by any thread since this was made.
class AllocationCounter {
 public:
  AllocationCounter() : m_start(allocation_count()) {}
  uint64_t allocations() const { return allocation_count() - m_start; }

 private:
  uint64_t m_start;
};

}  // namespace rp_test

#endif  // RP_TESTS_SUPPORT_COUNTINGALLOCATOR_H
