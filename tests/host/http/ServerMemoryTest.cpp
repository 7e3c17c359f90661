// What the host's HTTP server holds, in this process and in the kernel, for
// many clients at once: event streams whose clients never read while
// changes flow, and idle kept-alive connections. Run alone (the figures are
// the whole process's), on loopback, each case in a process of its own as
// ctest runs them: a case after another reuses what that one freed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/http/HttpServer.h"
#include "tests/host/support/RawClient.h"

namespace {

const int kWaitMs = 30000;

unsigned openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return 0;
  unsigned count = 0;
  while (const dirent* entry = readdir(dir))
    count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// What the kernel holds for the sockets on local port `port` other than
// its listener, from `ss -tm`: received and queued bytes and the memory
// reserved for them (skmem r + w + f). -1 when ss cannot tell.
long long socketBytes(int port) {
  const std::string command =
      "ss -tmnH state connected '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return -1;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  if (pclose(pipe) != 0)
    return -1;
  long long total = 0;
  for (size_t at = out.find("skmem:("); at != std::string::npos; at = out.find("skmem:(", at)) {
    at += 7;
    const size_t end = out.find(')', at);
    // Fields as "r0,rb131072,t0,tb32768,f0,w0,...".
    for (size_t field = at; field < end;) {
      const size_t comma = std::min(out.find(',', field), end);
      const std::string item = out.substr(field, comma - field);
      size_t digits = 0;
      while (digits < item.size() && !std::isdigit(static_cast<unsigned char>(item[digits])))
        ++digits;
      const std::string name = item.substr(0, digits);
      if (name == "r" || name == "w" || name == "f")
        total += std::atoll(item.c_str() + digits);
      field = comma + 1;
    }
  }
  return total;
}

long residentNowKiB() {
  return residentKiB(static_cast<int>(getpid()));
}

// Spread over loopback addresses, so the limit per address is not what
// refuses them.
std::string sourceFor(unsigned index) {
  return "127.0.0." + std::to_string(10 + index / 50);
}

class ServerMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(RP_TEST_UNDER_EMULATOR)
    GTEST_SKIP() << "the memory figures hold for the plain native build only";
#endif
    raiseOpenFileLimit(8192);
  }
  void TearDown() override {
    if (m_server)
      m_server->stop();
  }

  void start(const http::ServerLimits& limits) {
    m_server.reset(new http::HttpServer(limits, [this](const http::Request& r) {
      http::Response response;
      if (r.path == "/stream") {
        auto stream = std::make_shared<http::ResponseStream>();
        stream->write("first\n");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streams.push_back(stream);
        response.stream = stream;
      } else {
        response.setBody("{\"@odata.id\":\"/redfish/v1\"}", "application/json");
      }
      return response;
    }));
    http::ListenSpec spec;
    spec.host = "127.0.0.1";
    std::string error;
    ASSERT_TRUE(m_server->listen(spec, error)) << error;
    ASSERT_TRUE(m_server->start(error)) << error;
    m_port = m_server->listeners().front().port;
  }

  std::string get(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  std::unique_ptr<http::HttpServer> m_server;
  int m_port = 0;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<http::ResponseStream>> m_streams;
};

