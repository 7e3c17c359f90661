/*
 * Opens a state folder once, checks that no other user may change it, and then reads, writes,
 * locks and removes files relative to that descriptor. Files are opened without following a link
 * at their name and are checked after opening, before their content is used. A missing file on
 * reading gives an invalid descriptor with the error text untouched, and callers tell it from a
 * failure by that. The functions at the end keep a second server off the folder and clear
 * temporaries that an interrupted write left behind.
 */
#include "host/state/StateDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/base/WriteAll.h"

namespace {

// Reads errno, so it has to be called before any other call that may change it.
std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Why opening `path` failed; a link found where O_NOFOLLOW stopped says so.
std::string openFailure(const std::string& path) {
  // Building the text may change errno, so the value is put back for the caller.
  const int saved = errno;
  std::string text = saved == ELOOP ? path + ": a link, not followed" : errnoText(path);
  errno = saved;
  return text;
}

// A file or folder only we may change: another user who may write it could
// swap what we read or plant links at the names we write.
bool closedToOthers(const struct stat& info, const std::string& path, const char* what,
                    std::string& error) {
  if (info.st_uid != geteuid()) {
    error = path + ": belongs to another user; refusing " + what + " (make it yours, mode 0700)";
    return false;
  }
  // Only the write bits count here: 0755 passes, 0775 and 0757 are refused. Read bits matter for
  // secrets alone, see openSecret.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = path + ": other users may write " + what + "; refusing it (make it yours, mode 0700)";
    return false;
  }
  return true;
}

// Mode-less temporaries of an older subscriptions writer:
// subscriptions.json.XXXXXX.
bool isOldSubscriptionsTemporary(const char* name) {
  const std::string prefix = std::string(statefile::kSubscriptions) + ".";
  const std::string text(name);
  // Exactly six characters have to follow the dot, and a suffix that starts with "new" is left
  // alone.
  return text.size() == prefix.size() + 6 && text.compare(0, prefix.size(), prefix) == 0 &&
         text.compare(prefix.size(), 3, "new") != 0;
}

}  // namespace

StateDir::StateDir(std::string path, UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}

std::unique_ptr<StateDir> StateDir::open(const std::string& path, std::string& error) {
  // An empty path means the current folder. "state//" becomes "state", while "/" keeps its only
  // slash.
  std::string folder = path.empty() ? "." : path;
  // A trailing slash would make the kernel follow a link at the last part.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    struct stat info;
    // Opening a link with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR, as for a plain file.
    // lstat tells the two apart, and ELOOP makes openFailure name the link.
    if (errno == ENOTDIR && lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
      errno = ELOOP;
    error = openFailure(folder);
    return nullptr;
  }
  struct stat info;
  // Asks the open descriptor, not the path, so the folder checked is the one used from here on,
  // even if the path is renamed meanwhile.
  if (fstat(fd.get(), &info) != 0) {
    error = errnoText(folder);
    return nullptr;
  }
  if (!closedToOthers(info, folder, "this folder", error))
    return nullptr;
  return std::unique_ptr<StateDir>(new StateDir(folder, std::move(fd)));
}

void StateDir::split(const std::string& filePath, std::string& folder, std::string& name) {
  const size_t slash = filePath.find_last_of('/');
  // "a/b" gives "a" and "b", "/b" gives "/" and "b", and "b" alone gives "." and "b". A path
  // ending in a slash gives an empty name.
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : filePath.substr(0, slash));
  name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
}

std::string StateDir::pathOf(const std::string& name) const {
  return (m_path == "/" ? "/" : m_path + "/") + name;
}

// Looks at the opened file itself, so replacing the name after the open cannot make the check
// apply to another file.
bool StateDir::checked(const UniqueFd& fd, const std::string& name, std::string& error) const {
  struct stat info;
  if (fstat(fd.get(), &info) != 0) {
    error = errnoText(pathOf(name));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = pathOf(name) + ": not a plain file";
    return false;
  }
  return closedToOthers(info, pathOf(name), "this file", error);
}

