// Event diffing, the framing of server-sent events and the history kept
// for clients that resume.
#include <gtest/gtest.h>

#include "host/redfish/Events.h"
#include "host/redfish/Resources.h"
#include "tests/host/redfish/ServiceFixture.h"

using nlohmann::json;
using redfish::SettingValues;

namespace {

// The usual old side of a diff, with an edited copy as the new side, so whatever is announced
// comes from the edits alone. Each call builds a new map, and every value is text, numbers and
// switches included.
SettingValues eight() {
  return {{"kvmEnabled", "1"},    {"kvmMaxSessions", "4"},    {"kvmPort", "5900"},
          {"vmMaxSessions", "2"}, {"kvmEncEnabled", "1"},     {"vmEnabled", "1"},
          {"vmEncEnabled", "0"},  {"lowPowerUsbEnabled", "0"}};
}

const char kManagerUri[] = "/redfish/v1/Managers/bmc";
const char kProtocolUri[] = "/redfish/v1/Managers/bmc/NetworkProtocol";

// The order in uris counts, since vectors compare element by element: the manager comes before its
// network protocol.
struct DiffCase {
  const char* name;
  const char* value;
  std::vector<std::string> uris;
};

TEST(EventsTest, EachSettingAnnouncesTheResourcesThatShowIt) {
  // Each value has to differ from the one in eight(), or the case would change nothing and the
  // list would come back empty. kvmEnabled is the one setting here that both resources show.
  const DiffCase cases[] = {
      {"kvmEnabled", "0", {kManagerUri, kProtocolUri}},
      {"kvmMaxSessions", "-1", {kManagerUri}},
      {"kvmPort", "443", {kProtocolUri}},
      {"vmMaxSessions", "3", {kManagerUri}},
      {"kvmEncEnabled", "0", {kManagerUri}},
      {"vmEnabled", "0", {kProtocolUri}},
      {"vmEncEnabled", "1", {kManagerUri}},
      {"lowPowerUsbEnabled", "1", {kManagerUri}},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    SettingValues now = eight();
    now[c.name] = c.value;
    EXPECT_EQ(redfish::changedResources(redfish::ServiceConfig{}, eight(), now), c.uris);
  }
}

TEST(EventsTest, OneEventWithOneRecordPerChangedResource) {
  // Three settings change but only two resources are touched: vmEncEnabled belongs to the manager,
  // kvmPort and vmEnabled both to the network protocol, so those two share one record.
  SettingValues now = eight();
  now["kvmPort"] = "443";
  now["vmEncEnabled"] = "1";
  now["vmEnabled"] = "0";
  json event =
      redfish::changeEvent(redfish::ServiceConfig{}, eight(), now, 12, "2026-12-22T17:05:01Z");
  EXPECT_EQ(event["@odata.type"], "#Event.v1_13_0.Event");
  EXPECT_EQ(event["Id"], "12");
  ASSERT_EQ(event["Events"].size(), 2u);
  EXPECT_EQ(event["Events"][0]["OriginOfCondition"]["@odata.id"], kManagerUri);
  EXPECT_EQ(event["Events"][1]["OriginOfCondition"]["@odata.id"], kProtocolUri);
  EXPECT_EQ(event["Events"][0]["EventTimestamp"], "2026-12-22T17:05:01Z");
  EXPECT_NE(event["Events"][0]["EventId"], event["Events"][1]["EventId"]);
  EXPECT_NE(event["Events"][0]["MemberId"], event["Events"][1]["MemberId"]);
}

TEST(EventsTest, RecordIdsAreTheEventsIdDotOneTwoInOrder) {
  SettingValues now = eight();
  now["kvmEnabled"] = "0";  // shown by both resources
  json event =
      redfish::changeEvent(redfish::ServiceConfig{}, eight(), now, 12, "2026-12-22T17:05:01Z");
  ASSERT_EQ(event["Events"].size(), 2u);
  // EventId counts from one behind the event's own id, so event 12 gives 12.1 and 12.2, while
  // MemberId counts from zero and is text, not a number.
  EXPECT_EQ(event["Events"][0]["EventId"], "12.1");
  EXPECT_EQ(event["Events"][1]["EventId"], "12.2");
  EXPECT_EQ(event["Events"][0]["MemberId"], "0");
  EXPECT_EQ(event["Events"][1]["MemberId"], "1");
}

TEST(EventsTest, NothingChangedIsNoEvent) {
  EXPECT_TRUE(redfish::changeEvent(redfish::ServiceConfig{}, eight(), eight(), 1, "t").is_null());
  // A read that failed is no change, and the last value sent stays.
  SettingValues partial = eight();
  // With kvmPort missing on the new side the diff skips it, and sentValues keeps the old 5900.
  // When the port can be read again it is compared with 5900, so a change made in between still
  // shows.
  partial.erase("kvmPort");
  EXPECT_TRUE(redfish::changedResources(redfish::ServiceConfig{}, eight(), partial).empty());
  EXPECT_EQ(redfish::sentValues(eight(), partial), eight());
  // A value never sent before is a change.
  SettingValues withoutPort = eight();
  // The rule is one-sided: a name missing from the old values but present in the new ones counts
  // as changed, so here the port alone announces the network protocol.
  withoutPort.erase("kvmPort");
  EXPECT_EQ(redfish::changedResources(redfish::ServiceConfig{}, withoutPort, eight()),
            std::vector<std::string>{kProtocolUri});
}

TEST(EventsTest, SentValuesTakeOverEveryNewValue) {
  SettingValues now = eight();
  now["kvmPort"] = "443";
  SettingValues sent = redfish::sentValues(eight(), now);
  EXPECT_EQ(sent, now);
  EXPECT_TRUE(redfish::changedResources(redfish::ServiceConfig{}, sent, now).empty());
}

TEST(EventsTest, RecordsAreFramedAsServerSentEvents) {
  // The empty line closes the record; without it a client would go on collecting fields and
  // deliver nothing.
  EXPECT_EQ(redfish::sseRecord(7, R"({"Id":"7"})"), "id: 7\ndata: {\"Id\":\"7\"}\n\n");
  // A line break inside the text would end the data field, so each line gets its own data: prefix.
  // CR LF counts as one break: a, b and c give three data lines and no empty one between b and c.
  EXPECT_EQ(redfish::sseRecord(8, "a\nb\r\nc"), "id: 8\ndata: a\ndata: b\ndata: c\n\n");
  EXPECT_EQ(redfish::sseHeartbeat().substr(0, 2), ": ");
  EXPECT_EQ(redfish::sseHeartbeat().substr(redfish::sseHeartbeat().size() - 2), "\n\n");
  // A comment cannot break out into a record of its own.
  EXPECT_EQ(redfish::sseComment("x\ndata: forged"), ": x data: forged\n\n");
}

// The parameter is a pointer so that a missing value can be told from a bad one by the caller;
// here both give -1. The whole text has to be a number of zero or more: 4x is not read as 4.
TEST(EventsTest, LastEventIdIsANumberOrNothing) {
  const std::string valid = "42", zero = "0", bad = "4x", negative = "-3";
  EXPECT_EQ(redfish::parseLastEventId(&valid), 42);
  // 0: the client saw none of ours yet and gets everything after it.
  EXPECT_EQ(redfish::parseLastEventId(&zero), 0);
  EXPECT_EQ(redfish::parseLastEventId(&bad), -1);
  EXPECT_EQ(redfish::parseLastEventId(&negative), -1);
  EXPECT_EQ(redfish::parseLastEventId(nullptr), -1);
}

// Room for three and ids 1 to 5 added leaves r3, r4 and r5. Asking after 2 is complete, since 3 is
// the next id and still held. Asking after 1 misses r2, so the answer is false, yet the records
// still held are handed over.
TEST(EventsTest, TheHistoryGivesWhatFollowsAndSaysWhenSomeIsGone) {
  redfish::EventHistory history(3);
  for (long long id = 1; id <= 5; ++id)
    history.add(id, "r" + std::to_string(id));
  std::vector<std::string> records;
  EXPECT_TRUE(history.since(3, records));
  EXPECT_EQ(records, (std::vector<std::string>{"r4", "r5"}));
  EXPECT_TRUE(history.since(2, records));
  EXPECT_EQ(records, (std::vector<std::string>{"r3", "r4", "r5"}));
  EXPECT_FALSE(history.since(1, records));  // r2 is gone
  EXPECT_EQ(records, (std::vector<std::string>{"r3", "r4", "r5"}));
  // The vector still holds three entries from the call before, so an empty result shows that
  // since() replaces the contents and does not append.
  EXPECT_TRUE(history.since(5, records));
  EXPECT_TRUE(records.empty());
}

TEST(EventsTest, TheAnnouncerNumbersChangesAndSendsEachOnce) {
  // The announcer starts with eight() as the values already sent, so the first call with the same
  // values returns an empty string. That call uses up no id either: the first real change still
  // gets 1.
  redfish::ChangeAnnouncer announcer(redfish::ServiceConfig{}, eight(), 10);
  EXPECT_EQ(announcer.announce(eight(), "t0"), "");
  SettingValues now = eight();
  now["vmEnabled"] = "0";  // the plug-in never announces this one itself
  const std::string first = announcer.announce(now, "t1");
  ASSERT_EQ(first.substr(0, 6), "id: 1\n");
  json event = json::parse(first.substr(first.find("data: ") + 6));
  EXPECT_EQ(event["Id"], "1");
  ASSERT_EQ(event["Events"].size(), 1u);
  EXPECT_EQ(event["Events"][0]["OriginOfCondition"]["@odata.id"], kProtocolUri);
  EXPECT_EQ(announcer.announce(now, "t2"), "");  // already sent
  now["kvmPort"] = "443";
  EXPECT_EQ(announcer.announce(now, "t3").substr(0, 6), "id: 2\n");
  std::vector<std::string> records;
  // 0 asks for everything. The history holds the records in their framed form, so the first one
  // equals the text announce() returned, byte for byte.
  EXPECT_TRUE(announcer.since(0, records));
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], first);
  EXPECT_EQ(announcer.lastId(), 2);
}

