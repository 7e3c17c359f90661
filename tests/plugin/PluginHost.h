/*
 * A host made of the stand-ins around the real handler factory: a fresh
 * store in memory, a log sink writing into a file of a private folder, and
 * connections opened through the request driver. Used by the plug-in tests
 * and by the fault and contention tests.
 */
#ifndef RP_TESTS_PLUGIN_PLUGINHOST_H
#define RP_TESTS_PLUGIN_PLUGINHOST_H

#include <memory>
#include <string>
#include <vector>

#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/DataAgent.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestDriver.h"
#include "plugin/RPHandlerFactory.h"
#include "runtime/ALog.h"
#include "runtime/TOVClient.h"
#include "tests/support/TempDir.h"

namespace plugin_test {

class PluginHost {
 public:
  explicit PluginHost(const char* clientName = "rp-plugin-test");
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // A new empty store, whatever an earlier test left.
  static void freshStore();
  // A path in the host's private folder, removed with it.
  std::string file(const std::string& name) const { return m_folder.file(name); }

  std::unique_ptr<Connection> connect(int privileges);

  // Runs the request with standard output captured into `console`.
  RequestResult get(Connection& connection, const std::vector<std::string>& names);
  RequestResult set(Connection& connection, const SetRequest& request);

  // Everything the sink wrote into its file since the last call.
  std::string takeLog();

 private:
  // Made first and removed last: the sink's file lives in it.
  rp_test::TempDir m_folder{"rp-plugin"};

 public:
  // The sink outlives the client and every agent hung under it.
  ALog sink{"gui"};
  TOVClient client;
  std::string console;

 private:
  const std::string m_logPath = m_folder.file("log");
  size_t m_logSeen = 0;
  GUIDataServer m_server{client};
  ConnectionManager m_manager{m_server};
  RPHandlerFactory m_factory;
  RequestDriver m_driver{m_manager};
};

}  // namespace plugin_test

#endif  // RP_TESTS_PLUGIN_PLUGINHOST_H
