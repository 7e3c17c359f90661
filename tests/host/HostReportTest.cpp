/*
 * Builds RequestResult values by hand and checks how reportGet and reportSet turn them into a
 * HostReport: an exit status, the text for standard output and the text for standard error. A get
 * ends here with 0 or 5, a set with 0, 3 when refused for lack of privileges, or 4 when a value
 * was not written. The request carries just one status word per agent, so much of the checking is
 * about which name gets the blame. The last tests cover the JSON forms, string quoting and the
 * event list.
 */
#include "host/HostReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expected texts below spell this name out again, so a change here has to be made there too.
const char kEvent[] = "gui_event_rp_config_changed";

// Fills in an exception as a request would record it; name holds the property in the PreProcess
// cases and the agent in the Process ones.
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
  EXPECT_EQ(report.exitStatus, status) << label;
  EXPECT_EQ(report.results, results) << label;
  // An empty text needs its own exact comparison: find("") succeeds at position 0, so the search
  // below would pass whatever was printed.
  if (diagnostic[0] == '\0') {
    EXPECT_EQ(report.diagnostics, "") << label;
  } else {
    EXPECT_NE(report.diagnostics.find(diagnostic), std::string::npos)
        << label << ": " << report.diagnostics;
  }
}

// Each failed get ends with 5, but the results differ: a failed read still prints its line with an
// empty value, while an unserved name or a thrown text prints nothing.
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

  // The agent's word 3 says that some read failed; the empty value is what points to
  // vmMaxSessions.
  RequestResult oneFailed;
  oneFailed.pairs = {{"kvmPort", "443"}, {"vmMaxSessions", ""}};
  oneFailed.process = {{"RpAgent", 3}};

  // No agent took the name, so there are no pairs and no process entry, just the name in
  // unknownNames.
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
    // The false asks for plain NAME=VALUE lines instead of JSON.
    const HostReport report = reportGet(c.result, false);
    expectReport(report, c.label, c.status, c.results, c.diagnostic);
  }
}

// The word 3 covers the whole request, so the report has to pick out the failed name by its empty
// value and leave kvmPort, which was read as 443, out of the message.
TEST(HostReportTest, FailedReadDoesNotBlameTheReadsThatWorked) {
  RequestResult result;
  result.pairs = {{"kvmPort", "443"}, {"vmMaxSessions", ""}};
  result.process = {{"RpAgent", 3}};
  const HostReport report = reportGet(result, false);
  EXPECT_EQ(report.diagnostics.find("kvmPort"), std::string::npos) << report.diagnostics;
}

// The report combines three inputs: what the request recorded, the pairs as they were asked for
// and the events seen. Names and values in the output come from the pairs, since the result holds
// no pairs for a set.
TEST(HostReportTest, SetOutcomes) {
  struct Case {
    const char* label;
    RequestResult result;
    SetPairs pairs;
    std::vector<std::string> events;
    int status;
    const char* results;
    const char* diagnostic;
  };
  // Shared by the first three rows, which vary the pairs and events. In the repeated-name row
  // kvmPort goes 1, then 3, and is printed once as 3 in its first position.
  RequestResult written;
  written.preProcess = {{"kvmPort", 1}, {"kvmMaxSessions", 1}};
  written.process = {{"RpAgent", 1}};

  // Refused before anything was tried, so the results stay empty, without even an event line.
  RequestResult refused;
  refused.exception = thrown(RequestExceptionKind::Security, RequestStage::PreProcess, "kvmPort",
                             "Insufficient privileges.");

  // Both names carry 2, yet kvmMaxSessions=6 is listed as written and kvmPort=70000 alone is
  // rejected.
  RequestResult portOutOfRange;
  portOutOfRange.preProcess = {{"kvmPort", 2}, {"kvmMaxSessions", 2}};
  portOutOfRange.process = {{"RpAgent", 2}};

  // The exception came in PreProcess, so no agent ran. kvmMaxSessions had been accepted with 1 but
  // was not written, and the results hold just event=none.
  RequestResult notANumber;
  notANumber.preProcess = {{"kvmMaxSessions", 1}};
  notANumber.exception = thrown(RequestExceptionKind::NumberFormat, RequestStage::PreProcess,
                                "kvmPort", "NumberFormatException");

  // Both names passed PreProcess and the agent then answered 2. The value that is not a number,
  // abc, takes the blame, and kvmPort=443 still counts as written.
  RequestResult unparsed;
  unparsed.preProcess = {{"kvmPort", 1}, {"kvmMaxSessions", 1}};
  unparsed.process = {{"RpAgent", 2}};

  // The same words as in the case above, but the value 1 is a number, so no value can be singled
  // out. The pair stays in the results, and the status 4 and the message tell of the failure.
  RequestResult textNotWritten;
  textNotWritten.preProcess = {{"kvmEncEnabled", 1}};
  textNotWritten.process = {{"RpAgent", 2}};

  // The exception that ends a get with 5 ends a set with 4, and no pair is listed as written.
  RequestResult storeThrew;
  storeThrew.preProcess = {{"kvmEncEnabled", 1}};
  storeThrew.exception = thrown(RequestExceptionKind::StoreText, RequestStage::Process, "RpAgent",
                                "Unable to retrieve property");

  const Case cases[] = {
      {"two written, event",
       written,
       {{"kvmPort", "443"}, {"kvmMaxSessions", "8"}},
       {kEvent},
       0,
       "kvmPort=443\nkvmMaxSessions=8\nevent=gui_event_rp_config_changed\n",
       ""},
      {"unchanged, no event",
       written,
       {{"kvmPort", "443"}},
       {},
       0,
       "kvmPort=443\nevent=none\n",
       ""},
      {"name twice keeps its last value once",
       written,
       {{"kvmPort", "1"}, {"kvmMaxSessions", "2"}, {"kvmPort", "3"}},
       {kEvent},
       0,
       "kvmPort=3\nkvmMaxSessions=2\nevent=gui_event_rp_config_changed\n",
       ""},
      {"refused", refused, {{"kvmPort", "443"}}, {}, 3, "", "Insufficient privileges."},
      // The status word stays 2 for the names after the rejected one; only
      // the first report of 2 names a value.
      {"port out of range",
       portOutOfRange,
       {{"kvmPort", "70000"}, {"kvmMaxSessions", "6"}},
       {kEvent},
       4,
       "kvmMaxSessions=6\nevent=gui_event_rp_config_changed\n",
       "rejected kvmPort=70000"},
      {"not a number ends the request",
       notANumber,
       {{"kvmMaxSessions", "6"}, {"kvmPort", "abc"}},
       {},
       4,
       "event=none\n",
       "rejected kvmPort=abc"},
      {"queued value not a number",
       unparsed,
       {{"kvmPort", "443"}, {"kvmMaxSessions", "abc"}},
       {kEvent},
       4,
       "kvmPort=443\nevent=gui_event_rp_config_changed\n",
       "cannot write kvmMaxSessions=abc"},
      {"text not written",
       textNotWritten,
       {{"kvmEncEnabled", "1"}},
       {},
       4,
       "kvmEncEnabled=1\nevent=none\n",
       "could not write"},
      {"store threw while writing",
       storeThrew,
       {{"kvmEncEnabled", "1"}},
       {},
       4,
       "event=none\n",
       "Unable to retrieve property"},
  };
  for (const Case& c : cases) {
    const HostReport report = reportSet(c.result, c.pairs, c.events, false);
    expectReport(report, c.label, c.status, c.results, c.diagnostic);
  }
}

