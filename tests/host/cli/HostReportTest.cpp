/*
 * Checks how the result of a get or set request becomes an exit status, the text for standard
 * output and the text for standard error. The RequestResult values are built by hand, so no agent
 * or store is needed. For a set, reportSet also takes a read from before the change and one from
 * after it, and works out the outcome of each name by comparing them with what was asked for. The
 * remaining tests cover the JSON forms, string quoting and the list of events.
 */
#include "host/cli/HostReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kEvent[] = "gui_event_rp_config_changed";

// In these tests name is the property for an exception in the PreProcess stage and the agent for
// one in the Process stage.
RequestException thrown(RequestExceptionKind kind, RequestStage stage, const char* name,
                        const char* message) {
  RequestException e;
  e.kind = kind;
  e.stage = stage;
  e.name = name;
  e.message = message;
  return e;
}

// diagnostic is a part of standard error; "" asks for none at all.
void expectReport(const HostReport& report, const char* label, int status, const char* results,
                  const char* diagnostic) {
  // Status and results are compared whole, since scripts may read them; of the diagnostics a
  // telling part is enough.
  EXPECT_EQ(report.exitStatus, status) << label;
  EXPECT_EQ(report.results, results) << label;
  if (diagnostic[0] == '\0') {
    EXPECT_EQ(report.diagnostics, "") << label;
  } else {
    EXPECT_NE(report.diagnostics.find(diagnostic), std::string::npos)
        << label << ": " << report.diagnostics;
  }
}

TEST(HostReportTest, GetOutcomes) {
  struct Case {
    const char* label;
    RequestResult result;
    int status;
    const char* results;
    const char* diagnostic;  // part of standard error; "" for none at all
  };
  RequestResult ok;
  ok.pairs = {{"kvmPort", "443"}, {"kvmEnabled", "1"}};
  ok.process = {{"RpAgent", 1}};

  // The agent answers 3 for the request as a whole, and the property that failed comes back with
  // an empty value. Its line is still printed, as "vmMaxSessions=", and the status is 5.
  RequestResult oneFailed;
  oneFailed.pairs = {{"kvmPort", "443"}, {"vmMaxSessions", ""}};
  oneFailed.process = {{"RpAgent", 3}};

  // No agent answered, so there are no pairs and no codes, just the name that nobody serves.
  RequestResult unserved;
  unserved.unknownNames = {"kvmPort"};

  RequestResult threw;
  threw.exception = thrown(RequestExceptionKind::StoreText, RequestStage::Process, "RpAgent",
                           "Unable to retrieve property");

  const Case cases[] = {
      {"all read", ok, 0, "kvmPort=443\nkvmEnabled=1\n", ""},
      {"one failed read", oneFailed, 5, "kvmPort=443\nvmMaxSessions=\n",
       "cannot read vmMaxSessions"},
      {"no agent", unserved, 5, "", "serves no property kvmPort"},
      {"thrown text", threw, 5, "", "Unable to retrieve property"},
  };
  for (const Case& c : cases) {
    const HostReport report = reportGet(c.result, false);
    expectReport(report, c.label, c.status, c.results, c.diagnostic);
  }
}

TEST(HostReportTest, FailedReadDoesNotBlameTheReadsThatWorked) {
  RequestResult result;
  result.pairs = {{"kvmPort", "443"}, {"vmMaxSessions", ""}};
  result.process = {{"RpAgent", 3}};
  // The code 3 belongs to the agent and not to a property, so the empty value is what tells
  // vmMaxSessions from kvmPort here.
  const HostReport report = reportGet(result, false);
  EXPECT_EQ(report.diagnostics.find("kvmPort"), std::string::npos) << report.diagnostics;
}

// Wraps values as a read that worked, with the agent's code 1.
RequestResult readOf(const std::vector<NameValue>& values) {
  RequestResult read;
  read.pairs = values;
  read.process = {{"RpAgent", 1}};
  return read;
}

const std::vector<NameValue> kBefore = {
    {"kvmEnabled", "1"}, {"kvmMaxSessions", "4"}, {"kvmPort", "5900"}, {"vmEnabled", "1"}};

