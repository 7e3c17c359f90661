#include "tests/plugin/PluginTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/tov/tov_control.h"
#include "platform/tov/tov_events.h"

namespace plugin_test {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> takeToolCalls() {
  std::vector<std::string> calls;
  std::istringstream lines(readFile(kToolJournal));
  for (std::string line; std::getline(lines, line);)
    calls.push_back(line);
  std::remove(kToolJournal);
  return calls;
}

EventWatch::EventWatch() {
  tov_events_subscribe(&EventWatch::visit, this);
}

EventWatch::~EventWatch() {
  tov_events_unsubscribe(&EventWatch::visit, this);
}

int EventWatch::visit(const tov_event_record* record, void* context) {
  EventWatch* watch = static_cast<EventWatch*>(context);
  watch->m_events.push_back(record->event);
  watch->m_values.push_back(record->value);
  return 0;
}

PluginHost::PluginHost() {
  // A new empty store for every test, whatever an earlier one left.
  unsetenv("TOV_STORE");
  tov_control_reopen();
  tov_control_reset();
  char path[] = "/tmp/rp-plugin-log-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0)
    close(fd);
  m_logPath = path;
  sink.setShowTimestamp(false);
  sink.setOutputFile(m_logPath.c_str());
  client.setLog(sink);
  client.initialize();
  m_server.setLog(&sink);
  m_manager.addDataHandlerFactory(&m_factory);
}

PluginHost::~PluginHost() {
  tov_control_reset();
  std::remove(m_logPath.c_str());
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
  std::string all = readFile(m_logPath);
  std::string fresh = all.substr(std::min(m_logSeen, all.size()));
  m_logSeen = all.size();
  return fresh;
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

}  // namespace plugin_test
