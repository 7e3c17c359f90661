/*
 * Counts every heap allocation of the benchmark process (malloc, calloc,
 * realloc, and so operator new), so a benchmark can report allocations per
 * log line. Linked into the benchmark binary only.
 */
#ifndef RP_BENCH_COUNTINGALLOCATOR_H
#define RP_BENCH_COUNTINGALLOCATOR_H

#include <cstdint>

// Allocations made by any thread since the process started.
uint64_t allocationCount();

#endif  // RP_BENCH_COUNTINGALLOCATOR_H
