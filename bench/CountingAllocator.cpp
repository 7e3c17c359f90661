#include "bench/CountingAllocator.h"

#include "tests/support/CountingAllocator.h"

// The counting itself is the tests' shared one, compiled into the benchmark.
uint64_t allocationCount() {
  return rp_test::allocation_count();
}
