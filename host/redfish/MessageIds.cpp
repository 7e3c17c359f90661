/*
 * Splits and compares dotted message ids and trims URIs, as plain functions that keep no state.
 */
#include "host/redfish/MessageIds.h"

namespace redfish {

std::vector<std::string> dotted(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(text.substr(start, dot - start));
  parts.push_back(text.substr(start));
  return parts;
}

bool messageIdMatches(const std::string& wanted, const std::string& messageId) {
  const std::vector<std::string> w = dotted(wanted), m = dotted(messageId);
  // The size check lets `wanted` leave out version parts but not add them:
  // "ResourceEvent.1.ResourceChanged" matches a sent "ResourceEvent.1.4.ResourceChanged", and
  // "ResourceEvent.2.ResourceChanged" fails in the loop below.
  if (w.size() < 2 || m.size() < 2 || w.size() > m.size() || w.front() != m.front() ||
      w.back() != m.back())
    return false;
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    if (w[i] != m[i])
      return false;
  }
  return true;
}

std::string withoutTrailingSlash(std::string uri) {
  while (uri.size() > 1 && uri.back() == '/')
    uri.pop_back();
  return uri;
}

}  // namespace redfish
