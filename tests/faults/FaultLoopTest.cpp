// Every store call of a request made to fail in turn: for k = 1, 2, ... the
// k-th call fails (once alone, once with every call after it), until k
// passes the last call and the request runs clean. Each time the request
// must end soundly: a get shows a failed read as status 3 and an empty
// value and nothing else wrong; a set leaves each property at its old or
// its new value, never another, touches nothing it was not asked to, and
// logs the failed change event; and a later clean request works.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "low_power_usb_api/low_power_usb_api.h"
#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestDriver.h"
#include "platform/tlog/tlog_control.h"
#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "platform/tov/tov_events.h"
#include "plugin/RPHandlerFactory.h"
#include "runtime/ALog.h"
#include "runtime/TOVClient.h"
#include "tests/faults/FaultHost.h"

namespace faults_test {
namespace {

// Old value, new web value, the store text of each after the set.
struct Row {
  const char* name;
  const char* key;
  const char* oldText;  // as a get shows it
  const char* webValue;
  const char* newText;
};

const Row kRows[] = {
    {"kvmEnabled", "vkvm_bool_enabled", "0", "1", "1"},
    {"kvmMaxSessions", "rp_int_max_kvm_sessions", "2", "7", "7"},
    {"kvmPort", "rp_int_kelm_port", "5900", "443", "443"},
    {"kvmEncEnabled", "rp_str_video_encrypt", "0", "1", "1"},
    {"vmEnabled", "vm_bool_enabled", "1", "0", "1"},  // the set runs the tool, writes nothing
    {"vmMaxSessions", "rp_int_max_vm_sessions", "3", "5", "5"},
    {"vmEncEnabled", "rp_str_media_encrypt", "1", "0", "0"},
    {"lowPowerUsbEnabled", "rp_bool_low_power_usb_enabled", "1", "0", "0"},
};

enum class Mode { One, FromKOn };

const char* modeName(Mode mode) {
  return mode == Mode::One ? "call k alone" : "call k and every later one";
}

std::vector<std::string> allNames() {
  std::vector<std::string> names;
  for (const Row& row : kRows)
    names.push_back(row.name);
  return names;
}

SetRequest setAll() {
  SetRequest request;
  for (const Row& row : kRows)
    request.push_back({row.name, {row.webValue}});
  return request;
}

// The eight values as a get shows them, read with no fault armed.
std::map<std::string, std::string> shown(FaultHost& host) {
  tov_control_reset();
  std::unique_ptr<Connection> connection = host.connect(2);
  const RequestResult result = connection->get(allNames());
  std::map<std::string, std::string> values;
  for (const NameValue& pair : result.pairs)
    values[pair.first] = pair.second;
  return values;
}

void seedOld() {
  tov_config_set_bool("vkvm_bool_enabled", false, true);
  tov_config_set_int("rp_int_max_kvm_sessions", 2, true);
  tov_config_set_int("rp_int_kelm_port", 5900, true);
  tov_config_set_str("rp_str_video_encrypt", "NONE", true);
  tov_config_set_bool("vm_bool_enabled", true, true);
  tov_config_set_int("rp_int_max_vm_sessions", 3, true);
  tov_config_set_str("rp_str_media_encrypt", "AES", true);
  tov_config_set_bool("rp_bool_low_power_usb_enabled", true, true);
  tov_config_set_str("rp_unrelated_setting", "keep me", true);
}

// Store calls a request makes when nothing fails.
template <typename Run>
int cleanCalls(FaultHost& host, Run run) {
  host.fresh();
  seedOld();
  tov_control_reset();
  run();
  return tov_control_calls(TOV_FN_ANY);
}

class FaultLoopTest : public ::testing::TestWithParam<Mode> {
 protected:
  FaultHost host;
};

TEST_P(FaultLoopTest, GetShowsEachFailedReadAsStatusThreeAndAnEmptyValue) {
  const Mode mode = GetParam();
  const int calls = cleanCalls(host, [&] { host.connect(2)->get(allNames()); });
  ASSERT_GE(calls, 8) << "one read per property at least";
  for (int k = 1; k <= calls + 1; ++k) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", k = " + std::to_string(k));
    host.fresh();
    seedOld();
    std::unique_ptr<Connection> connection = host.connect(2);
    tov_control_reset();
    tov_control_fail(TOV_FN_ANY, k, mode == Mode::One ? 1 : TOV_FAIL_FOREVER);
    const RequestResult result = connection->get(allNames());
    tov_control_reset();

    ASSERT_FALSE(result.failed()) << requestExceptionKindName(result.exception.kind);
    ASSERT_EQ(result.pairs.size(), 8u);
    bool anyEmpty = false;
    int empty = 0;
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(result.pairs[i].first, kRows[i].name);
      if (result.pairs[i].second.empty()) {
        anyEmpty = true;
        ++empty;
      } else {
        EXPECT_EQ(result.pairs[i].second, kRows[i].oldText) << kRows[i].name << ": a wrong value";
      }
    }
    ASSERT_EQ(result.process.size(), 1u);
    EXPECT_EQ(result.process[0].status, anyEmpty ? 3 : 1);
    if (k > calls) {
      EXPECT_EQ(empty, 0) << "no fault fired, yet a value is missing";
    } else if (mode == Mode::One) {
      EXPECT_LE(empty, 1) << "one failed call emptied several values";
    }
    if (mode == Mode::FromKOn && k <= calls) {
      // Every read from the failing one on shows empty, in request order.
      bool seenEmpty = false;
      for (const NameValue& pair : result.pairs) {
        if (seenEmpty) {
          EXPECT_EQ(pair.second, "") << pair.first << " read after the failure";
        }
        seenEmpty = seenEmpty || pair.second.empty();
      }
    }
    // A clean request afterwards reads everything.
    const std::map<std::string, std::string> after = shown(host);
    for (const Row& row : kRows)
      EXPECT_EQ(after.at(row.name), row.oldText) << row.name;
  }
}

