/*
 * A host for the fault and contention tests: the plug-in tests' host (the
 * stand-ins around the real handler factory, a store in memory made new on
 * demand) with system() replaced by a recorder, so the KVM control tool and
 * the reconfiguration never run. The low-power marker lives in the host's
 * private folder.
 */
#ifndef RP_TESTS_FAULTS_FAULTHOST_H
#define RP_TESTS_FAULTS_FAULTHOST_H

#include <string>
#include <vector>

#include "tests/plugin/PluginHost.h"

namespace faults_test {

class FaultHost : public plugin_test::PluginHost {
 public:
  FaultHost();

  // A new empty store, no fault rules, the low-power marker removed.
  void fresh();
  // Commands given to system() other than the reconfiguration; emptied.
  std::vector<std::string> takeCommands();
  // Reconfigurations run so far.
  int lowPowerSwitches() const;

 private:
  const std::string m_marker = file("low_power_usb_disabled");
};

// "gui_event_rp_config_changed" events delivered since construction.
class EventCount {
 public:
  EventCount();
  int count() const;

 private:
  long long m_after = 0;
};

}  // namespace faults_test

#endif  // RP_TESTS_FAULTS_FAULTHOST_H
