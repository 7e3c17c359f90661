/*
 * Stores the optional account figures as "name=value" text and reads them back, with one table
 * driving both directions. Reading starts from empty settings and passes each non-empty line
 * through the table's name and range check, stopping at the first that fails. Writing walks the
 * same table and emits just the figures that are set. A figure added to the struct is neither
 * stored nor read until it has a row there.
 */
#include "host/auth/AccountSettings.h"

#include <sys/file.h>

#include <memory>
#include <sstream>

#include "host/auth/PasswordPolicy.h"
#include "host/state/StateDir.h"

namespace {

const char kFile[] = "account-settings";

struct Line {
  const char* name;
  std::optional<long long> AccountSettings::*value;
  long long low;
  long long high;
};

// Both bounds are inclusive, and they are checked when a line is read, not when it is written.
const Line kLines[] = {
    {"session-timeout", &AccountSettings::sessionTimeoutSeconds, kMinSessionTimeoutSeconds,
     kMaxSessionTimeoutSeconds},
    {"lockout-threshold", &AccountSettings::lockoutThreshold, 0, kMaxLockoutFigure},
    {"lockout-duration", &AccountSettings::lockoutDurationSeconds, 0, kMaxLockoutFigure},
    {"lockout-reset-after", &AccountSettings::lockoutResetAfterSeconds, 0, kMaxLockoutFigure},
    {"min-password-length", &AccountSettings::minPasswordLength, kShortestPasswordLimit,
     kLongestPasswordLimit},
    {"max-password-length", &AccountSettings::maxPasswordLength, kShortestPasswordLimit,
     kLongestPasswordLimit},
};

bool parseBounded(const std::string& text, long long low, long long high, long long& value) {
  // Digits only, so a sign, a space or a trailing carriage return is refused. Eighteen nines still
  // fit a long long, so stoll cannot throw for range.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoll(text);
  return value >= low && value <= high;
}

bool parseLine(const std::string& line, AccountSettings& settings) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos)
    return false;
  for (const Line& known : kLines) {
    long long value = 0;
    // The part before the first "=" must equal a whole name: "session-timeout=600" has it at 15,
    // and "600" is then held against 30 to 86400.
    if (line.compare(0, equals, known.name) == 0 &&
        parseBounded(line.substr(equals + 1), known.low, known.high, value)) {
      settings.*known.value = value;
      return true;
    }
  }
  return false;
}

}  // namespace

bool readAccountSettings(const std::string& folder, AccountSettings& settings, std::string& error) {
  settings = AccountSettings();
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  if (!dir)
    return false;
  const std::optional<std::string> text = dir->readWhole(kFile, error, 64 * 1024);
  if (!text)
    return error.empty();  // none kept yet
  std::istringstream in(*text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty())
      continue;
    if (parseLine(line, settings))
      continue;
    error = dir->pathOf(kFile) + ":" + std::to_string(number) + ": not a setting of ours";
    return false;
  }
  return true;
}

bool writeAccountSettings(const std::string& folder, const AccountSettings& settings,
                          std::string& error) {
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  if (!dir)
    return false;
  std::string text;
  for (const Line& known : kLines) {
    if (settings.*known.value)
      text += std::string(known.name) + "=" + std::to_string(*(settings.*known.value)) + "\n";
  }
  // Locks a file of its own, because replacing the settings file would leave a lock on it attached
  // to the old one.
  const UniqueFd lock = dir->lock(std::string(kFile) + ".lock", LOCK_EX, error);
  if (!lock.valid())
    return false;
  return dir->replaceAtomically(kFile, text, 0600, error);
}
