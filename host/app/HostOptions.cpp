/*
 * Turns the command line into a HostOptions or one error text, and makes the usage text.
 * parseHostOptions() works in two passes: takeOption() sorts every word first, writing options
 * into HostOptions and keeping the operands and listen addresses in GivenWords, and only then
 * parseCommand() reads the operands as the command needs. Last, optionsFitTheCommand() refuses
 * options of another command, which cannot be done earlier because options may stand before the
 * command. The first problem ends the parse with its reason in `error`; misspelt words get a hint
 * from didYouMean().
 */
#include "host/app/HostOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/auth/PasswordPolicy.h"
#include "host/auth/UserName.h"
#include "host/auth/UsersFile.h"
#include "host/core/PropertyNames.h"
#include "host/http/HttpClient.h"

namespace {

// This is a printf format, filled in by hostUsage(): the two %zu take the shortest and the longest
// password length, in that order, and a percent sign meant as text would have to be doubled.
const char kUsage[] =
    "usage: rp-host [OPTIONS] get [NAME...]\n"
    "       rp-host [OPTIONS] set NAME=VALUE...\n"
    "       rp-host [OPTIONS] events\n"
    "       rp-host [OPTIONS] serve [--listen HOST:PORT] [--listen-tls HOST:PORT]\n"
    "                               [--cert FILE --key FILE]\n"
    "                               [--event-destination URI-PREFIX...]\n"
    "                               [--server-name NAME...]\n"
    "       rp-host [OPTIONS] useradd NAME --role admin|operator|readonly\n"
    "                                 [--password-change-required]\n"
    "       rp-host [OPTIONS] userdel NAME\n"
    "       rp-host [OPTIONS] passwd NAME\n"
    "       rp-host [OPTIONS] users\n"
    "       rp-host [OPTIONS] audit [--changes]\n"
    "       rp-host --help\n"
    "\n"
    "Loads the Remote Presence plug-in into a workstation copy of the\n"
    "controller's data server and makes one request through it.\n"
    "\n"
    "  get            print name=value for the names given (default: all eight)\n"
    "  set            write the pairs in one request; print what was written and\n"
    "                 whether the change event went out\n"
    "  events         print the change events delivered so far, newest last\n"
    "  serve          serve the settings page and its API over HTTP (default\n"
    "                 --listen 127.0.0.1:8080; on an address other than loopback it\n"
    "                 only redirects to HTTPS) and HTTPS (default --listen-tls\n"
    "                 127.0.0.1:8443; an IPv6 address in brackets, port 0: any free\n"
    "                 one); --cert and --key name a PEM certificate and its key, else\n"
    "                 one is made for the addresses in the state folder; one\n"
    "                 connection per signed-in user; the Redfish service under\n"
    "                 /redfish/v1 on the same listeners; --event-destination (once\n"
    "                 per prefix) allows Redfish event subscriptions to push to URIs\n"
    "                 under that prefix (http[s]://ADDRESS[:PORT]/PATH), none by\n"
    "                 default; --server-name (once per name) is a name clients may\n"
    "                 reach the server under (the Host header); a listener on\n"
    "                 0.0.0.0 or :: answers only for the machine's addresses and\n"
    "                 these names\n"
    "  useradd        add a user who may sign in to the page; the password is read\n"
    "                 without echo from the terminal, else the first line of\n"
    "                 standard input (at most 64 KiB); admin may change settings,\n"
    "                 operator and readonly only read; --password-change-required:\n"
    "                 the user must set a new password (Redfish) before anything else\n"
    "  userdel        remove a user; their sessions end at their next request\n"
    "  passwd         give a user a new password, read as for useradd; their\n"
    "                 sessions end at their next request\n"
    "  users          list the users and their roles, one \"NAME ROLE\" per line\n"
    "  audit          print the audit trail, oldest first: setting changes (time,\n"
    "                 client address, user, way in: page, command line, Redfish;\n"
    "                 name, old and new value, outcome) and security events\n"
    "                 (sign-ins refused while locked, sessions, accounts,\n"
    "                 subscriptions, refused writes); --changes: the changes only\n"
    "\n"
    "Options:\n"
    "  --plugin PATH  plug-in library to load (default: the one beside the program)\n"
    "  --store PATH   store file (default: $XDG_STATE_HOME/remote-presence/store.db,\n"
    "                 else ~/.local/state/remote-presence/store.db); the low-power USB\n"
    "                 marker and the control tool's journal live in its folder, which\n"
    "                 must exist (only the default folder is made)\n"
    "  --log FILE     plug-in console and log lines go to FILE (default: standard error)\n"
    "  --json         print results as one JSON object\n"
    "  --read-only    open the connection without the right to change settings\n"
    "                 (serve: every session, administrators too)\n"
    "  --renew-identity  serve: make a new TLS key, certificate and service UUID\n"
    "                 where the kept ones are damaged (clients see another service)\n"
    "  --new-store    start an empty (0-byte) store afresh with the defaults\n"
    "  -h, --help     this text\n"
    "\n"
    "Names: kvmEnabled kvmMaxSessions kvmPort vmMaxSessions kvmEncEnabled\n"
    "       vmEnabled vmEncEnabled lowPowerUsbEnabled\n"
    "\n"
    "Exit status: 0 done, 1 start-up failed, or a user command (useradd, userdel,\n"
    "passwd, users) not done: the name is taken or unknown, the password breaks a\n"
    "rule (%zu to %zu characters, no control characters, not the user's name) or\n"
    "the users file cannot be read or written; 2 usage, 3 refused (no right to\n"
    "change settings), 4 a value was rejected, not written or not applied, 5 a read\n"
    "failed.\n";

// Takes the value of an option given as "--opt VALUE" or "--opt=VALUE".
// Returns false when `arg` is not this option.
bool takeValue(const std::vector<std::string>& args, size_t& i, const std::string& option,
               std::string& value, std::string& error) {
  // True means only that the argument is this option, even when its value is missing or empty; the
  // caller has to look at `error` as well. An empty value is refused here, so an empty string
  // elsewhere can stand for "not given".
  const std::string& arg = args[i];
  if (arg == option) {
    if (i + 1 >= args.size()) {
      error = option + " needs a value";
      return true;
    }
    // Moving `i` on keeps the caller's loop from reading the value as an argument of its own.
    // Whatever follows is taken, so "--log --json" logs to a file called --json.
    value = args[++i];
    if (value.empty())
      error = option + " needs a value";
    return true;
  }
  // The '=' is part of the comparison, so "--listen-tls=X" is not mistaken for --listen.
  if (arg.compare(0, option.size() + 1, option + "=") == 0) {
    value = arg.substr(option.size() + 1);
    if (value.empty())
      error = option + " needs a value";
    return true;
  }
  return false;
}

// Whether `a` becomes `b` by one insertion, deletion, replacement or swap
// of two neighbours.
bool oneEditApart(const std::string& a, const std::string& b) {
  // Equal words are not one edit apart, so a name is never suggested for itself.
  if (a == b)
    return false;
  const std::string& longer = a.size() >= b.size() ? a : b;
  const std::string& shorter = a.size() >= b.size() ? b : a;
  if (longer.size() - shorter.size() > 1)
    return false;
  size_t front = 0;
  // `front` ends at the first difference, or at the end of the shorter word when that begins the
  // longer one.
  while (front < shorter.size() && shorter[front] == longer[front])
    ++front;
  // One letter too many or too few: the rest must agree once the longer word skips a letter. For
  // "evnts" and "events" front is 2, and "nts" from 3 on in the longer equals "nts" from 2 on in
  // the shorter.
  if (longer.size() != shorter.size())
    return longer.compare(front + 1, std::string::npos, shorter, front, std::string::npos) == 0;
  // One letter replaced: "gat" and "get" differ at 1 and agree from 2 on.
  if (longer.compare(front + 1, std::string::npos, shorter, front + 1, std::string::npos) == 0)
    return true;
  // Two neighbours swapped: "gte" and "get" cross over at 1 and 2. The bound comes first, since
  // without it a difference in the last letter would look beyond the end of both words.
  return front + 1 < longer.size() && longer[front] == shorter[front + 1] &&
         longer[front + 1] == shorter[front] &&
         longer.compare(front + 2, std::string::npos, shorter, front + 2, std::string::npos) == 0;
}

const std::vector<std::string>& commandNames() {
  // Used for the hints alone: parseCommand() decides what is a command, so a new one has to be
  // added in both places.
  static const std::vector<std::string> names = {"get",     "set",    "events", "serve", "useradd",
                                                 "userdel", "passwd", "users",  "audit"};
  return names;
}

const std::vector<std::string>& optionNames() {
  // Also for hints only; takeOption() is where options are recognised.
  static const std::vector<std::string> names = {"--help",
                                                 "--json",
                                                 "--read-only",
                                                 "--plugin",
                                                 "--store",
                                                 "--log",
                                                 "--listen",
                                                 "--listen-tls",
                                                 "--cert",
                                                 "--key",
                                                 "--role",
                                                 "--event-destination",
                                                 "--renew-identity",
                                                 "--new-store",
                                                 "--server-name",
                                                 "--changes",
                                                 "--password-change-required"};
  return names;
}

// Letters, digits, '-', '.' and, for an IPv6 address, ':'.
bool validServerName(const std::string& name) {
  for (char c : name) {
    // std::isalnum() is undefined for a negative value, which a plain char may hold for a byte
    // above 127.
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '.' && c != ':')
      return false;
  }
  return !name.empty();
}

