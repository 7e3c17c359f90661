/*
 * Defines its own system(), so a command the code under test hands to it is recorded under one
 * mutex instead of run. The reconfiguration string only raises a counter, while other commands
 * queue up until a test takes them. Event counting works separately, by remembering a position in
 * the store's event list.
 */
#include "tests/faults/FaultHost.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "low_power_usb_api/low_power_usb_api.h"
#include "platform/tov/tov_events.h"

namespace faults_test {
namespace {

constexpr char kReconfig[] = "rp-fault-test-reconfigure";

std::mutex g_commandsMutex;
std::vector<std::string> g_commands;
int g_reconfigurations = 0;

int visitAfter(const tov_event_record* record, void* context) {
  auto* count = static_cast<int*>(context);
  if (std::strcmp(record->event, "gui_event_rp_config_changed") == 0)
    ++*count;
  return 0;
}

int visitLast(const tov_event_record* record, void* context) {
  *static_cast<long long*>(context) = record->id;
  return 0;
}

}  // namespace

FaultHost::FaultHost() : PluginHost("rp-fault-test") {
  // The pointer stays good only as long as this host, which owns the string.
  lpusb_file = m_marker.c_str();
  reconfig_call = kReconfig;
  // The store is new already and the folder holds no marker.
  takeCommands();
}

void FaultHost::fresh() {
  freshStore();
  std::remove(m_marker.c_str());
  takeCommands();
}

std::vector<std::string> FaultHost::takeCommands() {
  std::lock_guard<std::mutex> lock(g_commandsMutex);
  std::vector<std::string> taken;
  taken.swap(g_commands);
  return taken;
}

// The total is process-wide and fresh() does not reset it, so compare it with a value taken
// earlier.
int FaultHost::lowPowerSwitches() const {
  std::lock_guard<std::mutex> lock(g_commandsMutex);
  return g_reconfigurations;
}

EventCount::EventCount() {
  // Each visit overwrites m_after, leaving the last visited id, or 0 when there are no events.
  tov_events_list(0, visitLast, &m_after);
}

int EventCount::count() const {
  int count = 0;
  tov_events_list(m_after, visitAfter, &count);
  return count;
}

}  // namespace faults_test

// The tool and the reconfiguration are recorded, never run.
extern "C" int system(const char* command) {
  std::lock_guard<std::mutex> lock(faults_test::g_commandsMutex);
  if (command != nullptr && std::strcmp(command, faults_test::kReconfig) == 0) {
    ++faults_test::g_reconfigurations;
  } else {
    faults_test::g_commands.emplace_back(command != nullptr ? command : "(null)");
  }
  // Zero reads as success, so callers carry on as if the command had run.
  return 0;
}
