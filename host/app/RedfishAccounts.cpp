// The accounts of the users file as the Redfish backend lists and changes them.
#include "host/app/RedfishBackend.h"

#include <cstdio>

#include "host/auth/UserName.h"
#include "host/core/AuditRecords.h"

using redfish::AccountAnswer;
using redfish::AccountStatus;
using redfish::Role;

namespace {

// A failed read or write of the users file is logged with its file and
// error, as the service's answer carries only the cause.
AccountAnswer answer(AccountStatus status, const std::string& reason = "") {
  // Another change, at the same moment, left this account the last
  // administrator.
  if (status == AccountStatus::Failed && reason == kLastAdministratorRefusal)
    return AccountAnswer{AccountStatus::Refused, reason};
  // Only Failed is logged. Refusals such as Exists or BadName are the client's to correct and go
  // back without a log line.
  if (status == AccountStatus::Failed)
    std::fprintf(stderr, "rp-host: accounts not changed: %s\n", reason.c_str());
  return AccountAnswer{status, reason};
}

}  // namespace

// An unreadable users file throws, as the returned list has no room for an error and an empty one
// would read as having no accounts.
std::vector<redfish::AccountInfo> RedfishBackend::listAccounts() {
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error))
    throw std::runtime_error(error);
  std::vector<redfish::AccountInfo> accounts;
  for (const UserEntry& user : users) {
    redfish::AccountInfo account;
    account.id = user.id;
    account.userName = user.name;
    account.role = redfish::roleForUser(user.role);
    // The lock is kept by the sign-in checks, not in the users file. One locked-out client is
    // enough to show the account as locked.
    account.locked = m_signIn.lockedForSomeClient(user.name);
    account.enabled = user.enabled;
    account.passwordChangeRequired = user.passwordChangeRequired;
    accounts.push_back(account);
  }
  return accounts;
}

// Checks the name, role and password before the users file is read, so a bad request costs no file
// access. The role is translated into the stored form on the way.
AccountAnswer RedfishBackend::createAccount(const redfish::NewAccount& account) {
  const std::string& name = account.userName;
  UserRole stored;
  if (!isValidUserName(name))
    return answer(AccountStatus::BadName);
  if (!redfish::userRoleFor(account.role, stored))
    return answer(AccountStatus::RoleNotStored);
  if (const std::optional<AccountStatus> refused = passwordRefusal(name, account.password))
    return answer(*refused);
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error))
    return answer(AccountStatus::Failed, error);
  if (findUser(users, name) != nullptr)
    return answer(AccountStatus::Exists);
  bool added = false;
  {
    // The permit comes from the same gate that the sign-in checks use, and the inner block gives
    // it back as soon as addUser() returns.
    PasswordCheckGate::Permit permit(m_signIn.gate());
    added = addUser(m_config.usersPath, name, stored, account.password, passwordPolicy(), error,
                    account.passwordChangeRequired);
  }
  if (!added) {
    // Another writer may have added it in between.
    if (readUsers(m_config.usersPath, users, error) && findUser(users, name) != nullptr)
      return answer(AccountStatus::Exists);
    return answer(AccountStatus::Failed, error);
  }
  // addUser() is not told about the enabled flag, so a disabled account takes a second write.
  if (!account.enabled && !changeUser(
                              m_config.usersPath, name,
                              [](UserEntry& user, std::string&) {
                                user.enabled = false;
                                return true;
                              },
                              error))
    return answer(AccountStatus::Failed, error);
  return answer(AccountStatus::Done);
}

