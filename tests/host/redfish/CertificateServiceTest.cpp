// The certificate service over the fake backend: which GenerateCSR and
// ReplaceCertificate bodies reach the backend and as what, which are
// answered before it and with which message, who may ask, and what the
// HTTPS certificate resource says of the certificate served.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "host/http/TlsCertificate.h"
#include "tests/host/redfish/ServiceFixture.h"

using nlohmann::json;
using redfish::CertificateStatus;

namespace {

const char kGenerateCsr[] = "/redfish/v1/CertificateService/Actions/CertificateService.GenerateCSR";
const char kReplace[] =
    "/redfish/v1/CertificateService/Actions/CertificateService.ReplaceCertificate";
const char kCertificates[] = "/redfish/v1/Managers/bmc/NetworkProtocol/HTTPS/Certificates";
const char kCertificate[] = "/redfish/v1/Managers/bmc/NetworkProtocol/HTTPS/Certificates/1";

json collectionLink() {
  return {{"@odata.id", kCertificates}};
}

// A GenerateCSR body: the two required parameters and `more`.
std::string csrBody(json more = json::object()) {
  json body = {{"CommonName", "bmc.example"}, {"CertificateCollection", collectionLink()}};
  body.update(more);
  return body.dump();
}

class CertificateServiceTest : public ServiceFixture {
 protected:
  // A body for ReplaceCertificate of `pem`, with `more` over it.
  std::string replaceBody(const std::string& pem, json more = json::object()) {
    json body = {{"CertificateUri", {{"@odata.id", kCertificate}}},
                 {"CertificateString", pem},
                 {"CertificateType", "PEM"}};
    body.update(more);
    return body.dump();
  }

