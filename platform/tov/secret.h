// Encrypted values of the stand-in store: a random key kept in a key file
// (created 0600 when missing), and values sealed with it so that a secret
// never lies in the database in clear. The key name is bound into each
// sealed value, so a sealed value copied to another key does not open.
#ifndef RP_PLATFORM_TOV_SECRET_H
#define RP_PLATFORM_TOV_SECRET_H

#include <string>
#include <vector>

namespace tovstore {

constexpr size_t kKeyBytes = 32;

// Reads the key from `path`, or creates the file with a new random key when
// it does not exist and the store holds no sealed value (`sealedValues`:
// their number, -1 when unknown). An empty path gives a random key for this
// process only. Says on standard error why there is no key.
bool loadKey(const std::string& path, long sealedValues, unsigned char key[kKeyBytes]);

// The key file of a store: TOV_KEY_FILE, else the database path plus ".key";
// empty for an in-memory store without TOV_KEY_FILE.
std::string keyFilePath(const std::string& databasePath);

std::vector<unsigned char> seal(const unsigned char key[kKeyBytes], const std::string& name,
                                const char* text, size_t length);
// False when `sealed` was not made with this key for this name.
bool unseal(const unsigned char key[kKeyBytes], const std::string& name,
            const unsigned char* sealed, size_t length, std::string& text);

// Overwrites a text that held a secret before it is released.
void wipe(std::string& text);

}  // namespace tovstore

#endif  // RP_PLATFORM_TOV_SECRET_H
