/*
 * A benchmark that finds something wrong (a failed read, a log line that
 * allocates) says so here: the run goes on, and the program's exit status
 * reports it, so the smoke run in ctest and scripts/bench see it.
 */
#ifndef RP_BENCH_BENCHFAILURE_H
#define RP_BENCH_BENCHFAILURE_H

#include <benchmark/benchmark.h>

// Ends this benchmark's run with `what` as its error.
void benchFailed(benchmark::State& state, const char* what);
bool anyBenchFailed();

#endif  // RP_BENCH_BENCHFAILURE_H
