/*
 * Opens listening sockets, runs one libmicrohttpd daemon on each, and takes them down in an order
 * that lets running answers finish. listen binds a socket and records a Daemon; start then creates
 * the worker lanes and the timer thread before it starts the daemons. The socket changes owner on
 * the way: a UniqueFd holds it until its daemon runs, libmicrohttpd while it serves, and the
 * UniqueFd again once stop has quiesced the daemon. TLS credentials are asked for at each
 * handshake, so they can be replaced while serving.
 */
#include "host/http/HttpServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/base/UniqueFd.h"
#include "host/http/ServerState.h"
#include "host/http/SocketAddress.h"

namespace http {

namespace {

// TLS 1.2 and 1.3 only; in TLS 1.2 only AEAD ciphers (no CBC, no SHA-1
// MAC) over an ECDHE key exchange, so every session has forward secrecy.
const char kTlsPriorities[] =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:"
    "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA";

// `fd` when it is a listening stream socket bound to `wanted`'s address
// and to `port` (any port for 0); else it is closed and none is returned.
UniqueFd adoptListener(int fd, const addrinfo& wanted, int port) {
  // The default inheritedFd of -1 gives an invalid result, on which listen opens a socket of its
  // own.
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
  // Gives an inherited socket the same two properties that listen asks for when it creates one:
  // closed on exec, and non-blocking.
  if (!fits || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
    inherited.reset();
  return inherited;
}

}  // namespace

// GnuTLS asks on the event thread, at each handshake; MHD keeps the
// connection as the session's pointer, and our state of it from its start.
int HttpServer::Impl::onCertificate(gnutls_session_t session, const gnutls_datum_t*, int,
                                    const gnutls_pk_algorithm_t*, int, gnutls_pcert_st** chain,
                                    unsigned* length, gnutls_privkey_t* key) {
  auto* connection = static_cast<MHD_Connection*>(gnutls_session_get_ptr(session));
  const ConnectionState* state = connection != nullptr ? connectionState(connection) : nullptr;
  // Returning -1 makes GnuTLS fail this handshake; the other connections go on.
  if (state == nullptr || state->daemon == nullptr || !state->daemon->credentials)
    return -1;
  return state->daemon->credentials->current(chain, length, key) ? 0 : -1;
}

bool HttpServer::Impl::startDaemon(Daemon& daemon, std::string& error) {
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_LISTEN_SOCKET, daemon.socket.get(), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits.connectionMemory), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connectionsAllowed), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(perAddressAllowed), nullptr},
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&onLog), this},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(limits.idleSeconds), nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection), &daemon},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), &daemon},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&onUri), &daemon},
  };
  // Suspending must be allowed here, because dispatch suspends a connection while a worker runs
  // its handler.
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (daemon.spec.tls) {
    flags |= MHD_USE_TLS;
    options.push_back(
        {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&Impl::onCertificate)});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  // The array needs an end mark of its own, apart from the one that ends the argument list below,
  // and it must be pushed last.
  options.push_back({MHD_OPTION_END, 0, nullptr});
  // listen leaves the credentials empty when it could not use the pair, so that failure comes out
  // here, as a failed start.
  if (daemon.spec.tls && !daemon.credentials)
    daemon.mhd = nullptr;
  else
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

