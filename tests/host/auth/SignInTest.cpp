// The one sign-in with a clock of the test's own: the lock comes before
// everything, remembered credentials included; refusals while locked take
// no password check and are told once a minute per pair.
#include "host/auth/SignIn.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using Clock = SignIn::Clock;
using Status = SignInResult::Status;
using Kind = AuthEvent::Kind;

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(
        crypto_pwhash_str(hash, "pw", 2, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
        0);
    m_config.usersPath = m_dir.path() + "/users";
    // A second administrator, so "admin" may be disabled.
    std::ofstream(m_config.usersPath)
        << "admin:admin:" << hash << "\nkeeper:admin:" << hash << "\n";
    chmod(m_config.usersPath.c_str(), 0600);
    m_config.clock = [this] { return m_now; };
    m_config.events = [this](const AuthEvent& event) { m_events.push_back(event); };
  }

  Status basic(SignIn& signIn, const std::string& password,
               const std::string& client = "10.0.0.1") {
    return signIn.check("admin", password, client, "Redfish", SignIn::Mode::Remember).status;
  }

  std::vector<AuthEvent> eventsOf(Kind kind) const {
    std::vector<AuthEvent> found;
    for (const AuthEvent& event : m_events) {
      if (event.kind == kind)
        found.push_back(event);
    }
    return found;
  }

  rp_test::TempDir m_dir;
  SignInConfig m_config;
  Clock::time_point m_now = Clock::time_point() + std::chrono::hours(100);
  std::vector<AuthEvent> m_events;
};

// Measured on the landed code: once remembered, a locked client still got
// 200 for the right password, and its wrong guesses were refused without a
// hash, a lock or a log line.
TEST_F(SignInTest, ALockedClientIsRefusedEvenWithARememberedCredentialAndItsGuessesTakeNoCheck) {
  SignIn signIn(m_config);
  ASSERT_EQ(basic(signIn, "pw"), Status::Done);
  ASSERT_EQ(basic(signIn, "pw"), Status::Done) << "remembered";
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(basic(signIn, "wrong"), Status::Wrong);
  ASSERT_EQ(eventsOf(Kind::Locked).size(), 1u);
  // Every check slot taken: anything that reached a password check would
  // be busy, not locked.
  PasswordCheckGate::Permit first(signIn.gate());
  PasswordCheckGate::Permit second(signIn.gate());
  EXPECT_EQ(basic(signIn, "pw"), Status::Locked) << "the remembered credential let it in";
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(basic(signIn, "guess" + std::to_string(i)), Status::Locked);
  EXPECT_EQ(signIn.check("admin", "pw", "10.0.0.1", "page").status, Status::Locked);
  EXPECT_EQ(basic(signIn, "pw", "10.0.0.2"), Status::Done) << "another client is not locked";

  // The refusals did not make the lock longer.
  m_now += m_config.lockTime;
  EXPECT_EQ(basic(signIn, "pw"), Status::Done);
  ASSERT_EQ(eventsOf(Kind::Unlocked).size(), 1u);
  EXPECT_EQ(eventsOf(Kind::Unlocked)[0].client, "10.0.0.1");
}

// Disabled after its credential was remembered: refused on every way in,
// as a wrong password, with no failure counted; enabled, it signs in.
TEST_F(SignInTest, ADisabledAccountIsRefusedEvenWithARememberedCredential) {
  SignIn signIn(m_config);
  ASSERT_EQ(basic(signIn, "pw"), Status::Done);
  const auto setEnabled = [this](bool enabled) {
    std::string error;
    ASSERT_TRUE(changeUser(
        m_config.usersPath, "admin",
        [enabled](UserEntry& user, std::string&) {
          user.enabled = enabled;
          return true;
        },
        error))
        << error;
  };
  setEnabled(false);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(basic(signIn, "pw"), Status::Wrong);
  EXPECT_EQ(signIn.check("admin", "pw", "10.0.0.1", "page").status, Status::Wrong);
  EXPECT_TRUE(eventsOf(Kind::Locked).empty()) << "the right password counted as a failure";
  setEnabled(true);
  EXPECT_EQ(basic(signIn, "pw"), Status::Done);
}

TEST_F(SignInTest, RefusalsWhileLockedAreToldOnceAMinutePerPairWithTheirCount) {
  m_config.lockTime = std::chrono::minutes(10);
  SignIn signIn(m_config);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(signIn.check("admin", "wrong", "10.0.0.1", "page").status, Status::Wrong);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(signIn.check("admin", "wrong", "10.0.0.2", "page").status, Status::Wrong);
  struct Step {
    std::chrono::seconds at;  // since the locks
    const char* client;
    int attempts;
    std::vector<long long> told;  // the counts of the events this step makes
  };
  const Step steps[] = {
      {std::chrono::seconds(0), "10.0.0.1", 1, {1}},
      {std::chrono::seconds(1), "10.0.0.1", 7, {}},
      {std::chrono::seconds(2), "10.0.0.2", 3, {1}},  // its own pair, its own minute
      {std::chrono::seconds(59), "10.0.0.1", 2, {}},
      {std::chrono::seconds(60), "10.0.0.1", 1, {10}},  // 9 untold and this one
      {std::chrono::seconds(61), "10.0.0.1", 1, {}},
  };
  const Clock::time_point locked = m_now;
  for (const Step& step : steps) {
    m_now = locked + step.at;
    m_events.clear();
    for (int i = 0; i < step.attempts; ++i)
      ASSERT_EQ(signIn.check("admin", "pw", step.client, "page").status, Status::Locked);
    std::vector<long long> told;
    for (const AuthEvent& event : eventsOf(Kind::RefusedWhileLocked)) {
      told.push_back(event.count);
      EXPECT_EQ(event.client, step.client);
      EXPECT_EQ(event.user, "admin");
      EXPECT_EQ(event.wayIn, "page");
    }
    EXPECT_EQ(told, step.told) << "at " << step.at.count() << " s from " << step.client;
  }
}

}  // namespace
