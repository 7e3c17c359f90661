// The URIs of the service's resources, the one place that spells them.
#include "host/redfish/Resources.h"

namespace redfish {

namespace {

const char kRoot[] = "/redfish/v1";

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A path segment made of any text (user names, session ids).
std::string segment(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(static_cast<char>(c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string serviceRootUri() {
  return std::string(kRoot) + "/";
}
std::string managersUri() {
  return std::string(kRoot) + "/Managers";
}
std::string managerUri(const ServiceConfig& config) {
  return managersUri() + "/" + segment(config.managerId);
}
std::string networkProtocolUri(const ServiceConfig& config) {
  return managerUri(config) + "/NetworkProtocol";
}
std::string managerResetUri(const ServiceConfig& config) {
  return managerUri(config) + "/Actions/Manager.Reset";
}
std::string managerResetToDefaultsUri(const ServiceConfig& config) {
  return managerUri(config) + "/Actions/Manager.ResetToDefaults";
}
std::string sessionsUri() {
  return std::string(kRoot) + "/SessionService/Sessions";
}
std::string sessionUri(const std::string& id) {
  return sessionsUri() + "/" + segment(id);
}
std::string accountsUri() {
  return std::string(kRoot) + "/AccountService/Accounts";
}
std::string accountUri(const std::string& id) {
  return accountsUri() + "/" + segment(id);
}
std::string rolesUri() {
  return std::string(kRoot) + "/AccountService/Roles";
}
std::string roleUri(Role role) {
  return rolesUri() + "/" + roleId(role);
}
std::string eventServiceUri() {
  return std::string(kRoot) + "/EventService";
}
std::string subscriptionsUri() {
  return eventServiceUri() + "/Subscriptions";
}
std::string subscriptionUri(const std::string& id) {
  return subscriptionsUri() + "/" + segment(id);
}
std::string serverSentEventUri() {
  return eventServiceUri() + "/SSE";
}
std::string submitTestEventUri() {
  return eventServiceUri() + "/Actions/EventService.SubmitTestEvent";
}
std::string subscriptionCertificatesUri(const std::string& subscriptionId) {
  return subscriptionUri(subscriptionId) + "/Certificates";
}
std::string subscriptionCertificateUri(const std::string& subscriptionId,
                                       const std::string& certificateId) {
  return subscriptionCertificatesUri(subscriptionId) + "/" + segment(certificateId);
}
std::string jsonSchemasUri() {
  return std::string(kRoot) + "/JsonSchemas";
}
std::string oemJsonSchemaUri() {
  return std::string(kRoot) + "/Schemas/RemotePresenceManager.v1_0_0.json";
}
std::string oemCsdlUri() {
  return std::string(kRoot) + "/Schemas/RemotePresenceManager_v1.xml";
}

std::string certificateServiceUri() {
  return serviceRootUri() + "CertificateService";
}

std::string certificateLocationsUri() {
  return certificateServiceUri() + "/CertificateLocations";
}

std::string replaceCertificateUri() {
  return certificateServiceUri() + "/Actions/CertificateService.ReplaceCertificate";
}

std::string generateCsrUri() {
  return certificateServiceUri() + "/Actions/CertificateService.GenerateCSR";
}

std::string httpsCertificatesUri(const ServiceConfig& config) {
  return networkProtocolUri(config) + "/HTTPS/Certificates";
}

std::string httpsCertificateUri(const ServiceConfig& config) {
  return httpsCertificatesUri(config) + "/" + kHttpsCertificateId;
}

}  // namespace redfish
