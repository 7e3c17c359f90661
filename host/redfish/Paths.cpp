#include "host/redfish/Paths.h"

namespace redfish {

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

namespace {

bool percentDecode(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size())
      return false;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0)
      return false;
    char c = static_cast<char>(high * 16 + low);
    // A decoded separator or NUL would let one segment stand for another.
    if (c == '/' || c == '\0')
      return false;
    out += c;
    i += 2;
  }
  return true;
}

}  // namespace

bool splitTarget(const std::string& target, std::vector<std::string>& segments) {
  segments.clear();
  std::string path = target.substr(0, target.find_first_of("?#"));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    if (end > start) {
      std::string segment;
      if (!percentDecode(path.substr(start, end - start), segment))
        return false;
      segments.push_back(segment);
    }
    start = end + 1;
  }
  return true;
}

}  // namespace redfish
