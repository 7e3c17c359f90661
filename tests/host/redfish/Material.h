/*
 * The DMTF material the tests compare with (schemas, registries, CSDL and
 * the DMTF's validate.py), found through one setting, RP_REDFISH_MATERIAL:
 * the variable of the test's environment when set, else the build's cache
 * path of that name (default ../shared/redfish beside the repository). A
 * plain clone has no material: the tests that need it skip, saying where
 * they looked and which setting names the folder.
 */
#ifndef RP_TESTS_HOST_REDFISH_MATERIAL_H
#define RP_TESTS_HOST_REDFISH_MATERIAL_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "tests/support/Files.h"

inline std::string materialFolder() {
  const char* fromEnvironment = std::getenv("RP_REDFISH_MATERIAL");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0')
    return fromEnvironment;
  return RP_REDFISH_MATERIAL;
}

inline std::string materialPath(const std::string& relative) {
  return materialFolder() + "/" + relative;
}

// Present means the DMTF's validator is there; a folder that has it but
// lacks a file a test reads is a fault of that test, not a skip.
inline bool materialPresent() {
  return rp_test::path_exists(materialPath("validate.py"));
}

inline std::string materialAbsentReason() {
  return "the DMTF Redfish material (the DMTF's schema bundle with validate.py) is not at " +
         materialFolder() +
         " (set RP_REDFISH_MATERIAL, in the environment or the CMake cache, to its folder)";
}

// In a test body or SetUp: skips the test when the material is absent.
#define RP_SKIP_WITHOUT_MATERIAL()            \
  do {                                        \
    if (!materialPresent())                   \
      GTEST_SKIP() << materialAbsentReason(); \
  } while (0)

// The parsed file, or null when it cannot be read (the caller's check fails).
inline nlohmann::json materialJson(const std::string& relative) {
  std::optional<std::string> text = rp_test::read_file(materialPath(relative));
  if (!text)
    return nullptr;
  return nlohmann::json::parse(*text, nullptr, false);
}

#endif  // RP_TESTS_HOST_REDFISH_MATERIAL_H
