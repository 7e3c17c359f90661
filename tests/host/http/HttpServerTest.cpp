// The host's HTTP server on its own, in this process, with small limits:
// slow answers beside quick ones, a stop that lets running answers finish
// and ends streams, bodies and requests past their bounds, per-address and
// queue limits.
#include "host/http/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/http/OncePerInterval.h"
#include "host/http/WorkerPool.h"
#include "tests/host/support/Gate.h"
#include "tests/host/support/RawClient.h"

namespace {

// Only a hung server waits this long.
const int kWaitMs = 30000;

class HttpServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    m_gate.open();
    if (m_server)
      m_server->stop();
  }

  void start(const http::ServerLimits& limits) {
    m_server.reset(
        new http::HttpServer(limits, [this](const http::Request& r) { return handle(r); }));
    http::ListenSpec spec;
    spec.host = "127.0.0.1";
    std::string error;
    ASSERT_TRUE(m_server->listen(spec, error)) << error;
    if (m_answerNow)
      m_server->setAnswerNow(m_answerNow);
    if (m_busyAnswer)
      m_server->setBusyAnswer(m_busyAnswer);
    ASSERT_TRUE(m_server->start(error)) << error;
    m_port = m_server->listeners().front().port;
  }

  http::Response handle(const http::Request& request) {
    ++m_handled;
    http::Response response;
    if (request.path == "/slow") {
      m_gate.pass();
      response.setBody("slow", "text/plain");
    } else if (request.path == "/stream") {
      auto stream = std::make_shared<http::ResponseStream>();
      stream->write("first\n");
      {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        m_stream = stream;
        m_streams.push_back(stream);
      }
      response.stream = stream;
    } else if (request.path == "/throw-int") {
      throw 42;
    } else if (request.path == "/throw-std") {
      throw std::runtime_error("failed");
    } else if (request.path == "/signed") {
      response.signedIn = true;
      response.setBody("signed", "text/plain");
    } else {
      response.setBody("fast " + request.clientAddress + " " + request.query, "text/plain");
    }
    return response;
  }

  std::string get(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  RawAnswer ask(const std::string& path, const std::string& source = "127.0.0.1") {
    RawConnection connection(source, m_port);
    if (!connection.send(get(path)))
      return RawAnswer();
    return connection.read(kWaitMs);
  }

  std::unique_ptr<http::HttpServer> m_server;
  // Set before start(): what is answered on the event thread.
  http::AnswerNow m_answerNow;
  // Set before start(): how the server's own 503s are worded.
  http::BusyAnswer m_busyAnswer;
  int m_port = 0;
  Gate m_gate;
  std::atomic<int> m_handled{0};
  std::mutex m_streamMutex;
  std::shared_ptr<http::ResponseStream> m_stream;
  // Every stream opened, so none ends when the next one opens.
  std::vector<std::shared_ptr<http::ResponseStream>> m_streams;
};

TEST_F(HttpServerTest, ASlowAnswerDelaysNobodyElse) {
  http::ServerLimits limits;
  limits.workers = 2;
  start(limits);
  RawAnswer slow;
  std::thread waiting([&] { slow = ask("/slow"); });
  m_gate.awaitWaiting(1);
  const RawAnswer fast = ask("/fast?a=1");
  EXPECT_EQ(fast.status, 200);
  EXPECT_EQ(fast.body, "fast 127.0.0.1 a=1");
  m_gate.open();
  waiting.join();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "slow");
}

// Whatever a handler throws, the client gets a 500 and the worker lives to
// answer the next request.
TEST_F(HttpServerTest, AHandlerThatThrowsAnythingIsAnswered500) {
  http::ServerLimits limits;
  limits.workers = 1;
  start(limits);
  for (const char* path : {"/throw-int", "/throw-std", "/throw-int"}) {
    EXPECT_EQ(ask(path).status, 500) << path;
    EXPECT_EQ(ask("/fast").status, 200) << "after " << path;
  }
}

