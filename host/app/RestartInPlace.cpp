/*
 * Passes open descriptors from one run of the program to the next through an environment variable
 * and an exec of the same binary. restartInPlace writes the list and replaces the process;
 * takeHandedOver reads it back in the new run, and closeHandedOver gives up what was taken. The
 * order in the list is the contract between them: the lock first, then the listeners.
 */
#include "host/app/RestartInPlace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/app/HostCommands.h"
#include "host/cli/ExitStatus.h"

namespace {

// In the environment: "LOCK,PLAIN,TLS", descriptor numbers (-1: none).
const char kHandOverVariable[] = "RP_HOST_HANDED_OVER";

}  // namespace

HandedOver takeHandedOver() {
  HandedOver handed;
  const char* text = std::getenv(kHandOverVariable);
  if (text == nullptr)
    return handed;
  std::vector<int> fds;
  // Copied before unsetenv, which may invalidate the pointer getenv returned.
  std::string list = text;
  unsetenv(kHandOverVariable);
  size_t pos = 0;
  // A word that fails the checks becomes -1 and keeps its place: "7,x,9" gives lock 7 and
  // listeners -1 and 9.
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos)
      end = list.size();
    const std::string word = list.substr(pos, end - pos);
    char* stop = nullptr;
    const long fd = std::strtol(word.c_str(), &stop, 10);
    // Only descriptors this process holds, and none of the standard three.
    fds.push_back(!word.empty() && *stop == '\0' && fd > 2 && fd < INT_MAX &&
                          fcntl(static_cast<int>(fd), F_GETFD) != -1
                      ? static_cast<int>(fd)
                      : -1);
    pos = end + 1;
  }
  if (!fds.empty()) {
    handed.lock = fds[0];
    handed.listeners.assign(fds.begin() + 1, fds.end());
  }
  return handed;
}

void closeHandedOver(HandedOver& handed) {
  for (int fd : handed.listeners) {
    if (fd >= 0)
      close(fd);
  }
  handed.listeners.clear();
  if (handed.lock >= 0)
    close(handed.lock);
  handed.lock = -1;
}

int restartInPlace(char** argv, UniqueFd& serveLock, const std::vector<int>& listeners,
                   ResultChannel& channel) {
  std::string list = std::to_string(serveLock.get());
  for (int fd : listeners) {
    list += "," + std::to_string(fd);
    if (fd >= 0)
      fcntl(fd, F_SETFD, 0);
  }
  // Clearing the descriptor flags removes close-on-exec, so the lock survives execv as the
  // listeners do.
  fcntl(serveLock.get(), F_SETFD, 0);
  // Flushed now because execv discards whatever the stdio buffers still hold.
  std::fflush(stdout);
  std::fflush(channel.out());
  std::fflush(stderr);
  if (setenv(kHandOverVariable, list.c_str(), 1) == 0 &&
      dup2(fileno(channel.out()), STDOUT_FILENO) >= 0)
    execv("/proc/self/exe", argv);
  complain(std::string("cannot restart in place: ") + std::strerror(errno));
  return hostexit::kStartFailed;
}
