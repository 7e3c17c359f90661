/*
 * The Authorization header line of HTTP Basic, as the Redfish tests send it
 * over their raw connections.
 */
#ifndef RP_TESTS_HOST_BASICAUTH_H
#define RP_TESTS_HOST_BASICAUTH_H

#include <string>

// "Authorization: Basic <base64 of user:password>\r\n"
std::string basicAuthorization(const std::string& user, const std::string& password);

#endif  // RP_TESTS_HOST_BASICAUTH_H
