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

#endif  // RP_TESTS_HOST_ADMINSTATE_H
