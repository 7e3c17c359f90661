/*
 * Answers each HTTP request with a redirect to HTTPS, a refusal of a foreign Host name, a Redfish
 * answer or a page route. A request can first be offered to answerNow() on the event thread, which
 * declines when answersNow() sees that the users file, a password check or the plug-in may be
 * needed; handle() then answers on a worker. Both end in respond(), so the checks and routing are
 * the same either way. Page sessions are found by cookie and rechecked against the users file on
 * each lookup, while Redfish credentials go through m_backend. Page and Redfish share one session
 * store, audit trail and change feed.
 */
#include "host/app/WebService.h"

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

namespace serve {

http::Response WebService::handle(const http::Request& req) {
  return respond(req, false);
}

http::Response WebService::respond(const http::Request& req, bool hostAnswered) {
  http::Response res;
  // Returns before checkHost() has set its headers, so the redirect sets its own no-store; without
  // it a browser may remember a 308. A 308 also makes the client repeat the same method and body,
  // so a POST stays a POST.
  if (!servesContent(*req.listener)) {
    res.status = 308;
    res.setHeader("Location", httpsLocation(req, m_tls));
    res.setHeader("Cache-Control", "no-store");
    return res;
  }
  if (!checkHost(req, res, hostAnswered))
    return res;
  if (isRedfishPath(req.path)) {
    redfishRequest(req, res);
  } else if (const PageRoute* route = pageRoute(req)) {
    // Each row of the table has either `file` or `serve` set; a row with neither would call a null
    // member pointer here.
    if (route->file != nullptr)
      page(res, route->file, route->type);
    else
      (this->*route->serve)(req, res);
  } else {
    sendError(res, 404, "no such page");
  }
  return res;
}

// Matches method and path together, so a known path with the wrong method, such as POST to "/",
// also gives null and ends as a 404. The result points into a static table and stays valid after
// the call.
const WebService::PageRoute* WebService::pageRoute(const http::Request& req) {
  using M = PageMethods;
  using N = AnswerNow;
  static const PageRoute kRoutes[] = {
      {M::Read, "/", N::Always, nullptr, "index.html", "text/html; charset=utf-8"},
      {M::Read, "/app.js", N::Always, nullptr, "app.js", "text/javascript; charset=utf-8"},
      {M::Read, "/app.css", N::Always, nullptr, "app.css", "text/css; charset=utf-8"},
      // Browsers ask for /favicon.ico whatever the page names.
      {M::Read, "/favicon.svg", N::Always, nullptr, "favicon.svg", "image/svg+xml"},
      {M::Read, "/favicon.ico", N::Always, nullptr, "favicon.svg", "image/svg+xml"},
      // Without a session it reads the users file: is there anyone at all?
      {M::Read, "/api/session", N::Never, &WebService::sessionInfo, nullptr, nullptr},
      {M::Post, "/api/signin", N::Never, &WebService::signIn, nullptr, nullptr},
      {M::Post, "/api/signout", N::WithoutSession, &WebService::signOut, nullptr, nullptr},
      {M::Read, "/api/settings", N::WithoutSession, &WebService::readSettings, nullptr, nullptr},
      {M::Post, "/api/settings", N::WithoutSession, &WebService::changeSettings, nullptr, nullptr},
      {M::Read, "/api/events", N::WithoutSession, &WebService::listEvents, nullptr, nullptr},
      {M::GetOnly, "/api/stream", N::WithoutSession, &WebService::openStream, nullptr, nullptr},
      {M::Read, "/api/audit", N::WithoutSession, &WebService::listAudit, nullptr, nullptr},
  };
  const std::string& method = req.method;
  for (const PageRoute& route : kRoutes) {
    // HEAD is taken by Read rows only: HEAD on /api/stream is compared with "GET" and finds no
    // route.
    const bool takes = route.methods == M::Read
                           ? method == "GET" || method == "HEAD"
                           : method == (route.methods == M::Post ? "POST" : "GET");
    if (takes && req.path == route.path)
      return &route;
  }
  return nullptr;
}

bool WebService::answerNow(const http::Request& req, http::Response& res) {
  // The redirect to HTTPS and the 421 come before anything else.
  const bool content = servesContent(*req.listener);
  // False for a listener that only redirects as well as for a foreign name. Neither needs a
  // worker, so both fall through to respond(), which makes the 308 or the 421.
  const bool ours = content && answersFor(*req.listener, req.header("Host"));
  if (ours && !answersNow(req))
    return false;
  // Passing `ours` spares a second look at the host name, which on a wildcard listener reads the
  // machine's addresses again.
  res = respond(req, ours);
  return true;
}

bool WebService::answersNow(const http::Request& req) {
  if (isRedfishPath(req.path)) {
    // Credentials are checked only where they are needed.
    const bool anonymous =
        !redfish::Service::needsAuthentication(req.method, req.path) ||
        m_backend.namesNobody(req.findHeader("Authorization"), req.findHeader("X-Auth-Token"));
    // An anonymous request can still need the backend for its answer, and then it waits for a
    // worker too.
    return anonymous && !redfish::Service::anonymousNeedsBackend(req.method, req.path);
  }
  const PageRoute* route = pageRoute(req);
  if (route == nullptr || route->now == AnswerNow::Always)
    return true;
  // With an unknown cookie the route can only refuse. A known one goes to a worker, because
  // currentSession() reads the users file.
  return route->now == AnswerNow::WithoutSession &&
         !m_sessions.knows(Session::Kind::WebUI, cookieValue(req));
}

// A users file that cannot be read counts as no users; the error text is dropped, so callers
// cannot tell the two apart.
bool WebService::usersExist() {
  std::vector<UserEntry> users;
  std::string error;
  return readUsers(m_config.usersPath, users, error) && !users.empty();
}

void WebService::endSessions() {
  // Cleared before the flush, so that whatever the store reports through trailSink() is in the
  // trail when it is written out.
  m_sessions.clear();
  m_security.flush(true);
}

void WebService::purgeSessions() {
  // The same clock as in currentSession(), so that lookup and purge agree on when a session has
  // ended.
  m_sessions.purgeExpired(m_config.clock());
  m_security.flush();
}

bool WebService::checkHost(const http::Request& req, http::Response& res, bool answered) {
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader("X-Frame-Options", "DENY");
  res.setHeader("Referrer-Policy", "no-referrer");
  res.setHeader("Cache-Control", "no-store");
  // frame-ancestors and form-action do not fall back to default-src, so they are named. 'self'
  // also blocks inline scripts and styles: the page must load them from its own files.
  res.setHeader("Content-Security-Policy",
                "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
  if (answered)
    return true;
  const std::string host = req.header("Host");
  if (!answersFor(*req.listener, host)) {
    sendError(res, 421, "this server does not answer for " + host);
    return false;
  }
  return true;
}

bool WebService::answersFor(const http::Listener& listener, const std::string& host) const {
  http::HostNames names;
  names.serverNames = m_config.serverNames;
  // A wildcard address is no name a client would ask for, so the machine's real addresses stand in
  // for it.
  if (listener.host == "0.0.0.0" || listener.host == "::")
    names.machineAddresses = http::machineAddresses();
  return http::answersFor(listener, host, names);
}

// Called from the constructor's initialiser list for m_signIn and m_sessions. The sink uses
// m_config and m_security, which must therefore stay declared before those two. It captures
// `this`, so it must not outlive the service.
AuthEventSink WebService::trailSink() {
  return [this](const AuthEvent& event) {
    m_security.record(securityRecordOf(event));
    if (m_config.authEvents)
      m_config.authEvents(event);
  };
}

void WebService::audit(const http::Request& req, SecurityEvent event, const std::string& user,
                       const std::string& detail, const std::string& outcome) {
  SecurityRecord record;
  record.event = event;
  record.source = AuditSource{user, WayIn::Page, req.clientAddress};
  record.detail = detail;
  record.outcome = outcome;
  m_security.record(record);
}

bool WebService::sameOrigin(const http::Request& req, http::Response& res) {
  const std::string origin = req.header("Origin");
  if (origin.empty() || origin != req.listener->scheme + "://" + req.header("Host")) {
    sendError(res, 403, "cross-site request refused");
    return false;
  }
  const std::string type = req.header("Content-Type");
  // An HTML form cannot send application/json, and a script from another origin needs a preflight
  // before it may.
  if (!isJsonContentType(type)) {
    sendError(res, 415,
              "the body must be application/json, not " + (type.empty() ? "untyped" : type));
    return false;
  }
  return true;
}

std::shared_ptr<Session> WebService::session(const http::Request& req, http::Response& res) {
  std::shared_ptr<Session> found = currentSession(req, res);
  // A status other than 200 means currentSession() has already answered, with the 500 for an
  // unreadable users file; a 401 must not replace it.
  if (!found && res.status == 200)
    sendError(res, 401, "sign in first");
  // Kept when descriptors run short.
  res.signedIn = found != nullptr;
  return found;
}

std::shared_ptr<Session> WebService::currentSession(const http::Request& req, http::Response& res) {
  std::shared_ptr<Session> found =
      m_sessions.find(Session::Kind::WebUI, cookieValue(req), m_config.clock());
  if (!found)
    return nullptr;
  std::vector<UserEntry> users;
  std::string error;
  // The session is kept here, unlike below: it works again once the file can be read.
  if (!readUsers(m_config.usersPath, users, error)) {
    std::fprintf(stderr, "rp-host: %s\n", error.c_str());
    sendError(res, 500, "the users file cannot be read");
    return nullptr;
  }
  if (!userStillValid(*found, users)) {
    // Removed from the store, so the cookie stops working for later requests as well; requests
    // already holding the shared pointer keep their object.
    m_sessions.remove(found->id);
    return nullptr;
  }
  return found;
}

std::shared_ptr<Session> WebService::changingSession(const http::Request& req,
                                                     http::Response& res) {
  // Checked before the session, so a cross-site request gets its 403 or 415 without the users file
  // being read.
  if (!sameOrigin(req, res))
    return nullptr;
  std::shared_ptr<Session> found = session(req, res);
  // The browser sends the cookie by itself, but only a page that knows the token can add this
  // header. A mismatch refuses the request and leaves the session open.
  if (found && !sameToken(req.header(kTokenHeader), found->csrfToken)) {
    sendError(res, 403, "cross-site request refused");
    return nullptr;
  }
  return found;
}

void WebService::redfishRequest(const http::Request& req, http::Response& res) {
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
  // Credentials that matched nobody are not refused here: the caller is simply empty, and the
  // service words the answer.
  redfish::Answer answer = m_redfish.handle(req, checked.caller);
  answerWith(res, std::move(answer.response));
  res.signedIn = checked.caller.has_value();
  if (answer.openStream) {
    // Dereferenced unchecked: the service may set openStream only when there is a caller.
    const redfish::Caller who = *checked.caller;
    // Basic callers without a session id are keyed by name: user "anna" gives "basic:anna", shared
    // by all such streams of hers.
    const std::string session = who.sessionId.empty() ? "basic:" + who.user : who.sessionId;
    // The check captures `who` by value because the stream outlives this request. A null stream
    // means none was opened, and the 503 then overwrites the answer already placed in `res`.
    res.stream = m_feed.openStream(
        answer.lastEventId, [this, who] { return m_backend.stillValid(who); },
        {session, req.listener->origin(), who.user, answer.filterText}, answer.filter);
    if (!res.stream)
      redfishUnavailable(res, 503, kStreamRetryAfter);
  }
}

void WebService::busyAnswer(const http::Request& req, http::Response& res) {
  if (!isRedfishPath(req.path))
    return;
  const std::string* found = res.findHeader("Retry-After");
  // A copy: the answer's headers are rewritten.
  const std::string retryAfter = found != nullptr ? *found : "1";
  redfishUnavailable(res, res.status, retryAfter);
}

void WebService::redfishUnavailable(http::Response& res, int status,
                                    const std::string& retryAfter) {
  answerWith(res, redfish::errorReply(
                      status, redfish::baseMessage("ServiceTemporarilyUnavailable", {retryAfter})));
  res.setHeader("Retry-After", retryAfter);
}

void WebService::answerWith(http::Response& res, http::Response reply) {
  res.status = reply.status;
  for (auto& header : reply.headers)
    res.setHeader(header.first, header.second);
  res.body = std::move(reply.body);
}

std::vector<redfish::SubscriptionInfo> WebService::listedStreams() {
  std::vector<redfish::SubscriptionInfo> listed;
  for (const ChangeFeed::StreamListing& open : m_feed.listStreams()) {
    // The page's streams are its own: only Redfish's have a user.
    if (open.user.empty())
      continue;
    redfish::SubscriptionInfo info;
    info.id = open.id;
    info.owner = open.user;
    info.stream = true;
    info.streamFilter = open.filterText;
    // A stream may have no filter. The result of asLists() is ignored because the stream is listed
    // either way, with its filter also given as text.
    if (open.filter)
      (void)open.filter->asLists(info.filter);
    listed.push_back(std::move(info));
  }
  return listed;
}

redfish::SettingValues WebService::readForFeed() {
  redfish::SettingValues values;
  const RequestResult read = m_watcher->get(hostPropertyNames());
  for (const std::string& name : hostPropertyNames()) {
    std::string value;
    // A value that cannot be read back is left out of the map, not stored as empty, so the feed
    // may get fewer names than were asked for.
    if (readBackValue(read, name, value))
      values[name] = value;
  }
  return values;
}

}  // namespace serve
