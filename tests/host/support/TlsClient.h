/*
 * One HTTPS request for the tests, through GnuTLS: the protocol versions
 * the client offers, whether the server's certificate is checked against
 * a given one (the server's own, trusted as is), and the answer.
 */
#ifndef RP_TESTS_HOST_TLSCLIENT_H
#define RP_TESTS_HOST_TLSCLIENT_H

#include <string>

#include "tests/host/support/RawClient.h"

struct TlsOptions {
  // GnuTLS priorities of the client, e.g. to offer TLS 1.1 only.
  std::string priorities = "NORMAL";
  // PEM of the certificate to trust; empty: not checked.
  std::string trustedPem;
  std::string hostName = "127.0.0.1";  // the name the certificate must carry
  std::string address = "127.0.0.1";   // where to connect, IPv4
};

struct TlsResult {
  bool handshake = false;  // a session was agreed
  int error = 0;           // the GnuTLS code of a failed handshake
  int alert = -1;          // the fatal alert it was refused with; -1: none came
  bool verified = false;   // the certificate is the trusted one, for hostName
  std::string version;     // e.g. "TLS1.3"
  std::string cipher;      // e.g. "AES-256-GCM"
  std::string peerDer;     // the certificate the server presented, DER
  RawAnswer answer;
};

// Sends `request` (which should ask for "Connection: close") to
// options.address:`port` and reads the answer to its end.
TlsResult tlsRequest(int port, const std::string& request, const TlsOptions& options);

#endif  // RP_TESTS_HOST_TLSCLIENT_H
