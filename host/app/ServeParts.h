/*
 * The pieces serve's web service is made of, apart from the service: the
 * page's cookies and small answers, and the configuration of the sign-in,
 * the session store, the Redfish backend and service, and subscriptions,
 * all taken from serve's one configuration.
 */
#ifndef RP_HOST_APP_SERVEPARTS_H
#define RP_HOST_APP_SERVEPARTS_H

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "host/app/RedfishBackend.h"
#include "host/app/WebServer.h"
#include "host/auth/AuthEvents.h"
#include "host/auth/SessionStore.h"
#include "host/auth/SignIn.h"
#include "host/core/AuditRecords.h"
#include "host/http/HttpMessage.h"
#include "host/redfish/Service.h"
#include "host/redfish/Subscriptions.h"

namespace serve {

using nlohmann::json;

// On HTTPS the cookie is bound to this host and to secure connections.
inline constexpr char kCookie[] = "rp_session";
inline constexpr char kSecureCookie[] = "__Host-rp_session";
inline constexpr char kTokenHeader[] = "X-CSRF-Token";
inline constexpr int kMaxFailedSignIns = 5;
inline constexpr auto kSignInLockTime = std::chrono::minutes(5);
// Password checks at once, and requests that may wait for one: together
// fewer than the server's workers, so some are always free for the rest.
inline constexpr int kPasswordChecksAtOnce = 2;
inline constexpr int kPasswordChecksWaiting = 1;
inline constexpr auto kSessionIdleTime = std::chrono::minutes(30);
// 503 for a stream beyond the limits, with when to try again.
inline constexpr char kStreamRetryAfter[] = "5";

bool readWhole(const std::string& path, std::string& text);

bool isSecure(const http::Request& request);

std::string cookieName(const http::Request& request);

// Set-Cookie for the session id `value` (empty with `maxAge` 0: it ends).
std::string sessionCookie(const http::Request& request, const std::string& value, bool end = false);

std::string cookieValue(const http::Request& request);

void sendJson(http::Response& response, int status, const json& body);

void sendError(http::Response& response, int status, const std::string& message);

RedfishBackendConfig redfishBackendConfig(const WebServerConfig& config);

// The audit trail's record of a sign-in or session event.
SecurityRecord securityRecordOf(const AuthEvent& event);

SignInConfig signInConfig(const WebServerConfig& config, AuthEventSink trail);

SessionStoreConfig sessionStoreConfig(AuthEventSink trail);

redfish::SubscriptionsConfig subscriptionsConfig(const WebServerConfig& config);

// The service root's UUID stays the same across restarts.
redfish::ServiceConfig redfishServiceConfig(const WebServerConfig& config);

bool isRedfishPath(const std::string& path);

}  // namespace serve

#endif  // RP_HOST_APP_SERVEPARTS_H
