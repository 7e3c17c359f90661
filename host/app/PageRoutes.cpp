/*
 * Answers the web page's requests: its static files, sign-in and sign-out, the settings, the event
 * stream, and the audit and event lists. Handlers that need a session look it up first and return
 * at once on null, leaving the response as the lookup filled it. signIn() opens a plug-in
 * connection for the new session, and the settings handlers use that connection under the
 * session's mutex. A settings change is framed by an audit record and ends with a check of the
 * feed that also supplies the open streams.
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

// Reads the page's files into memory, so page() serves them without touching the disk and an
// edited file shows only after another load. The first unreadable file stops the load.
bool WebService::loadPages(std::string& error) {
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

// The name has to be one that loadPages() has stored, as at() does not add a missing entry.
void WebService::page(http::Response& res, const char* name, const char* type) {
  res.setBody(m_pages.at(name), type);
}

// mayChange needs both the Admin role and a server that is not read-only: an administrator on a
// read-only server gets false.
json WebService::sessionJson(const Session& s) {
  return json{{"signedIn", true},
              {"user", s.user},
              {"role", userRoleName(s.role)},
              {"mayChange", s.role == UserRole::Admin && !m_config.readOnly},
              {"csrfToken", s.csrfToken}};
}

// Tells the page whether it is signed in. Without a session the 401 also says whether there are
// users at all, so an empty users file can be told from a missing sign-in.
void WebService::sessionInfo(const http::Request& req, http::Response& res) {
  std::shared_ptr<Session> found = currentSession(req, res);
  if (found) {
    sendJson(res, 200, sessionJson(*found));
    return;
  }
  // A null session with the status still 200 means nobody is signed in; another status means
  // currentSession() has already written an error, which is kept.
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

void WebService::signIn(const http::Request& req, http::Response& res) {
  if (!sameOrigin(req, res))
    return;
  std::string name;
  std::string password;
  std::string error;
  if (!parseSignInBody(req.body, name, password, error)) {
    sendError(res, 400, error);
    return;
  }
  // check() gives a verdict and signInAnswered() turns a refusal into the reply. Only Done passes,
  // and even then a pending password change stops the sign-in before a session exists.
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
  // The privileges are fixed into the connection here, for as long as the session uses it. A
  // read-only server gives 0 whatever the role.
  const int privileges = m_config.readOnly ? 0 : privilegesFor(user.role);
  std::shared_ptr<Session> created =
      m_sessions.create(Session::Kind::WebUI, user, m_driver.openConnection(privileges),
                        req.clientAddress, m_config.clock());
  res.setHeader("Set-Cookie", sessionCookie(req, created->secret));
  sendJson(res, 200, sessionJson(*created));
}

// Returns true only for Done, with the response untouched. Otherwise the reply is complete and the
// caller just returns. Locked and Busy carry the wait twice, in Retry-After and in the text: 30
// gives "try again in 30 s".
bool WebService::signInAnswered(const SignInResult& checked, http::Response& res) {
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

void WebService::signOut(const http::Request& req, http::Response& res) {
  std::shared_ptr<Session> found = changingSession(req, res);
  if (!found)
    return;
  m_sessions.remove(found->id);
  res.setHeader("Set-Cookie", sessionCookie(req, "", true));
  sendJson(res, 200, json{{"signedIn", false}});
}

void WebService::readSettings(const http::Request& req, http::Response& res) {
  std::shared_ptr<Session> found = session(req, res);
  if (!found)
    return;
  RequestResult read;
  {
    // The session's connection is held for the plug-in's get alone.
    std::lock_guard<std::mutex> lock(found->mutex);
    read = found->connection->get(hostPropertyNames());
  }
  const ApiAnswer answer = answerRead(read);
  sendJson(res, answer.status, answer.body);
}

// Reads the settings, opens the audit record, sets, reads again and closes the record. The
// session's lock is held from the first read to the end, so requests sharing this connection
// cannot slip between the two reads that the outcome is judged by.
void WebService::changeSettings(const http::Request& req, http::Response& res) {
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
  // Each pair becomes a property name with a list of one value, the form that set() takes.
  SetRequest request;
  for (const auto& pair : pairs)
    request.push_back({pair.first, {pair.second}});

  std::lock_guard<std::mutex> lock(found->mutex);
  Connection& connection = *found->connection;
  const RequestResult before = connection.get(hostPropertyNames());
  AuditedRequest audited(m_config.stateFolder,
                         AuditSource{found->user, WayIn::Page, req.clientAddress});
  std::string cause;
  // Nothing is set unless the audit trail has taken the request first; otherwise the client gets a
  // 503 and may retry.
  if (!audited.begin(pairs, before, cause)) {
    sendUnavailable(res, notRecordedText(cause), kNotRecordedRetrySeconds);
    return;
  }
  // Both objects are created before set() and asked after it, so that they cover what happens on
  // this thread during the call.
  ThreadEvents sent;
  const ThreadStoreReasons store;
  const RequestResult change = connection.set(request);
  const std::vector<std::string> events = sent.names();
  ApiAnswer answer;
  // A security refusal is answered without a second read, hence the null in place of the after
  // state. Other outcomes, failures included, are judged by comparing both reads, as a failed set
  // may still have changed some of the values.
  if (change.exception.kind == RequestExceptionKind::Security) {
    answer = answerChange(pairs, before, change, nullptr, events);
    audited.finishRefused(pairs, before);
    audit(req, SecurityEvent::WriteRefused, found->user, requestedNames(pairs), "refused");
  } else {
    const RequestResult after = connection.get(hostPropertyNames());
    answer = answerChange(pairs, before, change, &after, events);
    audited.finish(classifySet(pairs, before, change, &after, events), before);
  }
  // A busy store overrides the prepared answer with a 503. The audit record is already finished by
  // then, so it keeps the outcome either way.
  if (store.storeBusy())
    sendUnavailable(res, "store busy: another writer held the store; try again",
                    kStoreBusyRetrySeconds);
  else
    sendJson(res, answer.status, answer.body);
  // Run after refused and failed sets too, not just after a success.
  m_feed.check();
}

void WebService::sendUnavailable(http::Response& res, const std::string& message,
                                 int retrySeconds) {
  sendError(res, 503, message);
  res.setHeader("Retry-After", std::to_string(retrySeconds));
}

void WebService::openStream(const http::Request& req, http::Response& res) {
  std::shared_ptr<Session> found = session(req, res);
  if (!found)
    return;
  const std::string lastId = req.header("Last-Event-ID");
  res.setHeader("Content-Type", "text/event-stream");
  // The stream keeps the session's id, not the pointer, so an open stream does not keep a removed
  // session alive.
  const std::string id = found->id;
  res.stream =
      m_feed.openStream(redfish::parseLastEventId(lastId.empty() ? nullptr : &lastId),
                        [this, id] { return pageSessionValid(id); }, {id, req.listener->origin()});
  if (!res.stream) {
    res.setHeader("Retry-After", kStreamRetryAfter);
    sendError(res, 503,
              std::string("too many event streams open; try again in ") + kStreamRetryAfter + " s");
  }
}

// Lets an open stream ask whether its session still holds. The users file is read again on each
// call, so a change to the user there counts without a new sign-in. An unreadable file makes the
// session invalid.
bool WebService::pageSessionValid(const std::string& id) {
  std::shared_ptr<Session> found = m_sessions.peek(id, m_config.clock());
  std::vector<UserEntry> users;
  std::string error;
  return found && readUsers(m_config.usersPath, users, error) && userStillValid(*found, users);
}

void WebService::listAudit(const http::Request& req, http::Response& res) {
  if (!session(req, res))
    return;
  std::vector<AuditEntry> entries;
  std::string error;
  if (!AuditTrail(m_config.stateFolder).read(entries, error)) {
    std::fprintf(stderr, "rp-host: the audit trail: %s\n", error.c_str());
    sendError(res, 500, "the audit trail cannot be read");
    return;
  }
  // Entries are settled before the limit of 50 is applied, so the limit counts settled entries and
  // not raw records.
  sendJson(res, 200, auditJson(settledEntries(entries), 50));
}

void WebService::listEvents(const http::Request& req, http::Response& res) {
  if (!session(req, res))
    return;
  std::vector<HostEvent> events;
  if (!listStoreEvents(events)) {
    sendError(res, 500, "the delivered events cannot be read from the store");
    return;
  }
  sendJson(res, 200, json{{"events", eventsJson(events)}});
}

}  // namespace serve
