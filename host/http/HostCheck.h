/*
 * Whether a request's Host header names the listener it came in on, so a
 * page fetched under another name (DNS rebinding) is never answered. A
 * Host without a port means the scheme's default; names are compared
 * without regard to case. A listener on one address answers for that
 * address (and, on loopback, for the loopback names); a wildcard listener
 * (0.0.0.0, ::) only for the machine's own addresses. Names configured
 * with serve's --server-name are answered on every listener.
 */
#ifndef RP_HOST_HTTP_HOSTCHECK_H
#define RP_HOST_HTTP_HOSTCHECK_H

#include <string>
#include <vector>

#include "host/http/HttpMessage.h"

namespace http {

// 80 for "http", 443 for "https", 0 for anything else.
int defaultPort(const std::string& scheme);

// "name", "NAME:PORT", "[v6]" or "[v6]:PORT" split into the name (lower
// case, without brackets) and the port (the scheme's default when none
// is given). False for anything else (an empty name, a bad port).
bool splitHostHeader(const std::string& header, const std::string& scheme, std::string& name,
                     int& port);

struct HostNames {
  std::vector<std::string> serverNames;       // from --server-name
  std::vector<std::string> machineAddresses;  // numeric, for wildcard listeners
};

bool answersFor(const Listener& listener, const std::string& hostHeader, const HostNames& names);

// The addresses of this machine's interfaces (getifaddrs), numeric.
std::vector<std::string> machineAddresses();

}  // namespace http

#endif  // RP_HOST_HTTP_HOSTCHECK_H
