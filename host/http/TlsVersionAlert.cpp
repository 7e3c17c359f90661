#include "host/http/TlsVersionAlert.h"

#include <cstddef>

namespace http {

namespace {

const unsigned kSupportedVersions = 43;
const unsigned kTls12 = 0x0303;
const unsigned kTls13 = 0x0304;

struct Offer {
  bool listed = false;  // a supported_versions extension was there
  bool modern = false;  // it names TLS 1.2 or 1.3
};

unsigned version(const unsigned char* at) {
  return (static_cast<unsigned>(at[0]) << 8) | at[1];
}

int onExtension(void* context, unsigned id, const unsigned char* data, unsigned size) {
  if (id != kSupportedVersions)
    return 0;
  Offer& offer = *static_cast<Offer*>(context);
  offer.listed = true;
  // A length byte, then two bytes a version; GREASE values match neither.
  if (size < 1 || data[0] + 1u > size)
    return 0;
  for (unsigned at = 1; at + 1 < data[0] + 1u; at += 2) {
    const unsigned offered = version(data + at);
    if (offered == kTls12 || offered == kTls13)
      offer.modern = true;
  }
  return 0;
}

int onClientHello(gnutls_session_t session, unsigned, unsigned, unsigned incoming,
                  const gnutls_datum_t* message) {
  if (incoming == 0 || message == nullptr || offersTls12OrNewer(*message))
    return 0;
  // Nothing is encrypted yet: the alert goes out as a plain record.
  gnutls_alert_send(session, GNUTLS_AL_FATAL, GNUTLS_A_PROTOCOL_VERSION);
  return GNUTLS_E_UNSUPPORTED_VERSION_PACKET;
}

}  // namespace

bool offersTls12OrNewer(const gnutls_datum_t& clientHello) {
  if (clientHello.data == nullptr || clientHello.size < 2)
    return true;
  // An old client may send no extensions at all: the legacy version decides.
  Offer offer;
  gnutls_ext_raw_parse(&offer, &onExtension, &clientHello, GNUTLS_EXT_RAW_FLAG_TLS_CLIENT_HELLO);
  // A TLS 1.3 server reads the list and ignores the legacy version.
  return offer.listed ? offer.modern : version(clientHello.data) >= kTls12;
}

void alertOldClients(gnutls_session_t session) {
  gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_PRE,
                                     &onClientHello);
}

}  // namespace http
