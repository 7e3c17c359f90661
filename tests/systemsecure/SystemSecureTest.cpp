// Guarded shell run and user-input check, with a real /bin/sh.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "systemsecure/systemsecure.h"
#include "tests/systemsecure/TestSupport.h"

namespace systemsecure_test {
namespace {

constexpr int kLogErr = 3;
const std::string kPrefix = "systemsecure.cpp:";

// The message without its "systemsecure.cpp:LINE:" prefix; empty when the
// prefix is malformed.
std::string text_after_prefix(const std::string& message, int* line = nullptr) {
  if (message.compare(0, kPrefix.size(), kPrefix) != 0) {
    return "";
  }
  const std::size_t colon = message.find(':', kPrefix.size());
  // For "systemsecure.cpp:42:ERR" the prefix ends at 17 and the colon is at 19, so this takes the
  // two characters "42". Without a second colon the length is huge and substr clips it to the
  // rest, which is why npos can be tested afterwards.
  const std::string digits = message.substr(kPrefix.size(), colon - kPrefix.size());
  if (colon == std::string::npos || digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return "";
  }
  // Written only for a well-formed prefix, so a caller that starts with 0 can tell that no line
  // number was found.
  if (line != nullptr) {
    *line = std::atoi(digits.c_str());
  }
  return message.substr(colon + 1);
}

// Drops the line numbers so that expected records need not change whenever the tested source
// shifts. A malformed prefix becomes an empty text, which equals none of the expected messages.
std::vector<LogRecord> without_prefixes(const std::vector<LogRecord>& records) {
  std::vector<LogRecord> texts;
  for (const LogRecord& record : records) {
    texts.push_back({record.priority, text_after_prefix(record.text)});
  }
  return texts;
}

std::string char_message(int value) {
  return "ERR: ASCII VALUES FOR CHAR is " + std::to_string(value) + "\n";
}

std::string refusal_message(const std::string& command) {
  return "ERR: " + command + " command is not secured to run with system()\n";
}

class SystemSecure : public ::testing::Test {
 protected:
  void SetUp() override { clear_syslog_records(); }

