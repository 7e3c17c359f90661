/*
 * Reads, checks and rewrites the users file, which has one account per line: name, role, hash and
 * optional marks, split by colons. Reading ends in parseUsers(), which accepts the whole text or
 * nothing. Each change is an edit function handed to rewriteUsers(), which reads the list under a
 * lock file, runs the edit and replaces the file; an edit that returns false leaves the file as it
 * was. Changes that set a password go through rewriteUsersWithHash() first. checkPassword() and
 * the find functions work on a list already read.
 */
#include "host/auth/UsersFile.h"

#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "host/auth/UserName.h"
#include "host/auth/UsersFileCache.h"
#include "host/base/UniqueFd.h"
#include "host/state/StateDir.h"
#include "platform/dataserver/ConnectionHandler.h"

namespace {

// Runs once per process, and its result is kept, a failure too. sodium_init() returns 1 when the
// library was initialised before, so that counts as ready.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Tests the half-open range from begin to end. An empty range is false, so a field without digits,
// as in "m=,", is refused.
bool allOf(const std::string& text, size_t begin, size_t end, bool (*member)(char)) {
  if (begin >= end)
    return false;
  for (size_t i = begin; i < end; ++i) {
    if (!member(text[i]))
      return false;
  }
  return true;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '+' || c == '/';
}

// What crypto_pwhash_str writes:
// "$argon2id$v=19$m=N,t=N,p=N$" then the 16-byte salt and the 32-byte hash,
// each in unpadded base64. Anything else, a hash cut short above all, could
// never match and would turn the right password into a failed sign-in.
bool isPasswordHash(const std::string& hash) {
  // crypto_pwhash_STRBYTES counts the terminating zero, so a valid text is at least one shorter.
  if (hash.size() >= crypto_pwhash_STRBYTES)
    return false;
  // The position after the part already accepted; still 0 after the loop when neither prefix
  // matched.
  size_t at = 0;
  for (const char* prefix : {"$argon2id$v=19$", "$argon2i$v=19$"}) {
    const size_t length = std::strlen(prefix);
    if (hash.compare(0, length, prefix) == 0)
      at = length;
  }
  if (at == 0)
    return false;
  // Takes the three numbers in their fixed order. For "$argon2id$v=19$m=65536,t=2,p=1$", at starts
  // at 15, moves to 23 after the comma behind m, to 27 after t, and to 31 after the dollar sign
  // behind p. It never exceeds hash.size(), so compare() does not throw.
  for (const char* field : {"m=", "t=", "p="}) {
    if (hash.compare(at, 2, field) != 0)
      return false;
    const size_t end = hash.find(field[0] == 'p' ? '$' : ',', at + 2);
    if (end == std::string::npos || !allOf(hash, at + 2, end, isDigit))
      return false;
    at = end + 1;
  }
  // Unpadded base64 holds 6 bits a character: 128 bits need 22 and 256 bits need 43. With at 31,
  // the whole text must be 31 + 22 + 1 + 43 = 97 long. The size is compared first, which keeps the
  // indexes after it in range.
  const size_t kSaltChars = 22;  // 16 bytes
  const size_t kHashChars = 43;  // 32 bytes
  return hash.size() == at + kSaltChars + 1 + kHashChars &&
         allOf(hash, at, at + kSaltChars, isBase64) && hash[at + kSaltChars] == '$' &&
         allOf(hash, at + kSaltChars + 1, hash.size(), isBase64);
}

// Hash is kept apart from Form because the name is known to be valid by then and can be put in the
// message.
enum class LineFault { None, Form, Hash };

const char kIdMark[] = "id=";
const char kDisabledMark[] = "disabled";
const char kChangePasswordMark[] = "change-password";

// Fills entry from one line; entry must be freshly made, because marks that are absent set
// nothing. Splitting keeps empty fields, so a trailing colon is a Form fault, not ignored. Marks
// may come in any order, and an unknown one refuses the line instead of being lost at the next
// rewrite.
LineFault parseLine(const std::string& line, UserEntry& entry) {
  std::vector<std::string> fields;
  for (size_t at = 0;;) {
    const size_t colon = line.find(':', at);
    // Without another colon the count is npos, which takes the rest of the line.
    fields.push_back(line.substr(at, colon == std::string::npos ? colon : colon - at));
    if (colon == std::string::npos)
      break;
    at = colon + 1;
  }
  if (fields.size() < 3)
    return LineFault::Form;
  entry.name = fields[0];
  entry.hash = fields[2];
  if (!isValidUserName(entry.name) || !parseUserRole(fields[1], entry.role) || entry.hash.empty())
    return LineFault::Form;
  // The 3 passed to compare() and substr() is the length of kIdMark. An id obeys the same rule as
  // a name, so it cannot contain a colon either.
  for (size_t i = 3; i < fields.size(); ++i) {
    if (fields[i] == kDisabledMark)
      entry.enabled = false;
    else if (fields[i] == kChangePasswordMark)
      entry.passwordChangeRequired = true;
    else if (fields[i].compare(0, 3, kIdMark) == 0 && isValidUserName(fields[i].substr(3)))
      entry.id = fields[i].substr(3);
    else
      return LineFault::Form;
  }
  // Older lines: the name the account had when ids came.
  if (entry.id.empty())
    entry.id = entry.name;
  return isPasswordHash(entry.hash) ? LineFault::None : LineFault::Hash;
}

// The reverse of parseLine(), and the two must change together. The id is written even when the
// line read had none: "op1:operator:HASH" comes back as "op1:operator:HASH:id=op1", which fixes
// the id before any later rename.
std::string lineOf(const UserEntry& user) {
  std::string line =
      user.name + ":" + userRoleName(user.role) + ":" + user.hash + ":" + kIdMark + user.id;
  if (!user.enabled)
    line += std::string(":") + kDisabledMark;
  if (user.passwordChangeRequired)
    line += std::string(":") + kChangePasswordMark;
  return line + "\n";
}

}  // namespace

