/*
 * The HTTPS certificate while serve runs, as Redfish's certificate service
 * changes it: a signing request's new key is kept in the state folder
 * (mode 0600) until a certificate of it comes back; a certificate of that
 * key, or of the key in use, is served to the next handshake and kept
 * beside its key, so a restart serves it too. A pair given with --cert
 * and --key is the operator's: it is shown, never replaced.
 */
#ifndef RP_HOST_APP_HTTPSIDENTITY_H
#define RP_HOST_APP_HTTPSIDENTITY_H

#include <mutex>
#include <string>
#include <utility>

#include "host/app/ServerCertificate.h"
#include "host/http/HttpServer.h"
#include "host/redfish/Backend.h"

class HttpsIdentity {
 public:
  // `folder`: the state folder; `given`: the pair came with --cert/--key.
  HttpsIdentity(std::string folder, bool given) : m_folder(std::move(folder)), m_given(given) {}

  // The pair `server`'s HTTPS listener serves; before serving.
  void serve(http::HttpServer& server, const ServerCertificate& served);

  std::string certificate();
  redfish::CertificateAnswer makeSigningRequest(const redfish::SigningRequest& request);
  redfish::CertificateAnswer replace(const std::string& pem);

 private:
  // A change's answer before it is tried: NotReplaceable with the reason
  // when nothing is replaced here, otherwise Failed with no reason yet.
  redfish::CertificateAnswer changeAnswer() const;

  const std::string m_folder;
  const bool m_given;
  std::mutex m_mutex;  // one change at a time; the pair with it
  http::HttpServer* m_server = nullptr;
  ServerCertificate m_served;
};

#endif  // RP_HOST_APP_HTTPSIDENTITY_H
