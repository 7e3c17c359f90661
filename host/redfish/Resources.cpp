#include "host/redfish/Resources.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#ifndef RP_LIBRARY_VERSION
#error "the build gives the library's version"
#endif

#include "host/redfish/Events.h"
#include "host/redfish/Query.h"

namespace redfish {

const char kOemKey[] = "RemotePresence";
const char kOemManagerType[] = "#RemotePresenceManager.v1_0_0.RemotePresenceManager";
const char kOemSchemaId[] = "RemotePresenceManager.v1_0_0";
const char kGracefulRestart[] = "GracefulRestart";
const char kPreserveNetworkAndUsers[] = "PreserveNetworkAndUsers";

namespace {

// The double braces make an object with one member; a single pair would make an array of two
// strings.
nlohmann::json link(const std::string& uri) {
  return {{"@odata.id", uri}};
}

nlohmann::json enabledStatus() {
  return {{"State", "Enabled"}, {"Health", "OK"}};
}

// Leaves the property out when the setting is missing or unreadable, so a client never sees an
// invented false.
void putBoolean(nlohmann::json& object, const char* property, const SettingValues& values,
                const char* name) {
  if (std::optional<bool> value = booleanSetting(values, name))
    object[property] = *value;
}

void putInteger(nlohmann::json& object, const char* property, const SettingValues& values,
                const char* name) {
  if (std::optional<long long> value = integerSetting(values, name))
    object[property] = *value;
}

}  // namespace

nlohmann::json collectionJson(const std::string& uri, const std::string& type,
                              const std::string& name, const std::vector<std::string>& members) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& member : members)
    list.push_back(link(member));
  return {{"@odata.id", uri},
          {"@odata.type", "#" + type + "." + type},
          {"Name", name},
          {"Members", list},
          {"Members@odata.count", members.size()}};
}

// Exactly the settings managerJson reads. A property added there needs its setting name here as
// well, or settingsReadable will not check it when given this list.
const std::vector<std::string>& managerSettingNames() {
  static const std::vector<std::string> names = {"kvmEnabled",    "kvmMaxSessions",
                                                 "vmMaxSessions", "kvmEncEnabled",
                                                 "vmEncEnabled",  "lowPowerUsbEnabled"};
  return names;
}

// The settings behind networkProtocolJson. kvmEnabled is in both lists because both resources show
// it.
const std::vector<std::string>& networkProtocolSettingNames() {
  static const std::vector<std::string> names = {"kvmPort", "kvmEnabled", "vmEnabled"};
  return names;
}

// Accepts only the texts "1" and "0". Others, such as "true" or an empty text, count as
// unreadable, the same as a missing name.
std::optional<bool> booleanSetting(const SettingValues& values, const std::string& name) {
  auto it = values.find(name);
  if (it == values.end())
    return std::nullopt;
  if (it->second == "1")
    return true;
  if (it->second == "0")
    return false;
  return std::nullopt;
}

// Reads a whole decimal number that fits an int. "5900" gives 5900 and "-1" gives -1, while "12x"
// and "2147483648" give no value. Narrower ranges, such as that of a port, are left to the caller.
std::optional<long long> integerSetting(const SettingValues& values, const std::string& name) {
  auto it = values.find(name);
  // An empty text has to be refused here: strtoll would return 0 with end at the terminator, and
  // it would pass as a real zero.
  if (it == values.end() || it->second.empty())
    return std::nullopt;
  const char* text = it->second.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would spoil a
  // good number.
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
    return std::nullopt;
  return value;
}

// True only if each name is present and parses as its kind; an empty list gives true. The tests
// ask whether a value exists, so a stored "0" is readable.
bool settingsReadable(const std::vector<std::string>& names, const SettingValues& values) {
  for (const std::string& name : names) {
    // Names not listed here are read as booleans. A new integer setting must be added, or a value
    // such as "5900" would make the whole set unreadable.
    bool integer = name == "kvmPort" || name == "kvmMaxSessions" || name == "vmMaxSessions";
    if (integer ? !integerSetting(values, name) : !booleanSetting(values, name))
      return false;
  }
  return true;
}

