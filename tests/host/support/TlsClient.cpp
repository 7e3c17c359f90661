/*
 * Runs one HTTPS exchange from connect to end of stream and records how far it got. tlsRequest
 * fills its result step by step and returns at the first failure, so fields not reached keep their
 * defaults. The certificate check is only recorded: a failed one does not stop the request.
 * Exchange releases the socket and GnuTLS objects on every way out.
 */
#include "tests/host/support/TlsClient.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace {

// Every resource of one exchange, released in reverse.
struct Exchange {
  int fd = -1;
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_session_t session = nullptr;
  // The session goes first because it still refers to the credentials and the socket.
  ~Exchange() {
    if (session != nullptr)
      gnutls_deinit(session);
    if (credentials != nullptr)
      gnutls_certificate_free_credentials(credentials);
    if (fd >= 0)
      close(fd);
  }
};

}  // namespace

TlsResult tlsRequest(int port, const std::string& request, const TlsOptions& options) {
  TlsResult result;
  Exchange x;
  x.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, options.address.c_str(), &to.sin_addr);
  if (x.fd < 0 || connect(x.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return result;
  // Only a hung server waits this long.
  struct timeval wait = {30, 0};
  // When this runs out, a receive fails with GNUTLS_E_AGAIN, which neither the handshake loop nor
  // the reading loop retries, so both end.
  setsockopt(x.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  gnutls_certificate_allocate_credentials(&x.credentials);
  if (!options.trustedPem.empty()) {
    gnutls_datum_t trusted = {
        reinterpret_cast<unsigned char*>(const_cast<char*>(options.trustedPem.data())),
        static_cast<unsigned>(options.trustedPem.size())};
    gnutls_certificate_set_x509_trust_mem(x.credentials, &trusted, GNUTLS_X509_FMT_PEM);
  }
  gnutls_init(&x.session, GNUTLS_CLIENT);
  if (gnutls_priority_set_direct(x.session, options.priorities.c_str(), nullptr) < 0)
    return result;
  gnutls_credentials_set(x.session, GNUTLS_CRD_CERTIFICATE, x.credentials);
  gnutls_transport_set_int(x.session, x.fd);
  int code;
  do {
    code = gnutls_handshake(x.session);
  } while (code == GNUTLS_E_INTERRUPTED);
  if (code < 0) {
    result.error = code;
    // Only this code means that the server sent a fatal alert; after other errors `alert` stays
    // -1.
    if (code == GNUTLS_E_FATAL_ALERT_RECEIVED)
      result.alert = gnutls_alert_get(x.session);
    return result;
  }
  result.handshake = true;
  result.version = gnutls_protocol_get_name(gnutls_protocol_get_version(x.session));
  result.cipher = gnutls_cipher_get_name(gnutls_cipher_get(x.session));
  unsigned presented = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(x.session, &presented);
  // The server's own certificate comes first in the list, before any issuers.
  if (chain != nullptr && presented > 0)
    result.peerDer.assign(reinterpret_cast<const char*>(chain[0].data), chain[0].size);
  if (!options.trustedPem.empty()) {
    unsigned status = 0;
    // The return value only says that the check could run; its verdict is in `status`, where 0
    // means no objection. Both are needed.
    result.verified =
        gnutls_certificate_verify_peers3(x.session, options.hostName.c_str(), &status) == 0 &&
        status == 0;
  }

  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = gnutls_record_send(x.session, request.data() + sent, request.size() - sent);
    // GnuTLS wants an unfinished send repeated with the same data, which the unchanged `sent`
    // ensures.
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
      continue;
    if (n <= 0)
      return result;
    sent += static_cast<size_t>(n);
  }
  std::string data;
  for (;;) {
    char buffer[16384];
    const ssize_t n = gnutls_record_recv(x.session, buffer, sizeof buffer);
    if (n == GNUTLS_E_INTERRUPTED)
      continue;
    // Zero is the server's orderly close. An error ends the reading too, and what came before it
    // is still parsed.
    if (n <= 0)
      break;
    data.append(buffer, static_cast<size_t>(n));
  }
  result.answer = parseAnswer(data);
  return result;
}