std::string unknown(const std::string& what, const std::string& given,
                    const std::vector<std::string>& known) {
  // For example "unknown command evnts (did you mean events?)".
  return what + " " + given + didYouMean(given, known);
}

}  // namespace

std::string didYouMean(const std::string& given, const std::vector<std::string>& known) {
  std::string near;
  for (const std::string& candidate : known) {
    // Every near word is named, in the order of `known`: "xvmEnabled" against kvmEnabled and
    // vmEnabled gives both, joined by " or ". With none near the result is empty, so it can be
    // appended to a message as it is.
    if (oneEditApart(given, candidate))
      near += (near.empty() ? "" : " or ") + candidate;
  }
  return near.empty() ? "" : " (did you mean " + near + "?)";
}

ListenParse parseListenAddress(const std::string& text, std::string& host, int& port) {
  // The last colon splits host from port, so those inside an IPv6 address stay with the host.
  // "[::1]:8443" has it at 5; the host is the 3 characters from 1 on, "::1", and the port 8443.
  // `host` and `port` are written only on Ok, which lets defaults survive a refusal.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    return ListenParse::NotHostPort;
  const bool bracketed = text[0] == '[';
  // Below 3 there is no room for an address between the brackets: "[]:80" has its colon at 2.
  if (bracketed && (colon < 3 || text[colon - 1] != ']'))
    return ListenParse::NotHostPort;
  const std::string digits = text.substr(colon + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos)
    return ListenParse::NotHostPort;
  // Leading zeros are passed over, so "00080" is 80 and all zeros mean port 0. Limiting what
  // remains to five digits before std::stoi keeps it in the range of int: the most it can see is
  // 99999.
  const size_t significant = digits.find_first_not_of('0');
  if (significant != std::string::npos &&
      (digits.size() - significant > 5 || std::stoi(digits.substr(significant)) > 65535))
    return ListenParse::PortOutOfRange;
  host = bracketed ? text.substr(1, colon - 2) : text.substr(0, colon);
  port = significant == std::string::npos ? 0 : std::stoi(digits.substr(significant));
  return ListenParse::Ok;
}