// Has a readable value for each name in the two setting lists, so settingsReadable holds for both
// and the builders leave out none of the properties that depend on settings.
const SettingValues& sampleSettings() {
  static const SettingValues values = {{"kvmEnabled", "1"},    {"kvmMaxSessions", "1"},
                                       {"kvmPort", "5900"},    {"vmMaxSessions", "1"},
                                       {"kvmEncEnabled", "1"}, {"vmEnabled", "1"},
                                       {"vmEncEnabled", "1"},  {"lowPowerUsbEnabled", "0"}};
  return values;
}

nlohmann::json versionsJson() {
  return {{"v1", serviceRootUri()}};
}

nlohmann::json serviceRootJson(const ServiceConfig& config) {
  nlohmann::json root = {
      {"@odata.id", serviceRootUri()},
      {"@odata.type", "#ServiceRoot.v1_20_0.ServiceRoot"},
      {"Id", "RootService"},
      {"Name", "Root Service"},
      {"RedfishVersion", "1.15.0"},
      {"Product", "rp-host"},
      {"ProtocolFeaturesSupported",
       {{"ExpandQuery",
         {{"ExpandAll", true},
          {"Levels", true},
          {"Links", true},
          {"NoLinks", true},
          {"MaxLevels", kMaxExpandLevels}}},
        {"SelectQuery", true},
        {"FilterQuery", false},
        {"OnlyMemberQuery", true},
        {"TopSkipQuery", true},
        {"ExcerptQuery", false}}},
      {"Managers", link(managersUri())},
      {"SessionService", link(serviceRootUri() + "SessionService")},
      {"AccountService", link(serviceRootUri() + "AccountService")},
      {"EventService", link(eventServiceUri())},
      {"CertificateService", link(certificateServiceUri())},
      {"JsonSchemas", link(jsonSchemasUri())},
      {"Registries", link(serviceRootUri() + "Registries")},
      {"Links", {{"Sessions", link(sessionsUri())}}},
  };
  if (!config.uuid.empty())
    root["UUID"] = config.uuid;
  return root;
}

nlohmann::json managerCollectionJson(const ServiceConfig& config) {
  return collectionJson(managersUri(), "ManagerCollection", "Manager Collection",
                        {managerUri(config)});
}

ManagerTime managerTimeAt(long long unixSeconds) {
  const time_t when = static_cast<time_t>(unixSeconds);
  struct tm local;
  if (localtime_r(&when, &local) == nullptr)
    gmtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is 0 for gmtime_r's answer, as it should be.
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[40];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return {std::string(stamp) + zone, zone};
}

nlohmann::json managerJson(const ServiceConfig& config, const SettingValues& values,
                           const ManagerTime* time) {
  nlohmann::json console = nlohmann::json::object();
  putBoolean(console, "ServiceEnabled", values, "kvmEnabled");
  // The schema's minimum is 0: a negative stored limit is shown only in
  // the extension, with its sign.
  std::optional<long long> kvmMax = integerSetting(values, "kvmMaxSessions");
  if (kvmMax && *kvmMax >= 0)
    console["MaxConcurrentSessions"] = *kvmMax;
  console["ConnectTypesSupported"] = {"KVMIP"};

  nlohmann::json oem = {{"@odata.type", kOemManagerType}};
  putInteger(oem, "KvmMaxSessions", values, "kvmMaxSessions");
  putInteger(oem, "VirtualMediaMaxSessions", values, "vmMaxSessions");
  putBoolean(oem, "VideoEncryptionEnabled", values, "kvmEncEnabled");
  putBoolean(oem, "MediaEncryptionEnabled", values, "vmEncEnabled");
  putBoolean(oem, "LowPowerUsbEnabled", values, "lowPowerUsbEnabled");

  nlohmann::json manager = {
      {"@odata.id", managerUri(config)},
      {"@odata.type", "#Manager.v1_24_0.Manager"},
      {"Id", config.managerId},
      {"Name", "Manager"},
      {"Description", "Remote presence settings of the management controller"},
      {"ManagerType", "BMC"},
      {"Status", enabledStatus()},
      {"GraphicalConsole", console},
      {"Model", "rp-host"},
      {"FirmwareVersion", RP_LIBRARY_VERSION},
      {"NetworkProtocol", link(networkProtocolUri(config))},
      // A workstation's manager manages no server or chassis of its own.
      {"Links",
       {{"ManagerForServers", nlohmann::json::array()},
        {"ManagerForServers@odata.count", 0},
        {"ManagerForChassis", nlohmann::json::array()},
        {"ManagerForChassis@odata.count", 0}}},
      {"Actions",
       {{"#Manager.Reset",
         {{"target", managerResetUri(config)},
          {"ResetType@Redfish.AllowableValues", {kGracefulRestart}}}},
        {"#Manager.ResetToDefaults",
         {{"target", managerResetToDefaultsUri(config)},
          {"ResetType@Redfish.AllowableValues", {kPreserveNetworkAndUsers}}}}}},
      {"Oem", {{kOemKey, oem}}},
  };
  if (!config.uuid.empty()) {
    manager["UUID"] = config.uuid;
    manager["ServiceEntryPointUUID"] = config.uuid;
  }
  if (time != nullptr) {
    manager["DateTime"] = time->dateTime;
    manager["DateTimeLocalOffset"] = time->localOffset;
  }
  return manager;
}

