/*
 * The command line of rp-host: which request to make (get, set, events),
 * with which names or pairs, and the settings of the run (plug-in, store,
 * log file, output form, rights of the connection). Parsing only; main
 * acts on the result.
 */
#ifndef RP_HOST_APP_HOSTOPTIONS_H
#define RP_HOST_APP_HOSTOPTIONS_H

#include <string>
#include <utility>
#include <vector>

enum class HostCommand { Get, Set, Events, Serve, UserAdd, UserDel, Passwd, Users, Audit, Help };

struct HostOptions {
  HostCommand command = HostCommand::Help;
  // get: the names asked for, all eight when none was given.
  std::vector<std::string> names;
  // set: NAME=VALUE pairs in command-line order.
  std::vector<std::pair<std::string, std::string>> pairs;
  bool json = false;
  bool readOnly = false;
  // serve: a damaged TLS key, certificate or service UUID is made anew.
  bool renewIdentity = false;
  // An empty (0-byte) store is started afresh with the defaults.
  bool newStore = false;
  std::string pluginPath;  // empty: the library beside the program
  std::string storePath;   // empty: the store in the user's state folder
  std::string logPath;     // empty: plug-in output on standard error
  // serve: the addresses to listen on, plain HTTP and HTTPS, and the
  // certificate and key to use (none: one made for the addresses).
  std::string listenHost = "127.0.0.1";
  int listenPort = 8080;
  std::string listenTlsHost = "127.0.0.1";
  int listenTlsPort = 8443;
  std::string certPath;
  std::string keyPath;
  // serve: the prefixes of the URIs Redfish event subscriptions may push
  // to ("http://127.0.0.1:9000/events"); none: subscriptions are refused.
  std::vector<std::string> eventDestinations;
  // serve: more names the server answers for (Host header), beside its
  // listeners' addresses; a wildcard listener answers for nothing else.
  std::vector<std::string> serverNames;
  // useradd, userdel, passwd: the user's name; useradd: the role ("admin"
  // or "operator").
  std::string userName;
  std::string role;
  // useradd: the new user must change the password before anything else.
  bool passwordChangeRequired = false;
  // audit: the setting changes only, no security events.
  bool auditChangesOnly = false;
};

struct HostOptionsResult {
  bool ok = false;
  HostOptions options;
  std::string error;  // why the command line was refused
};

enum class ListenParse { Ok, NotHostPort, PortOutOfRange };

// "HOST:PORT" or "[IPV6]:PORT" (PORT 0 to 65535; 0 lets the system choose);
// `host` without the brackets. `host` and `port` are set only on Ok.
ListenParse parseListenAddress(const std::string& text, std::string& host, int& port);

// " (did you mean X?)", or " (did you mean X or Y?)", for the names of
// `known` one edit (insertion, deletion, replacement, swap of neighbours)
// from `given`; empty when there is none.
std::string didYouMean(const std::string& given, const std::vector<std::string>& known);

HostOptionsResult parseHostOptions(const std::vector<std::string>& args);
const char* hostUsage();

#endif  // RP_HOST_APP_HOSTOPTIONS_H
