#include "tests/low_power_usb_api/FlockControl.h"

#include <dlfcn.h>
#include <sys/file.h>

#include <cerrno>

namespace {

int g_failures_left = 0;
int g_error = 0;
std::vector<int> g_calls;

using FlockFunction = int (*)(int, int);

FlockFunction next_flock() {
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

}  // namespace lpusb_test

extern "C" int flock(int fd, int operation) {
  g_calls.push_back(operation);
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
  return next(fd, operation);
}
