// rp-host serve in this process, with a clock of the test's own: how long
// page and Redfish sessions last, when ended ones go with their plug-in
// connections, and what the sign-in limit says, without waiting for any
// of it. The plug-in is a factory of the test's that counts its handlers,
// one per open plug-in connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/app/WebServer.h"
#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/HandlerFactory.h"
#include "platform/dataserver/RequestDriver.h"
#include "runtime/TOVClient.h"
#include "tests/host/support/RawClient.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

const char kPassword[] = "pw";

// Handlers come and go on the server's threads while the test reads the count, hence atomic. It is
// not set back between tests, so a test compares it with the m_idle that serve() took.
std::atomic<int> g_openConnections{0};

// The count follows the object's lifetime: an ended session whose handler is not yet destroyed
// still counts, which is what the purge tests look for.
class CountingHandler : public DataHandler {
 public:
  explicit CountingHandler(ConnectionHandler& connection) : DataHandler(connection) {
    ++g_openConnections;
  }
  ~CountingHandler() override { --g_openConnections; }
};

class CountingFactory : public HandlerFactory {
 public:
  // The factory neither keeps nor deletes the handler, so the count falls when the receiver of the
  // pointer deletes it.
  DataHandler* newHandler(ConnectionHandler& connection) override {
    return new CountingHandler(connection);
  }
};

