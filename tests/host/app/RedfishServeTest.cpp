// rp-host serve as a Redfish service end to end: who may ask without
// credentials, Basic and session tokens, the manager's resources read from
// and written to the store, the PATCH outcomes, the event stream fed by
// every way in, and the audit trail that says who changed what and how.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/host/support/AdminState.h"
#include "tests/host/support/BasicAuth.h"
#include "tests/host/support/EventReceiver.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/host/support/TlsClient.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

const char kProtocol[] = "/redfish/v1/Managers/bmc/NetworkProtocol";
const char kManager[] = "/redfish/v1/Managers/bmc";
// The bound for one read, in milliseconds. A Stream allows three times as much, 30 s, for an event
// or for its end, since an event may come some time after the change that caused it.
const int kWaitMs = 10000;

std::string tokenHeader(const std::string& token) {
  return "X-Auth-Token: " + token + "\r\n";
}

// The Base message ids of an error or of a resource's extended info.
std::vector<std::string> messageIds(const json& body) {
  // One branch is an element of body and the other a temporary, so the result is a copy, which the
  // reference keeps alive to the end of the function. An error body must carry the array:
  // operator[] on a const json adds no missing key.
  const json& info = body.contains("error") ? body["error"]["@Message.ExtendedInfo"]
                                            : body.value("@Message.ExtendedInfo", json::array());
  std::vector<std::string> ids;
  for (const json& message : info) {
    const std::string id = message.value("MessageId", "");
    // Keeps what follows the last dot: "Base.1.22.PropertyUnknown" becomes "PropertyUnknown". An
    // id without a dot stays whole, because rfind then gives npos and npos + 1 is 0.
    ids.push_back(id.substr(id.rfind('.') + 1));
  }
  return ids;
}

// Each case has a state folder and a server process of its own. The helpers reach that state by
// two roads: HTTP requests to the server, and rp-host commands run as separate processes with the
// same m_env. A change made by one road can so be checked by the other.
class RedfishServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This variable ties everything together: the server and the command line runs of get, set and
    // audit all get m_env, and so work on the same folder. m_folder is the path of that folder as
    // the test itself opens it.
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    m_folder = m_dir.path() + "/remote-presence";
    ASSERT_NO_FATAL_FAILURE(setUpAdminAndOperatorState(m_env, m_folder));
    // The server's stderr goes to a file in m_dir, beside the state folder and not in it; the
    // cases read it back as the log.
    m_server.reset(new ServerProcess({}, m_env, {}, m_dir.path() + "/stderr"));
  }

  // Every case ends with a clean stop (no leak or race report of the
  // server in the sanitizer builds).
  void TearDown() override {
    // There is no server when SetUp stopped early, by a failed assertion or by a skip in a derived
    // fixture; gtest calls TearDown all the same.
    if (m_server) {
      EXPECT_EQ(m_server->stop(), 0) << rp_test::read_file(m_dir.path() + "/stderr").value_or("");
    }
  }

  std::string request(const std::string& method, const std::string& path,
                      const std::string& headers, const std::string& body) const {
    return closingRequest(method, path, m_server->port(), headers, body);
  }

  RawAnswer send(const std::string& method, const std::string& path,
                 const std::string& headers = "", const std::string& body = "") {
    // A new connection for each request, so nothing carries over from one request to the next
    // except what its headers say: a token, a cookie or Basic credentials.
    RawConnection connection("127.0.0.1", m_server->port());
    EXPECT_TRUE(connection.send(request(method, path, headers, body)));
    return connection.read(kWaitMs);
  }

  RawAnswer admin(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& more = "") {
    // `more` is put straight after the Authorization line, so it has to be whole header lines,
    // each with its own line end, such as the If-Match of the stale ETag case.
    return send(method, path, basicAuthorization("admin", "admin pw") + more, body);
  }

  std::string stored(const std::string& name) {
    // Asks a separate rp-host process, so the value is what reached the store and not what the
    // server holds in memory. The first line "kvmPort=5900" gives "5900".
    const HostRun run = runTarget(RP_HOST_PROGRAM, {"get", name}, m_env);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string line = run.out.substr(0, run.out.find('\n'));
    return line.substr(line.find('=') + 1);
  }

  void set(const std::string& pair) {
    // Changes the store from outside the server, as an administrator at the command line would:
    // the server has to notice the change by itself before it can announce it on a stream.
    const HostRun run = runTarget(RP_HOST_PROGRAM, {"set", pair}, m_env);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }

  // What `rp-host audit ARGS` printed.
  std::string audit(const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"audit"};
    all.insert(all.end(), args.begin(), args.end());
    const HostRun run = runTarget(RP_HOST_PROGRAM, all, m_env);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  // Each of `lines` in `printed` exactly once, in that order.
  static void expectInOrder(const std::string& printed, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
      // The search starts at the line found before, so a line that stands earlier in the text
      // counts as missing. That is how the order is checked.
      const size_t found = printed.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << " in\n" << printed;
      // A missing line leaves `at` where it was, so the lines after it are still looked for and
      // one gap does not make the rest fail too.
      if (found == std::string::npos)
        continue;
      EXPECT_EQ(printed.find(line, found + 1), std::string::npos) << "twice: " << line;
      at = found;
    }
  }

  // None of `secrets` anywhere in the trail's file.
  void expectNoSecretInTrail(const std::vector<std::string>& secrets) {
    const std::string trail = rp_test::read_file(m_folder + "/audit.log").value_or("");
    // An empty or missing trail holds no secret either, and would pass without having shown
    // anything.
    ASSERT_FALSE(trail.empty());
    for (const std::string& secret : secrets) {
      // An empty string is found at position 0 of any text. Here it would mean that a token or an
      // id was never received, which this assertion reports as such.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(trail.find(secret), std::string::npos) << secret << " in\n" << trail;
    }
  }

  // An open event stream: the records read one after the other.
  class Stream {
   public:
    // Returns once the server has answered, so a change made after the constructor is one made
    // while the stream was open. Use it before the change whose event is wanted.
    Stream(RedfishServeTest& test, const std::string& headers,
           const std::string& path = "/redfish/v1/EventService/SSE")
        : m_connection("127.0.0.1", test.m_server->port()) {
      EXPECT_TRUE(m_connection.send(test.request("GET", path, headers, "")));
      // The head and the first comment come at once.
      EXPECT_TRUE(m_connection.readUntil(": ", m_data, kWaitMs)) << m_data;
      EXPECT_NE(m_data.find("text/event-stream"), std::string::npos) << m_data;
      // Drops the HTTP head, up to and with its blank line, so that next() searches records alone.
      // What came after the head in the same read stays in m_data.
      m_data.erase(0, m_data.find("\r\n\r\n") + 4);
    }

    // The data of the next event record (comments skipped); null when none
    // came within a generous bound (heartbeats keep coming meanwhile).
    json next() {
      // Needed beside the bound of the single read: a heartbeat ends a read successfully, so with
      // heartbeats coming in, the loop would go on for good without an event.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kWaitMs);
      for (;;) {
        const size_t start = m_data.find("data: ");
        // A record counts once its closing blank line is there; until then both branches lead to
        // another read. In "data: {}" and its two line ends, start is 0 and end is 8: the JSON is
        // the 2 characters from 6 on, and 10 characters are erased. Records behind it stay for the
        // next call.
        const size_t end = start == std::string::npos ? start : m_data.find("\n\n", start);
        if (end != std::string::npos) {
          // Parsed with exceptions off: text that is no JSON gives a discarded value, for which
          // is_object() is false, so the caller's own assertion fails instead of the test being
          // thrown out of.
          const json event = json::parse(m_data.substr(start + 6, end - start - 6), nullptr, false);
          m_data.erase(0, end + 2);
          return event;
        }
        std::string more;
        if (std::chrono::steady_clock::now() > deadline ||
            !m_connection.readUntil("\n\n", more, kWaitMs))
          return nullptr;
        m_data += more;
      }
    }

    // The server ends the stream (heartbeats until then), within a
    // generous bound.
    bool ends() { return m_connection.readToCloseWithin(m_data, 3 * kWaitMs); }

   private:
    RawConnection m_connection;
    std::string m_data;
  };

  // The URIs in the order of the event's records, not sorted. The cases compare whole vectors, so
  // a change shown by two resources has to name the manager before the protocol.
  static std::vector<std::string> origins(const json& event) {
    std::vector<std::string> uris;
    for (const json& record : event["Events"]) {
      EXPECT_EQ(record["MessageId"], "ResourceEvent.1.4.ResourceChanged");
      uris.push_back(record["OriginOfCondition"]["@odata.id"]);
    }
    return uris;
  }

  rp_test::TempDir m_dir;
  EnvChanges m_env;
  std::string m_folder;
  std::unique_ptr<ServerProcess> m_server;
};

TEST_F(RedfishServeTest, TheServiceRootIsOpenEverythingElseAsksForCredentials) {
  const RawAnswer root = send("GET", "/redfish/v1/");
  ASSERT_EQ(root.status, 200) << root.body;
  EXPECT_EQ(json::parse(root.body)["@odata.id"], "/redfish/v1/");
  EXPECT_EQ(root.header("OData-Version"), "4.0");
  // The same over HTTPS.
  const TlsResult secure =
      tlsRequest(m_server->tlsPort(),
                 closingRequest("GET", "/redfish/v1/", m_server->tlsPort(), "", ""), TlsOptions());
  EXPECT_EQ(secure.answer.status, 200) << secure.answer.head;

  // No credentials, a wrong password, an unknown name and an unknown token get the same status and
  // the same challenge, so the answer does not tell which part was wrong.
  for (const std::string& credentials :
       {std::string(), basicAuthorization("admin", "wrong"),
        basicAuthorization("nobody", "admin pw"), tokenHeader("not-a-token")}) {
    const RawAnswer refused = send("GET", kManager, credentials);
    EXPECT_EQ(refused.status, 401) << credentials;
    EXPECT_EQ(refused.header("WWW-Authenticate"), "Basic realm=\"rp-host\"") << credentials;
  }
  // The counterpart to the refusals: with the right credentials the same path is there and
  // answers.
  EXPECT_EQ(admin("GET", kManager).status, 200);
}

// On the wire a HEAD answer has GET's headers, Content-Length included,
// and no body bytes.
TEST_F(RedfishServeTest, HeadSendsTheLengthOfGetAndNoBody) {
  for (const char* path : {kManager, "/redfish/v1/$metadata"}) {
    SCOPED_TRACE(path);
    const RawAnswer full = admin("GET", path);
    ASSERT_EQ(full.status, 200);
    RawConnection connection("127.0.0.1", m_server->port());
    ASSERT_TRUE(
        connection.send(request("HEAD", path, basicAuthorization("admin", "admin pw"), "")));
    std::string data;
    // Read raw up to the close of the connection, since a parsed answer could hide bytes that
    // follow the head. The size of the head with its blank line must then be the size of
    // everything received.
    ASSERT_TRUE(connection.readToClose(data, kWaitMs)) << data;
    const size_t end = data.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << data;
    EXPECT_EQ(data.size(), end + 4) << "a HEAD answer carried body bytes";
    const RawAnswer head = parseAnswer(data.substr(0, end + 4));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(full.body.size()));
    EXPECT_EQ(head.header("ETag"), full.header("ETag"));
  }
}