TEST_F(ServerMemoryTest, ThreeHundredStreamsNeverReadHoldUnder32MiBHereAnd64MiBInTheKernel) {
  const unsigned kStreams = 300;
  const long kProcessBoundKiB = 32 * 1024;
  const long long kKernelBound = 64ll << 20;
  start(http::ServerLimits());
  ASSERT_GE(m_server->streamsAllowed(), kStreams);
  const long baseKiB = residentNowKiB();
  ASSERT_GT(baseKiB, 0);

  std::vector<std::unique_ptr<RawConnection>> clients;
  for (unsigned i = 0; i < kStreams; ++i) {
    clients.emplace_back(new RawConnection(sourceFor(i), m_port));
    std::string data;
    ASSERT_TRUE(clients.back()->send(get("/stream")) &&
                clients.back()->readUntil("first\n", data, kWaitMs))
        << "stream " << i;
  }
  // From here on no client reads a byte.
  const unsigned withStreams = openDescriptors();
  std::vector<std::shared_ptr<http::ResponseStream>> streams;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    streams = m_streams;
  }
  ASSERT_EQ(streams.size(), kStreams);

  // Changes of about 1 KiB to every stream, a round each 2 ms, until every
  // stream is cut; past a bound the writing stops, so a server without
  // one fails here instead of taking the machine's memory.
  const std::string change = "data: {\"change\":\"" + std::string(1000, 'x') + "\"}\n\n";
  long peakKiB = 0;
  long long peakKernel = -1;
  unsigned open = kStreams;
  size_t rounds = 0;
  const size_t kRounds = 4000;  // about 4 MiB to each stream
  for (; open != 0 && rounds < kRounds; ++rounds) {
    open = 0;
    for (const auto& stream : streams)
      open += stream->write(change);
    if (rounds % 8 == 0) {
      peakKiB = std::max(peakKiB, residentNowKiB() - baseKiB);
      peakKernel = std::max(peakKernel, socketBytes(m_port));
      if (peakKiB > kProcessBoundKiB || peakKernel > kKernelBound)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string figures = " (" + std::to_string(kStreams) + " streams, " +
                              std::to_string(rounds) + " rounds of changes, " +
                              std::to_string(kStreams - open) + " cut)";
  std::printf("%u streams never read: the process +%ld KiB at most, its sockets %lld KiB%s\n",
              kStreams, peakKiB, peakKernel >> 10, figures.c_str());
  EXPECT_LT(peakKiB, kProcessBoundKiB)
      << "the server's process grew by " << (peakKiB >> 10) << " MiB, not under 32 MiB" << figures;
  EXPECT_EQ(open, 0u) << "streams that never read were never cut" << figures;
  if (peakKernel >= 0) {
    EXPECT_LT(peakKernel, kKernelBound) << "the server's sockets held " << (peakKernel >> 20)
                                        << " MiB, not under 64 MiB" << figures;
  }

  // Cut streams are reset and closed by the server at once, not held
  // until their clients close.
  unsigned descriptors = openDescriptors();
  for (int i = 0; i < 1000 && descriptors > withStreams - kStreams + 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    descriptors = openDescriptors();
  }
  EXPECT_LE(descriptors, withStreams - kStreams + 4)
      << (descriptors - (withStreams - kStreams)) << " cut streams' sockets still open";
  if (peakKernel < 0)
    GTEST_SKIP() << "no `ss -tm` here: what the kernel holds was not measured";
  EXPECT_EQ(socketBytes(m_port), 0) << "the kernel still holds the cut streams' data";
}

// Each connection holds libmicrohttpd's memory pool of connectionMemory,
// where its request line and headers must fit; the pool is zeroed whole
// after every request, so a kept-alive connection holds all of it. The
// bound leaves room for what the server keeps beside it, not for another
// buffer of that size.
TEST_F(ServerMemoryTest, AThousandIdleKeptAliveConnectionsAddUnder40MiB) {
  const unsigned kConnections = 1000;
  const long kBoundKiB = 40 * 1024;
  http::ServerLimits limits;
  limits.idleSeconds = 600;
  start(limits);
  ASSERT_GE(m_server->connectionsAllowed(), kConnections);
  // One connection first, so what the server holds once is in the base.
  {
    RawConnection first("127.0.0.9", m_port);
    ASSERT_TRUE(first.send(get("/redfish/v1")));
    ASSERT_EQ(first.read(kWaitMs).status, 200);
  }
  const long baseKiB = residentNowKiB();
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (unsigned i = 0; i < kConnections; ++i) {
    clients.emplace_back(new RawConnection(sourceFor(i), m_port));
    ASSERT_TRUE(clients.back()->send(get("/redfish/v1"))) << i;
    ASSERT_EQ(clients.back()->read(kWaitMs).status, 200) << i;
  }
  const long grownKiB = residentNowKiB() - baseKiB;
  std::printf("%u idle kept-alive connections: the process +%ld KiB (%ld bytes each)\n",
              kConnections, grownKiB, grownKiB * 1024 / kConnections);
  EXPECT_LT(grownKiB, kBoundKiB) << kConnections << " idle kept-alive connections added "
                                 << (grownKiB >> 10) << " MiB, not under 40 MiB";
}

}  // namespace
