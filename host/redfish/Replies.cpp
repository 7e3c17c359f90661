#include "host/redfish/Replies.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "host/redfish/ETag.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Resources.h"

namespace redfish {

namespace {

const char kJsonType[] = "application/json;charset=utf-8";

void commonHeaders(http::Response& reply) {
  reply.setHeader("OData-Version", "4.0");
  reply.setHeader("Cache-Control", "no-cache");
}

// The JSON pointers of keys given twice in one object, which a parser
// would silently settle by keeping one of them. Inside an array the
// pointer stops at the array.
class DuplicateKeys {
 public:
  // Called by the parser for each event. m_levels mirrors the containers open at that moment, and
  // returning true keeps every value in the result.
  bool operator()(int, nlohmann::ordered_json::parse_event_t event,
                  nlohmann::ordered_json& parsed) {
    typedef nlohmann::ordered_json::parse_event_t Event;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // Saves the key this container belongs to. A container inside an array, or the root, has
        // no key before it and gets an empty name.
        m_levels.push_back({event == Event::object_start, m_haveKey ? m_key : "", {}});
        m_haveKey = false;
        break;
      case Event::object_end:
      case Event::array_end:
        if (!m_levels.empty())
          m_levels.pop_back();
        m_haveKey = false;
        break;
      case Event::key:
        m_key = parsed.get<std::string>();
        m_haveKey = true;
        // A failed insert means the key was already seen in this object. A key given three times
        // is therefore listed twice.
        if (!m_levels.empty() && !m_levels.back().keys.insert(m_key).second)
          m_found.push_back(pointerTo(m_key));
        break;
      case Event::value:
        m_haveKey = false;
        break;
    }
    return true;
  }
  const std::vector<std::string>& found() const { return m_found; }

 private:
  struct Level {
    bool object;
    std::string name;  // the key this container is the value of
    std::set<std::string> keys;
  };
  // For {"KVMIP": {"Port": 1, "Port": 2}} the levels are the root and KVMIP, which gives
  // "#/KVMIP/Port". For {"A": [{"b": 1, "b": 2}]} the walk meets the array A and stops at "#/A".
  std::string pointerTo(const std::string& key) const {
    std::vector<std::string> path;
    // Starts at 1 because the root container has no name to add.
    for (size_t i = 1; i < m_levels.size(); ++i) {
      if (!m_levels[i - 1].object)
        return propertyPointer(path);
      path.push_back(m_levels[i].name);
    }
    if (!m_levels.back().object)
      return propertyPointer(path);
    path.push_back(key);
    return propertyPointer(path);
  }

  std::vector<Level> m_levels;
  std::string m_key;
  bool m_haveKey = false;
  std::vector<std::string> m_found;
};

// Annotations a client read with the resource and sent back (@odata.id,
// @odata.type, @odata.etag) describe it; they are no property to set.
void dropODataAnnotations(nlohmann::ordered_json& object) {
  for (auto it = object.begin(); it != object.end();) {
    if (it.key().compare(0, 7, "@odata.") == 0) {
      it = object.erase(it);
      continue;
    }
    if (it.value().is_object())
      dropODataAnnotations(it.value());
    ++it;
  }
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

http::Response jsonReply(int status, const nlohmann::json& body, const std::string& allow) {
  http::Response reply;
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
  reply.body = jsonText(body);
  return reply;
}

http::Response resourceReply(const http::Request& request, const nlohmann::json& resource,
                             const std::string& allow, const nlohmann::json* tagged) {
  http::Response reply = jsonReply(200, resource, allow);
  // The body is the resource's text: no second serialisation for the tag.
  const std::string etag = tagged != nullptr ? etagOf(*tagged) : etagOfText(reply.body);
  reply.setHeader("ETag", etag);
  const std::string* ifNoneMatch = request.findHeader("If-None-Match");
  if (ifNoneMatch && etagListMatches(*ifNoneMatch, etag, TagComparison::Weak)) {
    reply.status = 304;
    reply.body.clear();
  }
  // HEAD keeps GET's body: the HTTP layer sends its length, never its bytes.
  return reply;
}

http::Response errorReply(int status, const std::vector<nlohmann::json>& messages) {
  return jsonReply(status, errorBody(messages), "");
}

http::Response errorReply(int status, const nlohmann::json& message) {
  return errorReply(status, std::vector<nlohmann::json>{message});
}

http::Response forbidden() {
  return errorReply(403, baseMessage("InsufficientPrivilege"));
}

nlohmann::json writeFailedMessage(const std::string& what, const std::string& reason) {
  for (const int full : {ENOSPC, EDQUOT}) {
    if (reason.find(std::strerror(full)) != std::string::npos)
      return baseMessage("InsufficientStorage");
  }
  const size_t colon = reason.rfind(": ");
  const std::string cause = colon == std::string::npos ? reason : reason.substr(colon + 2);
  nlohmann::json message = baseMessage("InternalError");
  message["Resolution"] = what + ": " + (cause.empty() ? std::string("no cause given") : cause) +
                          ". Correct that on the service's host and resubmit the request.";
  return message;
}

bool parseObjectBody(const http::Request& request, nlohmann::ordered_json& body,
                     http::Response& reply) {
  if (const std::string* type = request.findHeader("Content-Type")) {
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
  DuplicateKeys duplicates;
  body = nlohmann::ordered_json::parse(request.body, std::ref(duplicates), false);
  if (body.is_discarded() || !body.is_object()) {
    reply = errorReply(400, baseMessage("MalformedJSON"));
    return false;
  }
  if (!duplicates.found().empty()) {
    std::vector<nlohmann::json> messages;
    for (const std::string& pointer : duplicates.found())
      messages.push_back(baseMessage("PropertyDuplicate", {pointer}, {pointer}));
    reply = errorReply(400, messages);
    return false;
  }
  dropODataAnnotations(body);
  return true;
}

bool permittedBody(const http::Request& request, const Caller& caller, unsigned privileges,
                   nlohmann::ordered_json& body, http::Response& reply) {
  if (!caller.may(privileges)) {
    reply = forbidden();
    return false;
  }
  return parseObjectBody(request, body, reply);
}

std::string describedBy(const std::string& odataType) {
  // "#Family.vX_Y_Z.Type" or "#FamilyCollection.FamilyCollection".
  if (odataType.size() < 2 || odataType[0] != '#' || odataType == kOemManagerType)
    return "";
  // Cuts off the leading # and the last part: "#ManagerCollection.ManagerCollection" leaves
  // "ManagerCollection", and so ManagerCollection.json.
  size_t last = odataType.rfind('.');
  if (last == std::string::npos || last < 1)
    return "";
  return "http://redfish.dmtf.org/schemas/v1/" + odataType.substr(1, last - 1) + ".json";
}

http::Response notFound(const std::string& type, const std::string& id) {
  return errorReply(404, baseMessage("ResourceNotFound", {type, id}));
}

}  // namespace redfish
