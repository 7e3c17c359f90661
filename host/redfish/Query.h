/*
 * The query parameters of a request: $top, $skip and only on collections.
 * Anything else beginning with '$' is refused (501), so a client never
 * takes a plain answer for the one it asked for; other parameters are
 * ignored as before.
 */
#ifndef RP_HOST_REDFISH_QUERY_H
#define RP_HOST_REDFISH_QUERY_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "host/http/HttpMessage.h"

namespace redfish {

struct Query {
  std::optional<long long> top;
  std::optional<long long> skip;
  bool only = false;
};

// The query of `query` (the text after '?'); false with the error answer
// in `reply` (501 QueryParameterUnsupported, 400 QueryParameterOutOfRange
// or QueryParameterValueFormatError).
bool parseQuery(const std::string& query, Query& parsed, http::Response& reply);

// `collection` with only the members $skip and $top leave, the count still
// the whole one, and a next link when members were left out at the end.
void pageCollection(nlohmann::json& collection, const Query& query);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_QUERY_H