std::vector<NameValue> with(std::vector<NameValue> values, const std::string& name,
                            const std::string& value) {
  // The list was passed by value, so kBefore stays as it is for the other cases. A name not in the
  // list is not added.
  for (NameValue& pair : values) {
    if (pair.first == name)
      pair.second = value;
  }
  return values;
}

// The command line's form of each outcome: a line per name with the value
// the store holds where that is what matters, reasons on standard error.
TEST(HostReportTest, SetReportsEachNamesOutcome) {
  struct Case {
    const char* label;
    SetPairs pairs;
    RequestResult change;
    // What the store holds after the change. It may differ from what was asked for, and the
    // expected outcomes depend on that difference.
    std::vector<NameValue> after;
    std::vector<std::string> events;
    int status;
    const char* results;
    const char* diagnostic;
  };
  RequestResult written;
  written.preProcess = {{"kvmPort", 1}, {"kvmMaxSessions", 1}};
  written.process = {{"RpAgent", 1}};

  // Both names carry the code 2 though only the port is out of range. The report cannot go by the
  // code alone: kvmMaxSessions reads back as the 6 asked for and counts as changed.
  RequestResult portOutOfRange;
  portOutOfRange.preProcess = {{"kvmPort", 2}, {"kvmMaxSessions", 2}};
  portOutOfRange.process = {{"RpAgent", 2}};

  // Processing stops at kvmPort with an exception, but vmEnabled came before it and already has
  // its code 1, so the report must still say that it was applied.
  RequestResult notANumber;
  notANumber.preProcess = {{"vmEnabled", 1}};
  notANumber.exception = thrown(RequestExceptionKind::NumberFormat, RequestStage::PreProcess,
                                "kvmPort", "NumberFormatException");

  RequestResult vmCommand;
  vmCommand.preProcess = {{"vmEnabled", 1}};
  vmCommand.process = {{"RpAgent", 1}};

  // Both names passed the first stage and the store threw in the second. Which writes went in
  // before that can be told only from the read back.
  RequestResult storeThrew;
  storeThrew.preProcess = {{"kvmPort", 1}, {"kvmMaxSessions", 1}};
  storeThrew.exception = thrown(RequestExceptionKind::StoreText, RequestStage::Process, "RpAgent",
                                "Unable to retrieve property");

  // The first case asks for "0443" and expects 291, as the leading zero makes the number octal:
  // 4*64 + 4*8 + 3 = 291. The line shows the stored value, so the user sees what the text turned
  // into. Status 0 covers changed and unchanged, 4 a name that was rejected or did not take
  // effect, and 5 a value that could not be read back.
  const Case cases[] = {
      {"changed shows the stored value",
       {{"kvmPort", "0443"}, {"kvmMaxSessions", "8"}},
       written,
       with(with(kBefore, "kvmPort", "291"), "kvmMaxSessions", "8"),
       {kEvent},
       0,
       "changed kvmPort=291\nchanged kvmMaxSessions=8\nevent=gui_event_rp_config_changed\n",
       ""},
      {"unchanged, no event",
       {{"kvmPort", "5900"}},
       written,
       kBefore,
       {},
       0,
       "unchanged kvmPort=5900\nevent=none\n",
       ""},
      {"a refused write is not stored",
       {{"kvmPort", "2222"}},
       written,
       kBefore,
       {},
       4,
       "not stored kvmPort=2222 (stored 5900)\nevent=none\n",
       "not stored kvmPort=2222: the store did not take the write"},
      {"port out of range",
       {{"kvmPort", "70000"}, {"kvmMaxSessions", "6"}},
       portOutOfRange,
       with(kBefore, "kvmMaxSessions", "6"),
       {kEvent},
       4,
       "rejected kvmPort=70000\nchanged kvmMaxSessions=6\nevent=gui_event_rp_config_changed\n",
       "rejected kvmPort=70000: the port must be a number from 1 to 65535"},
      {"the command ran before the rejection",
       {{"vmEnabled", "0"}, {"kvmPort", "abc"}},
       notANumber,
       with(kBefore, "vmEnabled", "0"),
       {},
       4,
       "applied vmEnabled=0\nrejected kvmPort=abc\nevent=none\n",
       "rejected kvmPort=abc"},
      {"the command ran and the service state did not follow",
       {{"vmEnabled", "0"}},
       vmCommand,
       kBefore,
       {},
       4,
       "not applied vmEnabled=0 (stored 1)\nevent=none\n",
       "not applied vmEnabled=0: the control tool's \"/sbin/zelt_control svcdisable --type rm\" "
       "did not change the virtual-media service; it still reads 1"},
      {"writes before a store exception are told",
       {{"kvmPort", "443"}, {"kvmMaxSessions", "8"}},
       storeThrew,
       with(kBefore, "kvmPort", "443"),
       {},
       4,
       "changed kvmPort=443\nnot stored kvmMaxSessions=8 (stored 4)\nevent=none\n",
       "Unable to retrieve property"},
      {"a read back that failed",
       {{"kvmPort", "443"}},
       written,
       with(kBefore, "kvmPort", ""),
       {kEvent},
       5,
       "unknown kvmPort=443\nevent=gui_event_rp_config_changed\n",
       "could not be read back"},
  };
  for (const Case& c : cases) {
    const RequestResult after = readOf(c.after);
    const HostReport report =
        reportSet(c.pairs, readOf(kBefore), c.change, &after, c.events, false);
    expectReport(report, c.label, c.status, c.results, c.diagnostic);
  }
}