TEST_F(RedfishServeTest, TheServiceRootKeepsItsUuidAcrossARestart) {
  const json before = json::parse(send("GET", "/redfish/v1/").body);
  const std::string uuid = before.value("UUID", "");
  // A UUID in its text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(uuid.size(), 36u) << before.dump();
  // Stopped by hand before the replacement is made: in reset(new ...) the new server starts before
  // the old object is destroyed, and a state folder is held by one serve at a time, so the second
  // would be turned away.
  ASSERT_EQ(m_server->stop(), 0);
  m_server.reset(new ServerProcess({}, m_env, {}, m_dir.path() + "/stderr"));
  EXPECT_EQ(json::parse(send("GET", "/redfish/v1/").body).value("UUID", ""), uuid);
  // Another state folder is another service.
  rp_test::TempDir other;
  const EnvChanges otherEnv = {{"XDG_STATE_HOME", other.path().c_str()}};
  ServerProcess elsewhere({}, otherEnv, {}, other.path() + "/stderr");
  RawConnection connection("127.0.0.1", elsewhere.port());
  ASSERT_TRUE(connection.send("GET /redfish/v1/ HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(elsewhere.port()) + "\r\nConnection: close\r\n\r\n"));
  const json third = json::parse(connection.read(kWaitMs).body);
  EXPECT_NE(third.value("UUID", ""), uuid);
  EXPECT_EQ(third.value("UUID", "").size(), 36u);
}

TEST_F(RedfishServeTest, ASessionIsCreatedUsedByItsTokenAndDeleted) {
  const RawAnswer created = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 R"({"UserName":"admin","Password":"admin pw"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string token = created.header("X-Auth-Token");
  const std::string location = created.header("Location");
  ASSERT_FALSE(token.empty());
  // The prefix is 36 characters long with its last slash; what follows it is the session's id.
  ASSERT_EQ(location.compare(0, 36, "/redfish/v1/SessionService/Sessions/"), 0) << location;
  // The URI is something other answers may show, while the token is the credential itself, so the
  // one must not contain the other.
  EXPECT_EQ(location.find(token), std::string::npos);
  EXPECT_EQ(json::parse(created.body)["UserName"], "admin");

  EXPECT_EQ(send("GET", kManager, tokenHeader(token)).status, 200);
  EXPECT_EQ(send("GET", location, tokenHeader(token)).status, 200);
  // The session ends itself, with its own token as the credential. The same token then gets 401 on
  // the next line, though it passed on the same path just before.
  EXPECT_EQ(send("DELETE", location, tokenHeader(token)).status, 204);
  EXPECT_EQ(send("GET", kManager, tokenHeader(token)).status, 401);

  EXPECT_EQ(send("POST", "/redfish/v1/SessionService/Sessions", "",
                 R"({"UserName":"admin","Password":"wrong"})")
                .status,
            401);
}

TEST_F(RedfishServeTest, ARememberedBasicCredentialEndsWhenThePasswordChangesElsewhere) {
  // Asked twice, so that the second request can be served from a credential remembered by the
  // first. The change that follows goes to the file behind the server's back, and the very next
  // request must already see it.
  ASSERT_EQ(admin("GET", kManager).status, 200);
  ASSERT_EQ(admin("GET", kManager).status, 200);
  rp_test::write_private_file(m_folder + "/users", "admin:admin:" + quickHash("new pw") + "\n");
  EXPECT_EQ(admin("GET", kManager).status, 401);
  EXPECT_EQ(send("GET", kManager, basicAuthorization("admin", "new pw")).status, 200);
  // A demoted user keeps their password but not their role.
  rp_test::write_private_file(m_folder + "/users", "admin:operator:" + quickHash("new pw") + "\n");
  EXPECT_EQ(
      send("PATCH", kProtocol, basicAuthorization("admin", "new pw"), R"({"KVMIP":{"Port":5999}})")
          .status,
      403);
  // The refusal is 403 and not 401, since the password was right; the store still has the port
  // from before.
  EXPECT_EQ(stored("kvmPort"), "5900");
}

// A users file damaged while serving is the server's fault, named in the
// log with file and line: good credentials and tokens never get a 401.
TEST_F(RedfishServeTest, AUsersFileDamagedWhileServingIs500OnEveryWayInNever401) {
  const RawAnswer created = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 R"({"UserName":"admin","Password":"admin pw"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string token = created.header("X-Auth-Token");
  ASSERT_EQ(admin("GET", kManager).status, 200);
  const std::string users = rp_test::read_file(m_folder + "/users").value_or("");
  // Cuts the last ten characters, the end of the file's second line, which is oper's. The line of
  // admin stays whole, and yet admin's requests below must answer 500 as well: a file damaged in
  // one line is not used for the others.
  rp_test::write_private_file(m_folder + "/users", users.substr(0, users.size() - 10) + "\n");

  const std::string page = "Origin: http://127.0.0.1:" + std::to_string(m_server->port()) + "\r\n";
  struct Case {
    const char* what;
    std::string method, path, headers, body;
  };
  // The ways in differ in what they look up: a credential used before, one not yet used, a token,
  // and the two requests that make a session. A shortcut in one of them that did not read the file
  // would answer something else than 500.
  const Case cases[] = {
      {"remembered Basic", "GET", kManager, basicAuthorization("admin", "admin pw"), ""},
      {"Basic of another user", "GET", kManager, basicAuthorization("oper", "oper pw"), ""},
      {"session token", "GET", kManager, tokenHeader(token), ""},
      {"new session", "POST", "/redfish/v1/SessionService/Sessions", "",
       R"({"UserName":"oper","Password":"oper pw"})"},
      {"page sign-in", "POST", "/api/signin", page, R"({"name":"oper","password":"oper pw"})"},
  };
  for (const Case& c : cases) {
    const RawAnswer answer = send(c.method, c.path, c.headers, c.body);
    EXPECT_EQ(answer.status, 500) << c.what << ": " << answer.body;
  }
  // The log names the file, the line (2) and the user, which is what someone needs to mend the
  // file; the hash itself is not part of the expected text.
  EXPECT_NE(rp_test::read_file(m_dir.path() + "/stderr")
                .value_or("")
                .find(m_folder + "/users:2: the password hash of oper is damaged"),
            std::string::npos);
}

TEST_F(RedfishServeTest, TheResourcesShowTheStoreAndAPatchChangesItWithOneEvent) {
  // Open first, so the changes below are announced before the PATCH.
  Stream stream(*this, basicAuthorization("admin", "admin pw"));
  set("kvmPort=5905");
  // The event of each change is taken before the next change is made. Otherwise two changes could
  // come as one event, or an event left over could pass for that of the PATCH.
  ASSERT_TRUE(stream.next().is_object());
  set("vmEnabled=0");
  ASSERT_TRUE(stream.next().is_object());
  const json protocol = json::parse(admin("GET", kProtocol).body);
  EXPECT_EQ(protocol["KVMIP"]["Port"], 5905);
  EXPECT_EQ(protocol["KVMIP"]["ProtocolEnabled"], true);
  EXPECT_EQ(protocol["VirtualMedia"]["ProtocolEnabled"], false);
  const json manager = json::parse(admin("GET", kManager).body);
  EXPECT_EQ(manager["GraphicalConsole"]["ServiceEnabled"], true);

  const RawAnswer patched = admin("PATCH", kProtocol, R"({"KVMIP":{"Port":6001}})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(json::parse(patched.body)["KVMIP"]["Port"], 6001);
  EXPECT_EQ(stored("kvmPort"), "6001");
  // The PATCH is announced on the stream as a change from the command line is, and names the one
  // resource that shows the port.
  const json first = stream.next();
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(origins(first), std::vector<std::string>{kProtocol});
  // The next event is the next change's, not a repeat of the first.
  set("kvmEnabled=0");
  const json second = stream.next();
  ASSERT_TRUE(second.is_object());
  // kvmEnabled is shown by two resources, as the console of the manager and as KVMIP of the
  // protocol, so the one event has two records.
  EXPECT_EQ(origins(second), (std::vector<std::string>{kManager, kProtocol}));
  // Ids go up by one for each event, so a client can see from a gap that it missed something. A
  // repeat of the first event between the two would make the difference 2.
  EXPECT_EQ(std::stoll(second["Id"].get<std::string>()),
            std::stoll(first["Id"].get<std::string>()) + 1);
}

TEST_F(RedfishServeTest, AGracefulRestartAnswersFirstThenServesAgainOnTheSamePorts) {
  // Under a user-mode emulator /proc/self/exe is the emulator, not rp-host.
  if (targetCommand(RP_HOST_PROGRAM).size() != 1)
    GTEST_SKIP() << "a restart in place under the emulator would run the emulator itself";
  // A value that is not the default, so that finding it after the restart shows the store was kept
  // and not made anew.
  ASSERT_EQ(admin("PATCH", kProtocol, R"({"KVMIP":{"Port":6101}})").status, 200);
  const std::string uuid = json::parse(send("GET", "/redfish/v1/").body).value("UUID", "");
  const RawAnswer created = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 R"({"UserName":"admin","Password":"admin pw"})");
  ASSERT_EQ(created.status, 201);
  const std::string token = tokenHeader(created.header("X-Auth-Token"));
  // An operator may not restart the manager.
  EXPECT_EQ(send("POST", std::string(kManager) + "/Actions/Manager.Reset",
                 basicAuthorization("oper", "oper pw"), R"({"ResetType":"GracefulRestart"})")
                .status,
            403);
  // The token is shown to work right before the reset; the 401 waited for below can then only come
  // from the sessions being gone.
  ASSERT_EQ(send("GET", kManager, token).status, 200);

  const RawAnswer reset = admin("POST", std::string(kManager) + "/Actions/Manager.Reset",
                                R"({"ResetType":"GracefulRestart"})");
  ASSERT_TRUE(reset.status == 204 || reset.status == 200) << reset.head << reset.body;
  // Sessions live in the process: once the token is unknown, the program
  // that answers is the restarted one.
  bool restarted = false;
  // Up to 200 tries with 50 ms between them, so about 10 s and the time of the requests. An answer
  // other than 401 means the old process image still serves, or nothing answered yet, and is tried
  // again.
  for (int tries = 0; tries < 200 && !restarted; ++tries) {
    restarted = send("GET", kManager, token).status == 401;
    if (!restarted)
      usleep(50 * 1000);
  }
  ASSERT_TRUE(restarted);
  // In place: the same process, the same ports, the same state.
  EXPECT_EQ(kill(m_server->pid(), 0), 0);
  // Asked with Basic, since the token is dead by now; the reply comes from the restarted program,
  // on the port known from before.
  const RawAnswer protocol = admin("GET", kProtocol);
  ASSERT_EQ(protocol.status, 200);
  EXPECT_EQ(json::parse(protocol.body)["KVMIP"]["Port"], 6101);
  EXPECT_EQ(json::parse(send("GET", "/redfish/v1/").body).value("UUID", ""), uuid);
  const TlsResult secure =
      tlsRequest(m_server->tlsPort(),
                 closingRequest("GET", "/redfish/v1/", m_server->tlsPort(), "", ""), TlsOptions());
  EXPECT_EQ(secure.answer.status, 200) << secure.answer.head;
  // The state folder is still held: another serve is turned away.
  const HostRun other = runTarget(
      RP_HOST_PROGRAM, {"serve", "--listen", "127.0.0.1:0", "--listen-tls", "127.0.0.1:0"}, m_env);
  // The other serve asks for port 0, a free port of the system's choice, so it cannot fail for a
  // port in use: what turns it away is the state folder.
  EXPECT_NE(other.status, 0);
  EXPECT_NE(other.err.find("is in use by another rp-host serve"), std::string::npos) << other.err;
}

TEST_F(RedfishServeTest, ResetToDefaultsSetsTheEightInOneRequestWithOneEvent) {
  Stream stream(*this, basicAuthorization("admin", "admin pw"));
  // Four of the eight are moved off their defaults, and the event of each is taken at once, so
  // that the next event on the stream is that of the reset.
  for (const char* pair : {"kvmPort=6200", "kvmEnabled=0", "vmMaxSessions=3", "vmEncEnabled=1"}) {
    set(pair);
    ASSERT_TRUE(stream.next().is_object()) << pair;
  }
  const RawAnswer reset = admin("POST", std::string(kManager) + "/Actions/Manager.ResetToDefaults",
                                R"({"ResetType":"PreserveNetworkAndUsers"})");
  ASSERT_EQ(reset.status, 204) << reset.body;
  // As host/app/rp-host.defaults ships them.
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"kvmEnabled", "1"},    {"kvmMaxSessions", "4"},    {"kvmPort", "5900"},
      {"vmMaxSessions", "1"}, {"kvmEncEnabled", "1"},     {"vmEnabled", "1"},
      {"vmEncEnabled", "0"},  {"lowPowerUsbEnabled", "1"}};
  for (const auto& pair : defaults)
    EXPECT_EQ(stored(pair.first), pair.second) << pair.first;
  const json event = stream.next();
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(origins(event), (std::vector<std::string>{kManager, kProtocol}));
  // The next Event is the next change's: the reset made one.
  set("kvmMaxSessions=3");
  EXPECT_EQ(origins(stream.next()), std::vector<std::string>{kManager});
  // One audited request: each of the eight once, from Redfish, at one time.
  std::istringstream lines(audit({"--changes"}));
  // Counts the audit lines of the request by setting and collects their times. The changes made
  // with set above are from the command line and are left out by the "(Redfish)" filter.
  std::map<std::string, int> names;
  std::set<std::string> times;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" admin (Redfish) ") == std::string::npos)
      continue;
    // The text before the first space is the line's time; one request must give one time, so the
    // set ends with a single member.
    times.insert(line.substr(0, line.find(' ')));
    // The name stands between "(Redfish) ", 10 characters, and the next space. If that mark is at
    // p, a name of 7 such as kvmPort ends at p + 17, and 17 - 10 gives its length.
    ++names[line.substr(line.find("(Redfish) ") + 10, line.find(' ', line.find("(Redfish) ") + 10) -
                                                          line.find("(Redfish) ") - 10)];
  }
  // Eight names though only four settings were changed before: the request records the other four
  // as well.
  EXPECT_EQ(names.size(), 8u);
  for (const auto& pair : defaults)
    EXPECT_EQ(names[pair.first], 1) << pair.first;
  EXPECT_EQ(times.size(), 1u);
}

