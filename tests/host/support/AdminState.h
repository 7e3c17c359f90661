/*
 * The state folder the server tests start `rp-host serve` on: set up by
 * rp-host itself, with a users file holding one administrator.
 */
#ifndef RP_TESTS_HOST_ADMINSTATE_H
#define RP_TESTS_HOST_ADMINSTATE_H

#include <string>

#include "tests/host/support/HostProcess.h"

// Runs rp-host once with `env` so it makes its state folder `folder`, then
// writes `folder`/users with "admin", an administrator whose password is
// "pw". Fails the test (fatally) when a step fails.
void setUpAdminState(const EnvChanges& env, const std::string& folder);

// The same with two users: "admin", an administrator ("admin pw"), and
// "oper", an operator ("oper pw").
void setUpAdminAndOperatorState(const EnvChanges& env, const std::string& folder);

// A users-file hash of `password`, with the least work the hash allows: the
// tests sign in often.
std::string quickHash(const std::string& password);

#endif  // RP_TESTS_HOST_ADMINSTATE_H
