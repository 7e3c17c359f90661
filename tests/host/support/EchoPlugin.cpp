// A plug-in of the tests' own, built like any other: its agent answers
// every property it is asked for with "echo". Proves that rp-host serves
// whatever library it is given. Built a second time with
// RP_ECHO_PLUGIN_SILENT, it registers no factory at all.

#include <string>
#include <vector>

#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/DataAgent.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/DataSocket.h"
#include "platform/dataserver/HandlerFactory.h"

namespace {

class EchoAgent : public DataAgent {
 public:
  explicit EchoAgent(DataHandler& handler) : DataAgent("EchoAgent", handler) {}

  void initialize() override { m_names.clear(); }
  int preProcessGet(const std::string& name, const std::string&) override {
    m_names.push_back(name);
    return 1;
  }
  int postProcessGet(ConnectionHandler& connection) override {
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
