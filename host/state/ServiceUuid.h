/*
 * The UUID the Redfish service root shows: made once at random and kept in
 * the state folder, so clients that tell services apart by it see the same
 * service after a restart.
 */
#ifndef RP_HOST_STATE_SERVICEUUID_H
#define RP_HOST_STATE_SERVICEUUID_H

#include <string>

// The UUID kept in `path`, made and kept there when there is none yet.
// Empty, with the reason, when it can be neither read nor kept.
std::string keptServiceUuid(const std::string& path, std::string& error);

// A random (version 4) UUID in its text form.
std::string randomUuid();

#endif  // RP_HOST_STATE_SERVICEUUID_H