TEST_F(RedfishServeTest, TheStreamHasOneEventPerChangeFromTheCommandLineVmEnabledIncluded) {
  // An operator's credentials are enough to read the stream; changing settings is what needs an
  // administrator.
  Stream stream(*this, basicAuthorization("oper", "oper pw"));
  set("kvmPort=6200");
  json event = stream.next();
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(origins(event), std::vector<std::string>{kProtocol});
  // The plug-in announces no change of vmEnabled; the stream does.
  set("vmEnabled=0");
  event = stream.next();
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(origins(event), std::vector<std::string>{kProtocol});
  set("kvmMaxSessions=3");
  event = stream.next();
  ASSERT_TRUE(event.is_object());
  // The session limit is shown by the manager and not by the protocol resource, the reverse of
  // kvmPort above.
  EXPECT_EQ(origins(event), std::vector<std::string>{kManager});
}

TEST_F(RedfishServeTest, AFilteredStreamHasOnlyTheEventsItAskedFor) {
  // The query is "$filter=ResourceType eq 'Manager'" with its spaces and quotes percent-encoded.
  // Of the two changes below, the port belongs to the protocol resource and the session limit to
  // the manager.
  Stream stream(*this, basicAuthorization("oper", "oper pw"),
                "/redfish/v1/EventService/SSE?$filter=ResourceType%20eq%20%27Manager%27");
  set("kvmPort=6300");
  set("kvmMaxSessions=2");
  // Whether the two changes make one Event or two, the protocol's record
  // is not on this stream.
  const json event = stream.next();
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(origins(event), std::vector<std::string>{kManager});
}

TEST_F(RedfishServeTest, StreamsEndWhenTheirUserIsRemoved) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(m_server->port());
  const RawAnswer signedIn = send("POST", "/api/signin", "Origin: " + origin + "\r\n",
                                  R"({"name":"admin","password":"admin pw"})");
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  // Set-Cookie carries attributes after the first semicolon; a client sends back the name and
  // value alone, so the rest is cut off.
  const std::string cookie =
      signedIn.header("Set-Cookie").substr(0, signedIn.header("Set-Cookie").find(';'));
  const RawAnswer created = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 R"({"UserName":"admin","Password":"admin pw"})");
  ASSERT_EQ(created.status, 201);

  // Three streams of the same user by three ways in (page cookie, Basic, token) and one of another
  // user, all open before the file is changed. Each way must find out on an open stream, without a
  // new request, that its user is gone.
  Stream page(*this, "Cookie: " + cookie + "\r\n", "/api/stream");
  Stream basicStream(*this, basicAuthorization("admin", "admin pw"));
  Stream tokenStream(*this, tokenHeader(created.header("X-Auth-Token")));
  Stream kept(*this, basicAuthorization("oper", "oper pw"));
  // The operator's line stays as it is.
  const std::string users = rp_test::read_file(m_folder + "/users").value_or("");
  // Keeps the text from "oper:" on, which drops the administrator's line before it and leaves the
  // operator's as it was, byte for byte.
  rp_test::write_private_file(m_folder + "/users", users.substr(users.find("oper:")));
  EXPECT_TRUE(page.ends());
  EXPECT_TRUE(basicStream.ends());
  EXPECT_TRUE(tokenStream.ends());
  // The other user's stream still carries events.
  set("kvmPort=6400");
  // The stream that stayed must still work and not just be open: the operator's own entry did not
  // change, though the file around it did.
  const json event = kept.next();
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(origins(event), std::vector<std::string>{kProtocol});
}

const char kSubscriptions[] = "/redfish/v1/EventService/Subscriptions";
const char kSubmitTestEvent[] = "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent";

// The Members of the Subscriptions collection as `who` sees it.
std::vector<std::string> memberUris(const RawAnswer& answer) {
  std::vector<std::string> uris;
  const json collection = json::parse(answer.body);
  // In the collection's own order, so that two callers' lists can be compared directly.
  for (const json& member : collection["Members"])
    uris.push_back(member["@odata.id"]);
  return uris;
}

TEST_F(RedfishServeTest, ATestEventReachesSubscriptionsAndStreamsAndNeedsConfigureManager) {
  EventReceiver receiver;
  ASSERT_EQ(m_server->stop(), 0);
  // The receiver's address is known only once it listens, so the server of SetUp is stopped and
  // another started with that address in its options. The subscription below then names a
  // destination under it.
  m_server.reset(new ServerProcess({}, m_env, {"--event-destination", receiver.uri("/")},
                                   m_dir.path() + "/stderr"));
  ASSERT_EQ(admin("POST", kSubscriptions,
                  json({{"Destination", receiver.uri()}, {"Context", "rack"}}).dump())
                .status,
            201);
  Stream stream(*this, basicAuthorization("oper", "oper pw"));
  // What is submitted has the origin as a plain string; the event sent out has it as an object
  // with "@odata.id", so that member is compared apart from the others below.
  const json wanted = {{"MessageId", "ResourceEvent.1.4.ResourceChanged"},
                       {"Message", "A test."},
                       {"MessageArgs", json::array()},
                       {"Severity", "Warning"},
                       {"MessageSeverity", "Warning"},
                       {"EventType", "Alert"},
                       {"OriginOfCondition", kManager}};
  // The refused request goes first and has the same body, so if it were sent out after all, the
  // receiver would hold two events and not one.
  const RawAnswer refused =
      send("POST", kSubmitTestEvent, basicAuthorization("oper", "oper pw"), wanted.dump());
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(messageIds(json::parse(refused.body)),
            std::vector<std::string>{"InsufficientPrivilege"});
  const RawAnswer submitted = admin("POST", kSubmitTestEvent, wanted.dump());
  ASSERT_EQ(submitted.status, 204) << submitted.body;

  const json streamed = stream.next();
  ASSERT_TRUE(streamed.is_object());
  ASSERT_EQ(streamed["Events"].size(), 1u);
  const json& record = streamed["Events"][0];
  for (const char* key : {"MessageId", "Message", "Severity", "MessageSeverity", "EventType"})
    EXPECT_EQ(record[key], wanted[key]) << key;
  EXPECT_EQ(record["OriginOfCondition"]["@odata.id"], kManager);
  // The push goes out on its own after the 204, so it is waited for: up to 1000 steps of 10 ms,
  // about 10 s, and less as soon as a body is there.
  for (int i = 0; i < 1000 && receiver.bodies().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(receiver.bodies().size(), 1u) << "one Event, the refused one never sent";
  const json pushed = json::parse(receiver.bodies()[0]);
  // The stream and the push carry the same event under the same Id. The Context is the
  // subscription's own and comes with the pushed copy.
  EXPECT_EQ(pushed["Id"], streamed["Id"]);
  EXPECT_EQ(pushed["Context"], "rack");
  EXPECT_EQ(pushed["Events"][0]["Message"], "A test.");
  // Numbered as the changes are: the next change has the next Id.
  set("kvmPort=6500");
  const json change = stream.next();
  ASSERT_TRUE(change.is_object());
  // Test events and changes share one numbering, so a receiver can put them in one order.
  EXPECT_EQ(std::stoll(change["Id"].get<std::string>()),
            std::stoll(streamed["Id"].get<std::string>()) + 1);
}

TEST_F(RedfishServeTest, AnOpenStreamIsAnSseDestinationUntilItClosesOrIsDeleted) {
  // Held by a pointer so that the case can close the client's end in the middle, with reset(), and
  // then watch the entry go.
  auto stream = std::make_unique<Stream>(
      *this, basicAuthorization("oper", "oper pw"),
      "/redfish/v1/EventService/SSE?$filter=ResourceType%20eq%20%27Manager%27");
  const std::string oper = basicAuthorization("oper", "oper pw");
  const std::vector<std::string> listed = memberUris(send("GET", kSubscriptions, oper));
  ASSERT_EQ(listed.size(), 1u);
  // Kept beyond the life of the stream: it must answer 404 once the stream is closed, and the next
  // stream must not get it again.
  const std::string uri = listed[0];
  const RawAnswer shown = send("GET", uri, oper);
  ASSERT_EQ(shown.status, 200) << shown.body;
  const json destination = json::parse(shown.body);
  EXPECT_EQ(destination["SubscriptionType"], "SSE");
  EXPECT_EQ(destination["Protocol"], "Redfish");
  EXPECT_EQ(destination["ResourceTypes"], json::array({"Manager"}));
  // The answer lists no PATCH, and the PATCH further down gets the matching 405: a stream's entry
  // can be read and deleted, not changed.
  EXPECT_EQ(shown.header("Allow"), "GET, HEAD, DELETE");
  // The administrator sees it too; the page's stream is no destination.
  EXPECT_EQ(memberUris(admin("GET", kSubscriptions)), listed);
  stream.reset();
  bool gone = false;
  // The client's close is noticed by the server some time later, so the list is asked again up to
  // 3000 times, 10 ms apart, which is at least 30 s before the case gives up.
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = memberUris(send("GET", kSubscriptions, oper)).empty();
    if (!gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "a stream its client closed is listed no more";
  EXPECT_EQ(send("GET", uri, oper).status, 404);

  // An administrator's stream: hidden from the operator, closed by a DELETE.
  Stream adminStream(*this, basicAuthorization("admin", "admin pw"));
  const std::vector<std::string> again = memberUris(admin("GET", kSubscriptions));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0], uri) << "a stream's id is not reused";
  EXPECT_TRUE(memberUris(send("GET", kSubscriptions, oper)).empty());
  // The refused DELETE and the PATCH come before the DELETE that is let through, so the stream is
  // still open for them and the statuses are about rights and methods, not about a missing entry.
  EXPECT_EQ(send("DELETE", again[0], oper).status, 403);
  EXPECT_EQ(admin("PATCH", again[0], R"({"Context":"x"})").status, 405);
  EXPECT_EQ(admin("DELETE", again[0]).status, 204);
  // Deleting the entry closes the connection itself: the client sees its stream end, and the
  // collection is empty again.
  EXPECT_TRUE(adminStream.ends());
  EXPECT_TRUE(memberUris(admin("GET", kSubscriptions)).empty());
}

