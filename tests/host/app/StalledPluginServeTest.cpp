// rp-host serve on a plug-in whose get hangs, with more manager GETs
// waiting on it than the server has workers: what needs no plug-in call
// (the service root, $metadata, a static page, a 401 for no credentials or
// an unknown token) must still be answered, at once, by the event thread;
// the stuck GETs are answered once the plug-in goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/http/HttpServer.h"
#include "tests/host/support/AdminState.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace {

const char kManager[] = "/redfish/v1/Managers/bmc";
// Only a hung server waits this long.
const int kWaitMs = 60000;
// What "at once" means here, generous for a sanitizer build.
const int kAtOnceMs = 1000;

class StalledPluginServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_stall = m_dir.path() + "/stall";
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}, {"RP_TEST_STALL_FILE", m_stall.c_str()}};
    setUpAdminState(m_env, m_dir.path() + "/remote-presence");
    m_server.reset(
        new ServerProcess({"--plugin", RP_STALL_PLUGIN}, m_env, {}, m_dir.path() + "/stderr"));
  }

  void TearDown() override {
    unlink(m_stall.c_str());
    for (std::thread& thread : m_stuck)
      thread.join();
  }

  RawAnswer send(const std::string& method, const std::string& path, const std::string& headers,
                 int waitMs, const std::string& body = "") {
    RawConnection connection("127.0.0.1", m_server->port());
    if (!connection.send(closingRequest(method, path, m_server->port(), headers, body)))
      return RawAnswer();
    return connection.read(waitMs);
  }

  // Every worker is held: one in the plug-in's get, the others waiting
  // for the session's connection.
  void holdEveryWorker(const std::string& token) {
    std::ofstream(m_stall) << "held\n";
    const int count = static_cast<int>(http::kMostWorkers) + 4;
    m_answers.resize(count);
    for (int i = 0; i < count; ++i)
      m_stuck.emplace_back([this, token, i] {
        m_answers[i] = send("GET", kManager, token, kWaitMs);
        ++m_stuckAnswered;
      });
    for (int i = 0; i < kWaitMs / 10 && access((m_stall + ".reached").c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(access((m_stall + ".reached").c_str(), F_OK), 0) << "the plug-in's get never ran";
    // Lets the rest reach their workers (only the test's power hangs on it).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  rp_test::TempDir m_dir;
  std::string m_stall;
  EnvChanges m_env;
  std::unique_ptr<ServerProcess> m_server;
  std::vector<std::thread> m_stuck;
  std::vector<RawAnswer> m_answers;  // read once their threads are joined
  std::atomic<int> m_stuckAnswered{0};
};

TEST_F(StalledPluginServeTest, WhatNeedsNoPluginCallIsAnsweredWhileEveryWorkerWaitsOnIt) {
  const RawAnswer created = send("POST", "/redfish/v1/SessionService/Sessions", "", kWaitMs,
                                 R"({"UserName":"admin","Password":"pw"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string token = "X-Auth-Token: " + created.header("X-Auth-Token") + "\r\n";
  holdEveryWorker(token);

  struct Case {
    const char* path;
    std::string headers;
    int status;
    const char* inBody;
  } cases[] = {
      {"/redfish/v1", "", 200, "#ServiceRoot."},
      {"/redfish/v1/$metadata", "", 200, "<edmx:Edmx"},
      {"/redfish/v1/odata", "", 200, "\"value\""},
      {"/", "", 200, "<html"},
      {"/no/such/page", "", 404, "no such page"},
      {kManager, "", 401, "NoValidSession"},
      {kManager, "X-Auth-Token: 0123456789abcdef\r\n", 401, "NoValidSession"},
      {"/api/settings", "Cookie: rp_session=unknown\r\n", 401, "sign in first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + std::string(" ") + c.headers);
    const auto asked = std::chrono::steady_clock::now();
    const RawAnswer answer = send("GET", c.path, c.headers, kAtOnceMs);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(answer.status, c.status);
    EXPECT_NE(answer.body.find(c.inBody), std::string::npos) << answer.body;
    EXPECT_LT(took, std::chrono::milliseconds(kAtOnceMs));
    if (c.status == 401 && c.path == std::string(kManager)) {
      EXPECT_EQ(answer.header("WWW-Authenticate").compare(0, 12, "Basic realm="), 0);
    }
  }
  EXPECT_EQ(m_stuckAnswered, 0) << "a manager GET was answered while the plug-in hung";

  ASSERT_EQ(unlink(m_stall.c_str()), 0);
  for (std::thread& thread : m_stuck)
    thread.join();
  m_stuck.clear();
  for (const RawAnswer& stuck : m_answers)
    EXPECT_NE(stuck.status, 0) << "a manager GET was never answered";
}

}  // namespace
