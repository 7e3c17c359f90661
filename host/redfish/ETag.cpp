/*
 * Serialises a resource to JSON text, hashes it into a quoted tag and checks such tags against
 * conditional headers. etagOf goes through jsonText and etagOfText, so a caller that already holds
 * the text gets the same tag without serialising twice.
 */
#include "host/redfish/ETag.h"

#include <cstdint>
#include <cstdio>

namespace redfish {

namespace {

// FNV-1a: stable across builds and processes, unlike std::hash.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos)
    return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The opaque part of a tag and whether it was weak; false when malformed.
bool splitTag(std::string tag, std::string& opaque, bool& weak) {
  weak = false;
  if (tag.compare(0, 2, "W/") == 0) {
    weak = true;
    tag = tag.substr(2);
  }
  // The size test keeps a lone quote from counting as both the opening and the closing one; it
  // falls through and is refused below.
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') {
    opaque = tag.substr(1, tag.size() - 2);
    return opaque.find('"') == std::string::npos;
  }
  if (tag.empty() || tag.find('"') != std::string::npos)
    return false;
  opaque = tag;
  return true;
}

}  // namespace

std::string jsonText(const nlohmann::json& value) {
  // nlohmann::json keeps object keys sorted, so the order of insertion does not alter the text or
  // its tag.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string etagOf(const nlohmann::json& resource) {
  return etagOfText(jsonText(resource));
}

std::string etagOfText(const std::string& json) {
  // Two quotes, sixteen hex digits and the NUL need 19 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(fnv1a(json)));
  return text;
}

bool etagListMatches(const std::string& headerValue, const std::string& etag,
                     TagComparison comparison) {
  std::string ours;
  bool oursWeak = false;
  if (!splitTag(etag, ours, oursWeak))
    return false;
  if (trim(headerValue) == "*")
    return true;
  size_t start = 0;
  // With <= a trailing comma yields one last empty piece, which splitTag refuses; end + 1 after
  // the last piece ends the loop.
  while (start <= headerValue.size()) {
    // Commas never occur inside our tags, so a plain split is enough.
    size_t end = headerValue.find(',', start);
    if (end == std::string::npos)
      end = headerValue.size();
    std::string opaque;
    bool weak = false;
    if (splitTag(trim(headerValue.substr(start, end - start)), opaque, weak) && opaque == ours) {
      if (comparison == TagComparison::Weak || (!weak && !oursWeak))
        return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace redfish
