// Requests on one connection from several threads run one after another.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/DataAgent.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/HandlerFactory.h"
#include "platform/dataserver/RequestDriver.h"
#include "runtime/TOVClient.h"

namespace {

// Marks itself busy from initialize to the post-processing call and keeps
// unguarded per-request state, as real agents do: an overlapping request
// shows as a set flag here and as a data race under ThreadSanitizer.
class BusyAgent : public DataAgent {
 public:
  explicit BusyAgent(DataHandler& handler) : DataAgent("Busy", handler) {}

  std::atomic<bool> overlapped{false};

  void initialize() override {
    if (m_busy.exchange(true))
      overlapped = true;
    m_names.clear();
  }
  int preProcessGet(const std::string& name, const std::string&) override {
    m_names.push_back(name);
    return 1;
  }
  int processGet() override {
    for (int i = 0; i < 200; ++i)
      std::this_thread::yield();
    return static_cast<int>(m_names.size());
  }
  int postProcessGet(ConnectionHandler& connection) override {
    for (const std::string& name : m_names)
      connection.getSocket().writeNameValue(name.c_str(), "");
    m_busy = false;
    return 1;
  }

 private:
  std::atomic<bool> m_busy{false};
  std::vector<std::string> m_names;
};

class BusyHandler : public DataHandler {
 public:
  explicit BusyHandler(ConnectionHandler& connection) : DataHandler(connection) {
    agent = new BusyAgent(*this);
    addAgent("x", agent);
    addAgent("y", agent);
  }
  BusyAgent* agent;
};

class BusyFactory : public HandlerFactory {
 public:
  DataHandler* newHandler(ConnectionHandler& connection) override {
    last = new BusyHandler(connection);
    return last;
  }
  BusyHandler* last = nullptr;
};

TEST(RequestDriverThreads, RequestsOnOneConnectionDoNotOverlap) {
  char clientName[sizeof "thread-test"] = "thread-test";
  TOVClient client{clientName, 0};
  GUIDataServer server{client};
  ConnectionManager manager{server};
  BusyFactory factory;
  manager.addDataHandlerFactory(&factory);
  RequestDriver driver{manager};
  auto connection = driver.openConnection(0);

  std::atomic<bool> wrongResult{false};
  auto work = [&] {
    for (int i = 0; i < 50; ++i) {
      RequestResult result = connection->get({"x", "y"});
      // Each request sees exactly its own two pairs.
      if (result.pairs != std::vector<NameValue>{{"x", ""}, {"y", ""}})
        wrongResult = true;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back(work);
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_FALSE(factory.last->agent->overlapped);
  EXPECT_FALSE(wrongResult);
}

}  // namespace
