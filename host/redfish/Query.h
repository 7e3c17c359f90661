/*
 * The query parameters of a request: $top, $skip and only on collections,
 * $select and $expand on every resource, $filter (kept as text) for the
 * event stream. Anything else beginning with '$' is refused (501), so a
 * client never takes a plain answer for the one it asked for; other
 * parameters are ignored as before.
 */
#ifndef RP_HOST_REDFISH_QUERY_H
#define RP_HOST_REDFISH_QUERY_H

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/http/HttpMessage.h"

namespace redfish {

// '*' every link, '.' those outside Links, '~' those inside Links.
enum class Expand { None, All, NoLinks, Links };

// The deepest $levels the service expands to (ExpandQuery.MaxLevels).
constexpr int kMaxExpandLevels = 6;

struct Query {
  std::optional<long long> top;
  std::optional<long long> skip;
  bool only = false;
  // Each $select path as its segments: "KVMIP/Port" is {"KVMIP", "Port"}.
  std::vector<std::vector<std::string>> select;
  Expand expand = Expand::None;
  int levels = 1;
  // $filter as the client wrote it, decoded; only the stream takes it.
  std::optional<std::string> filter;
};

// The query of `query` (the text after '?', percent-encoded as sent);
// false with the error answer in `reply` (501 QueryParameterUnsupported,
// 400 QueryParameterOutOfRange, QueryParameterValueFormatError or
// QueryCombinationInvalid).
bool parseQuery(const std::string& query, Query& parsed, http::Response& reply);

// `collection` with only the members $skip and $top leave, the count still
// the whole one, and a next link when members were left out at the end.
void pageCollection(nlohmann::json& collection, const Query& query);

// The resource as the GET of `uri` answers it, or null when that is no
// 200 with a JSON object (not found, not allowed to the caller).
using ResourceFetch = std::function<nlohmann::json(const std::string& uri)>;

// Every link ({"@odata.id": URI} and nothing else) of `resource` that
// `kind` takes replaced by the resource it names, and so on `levels` deep.
// A link to a resource being expanded around it stays a link.
void expandLinks(nlohmann::json& resource, Expand kind, int levels, const ResourceFetch& fetch);

// `resource` with only the properties the $select paths name, through
// arrays and into expanded resources. Kept in every object: the @odata
// annotations, a selected property's own annotations (Members@odata.count);
// in every resource: what its schema requires (Id, Name, a collection's
// Members), so that the answer is still one of its type.
nlohmann::json selectProperties(const nlohmann::json& resource,
                                const std::vector<std::vector<std::string>>& paths);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_QUERY_H