// One Event of two records: the manager's, then its network protocol's.
json bothChanged() {
  SettingValues now = eight();
  now["kvmEnabled"] = "0";
  return redfish::changeEvent(redfish::ServiceConfig{}, eight(), now, 7, "2026-12-22T17:05:01Z");
}

TEST(EventFilterTest, EachPropertyAndOperatorPassesTheRecordsItNames) {
  struct Case {
    const char* filter;
    bool manager;
    bool protocol;
  };
  // Values compare with case, so 'manager' matches nothing, but a slash at the end of an
  // OriginResource is ignored. The version in a MessageId may be left out or cut to its major
  // part: 1 matches 1.4 and 2 does not. In the first precedence case the manager passes through
  // the left side of the or; with parentheses the failing EventType refuses both records.
  const Case cases[] = {
      {"ResourceType eq 'Manager'", true, false},
      {"ResourceType eq 'ManagerNetworkProtocol'", false, true},
      {"ResourceType eq 'manager'", false, false},
      {"OriginResource eq '/redfish/v1/Managers/bmc'", true, false},
      {"OriginResource eq '/redfish/v1/Managers/bmc/NetworkProtocol/'", false, true},
      {"OriginResource eq '/redfish/v1/Managers'", false, false},
      {"MessageId eq 'ResourceEvent.1.4.ResourceChanged'", true, true},
      {"MessageId eq 'ResourceEvent.ResourceChanged'", true, true},
      {"MessageId eq 'ResourceEvent.1.ResourceChanged'", true, true},
      {"MessageId eq 'ResourceEvent.2.ResourceChanged'", false, false},
      {"MessageId eq 'ResourceEvent.1.4.ResourceCreated'", false, false},
      {"MessageId eq 'Base.1.4.ResourceChanged'", false, false},
      {"MessageId eq 'ResourceChanged'", false, false},
      {"RegistryPrefix eq 'ResourceEvent'", true, true},
      {"RegistryPrefix eq 'Resource'", false, false},
      {"EventType eq 'Other'", true, true},
      {"EventType eq 'Alert'", false, false},
      {"ResourceType eq 'Manager' or ResourceType eq 'ManagerNetworkProtocol'", true, true},
      {"ResourceType eq 'Manager' and EventType eq 'Other'", true, false},
      {"ResourceType eq 'Manager' and EventType eq 'Alert'", false, false},
      // and binds before or.
      {"ResourceType eq 'Manager' or ResourceType eq 'ManagerNetworkProtocol' and EventType eq "
       "'Alert'",
       true, false},
      {"(ResourceType eq 'Manager' or ResourceType eq 'ManagerNetworkProtocol') and EventType eq "
       "'Alert'",
       false, false},
      {"((RegistryPrefix eq 'ResourceEvent')) and (ResourceType eq 'ManagerNetworkProtocol' or "
       "OriginResource eq 'x')",
       false, true},
      {"OriginResource eq 'it''s'", false, false},
  };
  const json event = bothChanged();
  ASSERT_EQ(event["Events"].size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    redfish::EventFilter filter;
    ASSERT_TRUE(redfish::parseEventFilter(c.filter, redfish::ServiceConfig{}, filter));
    EXPECT_EQ(filter.matches(event["Events"][0]), c.manager);
    EXPECT_EQ(filter.matches(event["Events"][1]), c.protocol);
  }
}

