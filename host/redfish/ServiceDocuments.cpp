// The service's own documents: protocol versions, the service root, the
// OData documents, $metadata, schema files, registries and roles. They
// need no plug-in and no sign-in.
#include "host/redfish/EmbeddedSchemas.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Metadata.h"
#include "host/redfish/Registries.h"
#include "host/redfish/Replies.h"
#include "host/redfish/Service.h"

namespace redfish {

using http::Request;
using http::Response;

namespace {

// A document that is not a resource ($metadata, a schema file).
Response fileReply(const char* contentType, const std::string& text, const std::string& allow) {
  Response reply;
  reply.setHeader("OData-Version", "4.0");
  reply.setHeader("Content-Type", contentType);
  reply.setHeader("Allow", allow);
  // HEAD keeps GET's body: the HTTP layer sends its length, never its bytes.
  reply.body = text;
  return reply;
}

}  // namespace

std::optional<Answer> Service::documentReply(const Request& request, const Route& r,
                                             const std::string& allow) {
  switch (r.kind) {
    case Kind::Versions:
      return resourceReply(request, versionsJson(), allow);
    case Kind::Root:
      return resourceReply(request, serviceRootJson(m_config), allow);
    case Kind::OData:
      return resourceReply(request, odataServiceJson(), allow);
    case Kind::Metadata:
      return fileReply("application/xml;charset=utf-8", metadataXml(), allow);
    case Kind::SchemaFile:
      if (const ServedFile* file = schemaFile(r.id))
        return fileReply(file->contentType, file->text, allow);
      return errorReply(404, baseMessage("InvalidURI", {request.target()}));
    case Kind::JsonSchemas:
      return resourceReply(request, jsonSchemaCollectionJson(), allow);
    case Kind::JsonSchemaFile:
      if (r.id != kOemSchemaId)
        return notFound("JsonSchemaFile", r.id);
      return resourceReply(request, oemJsonSchemaFileJson(), allow);
    case Kind::Registries:
      return resourceReply(request, registryCollectionJson(), allow);
    case Kind::RegistryFile: {
      nlohmann::json file = registryFileJson(r.id);
      if (file.is_null())
        return notFound("MessageRegistryFile", r.id);
      return resourceReply(request, file, allow);
    }
    case Kind::Registry: {
      nlohmann::json registry = messageRegistryJson(r.id, r.file);
      if (registry.is_null())
        return errorReply(404, baseMessage("InvalidURI", {request.target()}));
      return resourceReply(request, registry, allow);
    }
    case Kind::Roles:
      return resourceReply(request, roleCollectionJson(), allow);
    case Kind::Role: {
      Role role;
      if (!parseRoleId(r.id, role))
        return notFound("Role", r.id);
      return resourceReply(request, roleJson(role), allow);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace redfish
