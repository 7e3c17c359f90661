/*
 * The answers every resource of the service shares: JSON with the
 * protocol's headers (OData-Version, Content-Type, Allow, ETag, Link to the
 * schema), the conditional GET, and errors with their Base messages.
 * Internal to the service.
 */
#ifndef RP_HOST_REDFISH_REPLIES_H
#define RP_HOST_REDFISH_REPLIES_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/http/HttpMessage.h"
#include "host/redfish/Roles.h"

namespace redfish {

// "GET, HEAD, PATCH"
std::string allowHeader(const std::vector<std::string>& methods);

// A JSON answer with the common headers; `allow` may be empty.
http::Response jsonReply(int status, const nlohmann::json& body, const std::string& allow);

// GET or HEAD of a resource: its ETag, a 304 when If-None-Match names it,
// and no body for HEAD. With `tagged`, the ETag is that part's (what a
// PATCH's If-Match is compared with), not the whole body's.
http::Response resourceReply(const http::Request& request, const nlohmann::json& resource,
                             const std::string& allow, const nlohmann::json* tagged = nullptr);

http::Response errorReply(int status, const std::vector<nlohmann::json>& messages);
// 404 with ResourceNotFound for the resource of `type` called `id`.
http::Response notFound(const std::string& type, const std::string& id);
http::Response errorReply(int status, const nlohmann::json& message);
// 403 with InsufficientPrivilege.
http::Response forbidden();

// The message of a change that could not be written, `reason` the host's
// (the file and the system's error text): InsufficientStorage when the disk
// or the quota was full, otherwise InternalError whose Resolution is `what`
// ("The accounts could not be kept") and the error. The path stays in the
// log.
nlohmann::json writeFailedMessage(const std::string& what, const std::string& reason);

// The request body as a JSON object, its members in the order they came;
// on failure `reply` holds the answer (415 for another media type, 400
// MalformedJSON, 400 PropertyDuplicate for a key given twice). `@odata.*`
// annotations, at any depth of objects, are left out.
bool parseObjectBody(const http::Request& request, nlohmann::ordered_json& body,
                     http::Response& reply);

// The start of a write: 403 when `caller` lacks `privileges` (checked
// before the body is read), then parseObjectBody. False with `reply` set.
bool permittedBody(const http::Request& request, const Caller& caller, unsigned privileges,
                   nlohmann::ordered_json& body, http::Response& reply);

// "http://redfish.dmtf.org/schemas/v1/Manager.v1_24_0.json" for
// "#Manager.v1_24_0.Manager"; empty for types that are not the DMTF's.
std::string describedBy(const std::string& odataType);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_REPLIES_H
