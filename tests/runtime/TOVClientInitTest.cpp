// Set-up of the store client: initialisation with its nine events, the
// defaults file, and where its log lines go.
#include <memory>
#include <string>

#include "runtime/AComponentLog.h"
#include "tests/runtime/TOVClientTestFixture.h"

namespace {

// The texts are spelled out rather than built from the event name because they differ in spacing
// and exclamation marks, and the first row logs its failure without printing it.
struct EventRow {
  const char* event;
  const char* console;  // "" when the failure prints nothing
  const char* logText;
};

// In registration order.
const EventRow kRows[] = {
    {"event_certificate_updated", "",
     "TOVClient:  failed to register event_certificate_updated!!!\n"},
    {"gui_event_config_changed", "TOVClient:  failed to register gui_event_config_changed!!!\n",
     "TOVClient:  failed to register gui_event_config_changed!!!\n"},
    {"event_xmlapi_config_changed", "TOVClient: failed to register event_xmlapi_config_changed!\n",
     "TOVClient: failed to register event_xmlapi_config_changed!\n"},
    {"event_redfish_config_changed",
     "TOVClient: failed to register event_redfish_config_changed!\n",
     "TOVClient: failed to register event_redfish_config_changed!\n"},
    {"pm_event_telnet_config_changed",
     "TOVClient:  failed to register pm_event_telnet_config_changed!!!\n",
     "TOVClient:  failed to register pm_event_telnet_config_changed!!!\n"},
    {"vodrel_event_config_changed",
     "TOVClient:  failed to register vodrel_event_config_changed!!!\n",
     "TOVClient:  failed to register vodrel_event_config_changed!!!\n"},
    {"alert_event_ntp_config_changed",
     "TOVClient:  failed to register alert_event_ntp_config_changed!!!\n",
     "TOVClient:  failed to register alert_event_ntp_config_changed!!!\n"},
    {"alert_event_snmp_config_changed",
     "TOVClient:  failed to register pm_event_snmp_config_changed!!!\n",
     "TOVClient:  failed to register pm_event_snmp_config_changed!!!\n"},
    {"pm_event_asra_config_changed",
     "TOVClient:  failed to register pm_event_asra_config_changed!!!\n",
     "TOVClient:  failed to register pm_event_asra_config_changed!!!\n"},
};
// Taken from the table, so the expected counts and 'r' patterns below follow when a row is added
// or removed.
const int kEventCount = sizeof kRows / sizeof kRows[0];

// The "t -" in front comes from a sink named "t" with its timestamp off. Both trace lines are
// expected on failed runs too, so the closing one does not signal success.
const std::string kTraceStart = "t -Calling tov_init\n";
const std::string kTraceDone = "t -  TOV initialization done.\n";

// Which of the nine events are registered: 'r' or '-' per row.
std::string registered() {
  // Follows the order of kRows, so a run stopped at its third registration reads "rr-------".
  std::string seen;
  for (const EventRow& row : kRows) {
    seen += tov_events_registered(row.event) ? 'r' : '-';
  }
  return seen;
}

TEST_F(TOVClientTest, InitializeRegistersTheNineEventsAndInitialisesOnce) {
  StdoutCapture console;
  // The result is 1 on the failing paths tested below as well; only the store's counters, the log
  // and the console tell the outcomes apart.
  EXPECT_EQ(m_client.initialize(), 1);
  EXPECT_EQ(registered(), std::string(kEventCount, 'r'));
  EXPECT_EQ(tov_control_calls(TOV_FN_INIT), 1);
  EXPECT_EQ(tov_control_calls(TOV_FN_EVENT_REGISTER), kEventCount);
  EXPECT_EQ(log(), kTraceStart + kTraceDone);

  EXPECT_EQ(m_client.initialize(), 1);
  EXPECT_EQ(tov_control_calls(TOV_FN_INIT), 1) << "initialised: tov_init is skipped";
  // A repeated run skips tov_init but registers all the events again, so the count reaches 18.
  EXPECT_EQ(tov_control_calls(TOV_FN_EVENT_REGISTER), 2 * kEventCount);
  EXPECT_EQ(console.text(), "");
}

TEST_F(TOVClientTest, FailedRegistrationStopsWithItsOwnTextsAndLeavesTheClientUninitialised) {
  for (int failing = 0; failing < kEventCount; ++failing) {
    const EventRow& row = kRows[failing];
    SCOPED_TRACE(row.event);
    // Clears the counters and registrations of the previous row, which ended with all nine
    // registered; without it the '-' positions checked below would read 'r'.
    tov_control_reset();
    TempStream stream;
    ALog sink("t", stream.get());
    sink.setShowTimestamp(false);
    char clientName[] = "client";
    // A new client for each row, since the one before it ended up initialised and would skip
    // tov_init.
    TOVClient client(clientName, 7);
    client.setLog(sink);
    // The store counts calls from 1 and the rows from 0, hence the + 1.
    tov_control_fail(TOV_FN_EVENT_REGISTER, failing + 1, 1);
    std::string printed;
    {
      StdoutCapture console;
      EXPECT_EQ(client.initialize(), 1);
      printed = console.text();
    }
    EXPECT_EQ(printed, row.console);
    EXPECT_EQ(stream.text(), kTraceStart + "t -" + row.logText + kTraceDone);
    // With failing = 2 this is "rr" and seven '-': the events registered before the failure stay
    // registered, and nothing is rolled back.
    EXPECT_EQ(registered(), std::string(static_cast<size_t>(failing), 'r') +
                                std::string(static_cast<size_t>(kEventCount - failing), '-'));
    // The failed attempt is counted as well, and no later event is tried.
    EXPECT_EQ(tov_control_calls(TOV_FN_EVENT_REGISTER), failing + 1);

    // Not initialised: the next run calls tov_init again and registers all.
    StdoutCapture quiet;
    EXPECT_EQ(client.initialize(), 1);
    EXPECT_EQ(tov_control_calls(TOV_FN_INIT), 2);
    EXPECT_EQ(registered(), std::string(kEventCount, 'r'));
    // The count staying at 2 after a third run shows that the complete second run marked the
    // client as initialised.
    EXPECT_EQ(client.initialize(), 1);
    EXPECT_EQ(tov_control_calls(TOV_FN_INIT), 2);
  }
}

// Console line first, then the log line, as one reader of standard output
// sees them when the sink echoes.
TEST_F(TOVClientTest, FailedRegistrationPrintsItsLineBeforeLoggingIt) {
  TempStream stream;
  ALog sink("t", stream.get());
  sink.setShowTimestamp(false);
  sink.setEchoToConsole(true);
  char clientName[] = "client";
  TOVClient client(clientName, 0);
  client.setLog(sink);
  // Picks the third event, kRows[2], because it has a console text; the first row prints nothing
  // and could not show the order.
  tov_control_fail(TOV_FN_EVENT_REGISTER, 3, 1);
  StdoutCapture console;
  EXPECT_EQ(client.initialize(), 1);
  // The console text stands without the "t -" prefix, which tells it from the same text echoed by
  // the sink right after it.
  EXPECT_EQ(console.text(),
            kTraceStart + std::string(kRows[2].console) + "t -" + kRows[2].logText + kTraceDone);
}

TEST_F(TOVClientTest, FailedStoreInitialisationRegistersNothing) {
  tov_control_fail(TOV_FN_INIT, 1, 1);
  StdoutCapture console;
  EXPECT_EQ(m_client.initialize(), 1);
  EXPECT_EQ(log(), kTraceStart + line("TOVClient:  failed to initialize TOV!!!\n") + kTraceDone);
  EXPECT_EQ(tov_control_calls(TOV_FN_EVENT_REGISTER), 0);
  EXPECT_EQ(console.text(), "");
  // After a failed tov_init the next run starts over: it calls tov_init a second time and then
  // registers everything.
  EXPECT_EQ(m_client.initialize(), 1);
  EXPECT_EQ(tov_control_calls(TOV_FN_INIT), 2);
  EXPECT_EQ(registered(), std::string(kEventCount, 'r'));
}

TEST_F(TOVClientTest, FailureAfterAFullInitialisationKeepsTheClientInitialised) {
  ASSERT_EQ(m_client.initialize(), 1);
  // The 5 counts from here, not from the start: nine registrations have already gone by, and the
  // fifth of the next run, kRows[4], is the one that fails.
  tov_control_fail(TOV_FN_EVENT_REGISTER, 5, 1);
  StdoutCapture console;
  EXPECT_EQ(m_client.initialize(), 1);
  EXPECT_EQ(console.text(), kRows[4].console);
  // tov_init has still been called only once, so a failed repeat does not take back the
  // initialised state.
  EXPECT_EQ(m_client.initialize(), 1);
  EXPECT_EQ(tov_control_calls(TOV_FN_INIT), 1);
}

TEST_F(TOVClientTest, InitializePassesNameInitArgAndOne) {
  struct Case {
    const char* name;
    int initArg;
  };
  // A null name and an empty one are separate cases: both read back as "" in last.text, and only
  // has_text tells them apart.
  const Case cases[] = {{"client", 7}, {nullptr, -3}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "no name");
    tov_control_reset();
    std::string copy = c.name != nullptr ? c.name : "";
    TOVClient client(c.name != nullptr ? &copy[0] : nullptr, c.initArg);
    // Overwrites the caller's string after construction; a client that had kept only the pointer
    // would not hand the original name to tov_init.
    copy.assign("changed");  // the client keeps its own copy
    client.initialize();
    tov_last_call last{};
    ASSERT_EQ(tov_control_last_call(TOV_FN_INIT, &last), 1);
    EXPECT_EQ(last.has_text, c.name != nullptr ? 1 : 0);
    EXPECT_STREQ(last.text, c.name != nullptr ? c.name : "");
    EXPECT_EQ(last.number, c.initArg);
    EXPECT_EQ(last.flag, 1);
  }
}

