/*
 * What the users file held when last parsed, kept while the file stays the
 * same: every request and sign-in asks for it, and parsing it is the cost.
 * Each read still opens it through the state folder (no links, owner and
 * mode checked, an fstat); only when its identity, size, modification or
 * change time differ from the parsed one is it read and parsed again. A
 * damaged file is not kept, so it is an error each time it is asked for.
 */
#ifndef RP_HOST_AUTH_USERSFILECACHE_H
#define RP_HOST_AUTH_USERSFILECACHE_H

#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/auth/UsersFile.h"
#include "host/state/StateDir.h"

// The folder of the users file at `path` and its name in it, opened
// without following links and only when it is closed to other users. Null,
// with the reason, when it cannot be (errno ENOENT when it is missing).
std::unique_ptr<StateDir> usersFolder(const std::string& path, std::string& name,
                                      std::string& error);

// What tells one version of a file from another without reading it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  struct timespec changed = {};

  static FileStamp of(const struct stat& info);
  bool operator==(const FileStamp& other) const;
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

class UsersFileCache {
 public:
  using Clock = std::function<struct timespec()>;

  // `now`: the wall clock, which file times are taken from.
  explicit UsersFileCache(Clock now = nullptr);

  // As readUsers.
  bool read(const std::string& path, std::vector<UserEntry>& users, std::string& error);

  // How many times a file was parsed, for tests.
  size_t parses() const;

  // The one readUsers uses.
  static UsersFileCache& shared();

 private:
  struct Parsed {
    FileStamp stamp;
    std::shared_ptr<const std::vector<UserEntry>> users;
  };

  bool parseFrom(const std::string& path, const StateDir& dir, const std::string& name,
                 const UniqueFd& fd, const struct stat& info, const struct timespec& openedAt,
                 std::vector<UserEntry>& users, std::string& error);

  Clock m_now;
  mutable std::mutex m_mutex;
  std::map<std::string, Parsed> m_parsed;
  size_t m_parses = 0;
};

#endif  // RP_HOST_AUTH_USERSFILECACHE_H
