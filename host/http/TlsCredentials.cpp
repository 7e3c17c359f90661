/*
 * Builds a new chain and key completely before taking m_mutex, then publishes them in one
 * assignment, so current sees either the old pair or the new one. A replace that fails returns
 * before the lock and leaves m_current alone. current gives out raw pointers into a Pair, which
 * stay valid because m_retired keeps replaced pairs alive.
 */
#include "host/http/TlsCredentials.h"

#include <gnutls/x509.h>

#include "host/http/TlsCertificate.h"

namespace http {

namespace {

// A chain longer than this is no server's.
const unsigned kMaxChain = 8;

// Borrows the string's bytes without copying, so the text must outlive the datum.
gnutls_datum_t datumOf(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
          static_cast<unsigned>(text.size())};
}

}  // namespace

struct TlsCredentials::Pair {
  gnutls_pcert_st chain[kMaxChain];
  unsigned length = 0;
  gnutls_privkey_t key = nullptr;

  ~Pair() {
    for (unsigned i = 0; i < length; ++i)
      gnutls_pcert_deinit(&chain[i]);
    if (key != nullptr)
      gnutls_privkey_deinit(key);
  }
};

bool TlsCredentials::replace(const std::string& chainPem, const std::string& keyPem,
                             std::string& error) {
  if (!keyMatchesCertificate(chainPem, keyPem)) {
    error = "the key is not the certificate's";
    return false;
  }
  auto pair = std::make_shared<Pair>();
  gnutls_datum_t chain = datumOf(chainPem);
  unsigned length = kMaxChain;
  int code =
      gnutls_pcert_list_import_x509_raw(pair->chain, &length, &chain, GNUTLS_X509_FMT_PEM, 0);
  if (code < 0) {
    error = std::string("the certificate chain: ") + gnutls_strerror(code);
    return false;
  }
  // Set only once the import succeeded, so ~Pair releases just the filled entries; a later key
  // failure still frees them.
  pair->length = length;
  gnutls_datum_t key = datumOf(keyPem);
  code = gnutls_privkey_init(&pair->key);
  if (code >= 0)
    code = gnutls_privkey_import_x509_raw(pair->key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
  if (code < 0) {
    error = std::string("the key: ") + gnutls_strerror(code);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_current)
    m_retired.push_back(m_current);
  m_current = pair;
  return true;
}

bool TlsCredentials::current(gnutls_pcert_st** chain, unsigned* length, gnutls_privkey_t* key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_current)
    return false;
  *chain = m_current->chain;
  *length = m_current->length;
  *key = m_current->key;
  return true;
}

}  // namespace http
