#include "host/app/HostProgram.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "host/app/HostCommands.h"
#include "host/app/HostLayout.h"
#include "host/app/HostOptions.h"
#include "host/app/PluginLibrary.h"
#include "host/app/RestartInPlace.h"
#include "host/app/ResultChannel.h"
#include "host/app/ToolNamespace.h"
#include "host/app/WebServer.h"
#include "host/auth/PasswordPolicy.h"
#include "host/auth/UsersFile.h"
#include "host/base/UniqueFd.h"
#include "host/cli/AuditReport.h"
#include "host/cli/HostReport.h"
#include "host/cli/PasswordPrompt.h"
#include "host/core/AuditRecords.h"
#include "host/core/AuditTrail.h"
#include "host/core/PropertyNames.h"
#include "host/core/StoreEvents.h"
#include "host/core/StoreReasons.h"
#include "host/page/WebApi.h"
#include "host/state/StateDir.h"
#include "host/state/StateFolder.h"
#include "low_power_usb_api/low_power_usb_api.h"
#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestDriver.h"
#include "runtime/ALog.h"
#include "runtime/TOVClient.h"

namespace {

// The folder of the running program, so the plug-in, the defaults file
// and the stand-in tool are found wherever the build or install put it.
std::string programFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return ".";
  path[n] = '\0';
  std::string text(path);
  const size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return home;
  const struct passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

bool readable(const std::string& path) {
  return access(path.c_str(), R_OK) == 0;
}

// The process environment the plug-in and the tool are reached through.
void pointPlatformAt(const StateLayout& layout, const std::string& toolFolder) {
  setenv("TOV_STORE", layout.store.c_str(), 1);
  setenv("ZELT_CONTROL_JOURNAL", layout.toolJournal.c_str(), 1);
  setenv("ZELT_CONTROL_STATE", layout.toolState.c_str(), 1);
  setenv("ZELT_CONTROL_STATUS", layout.toolStatus.c_str(), 1);
  setControlToolRecord(layout.toolStatus);
  // reconfig_call names the tool without a path.
  const char* path = std::getenv("PATH");
  std::string searchPath = toolFolder;
  searchPath += ":";
  searchPath += path != nullptr && path[0] != '\0' ? path : "/usr/bin:/bin";
  setenv("PATH", searchPath.c_str(), 1);
  // The module reads its marker path through this pointer for the rest of
  // the process.
  static std::string marker;
  marker = layout.marker;
  lpusb_file = marker.c_str();
}

// Every command refuses a state folder others may change; serve also holds
// it for as long as it runs, and clears what a killed run left there, before
// it writes anything.
bool claimStateFolder(const std::string& folder, bool serving, UniqueFd& serveLock,
                      int inheritedLock) {
  std::string error;
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  if (!dir) {
    complain("state folder " + error);
    return false;
  }
  if (!serving) {
    close(inheritedLock);
    return true;
  }
  serveLock = holdServeLock(*dir, error, inheritedLock);
  if (!serveLock.valid() || !removeLeftTemporaries(*dir, error)) {
    complain(error);
    return false;
  }
  return true;
}

// An emptied store would read as the defaults, as if no one had changed a
// thing: an error unless asked to start afresh. A missing one beside a
// trail of changes is made anew, and the defaults are said to be back.
bool storeIsUsable(const std::string& storePath, const std::string& folder, bool missing,
                   bool startAfresh) {
  struct stat info;
  if (missing) {
    if (stat(AuditTrail(folder).path().c_str(), &info) == 0 && info.st_size > 0)
      complain("warning: " + storePath +
               " is missing beside an audit trail of changes; it is made anew and the settings "
               "are back to the defaults");
    return true;
  }
  if (stat(storePath.c_str(), &info) != 0 || info.st_size != 0)
    return true;
  if (startAfresh) {
    complain("warning: " + storePath + " is empty; starting afresh with the defaults");
    return true;
  }
  complain(storePath +
           ": empty (0 bytes), the settings it held are lost; restore it, or start afresh with "
           "the defaults with --new-store");
  return false;
}

void emit(FILE* out, const HostReport& report) {
  std::fputs(report.results.c_str(), out);
  std::fputs(report.diagnostics.c_str(), stderr);
}

// A set the connection had no right to (--read-only): the names asked for.
void recordRefusedSet(const std::string& folder, const SetPairs& pairs) {
  SecurityRecord record;
  record.event = SecurityEvent::WriteRefused;
  record.source = AuditSource{systemUser(), WayIn::CommandLine, ""};
  record.detail = requestedNames(pairs);
  record.outcome = "refused";
  recordSecurityEvent(folder, record);
}

int runRequest(const HostOptions& options, Connection& connection, const std::string& folder,
               FILE* out) {
  if (options.command == HostCommand::Events) {
    std::vector<HostEvent> events;
    if (!listStoreEvents(events)) {
      complain("cannot read the delivered events from the store");
      return hostexit::kReadFailed;
    }
    if (events.empty())
      complain("no change events delivered yet");
    std::fputs(formatEvents(events, options.json).c_str(), out);
    return hostexit::kDone;
  }
  if (options.command == HostCommand::Get) {
    const HostReport report = reportGet(connection.get(options.names), options.json);
    emit(out, report);
    return report.exitStatus;
  }
  SetRequest request;
  for (const auto& pair : options.pairs) {
    request.push_back({pair.first, {pair.second}});
  }
  // What each name holds is told by reading it back, never by the request:
  // a write the store refused shows only there.
  const RequestResult before = connection.get(hostPropertyNames());
  AuditedRequest audited(folder, AuditSource{systemUser(), WayIn::CommandLine, ""});
  std::string cause;
  if (!audited.begin(options.pairs, before, cause))
    return hostexit::kRejected;  // begin() said "not recorded, not changed" and why
  EventRecorder recorder;
  const ThreadStoreReasons store;
  const RequestResult change = connection.set(request);
  const std::vector<std::string> events = recorder.names();
  HostReport report;
  if (setRefused(change)) {
    report = reportSet(options.pairs, before, change, nullptr, events, options.json);
    audited.finishRefused(options.pairs, before);
    recordRefusedSet(folder, options.pairs);
  } else {
    const RequestResult after = connection.get(hostPropertyNames());
    report = reportSet(options.pairs, before, change, &after, events, options.json);
    audited.finish(classifySet(options.pairs, before, change, &after, events), before);
  }
  emit(out, report);
  if (store.storeBusy()) {
    complain("store busy: another writer held the store; what is not stored may be tried again");
    return hostexit::kRejected;
  }
  return report.exitStatus;
}

// The stand-in tool laid over /sbin for this process; without a private
// mount namespace the run goes on and says so. False when it must stop.
bool enterToolNamespaceOrSay(const std::string& toolFolder) {
  const ToolNamespaceResult space = enterToolNamespace(toolFolder);
  if (space.fatal) {
    complain("cannot run without the user namespace's capabilities dropped: " + space.reason);
    return false;
  }
  if (!space.ok) {
    complain("no private mount namespace (" + space.reason +
             "); /sbin/zelt_control is not the stand-in, so the virtual-media commands fail "
             "as on a controller without the tool");
  }
  return true;
}

// Where this run keeps its state, and the command that adds a user to it
// as the hints print it.
struct StateSite {
  std::string storePath;
  StateLayout layout;
  std::string usersPath;
  std::string userAdd;
};

bool locateState(const HostOptions& options, const std::string& programFolder, StateSite& site) {
  site.storePath = options.storePath;
  if (site.storePath.empty()) {
    std::string warning;
    const std::string state =
        defaultStateFolder(std::getenv("XDG_STATE_HOME"), homeFolder().c_str(), warning);
    if (!warning.empty())
      complain(warning + (state.empty() ? "" : "; using " + state));
    if (state.empty()) {
      complain("no state folder: set XDG_STATE_HOME or HOME, or give --store");
      return false;
    }
    site.storePath = state + "/store.db";
  }
  site.layout = stateLayoutFor(site.storePath);
  // A given store's folder is never made: a slip in the path would
  // otherwise start afresh with the defaults, and say nothing.
  if (!options.storePath.empty() && !isFolder(site.layout.folder)) {
    complain("--store " + options.storePath + ": the folder " + site.layout.folder +
             " does not exist (make it first, or give another path)");
    return false;
  }
  site.userAdd = shellWord(programFolder + "/" + kName);
  if (!options.storePath.empty()) {
    char* absolute = realpath(site.layout.folder.c_str(), nullptr);
    const std::string base = site.storePath.substr(site.storePath.find_last_of('/') + 1);
    site.userAdd +=
        " --store " + shellWord(absolute != nullptr
                                    ? std::string(absolute) + (absolute[1] ? "/" : "") + base
                                    : site.storePath);
    std::free(absolute);
  }
  // Users sign in to the settings page; they live beside the store.
  site.usersPath = site.layout.folder + "/users";
  return true;
}

// The folder made and claimed, and the store checked, for the commands
// that run the plug-in (and useradd). False when the run must stop.
bool prepareState(const HostOptions& options, const StateSite& site, bool newStore,
                  UniqueFd& serveLock, HandedOver& handed) {
  std::string error;
  if (!makeFolders(site.layout.folder, error)) {
    complain("state folder " + error);
    return false;
  }
  const bool serving = options.command == HostCommand::Serve;
  if (!serving)
    closeHandedOver(handed);
  const int inheritedLock = handed.lock;
  handed.lock = -1;
  if (!claimStateFolder(site.layout.folder, serving, serveLock, inheritedLock)) {
    closeHandedOver(handed);
    return false;
  }
  return storeIsUsable(site.storePath, site.layout.folder, newStore, options.newStore);
}

WebServerConfig serveConfig(const HostOptions& options, const StateSite& site,
                            const HostLayout& pieces, HandedOver& handed) {
  WebServerConfig config;
  config.host = options.listenHost;
  config.port = options.listenPort;
  config.tlsHost = options.listenTlsHost;
  config.tlsPort = options.listenTlsPort;
  config.certPath = options.certPath;
  config.keyPath = options.keyPath;
  config.stateFolder = site.layout.folder;
  config.usersPath = site.usersPath;
  config.webFolder = pieces.webFolder;
  config.program = site.userAdd;
  config.readOnly = options.readOnly;
  config.renewIdentity = options.renewIdentity;
  config.eventDestinations = options.eventDestinations;
  config.serverNames = options.serverNames;
  config.defaultsPath = pieces.defaultsPath;
  config.inheritedListeners = handed.listeners;
  handed.listeners.clear();
  return config;
}

// serve, or the one request of the command line, through the driver.
int serveOrRequest(const HostOptions& options, const StateSite& site, const HostLayout& pieces,
                   RequestDriver& driver, ResultChannel& channel, Restartable& restartable) {
  int status = hostexit::kStartFailed;
  if (options.command == HostCommand::Serve) {
    ServeRestart restart;
    try {
      status = serveWeb(serveConfig(options, site, pieces, restartable.handed), driver,
                        channel.out(), &restart);
    } catch (const std::exception& e) {
      complain(std::string("the server failed: ") + e.what());
    }
    if (restart.asked && status == hostexit::kDone)
      return restartInPlace(restartable.argv, restartable.serveLock, restart.listeners, channel);
    for (int fd : restart.listeners) {
      if (fd >= 0)
        close(fd);
    }
    std::fflush(stdout);
    std::fflush(channel.out());
    return status;
  }
  const int privileges = options.readOnly ? 0 : ConnectionHandler::PRIV_CHANGE_SETTINGS;
  try {
    std::unique_ptr<Connection> connection = driver.openConnection(privileges);
    status = runRequest(options, *connection, site.layout.folder, channel.out());
  } catch (const std::exception& e) {
    // The driver passes on what no agent may throw; report it, not abort.
    complain(std::string("the request failed: ") + e.what());
  }
  std::fflush(stdout);
  if (std::fflush(channel.out()) != 0) {
    complain(std::string("writing the results: ") + std::strerror(errno));
    if (status == hostexit::kDone)
      status = hostexit::kStartFailed;
  }
  return status;
}

// The server set up as the controller's does it (log sink, store client,
// data server, connection manager), the plug-in loaded, then the command.
int runWithPlugin(const HostOptions& options, const StateSite& site, const HostLayout& pieces,
                  bool newStore, ResultChannel& channel, Restartable& restartable) {
  const std::string& defaults = pieces.defaultsPath;
  if (!readable(defaults)) {
    complain("defaults file " + defaults + ": " + std::strerror(errno));
    return hostexit::kStartFailed;
  }
  pointPlatformAt(site.layout, pieces.toolFolder);

  // With a log file the sink writes into it; without one it echoes to
  // descriptor 1, which now leads to standard error.
  ALog sink(kName, channel.logFile());
  sink.setEchoToConsole(channel.logFile() == nullptr);
  std::string clientName = kName;
  TOVClient client(&clientName[0], 0);
  client.setLog(sink);
  client.initialize();
  // Fills only keys without a value: a restart keeps what a user changed.
  std::string defaultsPath = defaults;
  client.ConfigFromFile(&defaultsPath[0]);
  if (newStore && access(site.storePath.c_str(), F_OK) == 0)
    complain("new store created at " + site.storePath);

  GUIDataServer server(client);
  server.setLog(&sink);
  // The factory a plug-in registers lives for the rest of the process, and
  // so does the manager that holds it.
  static ConnectionManager* manager = new ConnectionManager(server);

  const std::string pluginPath =
      options.pluginPath.empty() ? pieces.pluginPath : options.pluginPath;
  PluginLibrary plugin;
  std::string error;
  if (!loadPluginLibrary(pluginPath, plugin, error)) {
    complain(error);
    return hostexit::kStartFailed;
  }
  plugin.init(manager);
  if (manager->getFactories().empty()) {
    complain("plug-in " + pluginPath + " registered no handler factory");
    return hostexit::kStartFailed;
  }
  RequestDriver driver(*manager);
  return serveOrRequest(options, site, pieces, driver, channel, restartable);
}

}  // namespace

