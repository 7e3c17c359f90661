#include "host/http/HttpServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "host/base/UniqueFd.h"
#include "host/http/OncePerInterval.h"
#include "host/http/StreamState.h"
#include "host/http/WorkerPool.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// TLS 1.2 and 1.3 only; in TLS 1.2 only AEAD ciphers (no CBC, no SHA-1
// MAC) over an ECDHE key exchange, so every session has forward secrecy.
const char kTlsPriorities[] =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:"
    "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA";

const char kStrictTransportSecurity[] = "max-age=31536000";

bool isLoopbackAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
      return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

std::string numericAddress(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6))
      inet_ntop(AF_INET, &in6.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &in6, text, sizeof text);
  }
  return text;
}

int portOf(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return 0;
}

// `fd` when it is a listening stream socket bound to `wanted`'s address
// and to `port` (any port for 0); else it is closed and none is returned.
UniqueFd adoptListener(int fd, const addrinfo& wanted, int port) {
  UniqueFd inherited(fd);
  if (!inherited.valid())
    return inherited;
  int type = 0;
  int listening = 0;
  socklen_t size = sizeof type;
  sockaddr_storage bound;
  socklen_t length = sizeof bound;
  const sockaddr* address = reinterpret_cast<const sockaddr*>(&bound);
  const bool fits = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM &&
                    (size = sizeof listening,
                     getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size)) == 0 &&
                    listening != 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
                    bound.ss_family == wanted.ai_family &&
                    numericAddress(address) == numericAddress(wanted.ai_addr) &&
                    (port == 0 || portOf(address) == port);
  if (!fits || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
    inherited.reset();
  return inherited;
}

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

struct HttpServer::Impl {
  struct Daemon;

  // One per TCP connection, from its start to its close. The fields the
  // timer reads change under connectionsMutex.
  struct ConnectionState {
    Daemon* daemon = nullptr;
    int fd = -1;
    // Receiving: a request is on its way (or awaited) and the deadline runs.
    bool receiving = true;
    Clock::time_point since;
    Clock::time_point accepted;
    // The headers of the request on its way must be whole by then.
    Clock::time_point headersBy = Clock::time_point::max();
    unsigned completed = 0;  // requests answered on it
    bool signedIn = false;   // one of them carried valid credentials
    bool cut = false;
    std::string target;  // the request line's target, from the URI callback
    // The stream it sends, if any: told when the socket goes.
    std::shared_ptr<ResponseStream::State> stream;
  };

  // One per request on a connection.
  struct RequestState {
    bool started = false;
    bool refused = false;  // answered before its body: nothing more is handled
    bool dispatched = false;
    std::mutex mutex;  // the worker's answer, handed to the event thread
    bool answered = false;
    Response response;
    Request request;
  };

  struct StreamHandle {
    Impl* impl;
    Daemon* daemon;  // whose streams count it; null when none does
    std::shared_ptr<ResponseStream::State> state;
  };

  struct Daemon {
    Impl* impl = nullptr;
    ListenSpec spec;
    Listener listener;
    UniqueFd socket;
    MHD_Daemon* mhd = nullptr;
    // Under connectionsMutex: its connections now.
    unsigned open = 0;
    // Under streamsMutex: its streams now.
    unsigned streams = 0;
  };

  ServerLimits limits;
  Handler handler;
  std::vector<std::unique_ptr<Daemon>> daemons;
  std::vector<Listener> listeners;
  std::unique_ptr<WorkerPool> pool;
  std::atomic<bool> stopping{false};
  bool started = false;
  bool stopped = false;
  // What the descriptor limit allows each listener, set at start.
  unsigned connectionsAllowed = 0;
  unsigned perAddressAllowed = 0;
  unsigned streamsAllowed = 0;
  LogSink log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  OncePerInterval descriptorLines{std::chrono::minutes(1)};

  std::mutex connectionsMutex;
  std::set<ConnectionState*> connections;
  std::condition_variable timerWake;
  bool timerStop = false;
  std::thread timer;

  std::mutex flightMutex;
  std::condition_variable flightDone;
  size_t inFlight = 0;

