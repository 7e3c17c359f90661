/*
 * Issues signing requests and swaps the HTTPS certificate of a running server. serve() has to come
 * first, as it supplies the listener and the pair that a change is compared with and falls back
 * to. makeSigningRequest() leaves a private key in the state folder; replace() later pairs an
 * incoming certificate with that key or the key in use, writes to disk, then hands the pair to the
 * listener. One mutex is held for a whole change, file writes included.
 */
#include "host/app/HttpsIdentity.h"

#include <memory>
#include <optional>

#include "host/http/TlsCertificate.h"
#include "host/http/TlsCredentials.h"
#include "host/state/StateDir.h"

using redfish::CertificateAnswer;
using redfish::CertificateStatus;

void HttpsIdentity::serve(http::HttpServer& server, const ServerCertificate& served) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_server = &server;
  m_served = served;
}

std::string HttpsIdentity::certificate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_served.certPem;
}

// Called with m_mutex held. Failed is the go-ahead here: callers return any other status as it
// stands, and their later early returns report Failed without setting it again.
CertificateAnswer HttpsIdentity::changeAnswer() const {
  CertificateAnswer answer;
  if (m_given)
    answer.reason =
        "The HTTPS certificate is the one given with --cert and --key, which is not replaced "
        "over Redfish; serve without them to manage it here";
  else if (m_server == nullptr)
    answer.reason = "This server has no HTTPS listener";
  else
    answer.status = CertificateStatus::Failed;
  return answer;
}

CertificateAnswer HttpsIdentity::makeSigningRequest(const redfish::SigningRequest& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CertificateAnswer answer = changeAnswer();
  if (answer.status != CertificateStatus::Failed)
    return answer;
  std::string keyPem;
  const std::unique_ptr<StateDir> dir = StateDir::open(m_folder, answer.reason);
  // The request is handed out only once its key is on disk. If that write fails the request is
  // cleared, since a certificate made from it could not be matched later.
  if (!dir ||
      !http::makeSigningRequest(request.key, request.subject, request.alternativeNames, keyPem,
                                answer.requestPem, answer.reason) ||
      !dir->replaceAtomically(statefile::kTlsRequestKey, keyPem, 0600, answer.reason)) {
    answer.requestPem.clear();
    return answer;
  }
  answer.status = CertificateStatus::Done;
  return answer;
}

CertificateAnswer HttpsIdentity::replace(const std::string& pem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CertificateAnswer answer = changeAnswer();
  if (answer.status != CertificateStatus::Failed)
    return answer;
  const std::unique_ptr<StateDir> dir = StateDir::open(m_folder, answer.reason);
  if (!dir)
    return answer;
  std::string keyPem;
  bool newKey = false;
  // A renewal on the current key needs no stored request, so the request key is neither read nor
  // removed.
  if (http::keyMatchesCertificate(pem, m_served.keyPem)) {
    keyPem = m_served.keyPem;
  } else {
    const std::optional<std::string> requested =
        dir->readSecret(statefile::kTlsRequestKey, answer.reason);
    // A reason means the read failed, and the answer stays Failed. No key and no reason falls
    // through to ForeignKey.
    if (!answer.reason.empty())
      return answer;
    if (!requested || !http::keyMatchesCertificate(pem, *requested)) {
      answer.status = CertificateStatus::ForeignKey;
      answer.reason =
          "Its public key is neither the key in use nor the key of the last GenerateCSR";
      return answer;
    }
    keyPem = *requested;
    newKey = true;
  }
  // Read as a handshake will read it before anything is written.
  http::TlsCredentials check;
  if (!check.replace(pem, keyPem, answer.reason)) {
    answer.status = CertificateStatus::Unreadable;
    return answer;
  }
  // The key first, as at the first start; a certificate that cannot be
  // written puts the old key back, so the pair on disk stays a pair.
  if (newKey && !dir->replaceAtomically(statefile::kTlsKey, keyPem, 0600, answer.reason))
    return answer;
  if (!dir->replaceAtomically(statefile::kTlsCert, pem, 0644, answer.reason)) {
    std::string ignored;
    if (newKey)
      dir->replaceAtomically(statefile::kTlsKey, m_served.keyPem, 0600, ignored);
    return answer;
  }
  if (!m_server->replaceCertificate(pem, keyPem, answer.reason))
    return answer;
  // The request key has served its purpose. Failing to remove it does not undo the change, so that
  // error is dropped.
  if (newKey) {
    std::string ignored;
    dir->remove(statefile::kTlsRequestKey, ignored);
  }
  m_served = {pem, keyPem};
  answer.status = CertificateStatus::Done;
  answer.reason.clear();
  return answer;
}
