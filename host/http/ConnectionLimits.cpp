/*
 * What bounds the connections: the descriptor limit shared among the
 * listeners, the whole-request and header deadlines, and the room made
 * for a client with credentials when a listener is nearly full.
 */
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/http/ServerState.h"

namespace http {

namespace {

// Lets this process hold as many descriptors as the connections need.
void raiseDescriptorLimit(rlim_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
    return;
  limit.rlim_cur =
      limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Descriptors this process holds now.
unsigned openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return 0;
  unsigned count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.')
      ++count;
  }
  closedir(dir);
  // Less the one that reads the folder.
  return count > 0 ? count - 1 : 0;
}

// Kept free of connections: per worker the store, the audit trail and the
// users file, and beside them the log, the change feed's store connection,
// pipes and what the plug-in opens.
unsigned descriptorReserve(unsigned workers) {
  return 16 + 3 * workers;
}

// Each daemon's own: its epoll set and its wake-up channel.
const unsigned kDaemonDescriptors = 3;

bool outOfDescriptors(const std::string& line) {
  return line.find("resource limit") != std::string::npos ||
         line.find(std::strerror(EMFILE)) != std::string::npos ||
         line.find(std::strerror(ENFILE)) != std::string::npos;
}

}  // namespace

// At start: raises the descriptor limit for the connections wanted, then
// shares what it leaves among the listeners.
void HttpServer::Impl::fitDescriptors() {
  const unsigned daemonCount = static_cast<unsigned>(std::max<size_t>(1, daemons.size()));
  const unsigned reserve =
      descriptorReserve(limits.workers + limits.writers) + kDaemonDescriptors * daemonCount;
  raiseDescriptorLimit(static_cast<rlim_t>(limits.maxConnections) * daemonCount + reserve + 64);
  shareDescriptors(daemonCount, reserve);
}

// The connections each listener takes follow the descriptor limit: what
// is left after those open now and the reserve, shared by the listeners.
void HttpServer::Impl::shareDescriptors(unsigned daemonCount, unsigned reserve) {
  struct rlimit limit;
  rlim_t have = RLIM_INFINITY;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
    have = limit.rlim_cur;
  const rlim_t used = static_cast<rlim_t>(openDescriptors()) + reserve;
  const rlim_t left = have == RLIM_INFINITY ? RLIM_INFINITY : (have > used ? have - used : 0);
  const rlim_t each = left == RLIM_INFINITY ? limits.maxConnections : left / daemonCount;
  connectionsAllowed =
      static_cast<unsigned>(std::max<rlim_t>(2, std::min<rlim_t>(limits.maxConnections, each)));
  // No address may take every place.
  perAddressAllowed = std::max(
      1u, std::min(limits.maxConnectionsPerAddress, connectionsAllowed - connectionsAllowed / 4));
  // Nor may streams, which stay open.
  streamsAllowed = std::max(1u, connectionsAllowed / 2);
  if (connectionsAllowed < limits.maxConnections) {
    log("rp-host: " + std::to_string(have) + " descriptors allowed: up to " +
        std::to_string(connectionsAllowed) + " connections (" + std::to_string(perAddressAllowed) +
        " per address, " + std::to_string(streamsAllowed) + " streams) per listener");
  }
}

// The whole-request deadline: libmicrohttpd has only the idle one, so a
// client that sends a byte now and then would hold its connection for
// good. Shutting the descriptor down makes the event loop close it.
void HttpServer::Impl::runTimer() {
  std::unique_lock<std::mutex> lock(connectionsMutex);
  while (!timerStop) {
    timerWake.wait_for(lock, std::chrono::milliseconds(250));
    const Clock::time_point now = Clock::now();
    const auto limit = std::chrono::seconds(limits.requestSeconds);
    for (ConnectionState* connection : connections) {
      if (connection->receiving && (now - connection->since > limit || now > connection->headersBy))
        cut(*connection);
    }
  }
}

// With connectionsMutex held. Shutting the descriptor down makes the
// event loop close it.
void HttpServer::Impl::cut(ConnectionState& connection) {
  if (connection.cut)
    return;
  shutdown(connection.fd, SHUT_RDWR);
  connection.cut = true;
}

// With connectionsMutex held, when `daemon` nears its limit: closes the
// connection that is least likely a client with valid credentials, so
// one that comes with them finds room. First the oldest that never
// completed a request, then the oldest idle one that never signed in.
void HttpServer::Impl::makeRoom(const Daemon& daemon, const ConnectionState* fresh) {
  ConnectionState* victim = nullptr;
  auto rank = [](const ConnectionState& c) { return c.completed == 0 ? 0 : 1; };
  for (ConnectionState* connection : connections) {
    if (connection == fresh || connection->daemon != &daemon || connection->cut ||
        !connection->receiving || connection->signedIn)
      continue;
    if (connection->completed != 0 && connection->headersBy != Clock::time_point::max())
      continue;  // a request of a known client on its way
    if (victim == nullptr || rank(*connection) < rank(*victim) ||
        (rank(*connection) == rank(*victim) && connection->accepted < victim->accepted))
      victim = connection;
  }
  if (victim != nullptr)
    cut(*victim);
}

// Room is made once fewer than this many are left.
unsigned HttpServer::Impl::headroom() const {
  return std::max(1u, connectionsAllowed / 8);
}

void HttpServer::Impl::onLog(void* cls, const char* format, va_list args) {
  Impl* impl = static_cast<Impl*>(cls);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line(text);
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  // Only the lack of descriptors is news here; the rest is each client's own.
  if (!outOfDescriptors(line))
    return;
  unsigned heldBack = 0;
  if (!impl->descriptorLines.allow(Clock::now(), heldBack))
    return;
  std::string said = "rp-host: out of descriptors: " + line;
  if (heldBack != 0)
    said += " (" + std::to_string(heldBack) + " more in the last minute)";
  impl->log(said);
}

}  // namespace http
