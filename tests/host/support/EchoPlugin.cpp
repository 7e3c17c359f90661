// A plug-in of the tests' own, built like any other: its agent answers
// every property it is asked for with "echo". Proves that rp-host serves
// whatever library it is given. Built a second time with
// RP_ECHO_PLUGIN_SILENT, it registers no factory at all; a third time with
// RP_ECHO_PLUGIN_STALL, each get waits while the file RP_TEST_STALL_FILE
// names exists (a plug-in call that hangs), after making that name with
// ".reached" appended.

#include <string>
#include <vector>

#ifdef RP_ECHO_PLUGIN_STALL
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#endif

#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/DataAgent.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/DataSocket.h"
#include "platform/dataserver/HandlerFactory.h"

namespace {

#ifdef RP_ECHO_PLUGIN_STALL
// At most a minute, so a test that failed before removing it ends.
void stallWhileTheFileIsThere() {
  const char* file = std::getenv("RP_TEST_STALL_FILE");
  if (file == nullptr || access(file, F_OK) != 0)
    return;
  std::ofstream(std::string(file) + ".reached") << "stalled\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (access(file, F_OK) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
#endif

class EchoAgent : public DataAgent {
 public:
  explicit EchoAgent(DataHandler& handler) : DataAgent("EchoAgent", handler) {}

  void initialize() override { m_names.clear(); }
  int preProcessGet(const std::string& name, const std::string&) override {
    m_names.push_back(name);
    return 1;
  }
  int postProcessGet(ConnectionHandler& connection) override {
#ifdef RP_ECHO_PLUGIN_STALL
    stallWhileTheFileIsThere();
#endif
    for (const std::string& name : m_names)
      connection.getSocket().writeNameValue(name.c_str(), "echo");
    return 1;
  }

 private:
  std::vector<std::string> m_names;
};

class EchoHandler : public DataHandler {
 public:
  explicit EchoHandler(ConnectionHandler& connection) : DataHandler(connection) {
    addAgent("kvmPort", new EchoAgent(*this));
  }
};

class EchoFactory : public HandlerFactory {
 public:
  DataHandler* newHandler(ConnectionHandler& connection) override {
    return new EchoHandler(connection);
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void rpHandlerInit(ConnectionManager* manager) {
#ifdef RP_ECHO_PLUGIN_SILENT
  (void)manager;
#else
  static EchoFactory factory;
  manager->addDataHandlerFactory(&factory);
#endif
}
