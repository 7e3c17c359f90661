// The level of every line the store client logs: errors reach the
// controller's log with code 4, everything else stays in the sink.
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/tlog/tlog_control.h"
#include "tests/runtime/TOVClientTestFixture.h"

namespace {

class TOVClientLevelsTest : public TOVClientTest {
 protected:
  // The base set-up runs first because it empties the store; the cases that read "missing" rely on
  // finding no value there.
  void SetUp() override {
    TOVClientTest::SetUp();
    setenv("TLOG_OUTPUT", "none", 1);
  }
};

// Gives registerCallback a function that is not null, so that the null name alone causes the
// refusal.
int noReply(int*, int, void*, void*) {
  return 0;
}

TEST_F(TOVClientLevelsTest, ErrorsReachTheControllerLogAndNothingElseDoes) {
  const bool kError = true;
  const bool kNotError = false;
  struct Case {
    const char* text;  // the message as the sink's file shows it
    bool error;
    std::function<void(TOVClient&)> call;
  };
  const std::vector<Case> cases = {
      {"TOVClient::getProperty()  value is NULL.\n", kError,
       [](TOVClient& c) { c.getProperty("k", static_cast<char*>(nullptr)); }},
      {"TOVClient::getProperty()  name is NULL.\n", kError,
       [](TOVClient& c) {
         char value[65];
         c.getProperty(nullptr, value);
       }},
      {"Failed to get a value for property: missing\n", kNotError,
       [](TOVClient& c) {
         char value[65];
         c.getProperty("missing", value);
       }},
      {"TOVClient::getProperty()  name is NULL.\n", kError,
       [](TOVClient& c) {
         int value = 1;
         c.getProperty(nullptr, value);
       }},
      {"Failed to get an int value for property: missing\n", kNotError,
       [](TOVClient& c) {
         int value = 1;
         c.getProperty("missing", value);
       }},
      {"TOVClient::getProperty()  name is NULL.\n", kError,
       [](TOVClient& c) {
         bool value = true;
         c.getProperty(nullptr, value);
       }},
      {"Failed to get a bool value for property: missing\n", kNotError,
       [](TOVClient& c) {
         bool value = true;
         c.getProperty("missing", value);
       }},
      {"TOVClient::getProperty()  value or *value is NULL.\n", kError,
       [](TOVClient& c) {
         // The outer pointer is valid and the inner one is null, which takes the second half of
         // the "value or *value" check.
         char* buffer = nullptr;
         int size = 8;
         c.getProperty("k", &buffer, size);
       }},
      {"TOVClient::getProperty()  name is NULL.\n", kError,
       [](TOVClient& c) {
         // A growing read releases the buffer it replaces, so an array on the stack works only
         // where the call ends before any growth, as it does for a null name.
         char buffer[8];
         char* value = buffer;
         int size = 8;
         c.getProperty(nullptr, &value, size);
       }},
      {"Property value not found for missing\n", kNotError,
       [](TOVClient& c) {
         char buffer[8];
         char* value = buffer;
         int size = 8;
         c.getProperty("missing", &value, size);
       }},
      {"The call to tov_config_get for property k returned TOV_ERROR_MAXCNT_SIZE twice even "
       "though a new buffer of the specified size was allocated.",
       kError,
       [](TOVClient& c) {
         // The first reply makes the client replace the 8 bytes by 100; the second makes it give
         // up, log the error and throw.
         tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 100);
         tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 100);
         // Must come from new[], because the client releases this buffer when it grows.
         char* value = new char[8];
         int size = 8;
         try {
           c.getProperty("k", &value, size);
         } catch (const char*) {
         }
         // After the throw, value points at the 100-byte replacement, which belongs to the caller.
         delete[] value;
       }},
      {"TOVClient::getPropertyCrypt()  value is NULL.\n", kError,
       [](TOVClient& c) { c.getPropertyCrypt("k", nullptr); }},
      {"TOVClient::getPropertyCrypt()  name is NULL.\n", kError,
       [](TOVClient& c) {
         char value[255];
         c.getPropertyCrypt(nullptr, value);
       }},
      {"Failed to get a value for property: missing\n", kNotError,
       [](TOVClient& c) {
         char value[255];
         c.getPropertyCrypt("missing", value);
       }},
      {"TOVClient::setProperty()  name is NULL.\n", kError,
       [](TOVClient& c) { c.setProperty(nullptr, 5, true); }},
      {"TOVClient::setProperty()  name is NULL.\n", kError,
       [](TOVClient& c) { c.setProperty(nullptr, true, true); }},
      {"TOVClient::setProperty()  Either name or value is NULL.\n", kError,
       [](TOVClient& c) { c.setProperty("k", static_cast<char*>(nullptr), true); }},
      {"TOVClient::setProperty()  Failed to set a value for property: k\n", kError,
       [](TOVClient& c) {
         // The setter reads the old value first. A readable 1 keeps that read from logging a line
         // of its own, and since it differs from 5 the write is attempted.
         tov_config_set_str("k", "1", true);
         tov_control_fail(TOV_FN_CONFIG_SET_INT, 1, 1);
         c.setProperty("k", 5, true);
       }},
      {"TOVClient::setPropertyCrypt()  Either name or value is NULL.\n", kError,
       [](TOVClient& c) { c.setPropertyCrypt(nullptr, "secret", true); }},
      {"TOVClient::setPropertyCrypt()  Failed to get a value for property: k\n", kError,
       [](TOVClient& c) {
         tov_control_fail(TOV_FN_CONFIG_SET_STR_CRYPT, 1, 1);
         c.setPropertyCrypt("k", "secret", true);
       }},
      {"TOVClient::callFunction()  name is NULL.\n", kError,
       [](TOVClient& c) {
         int received = 0;
         c.callFunction(nullptr, 0, nullptr, 0, received, nullptr);
       }},
      {"TOVClient: invoking function unknown\nTOVClient: function call failed, rpc failure.\n",
       kNotError,
       [](TOVClient& c) {
         char receive[4];
         int received = 0;
         StdoutCapture console;
         c.callFunction("unknown", 0, nullptr, 4, received, receive);
       }},
      {"TOVClient::registerCallback()  either name or func is NULL.\n", kNotError,
       [](TOVClient& c) {
         int (*function)(int*, int, void*, void*) = noReply;
         c.registerCallback(nullptr, &function);
       }},
      {"TOVClient::notifyEvent()  event is NULL.\n", kNotError,
       [](TOVClient& c) { c.notifyEvent(nullptr, 0, nullptr); }},
      {"TOVClient: notifyEvent failed.\n", kNotError,
       [](TOVClient& c) {
         tov_control_fail(TOV_FN_EVENT_TYPE_OCCURRED, 1, 1);
         c.notifyEvent("e", 0, nullptr);
       }},
      {"TOVClient::ConfigFromFile() Empty configuration file name\n", kNotError,
       [](TOVClient& c) { c.ConfigFromFile(nullptr); }},
      {"Calling tov_init\nTOVClient:  failed to initialize TOV!!!\n  TOV initialization done.\n",
       kNotError,
       [](TOVClient& c) {
         // The client logs its closing line even when tov_init fails, so this case expects three
         // lines in the sink and none in the controller's log.
         tov_control_fail(TOV_FN_INIT, 1, 1);
         c.initialize();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops failures and replies scripted by the previous case and keeps stored values, so "k"
    // still holds 1 in the cases after the failed setProperty.
    tov_control_reset();
    const std::string before = log();
    TlogCapture capture;
    c.call(m_client);

    // Each message is one line of the sink, in the sink's file.
    std::string expected;
    std::string text(c.text);
    // Cuts the text after each newline so that every piece gets the sink's prefix. For "Calling
    // tov_init\n..." the newline is at 16, so end is 17 and the next piece starts there. A last
    // piece without a newline runs to the end of the text and finishes the loop.
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      expected += line(text.substr(start, end - start));
      start = end;
    }
    EXPECT_EQ(log(), before + expected);
    if (c.error) {
      // The record holds the line as the sink formats it, prefix included. One record is enough
      // because each error case in the table logs a single line.
      EXPECT_EQ(capture.lines(), (std::vector<TlogRecord>{{4, expected}}));
    } else {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
}

}  // namespace