TEST_F(RedfishServeTest, TheLockoutShownIsThePagesAndLocksEveryWayIn) {
  const json service = json::parse(admin("GET", "/redfish/v1/AccountService").body);
  EXPECT_EQ(service["AccountLockoutThreshold"], 5) << service.dump();
  EXPECT_EQ(service["AccountLockoutDuration"], 300) << service.dump();
  // The five failures equal the threshold of 5 read above. Each is still answered 401; the lock
  // shows on the next try, with the right password.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "wrong")).status, 401);
  // Locked: the right password is refused too, over Basic, for a new
  // session and on the page, from this client.
  EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "oper pw")).status, 401);
  const RawAnswer session = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 R"({"UserName":"oper","Password":"oper pw"})");
  // A new session and the page say 429 and when to come again, while Basic keeps its 401 for a
  // locked name.
  EXPECT_EQ(session.status, 429) << session.body;
  EXPECT_FALSE(session.header("Retry-After").empty());
  const std::string origin = "http://127.0.0.1:" + std::to_string(m_server->port());
  EXPECT_EQ(send("POST", "/api/signin", "Origin: " + origin + "\r\n",
                 R"({"name":"oper","password":"oper pw"})")
                .status,
            429);
  // Another name is not locked.
  EXPECT_EQ(admin("GET", kManager).status, 200);
  // The lock can be read from the account itself, and is per name: admin, asking from the same
  // address, is not locked.
  EXPECT_EQ(json::parse(admin("GET", "/redfish/v1/AccountService/Accounts/oper").body)["Locked"],
            true);
  EXPECT_EQ(json::parse(admin("GET", "/redfish/v1/AccountService/Accounts/admin").body)["Locked"],
            false);
  const std::string log = rp_test::read_file(m_dir.path() + "/stderr").value_or("");
  EXPECT_EQ(log.find("oper pw"), std::string::npos);
  // "wrong" is the password that was tried, so the log must hold neither the right password nor
  // the mistaken one. A log message that used the word would also fail here.
  EXPECT_EQ(log.find("wrong"), std::string::npos);
}

// Disabled, an account's open session ends and every way in refuses it;
// an administrator's unlock lets a locked name in again from this client.
TEST_F(RedfishServeTest, DisablingEndsEveryWayInAndUnlockingClearsTheLock) {
  const std::string oper = "/redfish/v1/AccountService/Accounts/oper";
  const std::string origin = "http://127.0.0.1:" + std::to_string(m_server->port());
  // The page's way in as one call that gives the status. It uses the right password throughout, so
  // a status other than 200 comes from the account's state: 401 while disabled, 429 while locked.
  const auto pageSignIn = [&] {
    return send("POST", "/api/signin", "Origin: " + origin + "\r\n",
                R"({"name":"oper","password":"oper pw"})")
        .status;
  };
  const RawAnswer session = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 R"({"UserName":"oper","Password":"oper pw"})");
  ASSERT_EQ(session.status, 201) << session.body;
  // The session is made, and Basic used once, before the account is disabled, so the refusals
  // below are about credentials that did work.
  const std::string token = tokenHeader(session.header("X-Auth-Token"));
  ASSERT_EQ(send("GET", kManager, basicAuthorization("oper", "oper pw")).status, 200);

  RawAnswer answer = admin("PATCH", oper, R"({"Enabled":false})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json::parse(answer.body)["Enabled"], false);
  EXPECT_EQ(send("GET", kManager, token).status, 401);
  EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "oper pw")).status, 401);
  EXPECT_EQ(send("POST", "/redfish/v1/SessionService/Sessions", "",
                 R"({"UserName":"oper","Password":"oper pw"})")
                .status,
            401);
  EXPECT_EQ(pageSignIn(), 401);
  EXPECT_NE(audit().find("admin (Redfish) account disabled oper: done"), std::string::npos)
      << audit();
  ASSERT_EQ(admin("PATCH", oper, R"({"Enabled":true})").status, 200);
  // Enabled again, the account has its old password: disabling did not touch the hash.
  EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "oper pw")).status, 200);

  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "wrong")).status, 401);
  EXPECT_EQ(pageSignIn(), 429);
  EXPECT_EQ(json::parse(admin("GET", oper).body)["Locked"], true);
  // A lock comes from failed sign-ins. Over PATCH it can be taken away with false, and true is a
  // bad request, so the name stays locked until the next PATCH.
  EXPECT_EQ(admin("PATCH", oper, R"({"Locked":true})").status, 400);
  answer = admin("PATCH", oper, R"({"Locked":false})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json::parse(answer.body)["Locked"], false);
  EXPECT_EQ(pageSignIn(), 200);
  // After the unlock both the page and Basic let the right password in at once, without waiting
  // for the 300 s to pass.
  EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "oper pw")).status, 200);
}

// The users file of SetUp has lines of the older form, without ids: a
// rename keeps the URI all the same, ends the sessions of the old name and
// is in the audit trail.
TEST_F(RedfishServeTest, ARenameKeepsTheUriEndsItsSessionsAndIsAudited) {
  const std::string oper = "/redfish/v1/AccountService/Accounts/oper";
  const RawAnswer session = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 R"({"UserName":"oper","Password":"oper pw"})");
  ASSERT_EQ(session.status, 201) << session.body;
  RawAnswer answer = admin("PATCH", oper, R"({"UserName":"olga"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The Id in the URI stays "oper" and stops being the user name: from here on the two differ, and
  // clients that kept the URI still find the account.
  EXPECT_EQ(json::parse(answer.body)["Id"], "oper");
  EXPECT_EQ(json::parse(admin("GET", oper).body)["UserName"], "olga");
  // The command line lists the new name in the old place with the old role, so the rename changed
  // the line and did not add another.
  EXPECT_EQ(runTarget(RP_HOST_PROGRAM, {"users"}, m_env).out, "admin admin\nolga operator\n");
  EXPECT_EQ(send("GET", kManager, tokenHeader(session.header("X-Auth-Token"))).status, 401);
  EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "oper pw")).status, 401);
  EXPECT_EQ(send("GET", kManager, basicAuthorization("olga", "oper pw")).status, 200);
  EXPECT_NE(audit().find("admin (Redfish) account renamed oper -> olga: done"), std::string::npos)
      << audit();
  // A new "oper" is another account with a URI of its own.
  answer = admin("POST", "/redfish/v1/AccountService/Accounts",
                 R"({"UserName":"oper","Password":"new oper pw","RoleId":"ReadOnly"})");
  ASSERT_EQ(answer.status, 201) << answer.body;
  // The obvious URI for the new account is still held by the renamed one, so the server has to
  // pick another; both are then read back to show that neither hides the other.
  EXPECT_NE(answer.header("Location"), oper);
  EXPECT_EQ(json::parse(admin("GET", oper).body)["UserName"], "olga");
  EXPECT_EQ(json::parse(admin("GET", answer.header("Location")).body)["UserName"], "oper");
}

