// The certificate resources: the certificate service, its locations, the
// HTTPS certificate with its collection under the network protocol, and
// the certificates a subscription trusts.
#include <algorithm>
#include <ctime>

#include "host/base/Timestamp.h"
#include "host/http/TlsCertificate.h"
#include "host/redfish/Resources.h"

namespace redfish {

// Turns the host's certificates, held as PEM text, into the JSON a Redfish client reads. The
// builders keep no state between calls: callers pass in the configuration, the PEM or the
// subscription, and http::describeCertificate supplies the facts. An empty HTTPS PEM gives empty
// lists, while a PEM that cannot be described gives no resource, a case the callers have to
// handle. The key table also feeds the allowable values that the certificate service advertises.
const char kHttpsCertificateId[] = "1";

namespace {

// Parts the certificate lacks are left out rather than shown as empty strings. The table holds
// pointers into `name`, so a text is copied only once it is known to be non-empty.
nlohmann::json identifier(const http::DistinguishedName& name) {
  nlohmann::json out = nlohmann::json::object();
  const std::pair<const char*, const std::string*> parts[] = {
      {"CommonName", &name.commonName},
      {"Organization", &name.organization},
      {"OrganizationalUnit", &name.organizationalUnit},
      {"City", &name.city},
      {"State", &name.state},
      {"Country", &name.country},
      {"Email", &name.email},
      {"DisplayString", &name.text}};
  for (const auto& part : parts) {
    if (!part.second->empty())
      out[part.first] = *part.second;
  }
  return out;
}

// How many certificates a PEM holds.
size_t certificatesIn(const std::string& pem) {
  // Counts opening markers without parsing what follows them. The search resumes one character
  // after the last hit, or it would find the same marker for ever; a server certificate followed
  // by one issuer gives 2.
  size_t count = 0;
  for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++count;
  return count;
}

nlohmann::json commonNameOf(const std::string& name) {
  nlohmann::json identifier = nlohmann::json::object();
  if (!name.empty())
    identifier["CommonName"] = name;
  return identifier;
}

}  // namespace

// Takes seconds since 1970 and formats them in UTC whatever the host's time zone: 0 gives
// "1970-01-01T00:00:00Z", 20 characters and the closing NUL.
std::string utcDateTime(long long unixSeconds) {
  const time_t when = static_cast<time_t>(unixSeconds);
  struct tm parts;
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A null curve marks an RSA row, where the bit length alone tells the choices apart. The list is
// built on the first call and lives until the program ends, so the returned reference stays valid.
const std::vector<KeyChoice>& keyChoices() {
  static const std::vector<KeyChoice> choices = {{"TPM_ALG_ECDSA", "TPM_ECC_NIST_P256", 256},
                                                 {"TPM_ALG_ECDSA", "TPM_ECC_NIST_P384", 384},
                                                 {"TPM_ALG_RSA", nullptr, 2048},
                                                 {"TPM_ALG_RSA", nullptr, 3072},
                                                 {"TPM_ALG_RSA", nullptr, 4096}};
  return choices;
}

nlohmann::json certificateServiceJson() {
  nlohmann::json algorithms = nlohmann::json::array();
  nlohmann::json curves = nlohmann::json::array();
  nlohmann::json lengths = nlohmann::json::array();
  for (const KeyChoice& choice : keyChoices()) {
    // Rows share algorithms, so one is added only when not there yet. Curves and lengths rely on
    // the table not repeating them: its five rows give two algorithms, two curves and five
    // lengths.
    if (std::find(algorithms.begin(), algorithms.end(), choice.algorithm) == algorithms.end())
      algorithms.push_back(choice.algorithm);
    if (choice.curve != nullptr)
      curves.push_back(choice.curve);
    lengths.push_back(choice.bits);
  }
  // nlohmann::json reads a braced list of pairs that start with a string as an object, and other
  // lists as arrays. Hence the doubled braces around a lone link, while {"PEM", "PEMchain"}
  // becomes an array.
  return {
      {"@odata.id", certificateServiceUri()},
      {"@odata.type", "#CertificateService.v1_2_1.CertificateService"},
      {"Id", "CertificateService"},
      {"Name", "Certificate Service"},
      {"Description", "The HTTPS certificate: its signing requests and its replacement"},
      {"CertificateLocations", {{"@odata.id", certificateLocationsUri()}}},
      {"Actions",
       {{"#CertificateService.GenerateCSR",
         {{"target", generateCsrUri()},
          {"KeyPairAlgorithm@Redfish.AllowableValues", algorithms},
          {"KeyCurveId@Redfish.AllowableValues", curves},
          {"KeyBitLength@Redfish.AllowableValues", lengths}}},
        {"#CertificateService.ReplaceCertificate",
         {{"target", replaceCertificateUri()},
          {"CertificateType@Redfish.AllowableValues", {"PEM", "PEMchain"}}}}}},
  };
}

nlohmann::json certificateLocationsJson(const ServiceConfig& config, const std::string& httpsPem) {
  nlohmann::json links = nlohmann::json::array();
  // Without a certificate the list stays an empty array and its count is 0, so the resource can
  // still be answered.
  if (!httpsPem.empty())
    links.push_back({{"@odata.id", httpsCertificateUri(config)}});
  return {
      {"@odata.id", certificateLocationsUri()},
      {"@odata.type", "#CertificateLocations.v1_0_4.CertificateLocations"},
      {"Id", "CertificateLocations"},
      {"Name", "Certificate Locations"},
      {"Links", {{"Certificates", links}, {"Certificates@odata.count", links.size()}}},
  };
}

nlohmann::json httpsCertificateCollectionJson(const ServiceConfig& config,
                                              const std::string& httpsPem) {
  nlohmann::json members = nlohmann::json::array();
  if (!httpsPem.empty())
    members.push_back({{"@odata.id", httpsCertificateUri(config)}});
  return {
      {"@odata.id", httpsCertificatesUri(config)},
      {"@odata.type", "#CertificateCollection.CertificateCollection"},
      {"Name", "HTTPS Certificates"},
      {"Members", members},
      {"Members@odata.count", members.size()},
      {"@Redfish.SupportedCertificates", {"PEM", "PEMchain"}},
  };
}

// Gives no value when the PEM cannot be described. CertificateString carries the whole PEM, and a
// second certificate in it turns the type from PEM into PEMchain.
std::optional<nlohmann::json> httpsCertificateJson(const ServiceConfig& config,
                                                   const std::string& pem) {
  http::CertificateFacts facts;
  std::string error;
  if (!http::describeCertificate(pem, facts, error))
    return std::nullopt;
  nlohmann::json certificate = {
      {"@odata.id", httpsCertificateUri(config)},
      {"@odata.type", "#Certificate.v1_11_0.Certificate"},
      {"Id", kHttpsCertificateId},
      {"Name", "HTTPS Certificate"},
      {"Description", "The certificate the HTTPS listener presents"},
      {"CertificateString", pem},
      {"CertificateType", certificatesIn(pem) > 1 ? "PEMchain" : "PEM"},
      {"CertificateUsageTypes", {"Web"}},
      {"Issuer", identifier(facts.issuer)},
      {"Subject", identifier(facts.subject)},
      {"ValidNotBefore", utcDateTime(facts.notBefore)},
      {"ValidNotAfter", utcDateTime(facts.notAfter)},
      {"KeyUsage", facts.keyUsage},
      {"Fingerprint", facts.sha256Fingerprint},
      {"FingerprintHashAlgorithm", "TPM_ALG_SHA256"},
  };
  // Added afterwards so that an unknown value is absent instead of an empty string.
  if (!facts.serialNumber.empty())
    certificate["SerialNumber"] = facts.serialNumber;
  if (!facts.signatureAlgorithm.empty())
    certificate["SignatureAlgorithm"] = facts.signatureAlgorithm;
  return certificate;
}

// Members come from the stored ids alone; no PEM is parsed for the list.
nlohmann::json subscriptionCertificatesJson(const SubscriptionInfo& subscription) {
  std::vector<std::string> members;
  for (const SubscriptionCertificate& certificate : subscription.certificates)
    members.push_back(subscriptionCertificateUri(subscription.id, certificate.id));
  return collectionJson(subscriptionCertificatesUri(subscription.id), "CertificateCollection",
                        "Certificates of Event Subscription " + subscription.id, members);
}

// Failure is a JSON null here, not an empty optional as in httpsCertificateJson, so a caller must
// test for null. utcTimestamp is handed milliseconds, hence the factor 1000 on times that
// utcDateTime takes as seconds.
nlohmann::json subscriptionCertificateJson(const SubscriptionInfo& subscription,
                                           const SubscriptionCertificate& certificate) {
  http::CertificateFacts facts;
  std::string error;
  if (!http::describeCertificate(certificate.pem, facts, error))
    return nullptr;
  return {
      {"@odata.id", subscriptionCertificateUri(subscription.id, certificate.id)},
      {"@odata.type", "#Certificate.v1_11_0.Certificate"},
      {"Id", certificate.id},
      {"Name", "Certificate " + certificate.id + " of Event Subscription " + subscription.id},
      {"CertificateString", certificate.pem},
      {"CertificateType", "PEM"},
      {"Subject", commonNameOf(facts.subject.commonName)},
      {"Issuer", commonNameOf(facts.issuer.commonName)},
      {"ValidNotBefore", utcTimestamp(facts.notBefore * 1000)},
      {"ValidNotAfter", utcTimestamp(facts.notAfter * 1000)},
      {"SerialNumber", facts.serialNumber},
      {"Fingerprint", facts.sha256Fingerprint},
      {"FingerprintHashAlgorithm", "TPM_ALG_SHA256"},
  };
}

}  // namespace redfish
