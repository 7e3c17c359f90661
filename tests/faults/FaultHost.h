/*
 * A host for the fault and contention tests: the stand-ins around the real
 * handler factory, a store in memory made new on demand, a log sink writing
 * into a file, and system() replaced by a recorder, so the KVM control
 * tool and the reconfiguration never run. The low-power marker lives in a
 * private temporary folder.
 */
#ifndef RP_TESTS_FAULTS_FAULTHOST_H
#define RP_TESTS_FAULTS_FAULTHOST_H

#include <memory>
#include <string>
#include <vector>

#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestDriver.h"
#include "plugin/RPHandlerFactory.h"
#include "runtime/ALog.h"
#include "runtime/TOVClient.h"

namespace faults_test {

class FaultHost {
 public:
  FaultHost();
  ~FaultHost();
  FaultHost(const FaultHost&) = delete;
  FaultHost& operator=(const FaultHost&) = delete;

  // A new empty store, no fault rules, the low-power marker removed.
  void fresh();
  std::unique_ptr<Connection> connect(int privileges);
  // What the sink wrote into its file since the last call.
  std::string takeLog();
  // Commands given to system() other than the reconfiguration; emptied.
  std::vector<std::string> takeCommands();
  // Reconfigurations run so far.
  int lowPowerSwitches() const;

  ALog sink{"gui"};
  TOVClient client{"rp-fault-test", 0};

 private:
  std::string m_folder;
  std::string m_marker;
  std::string m_logPath;
  size_t m_logSeen = 0;
  GUIDataServer m_server{client};
  ConnectionManager m_manager{m_server};
  RPHandlerFactory m_factory;
  RequestDriver m_driver{m_manager};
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
