/*
 * The commands of rp-host that touch only the state folder's own files,
 * never the plug-in: useradd, userdel, passwd, users and audit; and what
 * every command shares for its messages.
 */
#ifndef RP_HOST_APP_HOSTCOMMANDS_H
#define RP_HOST_APP_HOSTCOMMANDS_H

#include <cstdio>
#include <string>

#include "host/app/HostOptions.h"

// The program's name, as its messages start.
extern const char kName[];

// One "rp-host: TEXT" line on standard error.
void complain(const std::string& text);

// The system user who runs the command, for the audit trail.
std::string systemUser();

// useradd: the password asked for, checked by the policy, the user added.
int addUserCommand(const HostOptions& options, const std::string& usersPath, FILE* out);
// userdel, passwd and users: the other changes and the list of the users.
// None of them makes a folder or a lock file where there is no user yet.
// `userAdd` is the command the hint for a first user names.
int usersCommand(const HostOptions& options, const std::string& usersPath,
                 const std::string& userAdd, FILE* out);
// audit: the trail of `folder`, changes settled with their outcomes.
int auditCommand(const HostOptions& options, const std::string& folder, FILE* out);

#endif  // RP_HOST_APP_HOSTCOMMANDS_H