class SessionLifetimeTest : public ::testing::Test {
 protected:
  // Prepares the configuration but starts nothing, since a test picks its purge interval in
  // serve().
  void SetUp() override {
    // sodium_init gives 0 the first time and 1 when the library is already initialised, as it is
    // from the second test on in one process; -1 is the failure.
    ASSERT_GE(sodium_init(), 0);
    chmod(m_dir.path().c_str(), 0700);
    const std::string web = m_dir.path() + "/web";
    ASSERT_EQ(mkdir(web.c_str(), 0700), 0);
    for (const char* name : {"index.html", "app.js", "app.css", "favicon.svg"})
      std::ofstream(web + "/" + name) << name;
    char hash[crypto_pwhash_STRBYTES];
    // The cheapest limits keep the many sign-ins quick; the hash string carries them, so checking
    // a password costs as little. The length leaves out the array's closing zero, which a password
    // sent in a sign-in does not have.
    ASSERT_EQ(crypto_pwhash_str(hash, kPassword, sizeof kPassword - 1, crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    m_config.usersPath = m_dir.path() + "/users";
    rp_test::write_private_file(m_config.usersPath, "admin:admin:" + std::string(hash) + "\n");
    m_config.host = m_config.tlsHost = "127.0.0.1";
    // Port 0 lets the system choose free ports; serve() learns the plain one from the printed
    // line.
    m_config.port = m_config.tlsPort = 0;
    m_config.stateFolder = m_dir.path();
    m_config.webFolder = web;
    // The server's time stands still except for advance(). The lambda holds this fixture, so the
    // serving thread must have ended before the fixture goes.
    m_config.clock = [this] { return m_start + Clock::duration(m_elapsed.load()); };
    // Registered before serving starts, so that the server's own plug-in connection is counted too
    // and ends up in m_idle.
    m_manager.addDataHandlerFactory(&m_factory);
  }

  // SIGTERM makes serveWeb return, as it runs in this very process. The join comes before anything
  // is closed, because the thread prints to m_out and uses the fixture's members. A test that
  // failed before the thread started skips both.
  void TearDown() override {
    if (m_serving.joinable()) {
      kill(getpid(), SIGTERM);
      m_serving.join();
    }
    if (m_out != nullptr)
      std::fclose(m_out);
    // The read end goes last: a write to a pipe without a reader, even the flush in fclose, would
    // raise SIGPIPE.
    if (m_outRead >= 0)
      close(m_outRead);
  }

  // Starts the server and returns once both listeners are announced. The default hour keeps the
  // periodic purge away from tests that watch what a sign-in purges.
  void serve(milliseconds purgeInterval = hours(1)) {
    m_config.purgeInterval = purgeInterval;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    m_outRead = fds[0];
    // The stream takes over the write end, so fclose in TearDown closes it; the read end stays a
    // plain descriptor with a close of its own.
    m_out = fdopen(fds[1], "w");
    ASSERT_NE(m_out, nullptr);
    m_serving = std::thread([this] { serveWeb(m_config, m_driver, m_out); });
    // The plain listener's line comes first; the HTTPS one tells it is whole.
    const std::string mark = "serving http://127.0.0.1:";
    std::string printed;
    char buffer[512];
    while (printed.find("serving https://") == std::string::npos) {
      const ssize_t n = read(m_outRead, buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "serve ended: " << printed;
      printed.append(buffer, static_cast<size_t>(n));
    }
    const int port = std::atoi(printed.c_str() + printed.find(mark) + mark.size());
    m_port = port;
    m_client.reset(new httplib::Client("127.0.0.1", port));
    m_origin = "http://127.0.0.1:" + std::to_string(port);
    // Taken before a sign-in can happen, so what is open now belongs to the server itself.
    m_idle = g_openConnections;
  }

  void advance(Clock::duration by) { m_elapsed += by.count(); }

  // A page sign-in: its status, the cookie and the Retry-After it got.
  struct PageAnswer {
    // Stays 0 when no HTTP answer came at all, which no expected status equals.
    int status = 0;
    std::string cookie;
    std::string retryAfter;
  };

  PageAnswer pageSignIn(const std::string& password = kPassword) {
    const json body = {{"name", "admin"}, {"password", password}};
    const httplib::Result result =
        m_client->Post("/api/signin", {{"Origin", m_origin}}, body.dump(), "application/json");
    PageAnswer answer;
    if (!result)
      return answer;
    answer.status = result->status;
    const std::string cookie = result->get_header_value("Set-Cookie");
    // Keeps the name and value for sending back and drops the attributes: "a=b; Path=/" becomes
    // "a=b". Without a semicolon find gives npos and the whole text stays.
    answer.cookie = cookie.substr(0, cookie.find(';'));
    answer.retryAfter = result->get_header_value("Retry-After");
    return answer;
  }

  // Asking counts as a use of the session and restarts its idle time, so a test cannot look
  // without prolonging it. 0 means no answer.
  int pageStatus(const std::string& cookie) {
    const httplib::Result result = m_client->Get("/api/session", {{"Cookie", cookie}});
    return result ? result->status : 0;
  }

  // Returns the token, or an empty string without an answer. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::string redfishSignIn() {
    const json body = {{"UserName", "admin"}, {"Password", kPassword}};
    const httplib::Result result =
        m_client->Post("/redfish/v1/SessionService/Sessions", body.dump(), "application/json");
    EXPECT_TRUE(result);
    if (!result)
      return "";
    EXPECT_EQ(result->status, 201) << result->body;
    return result->get_header_value("X-Auth-Token");
  }

  httplib::Result redfishGet(const std::string& token, const char* path) {
    return m_client->Get(path, {{"X-Auth-Token", token}});
  }

  // An event stream on a connection of its own: its answer's head once
  // the first heartbeat came (or the whole answer when it was refused).
  RawAnswer openStream(RawConnection& connection, const std::string& path,
                       const std::string& credential) {
    // The credential is a whole header line without its line end, so one helper serves both the
    // cookie and the token.
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n" +
                                credential + "\r\n\r\n";
    std::string data;
    if (!connection.send(request))
      return RawAnswer();
    RawAnswer answer;
    if (!connection.readUntil("\r\n\r\n", data, 10000))
      return answer;
    // A stream accepted with 200 has no end to read up to, so the wait is for a first heartbeat
    // instead. Another status is returned as the head gave it.
    answer = parseAnswer(data);
    if (answer.status == 200)
      connection.readUntil("heartbeat", data, 10000);
    else if (answer.status == 0)
      answer = connection.read(10000);
    return answer;
  }

  // Like pageStatus(), this use restarts the session's idle time.
  int redfishStatus(const std::string& token) {
    const httplib::Result result = redfishGet(token, "/redfish/v1/SessionService");
    return result ? result->status : 0;
  }

  // Plug-in connections of sessions (the server's own one not counted).
  int sessionConnections() const { return g_openConnections - m_idle; }

  rp_test::TempDir m_dir;
  WebServerConfig m_config;
  const Clock::time_point m_start = Clock::now();
  // The test thread adds to it while the server's threads read it through the configured clock.
  std::atomic<Clock::rep> m_elapsed{0};
  // Order matters from here to m_driver: the store is built from this name, the data server from
  // the store, the manager from the data server and the driver from the manager. Destruction runs
  // the other way.
  char m_storeName[32] = "session-lifetime-test";
  TOVClient m_store{m_storeName, 0};
  GUIDataServer m_dataServer{m_store};
  ConnectionManager m_manager{m_dataServer};
  CountingFactory m_factory;
  RequestDriver m_driver{m_manager};
  std::thread m_serving;
  FILE* m_out = nullptr;
  int m_outRead = -1;
  std::unique_ptr<httplib::Client> m_client;
  std::string m_origin;
  int m_port = 0;
  int m_idle = 0;
};

// The steps use the time-out the service reports, so the announced value and the enforced one are
// compared. The limit itself still counts as open: 1800 idle seconds pass, 1801 do not.
TEST_F(SessionLifetimeTest, TheIdleTimeOfPageAndRedfishSessionsIsTheServicesSessionTimeout) {
  serve();
  const PageAnswer page = pageSignIn();
  ASSERT_EQ(page.status, 200);
  const std::string token = redfishSignIn();
  const httplib::Result service = redfishGet(token, "/redfish/v1/SessionService");
  ASSERT_TRUE(service);
  ASSERT_EQ(service->status, 200) << service->body;
  const int timeout = json::parse(service->body).value("SessionTimeout", 0);
  EXPECT_EQ(timeout, 1800);

  // Idle exactly the time-out: still open, and that use starts it anew.
  advance(seconds(timeout));
  EXPECT_EQ(pageStatus(page.cookie), 200);
  EXPECT_EQ(redfishStatus(token), 200);
  advance(seconds(timeout) + seconds(1));
  EXPECT_EQ(pageStatus(page.cookie), 401);
  EXPECT_EQ(redfishStatus(token), 401);
}

// Steps of 20 minutes stay below the 30 minutes of idle time, so idleness cannot end these
// sessions. The loop makes 35 steps, up to minute 700; the last one reaches 720, where they end
// although just used. Unlike the idle limit, this one is already over at its exact value.
TEST_F(SessionLifetimeTest, PageAndRedfishSessionsInUseEndAfterTwelveHours) {
  serve();
  const PageAnswer page = pageSignIn();
  ASSERT_EQ(page.status, 200);
  const std::string token = redfishSignIn();
  for (auto at = minutes(20); at < hours(12); at += minutes(20)) {
    advance(minutes(20));
    ASSERT_EQ(pageStatus(page.cookie), 200) << "the page's ended after " << at.count() << " min";
    ASSERT_EQ(redfishStatus(token), 200) << "Redfish's ended after " << at.count() << " min";
  }
  advance(minutes(20));
  EXPECT_EQ(pageStatus(page.cookie), 401);
  EXPECT_EQ(redfishStatus(token), 401);
}

TEST_F(SessionLifetimeTest, ASignInOfEitherWayInPurgesTheEndedSessionsOfBoth) {
  serve();
  ASSERT_EQ(pageSignIn().status, 200);
  redfishSignIn();
  // One connection for each of the two sessions.
  ASSERT_EQ(sessionConnections(), 2);
  advance(minutes(31));
  // Nobody looked the ended sessions up: only the sign-in ends them, the
  // page's and Redfish's in one purge.
  ASSERT_EQ(pageSignIn().status, 200);
  // Both old sessions are gone and the new page session is left; without the purge there would be
  // 3. The next round ends that one by a Redfish sign-in.
  EXPECT_EQ(sessionConnections(), 1) << "an ended session kept its connection";
  advance(minutes(31));
  redfishSignIn();
  EXPECT_EQ(sessionConnections(), 1) << "the ended page session kept its connection";
}

TEST_F(SessionLifetimeTest, ThePeriodicPurgeClosesEndedSessionsConnectionsWithoutASignIn) {
  // Purges already run while the sessions are counted, but take nothing until the clock moves past
  // the idle time.
  serve(milliseconds(20));
  ASSERT_EQ(pageSignIn().status, 200);
  redfishSignIn();
  ASSERT_EQ(sessionConnections(), 2);
  advance(minutes(31));
  // Only a purge that never comes waits this long.
  for (int i = 0; i < 1000 && sessionConnections() > 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(sessionConnections(), 0);
}

// Five failures lock the name, as the next test shows. If the success between the rounds cleared
// nothing, the second round's first failure would be the fifth and its second would get 429
// instead of 401.
TEST_F(SessionLifetimeTest, ASuccessfulPageSignInClearsTheEarlierFailures) {
  serve();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(pageSignIn("wrong").status, 401) << "round " << round << ", failure " << i + 1;
    ASSERT_EQ(pageSignIn().status, 200) << "round " << round;
  }
}

TEST_F(SessionLifetimeTest, RetryAfterIsTheWholeLockTimeAndTheNameStaysLockedToItsEnd) {
  serve();
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(pageSignIn("wrong").status, 401);
  // The right password, refused all the same: the lock is on the name and is checked whatever the
  // password.
  PageAnswer locked = pageSignIn();
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.retryAfter, "300");
  // Half a second is left and is rounded up to "1"; a "0" would invite a retry that is still
  // refused. The further 500 ms make exactly 300 seconds, and the refused tries in between have
  // not prolonged the lock.
  advance(milliseconds(299500));
  locked = pageSignIn();
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.retryAfter, "1");
  advance(milliseconds(500));
  EXPECT_EQ(pageSignIn().status, 200);
}

