// Which ClientHellos offer a protocol version the HTTPS listener takes.
#include "host/http/TlsVersionAlert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Versions = std::vector<unsigned>;

void put16(std::string& out, unsigned value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

// A ClientHello body with `legacy` as its version, a second extension
// beside supported_versions so the list is not found by luck, and that
// list only when `listed`.
std::string clientHello(unsigned legacy, bool extensions, bool listed, const Versions& versions) {
  std::string out;
  put16(out, legacy);
  out.append(32, '\x5a');  // random
  out += '\0';             // no session id
  put16(out, 2);
  put16(out, 0xc02b);  // one cipher suite
  out += '\x01';
  out += '\0';  // null compression
  if (!extensions)
    return out;
  std::string list;
  list += static_cast<char>(versions.size() * 2);
  for (unsigned v : versions)
    put16(list, v);
  std::string all;
  put16(all, 10);  // supported_groups: x25519
  put16(all, 4);
  put16(all, 2);
  put16(all, 0x001d);
  if (listed) {
    put16(all, 43);
    put16(all, list.size());
    all += list;
  }
  put16(out, all.size());
  return out + all;
}

TEST(TlsVersionAlertTest, TheListDecidesWhenThereIsOneElseTheLegacyVersion) {
  struct Case {
    const char* what;
    unsigned legacy;
    bool extensions;
    bool listed;
    Versions versions;
    bool modern;
  };
  const Case cases[] = {
      {"TLS 1.0, no extensions", 0x0301, false, false, {}, false},
      {"TLS 1.1, extensions but no list", 0x0302, true, false, {}, false},
      {"TLS 1.2, no extensions", 0x0303, false, false, {}, true},
      {"TLS 1.2, extensions but no list", 0x0303, true, false, {}, true},
      // A TLS 1.3 server reads only the list when there is one.
      {"a list of old versions", 0x0303, true, true, {0x0302, 0x0301}, false},
      {"an old legacy version, TLS 1.3 listed", 0x0301, true, true, {0x0304}, true},
      {"TLS 1.2 last in the list", 0x0303, true, true, {0x0302, 0x0303}, true},
      // GREASE values are no version, even though they are larger.
      {"GREASE, then TLS 1.3", 0x0303, true, true, {0x1a1a, 0x0304}, true},
      {"GREASE and TLS 1.1 only", 0x0303, true, true, {0x0a0a, 0x0302}, false},
  };
  for (const Case& c : cases) {
    const std::string hello = clientHello(c.legacy, c.extensions, c.listed, c.versions);
    const gnutls_datum_t message = {
        reinterpret_cast<unsigned char*>(const_cast<char*>(hello.data())),
        static_cast<unsigned>(hello.size())};
    EXPECT_EQ(http::offersTls12OrNewer(message), c.modern) << c.what;
  }
}

}  // namespace
