// rp-host serve's HTTPS certificate through Redfish's certificate service:
// a signing request's certificate, signed by a CA of the test, is what the
// very next handshake presents and what a restart serves; a certificate of
// another key is refused and nothing changes; who may do it; and a pair
// given with --cert and --key is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/http/TlsCertificate.h"
#include "tests/host/support/AdminState.h"
#include "tests/host/support/BasicAuth.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/host/support/TestCa.h"
#include "tests/host/support/TlsClient.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

const char kGenerateCsr[] = "/redfish/v1/CertificateService/Actions/CertificateService.GenerateCSR";
const char kReplace[] =
    "/redfish/v1/CertificateService/Actions/CertificateService.ReplaceCertificate";
const char kCertificates[] = "/redfish/v1/Managers/bmc/NetworkProtocol/HTTPS/Certificates";
const char kCertificate[] = "/redfish/v1/Managers/bmc/NetworkProtocol/HTTPS/Certificates/1";

std::string csrBody() {
  return json{{"CommonName", "127.0.0.1"},
              {"Organization", "Test"},
              {"Country", "DE"},
              // Not ::1: a certificate a CA issued is kept at start even
              // without every loopback name.
              {"AlternativeNames", {"127.0.0.1", "localhost"}},
              {"CertificateCollection", {{"@odata.id", kCertificates}}}}
      .dump();
}

// Names the type for a single certificate; the test that sends a chain overwrites that field.
std::string replaceBody(const std::string& pem) {
  return json{{"CertificateUri", {{"@odata.id", kCertificate}}},
              {"CertificateString", pem},
              {"CertificateType", "PEM"}}
      .dump();
}

// Takes the fingerprint from PEM text, while presented() takes it from the DER bytes of a
// handshake. The tests compare the two as strings, so both must keep the same notation. Text that
// can't be parsed fails the test here.
std::string fingerprintOf(const std::string& pem) {
  http::CertificateFacts facts;
  std::string error;
  EXPECT_TRUE(http::describeCertificate(pem, facts, error)) << error;
  return facts.sha256Fingerprint;
}

class CertificateServeTest : public ::testing::Test {
 protected:
  // XDG_STATE_HOME leads the server and the audit command to the temporary folder, so both work on
  // the same state and leave the user's own alone. The wrapper around the helper is needed because
  // a fatal failure inside a called function returns from that function only.
  void SetUp() override {
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    m_folder = m_dir.path() + "/remote-presence";
    ASSERT_NO_FATAL_FAILURE(setUpAdminAndOperatorState(m_env, m_folder));
    std::string error;
    ASSERT_TRUE(makeTestCa(m_ca, error)) << error;
  }

  // A server that does not end with status 0 fails the test even if its answers were right. There
  // is none to stop when the test never got as far as start().
  void TearDown() override {
    if (m_server) {
      EXPECT_EQ(m_server->stop(), 0) << stderrText();
    }
  }

  // Also serves as a restart: the running server is stopped first, while the state folder stays,
  // so the new one has to work from what the old one saved.
  void start(const std::vector<std::string>& serveArgs = {}) {
    if (m_server) {
      ASSERT_EQ(m_server->stop(), 0) << stderrText();
    }
    // Destroys the old process object before the new one is built. With the next line alone the
    // new server would be constructed first, while the old object still existed, and both use the
    // same stderr path.
    m_server.reset();
    m_server.reset(new ServerProcess({}, m_env, serveArgs, m_dir.path() + "/stderr"));
  }

  std::string stderrText() const {
    return rp_test::read_file(m_dir.path() + "/stderr").value_or("");
  }

  // Opens a connection of its own for each request. The password follows from the user name,
  // "oper" giving "oper pw", so a test changes who is asking with the last argument alone.
  RawAnswer post(const std::string& path, const std::string& body,
                 const std::string& user = "admin") {
    RawConnection connection("127.0.0.1", m_server->port());
    EXPECT_TRUE(connection.send(closingRequest("POST", path, m_server->port(),
                                               basicAuthorization(user, user + " pw"), body)));
    return connection.read(10000);
  }

  RawAnswer get(const std::string& path) {
    RawConnection connection("127.0.0.1", m_server->port());
    EXPECT_TRUE(connection.send(closingRequest("GET", path, m_server->port(),
                                               basicAuthorization("admin", "admin pw"), "")));
    return connection.read(10000);
  }

  // The fingerprint of the certificate a new handshake is shown.
  std::string presented(const std::string& trusted = "", bool* verified = nullptr) {
    TlsOptions options;
    options.trustedPem = trusted;
    // Each call makes a new connection and so a new handshake; that is how a replaced certificate
    // shows without a restart.
    const TlsResult result =
        tlsRequest(m_server->tlsPort(),
                   closingRequest("GET", "/redfish/v1/", m_server->tlsPort(), "", ""), options);
    EXPECT_TRUE(result.handshake);
    if (verified != nullptr)
      *verified = result.verified;
    // Hashes what the peer really sent, independent of the state folder and of what Redfish
    // reports.
    return sha256Fingerprint(result.peerDer);
  }

