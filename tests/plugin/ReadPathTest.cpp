// Get requests: store values turned into web texts, failed reads, the
// console and log lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/tlog/tlog_control.h"
#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "tests/plugin/PluginTestSupport.h"

namespace {

using plugin_test::PluginHost;

// Each case stores one typed value, fetches it by its web name and compares the text sent.
// Integers go out in decimal with their sign, booleans as 1 or 0. Of the encryption texts tried
// only the exact NONE gives 0; none and NONE with a trailing blank both give 1.
TEST(ReadPathTest, StoredValuesBecomeWebTexts) {
  struct Case {
    const char* label;
    std::function<void()> store;
    const char* name;
    const char* web;
  };
  const Case cases[] = {
      {"integer 4", [] { tov_config_set_int("rp_int_max_kvm_sessions", 4, true); },
       "kvmMaxSessions", "4"},
      {"negative integer", [] { tov_config_set_int("rp_int_max_vm_sessions", -12, true); },
       "vmMaxSessions", "-12"},
      {"port", [] { tov_config_set_int("rp_int_kelm_port", 5900, true); }, "kvmPort", "5900"},
      {"true", [] { tov_config_set_bool("vkvm_bool_enabled", true, true); }, "kvmEnabled", "1"},
      {"false", [] { tov_config_set_bool("vkvm_bool_enabled", false, true); }, "kvmEnabled", "0"},
      {"vm true", [] { tov_config_set_bool("vm_bool_enabled", true, true); }, "vmEnabled", "1"},
      {"low power false", [] { tov_config_set_bool("rp_bool_low_power_usb_enabled", false, true); },
       "lowPowerUsbEnabled", "0"},
      {"NONE", [] { tov_config_set_str("rp_str_video_encrypt", "NONE", true); }, "kvmEncEnabled",
       "0"},
      {"AES", [] { tov_config_set_str("rp_str_video_encrypt", "AES", true); }, "kvmEncEnabled",
       "1"},
      {"none in small letters", [] { tov_config_set_str("rp_str_media_encrypt", "none", true); },
       "vmEncEnabled", "1"},
      {"NONE with a blank", [] { tov_config_set_str("rp_str_media_encrypt", "NONE ", true); },
       "vmEncEnabled", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PluginHost host;
    // Has to follow the host's construction: the tests expect a new host to start with an empty
    // store, so a value set earlier could be lost.
    c.store();
    auto connection = host.connect(0);
    RequestResult result = host.get(*connection, {c.name});
    EXPECT_FALSE(result.failed());
    EXPECT_EQ(result.pairs, (std::vector<NameValue>{{c.name, c.web}}));
    ASSERT_EQ(result.process.size(), 1u);
    EXPECT_EQ(result.process[0].status, 1);
    ASSERT_EQ(result.preProcess.size(), 1u);
    EXPECT_EQ(result.preProcess[0].status, 1);
  }
}

// Both cases leave three good reads around one bad one. The bad name keeps its place in the answer
// with an empty text, and the names after it are still read and sent.
TEST(ReadPathTest, AFailedReadSendsTheEmptyValueAndTheOthersStillGo) {
  struct Case {
    const char* label;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"key never stored", [] {}},
      {"store refuses the read",
       [] {
         // A value is present here, so the empty text in the answer can come only from the refused
         // read and not from a missing key.
         tov_config_set_int("rp_int_max_vm_sessions", 9, true);
         tov_control_fail(TOV_FN_CONFIG_GET_INT, 2, 1);  // the second integer read
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PluginHost host;
    tov_config_set_int("rp_int_max_kvm_sessions", 4, true);
    tov_config_set_str("rp_str_video_encrypt", "AES", true);
    tov_config_set_int("rp_int_kelm_port", 443, true);
    // Armed before connecting, so the count of integer reads starts there: kvmMaxSessions is the
    // first, vmMaxSessions the second and fails, kvmEncEnabled is a text read, and kvmPort is the
    // third and succeeds again.
    c.fault();
    auto connection = host.connect(0);
    RequestResult result =
        host.get(*connection, {"kvmMaxSessions", "vmMaxSessions", "kvmEncEnabled", "kvmPort"});
    EXPECT_EQ(result.pairs, (std::vector<NameValue>{{"kvmMaxSessions", "4"},
                                                    {"vmMaxSessions", ""},
                                                    {"kvmEncEnabled", "1"},
                                                    {"kvmPort", "443"}}));
    ASSERT_EQ(result.process.size(), 1u);
    // One failed read of four is enough for status 3 on the whole request, while post-processing,
    // which sends the pairs, still reports 1.
    EXPECT_EQ(result.process[0].status, 3);
    ASSERT_EQ(result.postProcess.size(), 1u);
    EXPECT_EQ(result.postProcess[0].status, 1);
  }
}

TEST(ReadPathTest, AFailedTextReadIsCountedToo) {
  PluginHost host;
  // A successful read of NONE would answer 0, so the empty text below proves that a failed text
  // read is not taken for either switch position.
  tov_config_set_str("rp_str_media_encrypt", "NONE", true);
  tov_control_fail(TOV_FN_CONFIG_GET_STR, 1, 1);
  auto connection = host.connect(0);
  RequestResult result = host.get(*connection, {"vmEncEnabled"});
  EXPECT_EQ(result.pairs, (std::vector<NameValue>{{"vmEncEnabled", ""}}));
  EXPECT_EQ(result.process[0].status, 3);
}

TEST(ReadPathTest, UnknownNamesAreSkippedAndANameTwiceIsSentTwice) {
  PluginHost host;
  tov_config_set_int("rp_int_kelm_port", 443, true);
  auto connection = host.connect(0);
  // "kvmport" reaches no agent; the agent itself skips what its table lacks.
  RequestResult result = host.get(*connection, {"kvmPort", "kvmport", "kvmPort"});
  EXPECT_EQ(result.pairs, (std::vector<NameValue>{{"kvmPort", "443"}, {"kvmPort", "443"}}));
  EXPECT_EQ(result.unknownNames, (std::vector<std::string>{"kvmport"}));
  EXPECT_EQ(result.process[0].status, 1);

  // Goes to the agent directly, since the host hands no unknown name to it.
  DataAgent* agent = connection->getHandlers()[0]->findAgent("kvmPort");
  ::testing::internal::CaptureStdout();
  // Empties the queue the request above left behind; without this, processGet would read kvmPort
  // again and the check for no pairs would fail.
  agent->initialize();
  // A name missing from the table is no error: 1 comes back and nothing is queued, so the two
  // later steps have nothing to read or send.
  EXPECT_EQ(agent->preProcessGet("nothing", ""), 1);
  EXPECT_EQ(agent->processGet(), 1);
  EXPECT_EQ(agent->postProcessGet(connection->getConnectionHandler()), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(connection->getConnectionHandler().getSocket().takePairs().empty());
  // A name the table holds logs this text with its store key, as the log lines of the next test
  // show.
  EXPECT_EQ(host.takeLog().find("property found for nothing"), std::string::npos);
}

TEST(ReadPathTest, GetOfAllEightWritesTheConsoleAndLogLines) {
  PluginHost host;
  tov_config_set_bool("vkvm_bool_enabled", true, true);
  tov_config_set_int("rp_int_max_kvm_sessions", 2, true);
  tov_config_set_int("rp_int_kelm_port", 443, true);
  tov_config_set_int("rp_int_max_vm_sessions", 1, true);
  tov_config_set_str("rp_str_video_encrypt", "NONE", true);
  tov_config_set_bool("vm_bool_enabled", false, true);
  tov_config_set_str("rp_str_media_encrypt", "AES", true);
  tov_config_set_bool("rp_bool_low_power_usb_enabled", true, true);
  auto connection = host.connect(0);
  // Called for its effect: it clears what connecting logged, leaving only the request's lines for
  // the later check.
  host.takeLog();
  TlogCapture tlog;
  RequestResult result =
      host.get(*connection, {"kvmEnabled", "kvmMaxSessions", "kvmPort", "vmMaxSessions",
                             "kvmEncEnabled", "vmEnabled", "vmEncEnabled", "lowPowerUsbEnabled"});
  EXPECT_EQ(result.pairs, (std::vector<NameValue>{{"kvmEnabled", "1"},
                                                  {"kvmMaxSessions", "2"},
                                                  {"kvmPort", "443"},
                                                  {"vmMaxSessions", "1"},
                                                  {"kvmEncEnabled", "0"},
                                                  {"vmEnabled", "0"},
                                                  {"vmEncEnabled", "1"},
                                                  {"lowPowerUsbEnabled", "1"}}));
  EXPECT_EQ(result.process[0].status, 1);
  // Compared as a whole, so order, blanks and line ends all count. The index is the place in the
  // request's queue, and type is 3 for a boolean, 2 for an integer and 1 for a text.
  EXPECT_EQ(host.console,
            "  RpAgent::processGet()\n"
            " RpAgent::processing index 0=name(vkvm_bool_enabled), type(3)\n"
            " RpAgent::processing index 1=name(rp_int_max_kvm_sessions), type(2)\n"
            " RpAgent::processing index 2=name(rp_int_kelm_port), type(2)\n"
            " RpAgent::processing index 3=name(rp_int_max_vm_sessions), type(2)\n"
            " RpAgent::processing index 4=name(rp_str_video_encrypt), type(1)\n"
            " RpAgent::processing index 5=name(vm_bool_enabled), type(3)\n"
            " RpAgent::processing index 6=name(rp_str_media_encrypt), type(1)\n"
            " RpAgent::processing index 7=name(rp_bool_low_power_usb_enabled), type(3)\n"
            " RpAgent::postProcessGet\n");
  const std::string log = host.takeLog();
  for (const char* line :
       {"Call to RpAgent::initialize()\n", "RpAgent::preProcessGet for: kvmPort\n",
        "RpAgent::preProcessGet property found for kvmPort - rp_int_kelm_port\n",
        "RpAgent::processGet\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // Information and trace lines never reach the controller's log.
  EXPECT_TRUE(tlog.lines().empty());
}

}  // namespace
