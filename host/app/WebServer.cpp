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

namespace {

// On HTTPS the cookie is bound to this host and to secure connections.
const char kCookie[] = "rp_session";
const char kSecureCookie[] = "__Host-rp_session";
const char kTokenHeader[] = "X-CSRF-Token";
const int kMaxFailedSignIns = 5;
const auto kSignInLockTime = std::chrono::minutes(5);
// Password checks at once, and requests that may wait for one: together
// fewer than the server's workers, so some are always free for the rest.
const int kPasswordChecksAtOnce = 2;
const int kPasswordChecksWaiting = 1;
const auto kSessionIdleTime = std::chrono::minutes(30);

// The signal handler only writes a byte; a thread of ours stops the server.
int g_stopPipe = -1;

void onStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  if (write(g_stopPipe, &byte, 1) < 0) {
    // Nothing to do in a signal handler.
  }
  errno = saved;
}

bool readWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

bool isSecure(const http::Request& request) {
  return request.listener->scheme == "https";
}

std::string cookieName(const http::Request& request) {
  return isSecure(request) ? kSecureCookie : kCookie;
}

// Set-Cookie for the session id `value` (empty with `maxAge` 0: it ends).
std::string sessionCookie(const http::Request& request, const std::string& value,
                          bool end = false) {
  return cookieName(request) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" +
         (isSecure(request) ? "; Secure" : "") + (end ? "; Max-Age=0" : "");
}

