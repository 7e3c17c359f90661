#include "host/auth/AccountSettings.h"

#include <sys/file.h>

#include <memory>
#include <sstream>

#include "host/state/StateDir.h"

namespace {

const char kFile[] = "account-settings";
const char kSessionTimeout[] = "session-timeout";

bool parseBounded(const std::string& text, long long low, long long high, long long& value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoll(text);
  return value >= low && value <= high;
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
    const size_t equals = line.find('=');
    long long value = 0;
    if (equals != std::string::npos && line.compare(0, equals, kSessionTimeout) == 0 &&
        parseBounded(line.substr(equals + 1), kMinSessionTimeoutSeconds, kMaxSessionTimeoutSeconds,
                     value)) {
      settings.sessionTimeoutSeconds = value;
      continue;
    }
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
  if (settings.sessionTimeoutSeconds)
    text +=
        std::string(kSessionTimeout) + "=" + std::to_string(*settings.sessionTimeoutSeconds) + "\n";
  const UniqueFd lock = dir->lock(std::string(kFile) + ".lock", LOCK_EX, error);
  if (!lock.valid())
    return false;
  return dir->replaceAtomically(kFile, text, 0600, error);
}
