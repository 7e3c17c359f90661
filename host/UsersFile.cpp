#include "host/UsersFile.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/HostOptions.h"
#include "host/UniqueFd.h"
#include "platform/dataserver/ConnectionHandler.h"

namespace {

// Other libsodium calls need sodium_init first. It returns 1 when already initialised, hence the
// test for >= 0, and the static runs it once even with several threads.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// In "alice:admin:..." the colons are at 5 and 11, so the role is the 5 characters from 6.
// Whatever follows the second colon is the hash. On false, `entry` may be partly filled.
bool parseLine(const std::string& line, UserEntry& entry) {
  const size_t first = line.find(':');
  if (first == std::string::npos)
    return false;
  const size_t second = line.find(':', first + 1);
  if (second == std::string::npos)
    return false;
  entry.name = line.substr(0, first);
  entry.hash = line.substr(second + 1);
  // crypto_pwhash_STRBYTES counts the terminating NUL, so a hash has to be shorter than that.
  return isValidUserName(entry.name) &&
         parseUserRole(line.substr(first + 1, second - first - 1), entry.role) &&
         !entry.hash.empty() && entry.hash.size() < crypto_pwhash_STRBYTES;
}

bool writeAll(int fd, const std::string& text) {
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

}  // namespace

// The match is exact, so "Admin" is refused, and `role` is left as it was on failure.
bool parseUserRole(const std::string& text, UserRole& role) {
  if (text == "admin") {
    role = UserRole::Admin;
    return true;
  }
  if (text == "operator") {
    role = UserRole::Operator;
    return true;
  }
  return false;
}

// rewriteUsers stores these words, so they must stay the ones parseUserRole accepts, or the next
// read fails.
const char* userRoleName(UserRole role) {
  return role == UserRole::Admin ? "admin" : "operator";
}

int privilegesFor(UserRole role) {
  return role == UserRole::Admin ? ConnectionHandler::PRIV_CHANGE_SETTINGS : 0;
}

bool readUsers(const std::string& path, std::vector<UserEntry>& users, std::string& error) {
  users.clear();
  std::ifstream in(path);
  if (!in) {
    // No file yet means no users, which lets the first addUser create it.
    if (errno == ENOENT)
      return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so the number in an error matches what an editor shows.
    ++number;
    if (line.empty())
      continue;
    UserEntry entry;
    // One bad line fails the whole read. Skipping it would make the next rewrite delete it without
    // a word.
    if (!parseLine(line, entry)) {
      error = path + ":" + std::to_string(number) + ": not name:role:hash";
      return false;
    }
    users.push_back(entry);
  }
  // getline ends the loop on a read error as well as at the end of the file. Taking the first for
  // the second would let a rewrite save a shortened list.
  if (in.bad()) {
    error = path + ": read failed";
    return false;
  }
  return true;
}

bool addUser(const std::string& path, const std::string& name, UserRole role,
             const std::string& password, std::string& error) {
  if (!isValidUserName(name)) {
    error = "not a valid user name: " + name;
    return false;
  }
  if (password.empty()) {
    error = "an empty password is not accepted";
    return false;
  }
  if (!sodiumReady()) {
    error = "libsodium cannot be initialised";
    return false;
  }
  const std::string lockPath = path + ".lock";
  UniqueFd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid() || flock(lock.get(), LOCK_EX) != 0) {
    error = lockPath + ": " + std::strerror(errno);
    return false;
  }
  std::vector<UserEntry> users;
  if (!readUsers(path, users, error))
    return false;
  for (const UserEntry& user : users) {
    if (user.name == name) {
      error = "user " + name + " exists already";
      return false;
    }
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    error = "not enough memory to hash the password";
    return false;
  }
  std::string text;
  for (const UserEntry& user : users)
    text += user.name + ":" + userRoleName(user.role) + ":" + user.hash + "\n";
  text += name + ":" + userRoleName(role) + ":" + hash + "\n";

  // A half-written file would lock everybody out: write a copy, then rename.
  const std::string temp = path + ".new";
  UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) {
    error = temp + ": " + std::strerror(errno);
    return false;
  }
  if (!writeAll(out.get(), text) || fsync(out.get()) != 0) {
    error = temp + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  out.reset();
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Returns an entry inside `users`, or null for an unknown name, a wrong password, an empty list or
// a libsodium that did not start.
const UserEntry* checkPassword(const std::vector<UserEntry>& users, const std::string& name,
                               const std::string& password) {
  if (users.empty() || !sodiumReady())
    return nullptr;
  const UserEntry* found = nullptr;
  for (const UserEntry& user : users) {
    if (user.name == name)
      found = &user;
  }
  // An unknown name is still verified, against the first user's hash, so that a quick answer does
  // not reveal which names exist. Even if that password matches, `found` is null and the sign-in
  // fails.
  const std::string& hash = found != nullptr ? found->hash : users.front().hash;
  const bool match = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  return match && found != nullptr ? found : nullptr;
}
