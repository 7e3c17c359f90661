/*
 * Compares bytes with ASCII ranges, whatever the locale, so no colon or newline enters a
 * users-file line.
 */
#include "host/auth/UserName.h"

bool isValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 32)
    return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok)
      return false;
  }
  return true;
}
