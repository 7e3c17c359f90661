// One log line, time stamp on, echo off, at INFO (built and dropped): the
// sink against spdlog's synchronous logger (a sink that formats every line
// under its lock and drops it, pattern of the same shape) and against a bare
// vsnprintf under a mutex, the floor. Also a WARNING line that reaches
// log_tlog, and the heap allocations a line costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "bench/BenchFailure.h"
#include "runtime/AComponentLog.h"
#include "runtime/ALog.h"
#include "tests/support/CountingAllocator.h"

#ifdef RP_BENCH_SPDLOG
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#endif

namespace {

// A line as the agent writes them: text, a number and a name.
const char kFormat[] = " RpAgent::processing index %i=name(%s), type(%i)\n";
const char kKey[] = "rp_int_kelm_port";

ALog& sink() {
  static ALog* const instance = new ALog("gui");
  return *instance;
}

AComponentLog& componentLog() {
  static AComponentLog* const instance = new AComponentLog("RpAgent", sink());
  return *instance;
}

// Allocations per line, from a run on one thread (other threads would count
// into the same process-wide number).
void reportAllocations(benchmark::State& state, const rp_test::AllocationCounter& counter) {
  if (state.threads() != 1)
    return;
  const uint64_t allocations = counter.allocations();
  state.counters["allocs_per_line"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (allocations != 0)
    benchFailed(state, "a log line allocated");
}

// Lines of one level through the component log, after a first one outside
// the count (it loads the zone).
void logLines(benchmark::State& state, int level) {
  AComponentLog& log = componentLog();
  log.print(level, kFormat, 0, kKey, 2);
  const rp_test::AllocationCounter counter;
  int i = 0;
  for (auto _ : state)
    log.print(level, kFormat, ++i, kKey, 2);
  reportAllocations(state, counter);
}

void BM_LogALog(benchmark::State& state) {
  logLines(state, AComponentLog::INFO);
}
BENCHMARK(BM_LogALog)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogALogWarning(benchmark::State& state) {
  logLines(state, AComponentLog::WARNING);
}
BENCHMARK(BM_LogALogWarning)->Threads(1)->UseRealTime();

// A TRACE line takes the same way as INFO; counted for allocations too.
void BM_LogALogTrace(benchmark::State& state) {
  logLines(state, AComponentLog::TRACE);
}
BENCHMARK(BM_LogALogTrace)->Threads(1)->UseRealTime();

std::mutex g_floorMutex;
char g_floorLine[ALog::LINE_SIZE];

__attribute__((format(printf, 1, 2))) void floorPrint(const char* format, ...) {
  std::lock_guard<std::mutex> hold(g_floorMutex);
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_floorLine, sizeof g_floorLine, format, args);
  va_end(args);
  benchmark::DoNotOptimize(g_floorLine[0]);
}

void BM_LogFloor(benchmark::State& state) {
  const rp_test::AllocationCounter counter;
  int i = 0;
  for (auto _ : state)
    floorPrint(kFormat, ++i, kKey, 2);
  reportAllocations(state, counter);
}
BENCHMARK(BM_LogFloor)->Threads(1)->Threads(8)->UseRealTime();

#ifdef RP_BENCH_SPDLOG
// spdlog's own null sink skips formatting; this one formats every line
// under the sink's lock, as a file sink would, and drops it.
class FormattingDropSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    benchmark::DoNotOptimize(formatted.data());
    benchmark::ClobberMemory();
  }
  void flush_() override {}
};

spdlog::logger& spdlogLogger() {
  static spdlog::logger* const instance = [] {
    auto* logger = new spdlog::logger("gui", std::make_shared<FormattingDropSink>());
    // Local time, the fields in our order, the name and " -", no line end
    // added (the message carries its own, as ours do).
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%m/%d/%Y %H:%M:%S %n -%v", spdlog::pattern_time_type::local, ""));
    logger->set_level(spdlog::level::trace);
    return logger;
  }();
  return *instance;
}

void BM_LogSpdlog(benchmark::State& state) {
  spdlog::logger& logger = spdlogLogger();
  logger.info(" RpAgent::processing index {}=name({}), type({})\n", 0, kKey, 2);
  const rp_test::AllocationCounter counter;
  int i = 0;
  for (auto _ : state)
    logger.info(" RpAgent::processing index {}=name({}), type({})\n", ++i, kKey, 2);
  reportAllocations(state, counter);
}
BENCHMARK(BM_LogSpdlog)->Threads(1)->Threads(8)->UseRealTime();

// One thread, the three in turns: a batch of lines each, timed on its own,
// so a burst of load from elsewhere falls on all of them alike.
void BM_LogPaired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 64;
  AComponentLog& log = componentLog();
  spdlog::logger& logger = spdlogLogger();
  Clock::duration ours{0};
  Clock::duration peer{0};
  Clock::duration floor{0};
  int i = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int n = 0; n < kBatch; ++n)
      log.print(AComponentLog::INFO, kFormat, ++i, kKey, 2);
    const Clock::time_point t1 = Clock::now();
    for (int n = 0; n < kBatch; ++n)
      logger.info(" RpAgent::processing index {}=name({}), type({})\n", ++i, kKey, 2);
    const Clock::time_point t2 = Clock::now();
    for (int n = 0; n < kBatch; ++n)
      floorPrint(kFormat, ++i, kKey, 2);
    const Clock::time_point t3 = Clock::now();
    ours += t1 - t0;
    peer += t2 - t1;
    floor += t3 - t2;
  }
  const auto ns = [](Clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count();
  };
  const double lines = static_cast<double>(state.iterations()) * kBatch;
  state.counters["alog_ns"] = ns(ours) / lines;
  state.counters["spdlog_ns"] = ns(peer) / lines;
  state.counters["floor_ns"] = ns(floor) / lines;
  state.counters["alog_over_spdlog"] = ns(peer) > 0 ? ns(ours) / ns(peer) : 0;
  state.counters["alog_over_floor"] = ns(floor) > 0 ? ns(ours) / ns(floor) : 0;
}
BENCHMARK(BM_LogPaired);
#endif

}  // namespace