// Measured on the landed code: the page's sessions were in no collection,
// and Redfish could not end one.
TEST_F(SessionLifetimeTest, ThePagesSessionIsASessionsMemberOfTypeWebUIAndADeleteThereEndsIt) {
  serve();
  const PageAnswer page = pageSignIn();
  ASSERT_EQ(page.status, 200);
  const std::string token = redfishSignIn();
  const httplib::Result list = redfishGet(token, "/redfish/v1/SessionService/Sessions");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200) << list->body;
  const json members = json::parse(list->body)["Members"];
  ASSERT_EQ(members.size(), 2u) << list->body;
  // Two sessions of one type would share an entry, so with two members the counts below prove one
  // of each type.
  std::map<std::string, std::string> byType;
  for (const json& member : members) {
    const std::string uri = member["@odata.id"];
    const httplib::Result one = redfishGet(token, uri.c_str());
    ASSERT_TRUE(one);
    ASSERT_EQ(one->status, 200) << one->body;
    const json session = json::parse(one->body);
    EXPECT_EQ(session["UserName"], "admin");
    byType[session.value("SessionType", "")] = uri;
    EXPECT_EQ(one->body.find(token), std::string::npos) << "the token shows";
    // Looks for the value after the "=" alone, so it is found even if shown without the cookie's
    // name.
    EXPECT_EQ(one->body.find(page.cookie.substr(page.cookie.find('=') + 1)), std::string::npos)
        << "the cookie shows";
  }
  ASSERT_EQ(byType.count("WebUI"), 1u) << list->body;
  ASSERT_EQ(byType.count("Redfish"), 1u) << list->body;

  // The request is made with the Redfish session's token, so one session ends another and must
  // itself stay open.
  const httplib::Result deleted =
      m_client->Delete(byType["WebUI"].c_str(), {{"X-Auth-Token", token}});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204) << deleted->body;
  EXPECT_EQ(pageStatus(page.cookie), 401) << "the page's session outlived its DELETE";
  EXPECT_EQ(redfishStatus(token), 200);
}

