#include "host/app/ServeParts.h"

#include <fstream>
#include <sstream>

#include "host/state/ServiceUuid.h"

namespace serve {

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
std::string sessionCookie(const http::Request& request, const std::string& value, bool end) {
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
  backend.defaultsPath = config.defaultsPath;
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

}  // namespace serve
