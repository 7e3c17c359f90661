#include "tests/host/support/AdminState.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

void setUpAdminState(const EnvChanges& env, const std::string& folder) {
  ASSERT_GE(sodium_init(), 0);
  ASSERT_EQ(runTarget(RP_HOST_PROGRAM, {"get", "kvmPort"}, env).status, 0);
  char hash[crypto_pwhash_STRBYTES];
  // The least work the hash allows: the tests sign in often.
  ASSERT_EQ(
      crypto_pwhash_str(hash, "pw", 2, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), 0);
  rp_test::write_private_file(folder + "/users", "admin:admin:" + std::string(hash) + "\n");
}
