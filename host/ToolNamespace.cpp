#include "host/ToolNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/UniqueFd.h"

namespace {

std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool writeFile(const char* path, const std::string& text, std::string& error) {
  UniqueFd fd(open(path, O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) {
    error = errnoText(std::string("open ") + path);
    return false;
  }
  if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    error = errnoText(std::string("write ") + path);
    return false;
  }
  return true;
}

// Maps our own user and group into the new user namespace, so files made
// here still belong to the caller and `id` shows no change.
bool mapOwnIds(uid_t uid, gid_t gid, std::string& error) {
  // An unprivileged map of the group needs setgroups switched off first.
  if (!writeFile("/proc/self/setgroups", "deny", error))
    return false;
  if (!writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1",
                 error)) {
    return false;
  }
  return writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1",
                   error);
}

}  // namespace

std::string overlayLowerOption(const std::string& upper, const std::string& lower) {
  // ':' separates layers and ',' options; neither can be escaped portably.
  for (const std::string* path : {&upper, &lower}) {
    if (path->empty() || path->find_first_of(":,") != std::string::npos)
      return std::string();
  }
  return "lowerdir=" + upper + ":" + lower;
}

ToolNamespaceResult enterToolNamespace(const std::string& toolFolder,
                                       const std::string& fixedFolder) {
  ToolNamespaceResult result;
  char target[PATH_MAX];
  if (realpath(fixedFolder.c_str(), target) == nullptr) {
    result.reason = errnoText(fixedFolder);
    return result;
  }
  char tools[PATH_MAX];
  if (realpath(toolFolder.c_str(), tools) == nullptr) {
    result.reason = errnoText("stand-in tool folder " + toolFolder);
    return result;
  }
  const std::string option = overlayLowerOption(tools, target);
  if (option.empty()) {
    result.reason = std::string("stand-in tool folder ") + tools + " holds ':' or ','";
    return result;
  }

  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) {
      result.reason = errnoText("unshare(CLONE_NEWNS)");
      return result;
    }
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      result.reason = errnoText("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
      return result;
    }
    result.userNamespace = true;
    if (!mapOwnIds(uid, gid, result.reason))
      return result;
  }
  // Keep our mounts from propagating back to the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    result.reason = errnoText("making / private");
    return result;
  }
  if (mount("overlay", target, "overlay", MS_RDONLY, option.c_str()) != 0) {
    result.reason = errnoText(std::string("overlay on ") + target);
    return result;
  }
  result.ok = true;
  return result;
}
