// rp-host serve with requests at the same time: of one session (they must
// take turns on its one connection) and of two sessions (each answer must
// carry the events of its own request only).
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/host/support/AdminState.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

// What a signed-in request has to send: the cookie as a name=value pair and the CSRF token. Both
// stay empty when signIn() fails.
struct Session {
  std::string cookie;
  std::string token;
};

class WebServerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    // A fatal failure inside a helper only leaves the helper; this wrapper leaves SetUp() too, so
    // no server is started on a half-made state folder.
    ASSERT_NO_FATAL_FAILURE(setUpAdminState(m_env, m_dir.path() + "/remote-presence"));
    m_server.reset(new ServerProcess({}, m_env));
    // The port is known only once the server exists, so the origin is built last.
    m_origin = "http://127.0.0.1:" + std::to_string(m_server->port());
  }

  Session signIn() {
    httplib::Client client("127.0.0.1", m_server->port());
    const httplib::Result result =
        client.Post("/api/signin", {{"Origin", m_origin}}, R"({"name":"admin","password":"pw"})",
                    "application/json");
    Session session;
    // ASSERT_* cannot be used in a function that returns a value, so a failed sign-in is recorded
    // here and an empty session is returned below.
    EXPECT_TRUE(result && result->status == 200);
    if (!result || result->status != 200)
      return session;
    const std::string cookie = result->get_header_value("Set-Cookie");
    // Drops the attributes: "a=b; Path=/" becomes "a=b". Without a ';' find() gives npos and the
    // whole value is kept.
    session.cookie = cookie.substr(0, cookie.find(';'));
    session.token = json::parse(result->body)["csrfToken"].get<std::string>();
    return session;
  }

  // Each request changes `name` to a new value; returns the answers.
  std::vector<json> changes(const Session& session, const std::string& name, int first, int count) {
    // Each call has its own client, so threads running changes() at once share no client
    // connection.
    httplib::Client client("127.0.0.1", m_server->port());
    const httplib::Headers headers = {
        {"Cookie", session.cookie}, {"Origin", m_origin}, {"X-CSRF-Token", session.token}};
    std::vector<json> answers;
    for (int i = 0; i < count; ++i) {
      const json body = {{name, std::to_string(first + i)}};
      const httplib::Result result =
          client.Post("/api/settings", headers, body.dump(), "application/json");
      // Failures become data here, because an exception leaving a thread's function would end the
      // test program. A missing answer becomes status 0, and a body that is not JSON becomes a
      // discarded value; the test's own thread checks them after join().
      answers.push_back(result ? json{{"status", result->status},
                                      {"body", json::parse(result->body, nullptr, false)}}
                               : json{{"status", 0}});
    }
    return answers;
  }

  size_t eventCount(const Session& session) {
    httplib::Client client("127.0.0.1", m_server->port());
    const httplib::Result result = client.Get("/api/events", {{"Cookie", session.cookie}});
    EXPECT_TRUE(result && result->status == 200);
    return result ? json::parse(result->body)["events"].size() : 0;
  }

  rp_test::TempDir m_dir;
  EnvChanges m_env;
  std::unique_ptr<ServerProcess> m_server;
  std::string m_origin;
};

const int kRequests = 8;

TEST_F(WebServerThreadsTest, RequestsOfOneSessionTakeTurnsAndEachSendsItsOwnEvent) {
  const Session session = signIn();
  ASSERT_FALSE(session.cookie.empty());
  // Different names, so every request of every thread changes a value.
  const char* names[] = {"kvmMaxSessions", "vmMaxSessions", "kvmPort"};
  // Sized before the threads start: each thread then assigns only its own element, and the outer
  // vector does not grow, so no lock is needed.
  std::vector<std::vector<json>> answers(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // `t` is captured by value because the loop goes on changing it. The values do not overlap:
    // 100 to 107, 108 to 115 and 116 to 123.
    threads.emplace_back(
        [&, t] { answers[t] = changes(session, names[t], 100 + t * kRequests, kRequests); });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < 3; ++t) {
    for (const json& answer : answers[t]) {
      // This must be an ASSERT: an answer with status 0 has no "body", and reading a missing key
      // of a const json is undefined.
      ASSERT_EQ(answer["status"], 200) << answer.dump();
      EXPECT_EQ(answer["body"]["fields"][names[t]]["outcome"], "changed") << answer.dump();
      EXPECT_EQ(answer["body"]["events"], json::array({"gui_event_rp_config_changed"}))
          << answer.dump();
    }
  }
  EXPECT_EQ(eventCount(session), 3u * kRequests);
  // A race the server's sanitizer saw ends it with another status.
  EXPECT_EQ(m_server->stop(), 0);
}

TEST_F(WebServerThreadsTest, TwoSessionsAtOnceEachSeeTheirOwnOutcome) {
  const Session first = signIn();
  const Session second = signIn();
  ASSERT_NE(first.cookie, second.cookie);
  std::vector<json> a;
  std::vector<json> b;
  std::thread one([&] { a = changes(first, "kvmMaxSessions", 10, kRequests); });
  std::thread two([&] { b = changes(second, "vmMaxSessions", 50, kRequests); });
  one.join();
  two.join();
  for (const std::vector<json>* list : {&a, &b}) {
    for (const json& answer : *list) {
      ASSERT_EQ(answer["status"], 200) << answer.dump();
      // Had one request picked up the event of the other session's request, its answer would hold
      // two.
      EXPECT_EQ(answer["body"]["events"].size(), 1u) << answer.dump();
      EXPECT_EQ(answer["body"]["fields"].size(), 1u) << answer.dump();
    }
  }
  // The first session sent 8 changes but reads 16 events: the list holds the changes of both
  // sessions.
  EXPECT_EQ(eventCount(first), 2u * kRequests);
  EXPECT_EQ(m_server->stop(), 0);
}

}  // namespace
