/*
 * The JSON of each Redfish resource the service serves, built from what
 * the backend gave (setting values, accounts, sessions, figures). Pure
 * functions, so each payload can be checked against the DMTF schemas on
 * its own. A setting that is missing or not of its form leaves its
 * property out.
 */
#ifndef RP_HOST_REDFISH_RESOURCES_H
#define RP_HOST_REDFISH_RESOURCES_H

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/redfish/Backend.h"

namespace redfish {

struct ServiceConfig {
  std::string uuid;  // the service root's UUID; left out when empty
  std::string managerId = "bmc";
  std::string realm = "rp-host";  // of WWW-Authenticate
  int eventRetryAttempts = 3;
  int eventRetryIntervalSeconds = 30;
  // The manager's clock, seconds since 1970; none: the system's.
  std::function<long long()> unixClock;
};

// The manager's clock as it shows it: "2024-05-01T12:00:00+02:00" and
// "+02:00". Left out of the manager's ETag, which would otherwise change
// every second.
struct ManagerTime {
  std::string dateTime;
  std::string localOffset;
};
ManagerTime managerTimeAt(long long unixSeconds);

// The reset types the manager's actions take.
extern const char kGracefulRestart[];
extern const char kPreserveNetworkAndUsers[];

// The key of our extension under Oem, and its type.
extern const char kOemKey[];
extern const char kOemManagerType[];

std::string serviceRootUri();  // "/redfish/v1/"
std::string managersUri();
std::string managerUri(const ServiceConfig& config);
std::string networkProtocolUri(const ServiceConfig& config);
std::string managerResetUri(const ServiceConfig& config);
std::string managerResetToDefaultsUri(const ServiceConfig& config);
std::string sessionsUri();
std::string sessionUri(const std::string& id);
std::string accountsUri();
std::string accountUri(const std::string& id);
std::string rolesUri();
std::string roleUri(Role role);
std::string eventServiceUri();
std::string subscriptionsUri();
std::string subscriptionUri(const std::string& id);
std::string serverSentEventUri();
std::string submitTestEventUri();
std::string subscriptionCertificatesUri(const std::string& subscriptionId);
std::string subscriptionCertificateUri(const std::string& subscriptionId,
                                       const std::string& certificateId);
std::string jsonSchemasUri();
std::string certificateServiceUri();
std::string certificateLocationsUri();
std::string replaceCertificateUri();
std::string generateCsrUri();
std::string httpsCertificatesUri(const ServiceConfig& config);
std::string httpsCertificateUri(const ServiceConfig& config);
// The Id of the HTTPS certificate, the one member of its collection.
extern const char kHttpsCertificateId[];
// Where the service serves our extension's schema files.
std::string oemJsonSchemaUri();
std::string oemCsdlUri();

// The settings each resource shows.
const std::vector<std::string>& managerSettingNames();
const std::vector<std::string>& networkProtocolSettingNames();
// "1"/"0" and decimal integers (32 bits) as the plug-in writes them.
std::optional<bool> booleanSetting(const SettingValues& values, const std::string& name);
std::optional<long long> integerSetting(const SettingValues& values, const std::string& name);
// Each of `names` present and of its form.
bool settingsReadable(const std::vector<std::string>& names, const SettingValues& values);
// Values of the right form for all eight (every property present).
const SettingValues& sampleSettings();

nlohmann::json versionsJson();  // GET /redfish
nlohmann::json serviceRootJson(const ServiceConfig& config);
// A collection of type `type` ("ManagerCollection") linking `members`.
nlohmann::json collectionJson(const std::string& uri, const std::string& type,
                              const std::string& name, const std::vector<std::string>& members);
nlohmann::json managerCollectionJson(const ServiceConfig& config);
// With `time`, the clock's properties too.
nlohmann::json managerJson(const ServiceConfig& config, const SettingValues& values,
                           const ManagerTime* time = nullptr);
nlohmann::json networkProtocolJson(const ServiceConfig& config, const SettingValues& values);
nlohmann::json sessionServiceJson(int sessionTimeoutSeconds);
nlohmann::json sessionCollectionJson(const std::vector<SessionInfo>& sessions);
nlohmann::json sessionJson(const SessionInfo& session);
nlohmann::json accountServiceJson(const LockoutFigures& lockout, const PasswordFigures& password);
nlohmann::json accountCollectionJson(const std::vector<AccountInfo>& accounts);
nlohmann::json accountJson(const AccountInfo& account);
nlohmann::json roleCollectionJson();
nlohmann::json roleJson(Role role);
nlohmann::json eventServiceJson(const ServiceConfig& config);
nlohmann::json subscriptionCollectionJson(const std::vector<SubscriptionInfo>& subscriptions);
nlohmann::json subscriptionJson(const SubscriptionInfo& subscription);
nlohmann::json subscriptionStatus(const SubscriptionInfo& subscription);
// The key algorithms GenerateCSR takes, in TCG's names, and their sizes.
struct KeyChoice {
  const char* algorithm;  // KeyPairAlgorithm: "TPM_ALG_ECDSA", "TPM_ALG_RSA"
  const char* curve;      // KeyCurveId for ECDSA; null for RSA
  unsigned bits;          // KeyBitLength
};
const std::vector<KeyChoice>& keyChoices();
nlohmann::json certificateServiceJson();
// `httpsPem` empty: no HTTPS certificate is served (no member, no link).
nlohmann::json certificateLocationsJson(const ServiceConfig& config, const std::string& httpsPem);
nlohmann::json httpsCertificateCollectionJson(const ServiceConfig& config,
                                              const std::string& httpsPem);
// None when `pem` is not a certificate.
std::optional<nlohmann::json> httpsCertificateJson(const ServiceConfig& config,
                                                   const std::string& pem);
// "2026-01-01T00:00:00Z"
std::string utcDateTime(long long unixSeconds);
nlohmann::json subscriptionCertificatesJson(const SubscriptionInfo& subscription);
// Null when `certificate` no longer reads as a PEM certificate.
nlohmann::json subscriptionCertificateJson(const SubscriptionInfo& subscription,
                                           const SubscriptionCertificate& certificate);
// The MessageSeverity values SubmitTestEvent takes (the Health values).
extern const char* const kEventSeverities[3];
nlohmann::json jsonSchemaCollectionJson();
nlohmann::json oemJsonSchemaFileJson();
// The Id of our extension's JsonSchemaFile.
extern const char kOemSchemaId[];

}  // namespace redfish

#endif  // RP_HOST_REDFISH_RESOURCES_H
