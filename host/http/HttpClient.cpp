/*
 * Sends one JSON POST over a non-blocking socket and returns the status code, or 0 when there is
 * none. parseDestination turns a URI into a numeric address, port and path; postJson then
 * connects, sends and reads the status line, either on the socket itself or through a TlsChannel.
 * Each wait for the socket goes through waitFor, which holds to one absolute deadline and also
 * watches the Cancel's descriptor, so a slow peer cannot stretch the total time and another thread
 * can end the wait.
 */
#include "host/http/HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace http {

namespace {

typedef std::chrono::steady_clock Clock;

bool parsePort(const std::string& text, int& port) {
  // At most five digits, so atoi stays within int; "0" passes the digit check and is refused by
  // the range.
  if (text.empty() || text.size() > 5)
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535;
}

// Splits "HOST[:PORT]" or "[V6][:PORT]"; sets the family the host is read as.
bool splitAuthority(const std::string& authority, std::string& host, std::string& port,
                    int& family) {
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos)
      return false;
    host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        return false;
      // "[::1]:" leaves the port empty, as "[::1]" does; parseDestination tells them apart by the
      // authority's last character.
      port = rest.substr(1);
    }
    family = AF_INET6;
    return true;
  }
  // An IPv6 address without brackets is cut at its first colon, and inet_pton then refuses what is
  // left as IPv4.
  const size_t colon = authority.find(':');
  host = authority.substr(0, colon);
  if (colon != std::string::npos)
    port = authority.substr(colon + 1);
  family = AF_INET;
  return true;
}

// A path whose meaning a receiver may change by normalising it: "." or
// ".." segments, a backslash, or an encoded "/", "\" or ".". Such a path
// could leave the allowed prefix once the destination resolves it.
bool ambiguousPath(const std::string& target) {
  // Only the path counts: "/a?x=/../" passes, since dots in a query are not path segments.
  const std::string path = target.substr(0, target.find('?'));
  if (path.find('\\') != std::string::npos)
    return true;
  for (size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1)) {
    // A "%" with fewer than two characters after it is no escape: in "/a%2" it stands at 2, and 2
    // + 2 reaches the size of 4.
    if (at + 2 >= path.size())
      continue;
    const char high = path[at + 1];
    const char low = static_cast<char>(std::tolower(static_cast<unsigned char>(path[at + 2])));
    if ((high == '2' && (low == 'e' || low == 'f')) || (high == '5' && low == 'c'))
      return true;
  }
  // Starts after the leading slash: "/a/../b" gives "a", then "..", and is refused there.
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "." || segment == "..")
      return true;
    start = end + 1;
  }
  return false;
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Never negative, which poll would take as waiting without end; 0 makes it look once and return.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// False at the deadline, on an error, or when `stopFd` became readable.
bool waitFor(int fd, short events, Clock::time_point deadline, int stopFd) {
  for (;;) {
    // A `stopFd` of -1 is ignored by poll and its revents stay 0, so a Cancel without a pipe just
    // never fires.
    struct pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int ready = poll(p, 2, remainingMs(deadline));
    // A raised cancel wins even when `fd` is ready too. An error or hang-up on `fd` counts as
    // ready, and the caller's next call on the socket reports it.
    if (ready > 0)
      return p[1].revents == 0 && p[0].revents != 0;
    // After a signal the wait starts again with the time that is left, not the full time.
    if (ready == 0 || errno != EINTR)
      return false;
  }
}

bool connectTo(int fd, const Destination& to, Clock::time_point deadline, int stopFd) {
  struct sockaddr_storage address;
  std::memset(&address, 0, sizeof address);
  socklen_t length;
  if (to.family == AF_INET) {
    auto* in = reinterpret_cast<struct sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(to.port));
    std::memcpy(&in->sin_addr, to.address, 4);
    length = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(to.port));
    std::memcpy(&in6->sin6_addr, to.address, 16);
    length = sizeof *in6;
  }
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0)
    return true;
  // A non-blocking connect normally goes on in the background. Becoming writable only says that it
  // ended; SO_ERROR below says whether it succeeded.
  if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline, stopFd))
    return false;
  int problem = 0;
  socklen_t size = sizeof problem;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &problem, &size) == 0 && problem == 0;
}