// Measured on the landed code: one session opened 1,499 streams.
TEST_F(SessionLifetimeTest, TheFifthStreamOfAPageOrRedfishSessionGets503WithRetryAfter) {
  serve();
  const PageAnswer page = pageSignIn();
  ASSERT_EQ(page.status, 200);
  const std::string token = redfishSignIn();
  const struct {
    const char* path;
    std::string credential;
  } ways[] = {
      {"/api/stream", "Cookie: " + page.cookie},
      {"/redfish/v1/EventService/SSE", "X-Auth-Token: " + token},
  };
  for (const auto& way : ways) {
    // Holds the four streams open while the fifth asks; they close at the end of the round. The
    // second way uses the other session, which has no streams yet.
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 4; ++i) {
      open.emplace_back(new RawConnection("127.0.0.1", m_port));
      ASSERT_EQ(openStream(*open.back(), way.path, way.credential).status, 200)
          << way.path << " stream " << i + 1;
    }
    RawConnection fifth("127.0.0.1", m_port);
    const RawAnswer refused = openStream(fifth, way.path, way.credential);
    EXPECT_EQ(refused.status, 503) << way.path << ": " << refused.head;
    // That a waiting time is given is checked, not how long it is.
    EXPECT_FALSE(refused.header("Retry-After").empty()) << way.path << ": " << refused.head;
  }
}

}  // namespace