// The grammar is strict: a known property on the left, eq in lower case and a value in single
// quotes on the right, joined by and or or, with balanced parentheses and nothing left over.
TEST(EventFilterTest, WhatIsNoFilterOfTheStreamIsRefused) {
  const char* const cases[] = {
      "",
      "ResourceType",
      "ResourceType eq",
      "ResourceType eq Manager",
      "ResourceType ne 'Manager'",
      "ResourceType EQ 'Manager'",
      "'Manager' eq ResourceType",
      "Severity eq 'OK'",
      "(ResourceType eq 'Manager'",
      "ResourceType eq 'Manager')",
      "()",
      "ResourceType eq 'Manager' and",
      "and ResourceType eq 'Manager'",
      "ResourceType eq 'Manager",
      "ResourceType eq 'Manager' xor EventType eq 'Other'",
      "ResourceType eq 'Manager' EventType eq 'Other'",
      "not ResourceType eq 'Manager'",
      "ResourceType eq \"Manager\"",
  };
  for (const char* text : cases) {
    redfish::EventFilter filter;
    EXPECT_FALSE(redfish::parseEventFilter(text, redfish::ServiceConfig{}, filter)) << text;
  }
}

// Filtering takes the framed text and gives framed text back. The id line stays 7, so a client
// that resumes later names the same place in the stream as one without a filter.
TEST(EventFilterTest, AFilteredRecordKeepsItsIdAndOnlyTheRecordsThatPass) {
  const json event = bothChanged();
  const std::string record = redfish::sseRecord(7, event.dump());
  redfish::EventFilter protocol;
  ASSERT_TRUE(redfish::parseEventFilter("ResourceType eq 'ManagerNetworkProtocol'",
                                        redfish::ServiceConfig{}, protocol));
  json expected = event;
  // Only the list gets shorter. The remaining record keeps the ids it had in the full event,
  // EventId 7.2 and MemberId 1, and is not numbered anew.
  expected["Events"] = json::array({event["Events"][1]});
  EXPECT_EQ(redfish::filteredRecord(protocol, record), redfish::sseRecord(7, expected.dump()));
  redfish::EventFilter none;
  ASSERT_TRUE(redfish::parseEventFilter("EventType eq 'Alert'", redfish::ServiceConfig{}, none));
  EXPECT_EQ(redfish::filteredRecord(none, record), "");
  // Comments are no Events: the heartbeat passes as it is.
  EXPECT_EQ(redfish::filteredRecord(none, redfish::sseHeartbeat()), redfish::sseHeartbeat());
}