// The one worker is held: what the server may answer at once still is,
// with the answer's headers; what it declines (or throws on) waits for the
// worker and is answered by the handler once it is free.
TEST_F(HttpServerTest, AnAnswerGivenAtOnceNeedsNoFreeWorker) {
  http::ServerLimits limits;
  limits.workers = 1;
  std::atomic<int> asked{0};
  m_answerNow = [&asked](const http::Request& request, http::Response& response) {
    ++asked;
    if (request.path == "/throw")
      throw std::runtime_error("not now after all");
    if (request.path != "/now")
      return false;
    response.status = 404;
    response.setHeader("X-Answered", "now");
    response.setBody("now " + request.clientAddress, "text/plain");
    return true;
  };
  start(limits);
  RawAnswer slow;
  std::thread waiting([&] { slow = ask("/slow"); });
  m_gate.awaitWaiting(1);
  const RawAnswer now = ask("/now", "127.0.0.9");
  EXPECT_EQ(now.status, 404);
  EXPECT_EQ(now.header("X-Answered"), "now");
  EXPECT_EQ(now.body, "now 127.0.0.9");
  RawAnswer thrown;
  std::thread declined([&] { thrown = ask("/throw"); });
  const int handledBefore = m_handled;
  m_gate.open();
  waiting.join();
  declined.join();
  EXPECT_EQ(slow.body, "slow");
  EXPECT_EQ(thrown.status, 200);
  EXPECT_EQ(thrown.body, "fast 127.0.0.1 ");
  EXPECT_EQ(m_handled, handledBefore + 1);
  EXPECT_EQ(asked, 3);
}

TEST_F(HttpServerTest, StopLetsARunningAnswerFinishAndEndsOpenStreams) {
  start(http::ServerLimits());
  RawConnection streamed("127.0.0.1", m_port);
  ASSERT_TRUE(streamed.send(get("/stream")));
  std::string streamData;
  ASSERT_TRUE(streamed.readUntil("first\n", streamData, kWaitMs)) << streamData;
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    ASSERT_TRUE(m_stream);
    EXPECT_TRUE(m_stream->write("second\n"));
  }
  ASSERT_TRUE(streamed.readUntil("second\n", streamData, kWaitMs)) << streamData;

  RawAnswer slow;
  std::thread waiting([&] { slow = ask("/slow"); });
  m_gate.awaitWaiting(1);
  std::thread stopping([&] { m_server->stop(); });
  // Once the server stops taking connections, the running answer may go on.
  for (int i = 0; i < 3000; ++i) {
    if (!RawConnection("127.0.0.1", m_port).connected())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(RawConnection("127.0.0.1", m_port).connected());
  m_gate.open();
  waiting.join();
  stopping.join();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "slow");
  // The stream ended with the last chunk, and nothing more is taken.
  EXPECT_TRUE(streamed.readToClose(streamData, kWaitMs));
  EXPECT_NE(streamData.find("second\n\r\n0\r\n\r\n"), std::string::npos) << streamData;
  std::lock_guard<std::mutex> lock(m_streamMutex);
  EXPECT_FALSE(m_stream->write("third\n"));
}

TEST_F(HttpServerTest, AStreamWaitsWithoutAThreadWhileOthersAreAnswered) {
  http::ServerLimits limits;
  limits.workers = 1;
  start(limits);
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 8; ++i) {
    streams.emplace_back(new RawConnection("127.0.0.1", m_port));
    ASSERT_TRUE(streams.back()->send(get("/stream")));
    std::string data;
    ASSERT_TRUE(streams.back()->readUntil("first\n", data, kWaitMs)) << i;
  }
  EXPECT_EQ(ask("/fast").status, 200);
}

