// rp-host serve short of descriptors and crowded by clients that never
// finish their headers: an answer for another address, and for a
// signed-in client, within 1 s all the same. Loopback addresses only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Starts a server for each test, crowds it with client connections held open, and times a whole
// request made from another source address. SetUp prepares the state directory; serve() must come
// next, because request() and askWithin() take the port from m_server. The crowding connections
// are kept in vectors so that they stay open while the probes run.
const char kManager[] = "/redfish/v1/Managers/bmc";

class DescriptorLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raiseOpenFileLimit(4096);
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    ASSERT_NO_FATAL_FAILURE(setUpAdminState(m_env, m_dir.path() + "/remote-presence"));
  }

  void serve(const std::vector<std::string>& launcher = {}) {
    m_server.reset(
        new ServerProcess({}, m_env, {}, m_dir.path() + "/stderr", "127.0.0.1", launcher));
  }

  // Each entry of headers must end in its own CRLF, since the blank line is added straight after;
  // a body of {"a":1} adds a Content-Length of 7.
  std::string request(const std::string& method, const std::string& path,
                      const std::string& headers = "", const std::string& body = "") const {
    std::string text = method + " " + path +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server->port()) + "\r\n" +
                       headers;
    if (!body.empty())
      text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n";
    return text + "\r\n" + body;
  }

  // The answer from `source`, waiting at most `timeoutMs`; `ms` how long it took.
  RawAnswer askWithin(const std::string& source, const std::string& text, int timeoutMs, long& ms) {
    // The clock starts before connecting, so ms covers the connect and the send too and can pass
    // timeoutMs, which bounds the read alone; a failed send leaves the answer as constructed.
    const Clock::time_point start = Clock::now();
    RawConnection connection(source, m_server->port());
    RawAnswer answer;
    if (connection.send(text))
      answer = connection.read(timeoutMs);
    ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return answer;
  }

  // "X-Auth-Token: ...\r\n" of a new Redfish session of admin.
  std::string sessionToken() {
    long ms = 0;
    const RawAnswer created = askWithin("127.0.0.1",
                                        request("POST", "/redfish/v1/SessionService/Sessions", "",
                                                R"({"UserName":"admin","Password":"pw"})"),
                                        30000, ms);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; the caller
    // checks for a missing token itself.
    EXPECT_EQ(created.status, 201) << created.body;
    return "X-Auth-Token: " + created.header("X-Auth-Token") + "\r\n";
  }

  rp_test::TempDir m_dir;
  EnvChanges m_env;
  // Declared last, so destroyed first, while the directory and the environment it was started with
  // still exist.
  std::unique_ptr<ServerProcess> m_server;
};

TEST_F(DescriptorLimitTest, WithUlimit64And100IdleConnectionsAnotherAddressIsAnsweredWithin1s) {
#ifdef RP_TEST_EMULATOR
  GTEST_SKIP() << "the descriptor limit is set for the program itself, not an emulator";
#endif
  // "sh" is $0 of the script and the program is $1, so "$@" runs the program with whatever follows
  // it; exec keeps the process, and so the limit of 64, for the server itself.
  serve({"/bin/sh", "-c", "ulimit -n 64 && exec \"$@\"", "sh", RP_HOST_PROGRAM});
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 100; ++i)
    idle.emplace_back(new RawConnection("127.0.0.1", m_server->port()));
  // Let the server take what it takes of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long ms = 0;
  const RawAnswer answer = askWithin("127.0.0.2", request("GET", "/redfish/v1/"), 1000, ms);
  std::printf("[ figure   ] ulimit -n 64, 100 idle: status %d after %ld ms\n", answer.status, ms);
  EXPECT_EQ(answer.status, 200) << "not answered within 1 s under ulimit -n 64";
  EXPECT_LE(ms, 1000);
}

TEST_F(DescriptorLimitTest, ASignedInRequestIsAnsweredWithin1sBeside1500DrippingConnections) {
#ifdef RP_TEST_EMULATOR
  GTEST_SKIP() << "the 1 s bound is not for an emulated server";
#endif
  serve();
  const std::string token = sessionToken();
  ASSERT_NE(token, "X-Auth-Token: \r\n");
  const int kAddresses = 25;
  const int kEach = 60;
  const std::string drip = request("GET", "/redfish/v1/") + std::string(64, ' ');
  std::vector<std::unique_ptr<RawConnection>> drippers;
  for (int i = 0; i < kAddresses * kEach; ++i) {
    drippers.emplace_back(
        new RawConnection("127.0.0." + std::to_string(2 + i / kEach), m_server->port()));
  }
  // A header byte from each every 200 ms; one cut comes back at once.
  std::atomic<bool> done{false};
  std::thread dripping([&] {
    std::vector<size_t> at(drippers.size(), 0);
    // Six probes of about 2 s at most, after a wait of 2 s, end within some 14 s, so the dripping
    // outlasts them, yet stops by itself if done is not set.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (!done && Clock::now() < end) {
      for (size_t i = 0; i < drippers.size(); ++i) {
        if (!drippers[i]->send(drip.substr(at[i] % drip.size(), 1))) {
          drippers[i].reset(
              new RawConnection("127.0.0." + std::to_string(2 + i / kEach), m_server->port()));
          at[i] = 0;
        } else {
          ++at[i];
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int answered = 0;
  long worst = 0;
  for (int probe = 0; probe < 6; ++probe) {
    long ms = 0;
    const RawAnswer answer = askWithin("127.0.0.1", request("GET", kManager, token), 1000, ms);
    if (answer.status == 200 && ms <= 1000)
      ++answered;
    worst = std::max(worst, ms);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Set before the join, which would otherwise last until the 20 s are over; the thread alone uses
  // drippers until then.
  done = true;
  dripping.join();
  std::printf(
      "[ figure   ] 1500 dripping from 25 addresses: %d of 6 signed-in answered, worst %ld ms\n",
      answered, worst);
  EXPECT_EQ(answered, 6) << "signed-in requests not all answered within 1 s";
}

}  // namespace
