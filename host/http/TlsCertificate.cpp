/*
 * Builds and reads X.509 certificates through GnuTLS, with PEM text as the form in which they
 * enter and leave. Two functions generate a fresh key and wrap it, one in a self-signed server
 * certificate, the other in a signing request; the others parse PEM and report on expiry, names,
 * key or contents. Nothing is kept between calls: library objects belong to smart pointers and go
 * on every return path. While fields are being set, one GnuTLS code runs through the chain of
 * steps, so the first failure skips the later steps and becomes the error text.
 */
#include "host/http/TlsCertificate.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

namespace http {

namespace {

// GnuTLS handles are pointers to this structure, so a unique_ptr over the structure itself owns
// one handle and deinitialises it.
struct CrtDeleter {
  void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};
struct KeyDeleter {
  void operator()(gnutls_x509_privkey_int* key) const { gnutls_x509_privkey_deinit(key); }
};
using Crt = std::unique_ptr<gnutls_x509_crt_int, CrtDeleter>;
using Key = std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter>;

// True means failure, so callers return early on it. GnuTLS reports errors as negative codes; zero
// and positive values count as success and leave `error` untouched.
bool failed(int code, const char* what, std::string& error) {
  if (code >= 0)
    return false;
  error = std::string(what) + ": " + gnutls_strerror(code);
  return true;
}

bool importCertificate(const std::string& pem, Crt& crt, std::string& error) {
  gnutls_x509_crt_t raw = nullptr;
  if (failed(gnutls_x509_crt_init(&raw), "certificate", error))
    return false;
  // Ownership is taken before the import, so a handle whose import fails is still freed by the
  // caller's Crt.
  crt.reset(raw);
  // The datum only points at the bytes of `pem`; the const_cast is there because its field is not
  // const, and the import just reads them.
  gnutls_datum_t data = {reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                         static_cast<unsigned>(pem.size())};
  return !failed(gnutls_x509_crt_import(raw, &data, GNUTLS_X509_FMT_PEM), "not a PEM certificate",
                 error);
}

// Takes the result of an export call as its first argument. `data` is a reference, so it is read
// here after that call has filled it. The library allocated the buffer, so it is copied and then
// released with gnutls_free.
bool exported(int code, gnutls_datum_t& data, std::string& pem, std::string& error) {
  if (failed(code, "export", error))
    return false;
  pem.assign(reinterpret_cast<char*>(data.data), data.size);
  gnutls_free(data.data);
  return true;
}

// The library's time_t, which may be 32 bits wide.
time_t libraryTime(int64_t seconds) {
  // With a 32-bit time_t, 4102444800 would wrap to a negative number; it becomes 2147483647
  // instead, the latest time that type can hold.
  if (seconds > static_cast<int64_t>(std::numeric_limits<time_t>::max()))
    return std::numeric_limits<time_t>::max();
  return static_cast<time_t>(seconds);
}

// Each name as an IP address or a DNS name, through `add`.
template <typename Add>
int addAlternativeNames(const std::vector<std::string>& names, Add add) {
  // An empty list leaves this at 0, which callers read as success. After a failure the loop stops,
  // so the code returned is that of the first name that failed.
  int code = 0;
  for (const std::string& name : names) {
    if (code < 0)
      break;
    unsigned char address[16];
    // Addresses are tried first because a certificate holds them as raw bytes, 4 for IPv4 and 16
    // for IPv6, under their own type. Whatever parses as neither is passed on as DNS text,
    // unchecked here.
    if (inet_pton(AF_INET, name.c_str(), address) == 1)
      code = add(GNUTLS_SAN_IPADDRESS, address, 4);
    else if (inet_pton(AF_INET6, name.c_str(), address) == 1)
      code = add(GNUTLS_SAN_IPADDRESS, address, 16);
    else
      code = add(GNUTLS_SAN_DNSNAME, name.data(), static_cast<unsigned>(name.size()));
  }
  return code;
}

// Upper-case pairs joined by colons: the bytes 0x0A 0xFF give "0A:FF", and no bytes give an empty
// string.
std::string hexPairs(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (i > 0)
      text += ':';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

// One part of a name by its OID, through `get` (the issuer's or the
// subject's); empty when the name has none.
template <typename Get>
std::string namePart(const char* oid, Get get) {
  char buffer[1024];
  size_t size = sizeof buffer;
  // `size` goes in as the room available and comes back as the text's length, which is why the
  // string is built from both. An error code of any kind gives the empty string.
  if (get(oid, buffer, &size) < 0)
    return "";
  return std::string(buffer, size);
}

// Runs the same seven lookups for either name; the caller's lambda decides which. `text` is not
// set here, describeCertificate fills it separately.
template <typename Get>
DistinguishedName nameOf(Get get) {
  DistinguishedName name;
  name.commonName = namePart(GNUTLS_OID_X520_COMMON_NAME, get);
  name.organization = namePart(GNUTLS_OID_X520_ORGANIZATION_NAME, get);
  name.organizationalUnit = namePart(GNUTLS_OID_X520_ORGANIZATIONAL_UNIT_NAME, get);
  name.city = namePart(GNUTLS_OID_X520_LOCALITY_NAME, get);
  name.state = namePart(GNUTLS_OID_X520_STATE_OR_PROVINCE_NAME, get);
  name.country = namePart(GNUTLS_OID_X520_COUNTRY_NAME, get);
  name.email = namePart(GNUTLS_OID_PKCS9_EMAIL, get);
  return name;
}

// Like exported(), but an error yields empty text instead of a message, since a description may
// lack a name. The buffer is freed only on success, when the library has allocated one.
std::string datumText(int code, gnutls_datum_t& data) {
  if (code < 0)
    return "";
  std::string text(reinterpret_cast<char*>(data.data), data.size);
  gnutls_free(data.data);
  return text;
}

// Appends to one list the names of the key usage bits, then those of the extended purposes. A
// certificate from makeSelfSigned gives "DigitalSignature", then "ServerAuthentication".
void keyUsageOf(gnutls_x509_crt_t crt, std::vector<std::string>& usage) {
  static const struct {
    unsigned bit;
    const char* name;
  } kBits[] = {{GNUTLS_KEY_DIGITAL_SIGNATURE, "DigitalSignature"},
               {GNUTLS_KEY_NON_REPUDIATION, "NonRepudiation"},
               {GNUTLS_KEY_KEY_ENCIPHERMENT, "KeyEncipherment"},
               {GNUTLS_KEY_DATA_ENCIPHERMENT, "DataEncipherment"},
               {GNUTLS_KEY_KEY_AGREEMENT, "KeyAgreement"},
               {GNUTLS_KEY_KEY_CERT_SIGN, "KeyCertSign"},
               {GNUTLS_KEY_CRL_SIGN, "CRLSigning"},
               {GNUTLS_KEY_ENCIPHER_ONLY, "EncipherOnly"},
               {GNUTLS_KEY_DECIPHER_ONLY, "DecipherOnly"}};
  static const struct {
    const char* oid;
    const char* name;
  } kPurposes[] = {{GNUTLS_KP_TLS_WWW_SERVER, "ServerAuthentication"},
                   {GNUTLS_KP_TLS_WWW_CLIENT, "ClientAuthentication"},
                   {GNUTLS_KP_CODE_SIGNING, "CodeSigning"},
                   {GNUTLS_KP_EMAIL_PROTECTION, "EmailProtection"},
                   {GNUTLS_KP_TIME_STAMPING, "Timestamping"},
                   {GNUTLS_KP_OCSP_SIGNING, "OCSPSigning"}};
  unsigned bits = 0;
  unsigned critical = 0;
  // A certificate without this extension returns a negative code and adds nothing.
  if (gnutls_x509_crt_get_key_usage(crt, &bits, &critical) >= 0) {
    for (const auto& known : kBits) {
      if ((bits & known.bit) != 0)
        usage.push_back(known.name);
    }
  }
  // Purposes are read by index until the library reports an error, which is also how it signals
  // the end. The size is set anew each round because the call overwrites it. A purpose not in the
  // table is passed over.
  for (unsigned i = 0;; ++i) {
    char oid[128];
    size_t size = sizeof oid;
    if (gnutls_x509_crt_get_key_purpose_oid(crt, i, oid, &size, &critical) < 0)
      break;
    for (const auto& known : kPurposes) {
      if (std::strcmp(oid, known.oid) == 0)
        usage.push_back(known.name);
    }
  }
}

}  // namespace

// Every entry of `names` becomes an alternative name, and the first is also the common name. On
// failure `error` is set; `certPem` may already be filled if only the key's export failed.
bool makeSelfSigned(const std::vector<std::string>& names, int64_t notAfter, std::string& certPem,
                    std::string& keyPem, std::string& error) {
  // names.front() below needs at least one entry.
  if (names.empty()) {
    error = "a certificate needs a name";
    return false;
  }
  gnutls_x509_privkey_t rawKey = nullptr;
  if (failed(gnutls_x509_privkey_init(&rawKey), "key", error))
    return false;
  Key key(rawKey);
  if (failed(gnutls_x509_privkey_generate(rawKey, GNUTLS_PK_ECDSA,
                                          GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
             "key", error))
    return false;
  gnutls_x509_crt_t raw = nullptr;
  if (failed(gnutls_x509_crt_init(&raw), "certificate", error))
    return false;
  Crt crt(raw);

  unsigned char serial[16];
  if (failed(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "serial", error))
    return false;
  // A DER integer is signed by its top bit: a first byte of 0x9C would read as negative and is
  // turned into 0x1C.
  serial[0] &= 0x7f;  // a positive number
  const time_t now = time(nullptr);
  const std::string& common = names.front();
  int code = gnutls_x509_crt_set_version(raw, 3);
  if (code >= 0)
    code = gnutls_x509_crt_set_serial(raw, serial, sizeof serial);
  if (code >= 0)
    code = gnutls_x509_crt_set_activation_time(raw, now - 3600);
  // Validity starts an hour before now, so a peer whose clock runs up to an hour slow accepts the
  // certificate at once.
  if (code >= 0)
    code = gnutls_x509_crt_set_expiration_time(raw, libraryTime(notAfter));
  if (code >= 0)
    code = gnutls_x509_crt_set_dn_by_oid(raw, GNUTLS_OID_X520_COMMON_NAME, 0, common.data(),
                                         static_cast<unsigned>(common.size()));
  if (code >= 0)
    code = gnutls_x509_crt_set_key(raw, rawKey);
  // Not a certificate authority, and -1 leaves out the path length.
  if (code >= 0)
    code = gnutls_x509_crt_set_basic_constraints(raw, 0, -1);
  // An ECDSA key only signs in the TLS handshake, so no encipherment bit is needed.
  if (code >= 0)
    code = gnutls_x509_crt_set_key_usage(raw, GNUTLS_KEY_DIGITAL_SIGNATURE);
  if (code >= 0)
    code = gnutls_x509_crt_set_key_purpose_oid(raw, GNUTLS_KP_TLS_WWW_SERVER, 0);
  if (code >= 0)
    code = addAlternativeNames(
        names, [raw](gnutls_x509_subject_alt_name_t type, const void* data, unsigned size) {
          return gnutls_x509_crt_set_subject_alt_name(raw, type, data, size, GNUTLS_FSAN_APPEND);
        });
  unsigned char keyId[64];
  size_t keyIdSize = sizeof keyId;
  // The identifier is computed from the public key inside the certificate, so this must come after
  // set_key.
  if (code >= 0)
    code = gnutls_x509_crt_get_key_id(raw, 0, keyId, &keyIdSize);
  if (code >= 0)
    code = gnutls_x509_crt_set_subject_key_id(raw, keyId, keyIdSize);
  // The certificate is its own issuer here. Signing comes last because the signature covers the
  // fields set above; a field changed afterwards would no longer match it.
  if (code >= 0)
    code = gnutls_x509_crt_sign2(raw, raw, rawKey, GNUTLS_DIG_SHA256, 0);
  if (failed(code, "certificate", error))
    return false;

  gnutls_datum_t data = {nullptr, 0};
  if (!exported(gnutls_x509_crt_export2(raw, GNUTLS_X509_FMT_PEM, &data), data, certPem, error))
    return false;
  // The first buffer was freed by exported(), so the datum is cleared before it is used again.
  data = {nullptr, 0};
  return exported(gnutls_x509_privkey_export2(rawKey, GNUTLS_X509_FMT_PEM, &data), data, keyPem,
                  error);
}

// Gives the expiry in seconds since the epoch. When the library cannot read one it returns -1,
// which `notAfter` then holds although the result is false.
bool certificateExpiry(const std::string& pem, int64_t& notAfter, std::string& error) {
  Crt crt;
  if (!importCertificate(pem, crt, error))
    return false;
  const time_t expiry = gnutls_x509_crt_get_expiration_time(crt.get());
  notAfter = expiry;
  if (expiry == static_cast<time_t>(-1)) {
    error = "the certificate has no expiry";
    return false;
  }
  return true;
}

// The matching is GnuTLS's own host name check, with no flags set. A PEM that cannot be parsed
// counts as no match, and its message is dropped.
bool certificateNames(const std::string& pem, const std::string& name) {
  Crt crt;
  std::string error;
  return importCertificate(pem, crt, error) &&
         gnutls_x509_crt_check_hostname2(crt.get(), name.c_str(), 0) != 0;
}

// Compares identifiers that GnuTLS derives from the public key on each side, so the two match when
// the private key belongs to the certificate. Anything unreadable gives false.
bool keyMatchesCertificate(const std::string& certPem, const std::string& keyPem) {
  Crt crt;
  std::string error;
  if (!importCertificate(certPem, crt, error))
    return false;
  gnutls_x509_privkey_t rawKey = nullptr;
  if (gnutls_x509_privkey_init(&rawKey) < 0)
    return false;
  Key key(rawKey);
  gnutls_datum_t data = {reinterpret_cast<unsigned char*>(const_cast<char*>(keyPem.data())),
                         static_cast<unsigned>(keyPem.size())};
  unsigned char fromCert[64];
  unsigned char fromKey[64];
  size_t certSize = sizeof fromCert;
  size_t keySize = sizeof fromKey;
  // The order matters: the key must be imported before its identifier is taken, and memcmp runs
  // only once both identifiers exist and have equal length.
  return gnutls_x509_privkey_import(rawKey, &data, GNUTLS_X509_FMT_PEM) >= 0 &&
         gnutls_x509_crt_get_key_id(crt.get(), 0, fromCert, &certSize) >= 0 &&
         gnutls_x509_privkey_get_key_id(rawKey, 0, fromKey, &keySize) >= 0 && certSize == keySize &&
         std::memcmp(fromCert, fromKey, certSize) == 0;
}

// Only an unparsable PEM makes this fail. A detail that cannot be read later on leaves its field
// empty or at the library's error value, and the result is still true.
bool describeCertificate(const std::string& pem, CertificateFacts& facts, std::string& error) {
  Crt crt;
  if (!importCertificate(pem, crt, error))
    return false;
  gnutls_x509_crt_t raw = crt.get();
  // Cleared only after the import, so on failure the caller's facts stay as they were; on success
  // nothing from an earlier certificate remains, including entries keyUsageOf would append to.
  facts = CertificateFacts();
  facts.issuer = nameOf([raw](const char* oid, char* buffer, size_t* size) {
    return gnutls_x509_crt_get_issuer_dn_by_oid(raw, oid, 0, 0, buffer, size);
  });
  facts.subject = nameOf([raw](const char* oid, char* buffer, size_t* size) {
    return gnutls_x509_crt_get_dn_by_oid(raw, oid, 0, 0, buffer, size);
  });
  gnutls_datum_t text = {nullptr, 0};
  // The whole name as one string. It has to follow nameOf, whose result replaces the entire
  // structure.
  facts.issuer.text = datumText(gnutls_x509_crt_get_issuer_dn3(raw, &text, 0), text);
  text = {nullptr, 0};
  facts.subject.text = datumText(gnutls_x509_crt_get_dn3(raw, &text, 0), text);
  facts.notBefore = gnutls_x509_crt_get_activation_time(raw);
  facts.notAfter = gnutls_x509_crt_get_expiration_time(raw);
  keyUsageOf(raw, facts.keyUsage);
  unsigned char bytes[64];
  size_t size = sizeof bytes;
  // A SHA-256 fingerprint is 32 bytes, so the text has 32 pairs and 31 colons, 95 characters.
  if (gnutls_x509_crt_get_fingerprint(raw, GNUTLS_DIG_SHA256, bytes, &size) >= 0)
    facts.sha256Fingerprint = hexPairs(bytes, size);
  // The fingerprint call has changed `size` to what it wrote, so it is set back to the full room.
  size = sizeof bytes;
  if (gnutls_x509_crt_get_serial(raw, bytes, &size) >= 0 && size > 0)
    facts.serialNumber = hexPairs(bytes, size);
  const int algorithm = gnutls_x509_crt_get_signature_algorithm(raw);
  // The name lookup can itself return null for an algorithm it does not know, hence the second
  // check below.
  const char* algorithmName =
      algorithm >= 0 ? gnutls_sign_get_name(static_cast<gnutls_sign_algorithm_t>(algorithm))
                     : nullptr;
  facts.signatureAlgorithm = algorithmName != nullptr ? algorithmName : "";
  unsigned verify = 0;
  // Naming itself as issuer is not enough: the signature must also verify with the certificate's
  // own key. Time checks are off, so an expired certificate is still reported as self-signed.
  facts.selfSigned =
      gnutls_x509_crt_check_issuer(raw, raw) != 0 &&
      gnutls_x509_crt_verify(raw, &raw, 1, GNUTLS_VERIFY_DISABLE_TIME_CHECKS, &verify) >= 0 &&
      verify == 0;
  return true;
}

// Generates a new key on each call and signs the request with it. The request is exported before
// the key, so on failure `requestPem` may be set while `keyPem` is not.
bool makeSigningRequest(const KeySpec& spec, const DistinguishedName& subject,
                        const std::vector<std::string>& alternativeNames, std::string& keyPem,
                        std::string& requestPem, std::string& error) {
  gnutls_x509_privkey_t rawKey = nullptr;
  if (failed(gnutls_x509_privkey_init(&rawKey), "key", error))
    return false;
  Key key(rawKey);
  // For RSA the size is taken as given. For an elliptic curve 384 selects P-384, and any other
  // value, 0 included, gives P-256.
  const unsigned bits = spec.rsa
                            ? spec.bits
                            : GNUTLS_CURVE_TO_BITS(spec.bits == 384 ? GNUTLS_ECC_CURVE_SECP384R1
                                                                    : GNUTLS_ECC_CURVE_SECP256R1);
  if (failed(
          gnutls_x509_privkey_generate(rawKey, spec.rsa ? GNUTLS_PK_RSA : GNUTLS_PK_ECDSA, bits, 0),
          "key", error))
    return false;
  gnutls_x509_crq_t rawRequest = nullptr;
  if (failed(gnutls_x509_crq_init(&rawRequest), "request", error))
    return false;
  // The deleter is a plain function pointer here, so it has to be passed along with the handle.
  std::unique_ptr<gnutls_x509_crq_int, void (*)(gnutls_x509_crq_t)> request(rawRequest,
                                                                            gnutls_x509_crq_deinit);
  int code = gnutls_x509_crq_set_version(rawRequest, 1);
  // Pointers into `subject`, which outlives the loop. The parts are added in this order, from the
  // country down to the email.
  const std::pair<const char*, const std::string*> parts[] = {
      {GNUTLS_OID_X520_COUNTRY_NAME, &subject.country},
      {GNUTLS_OID_X520_STATE_OR_PROVINCE_NAME, &subject.state},
      {GNUTLS_OID_X520_LOCALITY_NAME, &subject.city},
      {GNUTLS_OID_X520_ORGANIZATION_NAME, &subject.organization},
      {GNUTLS_OID_X520_ORGANIZATIONAL_UNIT_NAME, &subject.organizationalUnit},
      {GNUTLS_OID_X520_COMMON_NAME, &subject.commonName},
      {GNUTLS_OID_PKCS9_EMAIL, &subject.email}};
  for (const auto& part : parts) {
    // Empty parts are left out of the request instead of being written as empty values.
    if (code >= 0 && !part.second->empty())
      code = gnutls_x509_crq_set_dn_by_oid(rawRequest, part.first, 0, part.second->data(),
                                           static_cast<unsigned>(part.second->size()));
  }
  if (code >= 0)
    code = addAlternativeNames(alternativeNames, [rawRequest](gnutls_x509_subject_alt_name_t type,
                                                              const void* data, unsigned size) {
      return gnutls_x509_crq_set_subject_alt_name(rawRequest, type, data, size, GNUTLS_FSAN_APPEND);
    });
  if (code >= 0)
    code = gnutls_x509_crq_set_key_purpose_oid(rawRequest, GNUTLS_KP_TLS_WWW_SERVER, 0);
  if (code >= 0)
    code = gnutls_x509_crq_set_key(rawRequest, rawKey);
  // As with the certificate, signing follows every other step, since the signature covers the
  // subject, the names and the key.
  if (code >= 0)
    code = gnutls_x509_crq_sign2(rawRequest, rawKey, GNUTLS_DIG_SHA256, 0);
  if (failed(code, "request", error))
    return false;
  gnutls_datum_t data = {nullptr, 0};
  if (!exported(gnutls_x509_crq_export2(rawRequest, GNUTLS_X509_FMT_PEM, &data), data, requestPem,
                error))
    return false;
  data = {nullptr, 0};
  return exported(gnutls_x509_privkey_export2(rawKey, GNUTLS_X509_FMT_PEM, &data), data, keyPem,
                  error);
}

}  // namespace http