TEST_F(TOVClientTest, ClientWithoutANameStillWorks) {
  TOVClient client(nullptr, 3);
  client.setLog(m_sink);
  EXPECT_EQ(client.initialize(), 1);
  EXPECT_EQ(tov_control_calls(TOV_FN_INIT), 1);
  EXPECT_EQ(registered(), std::string(kEventCount, 'r'));
  EXPECT_EQ(log(), kTraceStart + kTraceDone) << "the constructor's line had no sink yet";
}

TEST_F(TOVClientTest, ConfigFromFileHandsThePathToTheStore) {
  char path[] = "/tmp/rp-tovclient-defaults-XXXXXX";
  // mkostemp replaces the XXXXXX in place, so path has to be a writable array and holds the real
  // file name from here on.
  int fd = mkostemp(path, O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const char text[] = "rp_int_kvm_port=5900\n";
  // The - 1 leaves out the terminating zero, which is not part of the file's text.
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  EXPECT_TRUE(m_client.ConfigFromFile(path));
  // The file can go at once: the property read below comes from the store, which has already
  // loaded it.
  unlink(path);
  tov_last_call last{};
  ASSERT_EQ(tov_control_last_call(TOV_FN_INIT_CONFIG_FROM_FILE, &last), 1);
  EXPECT_STREQ(last.text, path);
  EXPECT_EQ(last.flag, 1);
  int port = 0;
  EXPECT_TRUE(m_client.getProperty("rp_int_kvm_port", port));
  EXPECT_EQ(port, 5900);

  char missing[] = "/nonexistent/defaults";
  EXPECT_TRUE(m_client.ConfigFromFile(missing)) << "the store's result is not used";
  EXPECT_EQ(tov_control_calls(TOV_FN_INIT_CONFIG_FROM_FILE), 2);
  // Only a null path gives false, and it is refused before the store is called, so the count stays
  // at 2.
  EXPECT_FALSE(m_client.ConfigFromFile(nullptr));
  EXPECT_EQ(tov_control_calls(TOV_FN_INIT_CONFIG_FROM_FILE), 2);
  EXPECT_EQ(log(), line("TOVClient::ConfigFromFile() Empty configuration file name\n"));
}

TEST_F(TOVClientTest, ClientHungUnderAParentWritesIntoTheParentsSink) {
  TempStream stream;
  ALog parentSink("p", stream.get());
  parentSink.setShowTimestamp(false);
  AComponentLog parent("parent", parentSink);
  char clientName[] = "client";
  TOVClient client(clientName, 0);
  client.setLog(parent);
  EXPECT_FALSE(client.notifyEvent(nullptr, 0, nullptr));
  // The "p" prefix is that of the parent's sink, which the client was never given directly.
  EXPECT_EQ(stream.text(), "p -TOVClient::notifyEvent()  event is NULL.\n");
}

// A destroyed client must not stay in its parent's list: the parent's next
// setBaseLog would walk into the freed log (caught by AddressSanitizer).
TEST_F(TOVClientTest, DestroyedClientLeavesItsParentsChildList) {
  TempStream first;
  TempStream second;
  ALog sinkA("a", first.get());
  ALog sinkB("b", second.get());
  AComponentLog parent("parent", sinkA);
  AComponentLog sibling("sibling");
  {
    char clientName[] = "client";
    TOVClient client(clientName, 0);
    client.setLog(parent);
    // Added while the client is still in the list, so the client's removal has to leave this entry
    // in place.
    parent.addChildLog(sibling);
  }
  // Walks the child list after the client is gone. The sibling ending up with sinkB shows that the
  // walk got through to it.
  parent.setBaseLog(sinkB);
  EXPECT_EQ(sibling.getParentLog(), &sinkB) << "the other children stay";
  // The sibling is destroyed before the parent, being declared later, so it is taken off the list
  // first.
  parent.removeChildLog(sibling);
}

TEST_F(TOVClientTest, ClientMovedToAnotherParentLeavesTheFirst) {
  TempStream stream;
  // All three sinks write to one stream, so the prefix alone shows which of them a line went
  // through.
  ALog sinkA("a", stream.get());
  ALog sinkB("b", stream.get());
  ALog sinkC("c", stream.get());
  sinkA.setShowTimestamp(false);
  sinkB.setShowTimestamp(false);
  sinkC.setShowTimestamp(false);
  AComponentLog first("first", sinkA);
  AComponentLog second("second", sinkB);
  {
    char clientName[] = "client";
    TOVClient client(clientName, 0);
    client.setLog(first);
    client.setLog(second);
    // Were the client still in the first parent's list, this would switch it to sinkC and the line
    // below would begin with "c" instead of "b".
    first.setBaseLog(sinkC);
    EXPECT_FALSE(client.notifyEvent(nullptr, 0, nullptr));
  }
  // Both parents walk their lists once more after the client's end; an entry left in either would
  // lead to a destroyed client.
  first.setBaseLog(sinkA);
  second.setBaseLog(sinkC);
  EXPECT_EQ(stream.text(), "b -TOVClient::notifyEvent()  event is NULL.\n");
}

}  // namespace

