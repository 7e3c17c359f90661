/*
 * What the server reads off a socket address: the address as text, its
 * port, and whether it is a loopback one.
 */
#ifndef RP_HOST_HTTP_SOCKETADDRESS_H
#define RP_HOST_HTTP_SOCKETADDRESS_H

#include <sys/socket.h>

#include <string>

namespace http {

// 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6.
bool isLoopbackAddress(const sockaddr* address);
// An IPv4 address mapped into IPv6 is shown as plain IPv4; "" for neither.
std::string numericAddress(const sockaddr* address);
// 0 for neither IPv4 nor IPv6.
int portOf(const sockaddr* address);

}  // namespace http

#endif  // RP_HOST_HTTP_SOCKETADDRESS_H