TEST(HostReportTest, RefusedSetSaysNothingWasWritten) {
  RequestResult refused;
  refused.exception = thrown(RequestExceptionKind::Security, RequestStage::PreProcess, "kvmPort",
                             "Insufficient privileges.");
  // The null pointer says that there was no read after the change. With the request refused for
  // want of privileges there are no outcome lines at all, and the status is 3.
  const HostReport report =
      reportSet({{"kvmPort", "443"}}, readOf(kBefore), refused, nullptr, {}, false);
  expectReport(report, "refused", 3, "", "Insufficient privileges.");
}

TEST(HostReportTest, JsonForms) {
  RequestResult get;
  // kvmPort is there twice but must appear once in the JSON object, in the place where it came
  // first.
  get.pairs = {{"kvmPort", "443"}, {"kvmPort", "443"}, {"kvmEnabled", "1"}};
  EXPECT_EQ(reportGet(get, true).results, "{\"kvmPort\":\"443\",\"kvmEnabled\":\"1\"}\n");

  RequestResult set;
  set.preProcess = {{"kvmPort", 1}};
  set.process = {{"RpAgent", 1}};
  const RequestResult after = readOf(with(kBefore, "kvmPort", "443"));
  EXPECT_EQ(reportSet({{"kvmPort", "443"}}, readOf(kBefore), set, &after, {kEvent}, true).results,
            "{\"outcomes\":{\"kvmPort\":{\"outcome\":\"changed\",\"requested\":\"443\","
            "\"stored\":\"443\",\"reason\":\"stored\"}},"
            "\"events\":[\"gui_event_rp_config_changed\"]}\n");
}

TEST(HostReportTest, JsonQuotingEscapesWhatJsonCannotCarryRaw) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nend\ttab", "\"line\\nend\\ttab\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jsonQuoted(c.text), c.expected);
}

TEST(HostReportTest, EventsListOldestFirstWithUtcTimes) {
  std::vector<HostEvent> events(2);
  events[0].id = 1;
  events[0].timeMs = 0;
  events[0].name = kEvent;
  events[1].id = 7;
  // The last three digits are the milliseconds, printed as .123; the time 0 of the first event
  // checks that they are padded to .000.
  events[1].timeMs = 1766423101123LL;
  events[1].name = "other";
  events[1].value = -3;
  EXPECT_EQ(formatEvents(events, false),
            "id=1 time=1970-01-01T00:00:00.000Z event=gui_event_rp_config_changed value=0\n"
            "id=7 time=2025-12-22T17:05:01.123Z event=other value=-3\n");
  // With no events the text form prints nothing, while the JSON form still prints an empty array
  // so that a parser gets a valid document.
  EXPECT_EQ(formatEvents({}, false), "");
  EXPECT_EQ(formatEvents({}, true), "[]\n");
  EXPECT_EQ(
      formatEvents({events[1]}, true),
      "[{\"id\":7,\"time\":\"2025-12-22T17:05:01.123Z\",\"event\":\"other\",\"value\":-3}]\n");
}

}  // namespace
