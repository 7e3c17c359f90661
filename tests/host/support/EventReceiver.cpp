#include "tests/host/support/EventReceiver.h"

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace {

// A server side TLS session over `client`, or none when the handshake
// failed; reads and writes through it.
class ServerTls {
 public:
  ServerTls(int client, const ReceiverTls& tls) {
    gnutls_datum_t cert = {reinterpret_cast<unsigned char*>(const_cast<char*>(tls.certPem.data())),
                           static_cast<unsigned>(tls.certPem.size())};
    gnutls_datum_t key = {reinterpret_cast<unsigned char*>(const_cast<char*>(tls.keyPem.data())),
                          static_cast<unsigned>(tls.keyPem.size())};
    if (gnutls_certificate_allocate_credentials(&m_credentials) < 0 ||
        gnutls_certificate_set_x509_key_mem(m_credentials, &cert, &key, GNUTLS_X509_FMT_PEM) < 0 ||
        gnutls_init(&m_session, GNUTLS_SERVER) < 0 ||
        gnutls_priority_set_direct(m_session, tls.priorities.c_str(), nullptr) < 0 ||
        gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials) < 0)
      return;
    gnutls_transport_set_int(m_session, client);
    int code;
    do {
      code = gnutls_handshake(m_session);
    } while (code < 0 && gnutls_error_is_fatal(code) == 0);
    m_open = code >= 0;
  }
  ~ServerTls() {
    if (m_session != nullptr)
      gnutls_deinit(m_session);
    if (m_credentials != nullptr)
      gnutls_certificate_free_credentials(m_credentials);
  }
  bool open() const { return m_open; }
  ssize_t read(char* buffer, size_t size) {
    ssize_t n;
    do {
      n = gnutls_record_recv(m_session, buffer, size);
    } while (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED);
    return n;
  }
  void write(const std::string& data) {
    (void)gnutls_record_send(m_session, data.data(), data.size());
  }

 private:
  gnutls_certificate_credentials_t m_credentials = nullptr;
  gnutls_session_t m_session = nullptr;
  bool m_open = false;
};

}  // namespace

EventReceiver::EventReceiver(std::deque<int> script, bool accept, ReceiverTls tls)
    : m_script(std::move(script)), m_accept(accept), m_tls(std::move(tls)) {
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(m_fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0 ||
      listen(m_fd, 64) != 0 ||
      getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("listener");
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { run(); });
}

EventReceiver::~EventReceiver() {
  m_stop = true;
  m_thread.join();
  close(m_fd);
}

std::string EventReceiver::uri(const std::string& path) const {
  return std::string(m_tls.certPem.empty() ? "http" : "https") +
         "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> EventReceiver::bodies() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bodies;
}

std::vector<std::string> EventReceiver::requestLines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

void EventReceiver::run() {
  while (!m_stop) {
    struct pollfd p = {m_fd, POLLIN, 0};
    if (!m_accept || poll(&p, 1, 20) <= 0) {
      if (!m_accept)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    ++m_connections;
    serve(client);
    close(client);
  }
}

void EventReceiver::serve(int client) {
  // A client that goes quiet (one that refused our certificate) ends the wait.
  struct timeval bound = {2, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  std::unique_ptr<ServerTls> tls;
  if (!m_tls.certPem.empty()) {
    tls.reset(new ServerTls(client, m_tls));
    if (!tls->open())
      return;
  }
  const std::function<ssize_t(char*, size_t)> receive = [&](char* buffer, size_t size) {
    return tls ? tls->read(buffer, size) : ::read(client, buffer, size);
  };
  std::string request;
  char buffer[4096];
  size_t headEnd = std::string::npos, length = 0;
  while (true) {
    const ssize_t n = receive(buffer, sizeof buffer);
    if (n <= 0)
      return;
    request.append(buffer, static_cast<size_t>(n));
    if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
      const size_t at = request.find("Content-Length: ");
      length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
    }
    if (headEnd != std::string::npos && request.size() >= headEnd + 4 + length)
      break;
  }
  int status = 204;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(request.substr(0, request.find("\r\n")));
    m_bodies.push_back(request.substr(headEnd + 4, length));
    if (!m_script.empty()) {
      status = m_script.front();
      m_script.pop_front();
    }
  }
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (tls)
    tls->write(answer);
  else
    (void)!write(client, answer.data(), answer.size());
}
