#include "tests/low_power_usb_api/ForkControl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

namespace {

int g_forks_until_failure = 0;
int g_forks_until_delay = 0;
unsigned int g_delay_micros = 0;

using ForkFunction = pid_t (*)();

ForkFunction next_fork() {
  static ForkFunction next = reinterpret_cast<ForkFunction>(::dlsym(RTLD_NEXT, "fork"));
  return next;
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

}  // namespace lpusb_test

extern "C" pid_t fork(void) {
  if (g_forks_until_failure > 0 && --g_forks_until_failure == 0) {
    errno = EAGAIN;
    return -1;
  }
  const bool delay = g_forks_until_delay > 0 && --g_forks_until_delay == 0;
  ForkFunction next = next_fork();
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const pid_t pid = next();
  if (pid == 0 && delay) {
    ::usleep(g_delay_micros);
  }
  return pid;
}
