/*
 * The credentials a Redfish request may carry, read from its headers for
 * the transport, which checks them: HTTP Basic (RFC 7617) or a session's
 * X-Auth-Token.
 */
#ifndef RP_HOST_REDFISH_CREDENTIALS_H
#define RP_HOST_REDFISH_CREDENTIALS_H

#include <string>

namespace redfish {

// "Basic dXNlcjpwYXNz" -> user, password. False when the value is not the
// Basic scheme, not valid base64, or has no ':'.
bool parseBasicAuthorization(const std::string& headerValue, std::string& user,
                             std::string& password);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_CREDENTIALS_H
