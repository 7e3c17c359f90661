/*
 * Who may do what through Redfish: the three predefined roles, their
 * privileges, and the authenticated caller of a request. Users of the
 * users file map onto roles (admin -> Administrator, operator ->
 * Operator, readonly -> ReadOnly).
 */
#ifndef RP_HOST_REDFISH_ROLES_H
#define RP_HOST_REDFISH_ROLES_H

#include <string>
#include <vector>

#include "host/auth/UsersFile.h"

namespace redfish {

enum class Role { Administrator, Operator, ReadOnly };

// Privilege bits; a role holds a mask of them.
enum Privilege : unsigned {
  kLogin = 1u << 0,
  kConfigureManager = 1u << 1,
  kConfigureUsers = 1u << 2,
  kConfigureSelf = 1u << 3,
  kConfigureComponents = 1u << 4,
};

const std::vector<Role>& allRoles();
unsigned privilegesOf(Role role);
// The Redfish names of the privileges in `mask`, in a fixed order.
std::vector<std::string> privilegeNames(unsigned mask);

// "Administrator", "Operator", "ReadOnly".
const char* roleId(Role role);
bool parseRoleId(const std::string& text, Role& role);

Role roleForUser(UserRole role);
// The users file's role for `role`; false when the file holds none for it.
bool userRoleFor(Role role, UserRole& stored);

struct Caller {
  std::string user;
  Role role = Role::ReadOnly;
  // The Redfish session the request came with; empty for Basic
  // authentication.
  std::string sessionId;
  // The address the request came from, for the audit trail.
  std::string client;
  // The account must set a new password before anything else.
  bool passwordChangeRequired = false;

  bool may(unsigned privileges) const { return (privilegesOf(role) & privileges) == privileges; }
};

}  // namespace redfish

#endif  // RP_HOST_REDFISH_ROLES_H