// useradd --password-change-required: the page refuses the user, Redfish
// lets it set its password and nothing else until it has.
TEST_F(RedfishServeTest, AUserAddedToChangeItsPasswordMayOnlyDoThatFirst) {
  // The shell puts the rp-host command in place of "$@" and feeds the password through stdin, so
  // it is not among the program's arguments.
  const HostRun added = runTargetInShell(
      RP_HOST_PROGRAM,
      "printf 'erin pw 1\\n' | \"$@\" useradd erin --role operator --password-change-required",
      m_env);
  ASSERT_EQ(added.status, 0) << added.out << added.err;
  const std::string erin = basicAuthorization("erin", "erin pw 1");
  const std::string origin = "http://127.0.0.1:" + std::to_string(m_server->port());
  EXPECT_EQ(send("POST", "/api/signin", "Origin: " + origin + "\r\n",
                 R"({"name":"erin","password":"erin pw 1"})")
                .status,
            403);
  RawAnswer answer = send("GET", kManager, erin);
  // 403 and not 401: the credentials are right, and the message tells the client what has to be
  // done before it may go on.
  EXPECT_EQ(answer.status, 403) << answer.body;
  EXPECT_EQ(messageIds(json::parse(answer.body)),
            std::vector<std::string>{"PasswordChangeRequired"});
  const std::string account = "/redfish/v1/AccountService/Accounts/erin";
  // The user's own account is the one resource it can read in this state, and the PATCH of its
  // password goes there too.
  EXPECT_EQ(json::parse(send("GET", account, erin).body)["PasswordChangeRequired"], true);
  answer = send("PATCH", account, erin, R"({"Password":"erin pw 2"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The flag is cleared by the same PATCH that sets the password, so the manager and the page,
  // refused just before, let the new password in without a further step.
  EXPECT_EQ(json::parse(answer.body)["PasswordChangeRequired"], false);
  EXPECT_EQ(send("GET", kManager, basicAuthorization("erin", "erin pw 2")).status, 200);
  EXPECT_EQ(send("POST", "/api/signin", "Origin: " + origin + "\r\n",
                 R"({"name":"erin","password":"erin pw 2"})")
                .status,
            200);
}

// The transport lets a session be created through the Members form
// without credentials, as through the collection.
TEST_F(RedfishServeTest, ASessionIsCreatedThroughTheCollectionsMembersForm) {
  const RawAnswer created = send("POST", "/redfish/v1/SessionService/Sessions/Members", "",
                                 R"({"UserName":"oper","Password":"oper pw"})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(send("GET", kManager, tokenHeader(created.header("X-Auth-Token"))).status, 200);
  // The open door is for POST alone: reading the same path without credentials is refused.
  EXPECT_EQ(send("GET", "/redfish/v1/SessionService/Sessions/Members").status, 401);
}

// Kept in the state folder: the same after a restart, and audited.
TEST_F(RedfishServeTest, TheSessionTimeoutIsKeptAcrossARestart) {
  const std::string service = "/redfish/v1/SessionService";
  EXPECT_EQ(json::parse(admin("GET", service).body)["SessionTimeout"], 1800);
  const RawAnswer answer = admin("PATCH", service, R"({"SessionTimeout":600})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json::parse(answer.body)["SessionTimeout"], 600);
  // The old server is stopped before the next starts, since both use one folder. The 600 read
  // afterwards can then only come from what was kept on disk.
  ASSERT_EQ(m_server->stop(), 0);
  m_server.reset(new ServerProcess({}, m_env, {}, m_dir.path() + "/stderr"));
  EXPECT_EQ(json::parse(admin("GET", service).body)["SessionTimeout"], 600);
  EXPECT_NE(audit().find("admin (Redfish) session timeout changed 600 s: done"), std::string::npos)
      << audit();
  // A file damaged by hand: said, and the built-in value serves.
  ASSERT_EQ(m_server->stop(), 0);
  rp_test::write_private_file(m_folder + "/account-settings", "session-timeout=5\n");
  m_server.reset(new ServerProcess({}, m_env, {}, m_dir.path() + "/stderr"));
  EXPECT_EQ(json::parse(admin("GET", service).body)["SessionTimeout"], 1800);
  EXPECT_NE(rp_test::read_file(m_dir.path() + "/stderr").value_or("").find("account-settings:1:"),
            std::string::npos);
}

// A lowered threshold locks after that many failures (five by default),
// and is still the rule after a restart.
TEST_F(RedfishServeTest, ALoweredLockoutThresholdLocksAndIsKeptAcrossARestart) {
  // Two wrong passwords, each still answered 401, and then the right one: the result is true when
  // that one is refused. With the default threshold of 5 it would be let in and the result false.
  const auto lockedAfterTwoFailures = [this] {
    const std::string sessions = "/redfish/v1/SessionService/Sessions";
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(send("POST", sessions, "", R"({"UserName":"oper","Password":"wrong"})").status,
                401);
    return send("POST", sessions, "", R"({"UserName":"oper","Password":"oper pw"})").status != 201;
  };
  const RawAnswer answer =
      admin("PATCH", "/redfish/v1/AccountService", R"({"AccountLockoutThreshold":2})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json::parse(answer.body)["AccountLockoutThreshold"], 2);
  EXPECT_TRUE(lockedAfterTwoFailures());
  ASSERT_EQ(m_server->stop(), 0);
  m_server.reset(new ServerProcess({}, m_env, {}, m_dir.path() + "/stderr"));
  // The rule outlives the restart but the lock does not: the first wrong tries of this call must
  // be answered 401 again and not 429, and it takes two new failures to lock the name.
  EXPECT_TRUE(lockedAfterTwoFailures());
  EXPECT_NE(audit().find("account rules changed lockout after 2 failures"), std::string::npos)
      << audit();
}

TEST_F(RedfishServeTest, AccountsAreTheUsersFileAsTheCommandLineSeesIt) {
  // Runs rp-host users as a process of its own, which reads the file the server wrote. The output
  // is compared whole, so the order of the lines counts: new accounts come last.
  const auto users = [this] { return runTarget(RP_HOST_PROGRAM, {"users"}, m_env).out; };
  const std::string accounts = "/redfish/v1/AccountService/Accounts";
  RawAnswer answer = admin("POST", accounts,
                           R"({"UserName":"carol","Password":"carol pw 1","RoleId":"Operator"})");
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(answer.header("Location"), accounts + "/carol");
  // The answer describes the account without giving the password back.
  EXPECT_EQ(answer.body.find("carol pw 1"), std::string::npos);
  EXPECT_EQ(users(), "admin admin\noper operator\ncarol operator\n");
  EXPECT_EQ(send("GET", kManager, basicAuthorization("carol", "carol pw 1")).status, 200);
  // ReadOnly is kept as readonly: it reads and changes nothing.
  answer =
      admin("POST", accounts, R"({"UserName":"dave","Password":"dave pw 1","RoleId":"ReadOnly"})");
  ASSERT_EQ(answer.status, 201) << answer.body;
  // Redfish's role names and those of the file differ: Operator is kept as operator, ReadOnly as
  // readonly and, further down, Administrator as admin.
  EXPECT_EQ(users(), "admin admin\noper operator\ncarol operator\ndave readonly\n");
  EXPECT_EQ(json::parse(admin("GET", accounts + "/dave").body)["RoleId"], "ReadOnly");
  EXPECT_EQ(send("GET", kManager, basicAuthorization("dave", "dave pw 1")).status, 200);
  EXPECT_EQ(send("PATCH", kProtocol, basicAuthorization("dave", "dave pw 1"),
                 R"({"KVMIP":{"Port":6501}})")
                .status,
            403);
  EXPECT_EQ(admin("DELETE", accounts + "/dave").status, 204);
  // A password long enough for the policy, so that the name already taken is what is wrong with
  // the request.
  EXPECT_EQ(admin("POST", accounts,
                  R"({"UserName":"carol","Password":"long enough","RoleId":"Operator"})")
                .status,
            409);
  EXPECT_EQ(
      admin("POST", accounts, R"({"UserName":"a:b","Password":"x","RoleId":"Operator"})").status,
      400);

  // Her own password; then the old one is refused at once.
  answer = send("PATCH", accounts + "/carol", basicAuthorization("carol", "carol pw 1"),
                R"({"Password":"carol pw 2"})");
  // The PATCH is sent with the old password and answered 200; that password is worth nothing from
  // the next request on.
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(send("GET", kManager, basicAuthorization("carol", "carol pw 1")).status, 401);
  EXPECT_EQ(send("GET", kManager, basicAuthorization("carol", "carol pw 2")).status, 200);
  // Not someone else's, nor her own role.
  EXPECT_EQ(send("PATCH", accounts + "/oper", basicAuthorization("carol", "carol pw 2"),
                 R"({"Password":"x"})")
                .status,
            403);
  // The role is refused to its own user even though the password on the same resource may be
  // changed by her: the right depends on the property, not just on the account.
  EXPECT_EQ(send("PATCH", accounts + "/carol", basicAuthorization("carol", "carol pw 2"),
                 R"({"RoleId":"Administrator"})")
                .status,
            403);

  // An administrator promotes her: her credentials now change settings.
  answer = admin("PATCH", accounts + "/carol", R"({"RoleId":"Administrator"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json::parse(answer.body)["RoleId"], "Administrator");
  EXPECT_EQ(users(), "admin admin\noper operator\ncarol admin\n");
  EXPECT_EQ(send("PATCH", kProtocol, basicAuthorization("carol", "carol pw 2"),
                 R"({"KVMIP":{"Port":6500}})")
                .status,
            200);

  // Deleted: her session and her credentials end.
  const RawAnswer created = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 R"({"UserName":"carol","Password":"carol pw 2"})");
  // Made just before the deletion, so that there is a live session to end. Both the token and the
  // Basic credentials must be dead afterwards, and a second DELETE finds nothing.
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(admin("DELETE", accounts + "/carol").status, 204);
  EXPECT_EQ(users(), "admin admin\noper operator\n");
  EXPECT_EQ(send("GET", kManager, tokenHeader(created.header("X-Auth-Token"))).status, 401);
  EXPECT_EQ(send("GET", kManager, basicAuthorization("carol", "carol pw 2")).status, 401);
  EXPECT_EQ(admin("DELETE", accounts + "/carol").status, 404);
}

// The users file's password policy over Redfish: the figures shown, each
// refusal with its Base message, nothing written; a stored password
// shorter than the policy ("oper pw") still signs in.
TEST_F(RedfishServeTest, NewPasswordsMeetThePolicyTheAccountServiceShows) {
  const json service = json::parse(admin("GET", "/redfish/v1/AccountService").body);
  EXPECT_EQ(service["MinPasswordLength"], 8);
  EXPECT_EQ(service["MaxPasswordLength"], 128);
  EXPECT_NE(service["PasswordGuidanceMessage"].get<std::string>().find("8 to 128 characters"),
            std::string::npos)
      << service.dump();

  const std::string accounts = "/redfish/v1/AccountService/Accounts";
  // `path` is added to the accounts collection, so an empty one posts a new account. A null
  // messageId marks a request that must be accepted.
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    const char* messageId;
  };
  // The lengths sit right at the edges: "seven c" has 7 characters, one too few, and the repeated
  // letter comes 129 times, one too many. The complexity cases have 9 characters each, within 8 to
  // 128, so their control characters, or being the user's own name, are the one reason left.
  // "operator" has exactly 8.
  const Case cases[] = {
      {"POST", "", R"({"UserName":"carol","Password":"x","RoleId":"Operator"})",
       "Base.1.22.PasswordIncorrectLength"},
      {"POST", "", R"({"UserName":"carol","Password":"seven c","RoleId":"Operator"})",
       "Base.1.22.PasswordIncorrectLength"},
      {"POST", "",
       R"({"UserName":"carol","Password":")" + std::string(129, 'c') + R"(","RoleId":"Operator"})",
       "Base.1.22.PasswordIncorrectLength"},
      {"POST", "", R"({"UserName":"carol","Password":"tab\there!","RoleId":"Operator"})",
       "Base.1.22.PasswordComplexityNotMet"},
      {"POST", "", R"({"UserName":"carol.ann","Password":"carol.ann","RoleId":"Operator"})",
       "Base.1.22.PasswordComplexityNotMet"},
      {"PATCH", "/oper", R"({"Password":"a"})", "Base.1.22.PasswordIncorrectLength"},
      {"PATCH", "/oper", R"({"Password":"line\nend\u001b"})", "Base.1.22.PasswordComplexityNotMet"},
      {"PATCH", "/oper", R"({"Password":"operator","RoleId":"Operator"})", nullptr},
  };
  EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "oper pw")).status, 200);
  // Each refused request must leave the file exactly like this. The accepted case rewrites the
  // file, so it has to stay last in the table; a refusal after it would be compared with text that
  // is out of date.
  const std::string before = rp_test::read_file(m_folder + "/users").value_or("");
  for (const Case& c : cases) {
    const RawAnswer answer = admin(c.method, accounts + c.path, c.body);
    if (c.messageId == nullptr) {
      // "operator" is no one's name here: accepted.
      EXPECT_EQ(answer.status, 200) << c.body << "\n" << answer.body;
      continue;
    }
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_NE(answer.body.find(c.messageId), std::string::npos) << c.body << "\n" << answer.body;
    EXPECT_EQ(rp_test::read_file(m_folder + "/users").value_or(""), before) << c.body;
  }
  EXPECT_EQ(send("GET", kManager, basicAuthorization("admin", "admin pw")).status, 200);
  EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "operator")).status, 200);
}

