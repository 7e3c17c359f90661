/*
 * `rp-host serve`: the settings page and its JSON API over HTTP and HTTPS. Each
 * signed-in browser session gets one host connection, with the privilege
 * mask of the user's role, and every request goes through the plug-in's
 * handler and agent. Runs until SIGINT or SIGTERM. Called by the host
 * program once the plug-in is loaded.
 */
#ifndef RP_HOST_APP_WEBSERVER_H
#define RP_HOST_APP_WEBSERVER_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/auth/AuthEvents.h"
#include "platform/dataserver/RequestDriver.h"

struct WebServerConfig {
  // Plain HTTP (the page and API on loopback only, else a redirect to
  // HTTPS) and HTTPS; port 0: the system chooses, the address printed tells.
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string tlsHost = "127.0.0.1";
  int tlsPort = 8443;
  std::string certPath;     // with keyPath: the certificate to present, PEM
  std::string keyPath;      // none: one made in stateFolder
  std::string stateFolder;  // where a self-made certificate and its key live
  std::string usersPath;
  std::string defaultsPath;         // the store's defaults, for Redfish's reset to defaults
  std::string webFolder;            // index.html, app.js, app.css
  std::string program = "rp-host";  // with --store when one was given: the hint to add a user
  bool readOnly = false;            // every session without the right to change
  bool renewIdentity = false;       // a damaged key, certificate or service UUID made anew
  // Prefixes of the URIs Redfish event subscriptions may push to.
  std::vector<std::string> eventDestinations;
  // Names the server answers for beside its listeners' addresses.
  std::vector<std::string> serverNames;
  // The time sessions and sign-in locks are measured by, and how often
  // ended sessions are purged.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
  std::chrono::milliseconds purgeInterval{60 * 1000};
  // Told of refused and locked sign-ins and of sessions that start and end.
  AuthEventSink authEvents;
  // Listening sockets (plain, then HTTPS; -1: none) a restart handed over,
  // taken when they are bound where these options say; owned by serveWeb.
  std::vector<int> inheritedListeners;
};

// Filled when serve ended to restart in place (Redfish's Manager.Reset):
// its listening sockets, still open and in the order of
// inheritedListeners, for the program that follows.
struct ServeRestart {
  bool asked = false;
  std::vector<int> listeners;
};

// Prints "rp-host: serving http://HOST:PORT/" and "... https://HOST:PORT/"
// on `out` once it listens (and how to add the first user when there is
// none). Returns the exit status. Without `restart` no restart is offered.
int serveWeb(const WebServerConfig& config, RequestDriver& driver, FILE* out,
             ServeRestart* restart = nullptr);

#endif  // RP_HOST_APP_WEBSERVER_H
