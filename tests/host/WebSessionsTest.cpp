/*
 * Drives the session table with made-up times passed to create, find and purgeExpired, so that
 * hours of idling are checked without waiting. The table and its callers share each session; some
 * tests hold only a weak pointer, so its expiry shows that the table gave up the last reference.
 * Two limits are at work: the idle time, which each successful find starts anew, and an age of
 * twelve hours, which no use extends. Further cases compare a session with the current list of
 * users, and check the random tokens.
 */
#include "host/auth/WebSessions.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Clock = WebSessions::Clock;
const auto kIdle = std::chrono::minutes(30);
// A fixed instant instead of the real time: only the offsets from it decide a result.
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

UserEntry user(const std::string& name, UserRole role, const std::string& hash) {
  UserEntry entry;
  entry.name = name;
  entry.role = role;
  entry.hash = hash;
  return entry;
}

TEST(WebSessionsTest, SessionsAreFoundByIdUntilIdleTooLongOrRemoved) {
  WebSessions sessions(kIdle);
  const auto alice = sessions.create(user("alice", UserRole::Admin, "$h"), nullptr, t0);
  const auto bob = sessions.create(user("bob", UserRole::Operator, "$h"), nullptr, t0);
  ASSERT_NE(alice->id, bob->id);
  EXPECT_NE(alice->csrfToken, alice->id);

  // Each use keeps a session alive for another idle time.
  EXPECT_EQ(sessions.find(alice->id, t0 + kIdle), alice);
  // Found only because the call above moved the last use to t0 + 30 min; the idle time is again
  // exactly 30 minutes, which is still allowed.
  EXPECT_EQ(sessions.find(alice->id, t0 + 2 * kIdle), alice);
  EXPECT_EQ(sessions.find(bob->id, t0 + 2 * kIdle), nullptr) << "bob was idle too long";
  // At t0 bob would not be idle at all, so nullptr here shows that the failed lookup above dropped
  // the session.
  EXPECT_EQ(sessions.find(bob->id, t0), nullptr) << "an expired session stays gone";

  sessions.remove(alice->id);
  // The same time at which alice was last found, so only the removal can explain the nullptr.
  EXPECT_EQ(sessions.find(alice->id, t0 + 2 * kIdle), nullptr);
  EXPECT_EQ(sessions.find("", t0), nullptr);
}

// Measured on the landed code: a session in use never ended.
TEST(WebSessionsTest, ASessionInUseEndsAfterTwelveHours) {
  WebSessions sessions(kIdle);
  const auto alice = sessions.create(user("alice", UserRole::Admin, "$h"), nullptr, t0);
  const auto twelveHours = std::chrono::hours(12);
  Clock::time_point now = t0;
  // Steps of 10 minutes stay below the idle limit, and the last lookup is at 11 h 50 min. Only the
  // age can then end the session, and it does so at exactly twelve hours.
  for (; now < t0 + twelveHours; now += std::chrono::minutes(10))
    ASSERT_EQ(sessions.find(alice->id, now), alice)
        << "ended early, after "
        << std::chrono::duration_cast<std::chrono::minutes>(now - t0).count() << " min";
  EXPECT_EQ(sessions.find(alice->id, t0 + twelveHours), nullptr);
}

