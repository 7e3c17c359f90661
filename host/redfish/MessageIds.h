/*
 * The small text rules Event filters share: a message id's parts, whether
 * a wanted message id names a sent one, and a URI without its trailing
 * slash.
 */
#ifndef RP_HOST_REDFISH_MESSAGEIDS_H
#define RP_HOST_REDFISH_MESSAGEIDS_H

#include <string>
#include <vector>

namespace redfish {

// "ResourceEvent.1.4.ResourceChanged" -> {"ResourceEvent", "1", "4", "ResourceChanged"}
std::vector<std::string> dotted(const std::string& text);

// "Registry.Key" takes every version of the message; "Registry.1.Key" and
// "Registry.1.4.Key" the versions that begin so: the prefix and the key
// must be the same, any version given must lead the sent one's.
bool messageIdMatches(const std::string& wanted, const std::string& messageId);

std::string withoutTrailingSlash(std::string uri);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_MESSAGEIDS_H
