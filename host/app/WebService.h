/*
 * serve's web service: the page's routes and the Redfish service behind one
 * handler, with the sign-in, the session store, the change feed and the
 * subscriptions they share. Private to serve (WebServer.cpp sets it up);
 * its routes are in WebService.cpp (the core and Redfish) and
 * PageRoutes.cpp (the page).
 */
#ifndef RP_HOST_APP_WEBSERVICE_H
#define RP_HOST_APP_WEBSERVICE_H

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/app/ChangeFeed.h"
#include "host/app/HttpsIdentity.h"
#include "host/app/RedfishBackend.h"
#include "host/app/ServeParts.h"
#include "host/app/WebServer.h"
#include "host/auth/SessionStore.h"
#include "host/auth/SignIn.h"
#include "host/core/AuditRecords.h"
#include "host/http/HttpMessage.h"
#include "host/redfish/Service.h"
#include "host/redfish/Subscriptions.h"
#include "host/state/StateDir.h"
#include "platform/dataserver/RequestDriver.h"

namespace serve {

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
               {"users", "audit", "subscriptions", "service-uuid", statefile::kServeLock,
                statefile::kTlsKey, statefile::kTlsCert, statefile::kTlsRequestKey}),
        m_backend(redfishBackendConfig(config), driver, m_signIn, m_sessions),
        m_redfish(m_backend, m_serviceConfig),
        m_subscriptions(subscriptionsConfig(config)),
        m_identity(config.stateFolder, !config.certPath.empty()) {
    m_backend.setAfterChange([this] { m_feed.check(); });
    m_backend.setSubscriptions(&m_subscriptions);
    m_backend.setSecurityTrail(&m_security);
    m_backend.setHttpsIdentity(&m_identity);
    m_feed.addListener([this](const json& event) { m_subscriptions.publish(event); });
    m_backend.setEventStreams({[this] { return listedStreams(); },
                               [this](const std::string& id) { return m_feed.endStream(id); },
                               [this](const json& event) { return m_feed.submit(event); }});
  }

  // A restart asked for over Redfish calls `wake`, which wakes the serve
  // loop, so the answer goes out before it stops.
  void offerRestart(std::function<void()> wake) {
    m_backend.setRestart([wake] {
      std::fprintf(stderr, "rp-host: restarting in place (Manager.Reset)\n");
      wake();
      return true;
    });
  }

  // The kept subscriptions, before serving.
  bool loadSubscriptions(std::string& error) { return m_subscriptions.load(error); }

  // The announcements of changes: start before serving, stop after.
  ChangeFeed& feed() { return m_feed; }

  bool loadPages(std::string& error);

  // The HTTPS certificate `server` presents, for the certificate service;
  // set before serving.
  void serveCertificate(http::HttpServer& server, const ServerCertificate& served) {
    m_identity.serve(server, served);
  }

  // Where plain HTTP beyond loopback sends browsers; set before serving.
  void setTlsListener(const http::Listener& tls) { m_tls = tls; }

  // Runs on the server's worker threads, several at once.
  http::Response handle(const http::Request& req);

  // On the server's event thread: handle()'s answer when it calls neither
  // the plug-in nor a password check nor a file (a static page, Redfish's
  // own documents, a 401 for credentials that name nobody, 404, 405, a
  // redirect); false, untouched, for the workers to answer.
  bool answerNow(const http::Request& req, http::Response& res);
  // The server's own 503 in the request's protocol: a Redfish error for
  // Redfish, as the page's API words its errors otherwise.
  static void busyAnswer(const http::Request& req, http::Response& res);

  bool usersExist();

  void endSessions();
  // One purge for the page's sessions, Redfish's and the Basic connections.
  void purgeSessions();

 private:
  // When a page route may be answered on the event thread.
  enum class AnswerNow {
    Always,          // no state but the loaded pages
    WithoutSession,  // a 401 (or 403) when its cookie names no session
    Never,           // the users file, a password check or the plug-in first
  };
  enum class PageMethods { Read, Post, GetOnly };  // Read: GET and HEAD
  struct PageRoute {
    PageMethods methods;
    const char* path;
    AnswerNow now;
    void (WebService::*serve)(const http::Request&, http::Response&);
    const char* file;  // a loaded page, instead of `serve`
    const char* type;
  };
  // The route of the page or its API; null: 404.
  static const PageRoute* pageRoute(const http::Request& req);
  // For a request to a listener that serves content, under one of its names.
  bool answersNow(const http::Request& req);

  // A page asked for under another name (DNS rebinding) is not ours to
  // answer. Sets the headers every answer carries.
  // `answered`: the name is known to be ours (answerNow checked it).
  bool checkHost(const http::Request& req, http::Response& res, bool answered = false);
  // handle(), the host name checked already when `hostAnswered`.
  http::Response respond(const http::Request& req, bool hostAnswered);

  // The machine's addresses are read again for each request on a wildcard
  // listener, so an address gained since the start is answered for.
  bool answersFor(const http::Listener& listener, const std::string& host) const;

  // Sign-in and session events go to the audit trail, and to whoever else
  // the configuration names.
  AuthEventSink trailSink();

  void audit(const http::Request& req, SecurityEvent event, const std::string& user,
             const std::string& detail, const std::string& outcome);

  // Every state-changing request must come from our own page.
  bool sameOrigin(const http::Request& req, http::Response& res);

  std::shared_ptr<Session> session(const http::Request& req, http::Response& res);

  // The session of the request while its user is still in the users file
  // as signed in (a removed or demoted user, or a new password, ends it).
  // Null without one; a users file that cannot be read answers 500.
  std::shared_ptr<Session> currentSession(const http::Request& req, http::Response& res);

  std::shared_ptr<Session> changingSession(const http::Request& req, http::Response& res);

  void page(http::Response& res, const char* name, const char* type);

  json sessionJson(const Session& s);

  void sessionInfo(const http::Request& req, http::Response& res);

  void signIn(const http::Request& req, http::Response& res);

  // The page's answer to a sign-in that did not succeed; false then.
  static bool signInAnswered(const SignInResult& checked, http::Response& res);

  void signOut(const http::Request& req, http::Response& res);

  void readSettings(const http::Request& req, http::Response& res);

  void changeSettings(const http::Request& req, http::Response& res);

  static void sendUnavailable(http::Response& res, const std::string& message, int retrySeconds);

  // Redfish: the core answers; here only the credentials are checked.
  void redfishRequest(const http::Request& req, http::Response& res);

  static void redfishUnavailable(http::Response& res, int status, const std::string& retryAfter);

  // `reply` as the answer, the headers checkHost() set kept unless it sets them.
  static void answerWith(http::Response& res, http::Response reply);

  // The page follows changes by anyone on this stream.
  void openStream(const http::Request& req, http::Response& res);

  // The page's session `id` is still open for its user, as at sign-in.
  bool pageSessionValid(const std::string& id);

  void listAudit(const http::Request& req, http::Response& res);

  redfish::SettingValues readForFeed();
  // The open Redfish streams as EventDestinations of type SSE.
  std::vector<redfish::SubscriptionInfo> listedStreams();

  void listEvents(const http::Request& req, http::Response& res);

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
  HttpsIdentity m_identity;
};

}  // namespace serve

#endif  // RP_HOST_APP_WEBSERVICE_H
