/*
 * The certificate rp-host serve presents on HTTPS: the one given with
 * --cert and --key (warned about when it expires within 30 days), else one
 * it makes itself in the state folder, as a controller does at first
 * start, and makes anew when it has expired or no longer names the address
 * served.
 */
#ifndef RP_HOST_APP_SERVERCERTIFICATE_H
#define RP_HOST_APP_SERVERCERTIFICATE_H

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

struct ServerCertificate {
  std::string certPem;
  std::string keyPem;
};

// The names a self-made certificate carries for listening on `host`: the
// address itself, and the loopback names on loopback; on an unspecified
// address the machine's name and interface addresses.
std::vector<std::string> certificateNamesFor(const std::string& host);

// Reads --cert FILE and --key FILE; a certificate that expires within 30
// days of `now` is warned about on `warnings`.
bool loadGivenCertificate(const std::string& certPath, const std::string& keyPath, time_t now,
                          ServerCertificate& out, FILE* warnings, std::string& error);

// FOLDER/tls-cert.pem and FOLDER/tls-key.pem (key mode 0600), made when
// both are missing, the certificate expired at `now` or without one of
// `names`, or `renew` is set. A damaged pair (one missing, not PEM, a key
// that is not the certificate's) or a key other users may read is refused
// with the file named: made anew it would change the service's identity.
bool loadSelfMadeCertificate(const std::string& folder, const std::vector<std::string>& names,
                             time_t now, ServerCertificate& out, std::string& error,
                             bool renew = false);

#endif  // RP_HOST_APP_SERVERCERTIFICATE_H