TEST_F(RedfishServeTest, PatchOutcomesPartlyNothingRefusedAndStale) {
  // Partly applied: the resource and a message for what was not.
  RawAnswer answer = admin("PATCH", kProtocol, R"({"KVMIP":{"Port":6002},"Bogus":1})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // A 200 does not mean that everything was taken: the answer is the resource, with one message
  // for the property that was not.
  EXPECT_EQ(messageIds(json::parse(answer.body)), std::vector<std::string>{"PropertyUnknown"});
  EXPECT_EQ(stored("kvmPort"), "6002");

  // Nothing applied.
  answer = admin("PATCH", kProtocol, R"({"Bogus":1,"Id":"x"})");
  // With no property left that could be applied the status turns to 400, and the messages stand in
  // an error object instead of beside the resource; messageIds reads both forms.
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_EQ(messageIds(json::parse(answer.body)),
            (std::vector<std::string>{"PropertyUnknown", "PropertyNotWritable"}));

  // An operator: refused, and the control tool never runs.
  const std::string journal = m_folder + "/zelt_control.journal";
  // The journal as it is before the operator's PATCH. It is compared whole afterwards, and a
  // missing file counts as empty both times, so a run of the tool that left a trace would show.
  const std::string before = rp_test::read_file(journal).value_or("");
  answer = send("PATCH", kProtocol, basicAuthorization("oper", "oper pw"),
                R"({"VirtualMedia":{"ProtocolEnabled":false},"KVMIP":{"Port":6003}})");
  EXPECT_EQ(answer.status, 403) << answer.body;
  EXPECT_EQ(messageIds(json::parse(answer.body)),
            std::vector<std::string>{"InsufficientPrivilege"});
  EXPECT_EQ(rp_test::read_file(journal).value_or(""), before);
  // Neither half of the refused request was applied: the port is still that of the first PATCH and
  // the virtual media are still on.
  EXPECT_EQ(stored("kvmPort"), "6002");
  EXPECT_EQ(stored("vmEnabled"), "1");

  // A stale ETag: nothing changes.
  const RawAnswer read = admin("GET", kProtocol);
  // The ETag belongs to the state with port 6002. The set below changes that state from another
  // process, so the server has to compare with the store as it is now and not with what it last
  // answered.
  const std::string etag = read.header("ETag");
  ASSERT_FALSE(etag.empty());
  set("kvmPort=6004");
  answer = admin("PATCH", kProtocol, R"({"KVMIP":{"Port":6005}})", "If-Match: " + etag + "\r\n");
  EXPECT_EQ(answer.status, 412) << answer.body;
  EXPECT_EQ(stored("kvmPort"), "6004");
  // The current one passes.
  const std::string current = admin("GET", kProtocol).header("ETag");
  // The same body as the one refused with 412; the ETag is the one thing that differs.
  answer = admin("PATCH", kProtocol, R"({"KVMIP":{"Port":6005}})", "If-Match: " + current + "\r\n");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(stored("kvmPort"), "6005");
}

// Measured before: with the control tool failing, a PATCH of the virtual
// media answered 200 without a message while the service stayed on.
TEST_F(RedfishServeTest, AFailingControlToolIsPropertyNotUpdated) {
  ASSERT_EQ(m_server->stop(), 0);
  // Read by the server's environment at its start, so the server of SetUp is stopped first and a
  // new one started with the changed m_env.
  m_env["ZELT_CONTROL_EXIT"] = "3";
  const std::string errors = m_dir.path() + "/stderr";
  m_server.reset(new ServerProcess({}, m_env, {}, errors));
  if (rp_test::read_file(errors).value_or("").find("no private mount namespace") !=
      std::string::npos)
    GTEST_SKIP() << "the stand-in tool cannot be laid over /sbin here";

  // With another property that goes through: 200 and the one not applied named.
  RawAnswer answer = admin("PATCH", kProtocol,
                           R"({"KVMIP":{"Port":6100},"VirtualMedia":{"ProtocolEnabled":false}})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  json body = json::parse(answer.body);
  EXPECT_EQ(messageIds(body), std::vector<std::string>{"PropertyNotUpdated"}) << answer.body;
  // Names the property by its path in the body, so a client that sent two can tell which one is
  // meant.
  EXPECT_EQ(body["@Message.ExtendedInfo"][0]["RelatedProperties"],
            json::array({"#/VirtualMedia/ProtocolEnabled"}));
  // The resource in the answer shows the state after the request, not what was asked for: the
  // service is still on, as the store says too.
  EXPECT_EQ(body["VirtualMedia"]["ProtocolEnabled"], true) << answer.body;
  EXPECT_EQ(stored("kvmPort"), "6100");
  EXPECT_EQ(stored("vmEnabled"), "1");

  // Alone: nothing applied, 400.
  answer = admin("PATCH", kProtocol, R"({"VirtualMedia":{"ProtocolEnabled":false}})");
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_EQ(messageIds(json::parse(answer.body)), std::vector<std::string>{"PropertyNotUpdated"});
}

TEST_F(RedfishServeTest, TheAuditTrailSaysWhoChangedWhatThroughWhichWayIn) {
  ASSERT_EQ(admin("PATCH", kProtocol, R"({"KVMIP":{"Port":6300}})").status, 200);
  set("kvmPort=6301");
  // The page: sign in, then change.
  const std::string origin = "http://127.0.0.1:" + std::to_string(m_server->port());
  const RawAnswer signedIn = send("POST", "/api/signin", "Origin: " + origin + "\r\n",
                                  R"({"name":"admin","password":"admin pw"})");
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  const std::string cookie =
      signedIn.header("Set-Cookie").substr(0, signedIn.header("Set-Cookie").find(';'));
  // The page's changes need the cookie and this token in a header of its own, besides the Origin.
  // It comes in the body of the sign-in answer.
  const std::string csrf = json::parse(signedIn.body)["csrfToken"];
  const RawAnswer changed =
      send("POST", "/api/settings",
           "Origin: " + origin + "\r\nCookie: " + cookie + "\r\nX-CSRF-Token: " + csrf + "\r\n",
           R"({"kvmPort":6302})");
  ASSERT_EQ(changed.status, 200) << changed.body;

  const HostRun audit = runTarget(RP_HOST_PROGRAM, {"audit"}, m_env);
  ASSERT_EQ(audit.status, 0) << audit.err;
  // The old and new values form a chain, 5900, 6300, 6301, 6302: each way in records as old value
  // what the one before it stored, and so reads the current state rather than a copy of its own.
  const std::vector<std::string> expected = {
      " admin (Redfish) kvmPort 5900 -> 6300: changed\n",
      " (command line) kvmPort 6300 -> 6301: changed\n",
      " admin (page) kvmPort 6301 -> 6302: changed\n",
  };
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = audit.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " in\n" << audit.out;
    at = found == std::string::npos ? at : found;
  }
  // The page lists the same, newest first.
  const RawAnswer listed = send("GET", "/api/audit", "Cookie: " + cookie + "\r\n");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json entries = json::parse(listed.body)["entries"];
  // Three entries for three changes: the sign-in made in between is not in this list.
  ASSERT_EQ(entries.size(), 3u) << listed.body;
  EXPECT_EQ(entries[0]["wayIn"], "page");
  EXPECT_EQ(entries[1]["wayIn"], "command line");
  EXPECT_EQ(entries[2]["wayIn"], "Redfish");
  EXPECT_EQ(entries[2]["user"], "admin");
  EXPECT_EQ(listed.body.find("admin pw"), std::string::npos);

  // The command line's JSON of the changes is the page's, object for
  // object, oldest first.
  const HostRun printed = runTarget(RP_HOST_PROGRAM, {"--json", "audit", "--changes"}, m_env);
  ASSERT_EQ(printed.status, 0) << printed.err;
  std::istringstream lines(printed.out);
  std::vector<json> objects;
  // The output is one JSON object to a line, so it is parsed line by line and not as an array.
  for (std::string line; std::getline(lines, line);)
    objects.push_back(json::parse(line));
  ASSERT_EQ(objects.size(), entries.size()) << printed.out;
  // The page has the newest first and the command line the oldest, so with three entries object 0
  // is compared with entry 2, 1 with 1 and 2 with 0.
  for (size_t i = 0; i < objects.size(); ++i)
    EXPECT_EQ(objects[i], entries[entries.size() - 1 - i]) << i;
}

// Accounts, sessions, subscriptions, refusals for privilege and at
// validation, and locked sign-ins through Redfish, each with who, from
// where and what, and no password, token or session id.
TEST_F(RedfishServeTest, RedfishSecurityEventsAreInTheAuditTrailWithoutASecret) {
  ASSERT_EQ(m_server->stop(), 0);
  // Started anew with a destination option that the subscription's address below falls under.
  m_server.reset(new ServerProcess({}, m_env, {"--event-destination", "http://127.0.0.1:9/ev"},
                                   m_dir.path() + "/stderr"));
  const std::string accounts = "/redfish/v1/AccountService/Accounts";
  ASSERT_EQ(
      admin("POST", accounts, R"({"UserName":"carol","Password":"carol pw 1","RoleId":"Operator"})")
          .status,
      201);
  ASSERT_EQ(admin("PATCH", accounts + "/carol", R"({"Password":"carol pw 2"})").status, 200);
  ASSERT_EQ(admin("PATCH", accounts + "/carol", R"({"RoleId":"Administrator"})").status, 200);
  // The steps from here on come from different users on purpose: the trail has to name oper for
  // the session and the refused write, and admin for the rest, not just the last one who signed
  // in.
  const RawAnswer session = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 R"({"UserName":"oper","Password":"oper pw"})");
  ASSERT_EQ(session.status, 201) << session.body;
  const std::string token = session.header("X-Auth-Token");
  const std::string sessionPath = session.header("Location");
  ASSERT_EQ(send("DELETE", sessionPath, tokenHeader(token)).status, 204);
  ASSERT_EQ(
      send("PATCH", kProtocol, basicAuthorization("oper", "oper pw"), R"({"KVMIP":{"Port":6010}})")
          .status,
      403);
  // Sent by an administrator, so the refusal is for the unknown property and not for a missing
  // right; the trail keeps the two kinds apart.
  ASSERT_EQ(admin("PATCH", kProtocol, R"({"KVMIP":{"Bogus":6011}})").status, 400);
  const RawAnswer subscribed =
      admin("POST", "/redfish/v1/EventService/Subscriptions",
            R"({"Destination":"http://127.0.0.1:9/ev/a","Context":"context secret"})");
  ASSERT_EQ(subscribed.status, 201) << subscribed.body;
  const std::string subscription = subscribed.header("Location");
  ASSERT_EQ(admin("DELETE", subscription).status, 204);
  ASSERT_EQ(admin("DELETE", accounts + "/carol").status, 204);
  // Five wrong passwords lock the name for this client; then three refusals
  // in one minute make one line.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(send("POST", "/redfish/v1/SessionService/Sessions", "",
                   R"({"UserName":"mallory","Password":"guess"})")
                  .status,
              401);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(send("POST", "/redfish/v1/SessionService/Sessions", "",
                   R"({"UserName":"mallory","Password":"guess"})")
                  .status,
              429);

  // The id is the last part of the URI. The trail names the subscription by it, so the expected
  // lines can only be put together now.
  const std::string id = subscription.substr(subscription.rfind('/') + 1);
  const std::string printed = audit();
  // The steps above in the order they were made. expectInOrder also fails on a line that comes
  // twice, which is how the three refusals while locked are shown to have made one line.
  expectInOrder(printed,
                {
                    "Z 127.0.0.1 admin (Redfish) account created carol (Operator): done\n",
                    "Z 127.0.0.1 admin (Redfish) password changed carol: done\n",
                    "Z 127.0.0.1 admin (Redfish) role changed carol (Operator -> Administrator): "
                    "done\n",
                    "Z 127.0.0.1 oper (Redfish) session created Redfish (operator): done\n",
                    "Z 127.0.0.1 oper (Redfish) session ended Redfish: done\n",
                    "Z 127.0.0.1 oper (Redfish) write refused for privilege PATCH " +
                        std::string(kProtocol) + ": refused\n",
                    "Z 127.0.0.1 admin (Redfish) change refused at validation " +
                        std::string(kProtocol) + " PropertyUnknown #/KVMIP/Bogus: refused\n",
                    "Z 127.0.0.1 admin (Redfish) subscription created " + id +
                        " http://127.0.0.1:9/ev/a: done\n",
                    "Z 127.0.0.1 admin (Redfish) subscription deleted " + id + ": done\n",
                    "Z 127.0.0.1 admin (Redfish) account deleted carol: done\n",
                    "Z 127.0.0.1 mallory (Redfish) sign-ins locked for 300 s: done\n",
                    "Z 127.0.0.1 mallory (Redfish) sign-in refused while locked: refused\n",
                });
  // The setting changes alone: none of these.
  EXPECT_EQ(audit({"--changes"}), "");
  // The session's id shows in its URI; it is no more in the trail than its token.
  expectNoSecretInTrail({"carol pw", "oper pw", "admin pw", "guess", "context secret", token,
                         sessionPath.substr(sessionPath.rfind('/') + 1), "$argon2"});
}

