#include "low_power_usb_api/low_power_usb_api.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* lpusb_file = "/mnt/jffs2/low_power_usb_disabled";
// A plain redirection: "&>" would put the tool in the background under a
// POSIX shell, so a failed reconfiguration would look like success.
const char* reconfig_call = "zelt_control recfg >/dev/null 2>&1";

namespace {

#ifdef __FILE_NAME__
constexpr const char kSourceName[] = __FILE_NAME__;
#else
constexpr const char kSourceName[] = "low_power_usb_api.cpp";
#endif

constexpr const char kVdisksConfigPath[] = "/var/aps_vdisks_config";
constexpr const char kVdisksUsagePath[] = "/var/aps_vdisks_usage";
constexpr const char kZeroConfig[] = "00+00+00+00+00";
constexpr const char kDefaultConfig[] = "02+04+08+02+04";
// The configuration is read through a buffer of 256 text bytes and a NUL.
constexpr size_t kStoredConfigSpace = 257;
constexpr unsigned int kMinUsageSize = 25;
constexpr unsigned int kRetrySeconds = 5;
constexpr int kFlockExtraTries = 1000;
// The intermediate child's exit status when it could not create the worker.
constexpr int kWorkerNotCreated = 255;
constexpr const char kLogSocketPath[] = "/dev/log";
// How long the worker waits for room in a full system-log queue.
constexpr long kLogSendMillis = 5000;

// Every message starts with "<source file>:<line>:", the line being that of
// the LPUSB_LOG statement. Straight to syslog(), so whoever watches the
// system log there sees every message.
#define LPUSB_LOG(priority, format, ...) \
  ::syslog((priority), "%s:%d:" format, kSourceName, __LINE__, ##__VA_ARGS__)

// The same message as a whole system-log datagram, formatted now for a
// forked child to send later: the child must not call syslog(), whose lock
// another thread of the caller may have held at the fork. Priority and tag
// as the C library's own; no time stamp, so the log daemon stamps it when
// it arrives.
#define LPUSB_DATAGRAM(datagram, priority, format, ...)                                   \
  format_datagram((datagram), (priority), "<%d>%s: %s:%d:" format, LOG_USER | (priority), \
                  program_invocation_short_name, kSourceName, __LINE__, ##__VA_ARGS__)

struct LogDatagram {
  char text[512];
  size_t length;
};

// A priority the process's log mask leaves out gives an empty datagram,
// which is never sent, as syslog() would drop the message.
__attribute__((format(printf, 3, 4))) void format_datagram(LogDatagram& datagram, int priority,
                                                           const char* format, ...) {
  if ((::setlogmask(0) & LOG_MASK(priority)) == 0) {
    datagram.length = 0;
    return;
  }
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(datagram.text, sizeof datagram.text, format, args);
  va_end(args);
  datagram.length =
      length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof datagram.text - 1);
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool marker_exists(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0;
}

// --- delayed reconfiguration -------------------------------------------------
// The children are copies of a possibly threaded host: from the fork to
// their end they use only async-signal-safe calls (a lock of syslog, malloc
// or stdio may have been copied held), report to the caller by exit status
// or send a datagram made before the fork, and leave with _exit so the
// host's exit handlers and stdio buffers are not run twice.

void close_inherited_descriptors() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
    return;
  }
#endif
  struct rlimit limit;
  int last = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    last = static_cast<int>(limit.rlim_cur);
  }
  for (int fd = 3; fd < last; ++fd) {
    ::close(fd);
  }
}

// Nothing of the caller may stay held by the worker for its five seconds:
// not a pipe behind standard output, not a descriptor carrying a flock.
void detach_descriptors() {
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    if (null_fd <= STDERR_FILENO) {
      // It took the place of a closed standard descriptor: keep it open
      // across the command's exec.
      ::fcntl(null_fd, F_SETFD, 0);
    }
  }
  close_inherited_descriptors();
}

