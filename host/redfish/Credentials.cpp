/*
 * Takes a header value apart in steps: scheme up to the first space, base64 text, decoded bytes,
 * then name and password around the colon. The outputs are written only after the last check, so
 * on false they keep their old content.
 */
#include "host/redfish/Credentials.h"

#include <strings.h>

namespace redfish {

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

bool base64Decode(const std::string& text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0)
    return false;
  size_t padding = 0;
  if (!text.empty() && text[text.size() - 1] == '=')
    ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=')
    ++padding;
  // Six bits come in per character and a byte leaves once eight are waiting. In "TWFu", T (19) and
  // W (22) make 1238 with count 12; shifting by 4 gives 77, 'M'. Older bits run off the top
  // without harm.
  unsigned bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    int value = base64Value(text[i]);
    if (value < 0)
      return false;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return true;
}

}  // namespace

bool parseBasicAuthorization(const std::string& headerValue, std::string& user,
                             std::string& password) {
  size_t space = headerValue.find(' ');
  if (space == std::string::npos || strcasecmp(headerValue.substr(0, space).c_str(), "Basic") != 0)
    return false;
  size_t start = headerValue.find_first_not_of(' ', space);
  if (start == std::string::npos)
    return false;
  std::string encoded = headerValue.substr(start);
  encoded.erase(encoded.find_last_not_of(" \t") + 1);
  std::string decoded;
  if (!base64Decode(encoded, decoded))
    return false;
  // The first colon ends the name, so a password may contain colons: "a:b:c" gives "a" and "b:c".
  size_t colon = decoded.find(':');
  if (colon == std::string::npos || decoded.find('\0') != std::string::npos)
    return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

}  // namespace redfish
