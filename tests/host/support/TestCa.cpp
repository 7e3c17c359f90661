/*
 * Makes X.509 certificates in memory with GnuTLS. Creating the CA and both ways of issuing go
 * through sign, which sets version, serial and validity, lets a callback fill in subject and key,
 * then signs and exports PEM. On the way, check turns a negative GnuTLS code into false and an
 * error text. Issuing needs a TestCa that is already filled, because sign reads the CA's
 * certificate and key back from its PEM texts.
 */
#include "tests/host/support/TestCa.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <functional>
#include <memory>

namespace {

// The datum only borrows the bytes, so `text` must outlive it. The const_cast is there because
// gnutls_datum_t has no const form; the calls it is passed to only read it.
gnutls_datum_t datumOf(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
          static_cast<unsigned>(text.size())};
}

// Owns what one signing uses.
struct Signing {
  // Null marks what was not created yet, so an early return from sign frees just what exists.
  gnutls_x509_crt_t crt = nullptr;
  gnutls_x509_crt_t caCrt = nullptr;
  gnutls_x509_privkey_t caKey = nullptr;
  ~Signing() {
    if (crt != nullptr)
      gnutls_x509_crt_deinit(crt);
    if (caCrt != nullptr)
      gnutls_x509_crt_deinit(caCrt);
    if (caKey != nullptr)
      gnutls_x509_privkey_deinit(caKey);
  }
};

bool check(int code, const char* what, std::string& error) {
  // GnuTLS reports failure with negative codes only. `error` is left alone on success.
  if (code >= 0)
    return true;
  error = std::string(what) + ": " + gnutls_strerror(code);
  return false;
}

// A certificate `subject` fills in (key, names), signed by the CA: by
// itself when `ca` is null (then `subject` also gives the key to sign with).
bool sign(const TestCa* ca, gnutls_x509_privkey_t selfKey,
          const std::function<int(gnutls_x509_crt_t)>& subject, std::string& certPem,
          std::string& error) {
  Signing s;
  unsigned char serial[8];
  if (!check(gnutls_x509_crt_init(&s.crt), "certificate", error) ||
      !check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "serial", error))
    return false;
  // A serial must be a positive number, and in DER a set top bit means negative: a first byte of
  // 0xC3 becomes 0x43.
  serial[0] &= 0x7f;
  const time_t now = time(nullptr);
  // From here each step runs only if the one before succeeded, so `code` keeps the first failure
  // for the single check below.
  int code = gnutls_x509_crt_set_version(s.crt, 3);
  if (code >= 0)
    code = gnutls_x509_crt_set_serial(s.crt, serial, sizeof serial);
  // Starting a minute in the past lets a peer whose clock is slightly behind accept the
  // certificate.
  if (code >= 0)
    code = gnutls_x509_crt_set_activation_time(s.crt, now - 60);
  if (code >= 0)
    code = gnutls_x509_crt_set_expiration_time(s.crt, now + 86400);
  // The callback must run before the signing, as the signature covers all that it sets.
  if (code >= 0)
    code = subject(s.crt);
  if (!check(code, "certificate", error))
    return false;
  // Without a CA the certificate is its own issuer, and `selfKey` must then be the private half of
  // the key the callback set.
  if (ca != nullptr) {
    gnutls_datum_t caCert = datumOf(ca->certPem);
    gnutls_datum_t caKey = datumOf(ca->keyPem);
    if (!check(gnutls_x509_crt_init(&s.caCrt), "CA", error) ||
        !check(gnutls_x509_crt_import(s.caCrt, &caCert, GNUTLS_X509_FMT_PEM), "CA", error) ||
        !check(gnutls_x509_privkey_init(&s.caKey), "CA key", error) ||
        !check(gnutls_x509_privkey_import(s.caKey, &caKey, GNUTLS_X509_FMT_PEM), "CA key", error) ||
        !check(gnutls_x509_crt_sign2(s.crt, s.caCrt, s.caKey, GNUTLS_DIG_SHA256, 0), "signing",
               error))
      return false;
  } else if (!check(gnutls_x509_crt_sign2(s.crt, s.crt, selfKey, GNUTLS_DIG_SHA256, 0), "signing",
                    error)) {
    return false;
  }
  gnutls_datum_t out = {nullptr, 0};
  if (!check(gnutls_x509_crt_export2(s.crt, GNUTLS_X509_FMT_PEM, &out), "export", error))
    return false;
  certPem.assign(reinterpret_cast<char*>(out.data), out.size);
  // The export allocated this buffer; certPem holds a copy.
  gnutls_free(out.data);
  return true;
}

int setName(gnutls_x509_crt_t crt, const std::string& name) {
  // The 0 tells GnuTLS that the name is plain text and not already DER-encoded.
  return gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                       static_cast<unsigned>(name.size()));
}

}  // namespace

