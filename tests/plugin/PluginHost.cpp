/*
 * Sets up a client on an empty in-memory store and sends it requests through the plug-in's
 * factory. The store is emptied before the client is initialized, and the log file is in place by
 * then too. Requests leave their captured output in console, replacing the previous one.
 */
#include "tests/plugin/PluginHost.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/tov/tov_control.h"
#include "tests/support/Files.h"

namespace plugin_test {

PluginHost::PluginHost(const char* clientName) : client(&std::string(clientName)[0], 0) {
  freshStore();
  sink.setShowTimestamp(false);
  sink.setOutputFile(m_logPath.c_str());
  client.setLog(sink);
  client.initialize();
  m_server.setLog(&sink);
  m_manager.addDataHandlerFactory(&m_factory);
}

PluginHost::~PluginHost() {
  tov_control_reset();
}

void PluginHost::freshStore() {
  unsetenv("TOV_STORE");
  // Reopening comes after the variable is cleared, so the new store is the in-memory one.
  tov_control_reopen();
  tov_control_reset();
}

std::unique_ptr<Connection> PluginHost::connect(int privileges) {
  return m_driver.openConnection(privileges);
}

RequestResult PluginHost::get(Connection& connection, const std::vector<std::string>& names) {
  ::testing::internal::CaptureStdout();
  RequestResult result = connection.get(names);
  console = ::testing::internal::GetCapturedStdout();
  return result;
}

RequestResult PluginHost::set(Connection& connection, const SetRequest& request) {
  ::testing::internal::CaptureStdout();
  RequestResult result = connection.set(request);
  console = ::testing::internal::GetCapturedStdout();
  return result;
}

std::string PluginHost::takeLog() {
  const std::string all = rp_test::read_file(m_logPath).value_or("");
  // substr throws when it starts past the end, so the min turns a shrunken log into an empty
  // result.
  const std::string fresh = all.substr(std::min(m_logSeen, all.size()));
  m_logSeen = all.size();
  return fresh;
}

}  // namespace plugin_test
