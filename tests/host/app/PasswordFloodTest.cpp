// rp-host serve while strangers flood it with wrong passwords under ever
// new names (each new name costs a password hash, so the sign-in limiter
// cannot stop them): over Redfish Basic and through the page's sign-in,
// from other loopback addresses than the clients that must be answered.
// Counts and time are bounded; the only time checked is the 5 s answer.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/host/support/AdminState.h"
#include "tests/host/support/BasicAuth.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Flooding connections: 50 per source address, below the server's
// per-address limit; far more than the server's workers and enough to
// fill their queue for many seconds when each one holds a worker.
const int kFloodThreads = 20;
const int kConnectionsPerThread = 20;
const int kPerAddress = 50;
// Each flooding connection sends at most this many requests, for at most
// this long: enough to go on past the probes, turned away fast or not.
const int kMaxRounds = 2000;
const auto kMaxFloodTime = std::chrono::seconds(20);

void figure(const std::string& text) {
  std::printf("[ figure   ] %s\n", text.c_str());
}

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class PasswordFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raiseOpenFileLimit(4096);
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    ASSERT_NO_FATAL_FAILURE(setUpAdminState(m_env, m_dir.path() + "/remote-presence"));
    // The hash at the cost `rp-host useradd` gives it (the other tests
    // take the cheapest): a check of a wrong password costs what it would.
    char hash[crypto_pwhash_STRBYTES];
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(crypto_pwhash_str(hash, "pw", 2, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    figure("one password hash: " + std::to_string(msSince(start)) + " ms");
    rp_test::write_private_file(m_dir.path() + "/remote-presence/users",
                                "admin:admin:" + std::string(hash) + "\n");
    m_server.reset(new ServerProcess({}, m_env));
    m_host = "127.0.0.1:" + std::to_string(m_server->port());
  }

  std::string head(const std::string& method, const std::string& path) const {
    return method + " " + path + " HTTP/1.1\r\nHost: " + m_host + "\r\n";
  }

  std::string jsonPost(const std::string& path, const std::string& body) const {
    return head("POST", path) + "Origin: http://" + m_host +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  RawAnswer exchange(const std::string& request, int timeoutMs) {
    RawConnection connection("127.0.0.1", m_server->port());
    if (!connection.send(request))
      return RawAnswer();
    return connection.read(timeoutMs);
  }

  // One wrong password under a name never used before: over Redfish Basic
  // for three connections in four, through the page's sign-in for the rest.
  std::string floodRequest(int thread, int connection, int round) const {
    const std::string name = "stranger" + std::to_string(thread) + "x" +
                             std::to_string(connection) + "x" + std::to_string(round);
    if (connection % 4 == 3)
      return jsonPost("/api/signin", "{\"name\":\"" + name + "\",\"password\":\"wrong\"}");
    return head("GET", "/redfish/v1/Managers/bmc") + basicAuthorization(name, "wrong") + "\r\n";
  }

  // Sends round after round on its connections until `stop` (or the
  // bound), counting the answers by status.
  void flood(int thread, const std::atomic<bool>& stop) {
    std::vector<RawConnection> connections;
    for (int i = 0; i < kConnectionsPerThread; ++i) {
      const int index = thread * kConnectionsPerThread + i;
      connections.emplace_back("127.0.0." + std::to_string(2 + index / kPerAddress),
                               m_server->port());
    }
    const Clock::time_point end = Clock::now() + kMaxFloodTime;
    for (int round = 0; round < kMaxRounds && !stop && Clock::now() < end; ++round) {
      std::vector<bool> sent(connections.size());
      for (size_t i = 0; i < connections.size(); ++i)
        sent[i] = connections[i].send(floodRequest(thread, static_cast<int>(i), round));
      for (size_t i = 0; i < connections.size() && !stop; ++i) {
        const RawAnswer answer = sent[i] ? connections[i].read(30000) : RawAnswer();
        const int status = sent[i] ? answer.status : -1;
        std::lock_guard<std::mutex> lock(m_countsMutex);
        ++m_counts[status];
        if (status == 503 && answer.header("Retry-After").empty())
          ++m_busyWithoutRetryAfter;
      }
    }
    --m_flooding;
  }

  std::string countsText() {
    std::lock_guard<std::mutex> lock(m_countsMutex);
    std::string text;
    for (const auto& count : m_counts)
      text += " " + std::to_string(count.second) + "x" + std::to_string(count.first);
    return text;
  }

  rp_test::TempDir m_dir;
  EnvChanges m_env;
  std::unique_ptr<ServerProcess> m_server;
  std::string m_host;
  std::mutex m_countsMutex;
  std::map<int, int> m_counts;  // flood answers by status (0: none, -1: not sent)
  std::atomic<int> m_flooding{kFloodThreads};
  int m_busyWithoutRetryAfter = 0;
};

TEST_F(PasswordFloodTest, SignedInClientsAreAnsweredWithin5sWhileStrangersFloodWrongPasswords) {
#ifdef RP_TEST_EMULATOR
  GTEST_SKIP() << "the 5 s bound is not for an emulated server";
#endif
  const RawAnswer signedIn =
      exchange(jsonPost("/api/signin", R"({"name":"admin","password":"pw"})"), 30000);
  ASSERT_EQ(signedIn.status, 200) << signedIn.head << signedIn.body;
  const std::string cookie =
      signedIn.header("Set-Cookie").substr(0, signedIn.header("Set-Cookie").find(';'));
  const RawAnswer created = exchange(
      jsonPost("/redfish/v1/SessionService/Sessions", R"({"UserName":"admin","Password":"pw"})"),
      30000);
  ASSERT_EQ(created.status, 201) << created.head << created.body;
  const std::string token = created.header("X-Auth-Token");
  ASSERT_FALSE(token.empty());

  std::atomic<bool> stop(false);
  std::vector<std::thread> flooders;
  for (int thread = 0; thread < kFloodThreads; ++thread)
    flooders.emplace_back([this, thread, &stop] { flood(thread, stop); });
  // Let the flood fill the server first.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  Clock::time_point start = Clock::now();
  const RawAnswer page =
      exchange(head("GET", "/api/settings") + "Cookie: " + cookie + "\r\n\r\n", 5000);
  const long pageMs = msSince(start);
  start = Clock::now();
  const RawAnswer redfish = exchange(
      head("GET", "/redfish/v1/Managers/bmc") + "X-Auth-Token: " + token + "\r\n\r\n", 5000);
  const long redfishMs = msSince(start);
  // Else the probes proved nothing.
  EXPECT_EQ(m_flooding, kFloodThreads) << "the flood ended before the probes";
  stop = true;
  for (std::thread& flooder : flooders)
    flooder.join();

  figure("under the flood: page status " + std::to_string(page.status) + " after " +
         std::to_string(pageMs) + " ms, Redfish session status " + std::to_string(redfish.status) +
         " after " + std::to_string(redfishMs) +
         " ms; flood answers (count x status):" + countsText());
  EXPECT_EQ(m_busyWithoutRetryAfter, 0) << "a busy answer must say when to retry";
  EXPECT_EQ(page.status, 200) << "no answer within 5 s";
  EXPECT_LE(pageMs, 5000);
  EXPECT_NE(page.body.find("kvmPort"), std::string::npos) << page.body;
  EXPECT_EQ(redfish.status, 200) << "no answer within 5 s";
  EXPECT_LE(redfishMs, 5000);
  EXPECT_NE(redfish.body.find("GraphicalConsole"), std::string::npos) << redfish.body;
}

// Measured on the landed code: 7 of 8 page sign-ins from other addresses
// got 503 while one address flooded wrong Basic credentials.
TEST_F(PasswordFloodTest, OneAddressFloodingWrongBasicLoginsLeavesOtherAddressesSignInsAnswered) {
  std::atomic<bool> stop(false);
  std::atomic<int> sent(0);
  std::vector<std::thread> flooders;
  for (int thread = 0; thread < 8; ++thread) {
    flooders.emplace_back([this, thread, &stop, &sent] {
      std::vector<RawConnection> connections;
      for (int i = 0; i < 5; ++i)
        connections.emplace_back("127.0.0.2", m_server->port());
      const Clock::time_point end = Clock::now() + kMaxFloodTime;
      for (int round = 0; round < kMaxRounds && !stop && Clock::now() < end; ++round) {
        for (size_t i = 0; i < connections.size(); ++i) {
          const std::string name = "new" + std::to_string(thread) + "x" + std::to_string(i) + "x" +
                                   std::to_string(round);
          connections[i].send(head("GET", "/redfish/v1/Managers/bmc") +
                              basicAuthorization(name, "wrong") + "\r\n");
        }
        for (RawConnection& connection : connections)
          connection.read(30000);
        ++sent;
      }
    });
  }
  while (sent < 8)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<int> statuses;
  for (int i = 0; i < 8; ++i) {
    // The worker queue's own bound ("the server is busy", on a loaded
    // machine) is no answer of the password-check gate: asked again once.
    int status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      RawConnection connection("127.0.0." + std::to_string(3 + i), m_server->port());
      connection.send(jsonPost("/api/signin", R"({"name":"admin","password":"pw"})"));
      const auto answer = connection.read(30000);
      status = answer.status;
      if (status != 503 || answer.body.find("the server is busy") == std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    statuses.push_back(status);
  }
  stop = true;
  for (std::thread& flooder : flooders)
    flooder.join();
  EXPECT_EQ(statuses, std::vector<int>(8, 200));
}

}  // namespace
