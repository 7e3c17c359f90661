#include "tests/low_power_usb_api/ForkControl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int g_forks_until_failure = 0;
int g_forks_until_delay = 0;
unsigned int g_delay_micros = 0;
int g_forks_until_signal = 0;
int g_parent_signal = 0;
// A safety bound on the wait for the parent to sleep (60 s), not a timing.
constexpr int kPollMicros = 1000;
constexpr int kPollLimit = 60000;

using ForkFunction = pid_t (*)();

ForkFunction next_fork() {
  static ForkFunction next = reinterpret_cast<ForkFunction>(::dlsym(RTLD_NEXT, "fork"));
  return next;
}

// The state letter of /proc/<pid>/stat, after the parenthesised name;
// plain system calls, as in any forked child.
char process_state(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return '?';
  }
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) {
    return '?';
  }
  text[got] = '\0';
  const char* name_end = std::strrchr(text, ')');
  return name_end != nullptr && name_end[1] == ' ' ? name_end[2] : '?';
}

void signal_sleeping_parent() {
  const pid_t parent = ::getppid();
  for (int i = 0; i < kPollLimit && process_state(parent) != 'S'; ++i) {
    ::usleep(kPollMicros);
  }
  ::kill(parent, g_parent_signal);
}

}  // namespace

namespace lpusb_test {

void fail_fork_call(int n) {
  // Resolved now, in the parent, so that a child never has to look it up.
  next_fork();
  g_forks_until_failure = n;
}

void delay_fork_child(int n, unsigned int micros) {
  next_fork();
  g_forks_until_delay = n;
  g_delay_micros = micros;
}

void signal_parent_from_fork_child(int n, int signal_number) {
  next_fork();
  g_forks_until_signal = n;
  g_parent_signal = signal_number;
}

}  // namespace lpusb_test

extern "C" pid_t fork(void) {
  if (g_forks_until_failure > 0 && --g_forks_until_failure == 0) {
    errno = EAGAIN;
    return -1;
  }
  const bool delay = g_forks_until_delay > 0 && --g_forks_until_delay == 0;
  const bool signals_parent = g_forks_until_signal > 0 && --g_forks_until_signal == 0;
  ForkFunction next = next_fork();
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const pid_t pid = next();
  if (pid == 0 && delay) {
    ::usleep(g_delay_micros);
  }
  if (pid == 0 && signals_parent) {
    signal_sleeping_parent();
  }
  return pid;
}
