/*
 * Tells which listeners serve content themselves and builds the HTTPS address that a request to
 * another one is sent on to.
 */
#include "host/http/HttpsRedirect.h"

namespace {

bool isUnspecified(const std::string& host) {
  return host == "0.0.0.0" || host == "::";
}

// The host part of a Host header ("name", "1.2.3.4", "[::1]", any with
// ":port"), when it is made only of what such names are made of.
std::string hostPart(const std::string& header) {
  // "[::1]:8080" gives "[::1]" and "box:8080" gives "box"; a bracket left open gives "".
  std::string host = header;
  if (!host.empty() && host[0] == '[') {
    const size_t end = host.find(']');
    host = end == std::string::npos ? "" : host.substr(0, end + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  // One character outside this set, such as '/' or '@', drops the whole name, and httpsLocation
  // then keeps the listener's own address.
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok)
      return "";
  }
  return host;
}

}  // namespace

bool servesContent(const http::Listener& listener) {
  return listener.scheme == "https" || listener.loopback;
}

std::string httpsLocation(const http::Request& request, const http::Listener& tls) {
  std::string authority = tls.authority();
  if (isUnspecified(tls.host)) {
    // The port asked for belongs to the plain listener, so it is replaced: "box:8080" becomes
    // "box:8443" when HTTPS has 8443.
    const std::string asked = hostPart(request.header("Host"));
    if (!asked.empty())
      authority = asked + ":" + std::to_string(tls.port);
  }
  std::string location = "https://" + authority + (request.path.empty() ? "/" : request.path);
  if (!request.query.empty())
    location += "?" + request.query;
  return location;
}
