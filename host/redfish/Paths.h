/*
 * The path handling every resource of the service shares: the query is
 * ignored, a trailing slash names the same resource, segments are
 * percent-decoded.
 */
#ifndef RP_HOST_REDFISH_PATHS_H
#define RP_HOST_REDFISH_PATHS_H

#include <string>
#include <vector>

namespace redfish {

// The value of a hex digit; -1 for another character.
int hexValue(char c);

// The path of `target` as segments, without the query, empty segments
// dropped ("/redfish/v1/" -> {"redfish", "v1"}), each percent-decoded.
// False for a malformed escape or a decoded '/' or NUL.
bool splitTarget(const std::string& target, std::vector<std::string>& segments);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_PATHS_H
