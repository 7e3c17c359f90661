// rp-host serve as a Redfish service with clients at the same time: Basic
// and session clients changing the port at once while two event streams
// are open. Every stream must see the same Events, numbered without a gap
// or a repeat, the last change last; and the server (under
// ThreadSanitizer in that build) must end cleanly.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/host/support/BasicAuth.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

// Runs one server on a fresh state folder, gives it one administrator and drives it over raw
// sockets from several threads. Both event streams are open, with their response heads read,
// before the first PATCH goes out, so neither can miss an early change. Four client threads then
// change the port on connections of their own. Once they are joined, a separate run of the host
// program changes another setting, and the Event for it is the end mark readUntilManager looks for
// when the two streams are drained, one after the other.
const char kProtocol[] = "/redfish/v1/Managers/bmc/NetworkProtocol";
const char kManager[] = "/redfish/v1/Managers/bmc";
const int kWaitMs = 30000;

class RedfishServeThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    const std::string folder = m_dir.path() + "/remote-presence";
    // Run for its side effect: the get makes the state folder, which the users file written below
    // needs.
    ASSERT_EQ(runTarget(RP_HOST_PROGRAM, {"get", "kvmPort"}, m_env).status, 0);
    char hash[crypto_pwhash_STRBYTES];
    // The lowest cost limits keep password checks quick. The resulting string carries its own salt
    // and limits, so verifying it needs no further settings.
    ASSERT_EQ(
        crypto_pwhash_str(hash, "pw", 2, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
        0);
    rp_test::write_private_file(folder + "/users", "admin:admin:" + std::string(hash) + "\n");
    m_server.reset(new ServerProcess({}, m_env, {}, m_dir.path() + "/stderr"));
  }

  std::string request(const std::string& method, const std::string& path,
                      const std::string& headers, const std::string& body = "") const {
    return closingRequest(method, path, m_server->port(), headers, body);
  }

  RawAnswer send(const std::string& method, const std::string& path, const std::string& headers,
                 const std::string& body = "") {
    RawConnection connection("127.0.0.1", m_server->port());
    if (!connection.send(request(method, path, headers, body)))
      return RawAnswer();
    return connection.read(kWaitMs);
  }

  std::string basic() const { return basicAuthorization("admin", "pw"); }

  // Gives a whole header line with its line end, so a test can put it where basic() would go.
  std::string sessionToken() {
    const RawAnswer created = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                   R"({"UserName":"admin","Password":"pw"})");
    EXPECT_EQ(created.status, 201) << created.body;
    return "X-Auth-Token: " + created.header("X-Auth-Token") + "\r\n";
  }

  rp_test::TempDir m_dir;
  EnvChanges m_env;
  // Declared last, so it is destroyed first and the server is gone before its state folder is
  // removed.
  std::unique_ptr<ServerProcess> m_server;
};

// The events of one stream: (id, origins) until the one naming only the manager.
std::vector<std::pair<long long, std::vector<std::string>>> readUntilManager(
    RawConnection& stream) {
  std::vector<std::pair<long long, std::vector<std::string>>> events;
  // Bytes received but not yet parsed. One read may bring part of an event or several, so what is
  // left over stays for the next round.
  std::string data;
  for (;;) {
    const size_t start = data.find("data: ");
    const size_t end = start == std::string::npos ? start : data.find("\n\n", start);
    if (end == std::string::npos) {
      std::string more;
      // A time-out or a closed stream returns the events so far; the caller then notices that the
      // last one is not the manager's.
      if (!stream.readUntil("\n\n", more, kWaitMs))
        return events;
      data += more;
      continue;
    }
    // The 6 skips "data: ". For "data: {}" and a blank line, start is 0 and end is 8, so two
    // characters are parsed and ten are erased.
    const json event = json::parse(data.substr(start + 6, end - start - 6), nullptr, false);
    data.erase(0, end + 2);
    std::vector<std::string> origins;
    for (const json& record : event["Events"])
      origins.push_back(record["OriginOfCondition"]["@odata.id"]);
    events.emplace_back(std::stoll(event["Id"].get<std::string>()), origins);
    if (origins == std::vector<std::string>{kManager})
      return events;
  }
}

TEST_F(RedfishServeThreadsTest, ChangesAtOnceReachEveryStreamOnceInOneOrder) {
  std::vector<std::string> credentials = {basic(), basic(), sessionToken(), sessionToken()};
  RawConnection first("127.0.0.1", m_server->port());
  RawConnection second("127.0.0.1", m_server->port());
  std::string head;
  ASSERT_TRUE(first.send(request("GET", "/redfish/v1/EventService/SSE", credentials[0])));
  ASSERT_TRUE(first.readUntil("\r\n\r\n", head, kWaitMs));
  ASSERT_TRUE(second.send(request("GET", "/redfish/v1/EventService/SSE", credentials[2])));
  head.clear();
  ASSERT_TRUE(second.readUntil("\r\n\r\n", head, kWaitMs));

  const int kChangesEach = 5;
  std::atomic<int> applied{0};
  std::vector<std::thread> clients;
  for (size_t i = 0; i < credentials.size(); ++i) {
    clients.emplace_back([&, i] {
      for (int k = 0; k < kChangesEach; ++k) {
        // No two requests share a port: client 0 uses 7000 to 7004, client 3 uses 7030 to 7034. A
        // repeated value could count as unchanged and bring no Event.
        const int port = 7000 + static_cast<int>(i) * 10 + k;
        const RawAnswer answer = send("PATCH", kProtocol, credentials[i],
                                      R"({"KVMIP":{"Port":)" + std::to_string(port) + "}}");
        if (answer.status == 200)
          ++applied;
        send("GET", kManager, credentials[i]);
      }
    });
  }
  for (std::thread& client : clients)
    client.join();
  EXPECT_EQ(applied.load(), static_cast<int>(credentials.size()) * kChangesEach);
  // The last change, of the manager alone, after every port change.
  ASSERT_EQ(runTarget(RP_HOST_PROGRAM, {"set", "kvmMaxSessions=3"}, m_env).status, 0);

  const auto seenFirst = readUntilManager(first);
  const auto seenSecond = readUntilManager(second);
  ASSERT_FALSE(seenFirst.empty());
  EXPECT_EQ(seenFirst, seenSecond);
  EXPECT_EQ(seenFirst.back().second, std::vector<std::string>{kManager});
  // Numbered one by one from the first, and never more Events than changes.
  for (size_t i = 0; i < seenFirst.size(); ++i)
    EXPECT_EQ(seenFirst[i].first, static_cast<long long>(i) + 1);
  // An upper bound, not an equality, because one Event may cover several changes: 20 port changes
  // and the last one give at most 21.
  EXPECT_LE(seenFirst.size(), static_cast<size_t>(applied.load()) + 1);
  EXPECT_EQ(m_server->stop(), 0);
}

}  // namespace
