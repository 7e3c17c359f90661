#include "host/WebServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host/HostOptions.h"
#include "host/HostReport.h"
#include "host/SignInLimiter.h"
#include "host/StoreEvents.h"
#include "host/UniqueFd.h"
#include "host/UsersFile.h"
#include "host/WebApi.h"
#include "host/WebSessions.h"
#include "platform/tov/tov_events.h"

using nlohmann::json;

namespace {

const char kCookie[] = "rp_session";
const char kTokenHeader[] = "X-CSRF-Token";
const int kMaxFailedSignIns = 5;
const auto kSignInLockTime = std::chrono::minutes(5);
const auto kSessionIdleTime = std::chrono::minutes(30);

// Events delivered on this thread while a change request runs: requests of
// other sessions run on other threads at the same time.
thread_local std::vector<std::string>* t_sentEvents = nullptr;

int noteSentEvent(const tov_event_record* record, void*) {
  if (t_sentEvents != nullptr)
    t_sentEvents->push_back(record->event != nullptr ? record->event : "");
  return 0;
}

class SentEvents {
 public:
  SentEvents() { t_sentEvents = &m_names; }
  SentEvents(const SentEvents&) = delete;
  SentEvents& operator=(const SentEvents&) = delete;
  ~SentEvents() { t_sentEvents = nullptr; }
  const std::vector<std::string>& names() const { return m_names; }

 private:
  std::vector<std::string> m_names;
};

// The signal handler only writes a byte; a thread of ours stops the server.
int g_stopPipe = -1;

// Runs in signal context, where only async-signal-safe calls such as write are allowed: no locks,
// no allocation, no stdio. The byte stays in the pipe until serveWeb polls, so a signal that comes
// before the wait begins is not lost.
void onStopSignal(int) {
  // The signal may interrupt code between a failed call and its look at errno, so write must not
  // leave its own value there.
  const int saved = errno;
  const char byte = 1;
  if (write(g_stopPipe, &byte, 1) < 0) {
    // Nothing to do in a signal handler.
  }
  errno = saved;
}

// Returns false only when the file cannot be opened. An empty file gives an empty text and true.
bool readWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

bool isLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

std::string bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string cookieValue(const httplib::Request& request, const std::string& name) {
  const std::string header = request.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos)
      end = header.size();
    std::string part = header.substr(pos, end - pos);
    const size_t start = part.find_first_not_of(' ');
    if (start != std::string::npos)
      part = part.substr(start);
    if (part.compare(0, name.size() + 1, name + "=") == 0)
      return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

void sendJson(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& response, int status, const std::string& message) {
  sendJson(response, status, json{{"error", message}});
}

class WebService {
 public:
  WebService(const WebServerConfig& config, RequestDriver& driver, int boundPort)
      : m_config(config),
        m_driver(driver),
        m_limiter(kMaxFailedSignIns, kSignInLockTime),
        m_sessions(kSessionIdleTime) {
    const std::string port = std::to_string(boundPort);
    m_allowedHosts.insert(bracketed(config.host) + ":" + port);
    if (isLoopback(config.host)) {
      m_allowedHosts.insert("127.0.0.1:" + port);
      m_allowedHosts.insert("localhost:" + port);
      m_allowedHosts.insert("[::1]:" + port);
    }
    m_anyHost = config.host == "0.0.0.0" || config.host == "::";
  }

  // The pages are read once and kept in memory, so an edited file shows only after a restart. The
  // names here are the keys page() looks up with at(), which throws for a name not loaded.
  bool loadPages(std::string& error) {
    for (const char* name : {"index.html", "app.js", "app.css"}) {
      std::string text;
      if (!readWhole(m_config.webFolder + "/" + name, text)) {
        error = m_config.webFolder + "/" + name + ": " + std::strerror(errno);
        return false;
      }
      m_pages[name] = text;
    }
    return true;
  }