// Measured on the landed code: an expired session kept its connection until
// its id was looked up again.
TEST(WebSessionsTest, PurgingEndsExpiredSessionsWithTheirConnectionsAndKeepsTheOthers) {
  WebSessions sessions(kIdle);
  // The returned shared pointer dies with this statement, which leaves the table as the only
  // owner.
  const std::weak_ptr<WebSession> old =
      sessions.create(user("old", UserRole::Admin, "$h"), nullptr, t0);
  const std::string oldId = old.lock()->id;
  std::weak_ptr<WebSession> idle;
  std::shared_ptr<WebSession> busy;
  // The step must divide 11 hours, or the equality below is never met: 33 steps of 20 minutes
  // reach it.
  for (auto now = t0; now < t0 + std::chrono::hours(12); now += std::chrono::minutes(20)) {
    ASSERT_TRUE(sessions.find(oldId, now));
    if (busy) {
      ASSERT_EQ(sessions.find(busy->id, now), busy);
    }
    if (now == t0 + std::chrono::hours(11)) {
      idle = sessions.create(user("idle", UserRole::Admin, "$h"), nullptr, now);
      busy = sessions.create(user("busy", UserRole::Admin, "$h"), nullptr, now);
    }
  }
  // By the last round "idle" has been unused for 40 minutes and still counts: looking up other
  // sessions does not sweep it out.
  EXPECT_EQ(sessions.size(), 3u);
  // "old" goes by age though used 20 minutes ago, "idle" by 60 unused minutes; "busy" is one hour
  // old and was used 20 minutes ago.
  EXPECT_EQ(sessions.purgeExpired(t0 + std::chrono::hours(12)), 2u);
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(idle.expired()) << "the idle session, and its connection, still exist";
  EXPECT_TRUE(old.expired()) << "the too old session, and its connection, still exist";
  EXPECT_EQ(sessions.find(busy->id, t0 + std::chrono::hours(12)), busy);
}

TEST(WebSessionsTest, ASignInEndsTheExpiredSessionsWithTheirConnections) {
  WebSessions sessions(kIdle);
  const std::weak_ptr<WebSession> idle =
      sessions.create(user("idle", UserRole::Admin, "$h"), nullptr, t0);
  const auto open = sessions.create(user("open", UserRole::Admin, "$h"), nullptr, t0 + kIdle);
  EXPECT_FALSE(idle.expired()) << "idle exactly the idle time is not yet ended";
  // One second more puts the first session past its limit, and creating another is what sweeps it
  // out; no find or purge is called in between.
  sessions.create(user("new", UserRole::Admin, "$h"), nullptr,
                  t0 + kIdle + std::chrono::seconds(1));
  EXPECT_TRUE(idle.expired()) << "the ended session, and its connection, still exist";
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions.find(open->id, t0 + kIdle + std::chrono::seconds(1)), open);
}

TEST(WebSessionsTest, TheUserMustStillBeThereWithTheSameRoleAndPassword) {
  WebSessions sessions(kIdle);
  const auto alice = sessions.create(user("alice", UserRole::Admin, "$hash1"), nullptr, t0);
  EXPECT_EQ(alice->user, "alice");
  EXPECT_EQ(alice->userHash, "$hash1");
  struct Case {
    const char* what;
    std::vector<UserEntry> users;
    bool valid;
  };
  // The first row puts alice second, so the whole list has to be searched; the last one shows that
  // case counts in a name.
  const Case cases[] = {
      {"unchanged",
       {user("bob", UserRole::Operator, "$b"), user("alice", UserRole::Admin, "$hash1")},
       true},
      {"removed", {user("bob", UserRole::Operator, "$b")}, false},
      {"no users at all", {}, false},
      {"demoted", {user("alice", UserRole::Operator, "$hash1")}, false},
      {"new password", {user("alice", UserRole::Admin, "$hash2")}, false},
      {"another name", {user("Alice", UserRole::Admin, "$hash1")}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(userStillValid(*alice, c.users), c.valid) << c.what;
}

TEST(WebSessionsTest, TokensAreRandomHexAndComparedWhole) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string token = randomToken();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_TRUE(seen.insert(token).second) << "a token came twice: " << token;
  }
  const std::string token = randomToken();
  // A copy, so that equal contents and not the same object make the match.
  EXPECT_TRUE(sameToken(token, std::string(token)));
  EXPECT_FALSE(sameToken(token, token.substr(0, 63)));
  EXPECT_FALSE(sameToken(token, token + "0"));
  std::string flipped = token;
  // Picks a digit that differs from the present one, so the tokens differ in their last character
  // alone.
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  EXPECT_FALSE(sameToken(token, flipped));
  // Two empty tokens do not match, so an absent token cannot stand for another absent one.
  EXPECT_FALSE(sameToken("", ""));
}

}  // namespace
