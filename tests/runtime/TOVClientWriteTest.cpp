// Writes through the store client: the typed setters skip an unchanged
// value, the text setter skips only an empty text without a value, the
// encrypted setter reports whether the store holds the value.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "tests/runtime/TOVClientTestFixture.h"

namespace {

std::string storedText(const char* name) {
  char buffer[65] = {};
  return tov_config_get_str(name, buffer) != 0 ? std::string(buffer) : std::string("<none>");
}

TEST_F(TOVClientTest, IntSetterSkipsOnlyAnUnchangedReadableValue) {
  struct Case {
    const char* stored;  // null: no value
    int value;
    // False does not have to mean failure: it is also the answer when the value was already there
    // and no write was needed.
    bool result;
    int writes;
    const char* logged;
  };
  // A failed read yields 0, the very value the last two cases set. The setter must therefore look
  // at whether the read worked and not just compare numbers, or it would leave the key without a
  // readable value.
  const Case cases[] = {
      {"5900", 5900, false, 0, ""},
      {"5900", 5901, true, 1, ""},
      {nullptr, 0, true, 1, "Failed to get an int value for property: k\n"},
      {"abc", 0, true, 1, "Failed to get an int value for property: k\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "no value");
    tov_control_reopen();
    if (c.stored != nullptr) {
      ASSERT_EQ(tov_config_set_str("k", c.stored, true), 1);
    }
    tov_control_reset();
    const std::string before = log();
    EXPECT_EQ(m_client.setProperty("k", c.value, true), c.result);
    EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_SET_INT), c.writes);
    // A case with no stored value has to expect a write, since otherwise a string would be built
    // here from a null pointer.
    EXPECT_EQ(storedText("k"), c.writes != 0 ? std::to_string(c.value) : c.stored);
    // An empty text needs its own branch because line() would still add the sink's prefix.
    EXPECT_EQ(log(), before + (*c.logged != '\0' ? line(c.logged) : ""));
  }
}

TEST_F(TOVClientTest, BoolSetterSkipsOnlyAnUnchangedReadableValue) {
  struct Case {
    const char* stored;
    bool value;
    bool result;
    int writes;
  };
  // The last two cases write false although the failed read also gives false; 5900 is not readable
  // as a bool and so counts as changed.
  const Case cases[] = {
      {"1", true, false, 0},     {"0", false, false, 0},   {"0", true, true, 1},
      {nullptr, false, true, 1}, {"5900", false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "no value");
    tov_control_reopen();
    if (c.stored != nullptr) {
      ASSERT_EQ(tov_config_set_str("k", c.stored, true), 1);
    }
    tov_control_reset();
    EXPECT_EQ(m_client.setProperty("k", c.value, true), c.result);
    EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_SET_BOOL), c.writes);
    EXPECT_EQ(storedText("k"), c.writes != 0 ? (c.value ? "1" : "0") : c.stored);
  }
}

