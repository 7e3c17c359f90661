#include "host/redfish/Query.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <set>
#include <vector>

#include "host/redfish/Messages.h"
#include "host/redfish/Paths.h"
#include "host/redfish/Replies.h"

namespace redfish {

namespace {

const char kRange[] = "0-2147483647";

http::Response formatError(const std::string& value, const std::string& name) {
  return errorReply(400, baseMessage("QueryParameterValueFormatError", {value, name}));
}

// A count of members: digits with an optional sign, else not a format
// the parameter takes.
bool parseCount(const std::string& name, const std::string& value, long long& count,
                http::Response& reply) {
  const size_t digitsFrom = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
  bool digits = digitsFrom < value.size();
  for (size_t i = digitsFrom; i < value.size(); ++i)
    digits = digits && value[i] >= '0' && value[i] <= '9';
  if (!digits) {
    reply = formatError(value, name);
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

// "%24select" is "$select"; a '%' without two hex digits stays as it is.
std::string percentDecoded(const std::string& text, bool plusIsSpace) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += plusIsSpace && text[i] == '+' ? ' ' : text[i];
    }
  }
  return decoded;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos)
      return parts;
    start = end + 1;
  }
}

// A property's name as resources have them: "KVMIP", "Members@odata.count",
// "#Manager.Reset".
bool propertyName(const std::string& name) {
  if (name.empty())
    return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '@' && c != '.' &&
        c != '#')
      return false;
  }
  return true;
}

// "Name,KVMIP/Port": the paths, each as its segments.
bool parseSelect(const std::string& value, std::vector<std::vector<std::string>>& paths) {
  for (const std::string& path : split(value, ',')) {
    std::vector<std::string> segments = split(path, '/');
    for (const std::string& segment : segments) {
      if (!propertyName(segment))
        return false;
    }
    paths.push_back(segments);
  }
  return true;
}

// "*", "." or "~", then optionally "($levels=N)".
bool parseExpand(const std::string& value, Query& parsed, http::Response& reply) {
  const char* const name = "$expand";
  if (value.empty() || (value[0] != '*' && value[0] != '.' && value[0] != '~')) {
    reply = formatError(value, name);
    return false;
  }
  parsed.expand = value[0] == '*' ? Expand::All : value[0] == '.' ? Expand::NoLinks : Expand::Links;
  parsed.levels = 1;
  if (value.size() == 1)
    return true;
  const std::string open = "($levels=";
  if (value.compare(1, open.size(), open) != 0 || value.back() != ')') {
    reply = formatError(value, name);
    return false;
  }
  const std::string digits = value.substr(1 + open.size(), value.size() - open.size() - 2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    reply = formatError(value, name);
    return false;
  }
  const int levels = digits.size() > 3 ? kMaxExpandLevels + 1 : std::stoi(digits);
  if (levels < 1 || levels > kMaxExpandLevels) {
    reply =
        errorReply(400, baseMessage("QueryParameterOutOfRange",
                                    {digits, "$levels", "1-" + std::to_string(kMaxExpandLevels)}));
    return false;
  }
  parsed.levels = levels;
  return true;
}

}  // namespace

