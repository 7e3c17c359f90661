/*
 * Ties the users file's roles, the Redfish roles and the privilege bits together through switches
 * and one name table. privilegesOf turns a role into the mask that Caller::may tests and
 * privilegeNames spells out, while roleId and parseRoleId go to and from the text form. A value
 * outside the enum gets no privileges, or ReadOnly where a role must be returned.
 */
#include "host/redfish/Roles.h"

#include <utility>

namespace redfish {

namespace {

// The order of the rows is the order of the output: the Operator's mask, 1 + 8 + 16 = 25, gives
// Login, ConfigureSelf, ConfigureComponents. A bit without a row is skipped silently.
const std::pair<Privilege, const char*> kPrivilegeNames[] = {
    {kLogin, "Login"},
    {kConfigureManager, "ConfigureManager"},
    {kConfigureUsers, "ConfigureUsers"},
    {kConfigureSelf, "ConfigureSelf"},
    {kConfigureComponents, "ConfigureComponents"},
};

}  // namespace

const std::vector<Role>& allRoles() {
  static const std::vector<Role> roles = {Role::Administrator, Role::Operator, Role::ReadOnly};
  return roles;
}

unsigned privilegesOf(Role role) {
  switch (role) {
    case Role::Administrator:
      return kLogin | kConfigureManager | kConfigureUsers | kConfigureSelf | kConfigureComponents;
    case Role::Operator:
      return kLogin | kConfigureComponents | kConfigureSelf;
    case Role::ReadOnly:
      return kLogin | kConfigureSelf;
  }
  return 0;
}

std::vector<std::string> privilegeNames(unsigned mask) {
  std::vector<std::string> names;
  for (const auto& privilege : kPrivilegeNames) {
    if (mask & privilege.first)
      names.push_back(privilege.second);
  }
  return names;
}

const char* roleId(Role role) {
  switch (role) {
    case Role::Administrator:
      return "Administrator";
    case Role::Operator:
      return "Operator";
    case Role::ReadOnly:
      return "ReadOnly";
  }
  return "ReadOnly";
}

// The match is exact and case-sensitive; on false, `role` keeps the value it had.
bool parseRoleId(const std::string& text, Role& role) {
  for (Role candidate : allRoles()) {
    if (text == roleId(candidate)) {
      role = candidate;
      return true;
    }
  }
  return false;
}

Role roleForUser(UserRole role) {
  switch (role) {
    case UserRole::Admin:
      return Role::Administrator;
    case UserRole::Operator:
      return Role::Operator;
    case UserRole::ReadOnly:
      break;
  }
  return Role::ReadOnly;
}

bool userRoleFor(Role role, UserRole& stored) {
  switch (role) {
    case Role::Administrator:
      stored = UserRole::Admin;
      return true;
    case Role::Operator:
      stored = UserRole::Operator;
      return true;
    case Role::ReadOnly:
      stored = UserRole::ReadOnly;
      return true;
  }
  return false;
}

}  // namespace redfish
