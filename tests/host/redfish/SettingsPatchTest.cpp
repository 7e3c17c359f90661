// PATCH of the manager and its network protocol: each class of property
// that cannot be set gets its own Base message pointing at it, the rest
// goes through one set request, and the answer tells applied from not.
#include <gtest/gtest.h>

#include "host/redfish/ETag.h"
#include "host/redfish/Messages.h"
#include "host/redfish/SettingsPatch.h"
#include "tests/host/redfish/ServiceFixture.h"

using nlohmann::json;

namespace {

// These tests look at a PATCH from both ends: the status and messages the client gets, and what
// the fake backend recorded. appliedPairs holds one list of name and value pairs for each set
// request, so its size shows whether a PATCH was split.
class SettingsPatchTest : public ServiceFixture {};

// The rows of this type mark where one message gives way to another. For a port, 443.5 and "443"
// have the wrong type, while 0 and 65536 lie just outside 1 to 65535. A number of twenty nines no
// longer fits 64 bits and is still out of range, not of a wrong type. For a session limit
// 2147483648 is one too many.
struct RefusedCase {
  const char* resource;
  // Kept as raw text, so that numbers reach the service's parser exactly as they are written here.
  const char* body;
  const char* messageId;
  const char* pointer;  // RelatedProperties[0] and the property argument
};

// Each body holds one valid change besides the bad property, so the answer
// is 200 with the bad one's message and the valid one applied.
const RefusedCase kRefused[] = {
    {kNetworkProtocol, R"({"KVMIP":{"Port":443},"Bogus":1})", "Base.1.22.PropertyUnknown",
     "#/Bogus"},
    {kNetworkProtocol, R"({"KVMIP":{"Port":443,"Bogus":true}})", "Base.1.22.PropertyUnknown",
     "#/KVMIP/Bogus"},
    {kManager, R"({"GraphicalConsole":{"ServiceEnabled":false,"MaxConcurrentSessions":3}})",
     "Base.1.22.PropertyNotWritable", "#/GraphicalConsole/MaxConcurrentSessions"},
    {kManager, R"({"GraphicalConsole":{"ServiceEnabled":false},"ManagerType":"BMC"})",
     "Base.1.22.PropertyNotWritable", "#/ManagerType"},
    {kManager, R"({"GraphicalConsole":{"ServiceEnabled":false,"ConnectTypesSupported":["KVMIP"]}})",
     "Base.1.22.PropertyNotWritable", "#/GraphicalConsole/ConnectTypesSupported"},
    {kManager, R"({"GraphicalConsole":{"ServiceEnabled":false},"Id":"other"})",
     "Base.1.22.PropertyNotWritable", "#/Id"},
    {kManager, R"({"GraphicalConsole":{"ServiceEnabled":false},"Oem":{"Other":{"A":1}}})",
     "Base.1.22.PropertyUnknown", "#/Oem/Other"},
    {kNetworkProtocol, R"({"KVMIP":{"Port":443,"ProtocolEnabled":"yes"}})",
     "Base.1.22.PropertyValueTypeError", "#/KVMIP/ProtocolEnabled"},
    {kNetworkProtocol, R"({"KVMIP":{"ProtocolEnabled":false,"Port":"443"}})",
     "Base.1.22.PropertyValueTypeError", "#/KVMIP/Port"},
    {kNetworkProtocol, R"({"KVMIP":{"ProtocolEnabled":false,"Port":443.5}})",
     "Base.1.22.PropertyValueTypeError", "#/KVMIP/Port"},
    {kNetworkProtocol, R"({"KVMIP":{"ProtocolEnabled":false,"Port":null}})",
     "Base.1.22.PropertyValueTypeError", "#/KVMIP/Port"},
    {kNetworkProtocol, R"({"KVMIP":{"Port":443},"VirtualMedia":5})",
     "Base.1.22.PropertyValueTypeError", "#/VirtualMedia"},
    {kNetworkProtocol, R"({"KVMIP":{"ProtocolEnabled":false,"Port":0}})",
     "Base.1.22.PropertyValueOutOfRange", "#/KVMIP/Port"},
    {kNetworkProtocol, R"({"KVMIP":{"ProtocolEnabled":false,"Port":65536}})",
     "Base.1.22.PropertyValueOutOfRange", "#/KVMIP/Port"},
    {kNetworkProtocol, R"({"KVMIP":{"ProtocolEnabled":false,"Port":99999999999999999999}})",
     "Base.1.22.PropertyValueOutOfRange", "#/KVMIP/Port"},
    {kManager,
     R"({"GraphicalConsole":{"ServiceEnabled":false},"Oem":{"RemotePresence":{"KvmMaxSessions":2147483648}}})",
     "Base.1.22.PropertyValueOutOfRange", "#/Oem/RemotePresence/KvmMaxSessions"},
    {kManager,
     R"({"GraphicalConsole":{"ServiceEnabled":false},"Oem":{"RemotePresence":{"LowPowerUsbEnabled":1}}})",
     "Base.1.22.PropertyValueTypeError", "#/Oem/RemotePresence/LowPowerUsbEnabled"},
};

TEST_F(SettingsPatchTest, EachRefusedPropertyGetsItsMessageAndTheRestIsApplied) {
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.body);
    // With a new backend for every row the setting still has its starting value, and appliedPairs
    // holds this row's request alone.
    FakeBackend fresh;
    redfish::Service own(fresh, testConfig());
    // The request is made without its body because redfishRequest() types a body as JSON when it
    // gets one. Setting the body afterwards leaves the request without a Content-Type.
    http::Request request = redfishRequest("PATCH", c.resource);
    request.body = c.body;  // untyped: taken as JSON
    http::Response r = own.handle(request, admin()).response;
    // A 200 although a property was refused: the status turns to 400 when nothing at all could be
    // applied. The messages then stand beside the resource's own properties and not under "error".
    ASSERT_EQ(r.status, 200) << r.body;
    json body = json::parse(r.body);
    ASSERT_EQ(body["@Message.ExtendedInfo"].size(), 1u) << r.body;
    const json& message = body["@Message.ExtendedInfo"][0];
    EXPECT_EQ(message["MessageId"], c.messageId);
    EXPECT_EQ(message["RelatedProperties"], json::array({c.pointer}));
    // The pointer also has to appear in the readable text, so that a person reading the message
    // alone can find the property.
    EXPECT_NE(message["Message"].get<std::string>().find(c.pointer), std::string::npos)
        << message["Message"];
    EXPECT_FALSE(message["Resolution"].get<std::string>().empty());
    // One set request, without the refused property.
    ASSERT_EQ(fresh.appliedPairs.size(), 1u);
    // One pair is the valid change. A second would mean that the refused property had been sent to
    // the backend after all.
    EXPECT_EQ(fresh.appliedPairs[0].size(), 1u);
  }
}

