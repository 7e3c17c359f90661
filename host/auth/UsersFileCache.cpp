#include "host/auth/UsersFileCache.h"

#include <cerrno>

namespace {

// File times come from a clock that may lag the wall clock by a tick, and
// some file systems keep whole seconds or two: a file changed this close to
// the moment it was opened could change again with the same stamp.
const time_t kStampGrainSeconds = 2;

struct timespec wallClock() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a later change of a file whose change time is `changed`, opened
// at `openedAt`, is sure to give it another change time.
bool settled(const struct timespec& changed, const struct timespec& openedAt) {
  return changed.tv_sec + kStampGrainSeconds < openedAt.tv_sec;
}

}  // namespace

FileStamp FileStamp::of(const struct stat& info) {
  FileStamp stamp;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  stamp.changed = info.st_ctim;
  return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

UsersFileCache::UsersFileCache(Clock now) : m_now(now ? std::move(now) : Clock(wallClock)) {}

UsersFileCache& UsersFileCache::shared() {
  static UsersFileCache cache;
  return cache;
}

size_t UsersFileCache::parses() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_parses;
}

bool UsersFileCache::read(const std::string& path, std::vector<UserEntry>& users,
                          std::string& error) {
  users.clear();
  std::string name;
  const std::unique_ptr<StateDir> dir = usersFolder(path, name, error);
  if (!dir)
    return errno == ENOENT;  // no folder yet: no users yet
  // Taken before the fstat: any change after it is stamped no earlier.
  const struct timespec openedAt = m_now();
  struct stat info;
  const UniqueFd fd = dir->openSecret(name, info, error);
  if (!fd.valid())
    return error.empty();  // a missing file holds no users
  const FileStamp stamp = FileStamp::of(info);
  std::shared_ptr<const std::vector<UserEntry>> kept;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto found = m_parsed.find(path);
    if (found != m_parsed.end() && found->second.stamp == stamp)
      kept = found->second.users;
  }
  if (kept) {
    users = *kept;
    return true;
  }
  return parseFrom(path, *dir, name, fd, info, openedAt, users, error);
}

bool UsersFileCache::parseFrom(const std::string& path, const StateDir& dir,
                               const std::string& name, const UniqueFd& fd, const struct stat& info,
                               const struct timespec& openedAt, std::vector<UserEntry>& users,
                               std::string& error) {
  const std::optional<std::string> text = dir.readFrom(fd, name, error);
  const bool parsed = text && parseUsers(dir.pathOf(name), *text, users, error);
  std::lock_guard<std::mutex> hold(m_mutex);
  ++m_parses;
  const FileStamp stamp = FileStamp::of(info);
  if (parsed && settled(stamp.changed, openedAt))
    m_parsed[path] = Parsed{stamp, std::make_shared<const std::vector<UserEntry>>(users)};
  else
    m_parsed.erase(path);
  return parsed;
}