UniqueFd StateDir::openRead(const std::string& name, std::string& error) const {
  UniqueFd fd(openat(m_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // A missing file is no error: `error` keeps what the caller passed in, which is how load and
    // keptServiceUuid recognise a first run.
    if (errno != ENOENT)
      error = openFailure(pathOf(name));
    return fd;
  }
  if (!checked(fd, name, error))
    fd.reset();
  return fd;
}

std::optional<std::string> StateDir::readWhole(const std::string& name, std::string& error,
                                               size_t maxBytes) const {
  const UniqueFd fd = openRead(name, error);
  if (!fd.valid())
    return std::nullopt;
  return readFrom(fd, name, error, maxBytes);
}

std::optional<std::string> StateDir::readSecret(const std::string& name, std::string& error) const {
  struct stat info;
  const UniqueFd fd = openSecret(name, info, error);
  if (!fd.valid())
    return std::nullopt;
  return readFrom(fd, name, error);
}

// `info` may be used only when the returned descriptor is valid, since a missing file returns
// before it is filled. A mode of 0640 is refused, 0600 passes.
UniqueFd StateDir::openSecret(const std::string& name, struct stat& info,
                              std::string& error) const {
  UniqueFd fd = openRead(name, error);
  if (!fd.valid())
    return fd;
  if (fstat(fd.get(), &info) != 0) {
    error = errnoText(pathOf(name));
    fd.reset();
  } else if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    error = pathOf(name) + ": other users may read this file; refusing it (chmod 0600 it)";
    fd.reset();
  }
  return fd;
}

// Collects until read returns 0, because one read may give less than the whole file. A read
// interrupted by a signal is repeated.
std::optional<std::string> StateDir::readFrom(const UniqueFd& fd, const std::string& name,
                                              std::string& error, size_t maxBytes) const {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = errnoText("read " + pathOf(name));
      return std::nullopt;
    }
    if (n == 0)
      return text;
    text.append(buffer, static_cast<size_t>(n));
    // Tested after each piece, so the text never exceeds the limit by more than one buffer. With a
    // limit of 64, a file of 64 bytes passes and one of 65 is refused.
    if (text.size() > maxBytes) {
      error = pathOf(name) + ": longer than such a file can be";
      return std::nullopt;
    }
  }
}