TEST_F(SettingsPatchTest, MessageArgumentsCarryTheValueAsGiven) {
  http::Response r = patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":70000}})"));
  // The port is the one property sent and it is refused, so nothing is applied and the answer is
  // an error body, unlike the mixed requests above.
  ASSERT_EQ(r.status, 400) << r.body;
  const json message = bodyOf(r)["error"]["@Message.ExtendedInfo"][0];
  // The value comes first and the pointer second, the order in which the text below uses them. The
  // number is given as a string.
  EXPECT_EQ(message["MessageArgs"], json::array({"70000", "#/KVMIP/Port"}));
  EXPECT_EQ(message["Message"],
            "The value '70000' for the property #/KVMIP/Port is not in the supported range of "
            "acceptable values.");
  EXPECT_EQ(message["Severity"], "Warning");
}

TEST_F(SettingsPatchTest, AFullyAppliedPatchAnswersTheResourceAsReadBack) {
  http::Response r =
      patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":443,"ProtocolEnabled":false},
                            "VirtualMedia":{"ProtocolEnabled":false}})"));
  ASSERT_EQ(r.status, 200) << r.body;
  json body = bodyOf(r);
  EXPECT_FALSE(body.contains("@Message.ExtendedInfo"));
  // The values come from the resource after the change, as a GET would show it, so a client need
  // not ask again.
  EXPECT_EQ(body["KVMIP"]["Port"], 443);
  EXPECT_EQ(body["KVMIP"]["ProtocolEnabled"], false);
  EXPECT_EQ(body["VirtualMedia"]["ProtocolEnabled"], false);
  ASSERT_EQ(backend.appliedPairs.size(), 1u);
  // The pairs follow the names in the body, which patch() sends sorted: KVMIP before VirtualMedia,
  // and Port before ProtocolEnabled within it. A boolean goes to the backend as "0" or "1", a
  // number as its decimal text.
  EXPECT_EQ(backend.appliedPairs[0],
            (SetPairs{{"kvmPort", "443"}, {"kvmEnabled", "0"}, {"vmEnabled", "0"}}));
  // The answer's tag is the one a GET now gives.
  EXPECT_EQ(*r.findHeader("ETag"), *get(kNetworkProtocol).findHeader("ETag"));
}