bool makeTestCa(TestCa& ca, std::string& error) {
  gnutls_x509_privkey_t key = nullptr;
  if (!check(gnutls_x509_privkey_init(&key), "CA key", error))
    return false;
  // Frees the key on every return below; `key` stays in use as a plain handle.
  std::unique_ptr<gnutls_x509_privkey_int, void (*)(gnutls_x509_privkey_t)> owned(
      key, gnutls_x509_privkey_deinit);
  // GNUTLS_CURVE_TO_BITS passes a curve where a bit count is expected, so the key is on P-256.
  if (!check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                          GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
             "CA key", error))
    return false;
  const bool made = sign(
      nullptr, key,
      [key](gnutls_x509_crt_t crt) {
        int code = setName(crt, "Test CA");
        if (code >= 0)
          code = gnutls_x509_crt_set_key(crt, key);
        // Marks the certificate as a CA, without which verifiers refuse it as an issuer; -1 sets
        // no limit on the path length.
        if (code >= 0)
          code = gnutls_x509_crt_set_basic_constraints(crt, 1, -1);
        if (code >= 0)
          code = gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_KEY_CERT_SIGN);
        return code;
      },
      ca.certPem, error);
  gnutls_datum_t out = {nullptr, 0};
  // ca.certPem is already filled when this export fails, so `ca` is complete only after a true
  // result.
  if (!made || !check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out), "CA key", error))
    return false;
  ca.keyPem.assign(reinterpret_cast<char*>(out.data), out.size);
  gnutls_free(out.data);
  return true;
}

bool issueForRequest(const TestCa& ca, const std::string& requestPem, std::string& certPem,
                     std::string& error) {
  gnutls_x509_crq_t crq = nullptr;
  if (!check(gnutls_x509_crq_init(&crq), "request", error))
    return false;
  std::unique_ptr<gnutls_x509_crq_int, void (*)(gnutls_x509_crq_t)> owned(crq,
                                                                          gnutls_x509_crq_deinit);
  gnutls_datum_t data = datumOf(requestPem);
  // The request is signed with its own key, so verifying it shows that the requester holds the
  // private half.
  if (!check(gnutls_x509_crq_import(crq, &data, GNUTLS_X509_FMT_PEM), "request", error) ||
      !check(gnutls_x509_crq_verify(crq, 0), "request's signature", error))
    return false;
  return sign(
      &ca, nullptr,
      [crq](gnutls_x509_crt_t crt) {
        int code = gnutls_x509_crt_set_crq(crt, crq);
        if (code >= 0)
          code = gnutls_x509_crt_set_crq_extensions(crt, crq);
        // Set after the request's extensions are copied, so the usage chosen here is the one that
        // stands.
        if (code >= 0)
          code = gnutls_x509_crt_set_key_usage(
              crt, GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_ENCIPHERMENT);
        // Extensions need version 3; setting it last makes that hold whatever the copying calls
        // did.
        if (code >= 0)
          code = gnutls_x509_crt_set_version(crt, 3);
        return code;
      },
      certPem, error);
}

bool issueForKey(const TestCa& ca, const std::string& keyPem, const std::string& address,
                 std::string& certPem, std::string& error) {
  gnutls_x509_privkey_t key = nullptr;
  if (!check(gnutls_x509_privkey_init(&key), "key", error))
    return false;
  std::unique_ptr<gnutls_x509_privkey_int, void (*)(gnutls_x509_privkey_t)> owned(
      key, gnutls_x509_privkey_deinit);
  gnutls_datum_t data = datumOf(keyPem);
  unsigned char ip[4];
  if (!check(gnutls_x509_privkey_import(key, &data, GNUTLS_X509_FMT_PEM), "key", error) ||
      inet_pton(AF_INET, address.c_str(), ip) != 1)
    return false;
  return sign(
      &ca, nullptr,
      [&](gnutls_x509_crt_t crt) {
        int code = setName(crt, address);
        if (code >= 0)
          code = gnutls_x509_crt_set_key(crt, key);
        // Clients match an IP address against this binary entry, not against text in a DNS name
        // entry.
        if (code >= 0)
          code = gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, ip, sizeof ip,
                                                      GNUTLS_FSAN_APPEND);
        return code;
      },
      certPem, error);
}

std::string sha256Fingerprint(const std::string& der) {
  gnutls_datum_t data = datumOf(der);
  unsigned char digest[32];
  size_t size = sizeof digest;
  if (gnutls_fingerprint(GNUTLS_DIG_SHA256, &data, digest, &size) < 0)
    return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Each byte gives two digits, high half first, with a colon before all but the first: 32 bytes
  // make 64 digits and 31 colons, 95 characters.
  for (size_t i = 0; i < size; ++i) {
    text += i == 0 ? "" : ":";
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}
