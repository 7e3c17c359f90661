/*
 * Keeps one process-wide flag that any benchmark thread may set; nothing clears it.
 */
#include "bench/BenchFailure.h"

#include <atomic>

namespace {
std::atomic<bool> g_failed{false};
}  // namespace

void benchFailed(benchmark::State& state, const char* what) {
  g_failed = true;
  state.SkipWithError(what);
}

bool anyBenchFailed() {
  return g_failed;
}
