// rp-host serve end to end: a server process per case with a fresh state
// folder, spoken to over HTTP as the page does.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "tests/host/support/HostProcess.h"
#include "tests/host/support/NetworkNamespace.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

const char kAdminPassword[] = "admin pass";
const char kOperatorPassword[] = "operator pass";

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    m_folder = m_dir.path() + "/remote-presence";
  }

  // Written here with the smallest hash cost, so the cases stay quick; the
  // program's own useradd is tested on its own.
  void writeUsers() {
    ASSERT_EQ(runTarget(RP_HOST_PROGRAM, {"get", "kvmPort"}, m_env).status, 0);
    rp_test::write_private_file(m_folder + "/users", "admin:admin:" + hash(kAdminPassword) + "\n" +
                                                         "op:operator:" + hash(kOperatorPassword) +
                                                         "\n");
  }

  static std::string hash(const std::string& password) {
    char text[crypto_pwhash_STRBYTES];
    EXPECT_EQ(crypto_pwhash_str(text, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    return text;
  }

  void start(const std::vector<std::string>& args = {}) {
    m_server.reset();
    m_server.reset(new ServerProcess(args, m_env));
    m_client.reset(new httplib::Client("127.0.0.1", m_server->port()));
    m_origin = "http://127.0.0.1:" + std::to_string(m_server->port());
  }

  struct Answer {
    int status = 0;
    json body;
    std::string setCookie;
  };

  static Answer answerOf(const httplib::Result& result) {
    Answer answer;
    if (!result)
      return answer;
    answer.status = result->status;
    answer.body = json::parse(result->body, nullptr, false);
    answer.setCookie = result->get_header_value("Set-Cookie");
    return answer;
  }

  // A sign-in from our own page, with the cookie of the session before it
  // if any. On success keeps the new cookie and token.
  Answer signIn(const std::string& name, const std::string& password) {
    httplib::Headers headers = {{"Origin", m_origin}};
    if (!m_cookie.empty())
      headers.emplace("Cookie", m_cookie);
    const json body = {{"name", name}, {"password", password}};
    Answer answer =
        answerOf(m_client->Post("/api/signin", headers, body.dump(), "application/json"));
    if (answer.status == 200) {
      const std::string& cookie = answer.setCookie;
      m_cookie = cookie.substr(0, cookie.find(';'));
      m_token = answer.body["csrfToken"].get<std::string>();
    }
    return answer;
  }

  Answer get(const std::string& path) {
    httplib::Headers headers;
    if (!m_cookie.empty())
      headers.emplace("Cookie", m_cookie);
    return answerOf(m_client->Get(path.c_str(), headers));
  }

  Answer post(const std::string& path, const json& body) {
    return post(path, body, m_origin, m_token);
  }

  Answer post(const std::string& path, const json& body, const std::string& origin,
              const std::string& token) {
    httplib::Headers headers;
    if (!m_cookie.empty())
      headers.emplace("Cookie", m_cookie);
    if (!origin.empty())
      headers.emplace("Origin", origin);
    if (!token.empty())
      headers.emplace("X-CSRF-Token", token);
    return answerOf(m_client->Post(path.c_str(), headers, body.dump(), "application/json"));
  }

  json values() {
    const Answer answer = get("/api/settings");
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return answer.body["values"];
  }

  size_t eventCount() {
    const Answer answer = get("/api/events");
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return answer.body["events"].size();
  }

  // A plain HTTP GET of /api/settings?a=1 from a server listening on
  // `host`, and the Location a redirect would have to name.
  struct PlainAnswer {
    int status = 0;
    std::string location;
    std::string httpsLocation;
  };
  PlainAnswer plainGetOn(const std::string& host) {
    PlainAnswer answer;
    ServerProcess server({}, m_env, {}, "", host);
    const std::string authority = host + ":" + std::to_string(server.port());
    RawConnection connection(host, server.port(), host);
    if (connection.send("GET /api/settings?a=1 HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")) {
      const RawAnswer raw = connection.read(30000);
      answer.status = raw.status;
      answer.location = raw.header("Location");
    }
    answer.httpsLocation =
        "https://" + host + ":" + std::to_string(server.tlsPort()) + "/api/settings?a=1";
    return answer;
  }

  rp_test::TempDir m_dir;
  EnvChanges m_env;
  std::string m_folder;
  std::unique_ptr<ServerProcess> m_server;
  std::unique_ptr<httplib::Client> m_client;
  std::string m_origin;
  std::string m_cookie;
  std::string m_token;
};

TEST_F(WebServerTest, WithoutUsersItSaysHowToAddOneAndNobodySignsIn) {
  start();
  EXPECT_NE(m_server->out().find("rp-host useradd NAME --role admin"), std::string::npos)
      << m_server->out();
  const Answer session = get("/api/session");
  EXPECT_EQ(session.status, 401);
  EXPECT_EQ(session.body["usersExist"], false);
  EXPECT_EQ(signIn("admin", "admin").status, 401);
  EXPECT_EQ(signIn("root", "").status, 401);
}

// The hint is a command to paste: it names the store in use, quoted for
// the shell, and following it lets the user sign in to this server.
TEST_F(WebServerTest, TheFirstUserHintNamesTheStoreInUse) {
  if (targetCommand(RP_HOST_PROGRAM).size() != 1)
    GTEST_SKIP() << "the hint's command runs on the target only";
  const std::string folder = m_dir.path() + "/it's mine";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  start({"--store", folder + "/s.db"});
  const std::string& out = m_server->out();
  const size_t tail = out.find(" useradd NAME --role admin\n");
  ASSERT_NE(tail, std::string::npos) << out;
  const size_t head = out.rfind('\n', tail) + 1;
  std::string command = out.substr(head, tail - head);
  EXPECT_NE(command.find(" --store '"), std::string::npos) << command;
  command += " useradd newbie --role admin";
  const HostRun added = runProgram("sh", {"-c", "printf 'newbie pass\\n' | " + command}, m_env);
  ASSERT_EQ(added.status, 0) << command << "\n" << added.err;
  EXPECT_TRUE(rp_test::path_exists(folder + "/users"));
  EXPECT_FALSE(rp_test::path_exists(m_folder + "/users"));
  EXPECT_EQ(signIn("newbie", "newbie pass").status, 200);
}

TEST_F(WebServerTest, EveryApiNeedsASignedInSession) {
  writeUsers();
  start();
  EXPECT_EQ(m_server->out().find("useradd"), std::string::npos) << m_server->out();
  EXPECT_EQ(get("/api/settings").status, 401);
  EXPECT_EQ(get("/api/events").status, 401);
  EXPECT_EQ(post("/api/settings", {{"kvmPort", "443"}}).status, 401);
  m_cookie = "rp_session=" + std::string(64, '0');
  EXPECT_EQ(get("/api/settings").status, 401);
  // The page itself is open to everybody.
  const httplib::Result page = m_client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("kvmPort"), std::string::npos);
}

