// The manager beyond its settings: identity, the clock (shown, never set,
// outside the ETag), and the two reset actions with their parameters.
#include <gtest/gtest.h>

#include <regex>

#include "tests/host/redfish/ServiceFixture.h"

namespace {

using nlohmann::json;

// Drives the service through HTTP-style requests over an in-memory backend and judges both the
// replies and what the backend was asked to do. The clock tests use a second service, built on the
// same backend but with a ticking clock, so a change made through either service shows in
// backend.values. The action tests run one table of request bodies twice, first as an
// administrator and then as callers without the right, and read the backend's call counters to
// tell a refused action from one carried out.
const char kReset[] = "/redfish/v1/Managers/bmc/Actions/Manager.Reset";
const char kResetToDefaults[] = "/redfish/v1/Managers/bmc/Actions/Manager.ResetToDefaults";

// A clock that moves one second at every reading, so two reads of the
// manager never show the same time.
class ManagerTest : public ServiceFixture {
 protected:
  // The base fixture is built first, so backend already exists when the second service takes it.
  // Both services then work on one set of settings.
  ManagerTest() : clocked(backend, clockedConfig(seconds)) {}

  // Static because it runs in the constructor's initialiser list and needs nothing of the object
  // but the counter. That comes by reference: a copy would leave the fixture's own member standing
  // still.
  static redfish::ServiceConfig clockedConfig(long long& seconds) {
    redfish::ServiceConfig config = testConfig();
    // The post-increment hands out the present value and then moves on: the first reading gives
    // 1700000000, the next 1700000001. The lambda refers to the fixture's member, so the
    // configuration must not be used after the fixture is gone.
    config.unixClock = [&seconds] { return seconds++; };
    return config;
  }

  // The counterpart of the fixture's call() for the service with the moving clock. It keeps the
  // HTTP response of the answer and drops the rest, which these tests do not need.
  http::Response clockedCall(const std::string& method, const std::string& target,
                             const std::string& body = "", http::Headers headers = {},
                             const redfish::Caller& who = admin()) {
    return clocked.handle(redfishRequest(method, target, body, std::move(headers)), who).response;
  }

