/*
 * Manages the store's encryption key and encrypts single values with it, using libsodium's
 * XChaCha20-Poly1305. loadKey tries the key file first, creates one only when that cannot orphan
 * sealed values, and reads again in case another process was faster. seal and unseal then work on
 * the key the caller holds; nothing is cached here. libsodium must be initialised before use,
 * which the session's one-time setup attempts. Buffers that held key digits are wiped before they
 * go out of scope.
 */
#include "platform/tov/secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tovstore {
namespace {

// Key buffers are sized by kKeyBytes, but libsodium reads its own key length from them, so the two
// must agree.
static_assert(kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES, "key size");

const size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
const size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The key file holds the key as hex digits and a line end.
const size_t kHexBytes = 2 * kKeyBytes;

// Owns one descriptor and closes it at the end of the scope. A negative value stands for a failed
// open and is not closed; copying is disabled because two owners would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// write() may take only part of the data, so the loop goes on from where it stopped. A return of 0
// counts as failure, or the loop might never end.
bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A missing file is not reported, because loadKey may go on to create it. On false, `key` may be
// partly written and must not be used.
bool readKeyFile(const std::string& path, unsigned char key[kKeyBytes]) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) {
      std::fprintf(stderr, "tov: cannot read the key file %s: %s\n", path.c_str(),
                   std::strerror(errno));
    }
    return false;
  }
  struct stat info;
  // Any group or other permission bit triggers the warning: 0644 leaves 044, 0600 leaves 0. The
  // key is still used.
  if (::fstat(fd.get(), &info) == 0 && (info.st_mode & 077) != 0) {
    std::fprintf(stderr,
                 "tov: warning: the key file %s can be read or changed by other users (mode "
                 "%04o); it should be 0600\n",
                 path.c_str(), static_cast<unsigned>(info.st_mode & 07777));
  }
  // The spare 8 bytes leave room for a line end and expose a file that is too long: 70 digits give
  // `have` 70, not 64, and are refused.
  char text[kHexBytes + 8];
  size_t have = 0;
  while (have < sizeof text) {
    ssize_t n = ::read(fd.get(), text + have, sizeof text - have);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    have += static_cast<size_t>(n);
  }
  while (have > 0 && (text[have - 1] == '\n' || text[have - 1] == '\r' || text[have - 1] == ' ')) {
    --have;
  }
  size_t decoded = 0;
  bool ok = have == kHexBytes &&
            sodium_hex2bin(key, kKeyBytes, text, have, nullptr, &decoded, nullptr) == 0 &&
            decoded == kKeyBytes;
  sodium_memzero(text, sizeof text);
  if (!ok) {
    std::fprintf(stderr, "tov: the key file %s does not hold a key\n", path.c_str());
  }
  return ok;
}

// The folder is "." for "store.key", "/" for "/store.key" and "/a" for "/a/store.key".
bool syncFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// Writes a new key into a private temporary file and links it into place,
// so that a process racing us reads either no file or a whole key.
bool createKeyFile(const std::string& path, unsigned char key[kKeyBytes]) {
  // The process id keeps two processes off the same temporary file. A leftover under this name
  // must go first, since O_EXCL refuses an existing file.
  std::string temporary = path + ".new." + std::to_string(getpid());
  ::unlink(temporary.c_str());
  bool ok = false;
  {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      return false;
    }
    randombytes_buf(key, kKeyBytes);
    // Room for 64 digits, the line end and a spare byte. sodium_bin2hex ends the digits with a
    // zero, which the line end replaces; 65 bytes are written.
    char text[kHexBytes + 2];
    sodium_bin2hex(text, sizeof text, key, kKeyBytes);
    text[kHexBytes] = '\n';
    // fchmod sets the exact mode whatever the umask took away. The data is synced before the link,
    // so the final name does not appear ahead of a complete key.
    ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), text, kHexBytes + 1) &&
         ::fsync(fd.get()) == 0;
    sodium_memzero(text, sizeof text);
  }
  // link() fails if the name exists, where rename() would replace a key that another process may
  // already be using.
  if (ok && ::link(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
  }
  ::unlink(temporary.c_str());
  // The new name must reach the disk too, or a crash loses the key while
  // values sealed under it stay.
  if (ok && !syncFolderOf(path)) {
    std::fprintf(stderr, "tov: cannot sync the folder of the key file %s: %s\n", path.c_str(),
                 std::strerror(errno));
  }
  return ok;
}

}  // namespace

