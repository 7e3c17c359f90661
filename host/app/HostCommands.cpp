/*
 * Carries out the commands that work on the users file and the audit trail, and holds the message
 * and user name helpers. Each command reads or asks first, reports a failure through complain() on
 * standard error and returns an exit status; its results go to `out`. A change of the users file
 * is recorded in the trail only after the write succeeded, so a refused one leaves no record.
 */
#include "host/app/HostCommands.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/auth/PasswordPolicy.h"
#include "host/auth/UsersFile.h"
#include "host/cli/AuditReport.h"
#include "host/cli/ExitStatus.h"
#include "host/cli/PasswordPrompt.h"
#include "host/core/AuditRecords.h"
#include "host/core/AuditTrail.h"

// Visible to other sources only because the header declares it extern first; a const array would
// otherwise be local to this one.
const char kName[] = "rp-host";

void complain(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
}

std::string systemUser() {
  // An id without a passwd entry, or with an empty name there, is given by number, such as "uid
  // 1000".
  const struct passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_name != nullptr && entry->pw_name[0] != '\0')
    return entry->pw_name;
  return "uid " + std::to_string(getuid());
}

namespace {

// A change of the users file, in the trail as the system user's.
void recordUserChange(const std::string& usersPath, SecurityEvent event,
                      const std::string& detail) {
  SecurityRecord record;
  record.event = event;
  record.source = AuditSource{systemUser(), WayIn::CommandLine, ""};
  record.detail = detail;
  // The trail lies in the users file's folder, so /a/b/users gives /a/b; the path needs a slash
  // for that.
  recordSecurityEvent(usersPath.substr(0, usersPath.rfind('/')), record);
}

// A users file write that failed: the file, left as it was, and the
// cause (its temporary and the system's error).
void complainNotChanged(const std::string& usersPath, const std::string& error) {
  complain(usersPath + " not changed: " + error);
}

// Whether `name` is the one enabled administrator, whom removing would
// leave nobody to manage the users through the page or Redfish.
bool lastAdministrator(const std::vector<UserEntry>& users, const std::string& name) {
  // One other enabled administrator settles it as false. A disabled administrator, or a user of
  // another role, never counts as the last: with ann enabled and bob disabled, both
  // administrators, ann gives true and bob false.
  bool named = false;
  for (const UserEntry& user : users) {
    if (user.role == UserRole::Admin && user.enabled) {
      if (user.name != name)
        return false;
      named = true;
    }
  }
  return named;
}

}  // namespace

int addUserCommand(const HostOptions& options, const std::string& usersPath, FILE* out) {
  UserRole role = UserRole::Operator;
  // The result is not looked at because parseUserAdd() has already refused a role that does not
  // parse.
  parseUserRole(options.role, role);
  std::string password;
  std::string error;
  if (!readNewPassword(options.userName, password, error)) {
    complain(error);
    return hostexit::kStartFailed;
  }
  if (!addUser(usersPath, options.userName, role, password, PasswordPolicy(), error,
               options.passwordChangeRequired)) {
    complainNotChanged(usersPath, error);
    return hostexit::kStartFailed;
  }
  recordUserChange(usersPath, SecurityEvent::AccountCreated,
                   options.userName + " (" + userRoleName(role) + ")");
  std::fprintf(out, "added %s (%s) to %s\n", options.userName.c_str(), userRoleName(role),
               usersPath.c_str());
  return hostexit::kDone;
}

int usersCommand(const HostOptions& options, const std::string& usersPath,
                 const std::string& userAdd, FILE* out) {
  std::string error;
  std::vector<UserEntry> users;
  if (!readUsers(usersPath, users, error)) {
    complain("users file " + error);
    return hostexit::kStartFailed;
  }
  if (options.command == HostCommand::Users) {
    // The hint goes to standard error, so a script reading the list gets no lines, and the status
    // is still kDone.
    if (users.empty())
      complain("no users yet; add the first one with: " + userAdd + " useradd NAME --role admin");
    for (const UserEntry& user : users)
      std::fprintf(out, "%s %s\n", user.name.c_str(), userRoleName(user.role));
    return hostexit::kDone;
  }
  // Looked up before any prompt, so nobody types a password for an unknown name.
  if (findUser(users, options.userName) == nullptr) {
    complain("no user is called " + options.userName);
    return hostexit::kStartFailed;
  }
  if (options.command == HostCommand::UserDel) {
    if (lastAdministrator(users, options.userName)) {
      complain(options.userName + " is the last enabled administrator; add another first with: " +
               userAdd + " useradd NAME --role admin");
      return hostexit::kStartFailed;
    }
    if (!removeUser(usersPath, options.userName, error)) {
      complainNotChanged(usersPath, error);
      return hostexit::kStartFailed;
    }
    recordUserChange(usersPath, SecurityEvent::AccountDeleted, options.userName);
    std::fprintf(out, "removed %s from %s\n", options.userName.c_str(), usersPath.c_str());
    return hostexit::kDone;
  }
  // What is left is passwd: a command other than the three this function serves would end up here
  // too.
  std::string password;
  if (!readNewPassword(options.userName, password, error)) {
    complain(error);
    return hostexit::kStartFailed;
  }
  if (!setPassword(usersPath, options.userName, password, PasswordPolicy(), error)) {
    complainNotChanged(usersPath, error);
    return hostexit::kStartFailed;
  }
  recordUserChange(usersPath, SecurityEvent::PasswordChanged, options.userName);
  std::fprintf(out, "new password for %s in %s\n", options.userName.c_str(), usersPath.c_str());
  return hostexit::kDone;
}

int auditCommand(const HostOptions& options, const std::string& folder, FILE* out) {
  std::vector<AuditEntry> entries;
  std::string error;
  const AuditTrail trail(folder);
  // Reading takes the trail's lock file; with no trail there is nothing to
  // lock.
  if (access(trail.path().c_str(), F_OK) != 0 && errno == ENOENT) {
    // Having no trail yet is not a failure; any other access error falls through to the read.
    complain("no setting changes recorded yet");
    return hostexit::kDone;
  }
  size_t unreadable = 0;
  if (!trail.read(entries, error, &unreadable)) {
    complain("audit trail " + error);
    return hostexit::kReadFailed;
  }
  std::fputs(formatAudit(settledEntries(entries), options.json, options.auditChangesOnly).c_str(),
             out);
  // Unreadable lines are only counted: the readable entries have been printed and the status stays
  // kDone.
  if (unreadable > 0)
    complain("audit trail " + trail.path() + ": " + std::to_string(unreadable) +
             " lines could not be read");
  return hostexit::kDone;
}