  void route(httplib::Server& server) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return checkHost(req, res);
    });
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      page(res, "index.html", "text/html; charset=utf-8");
    });
    server.Get("/app.js", [this](const httplib::Request&, httplib::Response& res) {
      page(res, "app.js", "text/javascript; charset=utf-8");
    });
    server.Get("/app.css", [this](const httplib::Request&, httplib::Response& res) {
      page(res, "app.css", "text/css; charset=utf-8");
    });
    server.Get("/api/session", [this](const httplib::Request& req, httplib::Response& res) {
      sessionInfo(req, res);
    });
    server.Post("/api/signin",
                [this](const httplib::Request& req, httplib::Response& res) { signIn(req, res); });
    server.Post("/api/signout",
                [this](const httplib::Request& req, httplib::Response& res) { signOut(req, res); });
    server.Get("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
      readSettings(req, res);
    });
    server.Post("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
      changeSettings(req, res);
    });
    server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
      listEvents(req, res);
    });
  }

  // A users file that cannot be read counts as holding no users here; the request handlers tell
  // the two cases apart.
  bool usersExist() {
    std::vector<UserEntry> users;
    std::string error;
    return readUsers(m_config.usersPath, users, error) && !users.empty();
  }

  void endSessions() { m_sessions.clear(); }

 private:
  // A page asked for under another name (DNS rebinding) is not ours to
  // answer. Sets the headers every answer carries.
  httplib::Server::HandlerResponse checkHost(const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
    const std::string host = req.get_header_value("Host");
    if (!m_anyHost && m_allowedHosts.count(host) == 0) {
      sendError(res, 421, "this server does not answer for " + host);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Every state-changing request must come from our own page.
  bool sameOrigin(const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (origin.empty() || origin != "http://" + req.get_header_value("Host")) {
      sendError(res, 403, "cross-site request refused");
      return false;
    }
    if (req.get_header_value("Content-Type").compare(0, 16, "application/json") != 0) {
      sendError(res, 415, "the body must be application/json");
      return false;
    }
    return true;
  }

  std::shared_ptr<WebSession> session(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<WebSession> found =
        m_sessions.find(cookieValue(req, kCookie), WebSessions::Clock::now());
    if (!found)
      sendError(res, 401, "sign in first");
    return found;
  }

  std::shared_ptr<WebSession> changingSession(const httplib::Request& req, httplib::Response& res) {
    if (!sameOrigin(req, res))
      return nullptr;
    std::shared_ptr<WebSession> found = session(req, res);
    if (found && !sameToken(req.get_header_value(kTokenHeader), found->csrfToken)) {
      sendError(res, 403, "cross-site request refused");
      return nullptr;
    }
    return found;
  }

  void page(httplib::Response& res, const char* name, const char* type) {
    res.set_content(m_pages[name], type);
  }

  // mayChange only tells the page what to offer. What a change may really do depends on the
  // privileges the connection was opened with in signIn.
  json sessionJson(const WebSession& s) {
    return json{{"signedIn", true},
                {"user", s.user},
                {"role", userRoleName(s.role)},
                {"mayChange", s.role == UserRole::Admin && !m_config.readOnly},
                {"csrfToken", s.csrfToken}};
  }

  void sessionInfo(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<WebSession> found =
        m_sessions.find(cookieValue(req, kCookie), WebSessions::Clock::now());
    if (found) {
      sendJson(res, 200, sessionJson(*found));
      return;
    }
    sendJson(res, 401, json{{"signedIn", false}, {"usersExist", usersExist()}});
  }

  void signIn(const httplib::Request& req, httplib::Response& res) {
    if (!sameOrigin(req, res))
      return;
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
        !body.contains("password") || !body["password"].is_string()) {
      sendError(res, 400, "sign in with a name and a password");
      return;
    }
    const std::string name = body["name"].get<std::string>();
    const std::string password = body["password"].get<std::string>();
    const long long wait = m_limiter.lockedFor(name, SignInLimiter::Clock::now());
    if (wait > 0) {
      res.set_header("Retry-After", std::to_string(wait));
      sendError(res, 429, "too many failed sign-ins; try again in " + std::to_string(wait) + " s");
      return;
    }
    std::vector<UserEntry> users;
    std::string error;
    if (!readUsers(m_config.usersPath, users, error)) {
      std::fprintf(stderr, "rp-host: %s\n", error.c_str());
      sendError(res, 500, "the users file cannot be read");
      return;
    }
    if (users.empty()) {
      sendError(res, 401, "no user exists yet: rp-host useradd NAME --role admin");
      return;
    }
    const UserEntry* user = checkPassword(users, name, password);
    if (user == nullptr) {
      m_limiter.failed(name, SignInLimiter::Clock::now());
      sendError(res, 401, "wrong name or password");
      return;
    }
    m_limiter.succeeded(name);
    // A new id at every sign-in: an id known before it is worth nothing.
    const std::string old = cookieValue(req, kCookie);
    if (!old.empty())
      m_sessions.remove(old);
    const int privileges = m_config.readOnly ? 0 : privilegesFor(user->role);
    std::shared_ptr<WebSession> created = m_sessions.create(
        user->name, user->role, m_driver.openConnection(privileges), WebSessions::Clock::now());
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + created->id +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    sendJson(res, 200, sessionJson(*created));
  }

  void signOut(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<WebSession> found = changingSession(req, res);
    if (!found)
      return;
    m_sessions.remove(found->id);
    res.set_header("Set-Cookie",
                   std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    sendJson(res, 200, json{{"signedIn", false}});
  }

  void readSettings(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<WebSession> found = session(req, res);
    if (!found)
      return;
    std::lock_guard<std::mutex> lock(found->mutex);
    const ApiAnswer answer = answerRead(found->connection->get(hostPropertyNames()));
    sendJson(res, answer.status, answer.body);
  }

  void changeSettings(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<WebSession> found = changingSession(req, res);
    if (!found)
      return;
    SetPairs pairs;
    std::string error;
    if (!parseChangeBody(req.body, pairs, error)) {
      sendError(res, 400, error);
      return;
    }
    SetRequest request;
    for (const auto& pair : pairs)
      request.push_back({pair.first, {pair.second}});

    std::lock_guard<std::mutex> lock(found->mutex);
    Connection& connection = *found->connection;
    const RequestResult before = connection.get(hostPropertyNames());
    SentEvents sent;
    const RequestResult change = connection.set(request);
    const std::vector<std::string> events = sent.names();
    ApiAnswer answer;
    if (change.exception.kind == RequestExceptionKind::Security) {
      answer = answerChange(pairs, before, change, nullptr, events);
    } else {
      const RequestResult after = connection.get(hostPropertyNames());
      answer = answerChange(pairs, before, change, &after, events);
    }
    sendJson(res, answer.status, answer.body);
  }

  void listEvents(const httplib::Request& req, httplib::Response& res) {
    if (!session(req, res))
      return;
    std::vector<HostEvent> events;
    if (!listStoreEvents(events)) {
      sendError(res, 500, "the delivered events cannot be read from the store");
      return;
    }
    sendJson(res, 200, json{{"events", eventsJson(events)}});
  }

  const WebServerConfig& m_config;
  RequestDriver& m_driver;
  SignInLimiter m_limiter;
  WebSessions m_sessions;
  std::set<std::string> m_allowedHosts;
  bool m_anyHost = false;
  std::map<std::string, std::string> m_pages;
};

}  // namespace

