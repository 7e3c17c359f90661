#include "tests/support/PrivateDev.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rp_test {
namespace {

std::string failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string mount_private_dev() {
  const char* const devices[] = {"/dev/null", "/dev/zero", "/dev/urandom"};
  int kept[3];
  for (int i = 0; i < 3; ++i) {
    kept[i] = ::open(devices[i], O_PATH | O_CLOEXEC);
    if (kept[i] < 0) {
      return failed(devices[i]);
    }
  }
  if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
    return failed("/dev");
  }
  std::string error;
  for (int i = 0; i < 3; ++i) {
    const std::string source = "/proc/self/fd/" + std::to_string(kept[i]);
    const int target = ::open(devices[i], O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (target < 0 || ::close(target) != 0 ||
        ::mount(source.c_str(), devices[i], nullptr, MS_BIND, nullptr) != 0) {
      error = failed(devices[i]);
    }
    ::close(kept[i]);
  }
  ::symlink("/proc/self/fd", "/dev/fd");
  ::symlink("/proc/self/fd/0", "/dev/stdin");
  ::symlink("/proc/self/fd/1", "/dev/stdout");
  ::symlink("/proc/self/fd/2", "/dev/stderr");
  return error;
}

}  // namespace rp_test