TEST_F(HttpServerTest, ABodyPastTheLimitIsRefusedBeforeTheHandler) {
  http::ServerLimits limits;
  limits.maxBody = 1024;
  start(limits);
  // Told in advance: 413 before a byte of the body.
  RawConnection told("127.0.0.1", m_port);
  ASSERT_TRUE(told.send("POST /fast HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1025\r\n\r\n"));
  EXPECT_EQ(told.read(kWaitMs).status, 413);
  // The body sent all the same is never handled.
  told.send(std::string(1025, 'x'));

  // Chunked: the connection closes once the body crosses the limit.
  RawConnection chunked("127.0.0.1", m_port);
  ASSERT_TRUE(
      chunked.send("POST /fast HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "100\r\n" + std::string(256, 'x') + "\r\n";
  int sent = 0;
  while (sent < 100000 && chunked.send(chunk))
    ++sent;
  std::string rest;
  chunked.readToClose(rest, kWaitMs);
  EXPECT_EQ(rest.find("200 OK"), std::string::npos) << rest;
  EXPECT_LT(sent, 100000);
  EXPECT_EQ(m_handled, 0);

  // Within the limit, both are taken.
  RawConnection small("127.0.0.1", m_port);
  ASSERT_TRUE(
      small.send("POST /fast HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked"
                 "\r\n\r\n" +
                 chunk + chunk + "0\r\n\r\n"));
  EXPECT_EQ(small.read(kWaitMs).status, 200);
}

TEST_F(HttpServerTest, ARequestStillComingAfterItsDeadlineIsCut) {
  http::ServerLimits limits;
  limits.requestSeconds = 1;
  start(limits);
  RawConnection trickle("127.0.0.1", m_port);
  const std::string request = get("/fast") + std::string(200, ' ');
  size_t at = 0;
  // A byte each 100 ms keeps the idle time-out away; the deadline does not.
  while (at < 200 && trickle.send(request.substr(at, 1))) {
    ++at;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(at, 200u) << "never cut";
  EXPECT_EQ(m_handled, 0);
  EXPECT_EQ(ask("/fast").status, 200);
}

TEST_F(HttpServerTest, ConnectionsPerAddressAndQueuedRequestsAreBounded) {
  http::ServerLimits limits;
  limits.maxConnectionsPerAddress = 2;
  limits.workers = 1;
  limits.maxQueued = 1;
  m_busyAnswer = [](const http::Request& request, http::Response& response) {
    response.setBody("worded for " + request.path, "text/plain");
  };
  start(limits);
  // Two from one address are served; the third is closed unanswered.
  RawConnection first("127.0.0.2", m_port);
  RawConnection second("127.0.0.2", m_port);
  ASSERT_TRUE(first.send(get("/fast")));
  EXPECT_EQ(first.read(kWaitMs).status, 200);
  ASSERT_TRUE(second.send(get("/fast")));
  EXPECT_EQ(second.read(kWaitMs).status, 200);
  EXPECT_EQ(ask("/fast", "127.0.0.2").status, 0);
  EXPECT_EQ(ask("/fast", "127.0.0.3").status, 200);

  // One request runs, one may wait; of two more, one is told to come back.
  RawAnswer running;
  std::thread one([&] { running = ask("/slow", "127.0.0.4"); });
  m_gate.awaitWaiting(1);
  RawAnswer answers[2];
  std::atomic<int> answered{0};
  std::vector<std::thread> more;
  for (int i = 0; i < 2; ++i) {
    more.emplace_back([&, i] {
      RawConnection connection("127.0.0." + std::to_string(5 + i), m_port);
      if (connection.send(get("/slow")))
        answers[i] = connection.read(kWaitMs);
      ++answered;
    });
  }
  for (int i = 0; i < 3000 && answered == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  m_gate.open();
  one.join();
  for (std::thread& thread : more)
    thread.join();
  EXPECT_EQ(running.status, 200);
  const int busy = answers[0].status == 503 ? 0 : 1;
  EXPECT_EQ(answers[busy].status, 503);
  EXPECT_EQ(answers[busy].header("Retry-After"), "1");
  EXPECT_EQ(answers[busy].body, "worded for /slow") << "the server's 503 in the request's words";
  EXPECT_EQ(answers[1 - busy].status, 200);
}

// A write that waited past the patience for the one writer is answered 503
// in the words the server was given, its Retry-After kept.
TEST_F(HttpServerTest, AWriteThatWaitedTooLongIsAnsweredInTheServersWords) {
  http::ServerLimits limits;
  limits.writers = 1;
  limits.writePatienceSeconds = 1;
  m_busyAnswer = [](const http::Request& request, http::Response& response) {
    response.setBody("worded for " + request.method + " " + request.path, "text/plain");
  };
  start(limits);
  const auto patch = [this](const std::string& path) {
    RawConnection connection("127.0.0.1", m_port);
    if (!connection.send("PATCH " + path +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"))
      return RawAnswer();
    return connection.read(kWaitMs);
  };
  RawAnswer held;
  std::thread holding([&] { held = patch("/slow"); });
  m_gate.awaitWaiting(1);
  RawAnswer waited;
  std::thread waiting([&] { waited = patch("/fast"); });
  // Past the patience before the writer is free.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  m_gate.open();
  holding.join();
  waiting.join();
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(waited.status, 503);
  EXPECT_EQ(waited.header("Retry-After"), "3");
  EXPECT_EQ(waited.body, "worded for PATCH /fast");
}

TEST_F(HttpServerTest, TheDeadlineSparesARunningHandlerAndAnOpenStream) {
  http::ServerLimits limits;
  limits.requestSeconds = 1;
  start(limits);
  RawConnection streamed("127.0.0.1", m_port);
  ASSERT_TRUE(streamed.send(get("/stream")));
  std::string streamData;
  ASSERT_TRUE(streamed.readUntil("first\n", streamData, kWaitMs)) << streamData;
  RawAnswer slow;
  std::thread waiting([&] { slow = ask("/slow"); });
  m_gate.awaitWaiting(1);
  // Past the deadline (and the timer's look at it) while both still run.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  m_gate.open();
  waiting.join();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "slow");
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    ASSERT_TRUE(m_stream);
    EXPECT_TRUE(m_stream->write("second\n"));
  }
  EXPECT_TRUE(streamed.readUntil("second\n", streamData, kWaitMs)) << streamData;
}

TEST_F(HttpServerTest, AnIdleKeptAliveConnectionClosesAfterTheIdleTime) {
  http::ServerLimits limits;
  limits.idleSeconds = 1;
  limits.requestSeconds = 60;
  start(limits);
  RawConnection kept("127.0.0.1", m_port);
  ASSERT_TRUE(kept.send(get("/fast")));
  ASSERT_EQ(kept.read(kWaitMs).status, 200);
  // Well below the request time: only the idle time closes it in this.
  std::string rest;
  EXPECT_TRUE(kept.readToCloseWithin(rest, 20000)) << "still open";
}

TEST_F(HttpServerTest, ABodyOfExactlyTheLimitIsTaken) {
  http::ServerLimits limits;
  limits.maxBody = 1024;
  start(limits);
  const std::string chunk = "100\r\n" + std::string(256, 'x') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"Content-Length", "POST /fast HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1024\r\n\r\n" +
                             std::string(1024, 'x')},
      {"chunked", "POST /fast HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      chunk + chunk + chunk + chunk + "0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RawConnection connection("127.0.0.1", m_port);
    ASSERT_TRUE(connection.send(c.request)) << c.what;
    EXPECT_EQ(connection.read(kWaitMs).status, 200) << c.what;
  }
  EXPECT_EQ(m_handled, 2);
}

TEST_F(HttpServerTest, StopReturnsWithoutWaitingItsTimeWhenNothingRuns) {
  http::ServerLimits limits;
  limits.stopSeconds = 60;
  start(limits);
  RawConnection kept("127.0.0.1", m_port);
  ASSERT_TRUE(kept.send(get("/fast")));
  ASSERT_EQ(kept.read(kWaitMs).status, 200);
  std::future<void> stopped = std::async(std::launch::async, [this] { m_server->stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "stop waited for answers that were not running";
}

TEST_F(HttpServerTest, HeadersNotWholeWithin1sAreCutLongBeforeTheRequestDeadline) {
  http::ServerLimits limits;
  limits.headerSeconds = 1;
  limits.requestSeconds = 60;
  start(limits);
  struct Case {
    const char* what;
    std::string first;  // a whole request before the dripped one, if any
  };
  const Case cases[] = {{"a new connection", ""}, {"a kept-alive connection", get("/fast")}};
  for (const Case& c : cases) {
    RawConnection trickle("127.0.0.1", m_port);
    if (!c.first.empty()) {
      ASSERT_TRUE(trickle.send(c.first)) << c.what;
      ASSERT_EQ(trickle.read(kWaitMs).status, 200) << c.what;
    }
    const std::string request = get("/fast") + std::string(100, ' ');
    size_t at = 0;
    // A byte each 100 ms: only the header deadline cuts it within 10 s.
    while (at < 100 && trickle.send(request.substr(at, 1))) {
      ++at;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(at, 100u) << c.what << ": never cut";
  }
}

TEST_F(HttpServerTest, ASignedInConnectionStaysWhileOthersMakeRoomNearTheLimitOf4) {
  http::ServerLimits limits;
  limits.maxConnections = 4;
  start(limits);
  ASSERT_EQ(m_server->connectionsAllowed(), 4u);
  // Kept alive: one that signed in, then two that did not.
  RawConnection signedIn("127.0.0.2", m_port);
  ASSERT_TRUE(signedIn.send(get("/signed")));
  ASSERT_EQ(signedIn.read(kWaitMs).status, 200);
  std::vector<std::unique_ptr<RawConnection>> others;
  for (int i = 0; i < 2; ++i) {
    others.emplace_back(new RawConnection("127.0.0.3", m_port));
    ASSERT_TRUE(others.back()->send(get("/fast")));
    ASSERT_EQ(others.back()->read(kWaitMs).status, 200);
  }
  // Idle newcomers that never send a request, then one that does: each
  // near the limit closes the oldest that never completed a request.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 6; ++i)
    idle.emplace_back(new RawConnection("127.0.0." + std::to_string(4 + i), m_port));
  EXPECT_EQ(ask("/fast", "127.0.0.20").status, 200) << "no room made for a new request";
  std::string rest;
  EXPECT_TRUE(idle.front()->readToClose(rest, kWaitMs)) << "the oldest idle one stayed";
  // With none of those left, the oldest that never signed in goes.
  idle.clear();
  for (int i = 0; i < 4; ++i) {
    RawConnection next("127.0.0." + std::to_string(30 + i), m_port);
    ASSERT_TRUE(next.send(get("/fast")));
    ASSERT_EQ(next.read(kWaitMs).status, 200) << i;
  }
  EXPECT_TRUE(others.front()->readToClose(rest, kWaitMs)) << "an unsigned one stayed";
  ASSERT_TRUE(signedIn.send(get("/signed"))) << "the signed-in connection was closed";
  EXPECT_EQ(signedIn.read(kWaitMs).status, 200) << "the signed-in connection was closed";
}

// A client socket that reads nothing, with a small receive buffer, so the
// server's side holds what is not taken.
class NonReadingClient {
 public:
  NonReadingClient(int port, const std::string& request) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int size = 4096;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~NonReadingClient() {
    if (m_fd >= 0)
      close(m_fd);
  }
  bool connected() const { return m_fd >= 0; }
  // Reads until `text` has come, then no more until drainToEnd.
  bool readUntil(const std::string& text, int timeoutMs) {
    std::string data;
    char buffer[256];
    while (data.find(text) == std::string::npos) {
      struct pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0)
        return false;
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0)
        return false;
      data.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads, now, until the end: ECONNRESET for a reset, 0 for a close, -1
  // when nothing ended within `timeoutMs`.
  int drainToEnd(int timeoutMs) {
    char buffer[16384];
    for (;;) {
      struct pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0)
        return -1;
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n == 0)
        return 0;
      if (n < 0)
        return errno;
    }
  }

 private:
  int m_fd = -1;
};

TEST_F(HttpServerTest, AStreamNotReadIsCutPast64KiBUnsent) {
  start(http::ServerLimits());
  NonReadingClient client(m_port, get("/stream"));
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.readUntil("first\n", kWaitMs));
  std::shared_ptr<http::ResponseStream> stream;
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    stream = m_stream;
  }
  ASSERT_TRUE(stream);
  // Written as fast as it takes: what the client's side, the kernel's
  // small send buffer and the server's connection hold, then 64 KiB.
  const std::string line = "data: " + std::string(1000, 'x') + "\n\n";
  size_t written = 0;
  while (written < (16u << 20) && stream->write(line)) {
    written += line.size();
    if (written % (64 * line.size()) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(written, 384u * 1024) << "a stream that is not read held " << (written >> 10)
                                  << " KiB before it was cut, not under 384 KiB";
  // Reset at once, not closed in order nor left to the idle time: a
  // close in order would leave the unsent bytes queued in the kernel.
  const int end = client.drainToEnd(kWaitMs);
  EXPECT_NE(end, -1) << "the cut stream stayed open";
  EXPECT_EQ(end, ECONNRESET) << "the cut stream was closed, not reset";
}

TEST_F(HttpServerTest, StreamsPastHalfOf4ConnectionsAreAnswered503) {
  http::ServerLimits limits;
  limits.maxConnections = 4;
  start(limits);
  ASSERT_EQ(m_server->streamsAllowed(), 2u);
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 2; ++i) {
    streams.emplace_back(new RawConnection("127.0.0.1", m_port));
    ASSERT_TRUE(streams.back()->send(get("/stream")));
    std::string data;
    ASSERT_TRUE(streams.back()->readUntil("first\n", data, kWaitMs)) << i;
  }
  const RawAnswer third = ask("/stream");
  EXPECT_EQ(third.status, 503);
  EXPECT_EQ(third.header("Retry-After"), "1");
  // A stream whose client goes gives its place back, once a write finds
  // the client gone (as the feed's heartbeats do).
  streams.front().reset();
  int status = 0;
  for (int i = 0; i < 300 && status != 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(m_streamMutex);
      m_streams.front()->write("ping\n");
    }
    RawConnection again("127.0.0.1", m_port);
    std::string data;
    if (again.send(get("/stream")) && again.readUntil("first\n", data, 1000))
      status = 200;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 200) << "a stream's place was never given back";
}

TEST(OncePerIntervalTest, OneLineAMinuteWithTheHeldBackCounted) {
  http::OncePerInterval once(std::chrono::minutes(1));
  const auto t0 = http::OncePerInterval::Clock::time_point() + std::chrono::hours(1);
  unsigned heldBack = 99;
  EXPECT_TRUE(once.allow(t0, heldBack));
  EXPECT_EQ(heldBack, 0u);
  EXPECT_FALSE(once.allow(t0 + std::chrono::seconds(1), heldBack));
  EXPECT_FALSE(once.allow(t0 + std::chrono::seconds(59), heldBack));
  EXPECT_TRUE(once.allow(t0 + std::chrono::seconds(60), heldBack));
  EXPECT_EQ(heldBack, 2u);
  EXPECT_FALSE(once.allow(t0 + std::chrono::seconds(119), heldBack));
  EXPECT_TRUE(once.allow(t0 + std::chrono::seconds(200), heldBack));
  EXPECT_EQ(heldBack, 1u);
}

TEST(WorkerPoolTest, StopRunsTheJobsAlreadyQueued) {
  http::WorkerPool pool(1, 8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> running;
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.post([&, released] {
    running.set_value();
    released.wait();
    ++ran;
  }));
  running.get_future().wait();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pool.post([&ran] { ++ran; }));
  std::thread stopping([&pool] { pool.stop(); });
  // Released only once the pool stops: a post is refused from then on.
  int posted = 4;
  while (pool.post([&ran] { ++ran; }))
    ++posted;
  release.set_value();
  stopping.join();
  EXPECT_EQ(ran, posted) << "queued jobs were dropped at stop";
  EXPECT_FALSE(pool.post([] {})) << "a stopped pool takes no more";
}

}  // namespace
