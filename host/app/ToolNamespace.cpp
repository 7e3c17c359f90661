#include "host/app/ToolNamespace.h"
#include "host/base/ErrnoText.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/base/UniqueFd.h"

namespace {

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

// The user namespace gave us every capability over our own files; once the
// overlay is laid none is needed, and keeping CAP_DAC_OVERRIDE would let a
// write through that the file's mode forbids.
bool dropAllCapabilities(std::string& error) {
  // The bounding set first: dropping from it needs CAP_SETPCAP.
  for (int cap = 0; cap < 64; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL)
      break;
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    error = errnoText("clearing the ambient capabilities");
    return false;
  }
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, data) != 0) {
    error = errnoText("dropping the capabilities");
    return false;
  }
  struct __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, left) != 0) {
    error = errnoText("reading the capabilities back");
    return false;
  }
  for (const auto& word : left) {
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
      error = "capabilities are still held after dropping them";
      return false;
    }
  }
  return true;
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
    if (!mapOwnIds(uid, gid, result.reason)) {
      std::string dropError;
      if (!dropAllCapabilities(dropError)) {
        result.reason += "; " + dropError;
        result.fatal = true;
      }
      return result;
    }
  }
  // Keep our mounts from propagating back to the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    result.reason = errnoText("making / private");
    if (result.userNamespace) {
      std::string dropError;
      if (!dropAllCapabilities(dropError)) {
        result.reason += "; " + dropError;
        result.fatal = true;
      }
    }
    return result;
  }
  if (mount("overlay", target, "overlay", MS_RDONLY, option.c_str()) != 0) {
    result.reason = errnoText(std::string("overlay on ") + target);
    if (result.userNamespace && !dropAllCapabilities(result.reason))
      result.fatal = true;
    return result;
  }
  if (result.userNamespace && !dropAllCapabilities(result.reason)) {
    result.fatal = true;
    return result;
  }
  result.ok = true;
  return result;
}
