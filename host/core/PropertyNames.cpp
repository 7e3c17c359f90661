/*
 * Keeps the property names in one fixed list, built on first use, and checks a name by an exact,
 * case-sensitive search of it, so listing and checking agree.
 */
#include "host/core/PropertyNames.h"

#include <algorithm>

const std::vector<std::string>& hostPropertyNames() {
  static const std::vector<std::string> names = {"kvmEnabled",    "kvmMaxSessions",    "kvmPort",
                                                 "vmMaxSessions", "kvmEncEnabled",     "vmEnabled",
                                                 "vmEncEnabled",  "lowPowerUsbEnabled"};
  return names;
}

bool isHostPropertyName(const std::string& name) {
  const std::vector<std::string>& names = hostPropertyNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}
