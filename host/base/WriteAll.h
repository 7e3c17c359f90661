/*
 * Writes a whole text to a descriptor, again after a short write or a
 * signal; the host's files (users, audit trail, subscriptions) are written
 * through it. Header only, so every host library may use it.
 */
#ifndef RP_HOST_BASE_WRITEALL_H
#define RP_HOST_BASE_WRITEALL_H

#include <errno.h>
#include <unistd.h>

#include <string>

// False when a write fails (errno tells why) or writes nothing.
inline bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

#endif  // RP_HOST_BASE_WRITEALL_H