// A write the store refuses is never reported as done: false, and an
// error line naming the key.
TEST_F(TOVClientTest, SettersReportAWriteTheStoreRefusedAsFalseAndSaySo) {
  struct Case {
    const char* label;
    // The store function the setter should end up in; it is the one made to fail and the one
    // counted.
    tov_fn fn;
    std::function<bool(TOVClient&)> set;
  };
  const std::vector<Case> cases = {
      {"int", TOV_FN_CONFIG_SET_INT, [](TOVClient& c) { return c.setProperty("k", 3, true); }},
      {"bool", TOV_FN_CONFIG_SET_BOOL,
       [](TOVClient& c) { return c.setProperty("k", false, true); }},
      {"text", TOV_FN_CONFIG_SET_STR, [](TOVClient& c) { return c.setProperty("k", "new", true); }},
      {"char* text", TOV_FN_CONFIG_SET_STR,
       [](TOVClient& c) {
         // A writable array selects the char* overload, where a literal selects the const char*
         // one.
         char text[] = "new";
         return c.setProperty("k", text, true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tov_control_reopen();
    // 1 is readable as int, bool and text and differs from what each case sets, so no setter skips
    // its write or logs a failed read.
    ASSERT_EQ(tov_config_set_str("k", "1", true), 1);
    tov_control_reset();
    // Refuses the next write only, which is why the second call at the end of the loop succeeds.
    tov_control_fail(c.fn, 1, 1);
    const std::string before = log();
    EXPECT_FALSE(c.set(m_client));
    // One attempt, so the setter does not try again by itself.
    EXPECT_EQ(tov_control_calls(c.fn), 1);
    EXPECT_EQ(storedText("k"), "1");
    EXPECT_EQ(log(),
              before + line("TOVClient::setProperty()  Failed to set a value for property: k\n"));
    // The same write that the store takes is true again.
    EXPECT_TRUE(c.set(m_client));
  }
}

// A value that differs only above the low bits is a change.
TEST_F(TOVClientTest, IntSetterComparesTheWholeInt) {
  // Each pair agrees in its low bits: 5 and 261 in the low 8, 5 and 65541 in the low 16, 0 and
  // INT_MIN in all but the sign bit, as do -1 and 0x7fffffff. A comparison in a narrower type
  // would take them for unchanged.
  const int cases[][2] = {
      {5, 5 + (1 << 8)}, {5, 5 + (1 << 16)}, {5, 5 + (1 << 30)}, {0, INT_MIN}, {-1, 0x7fffffff}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c[0]) + " -> " + std::to_string(c[1]));
    tov_control_reopen();
    ASSERT_EQ(tov_config_set_str("k", std::to_string(c[0]).c_str(), true), 1);
    tov_control_reset();
    EXPECT_TRUE(m_client.setProperty("k", c[1], true));
    EXPECT_EQ(storedText("k"), std::to_string(c[1]));
    // Setting the same number again is skipped, which shows that the full value was stored and
    // read back.
    EXPECT_FALSE(m_client.setProperty("k", c[1], true));
  }
}

TEST_F(TOVClientTest, TextSetterWritesUnlessThereIsNoValueAndTheTextIsEmpty) {
  // Needs 301 bytes, more than the 65 of the fixed getter, so the setter's check for an existing
  // value has to cope with a long one.
  const std::string longValue(300, 'L');
  struct Case {
    const char* stored;  // null: no value
    const char* value;
    bool result;
    int writes;
  };
  // Unlike the int and bool setters, this one writes an equal text again and returns true. A
  // stored empty text counts as a value, so setting it to empty is a write; with no value at all
  // it is not.
  const Case cases[] = {
      {"same", "same", true, 1},
      {"old", "new", true, 1},
      {"old", "", true, 1},
      {nullptr, "", false, 0},
      {nullptr, "new", true, 1},
      {"", "", true, 1},
      {longValue.c_str(), "short", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored != nullptr ? c.stored : "<no value>") + " -> " + c.value);
    tov_control_reopen();
    if (c.stored != nullptr) {
      ASSERT_EQ(tov_config_set_str("k", c.stored, true), 1);
    }
    tov_control_reset();
    EXPECT_EQ(m_client.setProperty("k", c.value, true), c.result);
    EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_SET_STR), c.writes);
    if (c.writes != 0) {
      EXPECT_EQ(storedText("k"), c.value);
    }
  }
}

// A literal must not turn into a boolean write (a pointer converts to
// bool; only the const char* overload keeps it a text).
TEST_F(TOVClientTest, StringLiteralIsWrittenAsText) {
  EXPECT_TRUE(m_client.setProperty("k", "text", true));
  EXPECT_EQ(storedText("k"), "text");
  EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_SET_BOOL), 0);
  char writable[] = "buffer";
  EXPECT_TRUE(m_client.setProperty("k", writable, true));
  EXPECT_EQ(storedText("k"), "buffer");
  EXPECT_TRUE(m_client.setPropertyCrypt("pw", "literal secret", true));
  char secret[255] = {};
  EXPECT_EQ(tov_config_get_str_crypt("pw", secret), 1);
  EXPECT_STREQ(secret, "literal secret");
}

TEST_F(TOVClientTest, TextSetterPassesTheGrowingReadsExceptionOn) {
  ASSERT_EQ(tov_config_set_str("k", "v", true), 1);
  tov_control_reset();
  // The text setter looks for the old value with the growing read. Two "too small" replies in a
  // row make that read throw, before the setter reaches its write.
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 100);
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 100);
  EXPECT_THROW(m_client.setProperty("k", "new", true), const char*);
  EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_SET_STR), 0);
  EXPECT_EQ(storedText("k"), "v");
}

TEST_F(TOVClientTest, SettersPassTheStoreFlagThrough) {
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag ? "store" : "do not store");
    // Both passes set the same values, so the second needs an empty store; otherwise the int and
    // bool setters would skip their writes and return false.
    tov_control_reopen();
    tov_control_reset();
    ASSERT_TRUE(m_client.setProperty("i", 5, flag));
    ASSERT_TRUE(m_client.setProperty("b", true, flag));
    ASSERT_TRUE(m_client.setProperty("t", "text", flag));
    ASSERT_TRUE(m_client.setPropertyCrypt("pw", "secret", flag));
    struct Case {
      tov_fn fn;
      const char* name;
      // What the store recorded as the call's number: the value itself for an int, and 1 for the
      // bool true.
      int number;
    };
    const Case cases[] = {{TOV_FN_CONFIG_SET_INT, "i", 5},
                          {TOV_FN_CONFIG_SET_BOOL, "b", 1},
                          {TOV_FN_CONFIG_SET_STR, "t", 0},
                          {TOV_FN_CONFIG_SET_STR_CRYPT, "pw", 1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      tov_last_call last{};
      ASSERT_EQ(tov_control_last_call(c.fn, &last), 1);
      EXPECT_STREQ(last.text, c.name);
      EXPECT_EQ(last.number, c.number);
      EXPECT_EQ(last.flag, flag ? 1 : 0);
    }
  }
}