  // Must stay declared above clocked: members are initialised in the order of declaration, and the
  // service's configuration refers to this counter.
  long long seconds = 1700000000;
  redfish::Service clocked;
};

TEST_F(ManagerTest, TheManagerShowsItsIdentityAndTheServiceRootsUuid) {
  const json manager = bodyOf(get(kManager));
  EXPECT_EQ(manager["UUID"], testConfig().uuid);
  // The service root and the manager have to name the same UUID, so a client can tell that both
  // belong to one service.
  EXPECT_EQ(manager["UUID"], bodyOf(get("/redfish/v1/"))["UUID"]);
  EXPECT_EQ(manager["FirmwareVersion"], RP_TEST_LIBRARY_VERSION);
  EXPECT_EQ(manager["Model"], "rp-host");
  EXPECT_TRUE(manager["Links"].is_object());
  EXPECT_EQ(manager["Actions"]["#Manager.Reset"]["target"], kReset);
  // The whole array is compared, so offering a second reset type would fail here as surely as
  // dropping this one.
  EXPECT_EQ(manager["Actions"]["#Manager.Reset"]["ResetType@Redfish.AllowableValues"],
            json({"GracefulRestart"}));
  // ResetAll would take the accounts too: never offered.
  EXPECT_EQ(manager["Actions"]["#Manager.ResetToDefaults"]["target"], kResetToDefaults);
  EXPECT_EQ(manager["Actions"]["#Manager.ResetToDefaults"]["ResetType@Redfish.AllowableValues"],
            json({"PreserveNetworkAndUsers"}));
}

TEST_F(ManagerTest, TheClockIsShownInItsOffsetAndTheEtagDoesNotFollowIt) {
  const http::Response first = clockedCall("GET", kManager);
  const http::Response second = clockedCall("GET", kManager);
  const json shown = bodyOf(first);
  const std::string dateTime = shown["DateTime"];
  const std::string offset = shown["DateTimeLocalOffset"];
  // regex_match has to cover the whole string, so a time ending in Z or carrying fractions of a
  // second fails: a numeric offset is required.
  EXPECT_TRUE(
      std::regex_match(dateTime, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[-+]\d\d:\d\d)")))
      << dateTime;
  EXPECT_TRUE(std::regex_match(offset, std::regex(R"([-+][01]\d:[0-5]\d)"))) << offset;
  // An offset such as +01:00 is six characters long, so the last six of DateTime must repeat
  // DateTimeLocalOffset.
  EXPECT_EQ(dateTime.substr(dateTime.size() - 6), offset);
  // Shows that the clock did move between the two reads. Without this the equal tags below would
  // prove nothing.
  EXPECT_NE(bodyOf(second)["DateTime"], shown["DateTime"]);
  // ASSERT rather than EXPECT, because the pointers are dereferenced below and a missing header
  // would crash the test.
  ASSERT_NE(first.findHeader("ETag"), nullptr);
  ASSERT_NE(second.findHeader("ETag"), nullptr);
  EXPECT_EQ(*first.findHeader("ETag"), *second.findHeader("ETag"));
  // A client that read the manager may change it with the tag it got.
  const http::Response changed =
      clockedCall("PATCH", kManager, json{{"GraphicalConsole", {{"ServiceEnabled", false}}}}.dump(),
                  {{"If-Match", *first.findHeader("ETag")}});
  // By now the clock has moved past the time in the first reply. Were the time part of the tag,
  // this If-Match would no longer hold and the change would be refused.
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(backend.values["kvmEnabled"], "0");
}

TEST_F(ManagerTest, APatchOfTheClockIsDeclinedAndNothingIsSet) {
  for (const json& body :
       {json{{"DateTime", "2030-01-01T00:00:00+00:00"}}, json{{"DateTimeLocalOffset", "+01:00"}}}) {
    const http::Response reply = patch(kManager, body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(messageIds(reply), std::vector<std::string>{"Base.1.22.PropertyNotWritable"}) << body;
  }
  // Has to be checked before the mixed request below, which does apply a setting.
  EXPECT_EQ(backend.applyCalls, 0);
  // Beside a writable property the clock is refused and the rest applied.
  const http::Response mixed = patch(kManager, {{"DateTime", "2030-01-01T00:00:00+00:00"},
                                                {"GraphicalConsole", {{"ServiceEnabled", false}}}});
  // The status is 200, not 400, because part of the request was carried out; the message in the
  // body tells which part was not.
  EXPECT_EQ(mixed.status, 200);
  EXPECT_EQ(messageIds(mixed), std::vector<std::string>{"Base.1.22.PropertyNotWritable"});
  EXPECT_EQ(backend.values["kvmEnabled"], "0");
}

// One request to an action and what must come of it. The messageId leaves out the Base.1.22.
// prefix, which the test puts in front.
struct ActionCase {
  const char* label;
  const char* target;
  const char* body;
  int status;
  const char* messageId;  // of the error; "" for none
  bool acted;             // the restart asked for, or the defaults set
};

// ResetType may be left out for a restart, even with no body at all, but not for the reset to
// defaults, where its absence is ActionParameterMissing. A parameter the action does not know is
// refused even beside a valid ResetType.
const ActionCase kActionCases[] = {
    {"RestartGraceful", kReset, R"({"ResetType":"GracefulRestart"})", 204, "", true},
    {"RestartWithoutType", kReset, "", 204, "", true},
    {"RestartEmptyObject", kReset, "{}", 204, "", true},
    {"RestartForced", kReset, R"({"ResetType":"ForceRestart"})", 400,
     "ActionParameterValueNotInList", false},
    {"RestartNumber", kReset, R"({"ResetType":1})", 400, "ActionParameterValueTypeError", false},
    {"RestartUnknown", kReset, R"({"ResetType":"GracefulRestart","Delay":5})", 400,
     "ActionParameterUnknown", false},
    {"RestartMalformed", kReset, "{", 400, "MalformedJSON", false},
    {"Defaults", kResetToDefaults, R"({"ResetType":"PreserveNetworkAndUsers"})", 204, "", true},
    {"DefaultsWithoutType", kResetToDefaults, "{}", 400, "ActionParameterMissing", false},
    {"DefaultsAll", kResetToDefaults, R"({"ResetType":"ResetAll"})", 400,
     "ActionParameterValueNotInList", false},
    {"DefaultsNetwork", kResetToDefaults, R"({"ResetType":"PreserveNetwork"})", 400,
     "ActionParameterValueNotInList", false},
};

class ManagerActionTest : public ServiceFixture, public ::testing::WithParamInterface<ActionCase> {
 protected:
  // Two settings start away from their defaults, the port at 6000 instead of 5900 and
  // lowPowerUsbEnabled at 0 instead of 1, so a reset leaves a visible change.
  ManagerActionTest() {
    backend.defaults =
        SetPairs{{"kvmEnabled", "1"},    {"kvmMaxSessions", "4"},    {"kvmPort", "5900"},
                 {"vmMaxSessions", "1"}, {"kvmEncEnabled", "1"},     {"vmEnabled", "1"},
                 {"vmEncEnabled", "0"},  {"lowPowerUsbEnabled", "1"}};
    backend.values["kvmPort"] = "6000";
    backend.values["lowPowerUsbEnabled"] = "0";
  }
  // Looks at both counters, so one check serves the restart rows and the defaults rows, and also
  // catches a request that sets off the other action.
  bool acted() const { return backend.restartCalls > 0 || backend.applyCalls > 0; }
};

TEST_P(ManagerActionTest, TheResetTypeDecidesTheAnswer) {
  const ActionCase& c = GetParam();
  const http::Response reply = call("POST", c.target, admin(), c.body);
  EXPECT_EQ(reply.status, c.status) << reply.body;
  // Rows that succeed have an empty messageId and a 204 reply, so there is no message to compare.
  if (*c.messageId != '\0') {
    EXPECT_EQ(messageIds(reply), std::vector<std::string>{std::string("Base.1.22.") + c.messageId});
  }
  // For the refused rows this matters as much as the status: an error reply must not hide an
  // action that was carried out all the same.
  EXPECT_EQ(acted(), c.acted);
}

// Runs over the malformed and invalid bodies too, and they also give 403: the caller's right is
// decided before the body, so such a caller learns nothing about the parameters.
TEST_P(ManagerActionTest, AnOperatorMayNotActAndNothingHappens) {
  const ActionCase& c = GetParam();
  EXPECT_EQ(call("POST", c.target, operatorCaller(), c.body).status, 403);
  EXPECT_EQ(call("POST", c.target, viewer(), c.body).status, 403);
  EXPECT_FALSE(acted());
}

INSTANTIATE_TEST_SUITE_P(Actions, ManagerActionTest, ::testing::ValuesIn(kActionCases),
                         [](const ::testing::TestParamInfo<ActionCase>& param) {
                           // The label becomes the end of the test's name, so labels must be
                           // unique and hold only letters, digits and underscores, as GoogleTest
                           // demands.
                           return std::string(param.param.label);
                         });

// A TEST_F on the parameterised fixture: it runs once with the fixture's settings and has no
// parameter, so GetParam() must not be called here.
TEST_F(ManagerActionTest, ResetToDefaultsSetsTheEightInOneRequest) {
  const http::Response reply =
      call("POST", kResetToDefaults, admin(), R"({"ResetType":"PreserveNetworkAndUsers"})");
  ASSERT_EQ(reply.status, 204) << reply.body;
  // One call carrying all pairs, not one call for each setting.
  EXPECT_EQ(backend.applyCalls, 1);
  ASSERT_EQ(backend.appliedPairs.size(), 1u);
  EXPECT_EQ(backend.appliedPairs[0], *backend.defaults);
  EXPECT_EQ(backend.values["kvmPort"], "5900");
  EXPECT_EQ(backend.values["lowPowerUsbEnabled"], "1");
}

TEST_F(ManagerActionTest, ResetToDefaultsTellsWhichSettingsTheStoreRefused) {
  // The outcome is forced because 5900 is within the port range and the fake's own rule would
  // accept it.
  backend.forcedOutcomes["kvmPort"] = SetOutcome::Rejected;
  const http::Response partly =
      call("POST", kResetToDefaults, admin(), R"({"ResetType":"PreserveNetworkAndUsers"})");
  EXPECT_EQ(partly.status, 200) << partly.body;
  EXPECT_EQ(messageIds(partly), std::vector<std::string>{"Base.1.22.PropertyValueOutOfRange"});
  // The refused setting is reported by its place in the network protocol resource, though the
  // request went to an action of the manager.
  EXPECT_EQ(bodyOf(partly)["@Message.ExtendedInfo"][0]["RelatedProperties"],
            json({"#/KVMIP/Port"}));
}

TEST_F(ManagerActionTest, NoDefaultsOrNoRestartIsAFailureNotASuccess) {
  backend.defaults.reset();
  EXPECT_EQ(
      call("POST", kResetToDefaults, admin(), R"({"ResetType":"PreserveNetworkAndUsers"})").status,
      500);
  // With no defaults to be had, the service must stop before it writes a setting.
  EXPECT_EQ(backend.applyCalls, 0);
  backend.restartPossible = false;
  EXPECT_EQ(call("POST", kReset, admin(), R"({"ResetType":"GracefulRestart"})").status, 500);
}

TEST_F(ManagerActionTest, TheActionsTakeOnlyPost) {
  for (const char* target : {kReset, kResetToDefaults}) {
    const http::Response reply = get(target);
    EXPECT_EQ(reply.status, 405) << target;
    ASSERT_NE(reply.findHeader("Allow"), nullptr);
    EXPECT_EQ(*reply.findHeader("Allow"), "POST");
  }
  // The action exists only below the one manager, so a wrong manager name is 404 even for POST by
  // an administrator.
  EXPECT_EQ(call("POST", "/redfish/v1/Managers/other/Actions/Manager.Reset", admin(), "{}").status,
            404);
  EXPECT_FALSE(acted());
}

}  // namespace
