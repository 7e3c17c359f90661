/*
 * X.509 certificates for the HTTPS listener, through GnuTLS: a new key and
 * a self-signed certificate for given addresses and names, and what a
 * certificate says (until when it holds, which names it covers). Times are
 * seconds since the epoch as 64-bit numbers: GnuTLS may have been built
 * with another time_t than ours (32-bit ARM), so no time_t crosses here.
 */
#ifndef RP_HOST_HTTP_TLSCERTIFICATE_H
#define RP_HOST_HTTP_TLSCERTIFICATE_H

#include <cstdint>
#include <string>
#include <vector>

namespace http {

// An ECDSA P-256 key and a certificate signed by it for `names` (IP
// addresses and DNS names; the first is also the common name), valid from
// an hour ago until `notAfter`.
bool makeSelfSigned(const std::vector<std::string>& names, int64_t notAfter, std::string& certPem,
                    std::string& keyPem, std::string& error);

// When the first certificate in `pem` stops being valid.
bool certificateExpiry(const std::string& pem, int64_t& notAfter, std::string& error);

// Whether the first certificate in `pem` is valid for `name` (an IP address
// or a DNS name).
bool certificateNames(const std::string& pem, const std::string& name);

// Whether `keyPem` is the private key of the first certificate in `certPem`.
bool keyMatchesCertificate(const std::string& certPem, const std::string& keyPem);

// The parts of a distinguished name a certificate's issuer or subject, or
// a request's subject, has (empty: not there).
struct DistinguishedName {
  std::string commonName;
  std::string organization;
  std::string organizationalUnit;
  std::string city;
  std::string state;
  std::string country;
  std::string email;
  std::string text;  // the whole name as RFC 4514 writes it
};

// What the first certificate of a PEM says of itself.
struct CertificateFacts {
  DistinguishedName issuer;
  DistinguishedName subject;
  int64_t notBefore = 0;
  int64_t notAfter = 0;
  // "DigitalSignature", "KeyEncipherment", ..., "ServerAuthentication":
  // its key usage bits, then its extended key usage, in the words of
  // Redfish's KeyUsage.
  std::vector<std::string> keyUsage;
  std::string sha256Fingerprint;   // of its DER, "AB:01:..."
  std::string serialNumber;        // "01:AB:..."
  std::string signatureAlgorithm;  // GnuTLS's name, e.g. "ECDSA-SHA256"
  bool selfSigned = false;         // issued by its own key
};

// False with the reason when `pem` holds no certificate.
bool describeCertificate(const std::string& pem, CertificateFacts& facts, std::string& error);

// The key of a new certificate signing request: ECDSA on a curve
// (`bits` 256 or 384), or RSA of `bits` (2048 to 4096).
struct KeySpec {
  bool rsa = false;
  unsigned bits = 256;
};

// A new private key of `key` and a request (PKCS #10) signed by it for
// `subject` (its text ignored) and `alternativeNames` (IP addresses and
// DNS names), both PEM.
bool makeSigningRequest(const KeySpec& key, const DistinguishedName& subject,
                        const std::vector<std::string>& alternativeNames, std::string& keyPem,
                        std::string& requestPem, std::string& error);

}  // namespace http

#endif  // RP_HOST_HTTP_TLSCERTIFICATE_H