// The page's sign-ins, sessions and refused changes, beside its setting
// changes; its own list keeps to the changes.
TEST_F(RedfishServeTest, PageSecurityEventsAreInTheAuditTrailAndTheListKeepsToChanges) {
  set("kvmPort=6020");
  const std::string origin =
      "Origin: http://127.0.0.1:" + std::to_string(m_server->port()) + "\r\n";
  // Builds the body with json, so that names and passwords are quoted as they must be.
  auto signIn = [&](const std::string& name, const std::string& password) {
    return send("POST", "/api/signin", origin, json{{"name", name}, {"password", password}}.dump());
  };
  const RawAnswer signedIn = signIn("oper", "oper pw");
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  const std::string pair =
      signedIn.header("Set-Cookie").substr(0, signedIn.header("Set-Cookie").find(';'));
  const std::string cookie = "Cookie: " + pair + "\r\n";
  const std::string csrf = json::parse(signedIn.body)["csrfToken"];
  // The header lines a change on the page needs together: the Origin, the session's cookie and its
  // CSRF token.
  const std::string changing = origin + cookie + "X-CSRF-Token: " + csrf + "\r\n";
  EXPECT_EQ(send("POST", "/api/settings", changing, R"({"kvmPort":6021})").status, 403);
  // An unknown name is a bad request even from an operator, who may not change settings: 400 where
  // the known name just got 403. The trail has one line for each of the two.
  EXPECT_EQ(send("POST", "/api/settings", changing, R"({"bogus":1})").status, 400);
  const RawAnswer listed = send("GET", "/api/audit", cookie);
  ASSERT_EQ(listed.status, 200);
  const json entries = json::parse(listed.body)["entries"];
  // By now there have been a sign-in and two refused changes as well; the list has the one setting
  // that did change, from the command line.
  ASSERT_EQ(entries.size(), 1u) << listed.body;
  EXPECT_EQ(entries[0]["kind"], "change");
  EXPECT_EQ(entries[0]["newValue"], "6020");
  EXPECT_EQ(send("POST", "/api/signout", changing, "{}").status, 200);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(signIn("admin", "guess").status, 401);
  // The right password, refused because of the five wrong ones: this is the try the trail calls a
  // sign-in refused while locked.
  EXPECT_EQ(signIn("admin", "admin pw").status, 429);

  expectInOrder(audit(),
                {
                    " (command line) kvmPort 5900 -> 6020: changed\n",
                    "Z 127.0.0.1 oper (page) session created page (operator): done\n",
                    "Z 127.0.0.1 oper (page) write refused for privilege kvmPort: refused\n",
                    "Z 127.0.0.1 oper (page) change refused at validation no setting is "
                    "called bogus: refused\n",
                    "Z 127.0.0.1 oper (page) session ended page: done\n",
                    "Z 127.0.0.1 admin (page) sign-ins locked for 300 s: done\n",
                    "Z 127.0.0.1 admin (page) sign-in refused while locked: refused\n",
                });
  // Besides the passwords, the CSRF token and the cookie's value, which follows the "=" in the
  // pair, must not be in the file.
  expectNoSecretInTrail({"oper pw", "admin pw", "guess", csrf, pair.substr(pair.find('=') + 1)});
}

// useradd, passwd and userdel, and a set refused by --read-only, as the
// system user of the command line.
TEST_F(RedfishServeTest, TheCommandLinesUserChangesAndRefusedSetsAreInTheAuditTrail) {
  // Runs a script in which "$@" stands for the rp-host command, so that a password can be piped
  // in; useradd and passwd read it from stdin here.
  auto viaShell = [&](const std::string& script) {
    return runTargetInShell(RP_HOST_PROGRAM, script, m_env);
  };
  ASSERT_EQ(viaShell("printf 'dave pw 1\\n' | \"$@\" useradd dave --role operator").status, 0);
  ASSERT_EQ(viaShell("printf 'dave pw 2\\n' | \"$@\" passwd dave").status, 0);
  ASSERT_EQ(runTarget(RP_HOST_PROGRAM, {"userdel", "dave"}, m_env).status, 0);
  // Exit status 3 tells a set that was not allowed. Port 6030 must not show as an old value later:
  // the next change goes from 5900.
  EXPECT_EQ(runTarget(RP_HOST_PROGRAM, {"--read-only", "set", "kvmPort=6030"}, m_env).status, 3);
  set("kvmPort=6031");

  expectInOrder(audit(), {
                             " (command line) account created dave (operator): done\n",
                             " (command line) password changed dave: done\n",
                             " (command line) account deleted dave: done\n",
                             " (command line) write refused for privilege kvmPort: refused\n",
                             " (command line) kvmPort 5900 -> 6031: changed\n",
                         });
  const std::string changes = audit({"--changes"});
  // One line in all: the account lines and the refused set are left out by --changes, and the
  // refused set counts as a security event, not as a change.
  EXPECT_EQ(std::count(changes.begin(), changes.end(), '\n'), 1) << changes;
  EXPECT_NE(changes.find(" kvmPort 5900 -> 6031: changed\n"), std::string::npos) << changes;
  const HostRun printed = runTarget(RP_HOST_PROGRAM, {"--json", "audit"}, m_env);
  EXPECT_NE(printed.out.find(R"("event":"account created")"), std::string::npos) << printed.out;
  expectNoSecretInTrail({"dave pw"});
}

// Cases in which a change cannot be recorded or stored. What they share is that the change must
// then not happen, and that the client is told why and, over HTTP, when to try again.
class AuditOrRefuseTest : public RedfishServeTest {
 protected:
  // The page's headers for a change, once `name` signed in.
  std::string pageChanging(const std::string& name, const std::string& password) {
    const std::string origin =
        "Origin: http://127.0.0.1:" + std::to_string(m_server->port()) + "\r\n";
    const RawAnswer signedIn =
        send("POST", "/api/signin", origin, json{{"name", name}, {"password", password}}.dump());
    EXPECT_EQ(signedIn.status, 200) << signedIn.body;
    const std::string cookie = signedIn.header("Set-Cookie");
    const json body = json::parse(signedIn.body, nullptr, false);
    // Whole header lines, ready to be passed on to send(). The cookie and the token belong to one
    // sign-in and have to be used together.
    return origin + "Cookie: " + cookie.substr(0, cookie.find(';')) +
           "\r\nX-CSRF-Token: " + body.value("csrfToken", "") + "\r\n";
  }

  static size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Goes on one character after each find, so overlapping finds count too: "aa" is twice in
    // "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }

  // A 503 that says why and when to come again.
  static void expectUnavailable(const RawAnswer& answer, const std::string& why,
                                const std::string& retryAfter) {
    EXPECT_EQ(answer.status, 503) << answer.body;
    // The delay is compared exactly, and the cases pass different ones: 30 s for a trail that
    // cannot be written, 3 s for a busy store.
    EXPECT_EQ(answer.header("Retry-After"), retryAfter);
    EXPECT_NE(answer.body.find(why), std::string::npos) << answer.body;
  }
};

// A trail that cannot be written (its file made a folder): no way in sets
// anything, each says so, and signing in still works.
TEST_F(AuditOrRefuseTest, ATrailThatTakesNothingRefusesEverySetAndNoSignIn) {
  // Needs a path that is still free: mkdir fails if the trail has been written already, so this
  // comes before the first request. A folder cannot be opened for writing as a file, which fails
  // for root as well, unlike a missing permission.
  ASSERT_EQ(mkdir((m_folder + "/audit.log").c_str(), 0700), 0);
  const RawAnswer patched = admin("PATCH", kProtocol, R"({"KVMIP":{"Port":6400}})");
  expectUnavailable(patched, "not recorded, not changed: the audit trail: ", "30");
  EXPECT_EQ(messageIds(json::parse(patched.body, nullptr, false)),
            std::vector<std::string>{"ServiceTemporarilyUnavailable"});

  const RawAnswer session = send("POST", "/redfish/v1/SessionService/Sessions", "",
                                 json{{"UserName", "admin"}, {"Password", "admin pw"}}.dump());
  // Signing in is also a recorded event, but it goes on without its record; otherwise an
  // administrator could not get in to put things right.
  EXPECT_EQ(session.status, 201) << session.body;
  const std::string changing = pageChanging("admin", "admin pw");
  expectUnavailable(send("POST", "/api/settings", changing, R"({"kvmPort":6401})"),
                    "not recorded, not changed: the audit trail: ", "30");

  // Low power acts at once, outside the store: it must not run either.
  const HostRun cli =
      runTarget(RP_HOST_PROGRAM, {"set", "kvmPort=6402", "lowPowerUsbEnabled=0"}, m_env);
  // Exit status 4 and no output at all, although two settings were given: the first is not
  // reported as set before the trail's failure is found.
  EXPECT_EQ(cli.status, 4) << cli.err;
  EXPECT_EQ(cli.out, "");
  EXPECT_NE(cli.err.find("rp-host: not recorded, not changed: the audit trail: "),
            std::string::npos)
      << cli.err;
  // This file is the trace that the low power setting leaves outside the store, so its absence
  // shows that the action did not run.
  EXPECT_FALSE(rp_test::path_exists(m_folder + "/low_power_usb_disabled"));
  EXPECT_EQ(stored("kvmPort"), "5900");
  EXPECT_EQ(stored("lowPowerUsbEnabled"), "1");

  // The trail back: the same PATCH goes through.
  ASSERT_EQ(rmdir((m_folder + "/audit.log").c_str()), 0);
  // rmdir works on an empty folder only, so nothing was written inside. The server was not
  // restarted: the trail's failure is not remembered, and the next write tries again.
  EXPECT_EQ(admin("PATCH", kProtocol, R"({"KVMIP":{"Port":6400}})").status, 200);
  EXPECT_EQ(stored("kvmPort"), "6400");
}

// Another writer holds the store past the store's wait: the PATCH and the
// page answer 503 within 10 s, set exits 4 with "store busy".
TEST_F(AuditOrRefuseTest, AStoreHeldByAnotherWriterIsStoreBusyWithin10s) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((m_folder + "/store.db").c_str(), &other), SQLITE_OK);
  // A second connection takes SQLite's exclusive lock and keeps it until the ROLLBACK, so the
  // writers below wait and then give up.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The sign-in happens while the store is locked and must succeed, so it cannot depend on writing
  // to the store.
  const std::string changing = pageChanging("admin", "admin pw");
  const auto start = std::chrono::steady_clock::now();
  const RawAnswer patched = admin("PATCH", kProtocol, R"({"KVMIP":{"Port":6410}})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  expectUnavailable(patched, "store busy", "3");
  expectUnavailable(send("POST", "/api/settings", changing, R"({"kvmPort":6411})"), "store busy",
                    "3");
  const HostRun cli = runTarget(RP_HOST_PROGRAM, {"set", "kvmPort=6412"}, m_env);
  // Released before the checks that follow, since stored() has to read the store again.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(cli.status, 4) << cli.err;
  // The three tries, by PATCH, page and command line, each leave one ": not stored" line in the
  // trail, checked at the end.
  EXPECT_NE(cli.err.find("rp-host: store busy: "), std::string::npos) << cli.err;
  EXPECT_EQ(stored("kvmPort"), "5900");
  // Each try is in the trail with its outcome.
  EXPECT_EQ(countOf(audit({"--changes"}), ": not stored\n"), 3u) << audit({"--changes"});
}

long long millisecondsOf(std::chrono::steady_clock::duration took) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

