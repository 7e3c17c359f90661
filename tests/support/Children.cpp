/*
 * Walks the numbered entries of /proc and keeps those whose parent id is this process. It only
 * reads, so nothing is reaped.
 */
#include "tests/support/Children.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace rp_test {

std::vector<ChildProcess> children_of_this_process() {
  std::vector<ChildProcess> children;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) {
    return children;
  }
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc.get())) {
    // Names such as "self" give 0 here and are skipped.
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) {
      continue;
    }
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    // A process that vanished since readdir leaves stat empty and is skipped.
    if (close == std::string::npos) {
      continue;
    }
    // "42 (a) b) Z 7" leaves " Z 7": state Z, parent 7.
    std::istringstream fields(stat.substr(close + 1));
    ChildProcess child;
    child.pid = pid;
    pid_t parent = 0;
    fields >> child.state >> parent;
    if (parent == self) {
      children.push_back(child);
    }
  }
  return children;
}

}  // namespace rp_test