const char* hostUsage() {
  // The password rule as the policy has it, not a copy of its figures.
  static const std::string text = [] {
    const PasswordPolicy policy;
    // sizeof kUsage already counts the ending null, and the 64 more hold the two figures, at most
    // 20 digits each for a 64-bit size_t.
    std::vector<char> filled(sizeof kUsage + 64);
    std::snprintf(filled.data(), filled.size(), kUsage, policy.minLength, policy.maxLength);
    return std::string(filled.data());
  }();
  // Points into the static string, so it stays valid and the caller frees nothing.
  return text.c_str();
}

namespace {

// An empty `text` leaves the default. False, with the reason, when it is
// not an address to listen on.
bool takeListen(const char* option, const std::string& text, std::string& host, int& port,
                std::string& error) {
  if (text.empty())
    return true;
  switch (parseListenAddress(text, host, port)) {
    case ListenParse::Ok:
      return true;
    case ListenParse::PortOutOfRange:
      error = std::string(option) + " " + text + ": the port is out of range (0 to 65535)";
      return false;
    case ListenParse::NotHostPort:
      break;
  }
  error = std::string(option) + " takes HOST:PORT, not " + text;
  return false;
}

// What the command line gave beside the options that go straight into
// HostOptions: checked once the command is known.
struct GivenWords {
  // Words that are no options, in their order; the first is the command until parseHostOptions()
  // takes it out.
  std::vector<std::string> operands;
  bool help = false;
  std::string listen;
  std::string listenTls;
};

// The option at args[i] (and its value), into `options` or `given`. False
// with `error` set when it is refused.
bool takeOption(const std::vector<std::string>& args, size_t& i, HostOptions& options,
                GivenWords& given, std::string& error) {
  const std::string& arg = args[i];
  // These two options may be repeated, so each value lands in a local first and is then appended
  // to its list; for the other options with a value takeValue() overwrites, and the last one given
  // wins.
  std::string destination;
  std::string serverName;
  if (arg == "-h" || arg == "--help") {
    given.help = true;
  } else if (arg == "--json") {
    options.json = true;
  } else if (arg == "--read-only") {
    options.readOnly = true;
  } else if (arg == "--changes") {
    options.auditChangesOnly = true;
  } else if (arg == "--renew-identity") {
    options.renewIdentity = true;
  } else if (arg == "--new-store") {
    options.newStore = true;
  } else if (arg == "--password-change-required") {
    options.passwordChangeRequired = true;
  } else if (takeValue(args, i, "--plugin", options.pluginPath, error) ||
             takeValue(args, i, "--store", options.storePath, error) ||
             takeValue(args, i, "--log", options.logPath, error) ||
             takeValue(args, i, "--listen", given.listen, error) ||
             takeValue(args, i, "--listen-tls", given.listenTls, error) ||
             takeValue(args, i, "--cert", options.certPath, error) ||
             takeValue(args, i, "--key", options.keyPath, error) ||
             takeValue(args, i, "--role", options.role, error) ||
             takeValue(args, i, "--event-destination", destination, error) ||
             takeValue(args, i, "--server-name", serverName, error)) {
    // `error` is empty when the call begins, since the caller stops at the first refusal, so text
    // in it now comes from takeValue().
    if (!error.empty())
      return false;
    if (!destination.empty())
      options.eventDestinations.push_back(destination);
    if (!serverName.empty()) {
      if (!validServerName(serverName)) {
        error = "--server-name takes a host name or an IP address, not " + serverName;
        return false;
      }
      options.serverNames.push_back(serverName);
    }
  } else if (arg.size() > 1 && arg[0] == '-') {
    // Cut at '=' so the hint compares the bare option. Flags match only as whole words, so
    // "--json=1" arrives here too. A lone "-" is an operand.
    error = unknown("unknown option", arg.substr(0, arg.find('=')), optionNames());
    return false;
  } else {
    given.operands.push_back(arg);
  }
  return true;
}

bool parseNames(const std::vector<std::string>& operands, HostOptions& options,
                std::string& error) {
  for (const std::string& name : operands) {
    if (!isHostPropertyName(name)) {
      error = unknown("unknown name", name, hostPropertyNames());
      return false;
    }
  }
  // No names means all of them; names given keep their order and any repeats.
  options.names = operands.empty() ? hostPropertyNames() : operands;
  return true;
}

bool parsePairs(const std::vector<std::string>& operands, HostOptions& options,
                std::string& error) {
  if (operands.empty()) {
    error = "set needs at least one NAME=VALUE";
    return false;
  }
  for (const std::string& operand : operands) {
    // The first '=' splits, so a value may hold more of them or be empty: "kvmPort=" gives the
    // value "". Values are passed on unchecked; only the name is tested here.
    const size_t eq = operand.find('=');
    if (eq == std::string::npos) {
      error = "set takes NAME=VALUE, not " + operand;
      return false;
    }
    std::string name = operand.substr(0, eq);
    if (!isHostPropertyName(name)) {
      error = unknown("unknown name", name, hostPropertyNames());
      return false;
    }
    options.pairs.emplace_back(std::move(name), operand.substr(eq + 1));
  }
  return true;
}

bool parseServe(const GivenWords& given, HostOptions& options, std::string& error) {
  if (!takeListen("--listen", given.listen, options.listenHost, options.listenPort, error) ||
      !takeListen("--listen-tls", given.listenTls, options.listenTlsHost, options.listenTlsPort,
                  error))
    return false;
  for (const std::string& prefix : options.eventDestinations) {
    // Parsed only to refuse a bad prefix at start-up; `options` keeps the text as given.
    http::Destination parsed;
    if (!http::parseDestination(prefix, parsed)) {
      error =
          "--event-destination takes http[s]://ADDRESS[:PORT][/PATH], ADDRESS an IPv4 "
          "literal or an IPv6 one in brackets (no host name), not " +
          prefix;
      return false;
    }
  }
  // Unequal means exactly one of the two was given; both or neither is accepted.
  if (options.certPath.empty() != options.keyPath.empty()) {
    error = "--cert and --key go together";
    return false;
  }
  return true;
}

bool parseUserAdd(const std::vector<std::string>& operands, HostOptions& options,
                  std::string& error) {
  if (operands.size() != 1) {
    error = "useradd takes one NAME";
    return false;
  }
  if (!isValidUserName(operands.front())) {
    error = "a user name is 1 to 32 of A-Z a-z 0-9 . _ -, not " + operands.front();
    return false;
  }
  options.userName = operands.front();
  // Only the check matters: the parsed role is dropped, and addUserCommand() parses options.role
  // again.
  UserRole role;
  if (!parseUserRole(options.role, role)) {
    error = "useradd needs --role admin, --role operator or --role readonly" +
            didYouMean(options.role, {"admin", "operator", "readonly"});
    return false;
  }
  return true;
}

bool takesNothing(const std::string& command, const std::vector<std::string>& operands,
                  std::string& error) {
  if (operands.empty())
    return true;
  error = command + " takes no arguments";
  return false;
}

// The command and what it takes, into `options`.
bool parseCommand(const std::string& command, const GivenWords& given, HostOptions& options,
                  std::string& error) {
  const std::vector<std::string>& operands = given.operands;
  if (command == "get") {
    // Set before the operands are checked, as in the other branches, because
    // optionsFitTheCommand() later decides by options.command.
    options.command = HostCommand::Get;
    return parseNames(operands, options, error);
  }
  if (command == "set") {
    options.command = HostCommand::Set;
    return parsePairs(operands, options, error);
  }
  if (command == "events") {
    options.command = HostCommand::Events;
    return takesNothing(command, operands, error);
  }
  if (command == "serve") {
    options.command = HostCommand::Serve;
    return takesNothing(command, operands, error) && parseServe(given, options, error);
  }
  if (command == "useradd") {
    options.command = HostCommand::UserAdd;
    return parseUserAdd(operands, options, error);
  }
  if (command == "userdel" || command == "passwd") {
    options.command = command == "userdel" ? HostCommand::UserDel : HostCommand::Passwd;
    if (operands.size() != 1) {
      error = command + " takes one NAME";
      return false;
    }
    // Not checked against the rules for a new name: usersCommand() looks it up in the users file
    // and refuses one that is not there.
    options.userName = operands.front();
    return true;
  }
  if (command == "users" || command == "audit") {
    options.command = command == "users" ? HostCommand::Users : HostCommand::Audit;
    return takesNothing(command, operands, error);
  }
  error = unknown("unknown command", command, commandNames());
  return false;
}

// Options given to a command they do not go with.
bool optionsFitTheCommand(const GivenWords& given, const HostOptions& options, std::string& error) {
  const bool serve = options.command == HostCommand::Serve;
  // `given` is asked rather than options.listenHost, which may hold a default and so cannot tell
  // whether --listen was used.
  if (!given.listen.empty() && !serve) {
    error = "--listen goes with serve";
    return false;
  }
  if ((!given.listenTls.empty() || !options.certPath.empty() || !options.keyPath.empty() ||
       !options.eventDestinations.empty() || !options.serverNames.empty()) &&
      !serve) {
    error = "--listen-tls, --cert, --key, --event-destination and --server-name go with serve";
    return false;
  }
  if (options.auditChangesOnly && options.command != HostCommand::Audit) {
    error = "--changes goes with audit";
    return false;
  }
  if (!options.role.empty() && options.command != HostCommand::UserAdd) {
    error = "--role goes with useradd";
    return false;
  }
  if (options.passwordChangeRequired && options.command != HostCommand::UserAdd) {
    error = "--password-change-required goes with useradd";
    return false;
  }
  return true;
}

}  // namespace

HostOptionsResult parseHostOptions(const std::vector<std::string>& args) {
  HostOptionsResult result;
  HostOptions& options = result.options;
  GivenWords given;
  for (size_t i = 0; i < args.size(); ++i) {
    // The index goes by reference, because an option in the "--opt VALUE" form uses up two words.
    if (!takeOption(args, i, options, given, result.error))
      return result;
  }
  // Help needs no command and hides a wrong one, so "set --help" prints the usage. An option
  // refused in the loop still comes before it, wherever --help stands.
  if (given.help) {
    options.command = HostCommand::Help;
    result.ok = true;
    return result;
  }
  if (given.operands.empty()) {
    result.error = "no command given";
    return result;
  }
  const std::string command = given.operands.front();
  // Taken out so that parseCommand() sees the command's own operands alone.
  given.operands.erase(given.operands.begin());
  // The command comes first: the second check reads options.command, which parseCommand() sets.
  // Whichever of the two refuses leaves its reason in the result's error.
  result.ok = parseCommand(command, given, options, result.error) &&
              optionsFitTheCommand(given, options, result.error);
  return result;
}
