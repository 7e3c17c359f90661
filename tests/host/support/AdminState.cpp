#include "tests/host/support/AdminState.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

std::string quickHash(const std::string& password) {
  EXPECT_GE(sodium_init(), 0);
  char hash[crypto_pwhash_STRBYTES];
  EXPECT_EQ(crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                              crypto_pwhash_MEMLIMIT_MIN),
            0);
  return hash;
}

namespace {

void setUpState(const EnvChanges& env, const std::string& folder, const std::string& users) {
  ASSERT_EQ(runTarget(RP_HOST_PROGRAM, {"get", "kvmPort"}, env).status, 0);
  rp_test::write_private_file(folder + "/users", users);
}

}  // namespace

void setUpAdminState(const EnvChanges& env, const std::string& folder) {
  setUpState(env, folder, "admin:admin:" + quickHash("pw") + "\n");
}

void setUpAdminAndOperatorState(const EnvChanges& env, const std::string& folder) {
  setUpState(
      env, folder,
      "admin:admin:" + quickHash("admin pw") + "\noper:operator:" + quickHash("oper pw") + "\n");
}
