// The service's own documents: protocol versions, the service root, the
// OData documents, $metadata, schema files, registries and roles. They
// need no plug-in and no sign-in.
#include <mutex>
#include <string>

#include "host/redfish/ETag.h"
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
  // A document the service has is the same for every request: made once,
  // then only the request's If-None-Match is weighed. What it has not (a
  // 404 names the request's target) is made each time.
  const std::string key =
      std::to_string(static_cast<int>(r.kind)) + "/" + r.id + "/" + r.file + "/" + allow;
  Response reply;
  bool made = false;
  {
    std::lock_guard<std::mutex> lock(m_documentsMutex);
    const auto kept = m_documents.find(key);
    made = kept != m_documents.end();
    if (made)
      reply = kept->second;
  }
  if (!made) {
    Request plain;
    plain.method = request.method;
    plain.path = request.path;
    plain.query = request.query;
    std::optional<Answer> fresh = makeDocument(plain, r, allow);
    if (!fresh || fresh->response.status != 200)
      return fresh;
    reply = std::move(fresh->response);
    std::lock_guard<std::mutex> lock(m_documentsMutex);
    m_documents.emplace(key, reply);
  }
  const std::string* etag = reply.findHeader("ETag");
  const std::string* ifNoneMatch = request.findHeader("If-None-Match");
  if (etag && ifNoneMatch && etagListMatches(*ifNoneMatch, *etag, TagComparison::Weak)) {
    reply.status = 304;
    reply.body.clear();
  }
  return Answer(std::move(reply));
}

std::optional<Answer> Service::makeDocument(const Request& request, const Route& r,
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
