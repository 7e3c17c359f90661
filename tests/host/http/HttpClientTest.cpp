// The outbound client against the host's own HTTP server on loopback:
// what it sends, the status it reads back, and that it gives up (at its
// deadline, on a refused connection, or when cancelled) without an answer.
#include "host/http/HttpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>

#include "host/http/HttpServer.h"

namespace {

// Only a hung client waits this long.
const auto kLong = std::chrono::seconds(60);

// Runs a real server whose handler keeps the last request and answers with the status the test
// chose, so that one postJson call can be checked from both ends. post() sets the status before it
// sends, and seen() reads the request once the answer is back. The later tests do without the
// server: SilentPort gives them a port where nobody answers, and parseDestination is tried on
// plain text.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.reset(new http::HttpServer(http::ServerLimits(), [this](const http::Request& r) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_seen = r;
      http::Response response;
      response.status = m_status;
      return response;
    }));
    http::ListenSpec spec;
    spec.host = "127.0.0.1";
    std::string error;
    ASSERT_TRUE(m_server->listen(spec, error)) << error;
    ASSERT_TRUE(m_server->start(error)) << error;
    m_port = m_server->listeners().front().port;
  }
  // Stopped here and not left to the destructor: m_server is declared first and so destroyed last,
  // after the mutex and the request its handler writes to.
  void TearDown() override { m_server->stop(); }

  std::string uri(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }
  int post(const std::string& to, const std::string& body, int status) {
    {
      // Held for the assignment only: the handler takes the same mutex, so keeping it through
      // postJson would leave the request unanswered until the deadline.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_status = status;
    }
    http::Destination destination;
    EXPECT_TRUE(http::parseDestination(to, destination)) << to;
    return http::postJson(destination, body, kLong, m_cancel);
  }
  http::Request seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

  std::unique_ptr<http::HttpServer> m_server;
  int m_port = 0;
  http::Cancel m_cancel;
  std::mutex m_mutex;
  int m_status = 200;
  http::Request m_seen;
};

TEST_F(HttpClientTest, OnePostWithItsBodyAndTheAnswersStatus) {
  const int statuses[] = {200, 201, 204, 302, 404, 503};
  for (int status : statuses) {
    SCOPED_TRACE(status);
    // The status goes into the body too, so a request left over from the round before, say
    // {"n":200} when 201 is due, fails the comparison below.
    EXPECT_EQ(post(uri("/events/in?x=1"), "{\"n\":" + std::to_string(status) + "}", status),
              status);
    const http::Request r = seen();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/events/in");
    EXPECT_EQ(r.query, "x=1");
    EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(m_port));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "{\"n\":" + std::to_string(status) + "}");
  }
}

// A socket of the test's own on loopback: listening but never accepting
// (the connection waits in its backlog, no answer comes) or closed
// (nothing listens at its port any more).
struct SilentPort {
  explicit SilentPort(bool listening) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* any = reinterpret_cast<struct sockaddr*>(&address);
    // Port 0 lets the kernel choose a free port, and getsockname then writes the choice back into
    // address; the first failure skips the rest and leaves ok false.
    ok = bind(fd, any, size) == 0 && listen(fd, 4) == 0 && getsockname(fd, any, &size) == 0;
    port = ntohs(address.sin_port);
    if (!listening) {
      close(fd);
      // Keeps the destructor from closing the number again, which may be another descriptor by
      // then.
      fd = -1;
    }
  }
  ~SilentPort() {
    if (fd >= 0)
      close(fd);
  }
  std::string uri() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
  int fd;
  int port = 0;
  bool ok = false;
};

TEST(HttpClientGivesUpTest, ARefusedConnectionOrNoAnswerInTimeIsNoStatus) {
  http::Cancel never;
  http::Destination to;
  SilentPort closed(false);
  ASSERT_TRUE(closed.ok);
  ASSERT_TRUE(http::parseDestination(closed.uri(), to));
  // With kLong as the limit, the refusal itself should give the 0; the silent port below gets 100
  // ms because only the deadline ends that wait.
  EXPECT_EQ(http::postJson(to, "{}", kLong, never), 0);

  SilentPort silent(true);
  ASSERT_TRUE(silent.ok);
  ASSERT_TRUE(http::parseDestination(silent.uri(), to));
  EXPECT_EQ(http::postJson(to, "{}", std::chrono::milliseconds(100), never), 0);
}

TEST(HttpClientGivesUpTest, ACancelEndsAPostThatWaitsForItsAnswer) {
  SilentPort silent(true);
  ASSERT_TRUE(silent.ok);
  http::Destination to;
  ASSERT_TRUE(http::parseDestination(silent.uri(), to));
  http::Cancel cancel;
  auto status =
      std::async(std::launch::async, [&] { return http::postJson(to, "{}", kLong, cancel); });
  // May come before the post has begun or while it waits, and must end it either way.
  cancel.raise();
  // 30 s is half of kLong, so a post that ended only at its own deadline of 60 s fails here.
  ASSERT_EQ(status.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(status.get(), 0);
}

TEST(HttpClientDestinationTest, OnlyHttpOrHttpsToAnAddressLiteralIsADestination) {
  struct Case {
    const char* uri;
    bool ok;
    int port;
    const char* path;
    bool tls;
  };
  // With no port the scheme gives 80 or 443, and with no path the path is "/"; 65536 is one past
  // the largest port.
  const Case cases[] = {
      {"http://127.0.0.1:9000/events?a=b", true, 9000, "/events?a=b", false},
      {"http://127.0.0.1", true, 80, "/", false},
      {"http://[::1]:81/x", true, 81, "/x", false},
      {"https://127.0.0.1/", true, 443, "/", true},
      {"https://[::1]:8443/e", true, 8443, "/e", true},
      {"https:/127.0.0.1/", false, 0, "", false},
      {"ftp://127.0.0.1/", false, 0, "", false},
      {"https://localhost/", false, 0, "", false},
      {"http://localhost/", false, 0, "", false},
      {"http://user@127.0.0.1/", false, 0, "", false},
      {"http://127.0.0.1:0/", false, 0, "", false},
      {"http://127.0.0.1:65536/", false, 0, "", false},
      {"http://127.0.0.1:/", false, 0, "", false},
      {"http://127.0.0.1/a b", false, 0, "", false},
      {"http://127.0.0.1/a#frag", false, 0, "", false},
      {"http://127.0.0.1?q", false, 0, "", false},
      {"http://[::1/", false, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    http::Destination to;
    ASSERT_EQ(http::parseDestination(c.uri, to), c.ok);
    if (c.ok) {
      EXPECT_EQ(to.port, c.port);
      EXPECT_EQ(to.path, c.path);
      EXPECT_EQ(to.tls, c.tls);
    }
  }
}

}  // namespace