// Parent and client unlink both ways, whichever goes first: a parent
// destroyed before the client leaves it detached, so the client's
// destructor reaches nothing freed (AddressSanitizer), and a new parent at
// the same place is not touched by it.
TEST_F(TOVClientTest, ParentAndClientMayBeDestroyedInEitherOrder) {
  TempStream stream;
  ALog sink("s", stream.get());
  sink.setShowTimestamp(false);
  for (bool parentFirst : {true, false}) {
    SCOPED_TRACE(parentFirst ? "parent first" : "client first");
    // Held by pointers so that reset() can choose the order of destruction, which scopes would
    // fix.
    std::unique_ptr<AComponentLog> parent(new AComponentLog("parent", sink));
    std::unique_ptr<TOVClient> client(new TOVClient(clientName(), 0));
    client->setLog(*parent);
    EXPECT_FALSE(client->notifyEvent(nullptr, 0, nullptr));
    if (parentFirst) {
      parent.reset();
      // Still writes into the sink it was given; the parent is gone.
      EXPECT_FALSE(client->notifyEvent(nullptr, 0, nullptr));
      client.reset();
    } else {
      AComponentLog sibling("sibling");
      parent->addChildLog(sibling);
      client.reset();
      // With the client gone, the walk must still reach the sibling without touching the freed
      // entry.
      parent->setBaseLog(sink);
      EXPECT_EQ(sibling.getParentLog(), &sink);
      parent->removeChildLog(sibling);
      parent.reset();
    }
  }
  const std::string once = "s -TOVClient::notifyEvent()  event is NULL.\n";
  // Three lines in all: one in each pass while both are alive, and one more in the first pass
  // after the parent went.
  EXPECT_EQ(stream.text(), once + once + once);
}

// A client outliving its parent, then hung under another one, leaves only
// the live one's list when it goes.
TEST_F(TOVClientTest, ClientWhoseParentWentMayBeHungAgain) {
  TempStream stream;
  ALog sink("s", stream.get());
  AComponentLog second("second", sink);
  AComponentLog sibling("sibling");
  second.addChildLog(sibling);
  {
    TOVClient client(clientName(), 0);
    {
      // Destroyed at the end of this block with the client still attached, so the second setLog
      // below starts from a client whose parent is gone.
      AComponentLog first("first", sink);
      client.setLog(first);
    }
    client.setLog(second);
  }
  // Runs after the client's destructor, so the list being walked must hold the sibling and no
  // trace of the client.
  second.setBaseLog(sink);
  EXPECT_EQ(sibling.getParentLog(), &sink);
  second.removeChildLog(sibling);
}
