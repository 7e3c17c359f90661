// The test controls: which calls fail, what they return, scripted results
// of tov_config_get, call counts and reset.
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/tov/StoreFixture.h"

namespace {

using TovControlTest = StoreTest;

// Results of `calls` registrations in a row.
std::string registrations(int calls) {
  // Gets one letter per call, o for success and x for failure, so a row of results can be compared
  // as a string. tov_event_register signals failure with 0.
  std::string outcome;
  for (int i = 0; i < calls; ++i) {
    outcome += tov_event_register("e") != 0 ? 'o' : 'x';
  }
  return outcome;
}

TEST_F(TovControlTest, RulesFailTheChosenCallsOfAFunction) {
  struct Case {
    int first;
    int count;
    const char* outcome;
  };
  // Calls are numbered from 1: first 2 with count 2 fails calls 2 and 3, giving "oxxoo". A count
  // of 0 fails nothing, and neither does a first of 0 with count 1, as that span ends before call
  // 1.
  const Case cases[] = {
      {1, 1, "xoooo"}, {3, 1, "ooxoo"}, {2, 2, "oxxoo"}, {4, TOV_FAIL_FOREVER, "oooxx"},
      {1, 0, "ooooo"}, {0, 1, "ooooo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + " count " + std::to_string(c.count));
    // Rules and call counts last until reset, so without this a case would inherit the one before.
    tov_control_reset();
    tov_control_fail(TOV_FN_EVENT_REGISTER, c.first, c.count);
    EXPECT_EQ(registrations(5), c.outcome);
  }
}

TEST_F(TovControlTest, RuleCountsOnlyItsOwnFunction) {
  tov_control_fail(TOV_FN_CONFIG_SET_INT, 2, 1);
  // These three calls must not advance the count for tov_config_set_int; the second write below is
  // still the one that fails.
  EXPECT_EQ(registrations(3), "ooo");
  EXPECT_EQ(tov_config_set_int("a", 1, true), 1);
  EXPECT_EQ(tov_config_set_int("b", 2, true), 0);
  EXPECT_EQ(tov_config_set_int("c", 3, true), 1);
  int value = 0;
  EXPECT_EQ(tov_config_get_int("b", &value), 0) << "a failed write stores nothing";
}

TEST_F(TovControlTest, AnyRuleCountsEveryStoreCall) {
  struct Case {
    int count;
    const char* outcome;
  };
  const Case cases[] = {{1, "ooxoo"}, {TOV_FAIL_FOREVER, "ooxxx"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    tov_control_reset();
    // With TOV_FN_ANY the position runs across all store functions: the third call is the
    // tov_config_get_int, whatever came before it. A count of 1 spares the two calls after it.
    tov_control_fail(TOV_FN_ANY, 3, c.count);
    std::string outcome;
    int value = 0;
    outcome += tov_config_set_int("k", 1, true) != 0 ? 'o' : 'x';
    outcome += tov_event_register("e") != 0 ? 'o' : 'x';
    outcome += tov_config_get_int("k", &value) != 0 ? 'o' : 'x';
    outcome += tov_event_type_occurred(4, "e", 0, nullptr) != 0 ? 'o' : 'x';
    outcome += tov_init("n", 0, 1) != 0 ? 'o' : 'x';
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(TovControlTest, FailingCallsReturnTheFunctionsFailureOrTheChosenResult) {
  ASSERT_EQ(tov_config_set_str("k", "v", true), 1);
  char buffer[16];
  int size = sizeof buffer;
  // Without a chosen result each function fails in its own way: -1 for tov_config_get and the
  // execute call, 0 for event delivery and tov_init.
  tov_control_fail(TOV_FN_CONFIG_GET, 1, 1);
  EXPECT_EQ(tov_config_get("k", buffer, &size), -1);
  // tov_config_get has already been called once, yet first 1 hits its next call: a rule counts
  // from the moment it is set.
  tov_control_fail_result(TOV_FN_CONFIG_GET, 1, 1, -9);
  EXPECT_EQ(tov_config_get("k", buffer, &size), -9);
  EXPECT_EQ(tov_config_get("k", buffer, &size), 0);
  tov_control_fail(TOV_FN_FUNCTION_EXECUTE, 1, 1);
  EXPECT_EQ(tov_function_execute_with_timeout_setting("f", &size, buffer, 4, buffer, 0), -1);
  tov_control_fail(TOV_FN_EVENT_TYPE_OCCURRED, 1, 1);
  // Empties the record first, so the count of 0 below can only mean that the failed delivery was
  // left out.
  ASSERT_EQ(tov_events_clear(), 0);
  EXPECT_EQ(tov_event_type_occurred(4, "e", 0, nullptr), 0);
  EXPECT_EQ(tov_events_list(0, nullptr, nullptr), 0) << "a failed delivery is not recorded";
  tov_control_fail(TOV_FN_INIT, 1, 1);
  EXPECT_EQ(tov_init("n", 0, 1), 0);
  EXPECT_EQ(tov_init("n", 0, 1), 1);
}

TEST_F(TovControlTest, ScriptedConfigGetRepliesAreTakenInOrder) {
  ASSERT_EQ(tov_config_set_str("k", "value", true), 1);
  // Each reply gives a return value and a size. They are queued and used one per call, before the
  // normal lookup applies again.
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 200);
  tov_control_config_get_reply(0, 1000);
  tov_control_config_get_reply(-4, 7);
  char buffer[4];
  // The filler shows whether a reply wrote to the buffer: the error reply must leave it untouched.
  std::memset(buffer, '#', sizeof buffer);
  int size = sizeof buffer;
  EXPECT_EQ(tov_config_get("k", buffer, &size), TOV_ERROR_MAXCNT_SIZE);
  EXPECT_EQ(size, 200);
  EXPECT_EQ(buffer[0], '#');
  // The size is both input and output. The call before left 200 in it, which would overstate the
  // 4-byte buffer if passed on.
  size = sizeof buffer;
  EXPECT_EQ(tov_config_get("k", buffer, &size), 0);
  EXPECT_EQ(size, 1000);
  // The reported size of 1000 is only what the script claims; the copy is bounded by the buffer:
  // three characters and the zero.
  EXPECT_EQ(std::string(buffer, 4), std::string("val\0", 4)) << "only what fits is copied";
  EXPECT_EQ(tov_config_get("k", buffer, &size), -4);
  EXPECT_EQ(size, 7);
  size = sizeof buffer;
  EXPECT_EQ(tov_config_get("k", buffer, &size), TOV_ERROR_MAXCNT_SIZE) << "script used up";
  // "value" needs 5 characters plus the zero, so the real lookup reports 6 for a buffer of 4.
  EXPECT_EQ(size, 6);
}

TEST_F(TovControlTest, CallsAreCountedPerFunctionAndResetClearsEverything) {
  int value = 0;
  tov_config_get_int("k", &value);
  tov_config_get_int("k", &value);
  tov_config_set_int("k", 1, true);
  EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_GET_INT), 2);
  EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_SET_INT), 1);
  EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_SET_BOOL), 0);
  // Two reads and one write make 3; the failed or successful outcome of a call plays no part in
  // this test's counts.
  EXPECT_EQ(tov_control_calls(TOV_FN_ANY), 3);
  tov_events_list(0, nullptr, nullptr);
  EXPECT_EQ(tov_control_calls(TOV_FN_ANY), 3) << "extension calls are not store calls";

  // A rule that fails everything and a queued reply are both left pending, so the calls after the
  // reset would show either one if it survived.
  tov_control_fail(TOV_FN_ANY, 1, TOV_FAIL_FOREVER);
  tov_control_config_get_reply(-4, 1);
  tov_control_reset();
  EXPECT_EQ(tov_control_calls(TOV_FN_ANY), 0);
  // Reset clears the controls but not the stored settings: k still holds the 1 written above.
  EXPECT_EQ(tov_config_get_int("k", &value), 1);
  char buffer[8];
  int size = sizeof buffer;
  EXPECT_EQ(tov_config_get("k", buffer, &size), 0);
  // The integer is read back as text, and the size of 8 leaves room for it.
  EXPECT_STREQ(buffer, "1");
}