TEST(EventsTest, AnEventOfTheServicesMakingIsNumberedWithTheChanges) {
  redfish::ChangeAnnouncer announcer(redfish::ServiceConfig{}, eight(), 10);
  SettingValues now = eight();
  now["kvmPort"] = "443";
  ASSERT_EQ(announcer.announce(now, "t1").substr(0, 6), "id: 1\n");
  // The event comes without an Id, and its first record without an EventId. The announcer fills in
  // both from its own count, here 2 and 2.1.
  const json test = {
      {"Name", "Test Event"},
      {"Events", {{{"MessageId", "A.1.0.B"}}, {{"MessageId", "A.1.0.C"}, {"EventId", "mine"}}}}};
  const std::string record = announcer.announceEvent(test);
  ASSERT_EQ(record.substr(0, 6), "id: 2\n");
  const json event = json::parse(record.substr(record.find("data: ") + 6));
  EXPECT_EQ(event["Id"], "2");
  EXPECT_EQ(event["Events"][0]["EventId"], "2.1");
  EXPECT_EQ(event["Events"][1]["EventId"], "mine") << "a client's own EventId stays";
  std::vector<std::string> kept;
  EXPECT_TRUE(announcer.since(1, kept));
  EXPECT_EQ(kept, std::vector<std::string>{record}) << "a resuming client gets it too";
  // The next change gets 3, so announce() and announceEvent() draw on one counter and ids keep
  // rising for a client that resumes.
  now["kvmPort"] = "444";
  EXPECT_EQ(announcer.announce(now, "t2").substr(0, 6), "id: 3\n");
}