bool sendAll(int fd, const std::string& data, Clock::time_point deadline, int stopFd) {
  size_t sent = 0;
  while (sent < data.size()) {
    // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
    // the peer into an error here instead of a SIGPIPE, which would by default end the process.
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline, stopFd))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// The code of the status line "HTTP/1.x NNN ..."; 0 for anything else.
int statusOf(const std::string& answer) {
  // The reason phrase may be missing: "HTTP/1.1 204\r\n".
  if (answer.compare(0, 7, "HTTP/1.") != 0 || answer.size() < 13 || answer[8] != ' ' ||
      (answer[12] != ' ' && answer[12] != '\r'))
    return 0;
  // The digits stand at 9 to 11: "HTTP/1.1 204" gives 2, 20, 204. A value below 100, such as
  // "099", counts as no status.
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (answer[i] < '0' || answer[i] > '9')
      return 0;
    status = status * 10 + (answer[i] - '0');
  }
  return status >= 100 ? status : 0;
}

// Reads through `receive` (bytes read, 0 at the end, -1 on a failure)
// until the status line is complete.
int readStatus(const std::function<ssize_t(char*, size_t)>& receive) {
  std::string answer;
  // The size bound stops a peer that sends on without ever ending its line. The text can pass 1024
  // by less than one buffer, as the size is checked before each read.
  while (answer.find("\r\n") == std::string::npos && answer.size() < 1024) {
    char buffer[512];
    const ssize_t n = receive(buffer, sizeof buffer);
    if (n < 0)
      return 0;
    // The end of the stream is no failure yet: statusOf still judges what has arrived.
    if (n == 0)
      break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return statusOf(answer);
}

int readStatus(int fd, Clock::time_point deadline, int stopFd) {
  return readStatus([&](char* buffer, size_t size) -> ssize_t {
    for (;;) {
      // Waits before each read, so the deadline and the cancel are checked even when the peer
      // sends a byte at a time.
      if (!waitFor(fd, POLLIN, deadline, stopFd))
        return -1;
      const ssize_t n = recv(fd, buffer, size, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      return n;
    }
  });
}

std::string requestText(const Destination& to, const std::string& body) {
  std::string request = "POST " + to.path + " HTTP/1.1\r\nHost: " + to.hostHeader + "\r\n";
  // Names and values go in unchanged; a line break in one would start another header, so they must
  // be checked before they get here.
  for (const auto& header : to.headers)
    request += header.first + ": " + header.second + "\r\n";
  request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
  return request;
}

// TLS 1.2 and later only, as the service's own listener.
const char kClientPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// One TLS client session over a connected non-blocking socket.
class TlsChannel {
 public:
  TlsChannel(int fd, Clock::time_point deadline, int stopFd)
      : m_fd(fd), m_deadline(deadline), m_stopFd(stopFd) {}
  // The session goes first because it refers to the credentials. Either may be null when open()
  // failed early or never ran. The socket is not closed here; it stays the caller's.
  ~TlsChannel() {
    if (m_session != nullptr)
      gnutls_deinit(m_session);
    if (m_credentials != nullptr)
      gnutls_certificate_free_credentials(m_credentials);
  }
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // The handshake, and the certificate's check when the destination asks
  // for it; false with the reason in `failure`.
  bool open(const Destination& to, std::string& failure) {
    // Stops at the first failure; the destructor frees whatever was made up to then.
    if (gnutls_certificate_allocate_credentials(&m_credentials) < 0 ||
        gnutls_init(&m_session, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0 ||
        gnutls_priority_set_direct(m_session, kClientPriorities, nullptr) < 0 ||
        gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials) < 0) {
      failure = "TLS could not be set up";
      return false;
    }
    // The system's certificates are not loaded, so these are the only trust anchors: with an empty
    // list, a destination that asks for the check is refused.
    for (const std::string& pem : to.trustedPems) {
      gnutls_datum_t data = {reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                             static_cast<unsigned>(pem.size())};
      (void)gnutls_certificate_set_x509_trust_mem(m_credentials, &data, GNUTLS_X509_FMT_PEM);
    }
    gnutls_transport_set_int(m_session, m_fd);
    const ssize_t shaken = step([this] { return gnutls_handshake(m_session); });
    if (shaken < 0) {
      failure = std::string("TLS handshake failed: ") + gnutls_strerror(static_cast<int>(shaken));
      return false;
    }
    // The check comes before open() returns, so no byte of the request goes to a server that fails
    // it.
    return !to.verifyCertificate || verified(to, failure);
  }

  bool sendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // One call sends at most one record, so a long request takes several rounds. GnuTLS wants a
      // blocked send repeated with the same arguments; `sent` changes only after step returns,
      // which keeps them the same.
      const ssize_t n = step(
          [&] { return gnutls_record_send(m_session, data.data() + sent, data.size() - sent); });
      if (n <= 0)
        return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  ssize_t receive(char* buffer, size_t size) {
    const ssize_t n = step([&] { return gnutls_record_recv(m_session, buffer, size); });
    // GnuTLS has many negative codes; readStatus needs only -1 for a failure and 0 for the end.
    return n < 0 ? -1 : n;
  }

 private:
  // Runs a GnuTLS call until it is done, waiting for the socket in the
  // direction it was blocked in; GNUTLS_E_TIMEDOUT at the deadline or on
  // a cancel.
  template <typename Call>
  ssize_t step(Call call) {
    for (;;) {
      // Calls first and waits after: GnuTLS may already hold decrypted bytes that poll on the
      // socket would not show.
      const ssize_t result = call();
      if (result != GNUTLS_E_AGAIN && result != GNUTLS_E_INTERRUPTED)
        return result;
      // The direction can differ from the call's own, as a handshake both reads and writes;
      // waiting for the wrong one could last until the deadline.
      const short events = gnutls_record_get_direction(m_session) == 1 ? POLLOUT : POLLIN;
      if (!waitFor(m_fd, events, m_deadline, m_stopFd))
        return GNUTLS_E_TIMEDOUT;
    }
  }

  // The chain against the trusted certificates, and the address connected
  // to against the names the certificate carries.
  bool verified(const Destination& to, std::string& failure) {
    gnutls_typed_vdata_st address = {};
    // Has the certificate matched by IP address, in the raw 4 or 16 bytes inet_pton wrote, rather
    // than by host name.
    address.type = GNUTLS_DT_IP_ADDRESS;
    address.data = const_cast<unsigned char*>(to.address);
    address.size = to.family == AF_INET ? 4 : 16;
    unsigned status = 0;
    const int checked = gnutls_certificate_verify_peers(m_session, &address, 1, &status);
    // A negative result means the check itself could not be done; a refused certificate gives 0 or
    // more with bits set in `status`.
    if (checked < 0) {
      failure = std::string("certificate not checked: ") + gnutls_strerror(checked);
      return false;
    }
    if (status == 0)
      return true;
    gnutls_datum_t text = {nullptr, 0};
    failure = "certificate refused";
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) >= 0) {
      // The text is allocated by GnuTLS, so it is copied before being freed.
      failure += ": " + std::string(reinterpret_cast<char*>(text.data), text.size);
      gnutls_free(text.data);
    }
    return false;
  }

  const int m_fd;
  const Clock::time_point m_deadline;
  const int m_stopFd;
  gnutls_certificate_credentials_t m_credentials = nullptr;
  gnutls_session_t m_session = nullptr;
};

}  // namespace