int runHostProgram(int argc, char** argv) {
  HandedOver handed = takeHandedOver();
  // Line by line, so the plug-in's console lines and the log stay in order.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  const HostOptionsResult parsed =
      parseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok) {
    complain(parsed.error + "; see rp-host --help");
    return hostexit::kUsage;
  }
  const HostOptions& options = parsed.options;
  if (options.command == HostCommand::Help) {
    std::fputs(hostUsage(), stdout);
    return hostexit::kDone;
  }

  const std::string folder = programFolder();
  const HostLayout pieces = hostLayoutFor(folder);
  // Before anything can start a thread: a threaded process cannot unshare.
  if (!enterToolNamespaceOrSay(pieces.toolFolder))
    return hostexit::kStartFailed;

  std::string error;
  if (!watchStoreReasons(error)) {
    complain(error);
    return hostexit::kStartFailed;
  }
  // serve's channel, bounded, once its state folder is known.
  std::unique_ptr<ResultChannel> channel;
  if (options.command != HostCommand::Serve) {
    channel = ResultChannel::divert(options.logPath, error);
    if (!channel) {
      complain(error);
      return hostexit::kStartFailed;
    }
  }

  StateSite site;
  if (!locateState(options, folder, site))
    return hostexit::kStartFailed;
  // These only read, or change what must exist already: they make nothing.
  if (options.command == HostCommand::UserDel || options.command == HostCommand::Passwd ||
      options.command == HostCommand::Users)
    return usersCommand(options, site.usersPath, site.userAdd, channel->out());
  if (options.command == HostCommand::Audit)
    return auditCommand(options, site.layout.folder, channel->out());
  const bool newStore = access(site.storePath.c_str(), F_OK) != 0 && errno == ENOENT;
  if (options.command == HostCommand::Events && newStore) {
    complain("no change events delivered yet");
    return hostexit::kDone;
  }
  UniqueFd serveLock;
  if (!prepareState(options, site, newStore, serveLock, handed))
    return hostexit::kStartFailed;
  if (options.command == HostCommand::UserAdd)
    return addUserCommand(options, site.usersPath, channel->out());
  if (options.command == HostCommand::Serve) {
    // A file that cannot be read is no "no user yet": say what is wrong.
    std::vector<UserEntry> users;
    if (!readUsers(site.usersPath, users, error)) {
      complain("users file " + error);
      return hostexit::kStartFailed;
    }
    channel = divertServeLog(options.logPath, site.layout.folder, error);
    if (!channel) {
      complain(error);
      return hostexit::kStartFailed;
    }
  }
  Restartable restartable{argv, serveLock, handed};
  return runWithPlugin(options, site, pieces, newStore, *channel, restartable);
}
