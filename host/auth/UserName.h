/*
 * What a user name of the users file may be, the same for the command
 * line and Redfish: 1 to 32 of A-Z a-z 0-9 . _ -
 */
#ifndef RP_HOST_AUTH_USERNAME_H
#define RP_HOST_AUTH_USERNAME_H

#include <string>

bool isValidUserName(const std::string& name);

#endif  // RP_HOST_AUTH_USERNAME_H
