/*
 * Separates the program's results from everything else printed to standard output. The original
 * descriptor 1 is duplicated into a private stream for results, and descriptor 1 itself is pointed
 * at a log file or standard error, so code that prints directly ends up there. For a bounded log,
 * a watcher thread trims the file at intervals through a second descriptor until the channel is
 * destroyed. divertServeLog picks the file and the limit and builds such a channel.
 */
#include "host/app/ResultChannel.h"
#include "host/base/ErrnoText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/state/StateDir.h"

namespace {

// Appends the bytes from `from` up to `to`, going on after short reads and interrupted calls.
// pread leaves the descriptor's own offset alone.
bool readAt(int fd, std::string& into, off_t from, off_t to) {
  while (from < to) {
    char buffer[65536];
    const size_t want = static_cast<size_t>(std::min<off_t>(to - from, sizeof buffer));
    const ssize_t n = pread(fd, buffer, want, from);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n == 0;  // cut by someone else: what was read is all there is
    into.append(buffer, static_cast<size_t>(n));
    from += n;
  }
  return true;
}

bool writeAt(int fd, const std::string& text, off_t at) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        pwrite(fd, text.data() + done, text.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

off_t sizeOf(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? info.st_size : -1;
}

}  // namespace

// Shrinks a file above `limit` to its newest lines, in place, so that writers holding it open keep
// the same file. With a limit of 4 MiB and a size of 5 MiB, the bytes from 3 to 5 MiB are read,
// the first partial line is dropped, and the rest is written at 0. `fd` must be readable and
// writable and must not be in append mode, as Linux pwrite would then ignore the offset.
bool trimLogFile(int fd, off_t limit, std::string& error) {
  off_t end = sizeOf(fd);
  if (end < 0) {
    error = errnoText("log file");
    return false;
  }
  if (end <= limit)
    return true;
  std::string kept;
  if (!readAt(fd, kept, end - limit / 2, end)) {
    error = errnoText("read the log file");
    return false;
  }
  // No half line at the start.
  const size_t lineEnd = kept.find('\n');
  // If the kept half has no line end at all, nothing of it is kept.
  kept.erase(0, lineEnd == std::string::npos ? kept.size() : lineEnd + 1);
  if (!writeAt(fd, kept, 0)) {
    error = errnoText("write the log file");
    return false;
  }
  // What was appended while the kept part was moved goes after it.
  off_t length = static_cast<off_t>(kept.size());
  // Each round copies what was appended since the last size was taken, and it ends when the file
  // has stopped growing. If the size went from 5000 to 5200, those 200 bytes go to `length`, which
  // then grows by 200.
  for (off_t now = sizeOf(fd); now > end; end = now, now = sizeOf(fd)) {
    std::string more;
    if (!readAt(fd, more, end, now) || !writeAt(fd, more, length)) {
      error = errnoText("move the log file's newest lines");
      return false;
    }
    length += static_cast<off_t>(more.size());
  }
  // Comes last, as the newest lines are still read from beyond `length` until here. Writers in
  // append mode go on at the new end.
  if (ftruncate(fd, length) != 0) {
    error = errnoText("cut the log file");
    return false;
  }
  return true;
}

std::unique_ptr<ResultChannel> ResultChannel::divert(const std::string& logPath,
                                                     std::string& error) {
  UniqueFd target;
  if (logPath.empty()) {
    // The 3 asks for a number above the standard descriptors.
    target.reset(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!target.valid()) {
      error = std::string("standard error: ") + std::strerror(errno);
      return nullptr;
    }
  } else {
    target.reset(open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!target.valid()) {
      error = logPath + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  return make(std::move(target), logPath, !logPath.empty(), error);
}

std::unique_ptr<ResultChannel> ResultChannel::divertBounded(UniqueFd append, UniqueFd rewrite,
                                                            const std::string& name, off_t limit,
                                                            std::chrono::milliseconds interval,
                                                            std::string& error) {
  std::string why;
  // Trimmed before the channel exists, so a log left too long by an earlier run is cut at the
  // start and a file that cannot be trimmed is reported as an error here.
  if (!trimLogFile(rewrite.get(), limit, why)) {
    error = name + ": " + why;
    return nullptr;
  }
  std::unique_ptr<ResultChannel> channel = make(std::move(append), name, true, error);
  if (channel) {
    // Must be set before the thread starts, because watch reads it. The thread refers to the
    // channel object itself, which stays in place when the unique_ptr is returned; the destructor
    // joins the thread before the object goes.
    channel->m_rewrite = std::move(rewrite);
    channel->m_watcher = std::thread(
        [&channel = *channel, name, limit, interval] { channel.watch(name, limit, interval); });
  }
  return channel;
}

std::unique_ptr<ResultChannel> ResultChannel::make(UniqueFd target, const std::string& name,
                                                   bool logStream, std::string& error) {
  // Children (the shell of a tool command, a detached retry) must not hold
  // the results open: a reader of a pipe would wait for them.
  UniqueFd results(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!results.valid()) {
    error = std::string("standard output: ") + std::strerror(errno);
    return nullptr;
  }
  // fdopen takes the descriptor over only on success. Until release() below, `results` still
  // closes it on failure; after that fclose does.
  FILE* out = fdopen(results.get(), "w");
  if (out == nullptr) {
    error = std::string("standard output: ") + std::strerror(errno);
    return nullptr;
  }
  results.release();
  FILE* log = nullptr;
  if (logStream) {
    UniqueFd copy(fcntl(target.get(), F_DUPFD_CLOEXEC, 3));
    log = copy.valid() ? fdopen(copy.get(), "a") : nullptr;
    if (log == nullptr) {
      error = name + ": " + std::strerror(errno);
      std::fclose(out);
      return nullptr;
    }
    copy.release();
    // Line buffering sends each line to the log as it is completed.
    setvbuf(log, nullptr, _IOLBF, 0);
  }
  // Text already buffered belongs to the old destination, so it is flushed before descriptor 1
  // changes. The dup2 comes after the other steps that can fail, so an error before it leaves
  // standard output as it was.
  std::fflush(stdout);
  if (dup2(target.get(), STDOUT_FILENO) < 0) {
    error = std::string("descriptor 1: ") + std::strerror(errno);
    std::fclose(out);
    if (log != nullptr)
      std::fclose(log);
    return nullptr;
  }
  return std::unique_ptr<ResultChannel>(new ResultChannel(out, log));
}

void ResultChannel::watch(const std::string& name, off_t limit,
                          std::chrono::milliseconds interval) {
  bool told = false;  // a failing trim is said once, not every interval
  std::unique_lock<std::mutex> lock(m_mutex);
  // The wait gives false when the interval has passed and true once m_stopping is set, so the loop
  // trims once per interval and ends promptly at shutdown. The mutex is held during a trim, and
  // the destructor waits for it.
  while (!m_wake.wait_for(lock, interval, [this] { return m_stopping; })) {
    std::string error;
    if (trimLogFile(m_rewrite.get(), limit, error)) {
      told = false;
    } else if (!told) {
      std::fprintf(stderr, "rp-host: %s: %s\n", name.c_str(), error.c_str());
      told = true;
    }
  }
}

// The watcher is stopped and joined first, since it uses m_rewrite and the mutex. Closing m_out
// then flushes the results.
ResultChannel::~ResultChannel() {
  if (m_watcher.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    m_watcher.join();
  }
  std::fclose(m_out);
  if (m_log != nullptr)
    std::fclose(m_log);
}

// The plug-in prints a few lines on every read: in serve they go to
// serve.log in the state folder (or --log FILE), never to a terminal, and
// the file stays under RP_HOST_LOG_LIMIT bytes (4 MiB; a test makes it
// small).
std::unique_ptr<ResultChannel> divertServeLog(const std::string& logPath,
                                              const std::string& stateFolder, std::string& error) {
  off_t limit = 4 * 1024 * 1024;
  if (const char* given = std::getenv("RP_HOST_LOG_LIMIT")) {
    char* end = nullptr;
    const long long value = std::strtoll(given, &end, 10);
    // Anything else leaves the 4 MiB: "2048" is taken, while "2k" is not because of the trailing
    // letter, nor is "100" as too small.
    if (end != given && *end == '\0' && value >= 1024)
      limit = static_cast<off_t>(value);
  }
  // Two descriptors on one file: `append` for the lines being logged, and `rewrite`, without
  // O_APPEND, for trimLogFile, which writes at chosen offsets.
  UniqueFd append, rewrite;
  std::string name = logPath;
  if (logPath.empty()) {
    const std::unique_ptr<StateDir> dir = StateDir::open(stateFolder, error);
    if (!dir)
      return nullptr;
    name = dir->pathOf(statefile::kServeLog);
    append = dir->openWrite(statefile::kServeLog, O_APPEND, 0600, error);
    if (append.valid())
      rewrite = dir->openWrite(statefile::kServeLog, 0, 0600, error);
  } else {
    append.reset(open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // Opened without O_CREAT, as the open before it has already made the file. If that one failed,
    // this stays invalid too, and the one check below covers both.
    rewrite.reset(append.valid() ? open(logPath.c_str(), O_RDWR | O_CLOEXEC) : -1);
    if (!rewrite.valid())
      error = logPath + ": " + std::strerror(errno);
  }
  if (!rewrite.valid())
    return nullptr;
  std::fprintf(stderr, "rp-host: the plug-in's console and log lines go to %s\n", name.c_str());
  return ResultChannel::divertBounded(std::move(append), std::move(rewrite), name, limit,
                                      std::chrono::seconds(1), error);
}
