/*
 * The certificate chain and key the HTTPS listeners present, swapped while
 * they serve: each handshake takes the pair current when it starts (GnuTLS
 * asks for it through the retrieval callback), so a replaced certificate
 * serves the next connection without a restart. A pair replaced is kept
 * until the server goes, as a handshake begun with it may still sign.
 */
#ifndef RP_HOST_HTTP_TLSCREDENTIALS_H
#define RP_HOST_HTTP_TLSCREDENTIALS_H

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace http {

class TlsCredentials {
 public:
  TlsCredentials() = default;
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  // A chain (the server's certificate first) and its key, PEM; false,
  // with the reason, when they cannot be read or do not belong together
  // (the pair served stays as it was).
  bool replace(const std::string& chainPem, const std::string& keyPem, std::string& error);

  // The pair for a handshake, as the retrieval callback hands it to GnuTLS
  // (owned here); false when there is none.
  bool current(gnutls_pcert_st** chain, unsigned* length, gnutls_privkey_t* key);

 private:
  struct Pair;
  std::mutex m_mutex;
  std::shared_ptr<Pair> m_current;
  std::vector<std::shared_ptr<Pair>> m_retired;
};

}  // namespace http

#endif  // RP_HOST_HTTP_TLSCREDENTIALS_H
