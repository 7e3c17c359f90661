// The benchmark program: the controller's log stand-in writes nowhere, so a
// WARNING line costs the sink's work and the call, not the system log's.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/BenchFailure.h"

int main(int argc, char** argv) {
  setenv("TLOG_OUTPUT", "none", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return anyBenchFailed() ? 1 : 0;
}