nlohmann::json networkProtocolJson(const ServiceConfig& config, const SettingValues& values) {
  nlohmann::json kvm = nlohmann::json::object();
  putBoolean(kvm, "ProtocolEnabled", values, "kvmEnabled");
  std::optional<long long> port = integerSetting(values, "kvmPort");
  if (port && *port >= 0 && *port <= 65535)
    kvm["Port"] = *port;
  nlohmann::json media = nlohmann::json::object();
  putBoolean(media, "ProtocolEnabled", values, "vmEnabled");
  return {
      {"@odata.id", networkProtocolUri(config)},
      {"@odata.type", "#ManagerNetworkProtocol.v1_12_0.ManagerNetworkProtocol"},
      {"Id", "NetworkProtocol"},
      {"Name", "Manager Network Protocol"},
      {"Description", "The remote-console protocols of the manager"},
      {"Status", enabledStatus()},
      {"KVMIP", kvm},
      {"VirtualMedia", media},
      // Served whenever Redfish is: the certificate is changed through
      // CertificateService, not here.
      {"HTTPS", {{"ProtocolEnabled", true}, {"Certificates", link(httpsCertificatesUri(config))}}},
  };
}

nlohmann::json sessionServiceJson(int sessionTimeoutSeconds) {
  return {
      {"@odata.id", serviceRootUri() + "SessionService"},
      {"@odata.type", "#SessionService.v1_2_0.SessionService"},
      {"Id", "SessionService"},
      {"Name", "Session Service"},
      {"Status", enabledStatus()},
      {"ServiceEnabled", true},
      {"SessionTimeout", sessionTimeoutSeconds},
      {"Sessions", link(sessionsUri())},
  };
}

nlohmann::json sessionCollectionJson(const std::vector<SessionInfo>& sessions) {
  std::vector<std::string> members;
  for (const SessionInfo& session : sessions)
    members.push_back(sessionUri(session.id));
  return collectionJson(sessionsUri(), "SessionCollection", "Session Collection", members);
}

nlohmann::json sessionJson(const SessionInfo& session) {
  return {
      {"@odata.id", sessionUri(session.id)},
      {"@odata.type", "#Session.v1_8_0.Session"},
      {"Id", session.id},
      {"Name", "User Session"},
      {"UserName", session.userName},
      {"SessionType", session.type},
  };
}

nlohmann::json accountServiceJson(const LockoutFigures& lockout, const PasswordFigures& password) {
  return {
      {"@odata.id", serviceRootUri() + "AccountService"},
      {"@odata.type", "#AccountService.v1_18_1.AccountService"},
      {"Id", "AccountService"},
      {"Name", "Account Service"},
      {"Status", enabledStatus()},
      {"ServiceEnabled", true},
      {"LocalAccountAuth", "Enabled"},
      {"AccountLockoutThreshold", lockout.threshold},
      {"AccountLockoutDuration", lockout.durationSeconds},
      {"AccountLockoutCounterResetAfter", lockout.counterResetAfterSeconds},
      {"AccountLockoutCounterResetEnabled", lockout.counterResetAfterSeconds > 0},
      {"MinPasswordLength", password.minLength},
      {"MaxPasswordLength", password.maxLength},
      {"PasswordGuidanceMessage", password.guidance},
      {"Accounts", link(accountsUri())},
      {"Roles", link(rolesUri())},
  };
}

