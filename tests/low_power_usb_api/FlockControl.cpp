/*
 * Defines flock in the test program itself, so that calls there reach this one, which logs the
 * operation and then fails as told or forwards to the real function. Control functions and
 * replacement share plain globals: fail_flock_calls sets the failures and clears the log, and
 * start_program_in_next_lock arms a single fork.
 */
#include "tests/low_power_usb_api/FlockControl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

int g_failures_left = 0;
int g_error = 0;
std::vector<int> g_calls;
bool g_start_program = false;
pid_t g_program = 0;

using FlockFunction = int (*)(int, int);

FlockFunction next_flock() {
  // RTLD_NEXT searches past this program's own flock, which would otherwise call itself.
  static FlockFunction next = reinterpret_cast<FlockFunction>(::dlsym(RTLD_NEXT, "flock"));
  return next;
}

}  // namespace

namespace lpusb_test {

void fail_flock_calls(int count, int error) {
  next_flock();
  g_failures_left = count;
  g_error = error;
  g_calls.clear();
}

const std::vector<int>& flock_calls() {
  return g_calls;
}

void start_program_in_next_lock() {
  next_flock();
  g_start_program = true;
  g_program = 0;
}

pid_t program_started_in_lock() {
  return g_program;
}

}  // namespace lpusb_test

extern "C" int flock(int fd, int operation) {
  g_calls.push_back(operation);
  // With a count of 2, two calls fail and the third is forwarded.
  if (g_failures_left > 0) {
    --g_failures_left;
    errno = g_error;
    return -1;
  }
  FlockFunction next = next_flock();
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int result = next(fd, operation);
  // Any forwarded call that succeeds sets this off, an unlock included.
  if (result == 0 && g_start_program) {
    g_start_program = false;
    // Back only once the program runs: the end of the pipe is its exec.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) == 0) {
      g_program = ::fork();
      if (g_program == 0) {
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(started[1]);
      char byte;
      while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::close(started[0]);
      if (g_program < 0) {
        g_program = 0;
      }
    }
  }
  return result;
}
