/*
 * A small outbound HTTP client: one POST to an address given as a literal
 * (no name lookup, so nothing can lead the request elsewhere), within one
 * deadline for connecting, the TLS handshake, sending and the answer's
 * status line, and given up at once when its Cancel is raised from another
 * thread. Over https:// the server's certificate is checked, when asked,
 * against the certificates given with the destination only, and must name
 * the address connected to.
 *
 *   http::Destination to;
 *   if (http::parseDestination("http://127.0.0.1:9000/events", to))
 *     int status = http::postJson(to, body, std::chrono::seconds(5), cancel);
 */
#ifndef RP_HOST_HTTP_HTTPCLIENT_H
#define RP_HOST_HTTP_HTTPCLIENT_H

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "host/base/UniqueFd.h"

namespace http {

// Where a request goes: http[s]://ADDRESS[:PORT][/PATH], ADDRESS an IPv4
// literal or a bracketed IPv6 one.
struct Destination {
  bool tls = false;  // https://
  int family = 0;    // AF_INET or AF_INET6
  unsigned char address[16] = {};
  int port = 80;           // 443 for https:// when none is given
  std::string hostHeader;  // as written, for the Host header
  std::string path = "/";  // with its query, never a control character or space
  // Sent after Host, as given: the caller checks them (no line break).
  std::vector<std::pair<std::string, std::string>> headers;
  // Over TLS: whether the server's certificate must be one of
  // `trustedPems` (or issued by one) and name the address. Without it the
  // connection is still encrypted, to whoever answers.
  bool verifyCertificate = false;
  std::vector<std::string> trustedPems;
};

// False when `uri` is not of that form, or when its path has "." or ".."
// segments, a backslash, or "%2e", "%2f" or "%5c" (a receiver that
// normalises it would serve another path than the one allowed).
bool parseDestination(const std::string& uri, Destination& destination);

// Raised once, from any thread, it ends every post waiting on it.
class Cancel {
 public:
  Cancel();
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  void raise();
  // Readable once raised; -1 when it could not be made (it never fires).
  int fd() const { return m_read.get(); }

 private:
  UniqueFd m_read;
  UniqueFd m_write;
};

// One POST of `body` as application/json with "Connection: close". The
// status code of the answer; 0 when none came in time (refused, timed out,
// cancelled, or not an HTTP answer). `failure`, when given, gets the
// reason a TLS connection was not made or its certificate was refused.
int postJson(const Destination& to, const std::string& body, std::chrono::milliseconds timeout,
             const Cancel& cancel, std::string* failure);
int postJson(const Destination& to, const std::string& body, std::chrono::milliseconds timeout,
             const Cancel& cancel);

}  // namespace http

#endif  // RP_HOST_HTTP_HTTPCLIENT_H