// `kept`: where the listening sockets go, copied, when they are kept.
void HttpServer::Impl::stop(std::vector<int>* kept) {
  // A second call, such as the destructor's after an explicit stop, does nothing and adds nothing
  // to `kept`.
  if (stopped)
    return;
  stopped = true;
  // From here dispatch answers new requests with 503, and queue adds "Connection: close" to the
  // answers still going out.
  stopping = true;
  if (!started)
    return;
  // The event thread lets go of a quiesced socket on its own time: it
  // is closed only once the daemon is gone.
  for (auto& daemon : daemons) {
    // Quiescing ends accepting and gives the listening socket back, while connections already open
    // go on being served.
    const MHD_socket listening = MHD_quiesce_daemon(daemon->mhd);
    if (kept != nullptr)
      kept->push_back(listening != MHD_INVALID_SOCKET ? fcntl(listening, F_DUPFD_CLOEXEC, 3) : -1);
    if (listening != MHD_INVALID_SOCKET) {
      // Refuses new connections at once instead of letting them queue.
      if (kept == nullptr)
        shutdown(listening, SHUT_RDWR);
      daemon->socket.reset(listening);
    }
  }
  {
    // A dispatched request whose answer is a stream counts as in flight until it completes, so a
    // stream left open would make the wait below last its full time.
    std::lock_guard<std::mutex> lock(streamsMutex);
    for (const auto& state : streams) {
      std::lock_guard<std::mutex> streamLock(state->mutex);
      state->ended = true;
      state->wake();
    }
  }
  {
    // onCompleted lowers the count, so this waits for requests to complete and not just for
    // handlers to return.
    std::unique_lock<std::mutex> lock(flightMutex);
    flightDone.wait_for(lock, std::chrono::seconds(limits.stopSeconds),
                        [this] { return inFlight == 0; });
  }
  // A plug-in call still running cannot be cut short; its connection
  // must be resumed before the daemon goes, and may send its answer.
  lanes->stop();
  {
    // A handler that returned late has only now resumed its connection; this leaves up to two
    // seconds for its answer to go out.
    std::unique_lock<std::mutex> lock(flightMutex);
    flightDone.wait_for(lock, std::chrono::seconds(2), [this] { return inFlight == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    timerStop = true;
  }
  timerWake.notify_all();
  // Joined before the daemons stop, so the timer no longer runs while they close their
  // connections.
  timer.join();
  for (auto& daemon : daemons) {
    MHD_stop_daemon(daemon->mhd);
    daemon->socket.reset();
  }
}

HttpServer::HttpServer(const ServerLimits& limits, Handler handler)
    : m_impl(new Impl(limits, std::move(handler))) {}

HttpServer::~HttpServer() {
  m_impl->stop();
}

bool HttpServer::listen(const ListenSpec& spec, std::string& error) {
  // Used in error messages only, with the port as asked for, since the real one is not known yet.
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
  // Only the first address the lookup found is compared or bound.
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
  // The socket is asked for its address because port 0 lets the system choose; `listener` then
  // holds the port it really got.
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
  if (spec.tls) {
    auto credentials = std::make_shared<TlsCredentials>();
    std::string unusable;
    // An unusable pair fails the start, as it always did.
    if (credentials->replace(spec.certPem, spec.keyPem, unusable))
      daemon->credentials = credentials;
  }
  m_impl->listeners.push_back(daemon->listener);
  // The Daemon stays at one address while the vector grows, which matters because the callbacks
  // and Request::listener keep pointers to it.
  m_impl->daemons.push_back(std::move(daemon));
  return true;
}

const std::vector<Listener>& HttpServer::listeners() const {
  return m_impl->listeners;
}

bool HttpServer::start(std::string& error) {
  Impl& impl = *m_impl;
  // Comes first because startDaemon passes the connection limits on to libmicrohttpd as they stand
  // then.
  impl.fitDescriptors();
  // The lanes must exist before any daemon runs, since its first request may be posted to them at
  // once.
  impl.lanes.reset(new WorkerLanes(impl.limits));
  impl.timer = std::thread([&impl] { impl.runTimer(); });
  // Set before the daemons start, so that after a failed start stop() still ends the lanes and
  // joins the timer.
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
  // One entry for each listener, -1 where the socket could not be copied; empty if the server
  // never started or has already stopped.
  m_impl->stop(&kept);
  return kept;
}

bool HttpServer::replaceCertificate(const std::string& certPem, const std::string& keyPem,
                                    std::string& error) {
  bool any = false;
  for (auto& daemon : m_impl->daemons) {
    if (!daemon->spec.tls)
      continue;
    if (!daemon->credentials) {
      error = "the HTTPS listener does not serve";
      return false;
    }
    // The first refusal ends the loop, before later listeners are touched.
    if (!daemon->credentials->replace(certPem, keyPem, error))
      return false;
    any = true;
  }
  // With plain HTTP listeners only, nothing was replaced, so this counts as a failure.
  if (!any)
    error = "no HTTPS listener";
  return any;
}

// busy() reads this without a lock, as answeredNow does answerNow, so both must be set before
// requests arrive.
void HttpServer::setBusyAnswer(BusyAnswer busyAnswer) {
  m_impl->busyAnswer = std::move(busyAnswer);
}

void HttpServer::setAnswerNow(AnswerNow answerNow) {
  m_impl->answerNow = std::move(answerNow);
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