// Checks the role, new name and new password before the first write, so a request with one bad
// value changes nothing. The writes then follow one by one, each under the old name. A failed
// write returns at once, and those made before it stay.
AccountAnswer RedfishBackend::changeAccount(const std::string& name,
                                            const redfish::AccountChange& change) {
  std::vector<UserEntry> users;
  std::string error;
  if (!readUsers(m_config.usersPath, users, error))
    return answer(AccountStatus::Failed, error);
  if (findUser(users, name) == nullptr)
    return answer(AccountStatus::NotFound);
  // The starting value is never stored: setRole() runs only when change.role is set, and
  // userRoleFor() has then filled this in.
  UserRole role = UserRole::Operator;
  if (change.role && !redfish::userRoleFor(*change.role, role))
    return answer(AccountStatus::RoleNotStored);
  if (change.userName) {
    if (!isValidUserName(*change.userName))
      return answer(AccountStatus::BadName);
    // The list still holds the account itself, so renaming it to its present name also answers
    // Exists.
    if (findUser(users, *change.userName) != nullptr)
      return answer(AccountStatus::Exists);
  }
  if (change.password) {
    // The password is judged against the present name, even when the same request renames the
    // account.
    if (const std::optional<AccountStatus> refused = passwordRefusal(name, *change.password))
      return answer(*refused);
  }
  if (change.role) {
    const bool set = setRole(m_config.usersPath, name, role, error);
    // Done before the result is looked at, so it happens even when the write reports a failure.
    // The password change below keeps the same order.
    forgetUser(name);
    if (!set)
      return answer(AccountStatus::Failed, error);
  }
  if (change.password) {
    bool set = false;
    {
      // The block ends the permit before forgetUser() runs, so the gate is held for the password
      // work alone.
      PasswordCheckGate::Permit permit(m_signIn.gate());
      set = setPassword(m_config.usersPath, name, *change.password, passwordPolicy(), error);
    }
    forgetUser(name);
    if (!set)
      return answer(AccountStatus::Failed, error);
  }
  if (change.enabled) {
    const bool enabled = *change.enabled;
    // The result is kept and tested only after the sessions have been ended, so disabling an
    // account signs it out even if the write fails.
    const bool set = changeUser(
        m_config.usersPath, name,
        [enabled](UserEntry& user, std::string&) {
          user.enabled = enabled;
          return true;
        },
        error);
    // Disabled: its sessions end now, of every way in.
    if (!enabled) {
      m_signIn.forgetUser(name);
      m_sessions.removeUser(name);
    }
    if (!set)
      return answer(AccountStatus::Failed, error);
  }
  if (change.passwordChangeRequired) {
    const bool required = *change.passwordChangeRequired;
    if (!changeUser(
            m_config.usersPath, name,
            [required](UserEntry& user, std::string&) {
              user.passwordChangeRequired = required;
              return true;
            },
            error))
      return answer(AccountStatus::Failed, error);
  }
  if (change.unlock)
    m_signIn.unlock(name);
  // Last, as the changes above go by the old name. Sessions signed in
  // under the old name end.
  if (change.userName) {
    // As above, sign-in state and sessions of the old name are dropped before the result is
    // tested. A failed rename therefore signs the user out too.
    const bool renamed = renameUser(m_config.usersPath, name, *change.userName, error);
    m_signIn.forgetUser(name);
    m_sessions.removeUser(name);
    if (!renamed)
      return answer(AccountStatus::Failed, error);
  }
  return answer(AccountStatus::Done);
}

// Tries the removal first and asks why only if it fails: a fresh read that no longer finds the
// name gives NotFound, anything else Failed. An account that another writer has just removed is
// thus reported as missing.
AccountAnswer RedfishBackend::deleteAccount(const std::string& name) {
  std::string error;
  if (!removeUser(m_config.usersPath, name, error)) {
    std::vector<UserEntry> users;
    if (readUsers(m_config.usersPath, users, error) && findUser(users, name) == nullptr)
      return answer(AccountStatus::NotFound);
    return answer(AccountStatus::Failed, error);
  }
  // Reached only after a successful removal, unlike in changeAccount(): a refused deletion leaves
  // the user's sessions running.
  m_signIn.forgetUser(name);
  m_sessions.removeUser(name);
  return answer(AccountStatus::Done);
}
