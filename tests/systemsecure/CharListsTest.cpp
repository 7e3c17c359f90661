// The two built-in white-lists, as data and as the input check sees them.

#include <gtest/gtest.h>

#include <string>

#include "systemsecure/char_lists.h"
#include "systemsecure/systemsecure.h"
#include "tests/systemsecure/TestSupport.h"

namespace systemsecure_test {
namespace {

// Written from the description of the lists, not from their data.
bool allowed_in_commands(int byte) {
  if (byte == 9 || byte == 10 || byte == 13) {
    return true;
  }
  if (byte < 32 || byte > 126) {
    return false;
  }
  const std::string missing = "%<?^`~";
  return missing.find(static_cast<char>(byte)) == std::string::npos;
}

bool allowed_in_input(int byte) {
  const std::string dropped = "\t\n\r;[]|";
  return allowed_in_commands(byte) && dropped.find(static_cast<char>(byte)) == std::string::npos;
}

struct ListCase {
  const char* name;
  const unsigned char* chars;
  std::size_t count;
  std::size_t expected_count;
  bool (*allowed)(int);
};

const ListCase kLists[] = {
    {"command_chars", rp_systemsecure::command_chars, sizeof(rp_systemsecure::command_chars), 92,
     allowed_in_commands},
    {"input_chars", rp_systemsecure::input_chars, sizeof(rp_systemsecure::input_chars), 85,
     allowed_in_input},
};

TEST(CharLists, SortedWithTheDescribedCountAndMembers) {
  for (const ListCase& list : kLists) {
    SCOPED_TRACE(list.name);
    EXPECT_EQ(list.count, list.expected_count);
    for (std::size_t i = 1; i < list.count; ++i) {
      EXPECT_LT(list.chars[i - 1], list.chars[i]) << "at index " << i;
    }
    for (int byte = 0; byte <= 255; ++byte) {
      bool present = false;
      for (std::size_t i = 0; i < list.count; ++i) {
        present = present || list.chars[i] == byte;
      }
      EXPECT_EQ(present, list.allowed(byte)) << "byte " << byte;
    }
  }
}

// Every byte a text can hold, through the exported check: the rule picks the
// list, the lookup finds exactly the listed bytes, and a refused byte is
// reported once with its unsigned value.
TEST(CharLists, InputCheckAcceptsExactlyTheListedBytes) {
  struct RuleCase {
    const char* rule;
    bool (*allowed)(int);
  };
  const RuleCase rules[] = {{"password_rule", allowed_in_commands},
                            {"user_name_rule", allowed_in_input}};
  for (const RuleCase& rule : rules) {
    for (int byte = 1; byte <= 255; ++byte) {
      SCOPED_TRACE(std::string(rule.rule) + ", byte " + std::to_string(byte));
      clear_syslog_records();
      const std::string input(1, static_cast<char>(byte));
      const int result = system_check_user_input(input.c_str(), rule.rule);
      if (rule.allowed(byte)) {
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(syslog_records().empty());
      } else {
        EXPECT_EQ(result, 0);
        ASSERT_EQ(syslog_records().size(), 1u);
        const std::string& text = syslog_records()[0].text;
        const std::string tail = "ERR: ASCII VALUES FOR CHAR is " + std::to_string(byte) + "\n";
        EXPECT_EQ(syslog_records()[0].priority, 3);
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
      }
    }
  }
}

}  // namespace
}  // namespace systemsecure_test
