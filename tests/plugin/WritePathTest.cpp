// Set requests: privilege, validation, store writes, the change event and
// the side effects on the KVM control tool and the low-power marker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/SecurityException.h"
#include "platform/tlog/tlog_control.h"
#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "plugin/RPHandler.h"
#include "runtime/NumberFormatException.h"
#include "tests/plugin/PluginTestSupport.h"

namespace {

using plugin_test::EventWatch;
using plugin_test::PluginHost;

const char kEvent[] = "gui_event_rp_config_changed";
// Only whether this file exists matters: present means low-power USB is switched off, absent means
// on.
const char kMarker[] = "/mnt/jffs2/low_power_usb_disabled";

// What the store holds under `key`, as text; "-" when nothing is stored.
std::string stored(const char* key, int type) {
  // The type numbers are the ones the agent prints on its console: 2 for an integer, 3 for a
  // boolean; any other number is read as a text here.
  if (type == 2) {
    int value = 0;
    // The getter's result, not the value, tells a missing key from a zero: a stored 0 gives "0", a
    // failed read "-".
    return tov_config_get_int(key, &value) ? std::to_string(value) : "-";
  }
  if (type == 3) {
    bool value = false;
    return tov_config_get_bool(key, &value) ? (value ? "true" : "false") : "-";
  }
  // No size goes with the buffer, so it has to hold the longest text the getter writes: 64
  // characters and the terminator fit.
  char text[65] = {};
  return tov_config_get_str(key, text) ? text : "-";
}

// One expected store entry after a request; value is in the form stored() returns, so "-" asserts
// that the key is absent.
struct Stored {
  const char* key;
  int type;
  const char* value;
};

// Pre-processing reports a status after each name, the queue is then written in one go, and at
// most one event follows. Each row prepares the store, sends one request and checks all of these
// stages and the entries left in the store.
TEST(WritePathTest, ValuesAreValidatedConvertedAndWritten) {
  struct Case {
    const char* label;
    std::function<void()> before;
    SetRequest request;
    // One status for each name in the request, in order. The status word keeps a rejection: port
    // 70000 gives 2, and the valid kvmMaxSessions after it reports 2 as well, though its 3 is
    // stored.
    std::vector<int> preStatus;
    // 1 when the request went through, 2 when a value was rejected, even if other names were
    // written.
    int processStatus;
    std::vector<Stored> after;
    // Not above 1 in these rows, as a request announces its changes once. An integer or boolean
    // equal to the stored value adds none, but a text written again does.
    size_t events;
  };
  // Ports 1 and 65535 pass while 0 and 65536 are refused. Hex works for a port: 0x1BB is 256 + 176
  // + 11 = 443. Parsing stops at the first character that does not fit, so 4x stores 4. An
  // encryption switch stores NONE for 0 and AES for the other numbers tried, 1, 5 and -1. In the
  // row with abc and then 3 for one name, status 1 shows that abc was never parsed: both queued
  // entries carry 3 by then.
  const Case cases[] = {
      {"port 443 over 80",
       [] { tov_config_set_int("rp_int_kelm_port", 80, true); },
       {{"kvmPort", {"443"}}},
       {1},
       1,
       {{"rp_int_kelm_port", 2, "443"}},
       1},
      {"port 0",
       [] { tov_config_set_int("rp_int_kelm_port", 80, true); },
       {{"kvmPort", {"0"}}},
       {2},
       2,
       {{"rp_int_kelm_port", 2, "80"}},
       0},
      {"port 65536",
       [] { tov_config_set_int("rp_int_kelm_port", 80, true); },
       {{"kvmPort", {"65536"}}},
       {2},
       2,
       {{"rp_int_kelm_port", 2, "80"}},
       0},
      {"port 1", [] {}, {{"kvmPort", {"1"}}}, {1}, 1, {{"rp_int_kelm_port", 2, "1"}}, 1},
      {"port 65535",
       [] {},
       {{"kvmPort", {"65535"}}},
       {1},
       1,
       {{"rp_int_kelm_port", 2, "65535"}},
       1},
      {"port in hex", [] {}, {{"kvmPort", {"0x1BB"}}}, {1}, 1, {{"rp_int_kelm_port", 2, "443"}}, 1},
      {"a rejected port does not stop the others",
       [] {},
       {{"kvmPort", {"70000"}}, {"kvmMaxSessions", {"3"}}},
       {2, 2},
       2,
       {{"rp_int_kelm_port", 2, "-"}, {"rp_int_max_kvm_sessions", 2, "3"}},
       1},
      {"vm sessions -1",
       [] {},
       {{"vmMaxSessions", {"-1"}}},
       {1},
       1,
       {{"rp_int_max_vm_sessions", 2, "-1"}},
       1},
      {"video encryption on",
       [] {},
       {{"kvmEncEnabled", {"1"}}},
       {1},
       1,
       {{"rp_str_video_encrypt", 1, "AES"}},
       1},
      {"video encryption off",
       [] { tov_config_set_str("rp_str_video_encrypt", "AES", true); },
       {{"kvmEncEnabled", {"0"}}},
       {1},
       1,
       {{"rp_str_video_encrypt", 1, "NONE"}},
       1},
      {"media encryption -1",
       [] {},
       {{"vmEncEnabled", {"-1"}}},
       {1},
       1,
       {{"rp_str_media_encrypt", 1, "AES"}},
       1},
      {"media encryption 5",
       [] {},
       {{"vmEncEnabled", {"5"}}},
       {1},
       1,
       {{"rp_str_media_encrypt", 1, "AES"}},
       1},
      {"sessions 4x",
       [] {},
       {{"kvmMaxSessions", {"4x"}}},
       {1},
       1,
       {{"rp_int_max_kvm_sessions", 2, "4"}},
       1},
      {"only the first token counts",
       [] {},
       {{"kvmMaxSessions", {"6", "7"}}},
       {1},
       1,
       {{"rp_int_max_kvm_sessions", 2, "6"}},
       1},
      {"kvm enabled",
       [] { tov_config_set_bool("vkvm_bool_enabled", false, true); },
       {{"kvmEnabled", {"1"}}},
       {1},
       1,
       {{"vkvm_bool_enabled", 3, "true"}},
       1},
      {"unchanged integer",
       [] { tov_config_set_int("rp_int_max_kvm_sessions", 4, true); },
       {{"kvmMaxSessions", {"4"}}},
       {1},
       1,
       {{"rp_int_max_kvm_sessions", 2, "4"}},
       0},
      {"unchanged boolean",
       [] { tov_config_set_bool("vkvm_bool_enabled", true, true); },
       {{"kvmEnabled", {"1"}}},
       {1},
       1,
       {{"vkvm_bool_enabled", 3, "true"}},
       0},
      {"unchanged mode still counts",
       [] { tov_config_set_str("rp_str_video_encrypt", "AES", true); },
       {{"kvmEncEnabled", {"1"}}},
       {1},
       1,
       {{"rp_str_video_encrypt", 1, "AES"}},
       1},
      {"three changes, one event",
       [] {},
       {{"kvmMaxSessions", {"2"}}, {"kvmPort", {"5900"}}, {"vmMaxSessions", {"3"}}},
       {1, 1, 1},
       1,
       {{"rp_int_max_kvm_sessions", 2, "2"},
        {"rp_int_kelm_port", 2, "5900"},
        {"rp_int_max_vm_sessions", 2, "3"}},
       1},
      {"an unchanged record then a changed one",
       [] { tov_config_set_int("rp_int_max_kvm_sessions", 4, true); },
       {{"kvmMaxSessions", {"4"}}, {"vmMaxSessions", {"8"}}},
       {1, 1},
       1,
       {{"rp_int_max_vm_sessions", 2, "8"}},
       1},
      // The second write of a name given twice finds the value the first
      // one stored; the change is still announced.
      {"a changed name twice",
       [] { tov_config_set_int("rp_int_max_kvm_sessions", 2, true); },
       {{"kvmMaxSessions", {"abc"}}, {"kvmMaxSessions", {"3"}}},
       {1, 1},
       1,
       {{"rp_int_max_kvm_sessions", 2, "3"}},
       1},
      {"a changed boolean twice",
       [] { tov_config_set_bool("vkvm_bool_enabled", false, true); },
       {{"kvmEnabled", {"1"}}, {"kvmEnabled", {"1"}}},
       {1, 1},
       1,
       {{"vkvm_bool_enabled", 3, "true"}},
       1},
      {"an unchanged name twice",
       [] { tov_config_set_int("rp_int_max_kvm_sessions", 2, true); },
       {{"kvmMaxSessions", {"2"}}, {"kvmMaxSessions", {"2"}}},
       {1, 1},
       1,
       {{"rp_int_max_kvm_sessions", 2, "2"}},
       0},
      {"no token: nothing queued",
       [] {},
       {{"kvmPort", {}}},
       {1},
       1,
       {{"rp_int_kelm_port", 2, "-"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case, so that keys expected as "-" are not left over from an earlier
    // one.
    PluginHost host;
    // Comes after the host and before the watch: the value has to be in the new store, and nothing
    // the set-up does may be counted as an event.
    c.before();
    EventWatch watch;
    // 2 is the right to change settings; with it missing, pre-processing would end the request.
    auto connection = host.connect(2);
    RequestResult result = host.set(*connection, c.request);
    EXPECT_FALSE(result.failed()) << result.exception.message;
    std::vector<int> pre;
    for (const StatusReport& report : result.preProcess)
      pre.push_back(report.status);
    EXPECT_EQ(pre, c.preStatus);
    // A single report even for three names, because pre-processing runs for each name but the
    // queue is written once.
    ASSERT_EQ(result.process.size(), 1u);
    EXPECT_EQ(result.process[0].status, c.processStatus);
    ASSERT_EQ(result.postProcess.size(), 1u);
    // Holds for the rejected rows too: a status of 2 from the write does not carry over to
    // post-processing.
    EXPECT_EQ(result.postProcess[0].status, 1);
    for (const Stored& s : c.after)
      EXPECT_EQ(stored(s.key, s.type), s.value) << s.key;
    EXPECT_EQ(watch.events(), std::vector<std::string>(c.events, kEvent));
    EXPECT_EQ(watch.values(), std::vector<int>(c.events, 0));
    EXPECT_TRUE(result.pairs.empty());
  }
}

// Each type reaches the store through its own setter, with the store flag
// set, and only through that one.
TEST(WritePathTest, EachTypeGoesToItsOwnSetterWithTheStoreFlag) {
  struct Case {
    const char* name;
    const char* token;
    tov_fn setter;
    const char* key;
    int number;  // 0 for a text
  };
  // A boolean token is reduced to 0 or 1 before the setter sees it: 7 and -1 both arrive as 1.
  // Integers arrive parsed, 4x as 4 and 0x1BB as 443.
  const Case cases[] = {
      {"kvmEnabled", "7", TOV_FN_CONFIG_SET_BOOL, "vkvm_bool_enabled", 1},
      {"kvmEnabled", "0", TOV_FN_CONFIG_SET_BOOL, "vkvm_bool_enabled", 0},
      {"kvmEnabled", "-1", TOV_FN_CONFIG_SET_BOOL, "vkvm_bool_enabled", 1},
      {"kvmMaxSessions", "4x", TOV_FN_CONFIG_SET_INT, "rp_int_max_kvm_sessions", 4},
      {"kvmPort", "0x1BB", TOV_FN_CONFIG_SET_INT, "rp_int_kelm_port", 443},
      {"vmEncEnabled", "1", TOV_FN_CONFIG_SET_STR, "rp_str_media_encrypt", 0},
  };
  const tov_fn setters[] = {TOV_FN_CONFIG_SET_BOOL, TOV_FN_CONFIG_SET_INT, TOV_FN_CONFIG_SET_STR,
                            TOV_FN_CONFIG_SET_STR_CRYPT};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.token);
    PluginHost host;
    auto connection = host.connect(2);
    // Has to sit between connecting and the request: it clears the call counts, so that exactly
    // one call can be expected from the request alone.
    tov_control_reset();
    RequestResult result = host.set(*connection, {{c.name, {c.token}}});
    EXPECT_FALSE(result.failed()) << result.exception.message;
    for (tov_fn setter : setters)
      EXPECT_EQ(tov_control_calls(setter), setter == c.setter ? 1 : 0) << setter;
    tov_last_call last;
    ASSERT_EQ(tov_control_last_call(c.setter, &last), 1);
    EXPECT_STREQ(last.text, c.key);
    EXPECT_EQ(last.number, c.number);
    EXPECT_EQ(last.flag, 1);
  }
}

// Values that are no number for the switches leave preProcessSet through
// the host's value helpers: the request ends and nothing is written.
TEST(WritePathTest, SwitchValueThatIsNoNumberEndsTheRequest) {
  // kvmPort is among them because its range check needs a number at once; kvmMaxSessions is not,
  // since its text is queued and fails only in the write.
  for (const char* name : {"kvmEncEnabled", "vmEncEnabled", "kvmPort"}) {
    SCOPED_TRACE(name);
    PluginHost host;
    auto connection = host.connect(2);
    tov_control_reset();  // forgets subscribers too: watch from here on
    EventWatch watch;
    RequestResult result = host.set(*connection, {{name, {"yes"}}, {"vmMaxSessions", {"2"}}});
    EXPECT_EQ(result.exception.kind, RequestExceptionKind::NumberFormat);
    EXPECT_EQ(result.exception.stage, RequestStage::PreProcess);
    EXPECT_EQ(result.exception.name, name);
    EXPECT_TRUE(result.process.empty());
    EXPECT_EQ(tov_control_calls(TOV_FN_ANY), 0);
    EXPECT_TRUE(watch.events().empty());
  }
}

TEST(WritePathTest, WithoutTheRightNothingIsWritten) {
  // The last mask, ~2, has every bit set except the needed one, so it shows that no other right
  // makes up for it.
  for (int privileges : {0, 1, 4, ~2}) {
    SCOPED_TRACE(privileges);
    PluginHost host;
    tov_config_set_int("rp_int_kelm_port", 80, true);
    EventWatch watch;
    auto connection = host.connect(privileges);
    RequestResult result = host.set(*connection, {{"kvmPort", {"443"}}, {"kvmEncEnabled", {"1"}}});
    EXPECT_EQ(result.exception.kind, RequestExceptionKind::Security);
    EXPECT_EQ(result.exception.message, "Insufficient privileges.");
    EXPECT_EQ(result.exception.stage, RequestStage::PreProcess);
    EXPECT_EQ(result.exception.name, "kvmPort");
    EXPECT_TRUE(result.process.empty());
    EXPECT_EQ(stored("rp_int_kelm_port", 2), "80");
    EXPECT_EQ(stored("rp_str_video_encrypt", 1), "-");
    EXPECT_TRUE(watch.events().empty());
  }
}

// Only the one bit matters: masks with further rights may change settings.
TEST(WritePathTest, AnyMaskWithTheBitMayChangeSettings) {
  // Each contains bit 2: 3 is 2 + 1, 6 is 4 + 2, 0x102 is 256 + 2, and -1 has all bits set. A test
  // for equality with 2 would fail on four of them.
  for (int privileges : {2, 3, 6, 0x102, -1}) {
    SCOPED_TRACE(privileges);
    PluginHost host;
    EventWatch watch;
    auto connection = host.connect(privileges);
    RequestResult result = host.set(*connection, {{"kvmPort", {"443"}}});
    EXPECT_FALSE(result.failed()) << result.exception.message;
    EXPECT_EQ(stored("rp_int_kelm_port", 2), "443");
    EXPECT_EQ(watch.events(), std::vector<std::string>{kEvent});
  }
}

// Drives the agent without PluginHost, because the host would not pass on a name that no agent
// knows.
TEST(WritePathTest, ThePrivilegeIsTestedBeforeTheTableLookup) {
  char clientName[sizeof "privilege-test"] = "privilege-test";
  TOVClient client{clientName, 0};
  GUIDataServer server{client};
  TokenMap tokens;
  // Only this name has a token. kvmPort has none and must still end in the exception, so the right
  // is tested before the token is looked for too.
  tokens["notInTable"].emplace_back("1");
  for (const char* name : {"notInTable", "kvmPort"}) {
    SCOPED_TRACE(name);
    ConnectionHandler connection{server, 1};
    RPHandler handler(connection);
    DataAgent* agent = handler.findAgent("kvmPort");
    ::testing::internal::CaptureStdout();
    agent->initialize();
    try {
      agent->preProcessSet(name, tokens);
      ADD_FAILURE() << "no SecurityException";
    } catch (const SecurityException& e) {
      EXPECT_STREQ(e.getMessage(), "Insufficient privileges.");
    }
    ::testing::internal::GetCapturedStdout();
  }
  // With the right, a name the table lacks is passed over quietly.
  ConnectionHandler allowed{server, 2};
  RPHandler handler(allowed);
  DataAgent* agent = handler.findAgent("kvmPort");
  ::testing::internal::CaptureStdout();
  agent->initialize();
  EXPECT_EQ(agent->preProcessSet("notInTable", tokens), 1);
  const std::string console = ::testing::internal::GetCapturedStdout();
  // For a name in the table a second line, "RpAgent::preProcessSet for" and the name, would
  // follow; its absence shows that the lookup found nothing.
  EXPECT_EQ(console, "  RpAgent::preProcessSet\n");
}

TEST(WritePathTest, APortThatIsNoNumberGoesToTheHost) {
  PluginHost host;
  tov_config_set_int("rp_int_kelm_port", 80, true);
  EventWatch watch;
  auto connection = host.connect(2);
  // kvmMaxSessions passes pre-processing first, yet its 3 is never stored: writing starts only
  // after all names have been pre-processed, and kvmPort ends the request before that.
  RequestResult result = host.set(*connection, {{"kvmMaxSessions", {"3"}}, {"kvmPort", {"abc"}}});
  EXPECT_EQ(result.exception.kind, RequestExceptionKind::NumberFormat);
  EXPECT_EQ(result.exception.stage, RequestStage::PreProcess);
  EXPECT_EQ(result.exception.name, "kvmPort");
  EXPECT_TRUE(result.process.empty());
  EXPECT_EQ(stored("rp_int_kelm_port", 2), "80");
  EXPECT_EQ(stored("rp_int_max_kvm_sessions", 2), "-");
  EXPECT_TRUE(watch.events().empty());
}

// Unlike a port or a switch, a plain integer is not parsed in pre-processing. The text abc gets
// into the queue, fails there with status 2, and the record after it is still written and
// announced.
TEST(WritePathTest, AQueuedTextThatIsNoNumberLogsCannotParse) {
  PluginHost host;
  EventWatch watch;
  auto connection = host.connect(2);
  host.takeLog();
  TlogCapture tlog;
  RequestResult result =
      host.set(*connection, {{"kvmMaxSessions", {"abc"}}, {"vmMaxSessions", {"5"}}});
  EXPECT_FALSE(result.failed());
  EXPECT_EQ(result.process[0].status, 2);
  EXPECT_EQ(stored("rp_int_max_kvm_sessions", 2), "-");
  EXPECT_EQ(stored("rp_int_max_vm_sessions", 2), "5");
  EXPECT_EQ(watch.events(), std::vector<std::string>{kEvent});
  EXPECT_NE(host.console.find("  RpAgent::processSet set( rp_int_max_kvm_sessions, abc )\n"
                              "  RpAgent::processSet Cannot parse \"abc\" as an integer value.\n"
                              "  RpAgent::processSet set( rp_int_max_vm_sessions, 5 )\n"),
            std::string::npos)
      << host.console;
  const std::string error = "RpAgent::processSet Cannot parse \"abc\" as an integer value.\n";
  const auto lines = tlog.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 4);  // an error line
  // Only the end of the line is compared, which leaves room for whatever the logger puts in front.
  EXPECT_EQ(lines[0].line.substr(lines[0].line.size() - error.size()), error);
  const std::string log = host.takeLog();
  EXPECT_NE(log.find("RpAgent::processSet set( rp_int_max_vm_sessions, 5 )\n"), std::string::npos);
}

TEST(WritePathTest, ConsoleAndTraceLinesOfASet) {
  PluginHost host;
  auto connection = host.connect(2);
  host.takeLog();
  // vmMaxSessions comes without a token, so it passes pre-processing but queues nothing, and no
  // write line for it appears on the console.
  host.set(*connection, {{"kvmPort", {"443"}}, {"vmMaxSessions", {}}});
  // An exact match, so it also shows that the "Unable to get value" text goes to the log alone.
  EXPECT_EQ(host.console,
            "  RpAgent::preProcessSet\n"
            "RpAgent::preProcessSet for kvmPort\n"
            "  RpAgent::preProcessSet\n"
            "RpAgent::preProcessSet for vmMaxSessions\n"
            "  RpAgent::processSet set( rp_int_kelm_port, 443 )\n");
  const std::string log = host.takeLog();
  for (const char* line : {"RpAgent::processSet\n", "RpAgent::preProcessSet for kvmPort\n",
                           "RpAgent::preProcessSet Unable to get value for vmMaxSessions",
                           "RpAgent::processSet set( rp_int_kelm_port, 443 )\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST(WritePathTest, AFailedEventIsRetriedOnTheNextChangedRecord) {
  struct Case {
    const char* label;
    SetRequest request;
    size_t events;
  };
  // In the first row the send for kvmMaxSessions fails, then the change of vmMaxSessions tries
  // again and succeeds: one event. The second row has no further record to try again on, so its
  // change goes unannounced.
  const Case cases[] = {
      {"a second change retries", {{"kvmMaxSessions", {"2"}}, {"vmMaxSessions", {"3"}}}, 1},
      {"no second change, no event", {{"kvmMaxSessions", {"2"}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PluginHost host;
    EventWatch watch;
    auto connection = host.connect(2);
    tov_control_fail(TOV_FN_EVENT_TYPE_OCCURRED, 1, 1);
    TlogCapture tlog;
    RequestResult result = host.set(*connection, c.request);
    // The failed send does not show in the status; the error line looked for below is what tells
    // of it.
    EXPECT_EQ(result.postProcess[0].status, 1);
    EXPECT_EQ(watch.events(), std::vector<std::string>(c.events, kEvent));
    const std::string error =
        "RpAgent::postProcessSet Failed to send Remote Presence change event.\n";
    bool logged = false;
    for (const TlogRecord& record : tlog.lines()) {
      // The size test must come first: the subtraction is unsigned and would wrap for a line
      // shorter than the text.
      if (record.code == 4 && record.line.size() >= error.size() &&
          record.line.compare(record.line.size() - error.size(), error.size(), error) == 0) {
        logged = true;
      }
    }
    EXPECT_TRUE(logged);
  }
}

TEST(WritePathTest, TheStoreTextEndsTheWriteOfTheQueue) {
  PluginHost host;
  EventWatch watch;
  auto connection = host.connect(2);
  // The text setter's read is told twice that its buffer is too small.
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 200);
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 200);
  // The first text write throws, so vmEncEnabled is not written and post-processing, which sends
  // the event, does not run.
  RequestResult result = host.set(*connection, {{"kvmEncEnabled", {"1"}}, {"vmEncEnabled", {"1"}}});
  EXPECT_EQ(result.exception.kind, RequestExceptionKind::StoreText);
  EXPECT_EQ(result.exception.message, "Unable to retrieve property");
  EXPECT_EQ(result.exception.stage, RequestStage::Process);
  EXPECT_EQ(stored("rp_str_video_encrypt", 1), "-");
  EXPECT_EQ(stored("rp_str_media_encrypt", 1), "-");
  EXPECT_TRUE(result.postProcess.empty());
  EXPECT_TRUE(watch.events().empty());
}

TEST(WritePathTest, VirtualMediaRunsTheToolAndWritesNothing) {
  // Returns from the test when main() has not set up the private namespace, before the tool or the
  // marker is touched.
  SKIP_WITHOUT_PRIVATE_NAMESPACE();
  struct Case {
    const char* token;
    const char* call;
    const char* console;
  };
  // The non-zero numbers all enable: 7 and -1 run the same command as 1, and 0 disables. The
  // console texts run together since no line end follows the value.
  const Case cases[] = {
      {"1", "svcenable --type rm", "Got value for vmEnabled as 1Call zelt_cntrol to enable vmedia"},
      {"7", "svcenable --type rm", "Got value for vmEnabled as 7Call zelt_cntrol to enable vmedia"},
      {"-1", "svcenable --type rm",
       "Got value for vmEnabled as -1Call zelt_cntrol to enable vmedia"},
      {"0", "svcdisable --type rm",
       "Got value for vmEnabled as 0Call zelt_cntrol to disable vmedia"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    PluginHost host;
    // Discards calls journalled by an earlier case, so that the comparison below sees this
    // request's alone.
    plugin_test::takeToolCalls();
    EventWatch watch;
    auto connection = host.connect(2);
    RequestResult result = host.set(*connection, {{"vmEnabled", {c.token}}});
    EXPECT_FALSE(result.failed());
    EXPECT_EQ(plugin_test::takeToolCalls(), std::vector<std::string>{c.call});
    // A set of vmEnabled acts through the tool alone: the key that a get reads stays absent, and
    // no event follows.
    EXPECT_EQ(stored("vm_bool_enabled", 3), "-");
    EXPECT_TRUE(watch.events().empty());
    EXPECT_NE(host.console.find(c.console), std::string::npos) << host.console;
    EXPECT_EQ(host.console.find("processSet set("), std::string::npos);
  }
}

TEST(WritePathTest, VirtualMediaValueThatIsNoNumberRunsNothing) {
  SKIP_WITHOUT_PRIVATE_NAMESPACE();
  PluginHost host;
  plugin_test::takeToolCalls();
  auto connection = host.connect(2);
  RequestResult result = host.set(*connection, {{"vmEnabled", {"on"}}});
  EXPECT_EQ(result.exception.kind, RequestExceptionKind::NumberFormat);
  EXPECT_TRUE(plugin_test::takeToolCalls().empty());
}

TEST(WritePathTest, LowPowerUsbIsSwitchedAfterItsStoreWrite) {
  SKIP_WITHOUT_PRIVATE_NAMESPACE();
  struct Case {
    const char* label;
    bool storedBefore;
    bool markerBefore;
    const char* token;
    const char* storedAfter;
    bool markerAfter;
    std::vector<std::string> calls;
    size_t events;
  };
  // The marker, not the store, decides whether switching off does anything. Row one: false is
  // already stored, so no event, but the marker is missing, so it is made and recfg runs. Row two:
  // the marker is there, so the tool stays idle. Row three: the marker goes, recfg runs and the
  // changed value brings one event.
  const Case cases[] = {
      {"off, store already false", false, false, "0", "false", true, {"recfg"}, 0},
      {"off, already off", false, true, "0", "false", true, {}, 0},
      {"on", false, true, "1", "true", false, {"recfg"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PluginHost host;
    tov_config_set_bool("rp_bool_low_power_usb_enabled", c.storedBefore, true);
    // A marker may remain from an earlier case; removing it first lets markerBefore alone decide
    // the start.
    std::remove(kMarker);
    if (c.markerBefore) {
      FILE* marker = std::fopen(kMarker, "w");
      ASSERT_NE(marker, nullptr);
      std::fclose(marker);
    }
    plugin_test::takeToolCalls();
    EventWatch watch;
    auto connection = host.connect(2);
    RequestResult result = host.set(*connection, {{"lowPowerUsbEnabled", {c.token}}});
    EXPECT_FALSE(result.failed());
    EXPECT_EQ(stored("rp_bool_low_power_usb_enabled", 3), c.storedAfter);
    struct stat info;
    EXPECT_EQ(stat(kMarker, &info) == 0, c.markerAfter);
    EXPECT_EQ(plugin_test::takeToolCalls(), c.calls);
    EXPECT_EQ(watch.events(), std::vector<std::string>(c.events, kEvent));
  }
}

}  // namespace

namespace {

// Only lowPowerUsbEnabled runs the switch: another boolean name must leave
// the marker and the tool's journal alone, whatever the marker was.
TEST(WritePathTest, OtherBooleanNamesLeaveTheLowPowerSwitchAlone) {
  SKIP_WITHOUT_PRIVATE_NAMESPACE();
  for (const char* token : {"0", "1"}) {
    // Both marker states are tried, since a stray switch can go either way: with 0 it would create
    // a missing marker, with 1 it would remove an existing one.
    for (bool marker : {false, true}) {
      SCOPED_TRACE(std::string("kvmEnabled=") + token + (marker ? ", marker" : ", no marker"));
      PluginHost host;
      std::remove(kMarker);
      if (marker) {
        FILE* file = std::fopen(kMarker, "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
      }
      plugin_test::takeToolCalls();
      auto connection = host.connect(2);
      RequestResult result = host.set(*connection, {{"kvmEnabled", {token}}});
      EXPECT_FALSE(result.failed());
      EXPECT_EQ(stored("vkvm_bool_enabled", 3), token[0] == '1' ? "true" : "false");
      struct stat info;
      EXPECT_EQ(stat(kMarker, &info) == 0, marker);
      EXPECT_TRUE(plugin_test::takeToolCalls().empty());
    }
  }
}

// The value is checked in pre-processing: the request ends there, before
// any write and before the switch.
TEST(WritePathTest, LowPowerUsbValueThatIsNoNumberEndsTheRequest) {
  SKIP_WITHOUT_PRIVATE_NAMESPACE();
  PluginHost host;
  std::remove(kMarker);
  plugin_test::takeToolCalls();
  auto connection = host.connect(2);
  tov_control_reset();
  EventWatch watch;
  // The valid name goes first, which shows that a value already accepted is dropped when off ends
  // the request.
  RequestResult result =
      host.set(*connection, {{"kvmMaxSessions", {"2"}}, {"lowPowerUsbEnabled", {"off"}}});
  EXPECT_EQ(result.exception.kind, RequestExceptionKind::NumberFormat);
  EXPECT_EQ(result.exception.stage, RequestStage::PreProcess);
  EXPECT_EQ(result.exception.name, "lowPowerUsbEnabled");
  EXPECT_TRUE(result.process.empty());
  // Counted before stored() is called, because that reads the store and would add a call of its
  // own.
  EXPECT_EQ(tov_control_calls(TOV_FN_ANY), 0);
  EXPECT_EQ(stored("rp_int_max_kvm_sessions", 2), "-");
  struct stat info;
  EXPECT_NE(stat(kMarker, &info), 0);
  EXPECT_TRUE(plugin_test::takeToolCalls().empty());
  EXPECT_TRUE(watch.events().empty());
}

// A connection without the right runs no virtual-media command either.
TEST(WritePathTest, ReadOnlyVirtualMediaSetRunsNoCommand) {
  SKIP_WITHOUT_PRIVATE_NAMESPACE();
  // Both tokens are tried, since enabling and disabling run different commands.
  for (const char* token : {"0", "1"}) {
    SCOPED_TRACE(token);
    PluginHost host;
    plugin_test::takeToolCalls();
    auto connection = host.connect(0);
    RequestResult result = host.set(*connection, {{"vmEnabled", {token}}});
    EXPECT_EQ(result.exception.kind, RequestExceptionKind::Security);
    EXPECT_TRUE(plugin_test::takeToolCalls().empty());
  }
}

// A write the store refused is no change: no event for it. A refused text
// write is the agent's failed write (status 2); a refused typed write reads
// like an unchanged value, and only the client's error line tells it.
TEST(WritePathTest, AWriteTheStoreRefusedSendsNoEvent) {
  struct Case {
    const char* name;
    const char* token;
    tov_fn fn;
    int status;
    const char* key;
  };
  const Case cases[] = {
      {"kvmPort", "443", TOV_FN_CONFIG_SET_INT, 1, "rp_int_kelm_port"},
      {"kvmEnabled", "0", TOV_FN_CONFIG_SET_BOOL, 1, "vkvm_bool_enabled"},
      {"kvmEncEnabled", "0", TOV_FN_CONFIG_SET_STR, 2, "rp_str_video_encrypt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginHost host;
    auto connection = host.connect(2);
    tov_control_reset();
    EventWatch watch;
    // Refuses from the first call on without end, so a repeated write could not get through
    // either.
    tov_control_fail(c.fn, 1, TOV_FAIL_FOREVER);
    RequestResult result = host.set(*connection, {{c.name, {c.token}}});
    tov_control_reset();
    EXPECT_FALSE(result.failed());
    ASSERT_EQ(result.process.size(), 1u);
    EXPECT_EQ(result.process[0].status, c.status);
    EXPECT_TRUE(watch.events().empty());
    EXPECT_EQ(tov_control_calls(TOV_FN_EVENT_TYPE_OCCURRED), 0);
    const std::string log = host.takeLog();
    // The key in the message proves that the setter was reached and refused, not that the request
    // stopped earlier.
    EXPECT_NE(log.find(std::string("Failed to set a value for property: ") + c.key),
              std::string::npos)
        << log;
  }
}

}  // namespace