TEST_P(FaultLoopTest, SetLeavesEachValueOldOrNewAndTouchesNothingElse) {
  const Mode mode = GetParam();
  const int calls = cleanCalls(host, [&] { host.connect(2)->set(setAll()); });
  ASSERT_GE(calls, 8) << "a set writes seven values and sends an event";
  for (int k = 1; k <= calls + 1; ++k) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", k = " + std::to_string(k));
    host.fresh();
    seedOld();
    const EventCount events;
    std::unique_ptr<Connection> connection = host.connect(2);
    tov_control_reset();
    tov_control_fail(TOV_FN_ANY, k, mode == Mode::One ? 1 : TOV_FAIL_FOREVER);
    const int lowPowerSwitches = host.lowPowerSwitches();
    std::string log;  // the warnings and errors that reached the controller's log
    RequestResult result;
    {
      TlogCapture tlog;
      result = connection->set(setAll());
      for (const TlogRecord& record : tlog.lines())
        log += record.line;
    }
    tov_control_reset();

    ASSERT_FALSE(result.failed()) << requestExceptionKindName(result.exception.kind);
    ASSERT_EQ(result.process.size(), 1u);
    // A text write the store refused is the agent's failed write (status
    // 2); a refused typed write reads like an unchanged value to it.
    const bool textRefused = log.find("RpAgent::processSet failed to set") != std::string::npos;
    EXPECT_EQ(result.process[0].status, textRefused ? 2 : 1);
    ASSERT_EQ(result.postProcess.size(), 1u);
    EXPECT_EQ(result.postProcess[0].status, 1);

    const std::map<std::string, std::string> after = shown(host);
    int unchanged = 0;
    for (const Row& row : kRows) {
      const std::string& value = after.at(row.name);
      EXPECT_TRUE(value == row.oldText || value == row.newText)
          << row.name << " holds \"" << value << "\"";
      if (value != row.newText)
        ++unchanged;
      // Every write the store refused is said, by its key, at ERROR.
      if (value != row.newText && std::string(row.name) != "vmEnabled") {
        EXPECT_NE(log.find(std::string("Failed to set a value for property: ") + row.key),
                  std::string::npos)
            << row.name << " was not written, and no error line says so:\n"
            << log;
      }
    }
    const bool anyWritten = unchanged < static_cast<int>(sizeof kRows / sizeof kRows[0]) - 1;
    if (mode == Mode::FromKOn) {
      // Values are written in request order: once one write is lost, every
      // later one is too.
      bool lost = false;
      for (const Row& row : kRows) {
        const bool isNew = after.at(row.name) == row.newText;
        if (lost && std::string(row.oldText) != row.newText) {
          EXPECT_FALSE(isNew) << row.name << " written after an earlier write failed";
        }
        lost = lost || !isNew;
      }
    }
    char other[128] = {};
    ASSERT_NE(tov_config_get_str("rp_unrelated_setting", other), 0);
    EXPECT_STREQ(other, "keep me");

    if (k > calls) {
      EXPECT_EQ(unchanged, 0) << "no fault fired, yet a value was not written";
      EXPECT_EQ(events.count(), 1);
    } else if (mode == Mode::One) {
      EXPECT_LE(unchanged, 1) << "one failed call lost several writes";
    }
    EXPECT_LE(events.count(), 1) << "one request, one event at most";
    if (events.count() == 0 && anyWritten) {
      EXPECT_NE(log.find("RpAgent::postProcessSet Failed to send Remote Presence change event."),
                std::string::npos)
          << "a lost event must be logged:\n"
          << log;
    }
    const bool eventFailed =
        log.find("RpAgent::postProcessSet Failed to send Remote Presence change event.") !=
        std::string::npos;
    if (mode == Mode::One && eventFailed) {
      EXPECT_EQ(events.count(), 1) << "the next changed record retries the event";
    }
    // The low-power mode follows the request whatever the store did.
    EXPECT_EQ(host.lowPowerSwitches(), lowPowerSwitches + 1);
    EXPECT_EQ(is_low_power_usb_enabled(), 0);
    // vmEnabled starts the tool, once, in every run.
    EXPECT_EQ(host.takeCommands(),
              std::vector<std::string>{"/sbin/zelt_control svcdisable --type rm"});

    // A clean set afterwards writes everything and announces it.
    const EventCount cleanEvents;
    tov_control_reset();
    const RequestResult clean = host.connect(2)->set(setAll());
    EXPECT_FALSE(clean.failed());
    host.takeCommands();
    const std::map<std::string, std::string> written = shown(host);
    for (const Row& row : kRows)
      EXPECT_EQ(written.at(row.name), row.newText) << row.name;
    EXPECT_EQ(cleanEvents.count(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultLoopTest, ::testing::Values(Mode::One, Mode::FromKOn),
                         [](const ::testing::TestParamInfo<Mode>& param) {
                           return param.param == Mode::One ? std::string("FailOneCall")
                                                           : std::string("FailFromCallKOn");
                         });

}  // namespace
}  // namespace faults_test