  // Another certificate than the one served.
  std::string otherCertificate() {
    std::string cert;
    std::string key;
    std::string error;
    EXPECT_TRUE(http::makeSelfSigned({"bmc.example"}, time(nullptr) + 86400, cert, key, error))
        << error;
    return cert;
  }
};

TEST_F(CertificateServiceTest, GenerateCsrPassesEveryPartOfTheSubjectAndTheKeyAsked) {
  const http::Response r = call("POST", kGenerateCsr, admin(),
                                csrBody({{"Organization", "Org"},
                                         {"OrganizationalUnit", "Unit"},
                                         {"City", "Town"},
                                         {"State", "Land"},
                                         {"Country", "DE"},
                                         {"Email", "ops@bmc.example"},
                                         {"AlternativeNames", {"bmc.example", "192.0.2.10"}},
                                         {"KeyPairAlgorithm", "TPM_ALG_RSA"},
                                         {"KeyBitLength", 3072}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const json body = bodyOf(r);
  EXPECT_EQ(body["CSRString"], backend.csrPem);
  EXPECT_EQ(body["CertificateCollection"], collectionLink());
  ASSERT_EQ(backend.signingRequests.size(), 1u);
  const redfish::SigningRequest& asked = backend.signingRequests[0];
  EXPECT_EQ(asked.subject.commonName, "bmc.example");
  EXPECT_EQ(asked.subject.organization, "Org");
  EXPECT_EQ(asked.subject.organizationalUnit, "Unit");
  EXPECT_EQ(asked.subject.city, "Town");
  EXPECT_EQ(asked.subject.state, "Land");
  EXPECT_EQ(asked.subject.country, "DE");
  EXPECT_EQ(asked.subject.email, "ops@bmc.example");
  EXPECT_EQ(asked.alternativeNames, (std::vector<std::string>{"bmc.example", "192.0.2.10"}));
  EXPECT_TRUE(asked.key.rsa);
  EXPECT_EQ(asked.key.bits, 3072u);
  ASSERT_EQ(backend.audited.size(), 1u);
  EXPECT_EQ(backend.audited[0].first, SecurityEvent::CertificateRequested);
  EXPECT_EQ(backend.audited[0].second, "done");
}

// Without a key named: ECDSA on P-256, as the self-made certificate has.
TEST_F(CertificateServiceTest, GenerateCsrKeys) {
  struct Case {
    json parameters;
    bool rsa;
    unsigned bits;
  };
  const Case cases[] = {
      {json::object(), false, 256},
      {{{"KeyPairAlgorithm", "TPM_ALG_ECDSA"}, {"KeyCurveId", "TPM_ECC_NIST_P384"}}, false, 384},
      {{{"KeyCurveId", "TPM_ECC_NIST_P384"}, {"KeyBitLength", 384}}, false, 384},
      {{{"KeyPairAlgorithm", "TPM_ALG_RSA"}}, true, 2048},
      {{{"KeyPairAlgorithm", "TPM_ALG_RSA"}, {"KeyBitLength", 4096}}, true, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters.dump());
    backend.signingRequests.clear();
    ASSERT_EQ(call("POST", kGenerateCsr, admin(), csrBody(c.parameters)).status, 200);
    ASSERT_EQ(backend.signingRequests.size(), 1u);
    EXPECT_EQ(backend.signingRequests[0].key.rsa, c.rsa);
    EXPECT_EQ(backend.signingRequests[0].key.bits, c.bits);
  }
}

struct Refusal {
  const char* label;
  std::string body;
  int status;
  const char* messageId;
};

void expectRefusals(const std::vector<Refusal>& cases, const FakeBackend& backend,
                    const std::function<http::Response(const std::string&)>& post) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    const http::Response r = post(c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    const json body = json::parse(r.body);
    ASSERT_EQ(body["error"]["@Message.ExtendedInfo"].size(), 1u) << r.body;
    EXPECT_EQ(body["error"]["@Message.ExtendedInfo"][0]["MessageId"],
              std::string("Base.1.22.") + c.messageId);
  }
  EXPECT_TRUE(backend.signingRequests.empty());
  EXPECT_TRUE(backend.replacements.empty());
}

TEST_F(CertificateServiceTest, GenerateCsrBodiesTheServiceRefusesNeverReachTheBackend) {
  const std::vector<Refusal> cases = {
      {"no common name", json{{"CertificateCollection", collectionLink()}}.dump(), 400,
       "ActionParameterMissing"},
      {"no collection", json{{"CommonName", "bmc.example"}}.dump(), 400, "ActionParameterMissing"},
      {"another collection",
       json{{"CommonName", "x"},
            {"CertificateCollection", {{"@odata.id", "/redfish/v1/AccountService"}}}}
           .dump(),
       400, "ActionParameterValueError"},
      {"collection not a link",
       json{{"CommonName", "x"}, {"CertificateCollection", kCertificates}}.dump(), 400,
       "ActionParameterValueTypeError"},
      {"country of three letters", csrBody({{"Country", "DEU"}}), 400,
       "ActionParameterValueFormatError"},
      {"country of digits", csrBody({{"Country", "12"}}), 400, "ActionParameterValueFormatError"},
      {"common name too long", csrBody({{"CommonName", std::string(65, 'a')}}), 400,
       "ActionParameterValueFormatError"},
      {"control character", csrBody({{"Organization", "a\nb"}}), 400,
       "ActionParameterValueFormatError"},
      {"common name a number", csrBody({{"CommonName", 5}}), 400, "ActionParameterValueTypeError"},
      {"algorithm unknown", csrBody({{"KeyPairAlgorithm", "TPM_ALG_SM2"}}), 400,
       "ActionParameterValueNotInList"},
      {"curve unknown", csrBody({{"KeyCurveId", "TPM_ECC_BN_P256"}}), 400,
       "ActionParameterValueNotInList"},
      {"RSA too short", csrBody({{"KeyPairAlgorithm", "TPM_ALG_RSA"}, {"KeyBitLength", 1024}}), 400,
       "ActionParameterValueNotInList"},
      {"RSA with a curve",
       csrBody({{"KeyPairAlgorithm", "TPM_ALG_RSA"}, {"KeyCurveId", "TPM_ECC_NIST_P256"}}), 400,
       "ActionParameterValueConflict"},
      {"curve with another length", csrBody({{"KeyBitLength", 2048}}), 400,
       "ActionParameterValueConflict"},
      {"length a text", csrBody({{"KeyBitLength", "2048"}}), 400, "ActionParameterValueTypeError"},
      {"alternative name not a text", csrBody({{"AlternativeNames", {1}}}), 400,
       "ActionParameterValueTypeError"},
      {"alternative name with a space", csrBody({{"AlternativeNames", {"a b"}}}), 400,
       "ActionParameterValueFormatError"},
      {"challenge password", csrBody({{"ChallengePassword", "pw"}}), 400,
       "ActionParameterNotSupported"},
      {"key usage", csrBody({{"KeyUsage", {"ServerAuthentication"}}}), 400,
       "ActionParameterNotSupported"},
      {"unknown parameter", csrBody({{"Colour", "red"}}), 400, "ActionParameterUnknown"},
      {"not JSON", "{", 400, "MalformedJSON"},
  };
  expectRefusals(cases, backend, [this](const std::string& body) {
    return call("POST", kGenerateCsr, admin(), body);
  });
}

TEST_F(CertificateServiceTest, ReplaceBodiesTheServiceRefusesNeverReachTheBackend) {
  const std::string other = otherCertificate();
  std::string key;
  std::string error;
  std::string cert;
  ASSERT_TRUE(http::makeSelfSigned({"x"}, time(nullptr) + 86400, cert, key, error));
  const std::vector<Refusal> cases = {
      {"no certificate", replaceBody(other).replace(0, 1, "{\"X\":1,"), 400,
       "ActionParameterUnknown"},
      {"type PKCS7", replaceBody(other, {{"CertificateType", "PKCS7"}}), 400,
       "ActionParameterValueNotInList"},
      {"another resource",
       replaceBody(other, {{"CertificateUri", {{"@odata.id", "/redfish/v1/Managers/bmc"}}}}), 400,
       "ActionParameterValueError"},
      {"another member",
       replaceBody(other, {{"CertificateUri", {{"@odata.id", std::string(kCertificates) + "/2"}}}}),
       404, "ResourceNotFound"},
      {"uri a text", replaceBody(other, {{"CertificateUri", kCertificate}}), 400,
       "ActionParameterValueTypeError"},
      {"not PEM", replaceBody("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
       400, "ActionParameterValueError"},
      {"with its private key", replaceBody(cert + key), 400, "ActionParameterValueError"},
      {"a password", replaceBody(other, {{"Password", "pw"}}), 400, "ActionParameterNotSupported"},
      {"no string",
       json{{"CertificateUri", {{"@odata.id", kCertificate}}}, {"CertificateType", "PEM"}}.dump(),
       400, "ActionParameterMissing"},
      {"no uri", json{{"CertificateString", other}, {"CertificateType", "PEM"}}.dump(), 400,
       "ActionParameterMissing"},
  };
  expectRefusals(cases, backend,
                 [this](const std::string& body) { return call("POST", kReplace, admin(), body); });
}

// What the backend says of a certificate it was given, as the answer.
TEST_F(CertificateServiceTest, ReplaceAnswersWhatTheBackendFound) {
  struct Case {
    CertificateStatus status;
    int httpStatus;
    const char* messageId;  // null: no body
    const char* outcome;
  };
  const Case cases[] = {
      {CertificateStatus::Done, 204, nullptr, "done"},
      {CertificateStatus::ForeignKey, 400, "ActionParameterValueError",
       "refused: the fake's reason"},
      {CertificateStatus::Unreadable, 400, "ActionParameterValueError",
       "refused: the fake's reason"},
      {CertificateStatus::NotReplaceable, 400, "ActionNotSupported", "refused"},
      {CertificateStatus::Failed, 500, "InternalError", "failed"},
  };
  const std::string other = otherCertificate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.httpStatus);
    backend.replaceStatus = c.status;
    backend.audited.clear();
    const http::Response r = call("POST", kReplace, admin(), replaceBody(other));
    ASSERT_EQ(r.status, c.httpStatus) << r.body;
    if (c.messageId != nullptr) {
      ASSERT_EQ(messageIds(r).size(), 1u);
      EXPECT_EQ(messageIds(r)[0], std::string("Base.1.22.") + c.messageId);
    } else {
      EXPECT_EQ(*r.findHeader("Location"), kCertificate);
    }
    ASSERT_EQ(backend.audited.size(), 1u);
    EXPECT_EQ(backend.audited[0].first, SecurityEvent::CertificateReplaced);
    EXPECT_EQ(backend.audited[0].second, c.outcome);
  }
  // The backend's cause is told, not only the registry's words.
  backend.replaceStatus = CertificateStatus::ForeignKey;
  const json error = bodyOf(call("POST", kReplace, admin(), replaceBody(other)));
  EXPECT_NE(error["error"]["message"].get<std::string>().find("the fake's reason"),
            std::string::npos);
}

TEST_F(CertificateServiceTest, OnlyThoseWhoConfigureTheManagerMayAskAndReadersMayRead) {
  for (const redfish::Caller& who : {operatorCaller(), viewer()}) {
    SCOPED_TRACE(who.user);
    EXPECT_EQ(call("POST", kGenerateCsr, who, csrBody()).status, 403);
    EXPECT_EQ(call("POST", kReplace, who, replaceBody(otherCertificate())).status, 403);
    EXPECT_EQ(get(kCertificate, who).status, 200);
    EXPECT_EQ(get("/redfish/v1/CertificateService", who).status, 200);
  }
  EXPECT_TRUE(backend.signingRequests.empty());
  EXPECT_TRUE(backend.replacements.empty());
  EXPECT_EQ(call("POST", kGenerateCsr, std::nullopt, csrBody()).status, 401);
  EXPECT_EQ(call("GET", kGenerateCsr, admin()).status, 405);
}

TEST_F(CertificateServiceTest, TheCertificateResourceSaysWhatTheServedCertificateSays) {
  http::CertificateFacts facts;
  std::string error;
  ASSERT_TRUE(http::describeCertificate(backend.httpsPem, facts, error)) << error;
  const json certificate = bodyOf(get(kCertificate));
  EXPECT_EQ(certificate["CertificateString"], backend.httpsPem);
  EXPECT_EQ(certificate["CertificateType"], "PEM");
  EXPECT_EQ(certificate["Fingerprint"], facts.sha256Fingerprint);
  EXPECT_EQ(certificate["Fingerprint"].get<std::string>().size(), 32u * 3 - 1);
  EXPECT_EQ(certificate["FingerprintHashAlgorithm"], "TPM_ALG_SHA256");
  EXPECT_EQ(certificate["SerialNumber"], facts.serialNumber);
  EXPECT_EQ(certificate["Subject"]["CommonName"], "127.0.0.1");
  EXPECT_EQ(certificate["Issuer"]["CommonName"], "127.0.0.1");
  EXPECT_EQ(certificate["ValidNotAfter"], redfish::utcDateTime(facts.notAfter));
  EXPECT_EQ(certificate["KeyUsage"], (json{"DigitalSignature", "ServerAuthentication"}));
  const json collection = bodyOf(get(kCertificates));
  EXPECT_EQ(collection["Members"], (json{{{"@odata.id", kCertificate}}}));
  const json locations = bodyOf(get("/redfish/v1/CertificateService/CertificateLocations"));
  EXPECT_EQ(locations["Links"]["Certificates"], collection["Members"]);
  EXPECT_EQ(bodyOf(get(kNetworkProtocol))["HTTPS"]["Certificates"]["@odata.id"], kCertificates);
  EXPECT_EQ(get(std::string(kCertificates) + "/2").status, 404);
  // A replaced one is shown at once.
  const std::string other = otherCertificate();
  ASSERT_EQ(call("POST", kReplace, admin(), replaceBody(other)).status, 204);
  EXPECT_EQ(bodyOf(get(kCertificate))["Subject"]["CommonName"], "bmc.example");
  // No certificate served: no member, no location.
  backend.httpsPem.clear();
  EXPECT_EQ(bodyOf(get(kCertificates))["Members"], json::array());
  EXPECT_EQ(get(kCertificate).status, 404);
}

}  // namespace