  std::mutex streamsMutex;
  std::set<std::shared_ptr<ResponseStream::State>> streams;

  Impl(const ServerLimits& l, Handler h) : limits(l), handler(std::move(h)) {}

  // The whole-request deadline: libmicrohttpd has only the idle one, so a
  // client that sends a byte now and then would hold its connection for
  // good. Shutting the descriptor down makes the event loop close it.
  void runTimer() {
    std::unique_lock<std::mutex> lock(connectionsMutex);
    while (!timerStop) {
      timerWake.wait_for(lock, std::chrono::milliseconds(250));
      const Clock::time_point now = Clock::now();
      const auto limit = std::chrono::seconds(limits.requestSeconds);
      for (ConnectionState* connection : connections) {
        if (connection->receiving &&
            (now - connection->since > limit || now > connection->headersBy))
          cut(*connection);
      }
    }
  }

  // With connectionsMutex held. Shutting the descriptor down makes the
  // event loop close it.
  static void cut(ConnectionState& connection) {
    if (connection.cut)
      return;
    shutdown(connection.fd, SHUT_RDWR);
    connection.cut = true;
  }

  // With connectionsMutex held, when `daemon` nears its limit: closes the
  // connection that is least likely a client with valid credentials, so
  // one that comes with them finds room. First the oldest that never
  // completed a request, then the oldest idle one that never signed in.
  void makeRoom(const Daemon& daemon, const ConnectionState* fresh) {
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
  unsigned headroom() const { return std::max(1u, connectionsAllowed / 8); }

  static void onLog(void* cls, const char* format, va_list args) {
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

  static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    Daemon* daemon = static_cast<Daemon*>(cls);
    Impl* impl = daemon->impl;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* state = new ConnectionState;
      state->daemon = daemon;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      state->fd = info != nullptr ? info->connect_fd : -1;
      state->since = Clock::now();
      state->accepted = state->since;
      state->headersBy = state->since + std::chrono::seconds(impl->limits.headerSeconds);
      *socketContext = state;
      std::lock_guard<std::mutex> lock(impl->connectionsMutex);
      impl->connections.insert(state);
      ++daemon->open;
      if (daemon->open + impl->headroom() > impl->connectionsAllowed)
        impl->makeRoom(*daemon, state);
      return;
    }
    auto* state = static_cast<ConnectionState*>(*socketContext);
    if (state == nullptr)
      return;
    {
      // Called before the descriptor is closed: the timer never sees a
      // number that was given to another connection.
      std::lock_guard<std::mutex> lock(impl->connectionsMutex);
      impl->connections.erase(state);
      --daemon->open;
    }
    if (state->stream) {
      std::lock_guard<std::mutex> lock(state->stream->mutex);
      state->stream->fd = -1;
    }
    delete state;
    *socketContext = nullptr;
  }

  static ConnectionState* connectionState(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
  }

  void setReceiving(MHD_Connection* connection, bool receiving) {
    ConnectionState* state = connectionState(connection);
    if (state == nullptr)
      return;
    std::lock_guard<std::mutex> lock(connectionsMutex);
    state->receiving = receiving;
    state->since = Clock::now();
  }

  // Whole headers end the short deadline.
  void headersArrived(MHD_Connection* connection) {
    ConnectionState* state = connectionState(connection);
    if (state == nullptr)
      return;
    std::lock_guard<std::mutex> lock(connectionsMutex);
    state->headersBy = Clock::time_point::max();
  }

  static void* onUri(void* cls, const char* uri, MHD_Connection* connection) {
    Impl* impl = static_cast<Daemon*>(cls)->impl;
    ConnectionState* state = connectionState(connection);
    if (state != nullptr) {
      state->target = uri != nullptr ? uri : "";
      // The first request's headers count from the accept, later ones'
      // from their request line.
      std::lock_guard<std::mutex> lock(impl->connectionsMutex);
      if (state->completed != 0 && !state->signedIn)
        state->headersBy = Clock::now() + std::chrono::seconds(impl->limits.headerSeconds);
    }
    return nullptr;
  }

