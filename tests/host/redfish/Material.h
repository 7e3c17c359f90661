/*
 * The DMTF material the tests compare with (schemas, registries, CSDL),
 * found where the build was told it is, and Debian's Python that runs the
 * schema checks.
 */
#ifndef RP_TESTS_HOST_REDFISH_MATERIAL_H
#define RP_TESTS_HOST_REDFISH_MATERIAL_H

#include <nlohmann/json.hpp>

#include <string>

#include "tests/support/Files.h"

inline std::string materialPath(const std::string& relative) {
  return std::string(RP_REDFISH_MATERIAL) + "/" + relative;
}

// The parsed file, or null when it cannot be read (the caller's check fails).
inline nlohmann::json materialJson(const std::string& relative) {
  std::optional<std::string> text = rp_test::read_file(materialPath(relative));
  if (!text)
    return nullptr;
  return nlohmann::json::parse(*text, nullptr, false);
}

#endif  // RP_TESTS_HOST_REDFISH_MATERIAL_H