// Matches the exact lower-case words that userRoleName() writes. On any other text role is left
// untouched.
bool parseUserRole(const std::string& text, UserRole& role) {
  if (text == "admin") {
    role = UserRole::Admin;
    return true;
  }
  if (text == "operator") {
    role = UserRole::Operator;
    return true;
  }
  if (text == "readonly") {
    role = UserRole::ReadOnly;
    return true;
  }
  return false;
}

const char kLastAdministratorRefusal[] =
    "the last enabled administrator stays: add another administrator first";

const char* userRoleName(UserRole role) {
  switch (role) {
    case UserRole::Admin:
      return "admin";
    case UserRole::Operator:
      return "operator";
    case UserRole::ReadOnly:
      // ReadOnly leaves the switch to share the final return with any value outside the enum,
      // which thus gets the name of the role with the fewest rights.
      break;
  }
  return "readonly";
}

// Operator and ReadOnly both get 0, so this value does not tell them apart.
int privilegesFor(UserRole role) {
  return role == UserRole::Admin ? ConnectionHandler::PRIV_CHANGE_SETTINGS : 0;
}

// Splits path into the opened folder, which is returned, and the file's name in it. On failure the
// result is null and error starts with the path.
std::unique_ptr<StateDir> usersFolder(const std::string& path, std::string& name,
                                      std::string& error) {
  std::string folder;
  StateDir::split(path, folder, name);
  std::string why;
  std::unique_ptr<StateDir> dir = StateDir::open(folder, why);
  if (!dir)
    error = path + ": " + why;
  return dir;
}

namespace {

// rewriteUsers() calls this directly, not through the cache of readUsers(), so an edit starts from
// what the file holds under the lock.
bool readUsersIn(const StateDir& dir, const std::string& name, std::vector<UserEntry>& users,
                 std::string& error) {
  users.clear();
  // The hashes are worth guessing at offline: a file others may read is
  // refused as a key would be.
  const std::optional<std::string> text = dir.readSecret(name, error);
  if (!text)
    return error.empty();  // a missing file holds no users
  return parseUsers(dir.pathOf(name), *text, users, error);
}

}  // namespace

// One bad line refuses the whole text and empties the list, so a caller never works with part of
// the accounts.
bool parseUsers(const std::string& path, const std::string& text, std::vector<UserEntry>& users,
                std::string& error) {
  users.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines are counted before they are skipped, so the number in the message is the one an
    // editor shows.
    ++number;
    if (line.empty())
      continue;
    UserEntry entry;
    const LineFault fault = parseLine(line, entry);
    if (fault != LineFault::None) {
      error = path + ":" + std::to_string(number) + ": " +
              (fault == LineFault::Form ? "not name:role:hash"
                                        : "the password hash of " + entry.name +
                                              " is damaged (cut short or not a crypto_pwhash_str "
                                              "hash)");
      users.clear();
      return false;
    }
    users.push_back(entry);
  }
  return true;
}

bool readUsers(const std::string& path, std::vector<UserEntry>& users, std::string& error) {
  return UsersFileCache::shared().read(path, users, error);
}

