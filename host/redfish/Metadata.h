/*
 * The service's self-description: the CSDL document at $metadata (one
 * reference per schema the payloads use, our extension's included), the
 * OData service document, and our extension's schema files, which the
 * service serves itself.
 */
#ifndef RP_HOST_REDFISH_METADATA_H
#define RP_HOST_REDFISH_METADATA_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace redfish {

struct SchemaReference {
  std::string uri;
  std::vector<std::string> namespaces;  // the unversioned one first
};

// The schemas the service's payloads use, in $metadata order.
const std::vector<SchemaReference>& schemaReferences();

std::string metadataXml();
nlohmann::json odataServiceJson();

struct ServedFile {
  const char* contentType;
  const char* text;
};

// Our extension's JSON schema or CSDL by file name (the last segment of
// oemJsonSchemaUri() / oemCsdlUri()); null for any other name.
const ServedFile* schemaFile(const std::string& name);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_METADATA_H