std::string cookieValue(const http::Request& request) {
  const std::string name = cookieName(request);
  const std::string header = request.header("Cookie");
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

void sendJson(http::Response& response, int status, const json& body) {
  response.status = status;
  response.setBody(body.dump(), "application/json");
}

void sendError(http::Response& response, int status, const std::string& message) {
  sendJson(response, status, json{{"error", message}});
}

RedfishBackendConfig redfishBackendConfig(const WebServerConfig& config) {
  RedfishBackendConfig backend;
  backend.usersPath = config.usersPath;
  backend.auditFolder = config.stateFolder;
  backend.readOnly = config.readOnly;
  backend.idleTime = std::chrono::duration_cast<std::chrono::seconds>(kSessionIdleTime);
  backend.clock = config.clock;
  return backend;
}

// The audit trail's record of a sign-in or session event.
SecurityRecord securityRecordOf(const AuthEvent& event) {
  SecurityRecord record;
  switch (event.kind) {
    case AuthEvent::Kind::RefusedWhileLocked:
      record.event = SecurityEvent::SignInRefused;
      record.outcome = "refused";
      break;
    case AuthEvent::Kind::Locked:
      record.event = SecurityEvent::Locked;
      break;
    case AuthEvent::Kind::Unlocked:
      record.event = SecurityEvent::Unlocked;
      break;
    case AuthEvent::Kind::SessionCreated:
      record.event = SecurityEvent::SessionCreated;
      break;
    case AuthEvent::Kind::SessionEnded:
      record.event = SecurityEvent::SessionEnded;
      break;
  }
  record.detail = event.detail;
  WayIn wayIn = WayIn::Page;
  parseWayIn(event.wayIn, wayIn);
  record.source = AuditSource{event.user, wayIn, event.client};
  record.count = event.count;
  return record;
}

SignInConfig signInConfig(const WebServerConfig& config, AuthEventSink trail) {
  SignInConfig signIn;
  signIn.usersPath = config.usersPath;
  signIn.maxFailures = kMaxFailedSignIns;
  signIn.lockTime = std::chrono::duration_cast<std::chrono::seconds>(kSignInLockTime);
  signIn.rememberFor = std::chrono::duration_cast<std::chrono::seconds>(kSessionIdleTime);
  signIn.checksAtOnce = kPasswordChecksAtOnce;
  signIn.checksWaiting = kPasswordChecksWaiting;
  signIn.clock = config.clock;
  signIn.events = std::move(trail);
  return signIn;
}

SessionStoreConfig sessionStoreConfig(AuthEventSink trail) {
  SessionStoreConfig sessions;
  sessions.idleTime = kSessionIdleTime;
  sessions.events = std::move(trail);
  return sessions;
}

// 503 for a stream beyond the limits, with when to try again.
const char kStreamRetryAfter[] = "5";

redfish::SubscriptionsConfig subscriptionsConfig(const WebServerConfig& config) {
  redfish::SubscriptionsConfig subscriptions;
  subscriptions.statePath = config.stateFolder + "/subscriptions.json";
  subscriptions.allowedPrefixes = config.eventDestinations;
  return subscriptions;
}

// The service root's UUID stays the same across restarts.
redfish::ServiceConfig redfishServiceConfig(const WebServerConfig& config) {
  redfish::ServiceConfig service;
  std::string error;
  service.uuid = keptServiceUuid(config.stateFolder + "/service-uuid", error);
  if (service.uuid.empty())
    std::fprintf(stderr, "rp-host: the Redfish service UUID: %s\n", error.c_str());
  return service;
}

bool isRedfishPath(const std::string& path) {
  return path == "/redfish" || path.compare(0, 9, "/redfish/") == 0;
}

class WebService {
 public:
  WebService(const WebServerConfig& config, RequestDriver& driver)
      : m_config(config),
        m_driver(driver),
        m_security(config.stateFolder),
        m_signIn(signInConfig(config, trailSink())),
        m_sessions(sessionStoreConfig(trailSink())),
        m_watcher(driver.openConnection(0)),
        m_serviceConfig(redfishServiceConfig(config)),
        m_feed(m_serviceConfig, [this] { return readForFeed(); }, config.stateFolder,
               {"users", "audit", "subscriptions", "service-uuid", statefile::kServeLock}),
        m_backend(redfishBackendConfig(config), driver, m_signIn, m_sessions),
        m_redfish(m_backend, m_serviceConfig),
        m_subscriptions(subscriptionsConfig(config)) {
    m_backend.setAfterChange([this] { m_feed.check(); });
    m_backend.setSubscriptions(&m_subscriptions);
    m_backend.setSecurityTrail(&m_security);
    m_feed.addListener([this](const json& event) { m_subscriptions.publish(event); });
  }

  // The kept subscriptions, before serving.
  bool loadSubscriptions(std::string& error) { return m_subscriptions.load(error); }

  // The announcements of changes: start before serving, stop after.
  ChangeFeed& feed() { return m_feed; }

  bool loadPages(std::string& error) {
    for (const char* name : {"index.html", "app.js", "app.css", "favicon.svg"}) {
      std::string text;
      if (!readWhole(m_config.webFolder + "/" + name, text)) {
        error = m_config.webFolder + "/" + name + ": " + std::strerror(errno);
        return false;
      }
      m_pages[name] = text;
    }
    return true;
  }

  // Where plain HTTP beyond loopback sends browsers; set before serving.
  void setTlsListener(const http::Listener& tls) { m_tls = tls; }

  // Runs on the server's worker threads, several at once.
  http::Response handle(const http::Request& req) {
    http::Response res;
    if (!servesContent(*req.listener)) {
      res.status = 308;
      res.setHeader("Location", httpsLocation(req, m_tls));
      res.setHeader("Cache-Control", "no-store");
      return res;
    }
    if (!checkHost(req, res))
      return res;
    const std::string& method = req.method;
    const bool get = method == "GET" || method == "HEAD";
    const std::string& path = req.path;
    if (isRedfishPath(path)) {
      redfishRequest(req, res);
    } else if (get && path == "/") {
      page(res, "index.html", "text/html; charset=utf-8");
    } else if (get && path == "/app.js") {
      page(res, "app.js", "text/javascript; charset=utf-8");
    } else if (get && path == "/app.css") {
      page(res, "app.css", "text/css; charset=utf-8");
    } else if (get && (path == "/favicon.svg" || path == "/favicon.ico")) {
      // Browsers ask for /favicon.ico whatever the page names.
      page(res, "favicon.svg", "image/svg+xml");
    } else if (get && path == "/api/session") {
      sessionInfo(req, res);
    } else if (method == "POST" && path == "/api/signin") {
      signIn(req, res);
    } else if (method == "POST" && path == "/api/signout") {
      signOut(req, res);
    } else if (get && path == "/api/settings") {
      readSettings(req, res);
    } else if (method == "POST" && path == "/api/settings") {
      changeSettings(req, res);
    } else if (get && path == "/api/events") {
      listEvents(req, res);
    } else if (method == "GET" && path == "/api/stream") {
      openStream(req, res);
    } else if (get && path == "/api/audit") {
      listAudit(req, res);
    } else {
      sendError(res, 404, "no such page");
    }
    return res;
  }

  bool usersExist() {
    std::vector<UserEntry> users;
    std::string error;
    return readUsers(m_config.usersPath, users, error) && !users.empty();
  }

  void endSessions() {
    m_sessions.clear();
    m_security.flush(true);
  }
  // One purge for the page's sessions, Redfish's and the Basic connections.
  void purgeSessions() {
    m_sessions.purgeExpired(m_config.clock());
    m_security.flush();
  }

 private:
  // A page asked for under another name (DNS rebinding) is not ours to
  // answer. Sets the headers every answer carries.
  bool checkHost(const http::Request& req, http::Response& res) {
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("X-Frame-Options", "DENY");
    res.setHeader("Referrer-Policy", "no-referrer");
    res.setHeader("Cache-Control", "no-store");
    res.setHeader("Content-Security-Policy",
                  "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
    const std::string host = req.header("Host");
    if (!answersFor(*req.listener, host)) {
      sendError(res, 421, "this server does not answer for " + host);
      return false;
    }
    return true;
  }

  // The machine's addresses are read again for each request on a wildcard
  // listener, so an address gained since the start is answered for.
  bool answersFor(const http::Listener& listener, const std::string& host) const {
    http::HostNames names;
    names.serverNames = m_config.serverNames;
    if (listener.host == "0.0.0.0" || listener.host == "::")
      names.machineAddresses = http::machineAddresses();
    return http::answersFor(listener, host, names);
  }

  // Sign-in and session events go to the audit trail, and to whoever else
  // the configuration names.
  AuthEventSink trailSink() {
    return [this](const AuthEvent& event) {
      m_security.record(securityRecordOf(event));
      if (m_config.authEvents)
        m_config.authEvents(event);
    };
  }

  void audit(const http::Request& req, SecurityEvent event, const std::string& user,
             const std::string& detail, const std::string& outcome) {
    SecurityRecord record;
    record.event = event;
    record.source = AuditSource{user, WayIn::Page, req.clientAddress};
    record.detail = detail;
    record.outcome = outcome;
    m_security.record(record);
  }

  // Every state-changing request must come from our own page.
  bool sameOrigin(const http::Request& req, http::Response& res) {
    const std::string origin = req.header("Origin");
    if (origin.empty() || origin != req.listener->scheme + "://" + req.header("Host")) {
      sendError(res, 403, "cross-site request refused");
      return false;
    }
    const std::string type = req.header("Content-Type");
    if (!isJsonContentType(type)) {
      sendError(res, 415,
                "the body must be application/json, not " + (type.empty() ? "untyped" : type));
      return false;
    }
    return true;
  }

  std::shared_ptr<Session> session(const http::Request& req, http::Response& res) {
    std::shared_ptr<Session> found = currentSession(req, res);
    if (!found && res.status == 200)
      sendError(res, 401, "sign in first");
    // Kept when descriptors run short.
    res.signedIn = found != nullptr;
    return found;
  }

  // The session of the request while its user is still in the users file
  // as signed in (a removed or demoted user, or a new password, ends it).
  // Null without one; a users file that cannot be read answers 500.
  std::shared_ptr<Session> currentSession(const http::Request& req, http::Response& res) {
    std::shared_ptr<Session> found =
        m_sessions.find(Session::Kind::WebUI, cookieValue(req), m_config.clock());
    if (!found)
      return nullptr;
    std::vector<UserEntry> users;
    std::string error;
    if (!readUsers(m_config.usersPath, users, error)) {
      std::fprintf(stderr, "rp-host: %s\n", error.c_str());
      sendError(res, 500, "the users file cannot be read");
      return nullptr;
    }
    if (!userStillValid(*found, users)) {
      m_sessions.remove(found->id);
      return nullptr;
    }
    return found;
  }

  std::shared_ptr<Session> changingSession(const http::Request& req, http::Response& res) {
    if (!sameOrigin(req, res))
      return nullptr;
    std::shared_ptr<Session> found = session(req, res);
    if (found && !sameToken(req.header(kTokenHeader), found->csrfToken)) {
      sendError(res, 403, "cross-site request refused");
      return nullptr;
    }
    return found;
  }

  void page(http::Response& res, const char* name, const char* type) {
    res.setBody(m_pages.at(name), type);
  }

  json sessionJson(const Session& s) {
    return json{{"signedIn", true},
                {"user", s.user},
                {"role", userRoleName(s.role)},
                {"mayChange", s.role == UserRole::Admin && !m_config.readOnly},
                {"csrfToken", s.csrfToken}};
  }

  void sessionInfo(const http::Request& req, http::Response& res) {
    std::shared_ptr<Session> found = currentSession(req, res);
    if (found) {
      sendJson(res, 200, sessionJson(*found));
      return;
    }
    if (res.status != 200)
      return;
    std::vector<UserEntry> users;
    std::string error;
    if (!readUsers(m_config.usersPath, users, error)) {
      std::fprintf(stderr, "rp-host: %s\n", error.c_str());
      sendError(res, 500, "the users file cannot be read");
      return;
    }
    sendJson(res, 401, json{{"signedIn", false}, {"usersExist", !users.empty()}});
  }

  void signIn(const http::Request& req, http::Response& res) {
    if (!sameOrigin(req, res))
      return;
    std::string name;
    std::string password;
    std::string error;
    if (!parseSignInBody(req.body, name, password, error)) {
      sendError(res, 400, error);
      return;
    }
    const SignInResult checked = m_signIn.check(name, password, req.clientAddress, "page");
    if (!signInAnswered(checked, res))
      return;
    if (checked.user.passwordChangeRequired) {
      sendError(res, 403, "set a new password first (Redfish, or rp-host passwd)");
      return;
    }
    // A new id at every sign-in: an id known before it is worth nothing.
    if (std::shared_ptr<Session> old =
            m_sessions.find(Session::Kind::WebUI, cookieValue(req), m_config.clock()))
      m_sessions.remove(old->id);
    const UserEntry& user = checked.user;
    const int privileges = m_config.readOnly ? 0 : privilegesFor(user.role);
    std::shared_ptr<Session> created =
        m_sessions.create(Session::Kind::WebUI, user, m_driver.openConnection(privileges),
                          req.clientAddress, m_config.clock());
    res.setHeader("Set-Cookie", sessionCookie(req, created->secret));
    sendJson(res, 200, sessionJson(*created));
  }

  // The page's answer to a sign-in that did not succeed; false then.
  static bool signInAnswered(const SignInResult& checked, http::Response& res) {
    const std::string wait = std::to_string(checked.retryAfter);
    switch (checked.status) {
      case SignInResult::Status::Done:
        return true;
      case SignInResult::Status::Locked:
        res.setHeader("Retry-After", wait);
        sendError(res, 429, "too many failed sign-ins; try again in " + wait + " s");
        break;
      case SignInResult::Status::Busy:
        res.setHeader("Retry-After", wait);
        sendError(res, 503, "too many sign-ins at once; try again in " + wait + " s");
        break;
      case SignInResult::Status::NoUsers:
        sendError(res, 401, "no user exists yet: rp-host useradd NAME --role admin");
        break;
      case SignInResult::Status::Wrong:
        sendError(res, 401, "wrong name or password");
        break;
      case SignInResult::Status::Failed:
        sendError(res, 500, "the users file cannot be read");
        break;
    }
    return false;
  }

  void signOut(const http::Request& req, http::Response& res) {
    std::shared_ptr<Session> found = changingSession(req, res);
    if (!found)
      return;
    m_sessions.remove(found->id);
    res.setHeader("Set-Cookie", sessionCookie(req, "", true));
    sendJson(res, 200, json{{"signedIn", false}});
  }

  void readSettings(const http::Request& req, http::Response& res) {
    std::shared_ptr<Session> found = session(req, res);
    if (!found)
      return;
    std::lock_guard<std::mutex> lock(found->mutex);
    const ApiAnswer answer = answerRead(found->connection->get(hostPropertyNames()));
    sendJson(res, answer.status, answer.body);
  }

  void changeSettings(const http::Request& req, http::Response& res) {
    std::shared_ptr<Session> found = changingSession(req, res);
    if (!found)
      return;
    SetPairs pairs;
    std::string error;
    if (!parseChangeBody(req.body, pairs, error)) {
      audit(req, SecurityEvent::ChangeRefused, found->user, error, "refused");
      sendError(res, 400, error);
      return;
    }
    SetRequest request;
    for (const auto& pair : pairs)
      request.push_back({pair.first, {pair.second}});

    std::lock_guard<std::mutex> lock(found->mutex);
    Connection& connection = *found->connection;
    const RequestResult before = connection.get(hostPropertyNames());
    AuditedRequest audited(m_config.stateFolder,
                           AuditSource{found->user, WayIn::Page, req.clientAddress});
    std::string cause;
    if (!audited.begin(pairs, before, cause)) {
      sendUnavailable(res, notRecordedText(cause), kNotRecordedRetrySeconds);
      return;
    }
    ThreadEvents sent;
    const ThreadStoreReasons store;
    const RequestResult change = connection.set(request);
    const std::vector<std::string> events = sent.names();
    ApiAnswer answer;
    if (change.exception.kind == RequestExceptionKind::Security) {
      answer = answerChange(pairs, before, change, nullptr, events);
      audited.finishRefused(pairs, before);
      audit(req, SecurityEvent::WriteRefused, found->user, requestedNames(pairs), "refused");
    } else {
      const RequestResult after = connection.get(hostPropertyNames());
      answer = answerChange(pairs, before, change, &after, events);
      audited.finish(classifySet(pairs, before, change, &after, events), before);
    }
    if (store.storeBusy())
      sendUnavailable(res, "store busy: another writer held the store; try again",
                      kStoreBusyRetrySeconds);
    else
      sendJson(res, answer.status, answer.body);
    m_feed.check();
  }

  static void sendUnavailable(http::Response& res, const std::string& message, int retrySeconds) {
    sendError(res, 503, message);
    res.setHeader("Retry-After", std::to_string(retrySeconds));
  }

  // Redfish: the core answers; here only the credentials are checked.
  void redfishRequest(const http::Request& req, http::Response& res) {
    RedfishAuthentication checked;
    if (redfish::Service::needsAuthentication(req.method, req.path)) {
      checked = m_backend.authenticate(req.findHeader("Authorization"),
                                       req.findHeader("X-Auth-Token"), req.clientAddress);
      // Good credentials are not wrong because the file is: never a 401.
      if (checked.damaged) {
        answerWith(res, redfish::errorReply(500, redfish::baseMessage("InternalError")));
        return;
      }
      if (checked.busy) {
        redfishUnavailable(res, 503, "1");
        return;
      }
    }
    redfish::Answer answer = m_redfish.handle(req, checked.caller);
    answerWith(res, std::move(answer.response));
    res.signedIn = checked.caller.has_value();
    if (answer.openStream) {
      const redfish::Caller who = *checked.caller;
      const std::string session = who.sessionId.empty() ? "basic:" + who.user : who.sessionId;
      res.stream =
          m_feed.openStream(answer.lastEventId, [this, who] { return m_backend.stillValid(who); },
                            {session, req.listener->origin()});
      if (!res.stream)
        redfishUnavailable(res, 503, kStreamRetryAfter);
    }
  }

  static void redfishUnavailable(http::Response& res, int status, const std::string& retryAfter) {
    answerWith(res,
               redfish::errorReply(
                   status, redfish::baseMessage("ServiceTemporarilyUnavailable", {retryAfter})));
    res.setHeader("Retry-After", retryAfter);
  }

  // `reply` as the answer, the headers checkHost() set kept unless it sets them.
  static void answerWith(http::Response& res, http::Response reply) {
    res.status = reply.status;
    for (auto& header : reply.headers)
      res.setHeader(header.first, header.second);
    res.body = std::move(reply.body);
  }

  // The page follows changes by anyone on this stream.
  void openStream(const http::Request& req, http::Response& res) {
    std::shared_ptr<Session> found = session(req, res);
    if (!found)
      return;
    const std::string lastId = req.header("Last-Event-ID");
    res.setHeader("Content-Type", "text/event-stream");
    const std::string id = found->id;
    res.stream = m_feed.openStream(redfish::parseLastEventId(lastId.empty() ? nullptr : &lastId),
                                   [this, id] { return pageSessionValid(id); },
                                   {id, req.listener->origin()});
    if (!res.stream) {
      res.setHeader("Retry-After", kStreamRetryAfter);
      sendError(
          res, 503,
          std::string("too many event streams open; try again in ") + kStreamRetryAfter + " s");
    }
  }

  // The page's session `id` is still open for its user, as at sign-in.
  bool pageSessionValid(const std::string& id) {
    std::shared_ptr<Session> found = m_sessions.peek(id, m_config.clock());
    std::vector<UserEntry> users;
    std::string error;
    return found && readUsers(m_config.usersPath, users, error) && userStillValid(*found, users);
  }

  void listAudit(const http::Request& req, http::Response& res) {
    if (!session(req, res))
      return;
    std::vector<AuditEntry> entries;
    std::string error;
    if (!AuditTrail(m_config.stateFolder).read(entries, error)) {
      std::fprintf(stderr, "rp-host: the audit trail: %s\n", error.c_str());
      sendError(res, 500, "the audit trail cannot be read");
      return;
    }
    sendJson(res, 200, auditJson(settledEntries(entries), 50));
  }

  redfish::SettingValues readForFeed() {
    redfish::SettingValues values;
    const RequestResult read = m_watcher->get(hostPropertyNames());
    for (const std::string& name : hostPropertyNames()) {
      std::string value;
      if (readBackValue(read, name, value))
        values[name] = value;
    }
    return values;
  }

  void listEvents(const http::Request& req, http::Response& res) {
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
  // Security events of the page and Redfish, refused sign-ins held.
  SecurityTrail m_security;
  SignIn m_signIn;
  // The page's, Redfish's and Basic's sessions, in one.
  SessionStore m_sessions;
  std::map<std::string, std::string> m_pages;
  http::Listener m_tls;
  // Reads the eight for the announcements, one read at a time (the feed's).
  std::unique_ptr<Connection> m_watcher;
  const redfish::ServiceConfig m_serviceConfig;
  ChangeFeed m_feed;
  RedfishBackend m_backend;
  redfish::Service m_redfish;
  // Pushes each Event the feed announces; ends before the feed (its
  // listener) and the backend (which hands it requests) go.
  redfish::Subscriptions m_subscriptions;
};

}  // namespace

int serveWeb(const WebServerConfig& config, RequestDriver& driver, FILE* out) {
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
  http::ListenSpec plain;
  plain.host = config.host;
  plain.port = config.port;
  http::ListenSpec secure;
  secure.host = config.tlsHost;
  secure.port = config.tlsPort;
  secure.tls = true;
  ServerCertificate certificate;
  const bool loaded =
      config.certPath.empty()
          ? loadSelfMadeCertificate(config.stateFolder, certificateNamesFor(config.tlsHost),
                                    time(nullptr), certificate, error, config.renewIdentity)
          : loadGivenCertificate(config.certPath, config.keyPath, time(nullptr), certificate,
                                 stderr, error);
  if (!loaded) {
    std::fprintf(stderr, "rp-host: the HTTPS certificate: %s\n", error.c_str());
    return hostexit::kStartFailed;
  }
  secure.certPem = certificate.certPem;
  secure.keyPem = certificate.keyPem;
  if (!server.listen(plain, error) || !server.listen(secure, error)) {
    std::fprintf(stderr, "rp-host: %s\n", error.c_str());
    return hostexit::kStartFailed;
  }
  service.setTlsListener(server.listeners().back());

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
  // A client that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  ThreadEvents::subscribe();
  bool started = service.feed().start(error);
  if (started)
    started = server.start(error);
  if (started) {
    for (const http::Listener& listener : server.listeners())
      std::fprintf(out, "rp-host: serving %s/\n", listener.origin().c_str());
    if (!service.usersExist()) {
      std::fprintf(out,
                   "rp-host: no user may sign in yet; add the first one (password asked without "
                   "echo) with:\n  %s useradd NAME --role admin\n",
                   config.program.c_str());
    }
    std::fflush(out);
    // Ended sessions, and their plug-in connections, go within a minute.
    for (;;) {
      struct pollfd stop = {stopRead.get(), POLLIN, 0};
      const int ready = poll(&stop, 1, static_cast<int>(config.purgeInterval.count()));
      if (ready > 0)
        break;
      if (ready < 0 && errno != EINTR)
        break;
      service.purgeSessions();
    }
  } else {
    std::fprintf(stderr, "rp-host: %s\n", error.c_str());
  }
  // Running answers finish, open streams end.
  server.stop();
  service.feed().stop();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  g_stopPipe = -1;
  ThreadEvents::unsubscribe();
  service.endSessions();
  if (!started)
    return hostexit::kStartFailed;
  std::fprintf(out, "rp-host: stopped\n");
  return hostexit::kDone;
}