// The body is raw text on purpose. patch() would sort the names and put LowPowerUsbEnabled second,
// and then an order kept by the service could not be told from a sorted one.
TEST_F(SettingsPatchTest, TheManagerPatchSetsTheExtensionWithTheExactSignedValue) {
  // The set request takes the body's order, as the plug-in runs names in
  // request order.
  http::Response r = call("PATCH", kManager, admin(), R"({"Oem":{"RemotePresence":{
      "KvmMaxSessions":-3,"VirtualMediaMaxSessions":7,"VideoEncryptionEnabled":false,
      "MediaEncryptionEnabled":true,"LowPowerUsbEnabled":true}}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(backend.appliedPairs.at(0), (SetPairs{{"kvmMaxSessions", "-3"},
                                                  {"vmMaxSessions", "7"},
                                                  {"kvmEncEnabled", "0"},
                                                  {"vmEncEnabled", "1"},
                                                  {"lowPowerUsbEnabled", "1"}}));
  json body = bodyOf(r);
  // The negative number comes back with its sign, so the value is signed on its way out as well as
  // in the pair sent to the backend.
  EXPECT_EQ(body["Oem"]["RemotePresence"]["KvmMaxSessions"], -3);
  // The standard property has a minimum of 0: a negative limit leaves it out.
  EXPECT_FALSE(body["GraphicalConsole"].contains("MaxConcurrentSessions"));
}

TEST_F(SettingsPatchTest, BothEndsOfARangeAreApplied) {
  struct Case {
    const char* resource;
    const char* body;
    const char* setting;
    const char* value;
  };
  // These are the last accepted values: 1 and 65535 for the port, and the ends of a signed 32-bit
  // number for the session limits. The refused table above has the neighbours 0, 65536 and
  // 2147483648, so together they pin the port's range on both sides and the limit's at the top.
  const Case cases[] = {
      {kNetworkProtocol, R"({"KVMIP":{"Port":1}})", "kvmPort", "1"},
      {kNetworkProtocol, R"({"KVMIP":{"Port":65535}})", "kvmPort", "65535"},
      {kManager, R"({"Oem":{"RemotePresence":{"KvmMaxSessions":-2147483648}}})", "kvmMaxSessions",
       "-2147483648"},
      {kManager, R"({"Oem":{"RemotePresence":{"VirtualMediaMaxSessions":2147483647}}})",
       "vmMaxSessions", "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeBackend fresh;
    redfish::Service own(fresh, testConfig());
    const http::Response r =
        own.handle(redfishRequest("PATCH", c.resource, c.body, {}), admin()).response;
    EXPECT_EQ(r.status, 200) << r.body;
    // A value at the end of its range has to be taken as it is, without a message saying that it
    // was adjusted.
    EXPECT_FALSE(bodyOf(r).contains("@Message.ExtendedInfo")) << r.body;
    ASSERT_EQ(fresh.appliedPairs.size(), 1u);
    EXPECT_EQ(fresh.appliedPairs[0], (SetPairs{{c.setting, c.value}}));
  }
}

TEST_F(SettingsPatchTest, NothingAppliedAnswers400WithEveryMessage) {
  http::Response r =
      patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":"x"},"Nope":1,"Id":"y"})"));
  ASSERT_EQ(r.status, 400) << r.body;
  std::vector<std::string> ids = messageIds(r);
  // Sorting leaves the order of the messages open. The test asks that the three faults, a wrong
  // type, an unknown name and a read-only property, are reported together and not just the first
  // of them.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids,
            (std::vector<std::string>{"Base.1.22.PropertyNotWritable", "Base.1.22.PropertyUnknown",
                                      "Base.1.22.PropertyValueTypeError"}));
  // Nothing was valid, so no set request ran at all.
  EXPECT_EQ(backend.applyCalls, 0);
  // The code of the whole error stays general when several things are wrong; the particular ids
  // stand in the list beside it.
  EXPECT_EQ(bodyOf(r)["error"]["code"], "Base.1.22.GeneralError");
}