// Goes with the port row above, which checks that kvmPort is named; this one checks that the
// diagnostics leave out kvmMaxSessions, although its word is 2 as well.
TEST(HostReportTest, PortOutOfRangeDoesNotBlameTheValueAfterIt) {
  RequestResult result;
  result.preProcess = {{"kvmPort", 2}, {"kvmMaxSessions", 2}};
  result.process = {{"RpAgent", 2}};
  const HostReport report =
      reportSet(result, {{"kvmPort", "70000"}, {"kvmMaxSessions", "6"}}, {kEvent}, false);
  EXPECT_EQ(report.diagnostics.find("kvmMaxSessions"), std::string::npos) << report.diagnostics;
}

TEST(HostReportTest, JsonForms) {
  RequestResult get;
  // The repeated kvmPort must come out once, as an object should not hold the same key twice.
  get.pairs = {{"kvmPort", "443"}, {"kvmPort", "443"}, {"kvmEnabled", "1"}};
  EXPECT_EQ(reportGet(get, true).results, "{\"kvmPort\":\"443\",\"kvmEnabled\":\"1\"}\n");

  RequestResult set;
  set.preProcess = {{"kvmPort", 1}};
  EXPECT_EQ(reportSet(set, {{"kvmPort", "443"}}, {kEvent}, true).results,
            "{\"written\":{\"kvmPort\":\"443\"},\"events\":[\"gui_event_rp_config_changed\"]}\n");
  // No events give an empty array here, where the plain form prints event=none.
  EXPECT_EQ(reportSet(set, {{"kvmPort", "443"}}, {}, true).results,
            "{\"written\":{\"kvmPort\":\"443\"},\"events\":[]}\n");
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
  // Zero is the Unix epoch and still prints all three millisecond digits. The value of this event
  // is left unset and has to print as 0.
  events[0].timeMs = 0;
  events[0].name = kEvent;
  events[1].id = 7;
  // Milliseconds since the epoch: 1766423101 whole seconds give 2025-12-22T17:05:01, and the
  // remaining 123 become the fraction.
  events[1].timeMs = 1766423101123LL;
  events[1].name = "other";
  events[1].value = -3;
  EXPECT_EQ(formatEvents(events, false),
            "id=1 time=1970-01-01T00:00:00.000Z event=gui_event_rp_config_changed value=0\n"
            "id=7 time=2025-12-22T17:05:01.123Z event=other value=-3\n");
  // With no events the plain form prints nothing at all, while the JSON form must still be a valid
  // document, an empty array.
  EXPECT_EQ(formatEvents({}, false), "");
  EXPECT_EQ(formatEvents({}, true), "[]\n");
  EXPECT_EQ(
      formatEvents({events[1]}, true),
      "[{\"id\":7,\"time\":\"2025-12-22T17:05:01.123Z\",\"event\":\"other\",\"value\":-3}]\n");
}

}  // namespace
