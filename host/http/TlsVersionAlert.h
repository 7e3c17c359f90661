/*
 * A client that offers only protocol versions older than TLS 1.2 is
 * refused with a fatal protocol_version alert before the connection
 * closes, so it can tell its user why. GnuTLS sends no alert of its own
 * when a handshake fails, and libmicrohttpd sends none either: the
 * ClientHello is looked at before GnuTLS reads it, and the alert sent
 * from there.
 */
#ifndef RP_HOST_HTTP_TLSVERSIONALERT_H
#define RP_HOST_HTTP_TLSVERSIONALERT_H

#include <gnutls/gnutls.h>

namespace http {

// Whether a ClientHello (the handshake message's body, as a handshake hook
// sees it) offers TLS 1.2 or 1.3: through its supported_versions extension
// when it has one, else through its legacy version. One too short to say
// is left to GnuTLS to refuse.
bool offersTls12OrNewer(const gnutls_datum_t& clientHello);

// Hooks `session`, a server's before its handshake, so an old client gets
// the alert and the handshake fails.
void alertOldClients(gnutls_session_t session);

}  // namespace http

#endif  // RP_HOST_HTTP_TLSVERSIONALERT_H