TEST_F(WebServerTest, AnAdministratorChangesSettingsOneEventPerRequestAndTheyPersist) {
  writeUsers();
  start();
  const Answer signedIn = signIn("admin", kAdminPassword);
  ASSERT_EQ(signedIn.status, 200) << signedIn.body.dump();
  EXPECT_EQ(signedIn.body["role"], "admin");
  EXPECT_EQ(signedIn.body["mayChange"], true);
  EXPECT_NE(signedIn.setCookie.find("HttpOnly"), std::string::npos) << signedIn.setCookie;
  EXPECT_NE(signedIn.setCookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(values()["kvmPort"], "5900");
  ASSERT_EQ(eventCount(), 0u);

  const Answer changed =
      post("/api/settings", {{"kvmPort", "443"}, {"kvmMaxSessions", 2}, {"kvmEncEnabled", false}});
  ASSERT_EQ(changed.status, 200) << changed.body.dump();
  for (const char* name : {"kvmPort", "kvmMaxSessions", "kvmEncEnabled"})
    EXPECT_EQ(changed.body["fields"][name]["outcome"], "changed") << name;
  EXPECT_EQ(changed.body["events"], json::array({"gui_event_rp_config_changed"}));
  EXPECT_EQ(eventCount(), 1u);

  // The same values again: nothing changes but the text setter's key.
  const Answer again = post("/api/settings", {{"kvmPort", "443"}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body["fields"]["kvmPort"]["outcome"], "unchanged");
  EXPECT_EQ(eventCount(), 1u);

  ASSERT_EQ(m_server->stop(), 0);
  start();
  ASSERT_EQ(signIn("admin", kAdminPassword).status, 200);
  const json after = values();
  EXPECT_EQ(after["kvmPort"], "443");
  EXPECT_EQ(after["kvmMaxSessions"], "2");
  EXPECT_EQ(after["kvmEncEnabled"], "0");
  EXPECT_EQ(eventCount(), 1u);
}

TEST_F(WebServerTest, AnOperatorReadsButIsRefusedWith403AndNothingIsWritten) {
  writeUsers();
  start();
  const Answer signedIn = signIn("op", kOperatorPassword);
  ASSERT_EQ(signedIn.status, 200);
  EXPECT_EQ(signedIn.body["mayChange"], false);
  const json before = values();
  const Answer refused = post("/api/settings", {{"kvmPort", "443"}, {"kvmEnabled", "0"}});
  EXPECT_EQ(refused.status, 403) << refused.body.dump();
  EXPECT_NE(refused.body["error"].get<std::string>().find("Insufficient privileges."),
            std::string::npos);
  EXPECT_EQ(values(), before);
  EXPECT_EQ(eventCount(), 0u);
}

TEST_F(WebServerTest, AReadOnlyServerRefusesAdministratorsToo) {
  writeUsers();
  start({"--read-only"});
  const Answer signedIn = signIn("admin", kAdminPassword);
  ASSERT_EQ(signedIn.status, 200);
  EXPECT_EQ(signedIn.body["mayChange"], false);
  EXPECT_EQ(post("/api/settings", {{"kvmPort", "443"}}).status, 403);
  EXPECT_EQ(values()["kvmPort"], "5900");
}

TEST_F(WebServerTest, InvalidValuesAre422NamingTheFieldAndNotWritten) {
  writeUsers();
  start();
  ASSERT_EQ(signIn("admin", kAdminPassword).status, 200);
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"kvmPort", "0"}, {"kvmPort", "65536"}, {"kvmPort", "abc"}, {"kvmMaxSessions", "abc"}};
  const json before = values();
  for (const Case& c : cases) {
    const Answer answer = post("/api/settings", {{c.name, c.value}});
    EXPECT_EQ(answer.status, 422) << c.name << "=" << c.value << " " << answer.body.dump();
    const json& field = answer.body["fields"][c.name];
    EXPECT_TRUE(field["outcome"] == "rejected" || field["outcome"] == "not stored")
        << answer.body.dump();
    EXPECT_EQ(values(), before) << c.name << "=" << c.value;
  }
  EXPECT_EQ(eventCount(), 0u);

  // One bad field does not hide what happened to the other.
  const Answer mixed = post("/api/settings", {{"kvmPort", "0"}, {"vmMaxSessions", "3"}});
  EXPECT_EQ(mixed.status, 422);
  EXPECT_EQ(mixed.body["fields"]["kvmPort"]["outcome"], "rejected");
  EXPECT_EQ(mixed.body["fields"]["vmMaxSessions"]["outcome"], "changed");
  EXPECT_EQ(values()["vmMaxSessions"], "3");

  // Not a setting, or not a value: refused before the plug-in sees it.
  EXPECT_EQ(post("/api/settings", {{"kvmport", "1"}}).status, 400);
  EXPECT_EQ(post("/api/settings", {{"kvmPort", 1.5}}).status, 400);
}