int serveWeb(const WebServerConfig& config, RequestDriver& driver, FILE* out) {
  httplib::Server server;
  server.set_payload_max_length(64 * 1024);
  // The accepting thread wakes each second, so a stop signal whose handler
  // waits for a system call to return (as under ThreadSanitizer) still runs.
  server.set_idle_interval(1, 0);
  const int port = config.port == 0
                       ? server.bind_to_any_port(config.host)
                       : (server.bind_to_port(config.host, config.port) ? config.port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "rp-host: cannot listen on %s:%d: %s\n", config.host.c_str(), config.port,
                 std::strerror(errno));
    return hostexit::kStartFailed;
  }

  WebService service(config, driver, port);
  std::string error;
  if (!service.loadPages(error)) {
    std::fprintf(stderr, "rp-host: web page %s\n", error.c_str());
    return hostexit::kStartFailed;
  }
  service.route(server);
  tov_events_subscribe(noteSentEvent, nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "rp-host: pipe: %s\n", std::strerror(errno));
    return hostexit::kStartFailed;
  }
  UniqueFd stopRead(pipeFds[0]);
  UniqueFd stopWrite(pipeFds[1]);
  g_stopPipe = stopWrite.get();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A stop before the server runs does nothing, so a signal that comes
  // early waits for it to run (or to have ended on its own).
  std::atomic<bool> ended(false);
  std::thread stopper([&server, &stopRead, &ended] {
    char byte;
    while (read(stopRead.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    while (!ended) {
      if (server.is_running()) {
        server.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::fprintf(out, "rp-host: serving http://%s:%d/\n", bracketed(config.host).c_str(), port);
  if (!service.usersExist()) {
    std::fprintf(out,
                 "rp-host: no user may sign in yet; add the first one (password asked without "
                 "echo) with:\n  %s useradd NAME --role admin\n",
                 config.program.c_str());
  }
  std::fflush(out);
  if (!isLoopback(config.host)) {
    std::fprintf(stderr,
                 "rp-host: listening beyond this machine: passwords and session cookies "
                 "travel unencrypted (plain HTTP)\n");
  }

  const bool listened = server.listen_after_bind();
  // Wake the stopper when the server ended on its own.
  ended = true;
  onStopSignal(0);
  stopper.join();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  g_stopPipe = -1;
  tov_events_unsubscribe(noteSentEvent, nullptr);
  service.endSessions();
  std::fprintf(out, "rp-host: stopped\n");
  return listened ? hostexit::kDone : hostexit::kStartFailed;
}