nlohmann::json accountCollectionJson(const std::vector<AccountInfo>& accounts) {
  std::vector<std::string> members;
  for (const AccountInfo& account : accounts)
    members.push_back(accountUri(account.id));
  return collectionJson(accountsUri(), "ManagerAccountCollection", "Accounts Collection", members);
}

nlohmann::json accountJson(const AccountInfo& account) {
  return {
      {"@odata.id", accountUri(account.id)},
      {"@odata.type", "#ManagerAccount.v1_14_1.ManagerAccount"},
      {"Id", account.id},
      {"Name", "User Account"},
      {"UserName", account.userName},
      {"RoleId", roleId(account.role)},
      {"Enabled", account.enabled},
      {"Locked", account.locked},
      {"PasswordChangeRequired", account.passwordChangeRequired},
      // The schema's rule for reads: the password is always null.
      {"Password", nullptr},
      {"AccountTypes", {"Redfish", "WebUI"}},
      {"Links", {{"Role", link(roleUri(account.role))}}},
  };
}

nlohmann::json roleCollectionJson() {
  std::vector<std::string> members;
  for (Role role : allRoles())
    members.push_back(roleUri(role));
  return collectionJson(rolesUri(), "RoleCollection", "Roles Collection", members);
}

// AssignedPrivileges is worked out from privilegesOf on each call, so it follows the role's
// definition without a second table here. OemPrivileges uses an explicit array because empty
// braces would give null.
nlohmann::json roleJson(Role role) {
  return {
      {"@odata.id", roleUri(role)},
      {"@odata.type", "#Role.v1_3_3.Role"},
      {"Id", roleId(role)},
      {"Name", "User Role"},
      {"Description", std::string(roleId(role)) + " User Role"},
      {"RoleId", roleId(role)},
      {"IsPredefined", true},
      {"AssignedPrivileges", privilegeNames(privilegesOf(role))},
      {"OemPrivileges", nlohmann::json::array()},
  };
}

namespace {

// What the stream's $filter can test (EventFilter), the rest false.
nlohmann::json sseFilterProperties() {
  nlohmann::json supported = {{"EventFormatType", false},
                              {"MetricReportDefinition", false},
                              {"SubordinateResources", false}};
  for (const std::string& name : EventFilter::properties())
    supported[name] = true;
  return supported;
}

}  // namespace

nlohmann::json eventServiceJson(const ServiceConfig& config) {
  return {
      {"@odata.id", eventServiceUri()},
      {"@odata.type", "#EventService.v1_12_0.EventService"},
      {"Id", "EventService"},
      {"Name", "Event Service"},
      {"Status", enabledStatus()},
      {"ServiceEnabled", true},
      {"DeliveryRetryAttempts", config.eventRetryAttempts},
      {"DeliveryRetryIntervalSeconds", config.eventRetryIntervalSeconds},
      {"EventFormatTypes", {"Event"}},
      {"RegistryPrefixes", {"ResourceEvent"}},
      {"ResourceTypes", {"Manager", "ManagerNetworkProtocol"}},
      {"ServerSentEventUri", serverSentEventUri()},
      {"SSEFilterPropertiesSupported", sseFilterProperties()},
      {"Subscriptions", link(subscriptionsUri())},
      {"Actions",
       {{"#EventService.SubmitTestEvent",
         {{"target", submitTestEventUri()},
          {"MessageSeverity@Redfish.AllowableValues",
           std::vector<std::string>(kEventSeverities, kEventSeverities + 3)}}}}},
  };
}

const char* const kEventSeverities[3] = {"OK", "Warning", "Critical"};

nlohmann::json subscriptionCollectionJson(const std::vector<SubscriptionInfo>& subscriptions) {
  std::vector<std::string> members;
  for (const SubscriptionInfo& subscription : subscriptions)
    members.push_back(subscriptionUri(subscription.id));
  return collectionJson(subscriptionsUri(), "EventDestinationCollection",
                        "Event Subscriptions Collection", members);
}