  // A file that can't be read comes back as an empty string, so a comparison with real contents
  // fails without ending the program.
  std::string stateFile(const std::string& name) const {
    return rp_test::read_file(m_folder + "/" + name).value_or("");
  }

  // Runs the host program a second time as a command, with the environment of the server, so it
  // reads the trail of the same state folder while the server is still up.
  std::string audit() {
    const HostRun run = runTarget(RP_HOST_PROGRAM, {"audit"}, m_env);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  // Declared before m_server and therefore destroyed after it: the folder outlives the server
  // object whose files lie in it.
  rp_test::TempDir m_dir{"rp-certificate-serve"};
  EnvChanges m_env;
  std::string m_folder;
  TestCa m_ca;
  std::unique_ptr<ServerProcess> m_server;
};

TEST_F(CertificateServeTest, ASignedRequestIsPresentedAtTheNextHandshakeAndAfterARestart) {
  start();
  const std::string before = presented();
  // The handshake, the stored file and the Redfish resource must name the same certificate before
  // anything is changed; otherwise the later comparisons with this value would prove little.
  ASSERT_EQ(before, fingerprintOf(stateFile("tls-cert.pem")));
  ASSERT_EQ(json::parse(get(kCertificate).body)["Fingerprint"], before);

  const RawAnswer made = post(kGenerateCsr, csrBody());
  ASSERT_EQ(made.status, 200) << made.body;
  const json answer = json::parse(made.body);
  const std::string csr = answer["CSRString"];
  EXPECT_EQ(csr.rfind("-----BEGIN NEW CERTIFICATE REQUEST-----", 0), 0u) << csr;
  EXPECT_EQ(made.body.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(answer["CertificateCollection"]["@odata.id"], kCertificates);
  // The new key waits, private, beside the one in use, which still serves.
  struct stat info;
  ASSERT_EQ(stat((m_folder + "/tls-request-key.pem").c_str(), &info), 0);
  // The mask leaves the permission bits and drops the file type; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Read now because the file is gone after the replacement. The copy is needed to show that this
  // very key became the serving key, and to search the logs for it.
  const std::string requestKey = stateFile("tls-request-key.pem");
  EXPECT_NE(requestKey.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(presented(), before);

  std::string cert;
  std::string error;
  ASSERT_TRUE(issueForRequest(m_ca, csr, cert, error)) << error;
  const RawAnswer replaced = post(kReplace, replaceBody(cert));
  ASSERT_EQ(replaced.status, 204) << replaced.body;
  EXPECT_EQ(replaced.header("Location"), kCertificate);

  const std::string after = fingerprintOf(cert);
  bool verified = false;
  // Only the test's CA is trusted here, so a verified result also proves that the new certificate
  // was signed by it.
  EXPECT_EQ(presented(m_ca.certPem, &verified), after);
  EXPECT_TRUE(verified) << "the CA's certificate for 127.0.0.1";
  const json shown = json::parse(get(kCertificate).body);
  EXPECT_EQ(shown["Fingerprint"], after);
  EXPECT_EQ(shown["Issuer"]["CommonName"], "Test CA");
  EXPECT_EQ(shown["Subject"]["Organization"], "Test");
  // Kept with its key; the request's key is used up.
  EXPECT_EQ(stateFile("tls-cert.pem"), cert);
  // The key must change together with the certificate: a certificate served with the former key
  // could not complete a handshake.
  EXPECT_EQ(stateFile("tls-key.pem"), requestKey);
  EXPECT_FALSE(rp_test::path_exists(m_folder + "/tls-request-key.pem"));
  const std::string trail = audit();
  EXPECT_NE(trail.find("certificate signing request made"), std::string::npos) << trail;
  EXPECT_NE(trail.find("HTTPS certificate replaced"), std::string::npos) << trail;
  // No key in the trail or the server's lines.
  const std::string keyBody = requestKey.substr(requestKey.find('\n') + 1, 40);
  EXPECT_EQ(trail.find(keyBody), std::string::npos);
  EXPECT_EQ(stderrText().find(keyBody), std::string::npos);

  // Up to here the new pair could have lived in memory alone; after a restart it can come only
  // from the state folder.
  start();
  EXPECT_EQ(presented(m_ca.certPem, &verified), after);
  EXPECT_TRUE(verified);
}

// The key in use may get a certificate of a CA without a request; one of
// a key the server never had changes nothing, before or after a request.
TEST_F(CertificateServeTest, OnlyTheKeyInUseOrTheRequestsKeyIsTaken) {
  start();
  std::string error;
  std::string foreignKey;
  std::string foreignRequest;
  // Makes a fresh key that stays in this test, so the certificate issued below is properly signed
  // by the same CA and fails for its key alone.
  ASSERT_TRUE(http::makeSigningRequest({}, {"127.0.0.1", "", "", "", "", "", "", ""}, {},
                                       foreignKey, foreignRequest, error))
      << error;
  std::string foreign;
  ASSERT_TRUE(issueForRequest(m_ca, foreignRequest, foreign, error)) << error;

  const std::string before = presented();
  // The first round has only the key in use to match against; the second adds the waiting key of a
  // request, which must not make the server accept a foreign certificate either.
  for (bool afterRequest : {false, true}) {
    SCOPED_TRACE(afterRequest ? "after a request" : "without a request");
    if (afterRequest) {
      ASSERT_EQ(post(kGenerateCsr, csrBody()).status, 200);
    }
    const RawAnswer refused = post(kReplace, replaceBody(foreign));
    ASSERT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(json::parse(refused.body)["error"]["@Message.ExtendedInfo"][0]["MessageId"],
              "Base.1.22.ActionParameterValueError");
    EXPECT_EQ(presented(), before);
  }
  EXPECT_NE(audit().find("refused"), std::string::npos);

  std::string sameKey;
  // Issued straight for the key in use, without a signing request, although one is pending from
  // the second round.
  ASSERT_TRUE(issueForKey(m_ca, stateFile("tls-key.pem"), "127.0.0.1", sameKey, error)) << error;
  const std::string keyBefore = stateFile("tls-key.pem");
  // With the CA's certificate after it: the chain is served.
  json chain = json::parse(replaceBody(sameKey + m_ca.certPem));
  chain["CertificateType"] = "PEMchain";
  ASSERT_EQ(post(kReplace, chain.dump()).status, 204);
  // The peer's certificate is the first of the chain, so its fingerprint is that of sameKey
  // without the CA's certificate.
  EXPECT_EQ(presented(), fingerprintOf(sameKey));
  EXPECT_EQ(json::parse(get(kCertificate).body)["CertificateType"], "PEMchain");
  EXPECT_EQ(stateFile("tls-key.pem"), keyBefore);
  // The request made meanwhile still waits for its certificate.
  EXPECT_TRUE(rp_test::path_exists(m_folder + "/tls-request-key.pem"));
}

TEST_F(CertificateServeTest, AnOperatorMayNeitherRequestNorReplace) {
  start();
  const std::string before = presented();
  std::string cert;
  std::string error;
  // Fits the key in use, as the certificate an administrator gets accepted in the test above does.
  // The refusal below can then only come from the operator's role.
  ASSERT_TRUE(issueForKey(m_ca, stateFile("tls-key.pem"), "127.0.0.1", cert, error)) << error;
  EXPECT_EQ(post(kGenerateCsr, csrBody(), "oper").status, 403);
  EXPECT_EQ(post(kReplace, replaceBody(cert), "oper").status, 403);
  EXPECT_FALSE(rp_test::path_exists(m_folder + "/tls-request-key.pem"));
  EXPECT_EQ(presented(), before);
  EXPECT_NE(stateFile("tls-cert.pem"), cert);
}

// The operator's own files: shown, but neither replaced for the run nor
// overwritten.
TEST_F(CertificateServeTest, AGivenCertificateIsShownAndNotReplaced) {
  std::string cert;
  std::string key;
  std::string error;
  // Valid for 90 days from now, given in seconds: 90 * 86400 = 7776000.
  ASSERT_TRUE(http::makeSelfSigned({"127.0.0.1"}, time(nullptr) + 90 * 86400, cert, key, error));
  rp_test::write_file(m_dir.file("given-cert.pem"), cert);
  rp_test::write_private_file(m_dir.file("given-key.pem"), key);
  start({"--cert", m_dir.file("given-cert.pem"), "--key", m_dir.file("given-key.pem")});
  EXPECT_EQ(json::parse(get(kCertificate).body)["Fingerprint"], fingerprintOf(cert));
  std::string other;
  // Issued for the given key, so a mismatch of key and certificate cannot be the reason for the
  // refusal.
  ASSERT_TRUE(issueForKey(m_ca, key, "127.0.0.1", other, error)) << error;
  // The list is complete before the loop begins, so both requests have been sent by the time the
  // first answer is checked.
  for (const RawAnswer& refused :
       {post(kGenerateCsr, csrBody()), post(kReplace, replaceBody(other))}) {
    ASSERT_EQ(refused.status, 400) << refused.body;
    const json body = json::parse(refused.body);
    EXPECT_EQ(body["error"]["@Message.ExtendedInfo"][0]["MessageId"],
              "Base.1.22.ActionNotSupported");
    // The message has to name the option, which tells the client why the action is not available
    // on this server.
    EXPECT_NE(body["error"]["message"].get<std::string>().find("--cert"), std::string::npos);
  }
  EXPECT_EQ(presented(), fingerprintOf(cert));
  EXPECT_EQ(rp_test::read_file(m_dir.file("given-cert.pem")).value_or(""), cert);
  EXPECT_FALSE(rp_test::path_exists(m_folder + "/tls-request-key.pem"));
}

}  // namespace