namespace {

// The password goes in with its length, so a zero byte does not end it. crypto_pwhash_str draws a
// new salt each time: setting the same password again still changes the hash, which SignIn notices
// as a changed account.
bool hashPassword(const std::string& password, std::string& hash, std::string& error) {
  if (!sodiumReady()) {
    error = "libsodium cannot be initialised";
    return false;
  }
  char text[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(text, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    error = "not enough memory to hash the password";
    return false;
  }
  hash = text;
  return true;
}

// A disabled administrator does not count, so disabling the last one is refused like removing it.
bool hasEnabledAdministrator(const std::vector<UserEntry>& users) {
  for (const UserEntry& user : users) {
    if (user.role == UserRole::Admin && user.enabled)
      return true;
  }
  return false;
}

// Reads the file under a lock, lets `edit` change the list, and replaces
// the file whole (mode 0600), so two runs do not lose each other's lines
// and a failed write leaves the old file.
template <typename Edit>
bool rewriteUsers(const std::string& path, Edit edit, std::string& error) {
  std::string name;
  const std::unique_ptr<StateDir> dir = usersFolder(path, name, error);
  if (!dir)
    return false;
  // The lock is on a file beside the users file, because that one is replaced and a lock on it
  // would stay with the old copy. It has to live until the replacement is done, to the end of this
  // function.
  const UniqueFd lock = dir->lock(name + ".lock", LOCK_EX, error);
  if (!lock.valid())
    return false;
  std::vector<UserEntry> users;
  if (!readUsersIn(*dir, name, users, error))
    return false;
  // Checked under the lock, so two changes at once cannot each take away
  // one of the last two administrators.
  const bool administered = hasEnabledAdministrator(users);
  if (!edit(users, error))
    return false;
  // Applies when there was an enabled administrator before the edit. A file without one, a new
  // file included, can still be changed, so the first account may have any role.
  if (administered && !hasEnabledAdministrator(users)) {
    error = kLastAdministratorRefusal;
    return false;
  }
  // The file is written anew from the list, so blank lines disappear and older lines gain their
  // id.
  std::string text;
  for (const UserEntry& user : users)
    text += lineOf(user);
  // A copy left by a run that died is ours (the lock is held).
  return dir->replaceAtomically(name, text, 0600, error);
}

// Checks `password` against `policy` and hashes it before the lock is
// taken (it is slow), then rewrites with `edit`, which puts the hash where
// it belongs.
template <typename Edit>
bool rewriteUsersWithHash(const std::string& path, const std::string& name,
                          const std::string& password, const PasswordPolicy& policy, Edit edit,
                          std::string& error) {
  // Comes before the hash, so a refused password costs neither the slow hashing nor the lock.
  const PasswordFault fault = checkNewPassword(policy, name, password);
  if (fault != PasswordFault::None) {
    error = "password refused: " + passwordFaultText(policy, fault);
    return false;
  }
  std::string hash;
  if (!hashPassword(password, hash, error))
    return false;
  return rewriteUsers(
      path, [&](std::vector<UserEntry>& users, std::string& why) { return edit(users, hash, why); },
      error);
}

}  // namespace

// The pointer leads into users, so it is void once that vector is changed or destroyed. Null when
// no name matches exactly, upper and lower case being different.
const UserEntry* findUser(const std::vector<UserEntry>& users, const std::string& name) {
  for (const UserEntry& user : users) {
    if (user.name == name)
      return &user;
  }
  return nullptr;
}

const UserEntry* findUserById(const std::vector<UserEntry>& users, const std::string& id) {
  for (const UserEntry& user : users) {
    if (user.id == id)
      return &user;
  }
  return nullptr;
}

namespace {

// Its name while no account has that id (a renamed one may), else the
// first free number.
std::string freshId(const std::vector<UserEntry>& users, const std::string& name) {
  // ".../Accounts/Members" is where a client may POST a new account.
  if (name != "Members" && findUserById(users, name) == nullptr)
    return name;
  // The loop ends because the list is finite: among n accounts, one of the numbers 1 to n + 1 is
  // free. If "op1" was renamed to "op2" and kept the id "op1", a new "op1" gets "1".
  for (size_t n = 1;; ++n) {
    if (findUserById(users, std::to_string(n)) == nullptr)
      return std::to_string(n);
  }
}

}  // namespace

bool addUser(const std::string& path, const std::string& name, UserRole role,
             const std::string& password, const PasswordPolicy& policy, std::string& error,
             bool passwordChangeRequired) {
  if (!isValidUserName(name)) {
    error = "not a valid user name: " + name;
    return false;
  }
  return rewriteUsersWithHash(
      path, name, password, policy,
      [&](std::vector<UserEntry>& users, const std::string& hash, std::string& why) {
        // Tested inside the edit, under the lock, so two runs adding the same name cannot both
        // succeed. The price is that the password has been hashed by then.
        if (findUser(users, name) != nullptr) {
          why = "user " + name + " exists already";
          return false;
        }
        // Filled by position: name, role, hash, id. freshId() sees the list before the new account
        // is in it.
        UserEntry added{name, role, hash, freshId(users, name)};
        added.passwordChangeRequired = passwordChangeRequired;
        users.push_back(added);
        return true;
      },
      error);
}

bool removeUser(const std::string& path, const std::string& name, std::string& error) {
  return rewriteUsers(
      path,
      [&](std::vector<UserEntry>& users, std::string& why) {
        const UserEntry* found = findUser(users, name);
        if (found == nullptr) {
          why = "no user is called " + name;
          return false;
        }
        // Turns the pointer into an index for erase(): the third account gives 2. found is void
        // after this.
        users.erase(users.begin() + (found - users.data()));
        return true;
      },
      error);
}

bool setPassword(const std::string& path, const std::string& name, const std::string& password,
                 const PasswordPolicy& policy, std::string& error) {
  return rewriteUsersWithHash(
      path, name, password, policy,
      [&](std::vector<UserEntry>& users, const std::string& hash, std::string& why) {
        for (UserEntry& user : users) {
          if (user.name == name) {
            user.hash = hash;
            // A new password meets the demand to change it, so the mark goes with the old one.
            // Role, id and enabled stay as they were.
            user.passwordChangeRequired = false;
            return true;
          }
        }
        why = "no user is called " + name;
        return false;
      },
      error);
}

// Null for an unknown name, a wrong password, an empty list or a libsodium that did not start. A
// disabled account with the right password is returned, so the caller has to test enabled, as
// SignIn does.
const UserEntry* checkPassword(const std::vector<UserEntry>& users, const std::string& name,
                               const std::string& password) {
  if (users.empty() || !sodiumReady())
    return nullptr;
  const UserEntry* found = nullptr;
  for (const UserEntry& user : users) {
    if (user.name == name)
      found = &user;
  }
  // An unknown name is verified against the first account's hash, so the answer takes about as
  // long as for a known one and does not show which names exist. A match there is discarded below
  // because found is null.
  const std::string& hash = found != nullptr ? found->hash : users.front().hash;
  const bool match = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  return match && found != nullptr ? found : nullptr;
}

// Taking the role from the last enabled administrator is refused in rewriteUsers(), after this
// edit has run.
bool setRole(const std::string& path, const std::string& name, UserRole role, std::string& error) {
  return changeUser(
      path, name,
      [role](UserEntry& user, std::string&) {
        user.role = role;
        return true;
      },
      error);
}

bool changeUser(const std::string& path, const std::string& name,
                const std::function<bool(UserEntry&, std::string&)>& edit, std::string& error) {
  return rewriteUsers(
      path,
      [&](std::vector<UserEntry>& users, std::string& why) {
        for (UserEntry& user : users) {
          if (user.name != name)
            continue;
          // The edit works on a copy, so one that fails halfway leaves the list untouched.
          UserEntry changed = user;
          if (!edit(changed, why))
            return false;
          // The name and the password have changes of their own.
          changed.name = user.name;
          changed.hash = user.hash;
          // Restored like the name and the hash: whatever edit does to these three is dropped
          // without an error.
          changed.id = user.id;
          user = changed;
          return true;
        }
        why = "no user is called " + name;
        return false;
      },
      error);
}

// Only the name changes; the id stays, so findUserById() still finds the account. Renaming an
// account to the name it already has is refused as taken.
bool renameUser(const std::string& path, const std::string& name, const std::string& newName,
                std::string& error) {
  if (!isValidUserName(newName)) {
    error = "not a valid user name: " + newName;
    return false;
  }
  return rewriteUsers(
      path,
      [&](std::vector<UserEntry>& users, std::string& why) {
        if (findUser(users, newName) != nullptr) {
          why = "user " + newName + " exists already";
          return false;
        }
        for (UserEntry& user : users) {
          if (user.name == name) {
            user.name = newName;
            return true;
          }
        }
        why = "no user is called " + name;
        return false;
      },
      error);
}
