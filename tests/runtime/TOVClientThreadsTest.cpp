// One store client shared by several threads after set-up, as the host
// shares its client between connections.
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/TOVClientTestFixture.h"

namespace {

TEST_F(TOVClientTest, ThreadsReadWriteAndNotifyThroughOneClient) {
  ASSERT_EQ(m_client.initialize(), 1);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int id = 0; id < 4; ++id) {
    threads.emplace_back([this, id, &failures] {
      int& failed = failures[static_cast<size_t>(id)];
      for (int n = 0; n < 25; ++n) {
        const std::string key = "k" + std::to_string(id) + "_" + std::to_string(n);
        int value = -1;
        char text[65] = {};
        if (!m_client.setProperty(key.c_str(), n + 1, true) ||
            !m_client.getProperty(key.c_str(), value) || value != n + 1 ||
            !m_client.setProperty((key + "t").c_str(), key.c_str(), true) ||
            m_client.getProperty((key + "t").c_str(), text) != 1 || key != text ||
            !m_client.notifyEvent("gui_event_rp_config_changed", id, nullptr)) {
          ++failed;
        }
        m_client.getProperty("missing", value);  // logs from every thread
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(tov_events_list(0, nullptr, nullptr), 100);
  // Whole lines only, none lost: the first read of each new key logs too.
  const std::regex whole(
      "t -(Calling tov_init|  TOV initialization done\\.|Failed to get an int value for "
      "property: (missing|k[0-3]_[0-9]+)|Property value not found for k[0-3]_[0-9]+t)");
  std::istringstream lines(log());
  std::string text;
  int missing = 0;
  while (std::getline(lines, text)) {
    EXPECT_TRUE(std::regex_match(text, whole)) << text;
    missing += text == "t -Failed to get an int value for property: missing" ? 1 : 0;
  }
  EXPECT_EQ(missing, 100);
}

}  // namespace

namespace {

// The parent links of all clients live in one table of the process:
// clients and parents made and destroyed on several threads at once, in
// both orders, must neither race on it (ThreadSanitizer) nor leave a
// parent's list pointing at a destroyed client.
TEST_F(TOVClientTest, ParentLinksOfClientsOnSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int id = 0; id < 4; ++id) {
    threads.emplace_back([this, id, &failures] {
      for (int n = 0; n < 200; ++n) {
        std::unique_ptr<AComponentLog> parent(new AComponentLog("parent", m_sink));
        AComponentLog sibling("sibling");
        parent->addChildLog(sibling);
        std::unique_ptr<TOVClient> client(new TOVClient(clientName(), id));
        client->setLog(*parent);
        if ((n + id) % 2 == 0) {
          client.reset();
          parent->setBaseLog(m_sink);
          if (sibling.getParentLog() != &m_sink)
            ++failures[static_cast<size_t>(id)];
          parent->removeChildLog(sibling);
        } else {
          parent->removeChildLog(sibling);
          parent.reset();
          client.reset();
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
