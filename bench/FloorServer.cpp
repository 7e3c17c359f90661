// The floor of rp-host's HTTP stack: libmicrohttpd with the flags, limits and
// TLS priorities rp-host's server starts it with, answering every request
// from its callback with one fixed JSON body of a given size. scripts/bench-host
// puts rp-host's answers beside it.
//
//   rp_bench_floor --body-bytes N [--cert PEM --key PEM]
//
// Listens on 127.0.0.1 (HTTP, and HTTPS with a certificate), prints
// "floor: serving http://127.0.0.1:PORT/" (and https) and runs until
// SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/http/HttpServer.h"

namespace {

// rp-host's own (host/http/HttpServer.cpp).
const char kTlsPriorities[] = "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// {"Floor":"xxx...x"} of exactly `bytes` bytes (at least the frame's 12).
std::string bodyOfSize(size_t bytes) {
  const std::string head = "{\"Floor\":\"";
  const std::string tail = "\"}";
  const size_t frame = head.size() + tail.size();
  return head + std::string(bytes > frame ? bytes - frame : 0, 'x') + tail;
}

bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return in.good() || in.eof();
}

MHD_Result answer(void* cls, MHD_Connection* connection, const char*, const char*, const char*,
                  const char*, size_t*, void** state) {
  // The first call only announces the request, as in rp-host.
  if (*state == nullptr) {
    *state = connection;
    return MHD_YES;
  }
  return MHD_queue_response(connection, MHD_HTTP_OK, static_cast<MHD_Response*>(cls));
}

MHD_Daemon* start(MHD_Response* response, bool tls, std::string& cert, std::string& key) {
  const http::ServerLimits limits;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits.connectionMemory), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limits.maxConnections), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(limits.maxConnectionsPerAddress),
       nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(limits.idleSeconds), nullptr},
  };
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (tls) {
    flags |= MHD_USE_TLS;
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, &cert[0]});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, &key[0]});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &answer, response,
                                        MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (daemon == nullptr)
    return nullptr;
  const MHD_DaemonInfo* port = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  std::printf("floor: serving %s://127.0.0.1:%u/\n", tls ? "https" : "http",
              port != nullptr ? static_cast<unsigned>(port->port) : 0u);
  return daemon;
}

int usage() {
  std::fprintf(stderr, "usage: rp_bench_floor --body-bytes N [--cert PEM --key PEM]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t bytes = 0;
  const char* certPath = nullptr;
  const char* keyPath = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--body-bytes") == 0)
      bytes = std::strtoul(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--cert") == 0)
      certPath = argv[i + 1];
    else if (std::strcmp(argv[i], "--key") == 0)
      keyPath = argv[i + 1];
    else
      return usage();
  }
  if (bytes == 0 || argc % 2 == 0 || (certPath == nullptr) != (keyPath == nullptr))
    return usage();
  std::string cert;
  std::string key;
  if (certPath != nullptr && (!readFile(certPath, cert) || !readFile(keyPath, key))) {
    std::fprintf(stderr, "floor: cannot read %s or %s\n", certPath, keyPath);
    return 1;
  }

  // Signals are taken by sigwait, so the daemon threads never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string body = bodyOfSize(bytes);
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), &body[0], MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
  MHD_Daemon* plain = start(response, false, cert, key);
  MHD_Daemon* secure = certPath != nullptr ? start(response, true, cert, key) : nullptr;
  if (plain == nullptr || (certPath != nullptr && secure == nullptr)) {
    std::fprintf(stderr, "floor: cannot start the server\n");
    return 1;
  }
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  if (secure != nullptr)
    MHD_stop_daemon(secure);
  MHD_stop_daemon(plain);
  MHD_destroy_response(response);
  return 0;
}
