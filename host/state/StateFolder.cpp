#include "host/state/StateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

const char kFolderName[] = "remote-presence";

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string defaultStateFolder(const char* xdgStateHome, const char* home, std::string& warning) {
  warning.clear();
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/') {
    return std::string(xdgStateHome) + "/" + kFolderName;
  }
  if (xdgStateHome != nullptr && xdgStateHome[0] != '\0') {
    warning = std::string("XDG_STATE_HOME=") + shellWord(xdgStateHome) +
              " is not an absolute path; ignored, as the XDG Base Directory rule says";
  }
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/" + kFolderName;
  }
  return std::string();
}

StateLayout stateLayoutFor(const std::string& storePath) {
  StateLayout layout;
  layout.store = storePath;
  layout.folder = parentOf(storePath);
  const std::string prefix = layout.folder == "/" ? "/" : layout.folder + "/";
  layout.marker = prefix + "low_power_usb_disabled";
  layout.toolJournal = prefix + "zelt_control.journal";
  layout.toolState = prefix + "zelt_control.state";
  layout.toolStatus = prefix + "zelt_control.status";
  return layout;
}

bool makeFolders(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "empty folder name";
    return false;
  }
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = path + ": not a folder";
    return false;
  }
  return true;
}

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string shellWord(const std::string& text) {
  static const char kPlain[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%+,-./:=@_";
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos)
    return text;
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  return word + "'";
}