// `mode` applies only when the file is created, and the umask narrows it; an existing file keeps
// its mode and has to pass the same check. O_RDWR lets holdServeLock read the holder's pid through
// this descriptor.
UniqueFd StateDir::openWrite(const std::string& name, int flags, mode_t mode,
                             std::string& error) const {
  UniqueFd fd(
      openat(m_fd.get(), name.c_str(), flags | O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) {
    error = openFailure(pathOf(name));
    return fd;
  }
  if (!checked(fd, name, error))
    fd.reset();
  return fd;
}

// Writes the text under a temporary name in the same folder and renames it over `name`, so a
// reader opening `name` gets either the old or the new content whole. A failure before the rename
// leaves the old file untouched.
bool StateDir::replaceAtomically(const std::string& name, const std::string& text, mode_t mode,
                                 std::string& error, const std::string& temporary) const {
  const std::string temp = temporary.empty() ? name + ".new" : temporary;
  // A temporary left by an interrupted run would make O_EXCL fail below. A missing one counts as
  // removed.
  if (!remove(temp, error))
    return false;
  UniqueFd out(
      openat(m_fd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out.valid()) {
    error = openFailure(pathOf(temp));
    return false;
  }
  // The mode asked for, whatever the umask.
  if (fchmod(out.get(), mode) != 0 || !writeAll(out.get(), text) || fsync(out.get()) != 0) {
    // The reason is taken before unlinkat, which may change errno.
    error = errnoText("write " + pathOf(temp));
    unlinkat(m_fd.get(), temp.c_str(), 0);
    return false;
  }
  out.reset();
  if (renameat(m_fd.get(), temp.c_str(), m_fd.get(), name.c_str()) != 0) {
    error = errnoText("rename " + pathOf(temp));
    unlinkat(m_fd.get(), temp.c_str(), 0);
    return false;
  }
  // The rename itself made lasting.
  if (fsync(m_fd.get()) != 0) {
    error = errnoText("sync " + m_path);
    return false;
  }
  return true;
}

// The lock lasts as long as the returned descriptor stays open, so the caller has to hold on to
// it. Unless `operation` includes LOCK_NB, the call waits for the current holder.
UniqueFd StateDir::lock(const std::string& name, int operation, std::string& error) const {
  UniqueFd fd(openat(m_fd.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // A shared lock needs no write access, so a reader who may not write can still lock an existing
  // file. This second open does not create one.
  if (!fd.valid() && operation == LOCK_SH && (errno == EACCES || errno == EROFS))
    fd.reset(openat(m_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    error = openFailure(pathOf(name));
    return fd;
  }
  if (!checked(fd, name, error)) {
    fd.reset();
    return fd;
  }
  // A signal can end the wait early, so EINTR tries again and other errors give up.
  while (flock(fd.get(), operation) != 0) {
    if (errno != EINTR) {
      error = errnoText("lock " + pathOf(name));
      fd.reset();
      return fd;
    }
  }
  return fd;
}

// A missing file counts as removed, so callers need not look first.
bool StateDir::remove(const std::string& name, std::string& error) const {
  if (unlinkat(m_fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    error = errnoText(pathOf(name));
    return false;
  }
  return true;
}

UniqueFd holdServeLock(const StateDir& dir, std::string& error, int inherited) {
  // Owns the inherited descriptor from the start, so it is closed on return unless it becomes the
  // result. An invalid one means that nothing was handed over.
  UniqueFd handed(inherited);
  const std::string name = statefile::kServeLock;
  UniqueFd fd = dir.openWrite(name, 0, 0600, error);
  if (!fd.valid())
    return fd;
  struct stat own;
  struct stat given;
  // Only the handed-over descriptor holds the lock: another one of the
  // same file would be refused it.
  if (handed.valid() && fstat(fd.get(), &own) == 0 && fstat(handed.get(), &given) == 0 &&
      own.st_dev == given.st_dev && own.st_ino == given.st_ino &&
      fcntl(handed.get(), F_SETFD, FD_CLOEXEC) == 0)
    fd = std::move(handed);
  // A flock lock belongs to the open file description: on the handed-over descriptor, which
  // already has it, this succeeds at once, while a fresh one is refused when another process holds
  // the lock.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      error = errnoText("lock " + dir.pathOf(name));
      fd.reset();
      return fd;
    }
    // The holder writes its pid just after it took the lock.
    std::string pid;
    // Up to 20 tries, 10 ms apart, cover a holder that has the lock but has not written yet.
    // Reading stops at the first character that is no digit, so "4711\n" gives 4711.
    for (int tries = 0; pid.empty() && tries < 20; ++tries) {
      char text[32];
      const ssize_t n = pread(fd.get(), text, sizeof text - 1, 0);
      for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pid += text[i];
      if (pid.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "the state folder " + dir.path() + " is in use by another rp-host serve (pid " +
            (pid.empty() ? "unknown" : pid) + ")";
    fd.reset();
    return fd;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Emptied first, since "99\n" over "12345\n" would leave "99\n45\n". pwrite at 0 does not depend
  // on the offset that an inherited descriptor brings.
  if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), pid.data(), pid.size(), 0) < 0) {
    error = errnoText("write " + dir.pathOf(name));
    fd.reset();
  }
  return fd;
}

// The caller should hold the serve lock: entries without a lock of their own are removed with no
// further locking.
bool removeLeftTemporaries(const StateDir& dir, std::string& error) {
  struct Temporary {
    std::string name;
    const char* lock;  // the lock its writer holds; null: only serve writes it
  };
  std::vector<Temporary> left = {
      {std::string(statefile::kUsers) + ".new", statefile::kUsersLock},
      {statefile::kAuditTemp, statefile::kAuditLock},
      {std::string(statefile::kSubscriptions) + ".new", nullptr},
      {std::string(statefile::kServiceUuid) + ".new", nullptr},
      {std::string(statefile::kEventIds) + ".new", nullptr},
      {std::string(statefile::kTlsKey) + ".new", nullptr},
      {std::string(statefile::kTlsCert) + ".new", nullptr},
  };
  // A second descriptor for the listing, because closedir closes the one it was given and the
  // descriptor in `dir` has to stay open.
  UniqueFd listing(openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* entries = listing.valid() ? fdopendir(listing.get()) : nullptr;
  if (entries == nullptr) {
    error = errnoText(dir.path());
    return false;
  }
  // closedir now owns the descriptor; without the release it would be closed twice.
  listing.release();
  // Names are only collected here and removed after the listing ends, so the folder does not
  // change under readdir.
  while (const dirent* entry = readdir(entries)) {
    if (isOldSubscriptionsTemporary(entry->d_name))
      left.push_back({entry->d_name, nullptr});
  }
  closedir(entries);

  for (const Temporary& temp : left) {
    struct stat info;
    // A temporary that is not there is skipped before its lock is touched, so no lock file is
    // created for nothing.
    if (fstatat(dir.fd(), temp.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    UniqueFd held;
    if (temp.lock != nullptr) {
      // Waits until a writer at work is done, so a temporary in use is not pulled away. The writer
      // may have renamed it by then, which remove accepts. The lock ends with each round of the
      // loop.
      held = dir.lock(temp.lock, LOCK_EX, error);
      if (!held.valid())
        return false;
    }
    if (!dir.remove(temp.name, error))
      return false;
  }
  return true;
}