TEST_F(WebServerTest, CrossSiteRequestsAreRefusedAndWriteNothing) {
  writeUsers();
  start();
  ASSERT_EQ(signIn("admin", kAdminPassword).status, 200);
  const json change = {{"kvmPort", "443"}};
  struct Case {
    const char* what;
    std::string origin;
    std::string token;
  };
  const Case cases[] = {
      {"another origin", "http://evil.example", m_token},
      {"no origin", "", m_token},
      {"no token", m_origin, ""},
      {"another token", m_origin, std::string(m_token.size(), 'a')},
      {"a shorter token", m_origin, m_token.substr(1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post("/api/settings", change, c.origin, c.token).status, 403) << c.what;
  }
  // A form post cannot be JSON.
  httplib::Headers headers = {
      {"Cookie", m_cookie}, {"Origin", m_origin}, {"X-CSRF-Token", m_token}};
  const httplib::Result form =
      m_client->Post("/api/settings", headers, "kvmPort=443", "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415);
  // Sign-out is a change too.
  EXPECT_EQ(post("/api/signout", json::object(), "http://evil.example", m_token).status, 403);
  // Another name for this address (DNS rebinding) is not answered.
  const httplib::Result rebound =
      m_client->Get("/api/settings", {{"Host", "evil.example"}, {"Cookie", m_cookie}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 421);

  EXPECT_EQ(values()["kvmPort"], "5900");
  EXPECT_EQ(eventCount(), 0u);
  EXPECT_EQ(get("/api/session").status, 200);
}

TEST_F(WebServerTest, AWrongPasswordIsRefusedAndTheLimitLocksTheName) {
  writeUsers();
  start();
  for (int i = 0; i < 5; ++i) {
    const Answer wrong = signIn("admin", "guess " + std::to_string(i));
    EXPECT_EQ(wrong.status, 401) << i;
    EXPECT_TRUE(wrong.setCookie.empty());
  }
  // Locked now, even with the right password.
  const Answer locked = signIn("admin", kAdminPassword);
  EXPECT_EQ(locked.status, 429) << locked.body.dump();
  EXPECT_TRUE(locked.setCookie.empty());
  // Other users still sign in.
  EXPECT_EQ(signIn("op", kOperatorPassword).status, 200);
  // A sign-in without a name or password is no attempt at all.
  httplib::Headers headers = {{"Origin", m_origin}};
  const httplib::Result bare = m_client->Post("/api/signin", headers, "{}", "application/json");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 400);
}

TEST_F(WebServerTest, SigningOutEndsTheSessionAndANewSignInGetsANewId) {
  writeUsers();
  start();
  ASSERT_EQ(signIn("admin", kAdminPassword).status, 200);
  const std::string first = m_cookie;
  ASSERT_EQ(signIn("admin", kAdminPassword).status, 200);
  EXPECT_NE(m_cookie, first);
  const std::string second = m_cookie;
  m_cookie = first;
  EXPECT_EQ(get("/api/settings").status, 401) << "the id before the new sign-in still works";
  m_cookie = second;
  const Answer out = post("/api/signout", json::object());
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(get("/api/settings").status, 401);
  EXPECT_EQ(post("/api/settings", {{"kvmPort", "443"}}).status, 401);
  // Two sessions of one user are two connections; ending one leaves the other.
  m_cookie.clear();
  ASSERT_EQ(signIn("admin", kAdminPassword).status, 200);
  const std::string third = m_cookie;
  m_cookie.clear();
  ASSERT_EQ(signIn("admin", kAdminPassword).status, 200);
  ASSERT_EQ(post("/api/signout", json::object()).status, 200);
  m_cookie = third;
  EXPECT_EQ(get("/api/settings").status, 200);
}

TEST_F(WebServerTest, UseraddReadsThePasswordFromStandardInput) {
  // A shell gives the password on standard input, as a script would.
  auto viaShell = [&](const std::string& script) {
    return runTargetInShell(RP_HOST_PROGRAM, script, m_env);
  };
  const HostRun added = viaShell("printf 'from stdin\\n' | \"$@\" useradd first --role admin");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("added first (admin)"), std::string::npos) << added.out;
  const HostRun twice = viaShell("printf 'second try\\n' | \"$@\" useradd first --role operator");
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("exists"), std::string::npos) << twice.err;
  const HostRun empty = viaShell("\"$@\" useradd second --role admin </dev/null");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(runTarget(RP_HOST_PROGRAM, {"useradd", "third", "--role", "root"}, m_env).status, 2);

  start();
  EXPECT_EQ(signIn("first", "from stdin x").status, 401);
  const Answer ok = signIn("first", "from stdin");
  ASSERT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.body["role"], "admin");
}

