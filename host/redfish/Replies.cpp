#include "host/redfish/Replies.h"

#include <cctype>

#include "host/redfish/ETag.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Resources.h"

namespace redfish {

namespace {

const char kJsonType[] = "application/json;charset=utf-8";

void commonHeaders(Response& reply) {
  reply.setHeader("OData-Version", "4.0");
  reply.setHeader("Cache-Control", "no-cache");
}

}  // namespace

std::string allowHeader(const std::vector<std::string>& methods) {
  std::string text;
  for (const std::string& method : methods) {
    if (!text.empty())
      text += ", ";
    text += method;
  }
  return text;
}

Response jsonReply(int status, const nlohmann::json& body, const std::string& allow) {
  Response reply;
  reply.status = status;
  commonHeaders(reply);
  reply.setHeader("Content-Type", kJsonType);
  if (!allow.empty())
    reply.setHeader("Allow", allow);
  if (body.is_object() && body.contains("@odata.type") && body["@odata.type"].is_string()) {
    std::string schema = describedBy(body["@odata.type"].get<std::string>());
    if (!schema.empty())
      reply.setHeader("Link", "<" + schema + ">; rel=describedby");
  }
  reply.body = body.dump();
  return reply;
}

Response resourceReply(const Request& request, const nlohmann::json& resource,
                       const std::string& allow) {
  Response reply = jsonReply(200, resource, allow);
  const std::string etag = etagOf(resource);
  reply.setHeader("ETag", etag);
  const std::string* ifNoneMatch = request.header("If-None-Match");
  if (ifNoneMatch && etagListMatches(*ifNoneMatch, etag, TagComparison::Weak)) {
    reply.status = 304;
    reply.body.clear();
  }
  if (request.method == "HEAD")
    reply.body.clear();
  return reply;
}

Response errorReply(int status, const std::vector<nlohmann::json>& messages) {
  return jsonReply(status, errorBody(messages), "");
}

Response errorReply(int status, const nlohmann::json& message) {
  return errorReply(status, std::vector<nlohmann::json>{message});
}

bool parseObjectBody(const Request& request, nlohmann::ordered_json& body, Response& reply) {
  if (const std::string* type = request.header("Content-Type")) {
    std::string media = type->substr(0, type->find(';'));
    std::string lower;
    for (char c : media) {
      if (c != ' ' && c != '\t')
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower != "application/json") {
      reply = errorReply(415, baseMessage("HeaderInvalid", {"Content-Type"}));
      return false;
    }
  }
  body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    reply = errorReply(400, baseMessage("MalformedJSON"));
    return false;
  }
  return true;
}

std::string describedBy(const std::string& odataType) {
  // "#Family.vX_Y_Z.Type" or "#FamilyCollection.FamilyCollection".
  if (odataType.size() < 2 || odataType[0] != '#' || odataType == kOemManagerType)
    return "";
  size_t last = odataType.rfind('.');
  if (last == std::string::npos || last < 1)
    return "";
  return "http://redfish.dmtf.org/schemas/v1/" + odataType.substr(1, last - 1) + ".json";
}

}  // namespace redfish
