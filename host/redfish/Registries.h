/*
 * The message registries the service's messages come from, under
 * /redfish/v1/Registries: a MessageRegistryFile for each, with where the
 * DMTF publishes it and where the service serves the part of it that it
 * uses, built from its own message tables (so a client never needs to
 * fetch anything from elsewhere to read our messages).
 */
#ifndef RP_HOST_REDFISH_REGISTRIES_H
#define RP_HOST_REDFISH_REGISTRIES_H

#include <nlohmann/json.hpp>

#include <string>

namespace redfish {

std::string registriesUri();  // "/redfish/v1/Registries"

nlohmann::json registryCollectionJson();
// Null for an id that is no registry of ours ("Base", "ResourceEvent").
nlohmann::json registryFileJson(const std::string& id);
// The registry itself, `file` the last segment of its local Uri; null
// when the two do not name one.
nlohmann::json messageRegistryJson(const std::string& id, const std::string& file);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_REGISTRIES_H
