// Event diffing, the framing of server-sent events and the history kept
// for clients that resume.
#include <gtest/gtest.h>

#include "host/redfish/Events.h"

using nlohmann::json;
using redfish::SettingValues;

namespace {

SettingValues eight() {
  return {{"kvmEnabled", "1"},    {"kvmMaxSessions", "4"},    {"kvmPort", "5900"},
          {"vmMaxSessions", "2"}, {"kvmEncEnabled", "1"},     {"vmEnabled", "1"},
          {"vmEncEnabled", "0"},  {"lowPowerUsbEnabled", "0"}};
}

const char kManagerUri[] = "/redfish/v1/Managers/bmc";
const char kProtocolUri[] = "/redfish/v1/Managers/bmc/NetworkProtocol";

struct DiffCase {
  const char* name;
  const char* value;
  std::vector<std::string> uris;
};

TEST(EventsTest, EachSettingAnnouncesTheResourcesThatShowIt) {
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
  EXPECT_EQ(event["Events"][0]["EventId"], "12.1");
  EXPECT_EQ(event["Events"][1]["EventId"], "12.2");
  EXPECT_EQ(event["Events"][0]["MemberId"], "0");
  EXPECT_EQ(event["Events"][1]["MemberId"], "1");
}

TEST(EventsTest, NothingChangedIsNoEvent) {
  EXPECT_TRUE(redfish::changeEvent(redfish::ServiceConfig{}, eight(), eight(), 1, "t").is_null());
  // A read that failed is no change, and the last value sent stays.
  SettingValues partial = eight();
  partial.erase("kvmPort");
  EXPECT_TRUE(redfish::changedResources(redfish::ServiceConfig{}, eight(), partial).empty());
  EXPECT_EQ(redfish::sentValues(eight(), partial), eight());
  // A value never sent before is a change.
  SettingValues withoutPort = eight();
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
  EXPECT_EQ(redfish::sseRecord(7, R"({"Id":"7"})"), "id: 7\ndata: {\"Id\":\"7\"}\n\n");
  EXPECT_EQ(redfish::sseRecord(8, "a\nb\r\nc"), "id: 8\ndata: a\ndata: b\ndata: c\n\n");
  EXPECT_EQ(redfish::sseHeartbeat().substr(0, 2), ": ");
  EXPECT_EQ(redfish::sseHeartbeat().substr(redfish::sseHeartbeat().size() - 2), "\n\n");
  // A comment cannot break out into a record of its own.
  EXPECT_EQ(redfish::sseComment("x\ndata: forged"), ": x data: forged\n\n");
}

TEST(EventsTest, LastEventIdIsANumberOrNothing) {
  const std::string valid = "42", zero = "0", bad = "4x", negative = "-3";
  EXPECT_EQ(redfish::parseLastEventId(&valid), 42);
  // 0: the client saw none of ours yet and gets everything after it.
  EXPECT_EQ(redfish::parseLastEventId(&zero), 0);
  EXPECT_EQ(redfish::parseLastEventId(&bad), -1);
  EXPECT_EQ(redfish::parseLastEventId(&negative), -1);
  EXPECT_EQ(redfish::parseLastEventId(nullptr), -1);
}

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
  EXPECT_TRUE(history.since(5, records));
  EXPECT_TRUE(records.empty());
}

TEST(EventsTest, TheAnnouncerNumbersChangesAndSendsEachOnce) {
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

TEST(EventFilterTest, AFilteredRecordKeepsItsIdAndOnlyTheRecordsThatPass) {
  const json event = bothChanged();
  const std::string record = redfish::sseRecord(7, event.dump());
  redfish::EventFilter protocol;
  ASSERT_TRUE(redfish::parseEventFilter("ResourceType eq 'ManagerNetworkProtocol'",
                                        redfish::ServiceConfig{}, protocol));
  json expected = event;
  expected["Events"] = json::array({event["Events"][1]});
  EXPECT_EQ(redfish::filteredRecord(protocol, record), redfish::sseRecord(7, expected.dump()));
  redfish::EventFilter none;
  ASSERT_TRUE(redfish::parseEventFilter("EventType eq 'Alert'", redfish::ServiceConfig{}, none));
  EXPECT_EQ(redfish::filteredRecord(none, record), "");
  // Comments are no Events: the heartbeat passes as it is.
  EXPECT_EQ(redfish::filteredRecord(none, redfish::sseHeartbeat()), redfish::sseHeartbeat());
}

}  // namespace
