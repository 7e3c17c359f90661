#include "tests/low_power_usb_api/SleepControl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Plain storage: read in forked children, where no constructor runs again.
char g_record_path[4096];
char g_release_path[4096];
// A safety bound on a held sleep (60 s), not a timing.
constexpr int kPollMicros = 1000;
constexpr int kPollLimit = 60000;

using SleepFunction = unsigned int (*)(unsigned int);

SleepFunction next_sleep() {
  static SleepFunction next = reinterpret_cast<SleepFunction>(::dlsym(RTLD_NEXT, "sleep"));
  return next;
}

bool released() {
  struct stat info;
  return ::stat(g_release_path, &info) == 0;
}

}  // namespace

namespace lpusb_test {

void hold_sleep(const std::string& record_path, const std::string& release_path) {
  // Resolved now, in the parent, so that a child never has to look it up.
  next_sleep();
  std::snprintf(g_record_path, sizeof g_record_path, "%s", record_path.c_str());
  std::snprintf(g_release_path, sizeof g_release_path, "%s", release_path.c_str());
}

void release_sleep() {
  if (g_release_path[0] == '\0') {
    return;
  }
  int fd = ::open(g_release_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace lpusb_test

extern "C" unsigned int sleep(unsigned int seconds) {
  if (g_release_path[0] == '\0') {
    SleepFunction next = next_sleep();
    if (next == nullptr) {
      errno = ENOSYS;
      return seconds;
    }
    return next(seconds);
  }
  // Reopened each time: the worker has closed every inherited descriptor.
  int fd = ::open(g_record_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char line[16];
    int length = std::snprintf(line, sizeof line, "%u\n", seconds);
    (void)!::write(fd, line, static_cast<size_t>(length));
    ::close(fd);
  }
  for (int i = 0; i < kPollLimit && !released(); ++i) {
    ::usleep(kPollMicros);
  }
  return 0;
}
