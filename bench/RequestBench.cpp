// The request path: a get of all eight properties through the request
// driver and the plug-in, against the same eight reads made straight on the
// store, and a set of one integer both ways; on the SQLite store in a
// temporary file and in memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFailure.h"
#include "bench/StdoutSilencer.h"
#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestDriver.h"
#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "plugin/rpHandlerInit.h"
#include "runtime/ALog.h"
#include "runtime/TOVClient.h"

namespace {

enum StoreKind { kFile = 0, kMemory = 1 };

const std::vector<std::string> kAllEight = {"kvmEnabled",    "kvmMaxSessions",    "kvmPort",
                                            "vmMaxSessions", "kvmEncEnabled",     "vmEnabled",
                                            "vmEncEnabled",  "lowPowerUsbEnabled"};

// A store of the chosen kind, opened afresh, with every key of the eight
// holding a value, so both ways read eight values and fail none.
class Store {
 public:
  explicit Store(StoreKind kind) {
    if (kind == kFile) {
      char folder[] = "/tmp/rp-bench-XXXXXX";
      if (mkdtemp(folder) != nullptr) {
        m_folder = folder;
        setenv("TOV_STORE", (m_folder + "/store.db").c_str(), 1);
      }
    } else {
      unsetenv("TOV_STORE");
    }
    tov_control_reopen();
    tov_config_set_bool("vkvm_bool_enabled", true, true);
    tov_config_set_int("rp_int_max_kvm_sessions", 4, true);
    tov_config_set_int("rp_int_kelm_port", 5900, true);
    tov_config_set_int("rp_int_max_vm_sessions", 2, true);
    tov_config_set_str("rp_str_video_encrypt", "AES", true);
    tov_config_set_bool("vm_bool_enabled", true, true);
    tov_config_set_str("rp_str_media_encrypt", "NONE", true);
    tov_config_set_bool("rp_bool_low_power_usb_enabled", false, true);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    tov_control_reset();
    unsetenv("TOV_STORE");
    tov_control_reopen();
    if (!m_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_folder, ignored);
    }
  }

 private:
  std::string m_folder;
};

// The host around the shipped plug-in: its store client and sink (time
// stamp on, echo off, no file), one connection allowed to change settings.
struct Host {
  Host() {
    client.setLog(sink);
    client.initialize();
    server.setLog(&sink);
    rpHandlerInit(&manager);
    connection = driver.openConnection(2);
  }

  ALog sink{"gui"};
  char clientName[sizeof "rp-bench"] = "rp-bench";
  TOVClient client{clientName, 0};
  GUIDataServer server{client};
  ConnectionManager manager{server};
  RequestDriver driver{manager};
  std::unique_ptr<Connection> connection;
};

// Store calls per request: both ways must make the same eight.
void reportStoreCalls(benchmark::State& state, int before) {
  state.counters["store_calls"] =
      benchmark::Counter(static_cast<double>(tov_control_calls(TOV_FN_ANY) - before),
                         benchmark::Counter::kAvgIterations);
}

// The eight reads made straight on the store, as the agent's table has them.
bool readEightRaw() {
  bool flag = false;
  int number = 0;
  char text[65];
  int ok = tov_config_get_bool("vkvm_bool_enabled", &flag);
  ok &= tov_config_get_int("rp_int_max_kvm_sessions", &number);
  ok &= tov_config_get_int("rp_int_kelm_port", &number);
  ok &= tov_config_get_int("rp_int_max_vm_sessions", &number);
  ok &= tov_config_get_str("rp_str_video_encrypt", text);
  ok &= tov_config_get_bool("vm_bool_enabled", &flag);
  ok &= tov_config_get_str("rp_str_media_encrypt", text);
  ok &= tov_config_get_bool("rp_bool_low_power_usb_enabled", &flag);
  benchmark::DoNotOptimize(text[0]);
  return ok == 1;
}