TEST_F(TOVClientTest, SettersRefuseNullArguments) {
  char* noText = nullptr;
  EXPECT_FALSE(m_client.setProperty(nullptr, 1, true));
  EXPECT_FALSE(m_client.setProperty(nullptr, true, true));
  EXPECT_FALSE(m_client.setProperty(nullptr, "v", true));
  EXPECT_FALSE(m_client.setProperty("k", noText, true));
  // A bare nullptr has to be handled as a missing text, with the same message as a null char*
  // variable.
  EXPECT_FALSE(m_client.setProperty("k", nullptr, true));
  EXPECT_FALSE(m_client.setPropertyCrypt(nullptr, "v", true));
  EXPECT_FALSE(m_client.setPropertyCrypt("k", noText, true));
  EXPECT_FALSE(m_client.setPropertyCrypt("k", nullptr, true));
  EXPECT_EQ(tov_control_calls(TOV_FN_ANY), 0);
  const std::string nameNull = line("TOVClient::setProperty()  name is NULL.\n");
  const std::string eitherNull = line("TOVClient::setProperty()  Either name or value is NULL.\n");
  const std::string cryptNull =
      line("TOVClient::setPropertyCrypt()  Either name or value is NULL.\n");
  EXPECT_EQ(log(), nameNull + nameNull + eitherNull + eitherNull + eitherNull + cryptNull +
                       cryptNull + cryptNull);
}

// Checks the encrypted setter, whose result differs from that of the typed setters: an unchanged
// secret gives true without a write, and false is left for a write the store refused. Setting an
// empty secret where none exists also gives true and stores nothing.
TEST_F(TOVClientTest, EncryptedSetterTrueMeansTheStoreHoldsTheValue) {
  // The longest secret (254 bytes), and the same but for its last byte.
  const std::string longSecret = std::string(253, 's') + "A";
  // Differs from the other secret in character 254 alone, so a comparison that stops even one byte
  // early would skip the write.
  const std::string longSecretChanged = std::string(253, 's') + "B";
  struct Case {
    const char* stored;  // null: no value
    const char* value;
    bool storeFails;
    bool result;
    int writes;
    // Null when the store should have no value afterwards; after a refused write it is the old
    // secret.
    const char* holds;
  };
  const Case cases[] = {
      {"s3cret", "s3cret", false, true, 0, "s3cret"},
      {"s3cret", "other", false, true, 1, "other"},
      {nullptr, "fresh", false, true, 1, "fresh"},
      {nullptr, "", false, true, 0, nullptr},
      {"s3cret", "rejected", true, false, 1, "s3cret"},
      // The whole secret is compared, not a prefix of it.
      {"s3cret", "s3cret and more", false, true, 1, "s3cret and more"},
      {"s3cret and more", "s3cret", false, true, 1, "s3cret"},
      {longSecret.c_str(), longSecretChanged.c_str(), false, true, 1, longSecretChanged.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    tov_control_reopen();
    if (c.stored != nullptr) {
      ASSERT_EQ(tov_config_set_str_crypt("pw", c.stored, true, 1), 1);
    }
    tov_control_reset();
    if (c.storeFails) {
      // Has to come after the reset, which would drop the failure again.
      tov_control_fail(TOV_FN_CONFIG_SET_STR_CRYPT, 1, 1);
    }
    const std::string before = log();
    EXPECT_EQ(m_client.setPropertyCrypt("pw", c.value, true), c.result);
    EXPECT_EQ(tov_control_calls(TOV_FN_CONFIG_SET_STR_CRYPT), c.writes);
    char held[255] = {};
    if (c.holds != nullptr) {
      EXPECT_EQ(tov_config_get_str_crypt("pw", held), 1);
      EXPECT_STREQ(held, c.holds);
    } else {
      EXPECT_EQ(tov_config_get_str_crypt("pw", held), 0);
    }
    // The setter's own read of a missing secret logs nothing, so the refused write is the one case
    // that adds a line.
    EXPECT_EQ(log(), before + (c.storeFails ? line("TOVClient::setPropertyCrypt()  Failed to get "
                                                   "a value for property: pw\n")
                                            : ""));
  }
  // Searches everything logged in the test. The refused write is the case to watch, as its error
  // line may name the key but not the secret.
  EXPECT_EQ(log().find("s3cret"), std::string::npos);
  EXPECT_EQ(log().find("rejected"), std::string::npos);
}

}  // namespace
