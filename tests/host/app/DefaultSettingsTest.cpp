// The store's defaults file read back as the eight and their set values.
#include <gtest/gtest.h>

#include "host/app/DefaultSettings.h"

namespace {

// Holds what the parser has to put up with: a comment, blanks around key and value, a CRLF ending,
// an empty line and a key it does not know. The keys are not in the order of the result.
const char kAll[] =
    "# a comment\n"
    "vkvm_bool_enabled=1\n"
    "  rp_int_max_kvm_sessions = 4 \n"
    "rp_int_kelm_port=5900\r\n"
    "rp_str_video_encrypt=AES\n"
    "rp_str_media_encrypt=NONE\n"
    "\n"
    "vm_bool_enabled=0\n"
    "rp_int_max_vm_sessions=1\n"
    "rp_bool_low_power_usb_enabled=1\n"
    "unrelated_key=7\n";

TEST(DefaultSettingsTest, TheStoreKeysBecomeTheEightInTheOrderOfAGet) {
  SetPairs pairs;
  std::string error;
  ASSERT_TRUE(parseDefaultSettings(kAll, "defaults", pairs, error)) << error;
  // The encryption settings turn from words into flags: AES gives "1" and NONE gives "0".
  const SetPairs expected = {{"kvmEnabled", "1"},    {"kvmMaxSessions", "4"},
                             {"kvmPort", "5900"},    {"vmMaxSessions", "1"},
                             {"kvmEncEnabled", "1"}, {"vmEnabled", "0"},
                             {"vmEncEnabled", "0"},  {"lowPowerUsbEnabled", "1"}};
  EXPECT_EQ(pairs, expected);
}

TEST(DefaultSettingsTest, AMissingKeyIsNamedAndNothingIsGiven) {
  const std::string text = kAll;
  for (const char* key : {"rp_int_kelm_port", "rp_str_media_encrypt", "vm_bool_enabled"}) {
    std::string without = text;
    // One character is overwritten: rp_int_kelm_port=5900 becomes #p_int_kelm_port=5900, which is
    // a comment.
    without.replace(without.find(key), 1, "#");
    // Filled beforehand, so that a parser which clears or partly fills its output before failing
    // is noticed.
    SetPairs pairs = {{"left", "alone"}};
    std::string error;
    EXPECT_FALSE(parseDefaultSettings(without, "defaults", pairs, error)) << key;
    EXPECT_EQ(error.find("defaults: no default for "), 0u) << error;
    EXPECT_EQ(pairs, (SetPairs{{"left", "alone"}}));
  }
}

TEST(DefaultSettingsTest, TheShippedFileHasAllEight) {
  SetPairs pairs;
  std::string error;
  ASSERT_TRUE(readDefaultSettings(RP_HOST_DEFAULTS, pairs, error)) << error;
  EXPECT_EQ(pairs.size(), 8u);
  EXPECT_FALSE(readDefaultSettings(std::string(RP_HOST_DEFAULTS) + ".none", pairs, error));
}

}  // namespace
