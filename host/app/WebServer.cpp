#include "host/app/WebServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "host/app/ChangeFeed.h"
#include "host/app/HostOptions.h"
#include "host/app/RedfishBackend.h"
#include "host/app/ServerCertificate.h"
#include "host/auth/SessionStore.h"
#include "host/auth/SignIn.h"
#include "host/auth/UsersFile.h"
#include "host/base/UniqueFd.h"
#include "host/cli/ExitStatus.h"
#include "host/core/AuditRecords.h"
#include "host/core/AuditTrail.h"
#include "host/core/PropertyNames.h"
#include "host/core/StoreEvents.h"
#include "host/core/StoreReasons.h"
#include "host/core/ThreadEvents.h"
#include "host/http/HostCheck.h"
#include "host/http/HttpClient.h"
#include "host/http/HttpServer.h"
#include "host/http/HttpsRedirect.h"
#include "host/page/WebApi.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Replies.h"
#include "host/redfish/Service.h"
#include "host/state/ServiceUuid.h"
#include "host/state/StateDir.h"

using nlohmann::json;
#include "host/app/WebService.h"

using nlohmann::json;
using namespace serve;

namespace {
// The signal handler only writes a byte; a thread of ours stops the server.
int g_stopPipe = -1;
const char kStopByte = 1;
const char kRestartByte = 2;

void wakeServeLoop(char byte) {
  const int saved = errno;
  if (write(g_stopPipe, &byte, 1) < 0) {
    // Nothing to do in a signal handler.
  }
  errno = saved;
}

void onStopSignal(int) {
  wakeServeLoop(kStopByte);
}

// SIGINT and SIGTERM make the pipe readable while this lives.
class StopSignals {
 public:
  bool start(std::string& error) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    m_read.reset(pipeFds[0]);
    m_write.reset(pipeFds[1]);
    g_stopPipe = m_write.get();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A client that goes away mid-answer must not end the server.
    signal(SIGPIPE, SIG_IGN);
    return true;
  }
  ~StopSignals() {
    if (!m_write.valid())
      return;
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_stopPipe = -1;
  }
  int readEnd() const { return m_read.get(); }

 private:
  UniqueFd m_read;
  UniqueFd m_write;
};

// The HTTPS listener's certificate: the given one, or the one kept in the
// state folder (made anew when it has expired or names other addresses).
bool loadCertificate(const WebServerConfig& config, http::ListenSpec& secure,
                     ServerCertificate& certificate, std::string& error) {
  const bool loaded =
      config.certPath.empty()
          ? loadSelfMadeCertificate(config.stateFolder, certificateNamesFor(config.tlsHost),
                                    time(nullptr), certificate, error, config.renewIdentity)
          : loadGivenCertificate(config.certPath, config.keyPath, time(nullptr), certificate,
                                 stderr, error);
  if (!loaded) {
    error = "the HTTPS certificate: " + error;
    return false;
  }
  secure.certPem = certificate.certPem;
  secure.keyPem = certificate.keyPem;
  return true;
}

// `inherited`: the listening sockets a restart handed over (plain, then
// HTTPS), taken when they are bound where the options say.
bool listenOnBoth(const WebServerConfig& config, std::vector<UniqueFd>& inherited,
                  http::HttpServer& server, ServerCertificate& certificate, std::string& error) {
  auto inheritedAt = [&inherited](size_t i) {
    return i < inherited.size() ? inherited[i].release() : -1;
  };
  http::ListenSpec plain;
  plain.host = config.host;
  plain.port = config.port;
  plain.inheritedFd = inheritedAt(0);
  http::ListenSpec secure;
  secure.host = config.tlsHost;
  secure.port = config.tlsPort;
  secure.tls = true;
  secure.inheritedFd = inheritedAt(1);
  return loadCertificate(config, secure, certificate, error) && server.listen(plain, error) &&
         server.listen(secure, error);
}

