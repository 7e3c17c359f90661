/*
 * Decides whether a Host header fits a listener by bringing both sides to one spelling and
 * comparing strings. The header is split and its port compared first; then come the configured
 * names, the machine's addresses for a wildcard listener, and last the listener's own address with
 * the loopback names. The caller supplies the lists, so the check looks nothing up.
 */
#include "host/http/HostCheck.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

namespace http {

namespace {

std::string lower(const std::string& text) {
  std::string out;
  // Goes through unsigned char because std::tolower is undefined for the negative values a plain
  // char may hold.
  for (char c : text)
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An IP literal in its one numeric form ("::0001" and "::1" are the same
// address); a name as it is.
std::string canonical(const std::string& name) {
  char text[INET6_ADDRSTRLEN];
  unsigned char raw[sizeof(struct in6_addr)];
  if (inet_pton(AF_INET, name.c_str(), raw) == 1 &&
      inet_ntop(AF_INET, raw, text, sizeof text) != nullptr)
    return text;
  if (inet_pton(AF_INET6, name.c_str(), raw) == 1 &&
      inet_ntop(AF_INET6, raw, text, sizeof text) != nullptr)
    return text;
  return lower(name);
}

bool isWildcard(const std::string& host) {
  // Compared in canonical form, so "0::0" counts as "::".
  return canonical(host) == "0.0.0.0" || canonical(host) == "::";
}

bool listed(const std::string& name, const std::vector<std::string>& names) {
  for (const std::string& known : names) {
    // Only the list's side is converted here; `name` must come in canonical already, as
    // splitHostHeader leaves it.
    if (canonical(known) == name)
      return true;
  }
  return false;
}

}  // namespace

int defaultPort(const std::string& scheme) {
  if (scheme == "http")
    return 80;
  if (scheme == "https")
    return 443;
  return 0;
}

bool splitHostHeader(const std::string& header, const std::string& scheme, std::string& name,
                     int& port) {
  std::string portText;
  if (!header.empty() && header[0] == '[') {
    const size_t close = header.find(']');
    if (close == std::string::npos)
      return false;
    name = header.substr(1, close - 1);
    const std::string rest = header.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        return false;
      portText = rest.substr(1);
      if (portText.empty())
        return false;
    }
  } else {
    // The first colon ends the name, so an IPv6 address without brackets fails: "::1" leaves an
    // empty name, "fe80::1" the port text ":1".
    const size_t colon = header.find(':');
    name = header.substr(0, colon);
    if (colon != std::string::npos) {
      portText = header.substr(colon + 1);
      if (portText.empty())
        return false;
    }
  }
  if (name.empty())
    return false;
  if (portText.empty()) {
    port = defaultPort(scheme);
  } else {
    // Five digits give at most 99999, so the sum below cannot overflow before the range check.
    if (portText.size() > 5)
      return false;
    port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9')
        return false;
      port = port * 10 + (c - '0');
    }
    if (port > 65535)
      return false;
  }
  name = canonical(name);
  return true;
}

bool answersFor(const Listener& listener, const std::string& hostHeader, const HostNames& names) {
  std::string name;
  int port = 0;
  if (!splitHostHeader(hostHeader, listener.scheme, name, port) || port != listener.port)
    return false;
  if (listed(name, names.serverNames))
    return true;
  // A wildcard listener is settled here: "localhost" gets an answer only if it is among the server
  // names.
  if (isWildcard(listener.host))
    return listed(name, names.machineAddresses);
  if (name == canonical(listener.host))
    return true;
  return listener.loopback && (name == "127.0.0.1" || name == "localhost" || name == "::1");
}

std::vector<std::string> machineAddresses() {
  std::vector<std::string> addresses;
  struct ifaddrs* list = nullptr;
  // On a failure the list stays empty, and a wildcard listener then answers for the server names
  // alone.
  if (getifaddrs(&list) != 0)
    return addresses;
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr)
      continue;
    char text[INET6_ADDRSTRLEN];
    const int family = entry->ifa_addr->sa_family;
    const void* raw = nullptr;
    // Other families leave `raw` null and are passed over.
    if (family == AF_INET)
      raw = &reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr)->sin_addr;
    else if (family == AF_INET6)
      raw = &reinterpret_cast<const struct sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
    if (raw != nullptr && inet_ntop(family, raw, text, sizeof text) != nullptr)
      addresses.push_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

}  // namespace http
