// rp-host serve under load from other loopback addresses (the server also
// limits connections per address): slow clients, bodies and headers that
// never end, many connections at once. Each case is bounded in time and
// count; the only time checked is the 5 s answer under slow clients.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "tests/host/support/AdminState.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The figures of a run, for the README and the closing notes.
void figure(const std::string& text) {
  std::printf("[ figure   ] %s\n", text.c_str());
}

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Connections per source address: below the server's per-address limit.
const int kPerAddress = 50;

std::string sourceAddress(int index) {
  return "127.0.0." + std::to_string(2 + index / kPerAddress);
}

class WebServerLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raiseOpenFileLimit(4096);
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    ASSERT_NO_FATAL_FAILURE(setUpAdminState(m_env, m_dir.path() + "/remote-presence"));
    m_server.reset(new ServerProcess({}, m_env));
    m_host = "127.0.0.1:" + std::to_string(m_server->port());
  }

  std::string requestHead(const std::string& method, const std::string& path) const {
    return method + " " + path + " HTTP/1.1\r\nHost: " + m_host + "\r\n";
  }

  // Signs in from 127.0.0.1; returns "rp_session=...".
  std::string signIn() {
    const std::string body = R"({"name":"admin","password":"pw"})";
    RawConnection connection("127.0.0.1", m_server->port());
    EXPECT_TRUE(connection.send(requestHead("POST", "/api/signin") + "Origin: http://" + m_host +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
    const RawAnswer answer = connection.read(30000);
    EXPECT_EQ(answer.status, 200) << answer.head << answer.body;
    const std::string cookie = answer.header("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }

  // A read of the settings from 127.0.0.1, waiting at most `timeoutMs`.
  RawAnswer readSettings(const std::string& cookie, int timeoutMs) {
    RawConnection connection("127.0.0.1", m_server->port());
    if (!connection.send(requestHead("GET", "/api/settings") + "Cookie: " + cookie + "\r\n\r\n"))
      return RawAnswer();
    return connection.read(timeoutMs);
  }

  rp_test::TempDir m_dir;
  EnvChanges m_env;
  std::unique_ptr<ServerProcess> m_server;
  std::string m_host;
};

TEST_F(WebServerLoadTest, ASignedInClientIsAnsweredWithin5sWhile200ClientsSendAByteASecond) {
#ifdef RP_TEST_EMULATOR
  GTEST_SKIP() << "the 5 s bound is not for an emulated server";
#endif
  const std::string cookie = signIn();
  ASSERT_FALSE(cookie.empty());
  const std::string slowRequest = requestHead("POST", "/api/signin") +
                                  "Content-Type: application/json\r\nContent-Length: 40\r\n\r\n" +
                                  std::string(40, ' ');
  std::vector<RawConnection> slow;
  for (int i = 0; i < 200; ++i) {
    slow.emplace_back(sourceAddress(i), m_server->port());
    ASSERT_TRUE(slow.back().connected()) << i;
  }
  // A few seconds of one byte a second from each, then the probe while
  // they go on.
  for (size_t at = 0; at < 3; ++at) {
    for (RawConnection& connection : slow)
      connection.send(slowRequest.substr(at, 1));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  RawAnswer answer;
  long answeredMs = -1;
  std::thread probe([&] {
    const Clock::time_point start = Clock::now();
    answer = readSettings(cookie, 5000);
    answeredMs = msSince(start);
  });
  for (size_t at = 3; at < 9; ++at) {
    for (RawConnection& connection : slow)
      connection.send(slowRequest.substr(at, 1));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  probe.join();
  figure("under 200 slow clients: status " + std::to_string(answer.status) + " after " +
         std::to_string(answeredMs) + " ms");
  EXPECT_EQ(answer.status, 200) << "no answer within 5 s";
  EXPECT_NE(answer.body.find("kvmPort"), std::string::npos) << answer.body;
}

TEST_F(WebServerLoadTest, A300MiBChunkedBodyIsRefusedWithoutTheServerGrowing) {
  const long before = residentKiB(m_server->pid());
  ASSERT_GT(before, 0);
  RawConnection connection("127.0.0.2", m_server->port());
  ASSERT_TRUE(connection.send(requestHead("POST", "/api/signin") + "Origin: http://" + m_host +
                              "\r\nContent-Type: application/json\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  size_t sent = 0;
  const size_t total = 300u << 20;
  while (sent < total && connection.send(chunk))
    sent += 0x10000;
  connection.send("0\r\n\r\n");
  const RawAnswer answer = connection.read(30000);
  EXPECT_NE(answer.status, 200);
  EXPECT_LT(sent, total) << "the server read the whole body";
  const long after = residentKiB(m_server->pid());
  figure("300 MiB chunked: " + std::to_string(sent >> 10) + " KiB taken, status " +
         std::to_string(answer.status) + ", resident " + std::to_string(before) + " -> " +
         std::to_string(after) + " KiB");
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";
  // And it still answers.
  RawConnection next("127.0.0.1", m_server->port());
  ASSERT_TRUE(next.send(requestHead("GET", "/api/session") + "\r\n"));
  EXPECT_EQ(next.read(30000).status, 401);
}

TEST_F(WebServerLoadTest, A50000LineHeaderIsRefusedWithoutTheServerGrowing) {
  const long before = residentKiB(m_server->pid());
  ASSERT_GT(before, 0);
  RawConnection connection("127.0.0.2", m_server->port());
  ASSERT_TRUE(connection.send(requestHead("GET", "/api/session")));
  const std::string value(4000, 'x');
  int lines = 0;
  while (lines < 50000 &&
         connection.send("X-Filler-" + std::to_string(lines) + ": " + value + "\r\n"))
    ++lines;
  connection.send("\r\n");
  const RawAnswer answer = connection.read(30000);
  EXPECT_NE(answer.status, 401) << "the request was taken whole";
  EXPECT_LT(lines, 50000) << "the server read every line";
  const long after = residentKiB(m_server->pid());
  figure("50,000 header lines: " + std::to_string(lines) + " taken, status " +
         std::to_string(answer.status) + ", resident " + std::to_string(before) + " -> " +
         std::to_string(after) + " KiB");
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";
}

TEST_F(WebServerLoadTest, AThousandConnectionsAtOnceAndTheNextRequestIsAnswered) {
  std::vector<RawConnection> held;
  for (int i = 0; i < 1000; ++i) {
    held.emplace_back(sourceAddress(i), m_server->port());
    ASSERT_TRUE(held.back().connected()) << i;
    // Half of them start a request and stop there.
    if (i % 2 == 0)
      held.back().send(requestHead("GET", "/api/session"));
  }
  RawConnection next("127.0.0.1", m_server->port());
  ASSERT_TRUE(next.send(requestHead("GET", "/api/session") + "\r\n"));
  // Only a hung server hits this bound.
  const Clock::time_point start = Clock::now();
  const RawAnswer answer = next.read(60000);
  figure("after 1,000 connections: status " + std::to_string(answer.status) + " after " +
         std::to_string(msSince(start)) + " ms");
  EXPECT_EQ(answer.status, 401) << answer.head;
  EXPECT_NE(answer.body.find("signedIn"), std::string::npos);
}

}  // namespace
