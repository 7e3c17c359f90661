/*
 * The state folder as rp-host opens it: once, without following a link,
 * and only when it is ours and closed to other users (checked on what was
 * opened). Every file in it is then opened relative to that descriptor,
 * never through a link; a replaced file is written to a temporary name
 * made anew and renamed over, the folder synced after. The store is the
 * one file SQLite opens itself.
 */
#ifndef RP_HOST_STATE_STATEDIR_H
#define RP_HOST_STATE_STATEDIR_H

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "host/base/UniqueFd.h"

// The names of what rp-host keeps in the folder, besides the store.
namespace statefile {
const char kUsers[] = "users";
const char kUsersLock[] = "users.lock";
const char kAuditLog[] = "audit.log";
const char kAuditTemp[] = "audit.log.tmp";
const char kAuditLock[] = "audit.lock";
const char kSubscriptions[] = "subscriptions.json";
const char kServiceUuid[] = "service-uuid";
const char kEventIds[] = "event-ids";
const char kTlsKey[] = "tls-key.pem";
const char kTlsCert[] = "tls-cert.pem";
// The key of the last certificate signing request, until its certificate
// replaces the one served.
const char kTlsRequestKey[] = "tls-request-key.pem";
const char kServeLock[] = "serve.lock";
const char kServeLog[] = "serve.log";
}  // namespace statefile

class StateDir {
 public:
  // Opens the folder `path`. Null, with the reason naming it, when it is a
  // link, not a folder, belongs to another user or others may write it.
  static std::unique_ptr<StateDir> open(const std::string& path, std::string& error);

  // The folder of `filePath` and the name of the file in it.
  static void split(const std::string& filePath, std::string& folder, std::string& name);

  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;

  const std::string& path() const { return m_path; }
  int fd() const { return m_fd.get(); }
  // FOLDER/NAME, for messages.
  std::string pathOf(const std::string& name) const;

  // NAME for reading. Invalid, with errno ENOENT and no error, when it is
  // missing; invalid with the reason when it is a link, not a plain file,
  // not ours or writable by others.
  UniqueFd openRead(const std::string& name, std::string& error) const;

  // The whole of NAME, opened as openRead does. Empty, with no error, when
  // it is missing; empty with the reason when it cannot be read or is
  // longer than `maxBytes`.
  std::optional<std::string> readWhole(const std::string& name, std::string& error,
                                       size_t maxBytes = 1024 * 1024) const;

  // As readWhole, for a file that holds a secret (a private key): refused,
  // with the reason, when users other than us may read it.
  std::optional<std::string> readSecret(const std::string& name, std::string& error) const;

  // NAME opened as readSecret opens it, with what fstat said of it in
  // `info`, for a reader that keeps what it parsed while the file is the
  // same; readFrom then reads it.
  UniqueFd openSecret(const std::string& name, struct stat& info, std::string& error) const;
  std::optional<std::string> readFrom(const UniqueFd& fd, const std::string& name,
                                      std::string& error, size_t maxBytes = 1024 * 1024) const;

  // NAME for reading and writing (`flags` adds e.g. O_APPEND), made with
  // `mode` when missing; refused as openRead refuses.
  UniqueFd openWrite(const std::string& name, int flags, mode_t mode, std::string& error) const;

  // Replaces NAME whole with `text`: written to `temporary` (NAME.new when
  // empty), made anew with O_EXCL after removing one a kill left behind
  // (the caller holds whatever lock guards NAME), synced, renamed over NAME
  // and the folder synced. A failure leaves the old file.
  bool replaceAtomically(const std::string& name, const std::string& text, mode_t mode,
                         std::string& error, const std::string& temporary = "") const;

  // Waits for an flock (LOCK_EX or LOCK_SH) on the lock file NAME, made when
  // missing (a shared lock makes do with reading it in a folder we may not
  // write). Closing what it returns releases the lock.
  UniqueFd lock(const std::string& name, int operation, std::string& error) const;

  // Removes NAME when it is there; true when it is gone.
  bool remove(const std::string& name, std::string& error) const;

 private:
  StateDir(std::string path, UniqueFd fd);
  bool checked(const UniqueFd& fd, const std::string& name, std::string& error) const;

  std::string m_path;
  UniqueFd m_fd;
};

// What `serve` holds for its lifetime: an exclusive lock on the folder's
// serve.lock, which carries the holder's pid. Invalid, with the reason
// naming the folder and the holder's pid, when another serve has it.
// `inherited`: the lock a serve that restarted in place handed over (taken
// when it is this folder's serve.lock, else closed), so no other serve can
// take the folder in between.
UniqueFd holdServeLock(const StateDir& dir, std::string& error, int inherited = -1);

// Removes the temporary files a killed run left in the folder, each under
// the lock that guards its file. Called by `serve` once it holds its lock.
bool removeLeftTemporaries(const StateDir& dir, std::string& error);

#endif  // RP_HOST_STATE_STATEDIR_H