bool getEightPlugin(Host& host) {
  RequestResult result = host.connection->get(kAllEight);
  benchmark::DoNotOptimize(result.pairs.data());
  return result.pairs.size() == kAllEight.size() && !result.process.empty() &&
         result.process[0].status == 1;
}

void BM_GetAllEightPlugin(benchmark::State& state) {
  Store store(static_cast<StoreKind>(state.range(0)));
  StdoutSilencer quiet;
  Host host;
  const int callsBefore = tov_control_calls(TOV_FN_ANY);
  for (auto _ : state) {
    if (!getEightPlugin(host)) {
      benchFailed(state, "a read failed");
      break;
    }
  }
  reportStoreCalls(state, callsBefore);
}
BENCHMARK(BM_GetAllEightPlugin)->Arg(kFile)->Arg(kMemory)->ArgName("memory");

void BM_GetAllEightRaw(benchmark::State& state) {
  Store store(static_cast<StoreKind>(state.range(0)));
  const int callsBefore = tov_control_calls(TOV_FN_ANY);
  for (auto _ : state) {
    if (!readEightRaw()) {
      benchFailed(state, "a read failed");
      break;
    }
  }
  reportStoreCalls(state, callsBefore);
}
BENCHMARK(BM_GetAllEightRaw)->Arg(kFile)->Arg(kMemory)->ArgName("memory");

// Both ways in turns within one loop, each timed on its own: a burst of load
// from elsewhere on the machine falls on both alike, so their ratio holds
// where two separate runs would not.
void BM_GetAllEightPaired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Store store(static_cast<StoreKind>(state.range(0)));
  StdoutSilencer quiet;
  Host host;
  Clock::duration plugin{0};
  Clock::duration raw{0};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const bool pluginOk = getEightPlugin(host);
    const Clock::time_point middle = Clock::now();
    const bool rawOk = readEightRaw();
    const Clock::time_point end = Clock::now();
    if (!pluginOk || !rawOk) {
      benchFailed(state, "a read failed");
      break;
    }
    plugin += middle - start;
    raw += end - middle;
  }
  const double pluginNs = std::chrono::duration<double, std::nano>(plugin).count();
  const double rawNs = std::chrono::duration<double, std::nano>(raw).count();
  state.counters["plugin_ns"] = benchmark::Counter(pluginNs, benchmark::Counter::kAvgIterations);
  state.counters["raw_ns"] = benchmark::Counter(rawNs, benchmark::Counter::kAvgIterations);
  state.counters["plugin_over_raw"] = rawNs > 0 ? pluginNs / rawNs : 0;
}
BENCHMARK(BM_GetAllEightPaired)->Arg(kFile)->Arg(kMemory)->ArgName("memory");

// Each set changes the value, so every one writes and announces the change.
void BM_SetOneIntegerPlugin(benchmark::State& state) {
  Store store(static_cast<StoreKind>(state.range(0)));
  StdoutSilencer quiet;
  Host host;
  const SetRequest requests[2] = {{{"kvmPort", {"5901"}}}, {{"kvmPort", {"5900"}}}};
  size_t turn = 0;
  for (auto _ : state) {
    RequestResult result = host.connection->set(requests[turn]);
    turn ^= 1;
    if (result.failed() || result.process.empty() || result.process[0].status != 1) {
      benchFailed(state, "the write failed");
      break;
    }
  }
}
BENCHMARK(BM_SetOneIntegerPlugin)->Arg(kFile)->Arg(kMemory)->ArgName("memory");

void BM_SetOneIntegerRaw(benchmark::State& state) {
  Store store(static_cast<StoreKind>(state.range(0)));
  int port = 5900;
  for (auto _ : state) {
    port = port == 5900 ? 5901 : 5900;
    if (tov_config_set_int("rp_int_kelm_port", port, true) != 1) {
      benchFailed(state, "the write failed");
      break;
    }
  }
}
BENCHMARK(BM_SetOneIntegerRaw)->Arg(kFile)->Arg(kMemory)->ArgName("memory");

}  // namespace