// May leave the destination partly changed on false, so use it only after true. Headers and
// certificate settings are not touched.
bool parseDestination(const std::string& uri, Destination& destination) {
  static const char kPlain[] = "http://";
  static const char kSecure[] = "https://";
  if (uri.compare(0, sizeof kPlain - 1, kPlain) == 0)
    destination.tls = false;
  else if (uri.compare(0, sizeof kSecure - 1, kSecure) == 0)
    destination.tls = true;
  else
    return false;
  // Refuses control characters, spaces and non-ASCII bytes before anything is taken from the URI,
  // so neither the path nor the Host header can break the request's lines.
  for (unsigned char c : uri) {
    if (c <= 0x20 || c >= 0x7f)
      return false;
  }
  const size_t start = destination.tls ? sizeof kSecure - 1 : sizeof kPlain - 1;
  const size_t slash = uri.find_first_of("/?#", start);
  const std::string authority =
      uri.substr(start, slash == std::string::npos ? slash : slash - start);
  if (slash != std::string::npos) {
    if (uri[slash] != '/')
      return false;
    destination.path = uri.substr(slash);
    if (destination.path.find('#') != std::string::npos || ambiguousPath(destination.path))
      return false;
  } else {
    destination.path = "/";
  }
  if (authority.empty() || authority.find('@') != std::string::npos)
    return false;
  std::string host, port;
  // inet_pton takes numeric addresses only, so a host name such as "localhost" fails here.
  if (!splitAuthority(authority, host, port, destination.family) ||
      inet_pton(destination.family, host.c_str(), destination.address) != 1)
    return false;
  destination.port = destination.tls ? 443 : 80;
  if (!port.empty() || authority.back() == ':') {
    if (!parsePort(port, destination.port))
      return false;
  }
  destination.hostHeader = authority;
  return true;
}