bool parseQuery(const std::string& query, Query& parsed, http::Response& reply) {
  size_t start = 0;
  size_t given = 0;
  while (start <= query.size() && !query.empty()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    const std::string pair = query.substr(start, end - start);
    start = end + 1;
    const size_t equals = pair.find('=');
    const std::string name = percentDecoded(pair.substr(0, equals), false);
    const std::string raw = equals == std::string::npos ? "" : pair.substr(equals + 1);
    // Form encoding (as Python's clients send) writes a filter's spaces as '+'.
    const std::string value = percentDecoded(raw, name == "$filter");
    if (!name.empty())
      ++given;
    long long count = 0;
    if (name == "$top" || name == "$skip") {
      if (!parseCount(name, value, count, reply))
        return false;
      (name == "$top" ? parsed.top : parsed.skip) = count;
    } else if (name == "only") {
      if (equals != std::string::npos) {
        reply = formatError(value, name);
        return false;
      }
      parsed.only = true;
    } else if (name == "$select") {
      if (!parseSelect(value, parsed.select)) {
        reply = formatError(value, name);
        return false;
      }
    } else if (name == "$expand") {
      if (!parseExpand(value, parsed, reply))
        return false;
    } else if (name == "$filter") {
      if (value.find_first_not_of(' ') == std::string::npos) {
        reply = formatError(value, name);
        return false;
      }
      parsed.filter = value;
    } else if (!name.empty() && name[0] == '$') {
      reply = errorReply(501, baseMessage("QueryParameterUnsupported", {name}));
      return false;
    } else {
      --given;  // not ours: ignored
    }
  }
  // "only" answers the member itself, which nothing else can shape.
  if (parsed.only && given > 1) {
    reply = errorReply(400, baseMessage("QueryCombinationInvalid"));
    return false;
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

namespace {

bool isLink(const nlohmann::json& node) {
  return node.is_object() && node.size() == 1 && node.contains("@odata.id") &&
         node["@odata.id"].is_string();
}

std::string withoutSlash(std::string uri) {
  while (uri.size() > 1 && uri.back() == '/')
    uri.pop_back();
  return uri;
}

class Expander {
 public:
  Expander(Expand kind, const ResourceFetch& fetch) : m_kind(kind), m_fetch(fetch) {}

  void expand(nlohmann::json& resource, int levels) {
    if (resource.is_object() && resource.contains("@odata.id") && resource["@odata.id"].is_string())
      m_around.push_back(withoutSlash(resource["@odata.id"].get<std::string>()));
    walk(resource, levels, false);
    if (!m_around.empty())
      m_around.pop_back();
  }

 private:
  void walk(nlohmann::json& node, int levels, bool inLinks) {
    if (node.is_array()) {
      for (nlohmann::json& element : node)
        walk(element, levels, inLinks);
      return;
    }
    if (!node.is_object())
      return;
    if (isLink(node)) {
      const bool wanted = m_kind == Expand::All || (m_kind == Expand::Links) == inLinks;
      if (wanted)
        replace(node, levels);
      return;
    }
    for (auto it = node.begin(); it != node.end(); ++it) {
      // Annotations (@odata.id, @Redfish.Settings) name no member to expand.
      if (!it.key().empty() && it.key()[0] != '@')
        walk(it.value(), levels, inLinks || it.key() == "Links");
    }
  }

  void replace(nlohmann::json& link, int levels) {
    const std::string uri = withoutSlash(link["@odata.id"].get<std::string>());
    // Expanding what is already being expanded around it would only repeat it.
    if (std::find(m_around.begin(), m_around.end(), uri) != m_around.end())
      return;
    auto known = m_fetched.find(uri);
    if (known == m_fetched.end())
      known = m_fetched.emplace(uri, m_fetch(uri)).first;
    if (!known->second.is_object())
      return;
    nlohmann::json resource = known->second;
    if (levels > 1)
      expand(resource, levels - 1);
    link = std::move(resource);
  }

  const Expand m_kind;
  const ResourceFetch& m_fetch;
  std::vector<std::string> m_around;
  // One GET per resource however often it is linked.
  std::map<std::string, nlohmann::json> m_fetched;
};

// What the schema of a resource of `odataType` requires beside the @odata
// annotations ("#Role.v1_3_3.Role": Id, Name, RoleId).
std::set<std::string> requiredProperties(const std::string& odataType) {
  const std::string type = odataType.substr(odataType.rfind('.') + 1);
  static const std::map<std::string, std::set<std::string>> kMore = {
      {"ServiceRoot", {"Links"}},
      {"ManagerAccount", {"AccountTypes"}},
      {"Role", {"RoleId"}},
      {"EventDestination", {"Context", "SubscriptionType"}},
      {"JsonSchemaFile", {"Languages", "Schema", "Location"}},
      {"MessageRegistryFile", {"Languages", "Registry", "Location"}},
      {"MessageRegistry",
       {"Language", "RegistryPrefix", "RegistryVersion", "OwningEntity", "Messages"}},
  };
  const std::string collection = "Collection";
  if (type.size() > collection.size() &&
      type.compare(type.size() - collection.size(), collection.size(), collection) == 0)
    return {"Name", "Members", "Members@odata.count"};
  std::set<std::string> required = {"Id", "Name"};
  auto more = kMore.find(type);
  if (more != kMore.end())
    required.insert(more->second.begin(), more->second.end());
  return required;
}

struct Selection {
  bool whole = false;
  std::map<std::string, Selection> inside;
};

nlohmann::json selected(const nlohmann::json& node, const Selection& selection) {
  if (node.is_array()) {
    nlohmann::json kept = nlohmann::json::array();
    for (const nlohmann::json& element : node) {
      if (element.is_object())
        kept.push_back(selected(element, selection));
    }
    return kept;
  }
  nlohmann::json kept = nlohmann::json::object();
  std::set<std::string> required;
  if (node.contains("@odata.type") && node["@odata.type"].is_string())
    required = requiredProperties(node["@odata.type"].get<std::string>());
  for (auto it = node.begin(); it != node.end(); ++it) {
    const std::string& key = it.key();
    const size_t at = key.find('@');
    if (at == 0) {
      if (key.compare(0, 7, "@odata.") == 0)
        kept[key] = it.value();
      continue;
    }
    // "Members@odata.count" goes with Members.
    auto inside = selection.inside.find(at == std::string::npos ? key : key.substr(0, at));
    if (inside == selection.inside.end()) {
      if (required.count(key) != 0)
        kept[key] = it.value();
      continue;
    }
    if (inside->second.whole || at != std::string::npos)
      kept[key] = it.value();
    else if (it.value().is_object() || it.value().is_array())
      kept[key] = selected(it.value(), inside->second);
  }
  return kept;
}

}  // namespace

void expandLinks(nlohmann::json& resource, Expand kind, int levels, const ResourceFetch& fetch) {
  if (kind == Expand::None || levels < 1)
    return;
  Expander(kind, fetch).expand(resource, levels);
}

nlohmann::json selectProperties(const nlohmann::json& resource,
                                const std::vector<std::vector<std::string>>& paths) {
  Selection all;
  for (const std::vector<std::string>& path : paths) {
    Selection* at = &all;
    for (const std::string& segment : path)
      at = &at->inside[segment];
    at->whole = true;
  }
  return selected(resource, all);
}

}  // namespace redfish
