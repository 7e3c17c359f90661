// A set request through the host's request driver and the real plug-in,
// with fuzzed names, token lists and privileges, on a store in memory.
// After each request the store must hold what the request may have asked
// for and nothing else: a refused request (rights, a value that is not a
// number) changes nothing, a rejected value is never written, the KVM port
// stays within 1..65535, and a change brings exactly one event.
// vmEnabled is left out: it runs the KVM control tool. The low-power switch
// works on a marker in a scratch folder with a harmless reconfiguration.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "low_power_usb_api/low_power_usb_api.h"
#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestDriver.h"
#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "platform/tov/tov_events.h"
#include "plugin/RPHandlerFactory.h"
#include "runtime/AInteger.h"
#include "runtime/NumberFormatException.h"
#include "runtime/TOVClient.h"

namespace {

enum class Kind { Boolean, Integer, Port, Mode, LowPower };

struct Property {
  const char* name;
  const char* key;
  Kind kind;
};

const Property kProperties[] = {
    {"kvmEnabled", "vkvm_bool_enabled", Kind::Boolean},
    {"kvmMaxSessions", "rp_int_max_kvm_sessions", Kind::Integer},
    {"kvmPort", "rp_int_kelm_port", Kind::Port},
    {"kvmEncEnabled", "rp_str_video_encrypt", Kind::Mode},
    {"vmMaxSessions", "rp_int_max_vm_sessions", Kind::Integer},
    {"vmEncEnabled", "rp_str_media_encrypt", Kind::Mode},
    {"lowPowerUsbEnabled", "rp_bool_low_power_usb_enabled", Kind::LowPower},
};

// What the store holds for one property, read straight from the store.
struct Stored {
  bool present = false;
  long long number = 0;
  std::string text;
  bool operator==(const Stored& other) const {
    return present == other.present && number == other.number && text == other.text;
  }
};

Stored readStored(const Property& property) {
  Stored stored;
  if (property.kind == Kind::Mode) {
    char buffer[128] = {};
    stored.present = tov_config_get_str(property.key, buffer) != 0;
    stored.text = buffer;
  } else if (property.kind == Kind::Boolean || property.kind == Kind::LowPower) {
    bool value = false;
    stored.present = tov_config_get_bool(property.key, &value) != 0;
    stored.number = value ? 1 : 0;
  } else {
    int value = 0;
    stored.present = tov_config_get_int(property.key, &value) != 0;
    stored.number = value;
  }
  return stored;
}

struct Number {
  bool ok;
  int value;
};

Number parse(const std::string& text) {
  try {
    return {true, AInteger::parseInt(text.c_str())};
  } catch (const NumberFormatException&) {
    return {false, 0};
  }
}

int countEvents(const tov_event_record* record, void* context) {
  if (std::strcmp(record->event, "gui_event_rp_config_changed") == 0) {
    ++*static_cast<int*>(context);
  }
  return 0;
}

// Texts the numbers of a request are made of, so most tokens say something.
std::string consumeToken(FuzzedDataProvider& fuzz) {
  static const char* const kTokens[] = {"0",  "1",     "443",         "65535", "65536",
                                        "-1", "0x1BB", "abc",         "4x",    "",
                                        " 7", "010",   "99999999999", "+0",    "2147483647"};
  if (fuzz.ConsumeBool()) {
    return kTokens[fuzz.ConsumeIntegralInRange<size_t>(0, sizeof kTokens / sizeof *kTokens - 1)];
  }
  return fuzz.ConsumeRandomLengthString(24);
}

struct Host {
  char clientName[sizeof "rp-fuzz-set"] = "rp-fuzz-set";
  TOVClient client{clientName, 0};
  GUIDataServer server{client};
  ConnectionManager manager{server};
  RPHandlerFactory factory;
  RequestDriver driver{manager};
  Host() {
    client.initialize();
    manager.addDataHandlerFactory(&factory);
  }
};

std::string g_marker;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("TOV_STORE");
  static char scratch[] = "/tmp/rp-fuzz-set-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::abort();
  }
  g_marker = std::string(scratch) + "/low_power_usb_disabled";
  lpusb_file = g_marker.c_str();
  reconfig_call = "true";
  // The agent's console lines would drown libFuzzer's own.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  FuzzedDataProvider fuzz(data, size);

  // A store that starts from fuzzed values; the port starts in range.
  tov_config_set_bool("vkvm_bool_enabled", fuzz.ConsumeBool(), true);
  tov_config_set_int("rp_int_max_kvm_sessions", fuzz.ConsumeIntegral<int>(), true);
  tov_config_set_int("rp_int_kelm_port", fuzz.ConsumeIntegralInRange<int>(1, 65535), true);
  tov_config_set_str("rp_str_video_encrypt", fuzz.ConsumeBool() ? "AES" : "NONE", true);
  tov_config_set_int("rp_int_max_vm_sessions", fuzz.ConsumeIntegral<int>(), true);
  tov_config_set_str("rp_str_media_encrypt", fuzz.ConsumeBool() ? "AES" : "NONE", true);
  tov_config_set_bool("rp_bool_low_power_usb_enabled", fuzz.ConsumeBool(), true);
  tov_events_clear();

  const int privileges = fuzz.ConsumeIntegral<int>();
  SetRequest request;
  const size_t entries = fuzz.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < entries; ++i) {
    std::string name = fuzz.ConsumeBool()
                           ? kProperties[fuzz.ConsumeIntegralInRange<size_t>(0, 6)].name
                           : fuzz.ConsumeRandomLengthString(20);
    if (name == "vmEnabled") {
      name = "vmEnabledX";
    }
    std::vector<std::string> tokens;
    const size_t count = fuzz.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t t = 0; t < count; ++t) {
      tokens.push_back(consumeToken(fuzz));
    }
    request.emplace_back(std::move(name), std::move(tokens));
  }

  // The token map keeps the last list of a name.
  std::map<std::string, std::vector<std::string>> lists;
  for (const auto& entry : request)
    lists[entry.first] = entry.second;
  std::map<std::string, Stored> before;
  for (const Property& property : kProperties) {
    before[property.name] = readStored(property);
  }
  const bool lowPowerBefore = is_low_power_usb_enabled() == 1;

  // What the request must come to, from the values alone.
  bool known = false;
  bool refused = false;
  bool rejected = false;
  for (const Property& property : kProperties) {
    auto it = lists.find(property.name);
    if (it == lists.end()) {
      continue;
    }
    known = true;
    if (it->second.empty()) {
      continue;
    }
    const Number number = parse(it->second.front());
    if (!number.ok) {
      // Parsed while the request is prepared: the request ends there.
      refused = refused || property.kind == Kind::Port || property.kind == Kind::Mode ||
                property.kind == Kind::LowPower;
      rejected = true;
    } else if (property.kind == Kind::Port && (number.value < 1 || number.value > 65535)) {
      rejected = true;
    }
  }
  const bool mayChange = (privileges & 2) != 0;
  const bool ends = known && (!mayChange || refused);

  static const bool verbose = getenv("RP_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    std::fprintf(stderr, "privileges %d\n", privileges);
    for (const auto& entry : request) {
      std::fprintf(stderr, "  \"%s\":", entry.first.c_str());
      for (const std::string& token : entry.second) {
        std::fprintf(stderr, " \"%s\"", token.c_str());
      }
      std::fputc('\n', stderr);
    }
  }
  std::unique_ptr<Connection> connection = host.driver.openConnection(privileges);
  const RequestResult result = connection->set(request);
  connection.reset();

  FUZZ_CHECK(result.failed() == ends, "request ended: %d, expected %d",
             static_cast<int>(result.failed()), static_cast<int>(ends));
  if (ends && !mayChange) {
    FUZZ_CHECK(result.exception.kind == RequestExceptionKind::Security, "a %s without the right",
               requestExceptionKindName(result.exception.kind));
  } else if (ends) {
    FUZZ_CHECK(result.exception.kind == RequestExceptionKind::NumberFormat, "a %s for a non-number",
               requestExceptionKindName(result.exception.kind));
  }

  bool anyChange = false;
  for (const Property& property : kProperties) {
    const Stored now = readStored(property);
    const Stored& old = before[property.name];
    const auto it = lists.find(property.name);
    const bool asked = !ends && it != lists.end() && !it->second.empty();
    if (property.kind == Kind::Port) {
      FUZZ_CHECK(now.present && now.number >= 1 && now.number <= 65535, "port %lld in the store",
                 now.number);
    }
    if (!asked) {
      FUZZ_CHECK(now == old, "%s changed, but the request did not change it", property.name);
      continue;
    }
    const Number number = parse(it->second.front());
    Stored expected = old;
    const bool accepted =
        number.ok && (property.kind != Kind::Port || (number.value >= 1 && number.value <= 65535));
    if (accepted) {
      expected.present = true;
      if (property.kind == Kind::Mode) {
        expected.text = number.value != 0 ? "AES" : "NONE";
        anyChange = true;  // a text is written, equal or not
      } else if (property.kind == Kind::Boolean || property.kind == Kind::LowPower) {
        expected.number = number.value != 0 ? 1 : 0;
      } else {
        expected.number = number.value;
      }
    }
    FUZZ_CHECK(now == expected, "%s = \"%s\": store holds %lld \"%s\", expected %lld \"%s\"",
               property.name, it->second.front().c_str(), now.number, now.text.c_str(),
               expected.number, expected.text.c_str());
    anyChange = anyChange || !(now == old);
    if (property.kind == Kind::LowPower && accepted) {
      FUZZ_CHECK((is_low_power_usb_enabled() == 1) == (number.value != 0),
                 "low-power mode does not follow %d", number.value);
    }
  }
  if (lists.find("lowPowerUsbEnabled") == lists.end() || ends) {
    FUZZ_CHECK((is_low_power_usb_enabled() == 1) == lowPowerBefore,
               "low-power mode switched by a request that did not ask");
  }

  int events = 0;
  tov_events_list(0, countEvents, &events);
  // A name given twice queues its record twice; the change its first write
  // made is still announced.
  FUZZ_CHECK(events == (anyChange ? 1 : 0), "%d change events, a change: %d", events,
             static_cast<int>(anyChange));
  if (!ends && known && mayChange) {
    FUZZ_CHECK(!result.process.empty(), "the agent was not asked to write");
    FUZZ_CHECK(result.process.front().status == (rejected ? 2 : 1), "status %d, rejected %d",
               result.process.front().status, static_cast<int>(rejected));
  }
  return 0;
}