  static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode) {
    Impl* impl = static_cast<Daemon*>(cls)->impl;
    auto* request = static_cast<RequestState*>(*requestContext);
    *requestContext = nullptr;
    impl->setReceiving(connection, true);
    if (ConnectionState* state = connectionState(connection)) {
      std::lock_guard<std::mutex> lock(impl->connectionsMutex);
      ++state->completed;
      state->headersBy = Clock::time_point::max();
    }
    if (request == nullptr)
      return;
    const bool dispatched = request->dispatched;
    delete request;
    if (dispatched) {
      std::lock_guard<std::mutex> lock(impl->flightMutex);
      --impl->inFlight;
      impl->flightDone.notify_all();
    }
  }

  static MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Headers*>(cls)->emplace_back(key != nullptr ? key : "",
                                             value != nullptr ? value : "");
    return MHD_YES;
  }

  static ssize_t readStream(void* cls, uint64_t, char* buffer, size_t max) {
    auto* handle = static_cast<StreamHandle*>(cls);
    ResponseStream::State& state = *handle->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.cutShort)
      return MHD_CONTENT_READER_END_WITH_ERROR;
    if (!state.unsent.empty()) {
      const size_t n = std::min(max, state.unsent.size());
      std::memcpy(buffer, state.unsent.data(), n);
      state.unsent.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    if (state.ended || state.connection == nullptr)
      return MHD_CONTENT_READER_END_OF_STREAM;
    // Nothing to send: the connection waits, off the event loop, until a
    // write or the end wakes it.
    state.suspended = true;
    MHD_suspend_connection(state.connection);
    return 0;
  }

  static void freeStream(void* cls) {
    auto* handle = static_cast<StreamHandle*>(cls);
    {
      std::lock_guard<std::mutex> lock(handle->state->mutex);
      handle->state->connection = nullptr;
      handle->state->suspended = false;
      handle->state->ended = true;
    }
    {
      std::lock_guard<std::mutex> lock(handle->impl->streamsMutex);
      handle->impl->streams.erase(handle->state);
      if (handle->daemon != nullptr)
        --handle->daemon->streams;
    }
    delete handle;
  }

  // A stream past what the descriptors allow is ended and answered 503.
  bool takeStream(Daemon& daemon, const std::shared_ptr<ResponseStream::State>& state) {
    {
      std::lock_guard<std::mutex> lock(streamsMutex);
      if (daemon.streams < streamsAllowed) {
        ++daemon.streams;
        streams.insert(state);
        return true;
      }
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->ended = true;
    return false;
  }

  // Binds a stream to its connection's socket: a small send buffer, so a
  // client that does not read holds little in the kernel, and the socket
  // the stream resets when it is cut.
  void bindStream(MHD_Connection* connection, const std::shared_ptr<ResponseStream::State>& state) {
    ConnectionState* owner = connectionState(connection);
    if (owner == nullptr)
      return;
    const int size = ResponseStream::State::kSendBuffer;
    setsockopt(owner->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    owner->stream = state;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->fd = owner->fd;
    // Cut before it was bound.
    state->resetSocket();
  }

  MHD_Result queue(MHD_Connection* connection, Response& response) {
    MHD_Response* mhd = nullptr;
    ConnectionState* owner = connectionState(connection);
    if (response.stream && owner != nullptr &&
        !takeStream(*owner->daemon, response.stream->state()))
      return refuse(connection, 503, "too many event streams; try again later", "1");
    if (response.stream) {
      auto* handle = new StreamHandle{this, owner != nullptr ? owner->daemon : nullptr,
                                      response.stream->state()};
      {
        std::lock_guard<std::mutex> lock(handle->state->mutex);
        handle->state->connection = connection;
      }
      bindStream(connection, handle->state);
      if (owner == nullptr) {
        std::lock_guard<std::mutex> lock(streamsMutex);
        streams.insert(handle->state);
      }
      // The block is unused for a chunked answer, which goes out through
      // the connection's own buffer.
      mhd =
          MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, readStream, handle, freeStream);
      if (mhd == nullptr)
        freeStream(handle);
      if (stopping) {
        std::lock_guard<std::mutex> lock(handle->state->mutex);
        handle->state->ended = true;
      }
    } else {
      mhd = MHD_create_response_from_buffer(response.body.size(), &response.body[0],
                                            MHD_RESPMEM_MUST_COPY);
    }
    if (mhd == nullptr)
      return MHD_NO;
    for (const auto& header : response.headers)
      MHD_add_response_header(mhd, header.first.c_str(), header.second.c_str());
    // A browser that reached us over HTTPS beyond loopback keeps to HTTPS
    // for a year; on loopback plain HTTP serves too, and must stay usable.
    if (owner != nullptr && owner->daemon != nullptr && owner->daemon->spec.tls &&
        !owner->daemon->listener.loopback)
      MHD_add_response_header(mhd, "Strict-Transport-Security", kStrictTransportSecurity);
    if (stopping)
      MHD_add_response_header(mhd, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result result = MHD_queue_response(connection, response.status, mhd);
    MHD_destroy_response(mhd);
    return result;
  }

  MHD_Result refuse(MHD_Connection* connection, int status, const std::string& message,
                    const std::string& retryAfter = "") {
    Response response;
    response.status = status;
    response.setBody("{\"error\":\"" + message + "\"}", "application/json");
    response.setHeader(MHD_HTTP_HEADER_CONNECTION, "close");
    if (!retryAfter.empty())
      response.setHeader("Retry-After", retryAfter);
    return queue(connection, response);
  }

  static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char* upload,
                              size_t* uploadSize, void** requestContext) {
    Daemon* daemon = static_cast<Daemon*>(cls);
    return daemon->impl->handleRequest(*daemon, connection, url, method, upload, uploadSize,
                                       requestContext);
  }

  MHD_Result handleRequest(Daemon& daemon, MHD_Connection* connection, const char* url,
                           const char* method, const char* upload, size_t* uploadSize,
                           void** requestContext) {
    auto* request = static_cast<RequestState*>(*requestContext);
    if (request == nullptr) {
      request = new RequestState;
      *requestContext = request;
    }
    if (!request->started) {
      request->started = true;
      headersArrived(connection);
      // Refused before a byte of the body is read.
      const char* length =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      if (length != nullptr && std::strtoull(length, nullptr, 10) > limits.maxBody) {
        request->refused = true;
        return refuse(connection, 413, "the body is larger than the server takes");
      }
      Request& r = request->request;
      r.method = method != nullptr ? method : "";
      ConnectionState* state = connectionState(connection);
      const std::string target =
          state != nullptr && !state->target.empty() ? state->target : (url != nullptr ? url : "");
      const size_t mark = target.find('?');
      r.path = target.substr(0, mark);
      if (mark != std::string::npos)
        r.query = target.substr(mark + 1);
      MHD_get_connection_values(connection, MHD_HEADER_KIND, addHeader, &r.headers);
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      if (info != nullptr && info->client_addr != nullptr)
        r.clientAddress = numericAddress(info->client_addr);
      r.listener = &daemon.listener;
      return MHD_YES;
    }
    if (request->refused) {
      *uploadSize = 0;
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      // A chunked body has no length to check first: past the limit the
      // connection closes and nothing more is read.
      if (request->request.body.size() + *uploadSize > limits.maxBody)
        return MHD_NO;
      request->request.body.append(upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    if (!request->dispatched) {
      if (stopping)
        return refuse(connection, 503, "the server is stopping");
      setReceiving(connection, false);
      request->dispatched = true;
      {
        std::lock_guard<std::mutex> lock(flightMutex);
        ++inFlight;
      }
      MHD_suspend_connection(connection);
      const bool posted = pool->post([this, request, connection] {
        Response response;
        try {
          response = handler(request->request);
        } catch (const std::exception& e) {
          response = Response();
          response.status = 500;
          response.setBody("{\"error\":\"the server failed\"}", "application/json");
        }
        {
          std::lock_guard<std::mutex> lock(request->mutex);
          request->response = std::move(response);
          request->answered = true;
        }
        MHD_resume_connection(connection);
      });
      if (!posted) {
        std::lock_guard<std::mutex> lock(request->mutex);
        request->response.status = 503;
        request->response.setBody("{\"error\":\"the server is busy; try again\"}",
                                  "application/json");
        request->response.setHeader("Retry-After", "1");
        request->answered = true;
        MHD_resume_connection(connection);
      }
      return MHD_YES;
    }
    std::unique_lock<std::mutex> lock(request->mutex);
    if (!request->answered)
      return MHD_YES;
    Response response = std::move(request->response);
    lock.unlock();
    if (response.signedIn) {
      if (ConnectionState* state = connectionState(connection)) {
        std::lock_guard<std::mutex> connectionsLock(connectionsMutex);
        state->signedIn = true;
      }
    }
    return queue(connection, response);
  }

  bool startDaemon(Daemon& daemon, std::string& error) {
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, daemon.socket.get(), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits.connectionMemory),
         nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connectionsAllowed), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(perAddressAllowed), nullptr},
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&onLog), this},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(limits.idleSeconds), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection), &daemon},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), &daemon},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&onUri), &daemon},
    };
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (daemon.spec.tls) {
      flags |= MHD_USE_TLS;
      options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, &daemon.spec.certPem[0]});
      options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, &daemon.spec.keyPem[0]});
      options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    daemon.mhd = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, &daemon, MHD_OPTION_ARRAY,
                                  options.data(), MHD_OPTION_END);
    if (daemon.mhd == nullptr) {
      error = "cannot serve " + daemon.listener.origin() +
              (daemon.spec.tls ? " (is the certificate or key unusable?)" : "");
      return false;
    }
    // The daemon owns the socket from now on.
    daemon.socket.release();
    return true;
  }

  // The connections each listener takes follow the descriptor limit: what
  // is left after those open now and the reserve, shared by the listeners.
  void shareDescriptors(unsigned daemonCount, unsigned reserve) {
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
          std::to_string(connectionsAllowed) + " connections (" +
          std::to_string(perAddressAllowed) + " per address, " + std::to_string(streamsAllowed) +
          " streams) per listener");
    }
  }

  // `kept`: where the listening sockets go, copied, when they are kept.
  void stop(std::vector<int>* kept = nullptr) {
    if (stopped)
      return;
    stopped = true;
    stopping = true;
    if (!started)
      return;
    // The event thread lets go of a quiesced socket on its own time: it
    // is closed only once the daemon is gone.
    for (auto& daemon : daemons) {
      const MHD_socket listening = MHD_quiesce_daemon(daemon->mhd);
      if (kept != nullptr)
        kept->push_back(listening != MHD_INVALID_SOCKET ? fcntl(listening, F_DUPFD_CLOEXEC, 3)
                                                        : -1);
      if (listening != MHD_INVALID_SOCKET) {
        // Refuses new connections at once instead of letting them queue.
        if (kept == nullptr)
          shutdown(listening, SHUT_RDWR);
        daemon->socket.reset(listening);
      }
    }
    {
      std::lock_guard<std::mutex> lock(streamsMutex);
      for (const auto& state : streams) {
        std::lock_guard<std::mutex> streamLock(state->mutex);
        state->ended = true;
        state->wake();
      }
    }
    {
      std::unique_lock<std::mutex> lock(flightMutex);
      flightDone.wait_for(lock, std::chrono::seconds(limits.stopSeconds),
                          [this] { return inFlight == 0; });
    }
    // A plug-in call still running cannot be cut short; its connection
    // must be resumed before the daemon goes, and may send its answer.
    pool->stop();
    {
      std::unique_lock<std::mutex> lock(flightMutex);
      flightDone.wait_for(lock, std::chrono::seconds(2), [this] { return inFlight == 0; });
    }
    {
      std::lock_guard<std::mutex> lock(connectionsMutex);
      timerStop = true;
    }
    timerWake.notify_all();
    timer.join();
    for (auto& daemon : daemons) {
      MHD_stop_daemon(daemon->mhd);
      daemon->socket.reset();
    }
  }
};