// PATCHes at once, each through a session of its own, while another writer
// holds the store: each is 503 with Retry-After within 10 s, and meanwhile
// the service root and the manager (another user's connection) answer
// within 1 s. Writes wait on writers of their own: six and eight are more
// than the server's four readers; of 28, more than three rounds of its
// eight writers, 20 wait for a writer past the store's 3 s and are answered
// at once instead of waiting 3 s more (12 s for the last round).
TEST_F(AuditOrRefuseTest, AHeldStoreAnswersReadsWithin1sAndEveryPatchWithin10s) {
  const int kReadBoundMs = 1000;
  // How many PATCHes wait at once in each round. The users, sessions and the held lock are made
  // ready anew for each number, while the server stays the same throughout.
  const int cases[] = {2, 6, 8, 28};
  const std::string users = rp_test::read_file(m_folder + "/users").value_or("");
  // Added to the file while the server runs; it takes the new user without a restart. The lines of
  // admin and oper stay as they are.
  rp_test::write_private_file(m_folder + "/users",
                              users + "admin2:admin:" + quickHash("admin2 pw") + "\n");
  const std::string oper = basicAuthorization("oper", "oper pw");
  // oper's credentials are checked once before the clock matters, and by another user than those
  // who send the PATCHes.
  ASSERT_EQ(send("GET", kManager, oper).status, 200);
  // Not reset between the rounds: each of the 2 + 6 + 8 + 28 = 44 PATCHes asks for a port of its
  // own, 6420 to 6463. None is the stored 5900, so a PATCH that got through would show at the end.
  int port = 6420;
  for (const int patches : cases) {
    SCOPED_TRACE(std::to_string(patches) + " PATCHes");
    // A user holds at most 16 sessions (and Basic requests of one user take
    // turns): past them the sessions are a second administrator's.
    std::vector<std::string> credentials;
    for (int i = 0; i < patches; ++i) {
      // With 28 PATCHes, 16 sessions are admin's and 12 are admin2's; the smaller rounds use admin
      // alone.
      const char* user = i < 16 ? "admin" : "admin2";
      const RawAnswer session =
          send("POST", "/redfish/v1/SessionService/Sessions", "",
               json{{"UserName", user}, {"Password", std::string(user) + " pw"}}.dump());
      ASSERT_EQ(session.status, 201) << user << ": " << session.body;
      credentials.push_back(tokenHeader(session.header("X-Auth-Token")));
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((m_folder + "/store.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    // Sized before the threads start, so that each thread writes to its own element and no lock is
    // needed. They are read after the join.
    std::vector<RawAnswer> answers(patches);
    std::vector<long long> tookMs(patches);
    std::atomic<int> pending{patches};
    std::vector<std::thread> threads;
    for (int i = 0; i < patches; ++i) {
      const std::string body = json{{"KVMIP", {{"Port", port++}}}}.dump();
      // i and the body are captured by value, because the loop moves on while the thread is still
      // starting; the rest outlives the threads, which are joined in this same round.
      threads.emplace_back([&, i, body] {
        const auto start = std::chrono::steady_clock::now();
        answers[i] = send("PATCH", kProtocol, credentials[i], body);
        tookMs[i] = millisecondsOf(std::chrono::steady_clock::now() - start);
        // Counted down last, once the answer and its time are stored; the reading loop below goes
        // on until it reaches 0.
        --pending;
      });
    }
    int rounds = 0;
    // Reads for as long as a PATCH is unanswered, with a pause of 200 ms, so the bound of 1 s is
    // tested again and again during the wait and not just at its start.
    while (pending > 0) {
      ++rounds;
      for (const char* path : {"/redfish/v1", kManager}) {
        const auto start = std::chrono::steady_clock::now();
        const RawAnswer read = send("GET", path, oper);
        const long long took = millisecondsOf(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(read.status, 200) << path << " round " << rounds << ": " << read.body;
        EXPECT_LT(took, kReadBoundMs)
            << "GET " << path << " took " << took << " ms while the PATCHes waited";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (std::thread& thread : threads)
      thread.join();
    // Given back after the last PATCH has been answered: the lock was held for the whole round, so
    // none of them could succeed by a late release.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    for (int i = 0; i < patches; ++i) {
      EXPECT_LT(tookMs[i], 10000) << "PATCH " << i << " answered after " << tookMs[i] << " ms";
      EXPECT_EQ(answers[i].status, 503) << "PATCH " << i << ": " << answers[i].body;
      EXPECT_EQ(answers[i].header("Retry-After"), "3") << "PATCH " << i;
      // Refused by the store or, having waited for a writer, by the server
      // itself: either way a Redfish error a client can read.
      EXPECT_NE(answers[i].body.find("\"Base.1.22.ServiceTemporarilyUnavailable\""),
                std::string::npos)
          << "PATCH " << i << ": " << answers[i].body;
    }
    // With a single round the PATCHes might have been answered before the reads met them, and the
    // 1 s bound would not have been tested.
    EXPECT_GT(rounds, 1) << "the reads ran while the PATCHes waited";
  }
  EXPECT_EQ(stored("kvmPort"), "5900");
}

// serve on a small tmpfs of a private mount namespace (util-linux
// unshare), made full or read-only while it runs; needs root.
class RedfishFailingDiskTest : public RedfishServeTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so m_server stays empty; the check in TearDown allows for
    // that.
    if (geteuid() != 0)
      GTEST_SKIP() << "a tmpfs in a private mount namespace needs root";
    for (const char* tool : {kUnshare, kNsenter}) {
      if (!rp_test::path_exists(tool))
        GTEST_SKIP() << tool << " is missing";
    }
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    m_folder = m_dir.path() + "/remote-presence";
    // Writes the state into the ordinary folder first. The launcher's script copies it aside,
    // mounts the tmpfs of 1 MB over the folder and copies the files back onto it, since the mount
    // hides what was there.
    ASSERT_NO_FATAL_FAILURE(setUpAdminAndOperatorState(m_env, m_folder));
    // The state folder's files copied onto a tmpfs mounted over it.
    std::vector<std::string> launcher = {
        kUnshare,
        "--mount",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "dir=$1; shift\n"
        "cp -a \"$dir\" \"$dir.copy\" && mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$dir\" &&\n"
        "  cp -a \"$dir.copy/.\" \"$dir/\" || { echo 'rp-test: cannot mount' >&2; exit 90; }\n"
        "exec \"$@\"\n",
        "sh",
        m_folder};
    // These words follow the state folder on the shell's command line, so after the script's shift
    // they are its "$@". The script ends in exec, which keeps the process id: m_server->pid() is
    // then the server's, in the namespace unshare made.
    for (const std::string& word : targetCommand(RP_HOST_PROGRAM))
      launcher.push_back(word);
    try {
      m_server.reset(new ServerProcess({}, m_env, {"--event-destination", "http://127.0.0.1:9/"},
                                       errPath(), "127.0.0.1", launcher));
    } catch (const std::exception& e) {
      // Two failures look alike as an exception, so the log decides: the script's own message
      // means that mounting is not possible here, and the case is skipped. Otherwise the server
      // itself did not start, and the case fails.
      const std::string said = rp_test::read_file(errPath()).value_or("");
      if (said.find("rp-test: cannot mount") != std::string::npos)
        GTEST_SKIP() << "cannot mount here: " << said;
      FAIL() << e.what() << ": " << said;
    }
  }

  // Beside the state folder and so not on the tmpfs: the log can still be written when that is
  // full.
  std::string errPath() const { return m_dir.path() + "/stderr"; }

  // Runs `script` ($1 the state folder) in the server's mount namespace.
  void inServersMounts(const std::string& script) {
    // The tmpfs is visible inside the server's namespace alone. The test's own view of m_folder is
    // the ordinary folder below it, so a file made there directly would not reach the server.
    const HostRun run = runProgram(kNsenter,
                                   {"--mount", "--target", std::to_string(m_server->pid()),
                                    "/bin/sh", "-c", script, "sh", m_folder},
                                   {});
    // The script must end with status 0; one whose failure is expected has to say so itself, as
    // the one that fills the disk does with "; true".
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // Every account and subscription write while the disk is broken is 500
  // with `messageId`, whose Resolution holds `inAnswer`; the log names the
  // file and `cause` (after `step`, "write " or none); a DELETE of a kept
  // subscription is no 404.
  void expectWritesNamed(const std::string& messageId, const std::string& inAnswer,
                         const std::string& step, const std::string& cause) {
    const std::string accounts = "/redfish/v1/AccountService/Accounts";
    const RawAnswer subscribed = admin("POST", "/redfish/v1/EventService/Subscriptions",
                                       json{{"Destination", "http://127.0.0.1:9/kept"}}.dump());
    // Made while the disk still works, so that there is something on record for the DELETE further
    // down to fail on.
    ASSERT_EQ(subscribed.status, 201) << subscribed.body;
    const std::string kept = subscribed.header("Location");
    // A fatal failure inside breakDisk returns from that function only, so it is checked here;
    // otherwise the writes would run on a disk that works.
    ASSERT_NO_FATAL_FAILURE(breakDisk());

    struct Write {
      const char* method;
      std::string path;
      std::string body;
    };
    // Three writes to the users file and two to the subscriptions, adding, changing and removing.
    // That is why the log is asked for at least two lines of each kind at the end.
    const Write writes[] = {
        {"POST", accounts,
         json{{"UserName", "carol"}, {"Password", "carol pw 12"}, {"RoleId", "Operator"}}.dump()},
        {"PATCH", accounts + "/oper", json{{"Password", "new oper pw 1"}}.dump()},
        {"PATCH", accounts + "/oper", json{{"RoleId", "Administrator"}}.dump()},
        {"POST", "/redfish/v1/EventService/Subscriptions",
         json{{"Destination", "http://127.0.0.1:9/new"}}.dump()},
        {"DELETE", kept, ""},
    };
    for (const Write& write : writes) {
      SCOPED_TRACE(std::string(write.method) + " " + write.path + " " + write.body);
      const RawAnswer answer = admin(write.method, write.path, write.body);
      EXPECT_EQ(answer.status, 500) << answer.body;
      const json body = json::parse(answer.body, nullptr, false);
      EXPECT_EQ(messageIds(body), std::vector<std::string>{messageId}) << answer.body;
      if (body.contains("error") && !body["error"]["@Message.ExtendedInfo"].empty()) {
        const std::string resolution =
            body["error"]["@Message.ExtendedInfo"][0].value("Resolution", "");
        EXPECT_NE(resolution.find(inAnswer), std::string::npos) << resolution;
        // The client learns the cause but not where the server keeps its files; the log has the
        // full path.
        EXPECT_EQ(resolution.find(m_folder), std::string::npos) << "the path is the log's";
      }
    }
    EXPECT_EQ(admin("GET", kept).status, 200) << "the subscription is kept";
    // The failed writes left nothing behind in the running server either: carol does not exist,
    // and oper's old password still works although the PATCH offered a new one.
    EXPECT_EQ(admin("GET", accounts + "/carol").status, 404);
    EXPECT_EQ(send("GET", kManager, basicAuthorization("oper", "oper pw")).status, 200);
    const std::string log = rp_test::read_file(errPath()).value_or("");
    // The names end in ".new": the write that fails is that of a temporary file beside the real
    // one, so the real files keep their last good content.
    for (const std::string& line :
         {"rp-host: accounts not changed: " + step + m_folder + "/users.new: " + cause + "\n",
          "rp-host: event subscriptions not changed: " + step + m_folder +
              "/subscriptions.json.new: " + cause + "\n"})
      EXPECT_GE(countOf(log, line), 2u) << line << "in\n" << log;
  }

  static size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }

  // Set by each case before it calls expectWritesNamed, which runs it between the last write that
  // works and the first that must fail. Calling it while empty would throw.
  std::function<void()> breakDisk;
  static constexpr const char* kUnshare = "/usr/bin/unshare";
  static constexpr const char* kNsenter = "/usr/bin/nsenter";
};

TEST_F(RedfishFailingDiskTest, AFullDiskIsInsufficientStorageAndLoggedWithTheFile) {
  breakDisk = [this] {
    // dd writes until there is no room left and then fails, which is the aim here; its messages
    // are dropped and "true" makes the script end with 0.
    inServersMounts("dd if=/dev/zero of=\"$1/fill\" bs=4096 >/dev/null 2>&1; true");
  };
  expectWritesNamed("InsufficientStorage", "free storage space", "write ",
                    "No space left on device");
}

// A fault that is no lack of room: the files' temporaries made folders.
TEST_F(RedfishFailingDiskTest, AnotherFaultIsAnInternalErrorNamingTheCause) {
  // With a folder at the place of each temporary file, opening it for writing fails with "Is a
  // directory" while the tmpfs still has room.
  breakDisk = [this] { inServersMounts("mkdir \"$1/users.new\" \"$1/subscriptions.json.new\""); };
  // The step is empty here, where the full disk has "write ": the log puts the word before the
  // path when writing failed, and in this case it is the opening that does.
  expectWritesNamed("InternalError", "could not be kept: Is a directory", "", "Is a directory");
}

}  // namespace
