// The character test of the guarded command module against 256-entry
// tables of its two white-lists: system_check_user_input with fuzzed input
// and rule, system_secure with a fuzzed command, and system_secure_ex with a
// fuzzed list and command. system() is a seam here and never starts a
// shell; syslog() is recorded, so the one character message must name the
// rightmost refused byte.
#include <fuzzer/FuzzedDataProvider.h>
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/CharTable.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/SystemSeams.h"
#include "systemsecure/systemsecure.h"

namespace {

using rp_fuzz::ArmedSeams;
using rp_fuzz::CharTable;
using rp_fuzz::SyslogLine;

// Index of the rightmost byte the table refuses, or -1.
long rightmostRefused(const std::string& text, const CharTable& table) {
  for (size_t i = text.size(); i > 0; --i) {
    if (!table[static_cast<unsigned char>(text[i - 1])]) {
      return static_cast<long>(i - 1);
    }
  }
  return -1;
}

// "systemsecure.cpp:LINE:" then `rest`, at error priority.
bool isModuleMessage(const SyslogLine& line, const std::string& rest) {
  static const std::string prefix = "systemsecure.cpp:";
  const std::string& text = line.text;
  if (line.priority != LOG_ERR || text.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  size_t at = prefix.size();
  const size_t digits = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  return at > digits && at < text.size() && text[at] == ':' && text.substr(at + 1) == rest;
}

std::string charMessage(unsigned char byte) {
  return "ERR: ASCII VALUES FOR CHAR is " + std::to_string(int{byte}) + "\n";
}

void checkInput(const std::string& input, const std::string& rule) {
  const bool password = rule == "password_rule";
  const CharTable& table = password ? rp_fuzz::commandTable() : rp_fuzz::inputTable();
  const long refused = rightmostRefused(input, table);

  ArmedSeams seams(0);
  const int result = system_check_user_input(input.c_str(), rule.c_str());
  FUZZ_CHECK(seams.systemCalls().empty(), "the input check started a command");
  if (refused < 0) {
    FUZZ_CHECK(result == 1, "rule \"%s\": allowed input gave %d", rule.c_str(), result);
    FUZZ_CHECK(seams.syslogLines().empty(), "allowed input was logged");
    return;
  }
  FUZZ_CHECK(result == 0, "rule \"%s\": byte %d at %ld refused by the table, result %d",
             rule.c_str(), static_cast<unsigned char>(input[refused]), refused, result);
  FUZZ_CHECK(seams.syslogLines().size() == 1, "%zu messages for one refused input",
             seams.syslogLines().size());
  FUZZ_CHECK(isModuleMessage(seams.syslogLines()[0],
                             charMessage(static_cast<unsigned char>(input[refused]))),
             "message \"%s\" does not name byte %d", seams.syslogLines()[0].text.c_str(),
             static_cast<unsigned char>(input[refused]));
}

// A guarded run against `table`: either the seam ran exactly `command` and
// its status came back, or nothing ran and the two messages were logged.
void checkRun(const std::string& command, const CharTable& table, int status, int result,
              const ArmedSeams& seams) {
  const long refused = rightmostRefused(command, table);
  if (refused < 0) {
    FUZZ_CHECK(result == status, "allowed command: result %d, shell status %d", result, status);
    FUZZ_CHECK(seams.systemCalls().size() == 1 && seams.systemCalls()[0] == command,
               "allowed command not run once as given");
    FUZZ_CHECK(seams.syslogLines().empty(), "allowed command was logged");
    return;
  }
  const auto byte = static_cast<unsigned char>(command[refused]);
  FUZZ_CHECK(result == -1, "refused command (byte %d) gave %d", byte, result);
  FUZZ_CHECK(seams.systemCalls().empty(), "refused command (byte %d) was run", byte);
  FUZZ_CHECK(seams.syslogLines().size() == 2, "%zu messages for a refused command",
             seams.syslogLines().size());
  FUZZ_CHECK(isModuleMessage(seams.syslogLines()[0], charMessage(byte)),
             "first message \"%s\" does not name byte %d", seams.syslogLines()[0].text.c_str(),
             byte);
  FUZZ_CHECK(isModuleMessage(seams.syslogLines()[1],
                             "ERR: " + command + " command is not secured to run with system()\n"),
             "refusal message \"%s\"", seams.syslogLines()[1].text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fuzz(data, size);
  switch (fuzz.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: {
      const std::string input = fuzz.ConsumeRemainingBytesAsString();
      checkInput(input.c_str(), "password_rule");
      checkInput(input.c_str(), "");
      break;
    }
    case 1: {
      // Rules near "password_rule": one byte changed, cut or added.
      std::string rule = "password_rule";
      const size_t at = fuzz.ConsumeIntegralInRange<size_t>(0, rule.size());
      const auto byte = fuzz.ConsumeIntegralInRange<char>(1, 127);
      switch (fuzz.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
          if (at < rule.size())
            rule[at] = byte;
          break;
        case 1:
          rule.resize(at);
          break;
        default:
          rule.insert(at, 1, byte);
          break;
      }
      checkInput(fuzz.ConsumeRemainingBytesAsString().c_str(), rule);
      break;
    }
    case 2: {
      const std::string rule = fuzz.ConsumeRandomLengthString(32);
      checkInput(fuzz.ConsumeRemainingBytesAsString().c_str(), rule.c_str());
      break;
    }
    case 3: {
      const int status = fuzz.ConsumeIntegral<int>();
      const std::string command = fuzz.ConsumeRemainingBytesAsString().c_str();
      ArmedSeams seams(status);
      const int result = system_secure(command.c_str());
      checkRun(command, rp_fuzz::commandTable(), status, result, seams);
      break;
    }
    default: {
      // Any sorted list, duplicates allowed; the empty list allows nothing.
      std::vector<unsigned char> bytes =
          fuzz.ConsumeBytes<unsigned char>(fuzz.ConsumeIntegralInRange<size_t>(0, 300));
      std::sort(bytes.begin(), bytes.end());
      CharTable table{};
      for (unsigned char byte : bytes) {
        table[byte] = true;
      }
      const int status = fuzz.ConsumeIntegral<int>();
      const std::string command = fuzz.ConsumeRemainingBytesAsString().c_str();
      // A copy of exactly `count` bytes, so reading past the list shows.
      std::vector<unsigned char> owned(bytes);
      const char_list list = {owned.empty() ? nullptr : owned.data(),
                              static_cast<uint32_t>(owned.size())};
      ArmedSeams seams(status);
      const int result = system_secure_ex(command.c_str(), &list);
      checkRun(command, table, status, result, seams);
      break;
    }
  }
  return 0;
}
