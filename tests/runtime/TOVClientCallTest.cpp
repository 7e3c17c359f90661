// Remote calls, callbacks and events through the store client.
#include <cstring>
#include <string>
#include <vector>

#include "tests/runtime/TOVClientTestFixture.h"

namespace {

// Replies "<request>!" or, for a request "big", more than any buffer.
int echo(int* size, int maxReceive, void* data, void* receive) {
  // The request is read by its length, so it needs no terminator. *size holds the request's length
  // on entry and the reply's length on return.
  std::string reply(static_cast<const char*>(data), static_cast<size_t>(*size));
  reply = reply == "big" ? std::string(1000, 'b') : reply + "!";
  // A reply that does not fit is not copied, yet its full length is still stored and 0 returned.
  // For "big" that is 1000 against a maxReceive of 16, so the "buffer too small" result expected
  // below is made by the calling side, not here.
  if (static_cast<int>(reply.size()) <= maxReceive) {
    std::memcpy(receive, reply.data(), reply.size());
  }
  *size = static_cast<int>(reply.size());
  return 0;
}

// For ("echo", 3, 16) this gives "name: echo   size: 3   maxReceiveSize: 16"; the three spaces
// between the parts belong to the expected text.
std::string consoleLine(const char* name, int size, int maxReceive) {
  return std::string("name: ") + name + "   size: " + std::to_string(size) +
         "   maxReceiveSize: " + std::to_string(maxReceive) + "\n";
}

TEST_F(TOVClientTest, CallFunctionResults) {
  // registerCallback takes the address of a function pointer, hence a named variable, which stays
  // in scope for all the calls below.
  int (*function)(int*, int, void*, void*) = echo;
  char functionName[] = "echo";
  m_client.registerCallback(functionName, &function);
  struct Case {
    const char* name;
    const char* request;
    int failWith;  // 0: no fault
    int result;
    int received;  // receivedSize after the call
    int sizeAfter;
    const char* logged;  // after the invoking line
  };
  // Differs from every size the cases can produce, so a failed call that wrote to receivedSize
  // would show.
  const int untouched = 77;
  const Case cases[] = {
      {"echo", "abc", 0, 0, 4, 4, ""},
      {"unknown", "abc", 0, -8, untouched, 3, "TOVClient: function call failed, rpc failure.\n"},
      {"echo", "big", 0, TOV_ERROR_MAXCNT_SIZE, untouched, 3,
       "TOVClient: function call failed, buffer too small.\n"},
      {"echo", "abc", -5, -5, untouched, 3, "TOVClient: function call failed, unknown errors.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.request);
    tov_calls_clear();
    if (c.failWith != 0) {
      tov_control_fail_result(TOV_FN_FUNCTION_EXECUTE, 1, 1, c.failWith);
    }
    std::string data(c.request);
    // Zero-filled because echo copies four bytes, "abc!", without a terminator; the string
    // comparison at the end of the loop relies on the zero that follows them.
    char receive[16] = {};
    int received = untouched;
    // The log grows from case to case, so each one is compared against what was there before it
    // plus its own lines.
    const std::string before = log();
    std::string printed;
    {
      StdoutCapture console;
      EXPECT_EQ(m_client.callFunction(c.name, static_cast<int>(data.size()), &data[0], 16, received,
                                      receive),
                c.result);
      printed = console.text();
    }
    EXPECT_EQ(received, c.received);
    // One line comes before the call with the request's size, 3, and one after it with the size
    // left behind: 4 for the reply "abc!", still 3 when the call failed, even for the reply that
    // was too large.
    EXPECT_EQ(printed, consoleLine(c.name, 3, 16) + consoleLine(c.name, c.sizeAfter, 16));
    std::string expected = line(std::string("TOVClient: invoking function ") + c.name + "\n");
    if (*c.logged != '\0') {
      expected += line(c.logged);
    }
    EXPECT_EQ(log(), before + expected);
    if (c.result == 0) {
      EXPECT_EQ(std::string(receive), "abc!");
    }
  }
}

// Both console lines frame the log lines, as one reader of standard output
// sees them when the sink echoes.
TEST_F(TOVClientTest, CallFunctionConsoleLinesFrameItsLogLines) {
  TempStream stream;
  ALog sink("t", stream.get());
  sink.setShowTimestamp(false);
  sink.setEchoToConsole(true);
  char clientName[] = "client";
  TOVClient client(clientName, 0);
  client.setLog(sink);
  char receive[8];
  int received = 0;
  StdoutCapture console;
  EXPECT_EQ(client.callFunction("nowhere", 2, const_cast<char*>("ab"), 8, received, receive), -8);
  // The failed call leaves the size at 2, so the closing console line equals the opening one.
  EXPECT_EQ(console.text(), consoleLine("nowhere", 2, 8) +
                                "t -TOVClient: invoking function nowhere\n"
                                "t -TOVClient: function call failed, rpc failure.\n" +
                                consoleLine("nowhere", 2, 8));
}

TEST_F(TOVClientTest, CallFunctionPassesTheTimeOut30000) {
  char receive[4];
  int received = 0;
  StdoutCapture console;
  m_client.callFunction("f", 0, nullptr, 4, received, receive);
  int timeout = 0;
  // The callback has no captures and gets its target through the context pointer. With no call
  // recorded the timeout would stay 0 and the check below would fail.
  tov_calls_list(
      [](const tov_call_record* call, void* context) {
        *static_cast<int*>(context) = call->timeout;
        return 0;
      },
      &timeout);
  EXPECT_EQ(timeout, 30000);
}

TEST_F(TOVClientTest, CallFunctionWithoutANameCallsNothing) {
  int received = 5;
  StdoutCapture console;
  // The name is checked before the first console line is printed and before the store is reached,
  // so the received size keeps its 5.
  EXPECT_EQ(m_client.callFunction(nullptr, 0, nullptr, 0, received, nullptr), -3);
  EXPECT_EQ(received, 5);
  EXPECT_EQ(console.text(), "");
  EXPECT_EQ(tov_control_calls(TOV_FN_ANY), 0);
  EXPECT_EQ(log(), line("TOVClient::callFunction()  name is NULL.\n"));
}

TEST_F(TOVClientTest, RegisterCallbackNeedsNameAndFunction) {
  int (*function)(int*, int, void*, void*) = echo;
  m_client.registerCallback(nullptr, &function);
  char functionName[] = "echo";
  m_client.registerCallback(functionName, nullptr);
  EXPECT_EQ(tov_control_calls(TOV_FN_ANY), 0);
  const std::string refused = line("TOVClient::registerCallback()  either name or func is NULL.\n");
  // Each missing argument is refused on its own, with the same text for both.
  EXPECT_EQ(log(), refused + refused);
}

TEST_F(TOVClientTest, NotifyEventDeliversTypeFourWithTheValue) {
  ASSERT_EQ(tov_events_clear(), 0);
  EXPECT_TRUE(m_client.notifyEvent("gui_event_rp_config_changed", 3, nullptr));
  struct Seen {
    int type;
    std::string event;
    int value;
  };
  std::vector<Seen> seen;
  tov_events_list(
      0,
      [](const tov_event_record* record, void* context) {
        // The fields are copied, the event name into a std::string, so the checks do not depend on
        // how long the record lives after the listing.
        static_cast<std::vector<Seen>*>(context)->push_back(
            Seen{record->type, record->event, record->value});
        return 0;
      },
      &seen);
  // Fatal on purpose: reading seen[0] from an empty vector would be undefined.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, 4);
  EXPECT_EQ(seen[0].event, "gui_event_rp_config_changed");
  EXPECT_EQ(seen[0].value, 3);
  EXPECT_EQ(log(), "");
}

TEST_F(TOVClientTest, NotifyEventFailures) {
  tov_control_fail(TOV_FN_EVENT_TYPE_OCCURRED, 1, 1);
  EXPECT_FALSE(m_client.notifyEvent("gui_event_rp_config_changed", 0, nullptr));
  EXPECT_EQ(tov_control_calls(TOV_FN_EVENT_TYPE_OCCURRED), 1);
  EXPECT_FALSE(m_client.notifyEvent(nullptr, 0, nullptr));
  // Still 1: a null event is refused before the store is called, unlike the first failure, which
  // the store itself returned.
  EXPECT_EQ(tov_control_calls(TOV_FN_EVENT_TYPE_OCCURRED), 1);
  EXPECT_EQ(log(), line("TOVClient: notifyEvent failed.\n") +
                       line("TOVClient::notifyEvent()  event is NULL.\n"));
}

}  // namespace