  TempDir m_dir;
  // Its initialiser calls m_dir, and members are initialised in order of declaration, so it must
  // stay below m_dir.
  std::string m_marker = m_dir.file("ran");
};

// The result is compared as a wait status, which holds the exit code in its second byte: "exit 3"
// gives 3 << 8, that is 768, not 3. For a list such as "false;touch MARK" the status is that of
// the last command, hence 0.
TEST_F(SystemSecure, AllowedCommandsRunThroughTheShell) {
  struct Case {
    const char* name;
    const char* command;  // "MARK" stands for the marker file
    int status;           // raw wait status
    bool creates_marker;
  };
  // The carriage return sits behind a #, where the shell takes it as part of a comment. The byte
  // still goes through the check, but cannot become part of the marker's file name.
  const Case cases[] = {
      {"empty command", "", 0, false},
      {"exit status is the raw wait status", "exit 3", 3 << 8, false},
      {"tab", "touch\tMARK", 0, true},
      {"line feed", "true\ntouch MARK", 0, true},
      {"semicolon", "false;touch MARK", 0, true},
      {"vertical bar", "echo x|cat >MARK", 0, true},
      {"carriage return", "touch MARK #\r", 0, true},
      {"all printable bytes allowed", "echo ' !\"#$&()*+,-./09:;=>@AZ[\\]_az{|}' >MARK", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a marker made by an earlier case would satisfy a later one whose command did
    // nothing.
    std::remove(m_marker.c_str());
    clear_syslog_records();
    // The marker path is put in before the check, so its own bytes must be on the built-in list
    // too.
    EXPECT_EQ(system_secure(fill(c.command, m_marker).c_str()), c.status);
    EXPECT_EQ(path_exists(m_marker), c.creates_marker);
    EXPECT_TRUE(syslog_records().empty());
  }
}

// With several refused bytes the one nearest the end is reported: in "touch MARK; : %s </dev/null"
// that is '<' (60), although '%' (37) comes earlier. Bytes count as unsigned, so 0xc3 is reported
// as 195, and a two-byte letter by its second byte, 0xa9 or 169.
TEST_F(SystemSecure, RefusedCommandRunsNothingAndNamesTheRightmostByte) {
  struct Case {
    const char* name;
    const char* command;
    int reported;
  };
  const Case cases[] = {
      {"less-than", "touch MARK </dev/null", 60},
      {"percent early, less-than late", "touch MARK; : %s </dev/null", 60},
      {"less-than early, percent late", "cat </dev/null; touch MARK #%", 37},
      {"first byte of a two-byte letter", "touch MARK #\xc3", 195},
      {"two-byte letter", "touch MARK #\xc3\xa9", 169},
      {"question mark", "touch MARK #?", 63},
      {"circumflex", "touch MARK #^", 94},
      {"backquote", "touch MARK `true`", 96},
      {"tilde", "touch MARK #~", 126},
      {"delete", "touch MARK #\x7f", 127},
      {"other control byte", "touch MARK #\x01", 1},
      {"only byte", "<", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_syslog_records();
    const std::string command = fill(c.command, m_marker);
    EXPECT_EQ(system_secure(command.c_str()), -1);
    // The marker is not removed between cases, since no case may create it; one command that
    // slipped through would fail the later cases as well.
    EXPECT_FALSE(path_exists(m_marker));
    // The order matters: the byte is logged before the refusal that quotes the whole command.
    const std::vector<LogRecord> expected = {{kLogErr, char_message(c.reported)},
                                             {kLogErr, refusal_message(command)}};
    EXPECT_EQ(without_prefixes(syslog_records()), expected);
  }
}

// The prefix names this file and the line of the statement that logged.
TEST_F(SystemSecure, MessagesCarryTheSourceFileAndLoggingLine) {
  const char* source_dir = std::getenv("RP_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr) << "run through ctest";
  const std::optional<std::string> source =
      read_file(std::string(source_dir) + "/systemsecure/systemsecure.cpp");
  ASSERT_TRUE(source.has_value());
  // Entry 0 is a filler and entry 1 collects the first line, so lines[n] is line n as the compiler
  // counts it.
  std::vector<std::string> lines = {"", ""};  // lines count from 1
  for (char ch : *source) {
    if (ch == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += ch;
    }
  }

  ASSERT_EQ(system_secure("cat </dev/null"), -1);
  ASSERT_EQ(syslog_records().size(), 2u);
  // These are searched for in the source text, not in logged output, so the placeholders stay
  // unexpanded and the line end is a backslash followed by an n. Their order is that of the two
  // records.
  const char* const fragments[] = {"ERR: ASCII VALUES FOR CHAR is %d\\n",
                                   "ERR: %s command is not secured to run with system()\\n"};
  for (std::size_t i = 0; i < 2; ++i) {
    int line = 0;
    EXPECT_FALSE(text_after_prefix(syslog_records()[i].text, &line).empty()) << syslog_records()[i];
    ASSERT_GT(line, 0);
    // Must stop the test before the lookup below, which does no bounds check of its own.
    ASSERT_LT(static_cast<std::size_t>(line), lines.size());
    EXPECT_NE(lines[line].find(fragments[i]), std::string::npos)
        << "line " << line << ": " << lines[line];
  }
}

TEST_F(SystemSecure, GivenListDecidesAlone) {
  // Sorted by unsigned value; a signed comparison would not find 0xc3 here.
  const unsigned char colon_space_high[] = {' ', ':', 'a', 'b', 'c', 0xc3};
  const unsigned char colon_only[] = {':'};
  struct Case {
    const char* name;
    char_list list;
    const char* command;
    int result;
    int reported;  // -1: nothing logged
  };
  // The commands are built on the shell's ":", which ignores its arguments and succeeds, so an
  // accepted one gives 0 whatever bytes follow. An empty list refuses the first byte it meets, yet
  // the empty command passes because it has none.
  const Case cases[] = {
      {"high byte on the list", {colon_space_high, 6}, ": \xc3", 0, -1},
      {"lower-case letter on the list", {colon_space_high, 6}, ": cab", 0, -1},
      {"allowed by the built-in list, not by this one", {colon_space_high, 6}, ": d", -1, 100},
      {"refused by the built-in list, allowed here", {colon_only, 1}, ":", 0, -1},
      {"space missing", {colon_only, 1}, ": ", -1, 32},
      {"empty list, empty command", {nullptr, 0}, "", 0, -1},
      {"empty list", {nullptr, 0}, ":", -1, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_syslog_records();
    EXPECT_EQ(system_secure_ex(c.command, &c.list), c.result);
    // Stays empty for an accepted command, so the comparison also proves that nothing was logged.
    std::vector<LogRecord> expected;
    if (c.reported >= 0) {
      expected = {{kLogErr, char_message(c.reported)}, {kLogErr, refusal_message(c.command)}};
    }
    EXPECT_EQ(without_prefixes(syslog_records()), expected);
  }
}

// Only the exact name "password_rule" selects the wider list; a changed capital, an added space, a
// missing letter or an empty name all get the narrower one, which refuses ';' (59). Here 1 means
// accepted and 0 refused, unlike system_secure, where 0 is a successful run. Empty input is
// accepted under each rule tried.
TEST_F(SystemSecure, UserInputRuleChoosesTheList) {
  struct Case {
    const char* input;
    const char* rule;
    int result;
    int reported;  // -1: nothing logged
  };
  // The rightmost refused byte is reported here too: "a[b]c" gives ']' (93) rather than '[' (91),
  // and "x|y\t" gives the tab (9) rather than '|' (124).
  const Case cases[] = {
      {";", "password_rule", 1, -1},
      {";", "Password_rule", 0, 59},
      {";", "password_rule ", 0, 59},
      {";", " password_rule", 0, 59},
      {";", "password_rules", 0, 59},
      {";", "password_rul", 0, 59},
      {";", "", 0, 59},
      {"", "password_rule", 1, -1},
      {"", "name_rule", 1, -1},
      {"", "", 1, -1},
      {"Abc 123 !\"#$&'()*+,-./:=>@\\_{}", "name_rule", 1, -1},
      {"a[b]c", "name_rule", 0, 93},
      {"a[b]c", "password_rule", 1, -1},
      {"x|y\t", "name_rule", 0, 9},
      {"x|y\t", "password_rule", 1, -1},
      {"p%ss<", "password_rule", 0, 60},
      {"caf\xc3\xa9", "password_rule", 0, 169},
      {"\xc3", "name_rule", 0, 195},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("input \"") + c.input + "\", rule \"" + c.rule + "\"");
    clear_syslog_records();
    EXPECT_EQ(system_check_user_input(c.input, c.rule), c.result);
    std::vector<LogRecord> expected;
    if (c.reported >= 0) {
      // A single record: the check names the byte but, with no command to refuse, logs no second
      // message.
      expected = {{kLogErr, char_message(c.reported)}};
    }
    EXPECT_EQ(without_prefixes(syslog_records()), expected);
  }
}

// The input is a working command that passes the check, so a missing marker shows that it was not
// run, rather than that it was refused.
TEST_F(SystemSecure, UserInputIsNeverRun) {
  const std::string input = "touch " + m_marker;
  EXPECT_EQ(system_check_user_input(input.c_str(), "password_rule"), 1);
  EXPECT_FALSE(path_exists(m_marker));
}

}  // namespace
}  // namespace systemsecure_test
