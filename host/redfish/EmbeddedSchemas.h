/*
 * The files of our Oem extension's schema (host/redfish/schemas/), built
 * into the program so the service can serve them from anywhere it runs.
 * The definitions are generated from the files by the build.
 */
#ifndef RP_HOST_REDFISH_EMBEDDEDSCHEMAS_H
#define RP_HOST_REDFISH_EMBEDDEDSCHEMAS_H

namespace redfish {

extern const char kOemJsonSchemaText[];  // RemotePresenceManager.v1_0_0.json
extern const char kOemCsdlText[];        // RemotePresenceManager_v1.xml

}  // namespace redfish

#endif  // RP_HOST_REDFISH_EMBEDDEDSCHEMAS_H
