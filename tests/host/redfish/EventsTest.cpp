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

}  // namespace