std::string keyFilePath(const std::string& databasePath) {
  const char* file = std::getenv("TOV_KEY_FILE");
  if (file != nullptr && *file != '\0') {
    return file;
  }
  return databasePath.empty() ? std::string() : databasePath + ".key";
}

bool loadKey(const std::string& path, long sealedValues, unsigned char key[kKeyBytes]) {
  if (path.empty()) {
    randombytes_buf(key, kKeyBytes);
    return true;
  }
  if (readKeyFile(path, key)) {
    return true;
  }
  // Only a file that is truly absent may be created. One that is unreadable or holds no key is
  // left as it is, and loading fails unless the second read succeeds.
  const bool missing = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
  if (missing && sealedValues != 0) {
    // A new key would open none of them, and values sealed under it would
    // be lost whichever key file is kept.
    if (sealedValues > 0) {
      std::fprintf(stderr,
                   "tov: the key file %s is missing; %ld sealed value%s in the store cannot be "
                   "opened without it, so no new key is made and sealed values can be neither "
                   "read nor written (restore the key file or set TOV_KEY_FILE)\n",
                   path.c_str(), sealedValues, sealedValues == 1 ? "" : "s");
    } else {
      std::fprintf(stderr,
                   "tov: the key file %s is missing and the sealed values in the store cannot "
                   "be counted, so no new key is made\n",
                   path.c_str());
    }
    sodium_memzero(key, kKeyBytes);
    return false;
  }
  if (missing && createKeyFile(path, key)) {
    return true;
  }
  // Another process may have linked its new key into place meanwhile.
  if (readKeyFile(path, key)) {
    return true;
  }
  std::fprintf(stderr, "tov: no key for encrypted values in %s\n", path.c_str());
  // Clears whatever a failed read or creation left in the caller's buffer.
  sodium_memzero(key, kKeyBytes);
  return false;
}

// The result is nonce, ciphertext, tag: a 5-byte text gives 24 + 5 + 16 = 45 bytes. A fresh random
// nonce makes equal texts seal differently. The name is authenticated but not stored, so unseal
// needs the same one.
std::vector<unsigned char> seal(const unsigned char key[kKeyBytes], const std::string& name,
                                const char* text, size_t length) {
  std::vector<unsigned char> sealed(kNonceBytes + length + kTagBytes);
  randombytes_buf(sealed.data(), kNonceBytes);
  unsigned long long sealedLength = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceBytes, &sealedLength,
                                             reinterpret_cast<const unsigned char*>(text), length,
                                             reinterpret_cast<const unsigned char*>(name.data()),
                                             name.size(), nullptr, sealed.data(), key);
  sealed.resize(kNonceBytes + sealedLength);
  return sealed;
}

bool unseal(const unsigned char key[kKeyBytes], const std::string& name,
            const unsigned char* sealed, size_t length, std::string& text) {
  // Without this check the subtraction below would wrap around to a huge size. Exactly nonce plus
  // tag is valid and opens as an empty text.
  if (length < kNonceBytes + kTagBytes) {
    return false;
  }
  text.assign(length - kNonceBytes - kTagBytes, '\0');
  unsigned long long textLength = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(&text[0]), &textLength, nullptr, sealed + kNonceBytes,
          length - kNonceBytes, reinterpret_cast<const unsigned char*>(name.data()), name.size(),
          sealed, key) != 0) {
    wipe(text);
    return false;
  }
  text.resize(textLength);
  return true;
}

// sodium_memzero is not optimised away as a plain memset may be. It covers only the current size,
// so wipe a text before shortening it.
void wipe(std::string& text) {
  if (!text.empty()) {
    sodium_memzero(&text[0], text.size());
  }
  text.clear();
}

}  // namespace tovstore
