/*
 * A certificate authority of the test's own, through GnuTLS: it signs the
 * server's certificate signing requests, or a certificate for a key the
 * test holds, as an administrator's CA would.
 */
#ifndef RP_TESTS_HOST_TESTCA_H
#define RP_TESTS_HOST_TESTCA_H

#include <string>

struct TestCa {
  std::string certPem;
  std::string keyPem;
};

// A new CA key and its self-signed CA certificate, "CN=Test CA".
bool makeTestCa(TestCa& ca, std::string& error);

// The certificate the CA issues for the PKCS #10 request `requestPem`: its
// subject, key and extensions (the alternative names), valid for a day.
bool issueForRequest(const TestCa& ca, const std::string& requestPem, std::string& certPem,
                     std::string& error);

// The certificate the CA issues for the public key of `keyPem`, for the
// IP address `address` (also its common name).
bool issueForKey(const TestCa& ca, const std::string& keyPem, const std::string& address,
                 std::string& certPem, std::string& error);

// "AB:01:...": the SHA-256 fingerprint of a DER certificate, as Redfish
// shows it.
std::string sha256Fingerprint(const std::string& der);

#endif  // RP_TESTS_HOST_TESTCA_H
