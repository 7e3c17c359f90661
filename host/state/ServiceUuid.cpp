/*
 * Returns the UUID kept in a state file, or makes and stores one when the file is missing or
 * renewal is asked for. A file that exists but cannot be read or holds something else is an error
 * and is left as it is. A new UUID is returned only after it has been stored.
 */
#include "host/state/ServiceUuid.h"

#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "host/base/UniqueFd.h"
#include "host/state/StateDir.h"

namespace {

// Checks the form only: 36 characters, dashes at four places, hex digits of either case elsewhere.
// The version digits are not looked at.
bool isUuid(const std::string& text) {
  if (text.size() != 36)
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string randomUuid() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // Bits fixed by the UUID standard: the high half of byte 6 becomes 4, so 0xab turns into 0x4b,
  // and the top two bits of byte 8 become 10, so 0xff turns into 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 dashes and the closing null byte.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string keptServiceUuid(const std::string& path, std::string& error, bool renew) {
  std::string folder, name;
  StateDir::split(path, folder, name);
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  if (!dir)
    return "";
  if (!renew) {
    UniqueFd fd = dir->openRead(name, error);
    if (fd.valid()) {
      char buffer[64];
      const ssize_t n = read(fd.get(), buffer, sizeof buffer);
      // A failed read gives an empty text, which is then reported as damaged.
      std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
      if (isUuid(text))
        return text;
      error = path +
              ": damaged, not a UUID (rp-host serve --renew-identity makes a new one, "
              "which the service's clients will see as another service)";
      return "";
    } else if (!error.empty()) {
      return "";
    }
  }
  // Needed before randombytes_buf, as randomUuid does not do it itself. A repeated call returns 1,
  // so only a negative result is a failure.
  if (sodium_init() < 0) {
    error = "libsodium cannot be initialised";
    return "";
  }
  const std::string uuid = randomUuid();
  if (!dir->replaceAtomically(name, uuid + "\n", 0600, error))
    return "";
  return uuid;
}
