/*
 * The UUID the Redfish service root shows: made once at random and kept in
 * the state folder, so clients that tell services apart by it see the same
 * service after a restart.
 */
#ifndef RP_HOST_STATE_SERVICEUUID_H
#define RP_HOST_STATE_SERVICEUUID_H

#include <string>

// The UUID kept in `path`, made and kept there when there is none yet, or
// when `renew` says to. Empty, with the reason, when it can be neither read
// nor kept, and when the file holds no UUID: the service's identity is not
// changed behind its clients' backs.
std::string keptServiceUuid(const std::string& path, std::string& error, bool renew = false);

// A random (version 4) UUID in its text form.
std::string randomUuid();

#endif  // RP_HOST_STATE_SERVICEUUID_H
