/*
 * Shared pieces of the plug-in tests: a host made of the stand-ins around
 * the real factory (store in memory, a log sink writing into a file), the
 * console and log lines a request produces, and the private mount
 * namespace that main() enters as root.
 */
#ifndef RP_TESTS_PLUGIN_PLUGINTESTSUPPORT_H
#define RP_TESTS_PLUGIN_PLUGINTESTSUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/DataAgent.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestDriver.h"
#include "platform/tlog/tlog_control.h"
#include "platform/tov/tov_events.h"
#include "plugin/RPHandlerFactory.h"
#include "runtime/ALog.h"
#include "runtime/TOVClient.h"

namespace plugin_test {

// Set by main(): /sbin/zelt_control is the stand-in and the marker path is
// private to this process.
extern bool g_privateNamespace;
extern const char* const kToolJournal;
const std::string& privateNamespaceSkipReason();

#define SKIP_WITHOUT_PRIVATE_NAMESPACE()                           \
  do {                                                             \
    if (!::plugin_test::g_privateNamespace) {                      \
      GTEST_SKIP() << ::plugin_test::privateNamespaceSkipReason(); \
    }                                                              \
  } while (0)

std::string readFile(const std::string& path);
// The journal of the KVM control tool, one call a line; emptied after.
std::vector<std::string> takeToolCalls();

// The events "gui_event_rp_config_changed" delivered since construction.
class EventWatch {
 public:
  EventWatch();
  ~EventWatch();
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;
  std::vector<std::string> events() const { return m_events; }
  // The integer each of them carried.
  std::vector<int> values() const { return m_values; }

 private:
  static int visit(const tov_event_record* record, void* context);
  std::vector<std::string> m_events;
  std::vector<int> m_values;
};

// A host around one RPHandlerFactory, with a fresh in-memory store.
class PluginHost {
 public:
  PluginHost();
  ~PluginHost();

  std::unique_ptr<Connection> connect(int privileges);

  // Runs the request with standard output captured into `console`.
  RequestResult get(Connection& connection, const std::vector<std::string>& names);
  RequestResult set(Connection& connection, const SetRequest& request);

  // Everything the sink wrote into its file since the last call.
  std::string takeLog();

  // The sink outlives the client and every agent hung under it.
  ALog sink{"gui"};
  TOVClient client{"rp-plugin-test", 0};
  std::string console;

 private:
  std::string m_logPath;
  size_t m_logSeen = 0;
  GUIDataServer m_server{client};
  ConnectionManager m_manager{m_server};
  RPHandlerFactory m_factory;
  RequestDriver m_driver{m_manager};
};

// Counts `needle` in `text` (for "at most once" checks on console output).
size_t occurrences(const std::string& text, const std::string& needle);

}  // namespace plugin_test

#endif  // RP_TESTS_PLUGIN_PLUGINTESTSUPPORT_H