TEST_F(WebServerTest, PlainHttpServesTheWholeOfLoopbackNotOnly127001) {
  for (const char* host : {"127.0.0.2", "127.254.3.4"}) {
    const PlainAnswer answer = plainGetOn(host);
    EXPECT_EQ(answer.status, 401) << host << ": the API, asking for a sign-in";
    EXPECT_EQ(answer.location, "") << host;
  }
}

// In a network namespace of the test's own, on a dummy interface with a
// TEST-NET-1 address: nothing outside the test sees it.
TEST_F(WebServerTest, PlainHttpBeyondLoopbackAnswers308ToTheSamePathOnHttps) {
  const std::string report = inNetworkNamespace(kTestNetSetup, [this] {
    const PlainAnswer answer = plainGetOn("192.0.2.1");
    return std::to_string(answer.status) + " " + answer.location + " " + answer.httpsLocation;
  });
  if (report.compare(0, 5, "skip:") == 0)
    GTEST_SKIP() << report.substr(6);
  const size_t first = report.find(' ');
  const size_t second = report.find(' ', first + 1);
  ASSERT_NE(second, std::string::npos) << report;
  EXPECT_EQ(report.substr(0, first), "308") << report;
  EXPECT_EQ(report.substr(first + 1, second - first - 1), report.substr(second + 1)) << report;
}

}  // namespace