// Serves until a stop signal or a restart: ended sessions, and their
// plug-in connections, go within the purge interval.
void serveUntilStopped(const WebServerConfig& config, WebService& service,
                       const http::HttpServer& server, int stopFd, FILE* out,
                       ServeRestart* restart) {
  for (const http::Listener& listener : server.listeners())
    std::fprintf(out, "rp-host: serving %s/\n", listener.origin().c_str());
  if (!service.usersExist()) {
    std::fprintf(out,
                 "rp-host: no user may sign in yet; add the first one (password asked without "
                 "echo) with:\n  %s useradd NAME --role admin\n",
                 config.program.c_str());
  }
  std::fflush(out);
  for (;;) {
    struct pollfd stop = {stopFd, POLLIN, 0};
    const int ready = poll(&stop, 1, static_cast<int>(config.purgeInterval.count()));
    char byte = 0;
    if (ready > 0 && read(stopFd, &byte, 1) == 1 && byte == kRestartByte && restart != nullptr)
      restart->asked = true;
    if (ready > 0 || (ready < 0 && errno != EINTR))
      return;
    service.purgeSessions();
  }
}

}  // namespace

int serveWeb(const WebServerConfig& config, RequestDriver& driver, FILE* out,
             ServeRestart* restart) {
  // Ours from the start, whatever happens: an unused one is closed.
  std::vector<UniqueFd> inherited;
  for (int fd : config.inheritedListeners)
    inherited.emplace_back(fd);
  for (const std::string& prefix : config.eventDestinations) {
    http::Destination destination;
    if (!http::parseDestination(prefix, destination)) {
      std::fprintf(stderr,
                   "rp-host: --event-destination takes http://ADDRESS[:PORT][/PATH], not %s\n",
                   prefix.c_str());
      return hostexit::kUsage;
    }
  }
  std::string error;
  // A damaged identity stops the start; the service below reads it kept.
  if (keptServiceUuid(config.stateFolder + "/service-uuid", error, config.renewIdentity).empty()) {
    std::fprintf(stderr, "rp-host: the Redfish service UUID: %s\n", error.c_str());
    return hostexit::kStartFailed;
  }
  WebService service(config, driver);
  if (restart != nullptr)
    service.offerRestart([] { wakeServeLoop(kRestartByte); });
  if (!service.loadPages(error)) {
    std::fprintf(stderr, "rp-host: web page %s\n", error.c_str());
    return hostexit::kStartFailed;
  }
  if (!service.loadSubscriptions(error)) {
    std::fprintf(stderr, "rp-host: event subscriptions: %s\n", error.c_str());
    return hostexit::kStartFailed;
  }
  http::HttpServer server(http::ServerLimits(),
                          [&service](const http::Request& req) { return service.handle(req); });
  server.setAnswerNow([&service](const http::Request& req, http::Response& res) {
    return service.answerNow(req, res);
  });
  server.setBusyAnswer(&WebService::busyAnswer);
  StopSignals signals;
  ServerCertificate certificate;
  if (!listenOnBoth(config, inherited, server, certificate, error) || !signals.start(error)) {
    std::fprintf(stderr, "rp-host: %s\n", error.c_str());
    return hostexit::kStartFailed;
  }
  service.serveCertificate(server, certificate);
  service.setTlsListener(server.listeners().back());

  ThreadEvents::subscribe();
  const bool started = service.feed().start(error) && server.start(error);
  if (started)
    serveUntilStopped(config, service, server, signals.readEnd(), out, restart);
  else
    std::fprintf(stderr, "rp-host: %s\n", error.c_str());
  // Running answers finish (the restart's own among them), open streams
  // end; on a restart the listeners stay open for the program that follows.
  const bool restarting = restart != nullptr && restart->asked;
  if (restarting)
    restart->listeners = server.stopKeepingListeners();
  else
    server.stop();
  service.feed().stop();
  ThreadEvents::unsubscribe();
  service.endSessions();
  if (!started)
    return hostexit::kStartFailed;
  std::fprintf(out, restarting ? "rp-host: restarting\n" : "rp-host: stopped\n");
  return hostexit::kDone;
}