TEST_F(SettingsPatchTest, AnEmptyBodyIsNoOperationAndBadJsonIsMalformed) {
  // An empty object is well formed but asks for nothing. It gets a message of its own, different
  // from the one for text that cannot be parsed.
  http::Response empty = patch(kManager, json::object());
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(messageIds(empty), std::vector<std::string>{"Base.1.22.NoOperation"});
  http::Response broken = call("PATCH", kManager, admin(), "{\"KVMIP\":");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(messageIds(broken), std::vector<std::string>{"Base.1.22.MalformedJSON"});
  // An array is valid JSON but holds no properties to set, so it is refused with the same message
  // as broken text.
  http::Response array = call("PATCH", kManager, admin(), "[1]");
  EXPECT_EQ(messageIds(array), std::vector<std::string>{"Base.1.22.MalformedJSON"});
  // With an empty body no JSON type is added, so text/plain is the one type sent. The 415 shows
  // that the type is judged before the body, which on its own would be refused for another reason.
  http::Response form = call("PATCH", kManager, admin(), "", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(form.status, 415);
  EXPECT_EQ(backend.applyCalls, 0);
}

TEST_F(SettingsPatchTest, ThousandsOfUnknownPropertiesAnswerAFewMessagesAndACap) {
  struct Case {
    size_t unknown;
    bool withValidChange;
  };
  // The first two cases sit on either side of the limit: exactly kMaxMessages faults are listed in
  // full, and one more brings the closing message. The last case shows that a flood of unknown
  // names does not keep a valid change from being applied.
  const Case cases[] = {{redfish::kMaxMessages, false},
                        {redfish::kMaxMessages + 1, false},
                        {6000, false},
                        {6000, true}};
  for (const Case& c : cases) {
    json body = json::object();
    for (size_t i = 0; i < c.unknown; ++i)
      body["Unknown" + std::to_string(i)] = i;
    if (c.withValidChange)
      body["KVMIP"] = {{"Port", 5901}};
    http::Response r = patch(kNetworkProtocol, body);
    EXPECT_EQ(r.status, c.withValidChange ? 200 : 400) << c.unknown;
    const std::vector<std::string> ids = messageIds(r);
    const bool capped = c.unknown > redfish::kMaxMessages;
    // A capped answer has one entry more than the limit, since the closing message is added to the
    // list and takes no place in it.
    ASSERT_EQ(ids.size(), redfish::kMaxMessages + (capped ? 1 : 0)) << c.unknown;
    EXPECT_EQ(ids.front(), "Base.1.22.PropertyUnknown");
    EXPECT_EQ(ids[redfish::kMaxMessages - 1], "Base.1.22.PropertyUnknown");
    if (capped) {
      EXPECT_EQ(ids.back(), "Base.1.22.MaximumErrorsExceeded") << c.unknown;
    }
    // Messages for 6000 properties would have some five bytes each in 32 KiB, so the bound holds
    // only if the list really stops.
    EXPECT_LT(r.body.size(), 32u * 1024) << c.unknown;
  }
  // The cases share the fixture's backend. Of the four only the last holds something valid, so a
  // count of 1 also shows that the others sent no set request.
  EXPECT_EQ(backend.applyCalls, 1);
}

// A client that PATCHes back what it read sends the annotations too.
TEST_F(SettingsPatchTest, ODataAnnotationsAreIgnoredAndAloneAreNoOperation) {
  // The names and values of the annotations are taken from a real answer, as a client would have
  // them.
  const json readBack = bodyOf(get(kNetworkProtocol));
  ASSERT_TRUE(readBack.contains("@odata.id"));
  // The tag given inside the body is not the resource's current one, and the PATCH must still
  // succeed: a condition is read from the If-Match header, not from this annotation.
  json changed = {{"@odata.id", readBack["@odata.id"]},
                  {"@odata.type", readBack["@odata.type"]},
                  {"@odata.etag", "W/\"x\""},
                  {"KVMIP", {{"Port", 5901}}}};
  http::Response applied = patch(kNetworkProtocol, changed);
  EXPECT_EQ(applied.status, 200) << applied.body;
  EXPECT_FALSE(bodyOf(applied).contains("@Message.ExtendedInfo")) << applied.body;

  // The second body hides its annotation inside the extension. Annotations have to be passed over
  // at that depth too, and the objects around them do not count as a change.
  const json onlyAnnotations[] = {
      json::parse(R"({"@odata.id": "/redfish/v1/Managers/bmc", "@odata.type": "#Manager"})"),
      json::parse(R"({"Oem": {"RemotePresence": {"@odata.type": "#RemotePresenceManager"}}})"),
  };
  for (const json& body : onlyAnnotations) {
    http::Response none = patch(kManager, body);
    EXPECT_EQ(none.status, 400) << body;
    EXPECT_EQ(messageIds(none), std::vector<std::string>{"Base.1.22.NoOperation"}) << body;
  }
  // Other annotations are still no property of the resource.
  http::Response other = patch(kManager, {{"@Redfish.Settings", json::object()}});
  // Skipping covers the @odata names seen above, not whatever begins with '@', so a client learns
  // that this one had no effect.
  EXPECT_EQ(messageIds(other), std::vector<std::string>{"Base.1.22.PropertyUnknown"});
  // The count is that of the first PATCH, the one with a port beside its annotations.
  EXPECT_EQ(backend.applyCalls, 1);
}

TEST_F(SettingsPatchTest, APropertyGivenTwiceRefusesTheWholeRequest) {
  // The bodies are sent as text because a json object would already have dropped one of the two
  // values. In the last one the duplicate is inside an object in an array, and the message points
  // at the property #/X that holds it.
  const char* bodies[][2] = {
      {R"({"KVMIP":{"Port":443,"Port":22}})", "#/KVMIP/Port"},
      {R"({"KVMIP":{"Port":443},"KVMIP":{"ProtocolEnabled":false}})", "#/KVMIP"},
      {R"({"VirtualMedia":{"ProtocolEnabled":true},"X":[{"a":1,"a":2}]})", "#/X"},
  };
  for (const auto& c : bodies) {
    SCOPED_TRACE(c[0]);
    http::Response r = call("PATCH", kNetworkProtocol, admin(), c[0]);
    EXPECT_EQ(r.status, 400) << r.body;
    ASSERT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.PropertyDuplicate"});
    EXPECT_EQ(bodyOf(r)["error"]["@Message.ExtendedInfo"][0]["RelatedProperties"],
              json::array({c[1]}));
  }
  // The other names in these bodies were valid, VirtualMedia among them, and still nothing was
  // set. It is not clear which of two values the client meant, so the request is refused as a
  // whole.
  EXPECT_EQ(backend.applyCalls, 0);
  // The same name in two different objects is no duplicate.
  EXPECT_EQ(call("PATCH", kNetworkProtocol, admin(),
                 R"({"KVMIP":{"ProtocolEnabled":false},"VirtualMedia":{"ProtocolEnabled":false}})")
                .status,
            200);
}

// One row is one outcome that the backend can report for a setting, with the status and message
// the client gets when that setting is the only one in the request.
struct OutcomeCase {
  SetOutcome outcome;
  int status;
  const char* messageId;  // null: applied without a message
};

// The first three outcomes leave the setting as asked and need no message. The 400 of the others
// comes from their being alone in the request; beside a setting that was applied the status is
// 200, as a later test shows.
const OutcomeCase kOutcomes[] = {
    {SetOutcome::Changed, 200, nullptr},
    {SetOutcome::Unchanged, 200, nullptr},
    {SetOutcome::Applied, 200, nullptr},
    {SetOutcome::Rejected, 400, "Base.1.22.PropertyValueOutOfRange"},
    {SetOutcome::NotStored, 400, "Base.1.22.PropertyNotUpdated"},
    {SetOutcome::NotApplied, 400, "Base.1.22.PropertyNotUpdated"},
    {SetOutcome::NotAttempted, 400, "Base.1.22.PropertyNotUpdated"},
    {SetOutcome::Unknown, 400, "Base.1.22.OperationFailed"},
};

TEST_F(SettingsPatchTest, EachOutcomeOfTheSharedClassificationMapsToItsAnswer) {
  for (const OutcomeCase& c : kOutcomes) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    FakeBackend fresh;
    // The outcome is forced for a port the service itself finds valid, so the status and message
    // follow from the backend's report and not from the service's own check.
    fresh.forcedOutcomes["kvmPort"] = c.outcome;
    redfish::Service own(fresh, testConfig());
    http::Request request = redfishRequest("PATCH", kNetworkProtocol);
    request.body = R"({"KVMIP":{"Port":443}})";
    http::Response r = own.handle(request, admin()).response;
    EXPECT_EQ(r.status, c.status) << r.body;
    std::vector<std::string> ids = messageIds(r);
    // A successful answer has no list of messages, for which messageIds() gives an empty vector.
    // There is then no "error" object either, so the checks below must be skipped.
    if (!c.messageId) {
      EXPECT_TRUE(ids.empty()) << r.body;
      continue;
    }
    ASSERT_EQ(ids, std::vector<std::string>{c.messageId});
    EXPECT_EQ(bodyOf(r)["error"]["@Message.ExtendedInfo"][0]["RelatedProperties"],
              json::array({"#/KVMIP/Port"}));
  }
}

TEST_F(SettingsPatchTest, ARejectedBooleanIsIncorrectNotOutOfRange) {
  // The same outcome gives PropertyValueOutOfRange for the port. A boolean has no range to be
  // outside of, so its message differs.
  backend.forcedOutcomes["vmEnabled"] = SetOutcome::Rejected;
  http::Response r =
      patch(kNetworkProtocol, json::parse(R"({"VirtualMedia":{"ProtocolEnabled":false}})"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.PropertyValueIncorrect"});
}

TEST_F(SettingsPatchTest, PartlyAppliedByThePluginAnswers200WithTheFailedOneNamed) {
  // The port passes the service's own check; the plug-in refuses it and
  // applies the rest of the same request.
  backend.forcedOutcomes["kvmPort"] = SetOutcome::Rejected;
  http::Response r =
      patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":443,"ProtocolEnabled":false}})"));
  ASSERT_EQ(r.status, 200) << r.body;
  json body = bodyOf(r);
  ASSERT_EQ(body["@Message.ExtendedInfo"].size(), 1u);
  EXPECT_EQ(body["@Message.ExtendedInfo"][0]["MessageId"], "Base.1.22.PropertyValueOutOfRange");
  // The body shows what really holds after the request: the port is still the old 5900 while the
  // other change is in force. A client must not take the 200 as a sign that everything it sent was
  // applied.
  EXPECT_EQ(body["KVMIP"]["Port"], 5900);
  EXPECT_EQ(body["KVMIP"]["ProtocolEnabled"], false);
}

TEST_F(SettingsPatchTest, AValueTheServiceStoredDifferentlyIsReportedModified) {
  // The fake keeps 8 whatever it is asked to store. The request for 9 counts as applied, hence the
  // 200, and the message's second argument is the 8 now in place.
  backend.storedInstead["kvmMaxSessions"] = "8";
  http::Response r =
      patch(kManager, json::parse(R"({"Oem":{"RemotePresence":{"KvmMaxSessions":9}}})"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json message = bodyOf(r)["@Message.ExtendedInfo"][0];
  EXPECT_EQ(message["MessageId"], "Base.1.22.PropertyValueModified");
  EXPECT_EQ(message["MessageArgs"], json::array({"#/Oem/RemotePresence/KvmMaxSessions", "8"}));
}

// A read-back that failed says nothing about what was stored.
TEST_F(SettingsPatchTest, AnEmptyReadBackIsNotReportedModified) {
  // judgeOutcomes() is called directly with a plan of one setting, because the state wanted here,
  // a change made but not read back, is easiest to give as data.
  const std::vector<redfish::PlannedSetting> settings = {
      {"kvmPort", "443", "#/KVMIP/Port", redfish::SettingKind::Integer, "443"}};
  // Just the name, the outcome and the requested value are filled in. The value read back stays
  // empty, and comparing that with "443" would wrongly report a modification.
  NameOutcome unread;
  unread.name = "kvmPort";
  unread.outcome = SetOutcome::Changed;
  unread.requested = "443";
  const redfish::PatchVerdict verdict = redfish::judgeOutcomes(settings, {unread});
  // The setting still counts as applied, since that follows from its outcome and not from the
  // read-back.
  EXPECT_EQ(verdict.applied, 1u);
  EXPECT_TRUE(verdict.messages.empty()) << verdict.messages[0].dump();
}

TEST_F(SettingsPatchTest, OperatorAndReadOnlyAreRefusedBeforeTheBackendIsAsked) {
  for (const redfish::Caller& who : {operatorCaller(), viewer()}) {
    SCOPED_TRACE(who.user);
    for (const char* target : {kManager, kNetworkProtocol}) {
      // The manager has no KVMIP property, so for that target the body would also earn a message
      // about an unknown name. The 403 shows that the privilege is checked before the properties.
      http::Response r = patch(target, json::parse(R"({"KVMIP":{"Port":443}})"), who);
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.InsufficientPrivilege"});
    }
  }
  EXPECT_EQ(backend.applyCalls, 0);
  // No reads either: the refusal may not wait for the resource's values or its tag.
  EXPECT_EQ(backend.readCalls, 0);
  EXPECT_EQ(backend.values.at("kvmPort"), "5900");
}

TEST_F(SettingsPatchTest, AConnectionThatMayNotChangeSettingsAnswers403) {
  // Here the caller is an administrator and passes the role check; it is the backend that refuses
  // the change. The client gets the same status and message as for a lacking privilege.
  backend.refuseChanges = true;
  http::Response r = patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":443}})"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.InsufficientPrivilege"});
  EXPECT_EQ(backend.values.at("kvmPort"), "5900");
}

TEST_F(SettingsPatchTest, AStaleIfMatchAnswers412AndChangesNothing) {
  // The tag is taken before the other change. kvmEnabled is one of the settings this resource
  // shows, so the change makes the tag stale although the PATCH is about the port.
  const std::string stale = *get(kNetworkProtocol).findHeader("ETag");
  backend.values["kvmEnabled"] = "0";  // someone else's change
  http::Response r = patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":443}})"), admin(),
                           {{"If-Match", stale}});
  EXPECT_EQ(r.status, 412) << r.body;
  EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.PreconditionFailed"});
  // The condition is checked before the set request goes out, so there is nothing to undo after
  // the 412.
  EXPECT_TRUE(backend.appliedPairs.empty());
  EXPECT_EQ(backend.values.at("kvmPort"), "5900");
}

TEST_F(SettingsPatchTest, TheCurrentIfMatchLetsThePatchThrough) {
  // One tag serves for every round of the loop. It matches as long as the settings shown by the
  // resource are back at the values they had when it was taken.
  const std::string current = *get(kNetworkProtocol).findHeader("ETag");
  for (const std::string& header :
       {current, std::string("\"other\", ") + current, std::string("*")}) {
    SCOPED_TRACE(header);
    // The round before left the port at 443, which changes the tag. Without this reset `current`
    // would be stale from the second round on, and the check for 443 below would prove nothing.
    backend.values["kvmPort"] = "5900";
    http::Response r = patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":443}})"), admin(),
                             {{"If-Match", header}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(backend.values.at("kvmPort"), "443");
  }
  // A weak tag never matches If-Match.
  backend.values["kvmPort"] = "5900";
  // The port is back at 5900, so the tag itself is current and the W/ in front of it is the one
  // thing that can cause the 412. If-None-Match accepts the same form.
  http::Response weak = patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":443}})"), admin(),
                              {{"If-Match", "W/" + current}});
  EXPECT_EQ(weak.status, 412);
}

TEST_F(SettingsPatchTest, AnIfMatchWildcardWithSpacesAroundItMatches) {
  const std::string tag = *get(kNetworkProtocol).findHeader("ETag");
  for (const char* header : {" *", "* ", "  *\t"}) {
    SCOPED_TRACE(header);
    // The matcher is checked on its own first and then through a whole PATCH, so a failure tells
    // whether the comparison or the way the header reaches it is at fault.
    EXPECT_TRUE(redfish::etagListMatches(header, tag, redfish::TagComparison::Strong));
    backend.values["kvmPort"] = "5900";
    http::Response r = patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":443}})"), admin(),
                             {{"If-Match", header}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(backend.values.at("kvmPort"), "443");
  }
}

TEST_F(SettingsPatchTest, TheManagersTagDoesNotCoverTheNetworkProtocol) {
  // A tag belongs to one resource. Even a current one from the manager gives 412 here, so a client
  // has to read the network protocol itself before it changes it under a condition.
  const std::string managerTag = *get(kManager).findHeader("ETag");
  http::Response r = patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":443}})"), admin(),
                           {{"If-Match", managerTag}});
  EXPECT_EQ(r.status, 412);
}

}  // namespace