TEST_F(TovControlTest, LastCallKeepsTheArgumentsButNoSecret) {
  tov_last_call last{};
  EXPECT_EQ(tov_control_last_call(TOV_FN_INIT, &last), 0) << "not called yet";
  // A null name is recorded as has_text 0 with an empty text, which sets it apart from a name that
  // was given.
  tov_init(nullptr, 9, 1);
  tov_config_set_int("port", 5900, false);
  tov_config_set_bool("on", true, true);
  tov_config_set_str("name", "text", false);
  tov_config_set_str_crypt("pw", "the secret", true, 3);
  tov_init_config_from_file("/nonexistent/defaults", 2);
  struct Case {
    tov_fn fn;
    int hasText;
    const char* text;
    int number;
    int flag;
  };
  // For the setters, text is the key and flag the last bool. An integer or bool value lands in
  // number, but a string value is not kept: "text" leaves 0 there, and the encrypted setter shows
  // only its key and the 3.
  const Case cases[] = {
      {TOV_FN_INIT, 0, "", 9, 1},
      {TOV_FN_CONFIG_SET_INT, 1, "port", 5900, 0},
      {TOV_FN_CONFIG_SET_BOOL, 1, "on", 1, 1},
      {TOV_FN_CONFIG_SET_STR, 1, "name", 0, 0},
      {TOV_FN_CONFIG_SET_STR_CRYPT, 1, "pw", 3, 1},
      {TOV_FN_INIT_CONFIG_FROM_FILE, 1, "/nonexistent/defaults", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared each round so that a field the call failed to fill cannot pass with the previous
    // case's value.
    last = tov_last_call{};
    ASSERT_EQ(tov_control_last_call(c.fn, &last), 1);
    EXPECT_EQ(last.has_text, c.hasText);
    EXPECT_STREQ(last.text, c.text);
    EXPECT_EQ(last.number, c.number);
    EXPECT_EQ(last.flag, c.flag);
  }
  EXPECT_EQ(tov_control_last_call(TOV_FN_CONFIG_GET, &last), 0) << "not a call with settings";
  tov_control_reset();
  EXPECT_EQ(tov_control_last_call(TOV_FN_CONFIG_SET_INT, &last), 0);
}

}  // namespace
