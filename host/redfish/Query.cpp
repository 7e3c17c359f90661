#include "host/redfish/Query.h"

#include <climits>
#include <vector>

#include "host/redfish/Messages.h"
#include "host/redfish/Replies.h"

namespace redfish {

namespace {

const char kRange[] = "0-2147483647";

// A count of members: digits with an optional sign, else not a format
// the parameter takes.
bool parseCount(const std::string& name, const std::string& value, long long& count,
                http::Response& reply) {
  const size_t digitsFrom = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
  bool digits = digitsFrom < value.size();
  for (size_t i = digitsFrom; i < value.size(); ++i)
    digits = digits && value[i] >= '0' && value[i] <= '9';
  if (!digits) {
    reply = errorReply(400, baseMessage("QueryParameterValueFormatError", {value, name}));
    return false;
  }
  long long number = 0;
  for (size_t i = digitsFrom; i < value.size() && number <= INT_MAX; ++i)
    number = number * 10 + (value[i] - '0');
  if (value[0] == '-' || number > INT_MAX) {
    reply = errorReply(400, baseMessage("QueryParameterOutOfRange", {value, name, kRange}));
    return false;
  }
  count = number;
  return true;
}

}  // namespace

bool parseQuery(const std::string& query, Query& parsed, http::Response& reply) {
  size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    const std::string pair = query.substr(start, end - start);
    start = end + 1;
    const size_t equals = pair.find('=');
    const std::string name = pair.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    long long count = 0;
    if (name == "$top" || name == "$skip") {
      if (!parseCount(name, value, count, reply))
        return false;
      (name == "$top" ? parsed.top : parsed.skip) = count;
    } else if (name == "only") {
      if (equals != std::string::npos) {
        reply = errorReply(400, baseMessage("QueryParameterValueFormatError", {value, name}));
        return false;
      }
      parsed.only = true;
    } else if (!name.empty() && (name[0] == '$' || name.compare(0, 3, "%24") == 0)) {
      reply = errorReply(501, baseMessage("QueryParameterUnsupported", {name}));
      return false;
    }
  }
  return true;
}

void pageCollection(nlohmann::json& collection, const Query& query) {
  if (!query.top && !query.skip)
    return;
  const nlohmann::json& all = collection["Members"];
  const size_t total = all.size();
  const size_t skip = static_cast<size_t>(query.skip.value_or(0));
  const size_t from = skip < total ? skip : total;
  size_t to = total;
  if (query.top && static_cast<size_t>(*query.top) < total - from)
    to = from + static_cast<size_t>(*query.top);
  nlohmann::json kept = nlohmann::json::array();
  for (size_t i = from; i < to; ++i)
    kept.push_back(all[i]);
  collection["Members"] = kept;
  if (to < total && query.top) {
    collection["Members@odata.nextLink"] = collection["@odata.id"].get<std::string>() +
                                           "?$skip=" + std::to_string(to) +
                                           "&$top=" + std::to_string(*query.top);
  }
}

}  // namespace redfish