// What system() does, without its library state: sh -c, waited for.
int run_shell_command(const char* command) {
  pid_t pid = ::fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

// The worker's copy of the write end closes with the rest of its inherited
// descriptors; the end of the pipe tells that they are all gone, so the
// caller returns only once no lock or pipe of its own is held by the worker.
void wait_until_dropped(int dropped[2]) {
  ::close(dropped[1]);
  char byte;
  while (::read(dropped[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(dropped[0]);
}

long millis_since(const timespec& start) {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// Async-signal-safe calls only. A full queue is waited for, for a bounded
// time: a stalled log daemon must not keep the worker for good.
void send_datagram(const LogDatagram& datagram) {
  if (datagram.length == 0) {
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kLogSocketPath, sizeof kLogSocketPath);
  // Connected, so poll() tells when the daemon's queue has room again.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (::send(fd, datagram.text, datagram.length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      const long left = kLogSendMillis - millis_since(start);
      if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOBUFS) ||
          left <= 0) {
        break;
      }
      pollfd room = {fd, POLLOUT, 0};
      ::poll(&room, 1, static_cast<int>(left < 100 ? left : 100));
    }
  }
  ::close(fd);
}

[[noreturn]] void run_worker(const LogDatagram& unable) {
  detach_descriptors();
  // An ignored SIGCHLD inherited from the host would make the wait for the
  // command fail although the command ran.
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &default_action, nullptr);

  unsigned int left = kRetrySeconds;
  while (left > 0) {
    left = ::sleep(left);
  }
  if (run_shell_command(reconfig_call) != 0) {
    send_datagram(unable);
  }
  ::_exit(0);
}

// --- vdisk files -------------------------------------------------------------

enum class VdiskMode { kRead, kWrite };

int flock_retry(int fd, int operation) {
  int result = ::flock(fd, operation);
  for (int retry = 0; result != 0 && errno == EINTR && retry < kFlockExtraTries; ++retry) {
    result = ::flock(fd, operation);
  }
  return result;
}

// One whole-file read into buffer (at most length - 1 bytes, NUL-terminated)
// or write of the length bytes of buffer, under a shared or exclusive lock.
int vdisks_file_io(const char* path, VdiskMode mode, void* buffer, size_t length) {
  if (path == nullptr || buffer == nullptr || length == 0) {
    return -1;
  }
  const bool reading = mode == VdiskMode::kRead;
  // The content is kept until the exclusive lock is held: no O_TRUNC.
  UniqueFd fd(reading ? ::open(path, O_RDONLY | O_CLOEXEC)
                      : ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0664));
  if (!fd.valid()) {
    LPUSB_LOG(LOG_ERR, "Failed to open kvm vdisks config file %s!\n", path);
    return -1;
  }
  if (flock_retry(fd.get(), reading ? LOCK_SH : LOCK_EX) != 0) {
    LPUSB_LOG(LOG_ERR, "Failed to lock file %s!\n", path);
    return -1;
  }
  if (reading) {
    std::memset(buffer, 0, length);
    ssize_t got = ::pread(fd.get(), buffer, length - 1, 0);
    if (got <= 0) {
      LPUSB_LOG(LOG_ERR, "Failed to read file %s!\n", path);
      return -1;
    }
    return 0;
  }
  // New bytes over the old ones, then cut to their length: a write that
  // fails outright leaves the old text rather than an empty file.
  ssize_t put = ::pwrite(fd.get(), buffer, length, 0);
  if (put < 0 || static_cast<size_t>(put) != length ||
      ::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) {
    LPUSB_LOG(LOG_ERR, "Failed to write file %s!\n", path);
    return -1;
  }
  return 0;
}

// Copies text (length bytes, no NUL) and zero-fills the rest of size bytes.
void copy_padded(char* buffer, unsigned int size, const char* text, size_t length) {
  std::memcpy(buffer, text, length);
  std::memset(buffer + length, 0, size - length);
}