// asLists() turns a filter into four lists and tells whether that was possible. Entries within one
// list are alternatives, while the lists themselves are joined by and. An or across two
// properties, the same property twice under and, or EventType, which has no list, therefore gives
// false.
TEST(EventFilterTest, AFilterOfListsShowsAsASubscriptionsLists) {
  struct Case {
    const char* filter;
    bool lists;
    redfish::SubscriptionFilter expected;
  };
  const Case cases[] = {
      {"ResourceType eq 'Manager'", true, {{}, {}, {"Manager"}, {}}},
      {"RegistryPrefix eq 'ResourceEvent' and (ResourceType eq 'Manager' or ResourceType eq "
       "'ManagerNetworkProtocol')",
       true,
       {{"ResourceEvent"}, {}, {"Manager", "ManagerNetworkProtocol"}, {}}},
      {"MessageId eq 'ResourceEvent.1.4.ResourceChanged' and OriginResource eq "
       "'/redfish/v1/Managers/bmc'",
       true,
       {{}, {"ResourceEvent.1.4.ResourceChanged"}, {}, {"/redfish/v1/Managers/bmc"}}},
      // What the lists cannot say.
      {"ResourceType eq 'Manager' or RegistryPrefix eq 'ResourceEvent'", false, {}},
      {"ResourceType eq 'Manager' and ResourceType eq 'Manager'", false, {}},
      {"EventType eq 'Alert'", false, {}},
      {"(ResourceType eq 'Manager' and MessageId eq 'x') or ResourceType eq 'y'", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    redfish::EventFilter filter;
    ASSERT_TRUE(redfish::parseEventFilter(c.filter, redfish::ServiceConfig{}, filter));
    redfish::SubscriptionFilter lists;
    // The leftover entry shows that asLists() overwrites what the caller passes in: the first case
    // expects messageIds to be empty.
    lists.messageIds = {"left over"};
    ASSERT_EQ(filter.asLists(lists), c.lists);
    if (!c.lists)
      continue;
    EXPECT_EQ(lists.registryPrefixes, c.expected.registryPrefixes);
    EXPECT_EQ(lists.messageIds, c.expected.messageIds);
    EXPECT_EQ(lists.resourceTypes, c.expected.resourceTypes);
    EXPECT_EQ(lists.originResources, c.expected.originResources);
  }
}

class SubmitTestEventTest : public ServiceFixture {
 protected:
  // Posts the body to the action, as an administrator unless the test names another caller. What
  // gets past the checks ends up in backend.submitted.
  http::Response submit(const json& body, const redfish::Caller& who = admin()) {
    return call("POST", "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent", who,
                body.dump());
  }
};

TEST_F(SubmitTestEventTest, TheParametersMakeTheOneRecordOfTheEvent) {
  const json body = {{"MessageId", "ResourceEvent.1.4.ResourceChanged"},
                     {"Message", "m"},
                     {"MessageArgs", {"a", "b"}},
                     {"Severity", "Critical"},
                     {"MessageSeverity", "Critical"},
                     {"EventType", "Alert"},
                     {"EventId", "e-1"},
                     {"EventGroupId", 4},
                     {"EventTimestamp", "2026-12-31T10:00:00Z"},
                     {"OriginOfCondition", "/redfish/v1/Managers/bmc"}};
  const http::Response answer = submit(body);
  ASSERT_EQ(answer.status, 204) << answer.body;
  ASSERT_EQ(backend.submitted.size(), 1u);
  const json& event = backend.submitted[0];
  EXPECT_EQ(event["@odata.type"], "#Event.v1_13_0.Event");
  ASSERT_EQ(event["Events"].size(), 1u);
  // The record is the request body with two differences: the text in OriginOfCondition becomes a
  // link object, and MemberId is added. The rest, the client's EventId included, goes through
  // unchanged.
  json expected = body;
  expected["OriginOfCondition"] = {{"@odata.id", "/redfish/v1/Managers/bmc"}};
  expected["MemberId"] = "0";
  EXPECT_EQ(event["Events"][0], expected);
  // Only what was given, and the EventType every record needs.
  ASSERT_EQ(submit({{"MessageId", "X.1.0.Y"}}).status, 204);
  EXPECT_EQ(backend.submitted[1]["Events"][0],
            json({{"MessageId", "X.1.0.Y"}, {"EventType", "Other"}, {"MemberId", "0"}}));
}

TEST_F(SubmitTestEventTest, WhatTheActionDoesNotTakeSendsNothing) {
  struct Case {
    const char* label;
    json body;
    const char* messageId;
  };
  // Each body breaks one rule, so the MessageId expected in the answer is tied to a single cause.
  // Types are not converted: the number 5 is no text, and the text 4 is no number.
  const Case cases[] = {
      {"no MessageId", {{"Message", "m"}}, "Base.1.22.ActionParameterMissing"},
      {"unknown", {{"MessageId", "X.1.0.Y"}, {"Shoe", 1}}, "Base.1.22.ActionParameterUnknown"},
      {"a number as text", {{"MessageId", 5}}, "Base.1.22.ActionParameterValueTypeError"},
      {"text as a number",
       {{"MessageId", "X"}, {"EventGroupId", "4"}},
       "Base.1.22.ActionParameterValueTypeError"},
      {"args not texts",
       {{"MessageId", "X"}, {"MessageArgs", {1}}},
       "Base.1.22.ActionParameterValueTypeError"},
      {"another severity",
       {{"MessageId", "X"}, {"MessageSeverity", "Bad"}},
       "Base.1.22.ActionParameterValueNotInList"},
      {"another type",
       {{"MessageId", "X"}, {"EventType", "Gossip"}},
       "Base.1.22.ActionParameterValueNotInList"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const http::Response answer = submit(c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(bodyOf(answer)["error"]["@Message.ExtendedInfo"][0]["MessageId"], c.messageId);
  }
  EXPECT_EQ(submit({{"MessageId", "X"}}, operatorCaller()).status, 403);
  EXPECT_EQ(call("GET", "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent").status,
            405);
  // One check at the end covers all requests above: if even one had reached the backend, the list
  // would not be empty.
  EXPECT_TRUE(backend.submitted.empty());
}

TEST_F(SubmitTestEventTest, TheEventServiceNamesTheActionAndItsTarget) {
  const json actions = bodyOf(get("/redfish/v1/EventService"))["Actions"];
  // The target has to be the very path that submit() posts to, since clients take it from here.
  EXPECT_EQ(actions["#EventService.SubmitTestEvent"]["target"],
            "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent");
  EXPECT_EQ(actions["#EventService.SubmitTestEvent"]["MessageSeverity@Redfish.AllowableValues"],
            json({"OK", "Warning", "Critical"}));
}

}  // namespace
