/*
 * Entity tags of the service's resources and the conditional headers that
 * use them: a resource's tag is a hash of its JSON, so it changes exactly
 * when what a client would read changes. If-Match compares strongly (a
 * weak tag never matches), If-None-Match weakly, as HTTP says.
 */
#ifndef RP_HOST_REDFISH_ETAG_H
#define RP_HOST_REDFISH_ETAG_H

#include <nlohmann/json.hpp>

#include <string>

namespace redfish {

// The JSON text of every answer, and what tags hash. A name from a request
// path need not be UTF-8: bad bytes become U+FFFD instead of failing.
std::string jsonText(const nlohmann::json& value);

// "\"0123456789abcdef\"" (quotes included).
std::string etagOf(const nlohmann::json& resource);
// The same for the resource's JSON text as dump() writes it.
std::string etagOfText(const std::string& json);

enum class TagComparison { Strong, Weak };

// Whether the list of a conditional header ("*" or tags separated by
// commas) names `etag`. An unquoted tag is taken as the quoted one, for
// clients that strip the quotes.
bool etagListMatches(const std::string& headerValue, const std::string& etag,
                     TagComparison comparison);

}  // namespace redfish

#endif  // RP_HOST_REDFISH_ETAG_H