HttpServer::HttpServer(const ServerLimits& limits, Handler handler)
    : m_impl(new Impl(limits, std::move(handler))) {}

HttpServer::~HttpServer() {
  m_impl->stop();
}

bool HttpServer::listen(const ListenSpec& spec, std::string& error) {
  const std::string shown =
      (spec.host.find(':') != std::string::npos ? "[" + spec.host + "]" : spec.host) + ":" +
      std::to_string(spec.port);
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int looked =
      getaddrinfo(spec.host.c_str(), std::to_string(spec.port).c_str(), &hints, &found);
  if (looked != 0 || found == nullptr) {
    error = "cannot listen on " + shown + ": " + gai_strerror(looked);
    return false;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
  UniqueFd socketFd = adoptListener(spec.inheritedFd, *found, spec.port);
  if (!socketFd.valid()) {
    socketFd.reset(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socketFd.valid()) {
      error = "cannot listen on " + shown + ": " + std::strerror(errno);
      return false;
    }
    // SO_REUSEADDR only lets a restart bind while old connections linger;
    // without SO_REUSEPORT a port that is served stays refused.
    const int on = 1;
    setsockopt(socketFd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (found->ai_family == AF_INET6)
      setsockopt(socketFd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(socketFd.get(), found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(socketFd.get(), SOMAXCONN) != 0) {
      error = "cannot listen on " + shown + ": " + std::strerror(errno);
      return false;
    }
  }
  sockaddr_storage bound;
  socklen_t length = sizeof bound;
  if (getsockname(socketFd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    error = "cannot listen on " + shown + ": " + std::strerror(errno);
    return false;
  }
  auto daemon = std::unique_ptr<Impl::Daemon>(new Impl::Daemon);
  daemon->impl = m_impl.get();
  daemon->spec = spec;
  daemon->socket = std::move(socketFd);
  daemon->listener.scheme = spec.tls ? "https" : "http";
  daemon->listener.host = numericAddress(reinterpret_cast<sockaddr*>(&bound));
  daemon->listener.port = portOf(reinterpret_cast<sockaddr*>(&bound));
  daemon->listener.loopback = isLoopbackAddress(reinterpret_cast<sockaddr*>(&bound));
  m_impl->listeners.push_back(daemon->listener);
  m_impl->daemons.push_back(std::move(daemon));
  return true;
}

const std::vector<Listener>& HttpServer::listeners() const {
  return m_impl->listeners;
}

bool HttpServer::start(std::string& error) {
  Impl& impl = *m_impl;
  const unsigned daemons = static_cast<unsigned>(std::max<size_t>(1, impl.daemons.size()));
  const unsigned reserve = descriptorReserve(impl.limits.workers) + kDaemonDescriptors * daemons;
  raiseDescriptorLimit(static_cast<rlim_t>(impl.limits.maxConnections) * daemons + reserve + 64);
  impl.shareDescriptors(daemons, reserve);
  impl.pool.reset(new WorkerPool(impl.limits.workers, impl.limits.maxQueued));
  impl.timer = std::thread([&impl] { impl.runTimer(); });
  impl.started = true;
  for (auto& daemon : impl.daemons) {
    if (!impl.startDaemon(*daemon, error)) {
      // Only the daemons that run are stopped.
      impl.daemons.erase(
          std::remove_if(impl.daemons.begin(), impl.daemons.end(),
                         [](const std::unique_ptr<Impl::Daemon>& d) { return d->mhd == nullptr; }),
          impl.daemons.end());
      impl.stop();
      return false;
    }
  }
  return true;
}

void HttpServer::stop() {
  m_impl->stop();
}

std::vector<int> HttpServer::stopKeepingListeners() {
  std::vector<int> kept;
  m_impl->stop(&kept);
  return kept;
}

void HttpServer::setLog(LogSink log) {
  m_impl->log = std::move(log);
}

unsigned HttpServer::connectionsAllowed() const {
  return m_impl->connectionsAllowed;
}

unsigned HttpServer::streamsAllowed() const {
  return m_impl->streamsAllowed;
}

}  // namespace http