int write_vdisks_file(const char* path, const char* text) {
  if (text == nullptr) {
    return -1;
  }
  // Only read from in write mode.
  return vdisks_file_io(path, VdiskMode::kWrite, const_cast<char*>(text), std::strlen(text));
}

}  // namespace

extern "C" {

int is_low_power_usb_enabled(void) {
  return marker_exists(lpusb_file) ? 0 : 1;
}

void configure_low_power_usb(int enable) {
  const char* path = lpusb_file;
  const bool marker = marker_exists(path);
  if (enable != 0) {
    LPUSB_LOG(LOG_INFO, "Configuring low power USB on!\n");
    if (!marker) {
      return;
    }
    if (::unlink(path) != 0) {
      LPUSB_LOG(LOG_ERR, "Failed to remove file %s!\n", path);
      return;
    }
  } else {
    LPUSB_LOG(LOG_INFO, "Configuring low power USB off!\n");
    if (marker) {
      return;
    }
    UniqueFd created(::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!created.valid()) {
      LPUSB_LOG(LOG_INFO, "Failed to create file %s!\n", path);
      return;
    }
  }
  if (std::system(reconfig_call) != 0) {
    background_reconfig();
  }
}

void background_reconfig(void) {
  // The worker's one message, made here where formatting is safe.
  LogDatagram unable;
  LPUSB_DATAGRAM(unable, LOG_INFO, "%s: unable to reconfigure zelt_server", __func__);
  pid_t child = ::fork();
  if (child < 0) {
    LPUSB_LOG(LOG_INFO, "%s: failed to fork process", __func__);
    return;
  }
  if (child == 0) {
    int dropped[2];
    const bool handshake = ::pipe2(dropped, O_CLOEXEC) == 0;
    pid_t worker = ::fork();
    if (worker < 0) {
      // Reported by the caller, which may call syslog().
      ::_exit(kWorkerNotCreated);
    }
    if (worker == 0) {
      run_worker(unable);
    }
    if (handshake) {
      wait_until_dropped(dropped);
    }
    ::_exit(0);
  }
  int status = 0;
  pid_t waited;
  // A signal landing in the wait is no failure of the child.
  do {
    errno = 0;
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) {
    LPUSB_LOG(LOG_INFO, "%s: waitpid failed", __func__);
    return;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kWorkerNotCreated) {
    // The intermediate child's message, in its place in the order.
    LPUSB_LOG(LOG_INFO, "%s: failed to fork process", __func__);
  }
  if (status != 0) {
    LPUSB_LOG(LOG_INFO, "%s: child process failed", __func__);
  }
}

int lpusb_get_vdisks_config(char* buffer, unsigned int size, int force_stored) {
  if (buffer == nullptr || size == 0) {
    return -1;
  }
  char stored[kStoredConfigSpace];
  const char* answer = kZeroConfig;
  if (is_low_power_usb_enabled() != 1 || force_stored != 0) {
    // The stored text, or the defaults when there is none to read.
    answer = vdisks_file_io(kVdisksConfigPath, VdiskMode::kRead, stored, sizeof stored) == 0
                 ? stored
                 : kDefaultConfig;
  }
  const size_t length = std::strlen(answer);
  if (length + 1 > size) {
    return -1;
  }
  copy_padded(buffer, size, answer, length);
  return 0;
}

int lpusb_set_vdisks_config(const char* text) {
  return write_vdisks_file(kVdisksConfigPath, text);
}

int lpusb_get_vdisks_usage(char* buffer, unsigned int size) {
  if (buffer == nullptr || size < kMinUsageSize) {
    return -1;
  }
  return vdisks_file_io(kVdisksUsagePath, VdiskMode::kRead, buffer, size);
}

int lpusb_set_vdisks_usage(const char* text) {
  return write_vdisks_file(kVdisksUsagePath, text);
}

}  // extern "C"
