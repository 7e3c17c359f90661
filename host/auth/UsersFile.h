/*
 * The people who may sign in to rp-host's settings page: a file of
 * "name:role:hash" lines beside the store, the hash made by libsodium's
 * crypto_pwhash_str, then the account's marks, each after a colon:
 * "id=ID" (the account's own id, which a rename keeps), "disabled" (may
 * not sign in) and "change-password" (must change its password first).
 * A line without marks is an enabled account whose id is its name; every
 * rewrite writes each line's id. `rp-host useradd`, `userdel` and `passwd` change it;
 * the web server reads it at each sign-in and request (UsersFileCache
 * keeps what it parsed while the file stays the same). There is no
 * built-in user.
 */
#ifndef RP_HOST_AUTH_USERSFILE_H
#define RP_HOST_AUTH_USERSFILE_H

#include <functional>
#include <string>
#include <vector>

#include "host/auth/PasswordPolicy.h"

enum class UserRole { Admin, Operator, ReadOnly };

struct UserEntry {
  std::string name;
  UserRole role = UserRole::Operator;
  std::string hash;
  // Stable across renames: what Redfish's account URI is made of.
  std::string id;
  bool enabled = true;
  // Until the account sets a new password, that is all it may do.
  bool passwordChangeRequired = false;
};

// "admin" / "operator" / "readonly".
bool parseUserRole(const std::string& text, UserRole& role);
const char* userRoleName(UserRole role);

// The connection's privilege mask for a role: only administrators may
// change settings.
int privilegesFor(UserRole role);

// A missing file holds no users. False, with the reason, when the file
// cannot be read or a line is not "name:role:hash".
bool readUsers(const std::string& path, std::vector<UserEntry>& users, std::string& error);

// The lines of `text`, the users file at `path` (named in the reason when a
// line is damaged, with its number).
bool parseUsers(const std::string& path, const std::string& text, std::vector<UserEntry>& users,
                std::string& error);

// The changes below replace the file whole (mode 0600) under a lock, so two
// runs do not lose each other's lines; the temporary copy is made anew
// (never through a link found at its name), and a folder that other users
// may write is refused. False, with the reason, when nothing was changed.

// The reason of a change refused because it would leave no enabled
// administrator where there was one (disabled, demoted or removed).
extern const char kLastAdministratorRefusal[];

// Adds `name` with a fresh hash of `password`; an existing name or a
// password that breaks `policy` is refused.
bool addUser(const std::string& path, const std::string& name, UserRole role,
             const std::string& password, const PasswordPolicy& policy, std::string& error,
             bool passwordChangeRequired = false);
// Removes `name`; an unknown name is refused.
bool removeUser(const std::string& path, const std::string& name, std::string& error);
// Gives `name` a fresh hash of `password` (no change of it is required any
// more); an unknown name or a password that breaks `policy` is refused.
bool setPassword(const std::string& path, const std::string& name, const std::string& password,
                 const PasswordPolicy& policy, std::string& error);

// Gives `name` the role `role`, its password kept; an unknown name is
// refused.
bool setRole(const std::string& path, const std::string& name, UserRole role, std::string& error);

// Gives `name` the name `newName`, its id, password and marks kept; an
// unknown name, a taken or invalid new name is refused.
bool renameUser(const std::string& path, const std::string& name, const std::string& newName,
                std::string& error);

// Lets `edit` change the entry of `name` (its hash, name and id stay); an
// unknown name, or `edit` returning false with its reason, changes nothing.
bool changeUser(const std::string& path, const std::string& name,
                const std::function<bool(UserEntry&, std::string&)>& edit, std::string& error);

// The entry called `name`, or null.
const UserEntry* findUser(const std::vector<UserEntry>& users, const std::string& name);
// The entry whose id is `id`, or null.
const UserEntry* findUserById(const std::vector<UserEntry>& users, const std::string& id);

// The entry of `name` when `password` is its password. An unknown name
// still costs one hash check, so the answer time does not tell which names
// exist.
const UserEntry* checkPassword(const std::vector<UserEntry>& users, const std::string& name,
                               const std::string& password);

#endif  // RP_HOST_AUTH_USERSFILE_H