Cancel::Cancel() {
  int fds[2] = {-1, -1};
  // Non-blocking, so raise() cannot hang on a full pipe. If the pipe cannot be made, both ends
  // stay invalid and raise() does nothing.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_read.reset(fds[0]);
    m_write.reset(fds[1]);
  }
}

void Cancel::raise() {
  const char byte = 0;
  // Nothing here reads the byte back, so the pipe stays readable and later posts with the same
  // Cancel end at their first wait.
  if (m_write.valid())
    (void)!write(m_write.get(), &byte, 1);
}

int postJson(const Destination& to, const std::string& body, std::chrono::milliseconds timeout,
             const Cancel& cancel, std::string* failure) {
  // Fixed once and handed to every step, so time spent connecting is taken from the handshake, the
  // sending and the answer.
  const Clock::time_point deadline = Clock::now() + timeout;
  UniqueFd fd(socket(to.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid() || !connectTo(fd.get(), to, deadline, cancel.fd()))
    return 0;
  const std::string request = requestText(to, body);
  if (!to.tls) {
    if (!sendAll(fd.get(), request, deadline, cancel.fd()))
      return 0;
    return readStatus(fd.get(), deadline, cancel.fd());
  }
  // Declared after `fd`, so it is destroyed first, while the descriptor is still open.
  TlsChannel channel(fd.get(), deadline, cancel.fd());
  std::string reason;
  if (!channel.open(to, reason)) {
    // Written only when open() fails; a failed connection, send or read returns 0 and leaves it as
    // it was.
    if (failure != nullptr)
      *failure = reason;
    return 0;
  }
  if (!channel.sendAll(request))
    return 0;
  return readStatus([&](char* buffer, size_t size) { return channel.receive(buffer, size); });
}

int postJson(const Destination& to, const std::string& body, std::chrono::milliseconds timeout,
             const Cancel& cancel) {
  return postJson(to, body, timeout, cancel, nullptr);
}

}  // namespace http