// The one Status of a subscription: Disabled while it delivers nothing.
nlohmann::json subscriptionStatus(const SubscriptionInfo& subscription) {
  // Kept, but its destination is no longer allowed: nothing is sent.
  if (!subscription.disabledReason.empty())
    return {{"State", "Disabled"}, {"Health", "Warning"}};
  if (subscription.suspended)
    return {{"State", "Disabled"}, {"Health", "OK"}};
  return enabledStatus();
}

namespace {

// An open event stream, as the Subscriptions collection shows it.
nlohmann::json streamJson(const SubscriptionInfo& subscription) {
  nlohmann::json resource = {
      {"@odata.id", subscriptionUri(subscription.id)},
      {"@odata.type", "#EventDestination.v1_16_0.EventDestination"},
      {"Id", subscription.id},
      {"Name", "Event Stream " + subscription.id},
      {"Description",
       subscription.streamFilter.empty()
           ? "An open server-sent event stream"
           : "An open server-sent event stream; $filter: " + subscription.streamFilter},
      {"Context", subscription.context},
      {"Protocol", "Redfish"},
      {"SubscriptionType", "SSE"},
      {"EventFormatType", "Event"},
      {"Status", enabledStatus()},
  };
  const SubscriptionFilter& filter = subscription.filter;
  if (!filter.registryPrefixes.empty())
    resource["RegistryPrefixes"] = filter.registryPrefixes;
  if (!filter.messageIds.empty())
    resource["MessageIds"] = filter.messageIds;
  if (!filter.resourceTypes.empty())
    resource["ResourceTypes"] = filter.resourceTypes;
  if (!filter.originResources.empty()) {
    nlohmann::json origins = nlohmann::json::array();
    for (const std::string& uri : filter.originResources)
      origins.push_back(link(uri));
    resource["OriginResources"] = origins;
  }
  return resource;
}

}  // namespace

nlohmann::json subscriptionJson(const SubscriptionInfo& subscription) {
  if (subscription.stream)
    return streamJson(subscription);
  nlohmann::json origins = nlohmann::json::array();
  for (const std::string& uri : subscription.filter.originResources)
    origins.push_back(link(uri));
  nlohmann::json resource = {
      {"@odata.id", subscriptionUri(subscription.id)},
      {"@odata.type", "#EventDestination.v1_16_0.EventDestination"},
      {"Id", subscription.id},
      {"Name", "Event Subscription " + subscription.id},
      {"Destination", subscription.destination},
      {"Context", subscription.context},
      {"Protocol", "Redfish"},
      {"SubscriptionType", "RedfishEvent"},
      {"EventFormatType", "Event"},
      {"RegistryPrefixes", subscription.filter.registryPrefixes},
      {"MessageIds", subscription.filter.messageIds},
      {"ResourceTypes", subscription.filter.resourceTypes},
      {"OriginResources", origins},
      // Write-only: they may carry the collector's credentials.
      {"HttpHeaders", nlohmann::json::array()},
      {"DeliveryRetryPolicy", subscription.retryPolicy},
      {"VerifyCertificate", subscription.verifyCertificate},
      {"Certificates", link(subscriptionCertificatesUri(subscription.id))},
      {"Status", subscriptionStatus(subscription)},
  };
  if (!subscription.disabledReason.empty())
    resource["Description"] = subscription.disabledReason;
  return resource;
}

nlohmann::json jsonSchemaCollectionJson() {
  return collectionJson(jsonSchemasUri(), "JsonSchemaFileCollection", "JSON Schema Collection",
                        {jsonSchemasUri() + "/" + kOemSchemaId});
}

// Describes the schema file and does not contain it: a client follows the Uri in Location, whose
// last segment is the name schemaFile looks for. The extra braces around Location make an array
// holding one object.
nlohmann::json oemJsonSchemaFileJson() {
  return {
      {"@odata.id", jsonSchemasUri() + "/" + kOemSchemaId},
      {"@odata.type", "#JsonSchemaFile.v1_1_5.JsonSchemaFile"},
      {"Id", kOemSchemaId},
      {"Name", "RemotePresenceManager Schema File"},
      {"Description", "The schema of the manager's Oem.RemotePresence object"},
      {"Languages", {"en"}},
      {"Schema", kOemManagerType},
      {"Location", {{{"Language", "en"}, {"Uri", oemJsonSchemaUri()}}}},
  };
}

}  // namespace redfish
