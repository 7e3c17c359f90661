/*
 * Takes SessionStore through the life of its sessions with clock times passed in by hand, so
 * limits of half an hour and of twelve hours are checked without waiting. create() gives a session
 * with two handles: the secret, which find() and knows() take together with the kind, and the id,
 * which peek() and remove() take. A successful find() counts as a use and moves the idle end, so
 * the order and the times of the lookups in a test are part of what it checks. Each test builds
 * its own store.
 */
#include "host/auth/SessionStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = SessionStore::Clock;
using Kind = Session::Kind;
const auto kIdle = std::chrono::minutes(30);
// An hour after the clock's epoch, so t0 is not equal to a default-made time_point.
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

// Sets the idle time alone; the twelve-hour age limit and the limit of 16 sessions per user tested
// below come from the defaults of SessionStoreConfig.
SessionStoreConfig config() {
  SessionStoreConfig config;
  config.idleTime = kIdle;
  return config;
}

UserEntry user(const std::string& name, UserRole role = UserRole::Admin,
               const std::string& hash = "$h") {
  UserEntry entry;
  entry.name = name;
  entry.role = role;
  entry.hash = hash;
  return entry;
}

TEST(SessionStoreTest, SessionsAreFoundByIdUntilIdleTooLongOrRemoved) {
  SessionStore sessions(config());
  const auto alice =
      sessions.create(Kind::WebUI, user("alice", UserRole::Admin, "$h"), nullptr, "127.0.0.1", t0);
  const auto bob =
      sessions.create(Kind::WebUI, user("bob", UserRole::Operator, "$h"), nullptr, "127.0.0.1", t0);
  ASSERT_NE(alice->id, bob->id);
  EXPECT_NE(alice->csrfToken, alice->secret);
  // The id is what a session is listed under, so it must not give away part of the secret that
  // opens the session.
  EXPECT_EQ(alice->secret.find(alice->id), std::string::npos) << "the id leads to the cookie";

  // Each use keeps a session alive for another idle time.
  EXPECT_EQ(sessions.find(Kind::WebUI, alice->secret, t0 + kIdle), alice);
  // Valid only because of the lookup before it: that use at 30 minutes moved the end to 60. Idle
  // for exactly the idle time still counts as alive.
  EXPECT_EQ(sessions.find(Kind::WebUI, alice->secret, t0 + 2 * kIdle), alice);
  EXPECT_EQ(sessions.find(Kind::WebUI, bob->secret, t0 + 2 * kIdle), nullptr)
      << "bob was idle too long";
  // At t0 bob would be well within his time, so a null here shows that the failed lookup before it
  // removed the session and did not just hide it.
  EXPECT_EQ(sessions.find(Kind::WebUI, bob->secret, t0), nullptr)
      << "an expired session stays gone";

  sessions.remove(alice->id);
  // Alice was found at this same time a moment ago, so only remove() can explain the null.
  EXPECT_EQ(sessions.find(Kind::WebUI, alice->secret, t0 + 2 * kIdle), nullptr);
  EXPECT_EQ(sessions.find(Kind::WebUI, "", t0), nullptr);
}

// A new SessionTimeout holds for the sessions already open too.
TEST(SessionStoreTest, AChangedIdleTimeAppliesToOpenSessions) {
  SessionStore sessions(config());
  const auto alice = sessions.create(Kind::Redfish, user("alice"), nullptr, "127.0.0.1", t0);
  const auto bob = sessions.create(Kind::WebUI, user("bob"), nullptr, "127.0.0.1", t0);
  sessions.setIdleTime(std::chrono::minutes(5));
  EXPECT_EQ(sessions.idleTime(), std::chrono::minutes(5));
  EXPECT_EQ(sessions.find(Kind::Redfish, alice->secret, t0 + std::chrono::minutes(5)), alice);
  // Bob was opened under the 30-minute limit and has been idle for 6 minutes: the new limit of 5
  // ends him.
  EXPECT_EQ(sessions.find(Kind::WebUI, bob->secret, t0 + std::chrono::minutes(6)), nullptr);
  sessions.setIdleTime(std::chrono::hours(2));
  // Alice was last used at 5 minutes, so at 90 she has been idle for 85, which is within the new
  // two hours.
  EXPECT_EQ(sessions.find(Kind::Redfish, alice->secret, t0 + std::chrono::minutes(90)), alice);
}

// Measured on the landed code: a session in use never ended.
TEST(SessionStoreTest, ASessionInUseEndsAfterTwelveHours) {
  SessionStore sessions(config());
  const auto alice =
      sessions.create(Kind::WebUI, user("alice", UserRole::Admin, "$h"), nullptr, "127.0.0.1", t0);
  const auto twelveHours = std::chrono::hours(12);
  Clock::time_point now = t0;
  // Steps of 10 minutes stay below the idle time of 30, so idleness cannot end the session. The
  // last lookup is at 11 h 50 min.
  for (; now < t0 + twelveHours; now += std::chrono::minutes(10))
    ASSERT_EQ(sessions.find(Kind::WebUI, alice->secret, now), alice)
        << "ended early, after "
        << std::chrono::duration_cast<std::chrono::minutes>(now - t0).count() << " min";
  // Idle for just 10 minutes, but the age is now twelve hours. This limit ends a session at
  // exactly its value, while the idle limit still lets the exact value pass.
  EXPECT_EQ(sessions.find(Kind::WebUI, alice->secret, t0 + twelveHours), nullptr);
}

// Measured on the landed code: an expired session kept its connection until
// its id was looked up again.
TEST(SessionStoreTest, PurgingEndsExpiredSessionsWithTheirConnectionsAndKeepsTheOthers) {
  SessionStore sessions(config());
  // A weak pointer, so that the store is the sole owner: expired() then tells whether the store
  // has let go of the session, and with it of the connection it owns.
  const std::weak_ptr<Session> old =
      sessions.create(Kind::WebUI, user("old", UserRole::Admin, "$h"), nullptr, "127.0.0.1", t0);
  const std::string oldSecret = old.lock()->secret;
  std::weak_ptr<Session> idle;
  std::shared_ptr<Session> busy;
  for (auto now = t0; now < t0 + std::chrono::hours(12); now += std::chrono::minutes(20)) {
    ASSERT_TRUE(sessions.find(Kind::WebUI, oldSecret, now));
    if (busy) {
      ASSERT_EQ(sessions.find(Kind::WebUI, busy->secret, now), busy);
    }
    // 11 hours are 33 steps of 20 minutes, so the loop hits this time exactly; a changed step
    // could miss it and leave `busy` null.
    if (now == t0 + std::chrono::hours(11)) {
      idle = sessions.create(Kind::WebUI, user("idle", UserRole::Admin, "$h"), nullptr, "127.0.0.1",
                             now);
      busy = sessions.create(Kind::WebUI, user("busy", UserRole::Admin, "$h"), nullptr, "127.0.0.1",
                             now);
    }
  }
  EXPECT_EQ(sessions.size(), 3u);
  // At 12 hours `old` has reached the age limit though it was used 20 minutes ago, and `idle` has
  // not been used for an hour. `busy` was last used at 11 h 40 min and stays.
  EXPECT_EQ(sessions.purgeExpired(t0 + std::chrono::hours(12)), 2u);
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(idle.expired()) << "the idle session, and its connection, still exist";
  EXPECT_TRUE(old.expired()) << "the too old session, and its connection, still exist";
  EXPECT_EQ(sessions.find(Kind::WebUI, busy->secret, t0 + std::chrono::hours(12)), busy);
}

TEST(SessionStoreTest, ASignInEndsTheExpiredSessionsWithTheirConnections) {
  SessionStore sessions(config());
  const std::weak_ptr<Session> idle =
      sessions.create(Kind::WebUI, user("idle", UserRole::Admin, "$h"), nullptr, "127.0.0.1", t0);
  const auto open = sessions.create(Kind::WebUI, user("open", UserRole::Admin, "$h"), nullptr,
                                    "127.0.0.1", t0 + kIdle);
  EXPECT_FALSE(idle.expired()) << "idle exactly the idle time is not yet ended";
  // No find() or purge comes between: the sign-in itself must end the session that is now one
  // second past its idle time. `open` started at t0 + kIdle and so has been idle for one second
  // only.
  sessions.create(Kind::WebUI, user("new", UserRole::Admin, "$h"), nullptr, "127.0.0.1",
                  t0 + kIdle + std::chrono::seconds(1));
  EXPECT_TRUE(idle.expired()) << "the ended session, and its connection, still exist";
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions.find(Kind::WebUI, open->secret, t0 + kIdle + std::chrono::seconds(1)), open);
}

TEST(SessionStoreTest, TheUserMustStillBeThereWithTheSameRoleAndPassword) {
  SessionStore sessions(config());
  const auto alice = sessions.create(Kind::WebUI, user("alice", UserRole::Admin, "$hash1"), nullptr,
                                     "127.0.0.1", t0);
  // The session keeps the name and the hash from the sign-in; userStillValid() compares them with
  // the users as they are now.
  EXPECT_EQ(alice->user, "alice");
  EXPECT_EQ(alice->userHash, "$hash1");
  struct Case {
    const char* what;
    std::vector<UserEntry> users;
    bool valid;
  };
  // In the unchanged case alice comes second, so the search must go past the first entry. The last
  // case differs from her name only in the capital letter: names are compared exactly.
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

TEST(SessionStoreTest, TokensAreRandomHexAndComparedWhole) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string token = randomToken();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_TRUE(seen.insert(token).second) << "a token came twice: " << token;
  }
  const std::string token = randomToken();
  // The copy has its own storage, so the match must come from the characters and not from the
  // address.
  EXPECT_TRUE(sameToken(token, std::string(token)));
  EXPECT_FALSE(sameToken(token, token.substr(0, 63)));
  EXPECT_FALSE(sameToken(token, token + "0"));
  std::string flipped = token;
  // Changes just the last character, and always to another one ('0' to '1', others to '0'), so a
  // comparison that stops early would wrongly pass.
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  EXPECT_FALSE(sameToken(token, flipped));
  // Two empty tokens are no match, so a missing token can never equal another missing one.
  EXPECT_FALSE(sameToken("", ""));
}

// The page's and Redfish's sessions are one store: one list, one purge,
// one remove; a secret opens only a session of its own kind, and Basic
// connections are no member of the list.
TEST(SessionStoreTest, PageRedfishAndBasicSessionsShareOneStoreEachFoundOnlyAsItsKind) {
  SessionStore sessions(config());
  const auto page = sessions.create(Kind::WebUI, user("alice"), nullptr, "127.0.0.2", t0);
  const auto redfish = sessions.create(Kind::Redfish, user("alice"), nullptr, "127.0.0.3", t0);
  int opened = 0;
  // Counts how often a connection is opened. It returns null, which is enough as the test never
  // uses the connection.
  const auto open = [&opened] {
    ++opened;
    return std::unique_ptr<Connection>();
  };
  const auto basic = sessions.basic("alice", UserRole::Admin, open, t0);
  EXPECT_EQ(sessions.basic("alice", UserRole::Admin, open, t0), basic) << "one per user and role";
  EXPECT_NE(sessions.basic("alice", UserRole::Operator, open, t0), basic);
  // Three calls for two different roles: the repeated one got the kept session and did not open
  // again.
  EXPECT_EQ(opened, 2);

  EXPECT_EQ(sessions.find(Kind::WebUI, redfish->secret, t0), nullptr) << "a token as cookie";
  EXPECT_EQ(sessions.find(Kind::Redfish, page->secret, t0), nullptr) << "a cookie as token";
  EXPECT_EQ(sessions.find(Kind::Redfish, redfish->secret, t0), redfish);
  std::vector<std::string> listed;
  for (const auto& session : sessions.list(t0))
    listed.push_back(session->id);
  // Both lists are sorted, so the test does not depend on the order of list().
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = {page->id, redfish->id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(sessions.peek(basic->id, t0), nullptr) << "a Basic connection is no session to list";

  // Removed by its id (as Redfish's DELETE does), the page's cookie is dead.
  EXPECT_TRUE(sessions.remove(page->id));
  EXPECT_EQ(sessions.find(Kind::WebUI, page->secret, t0), nullptr);
  EXPECT_FALSE(sessions.remove(page->id));
  // One purge ends Redfish's sessions and the Basic connections too.
  EXPECT_EQ(sessions.purgeExpired(t0 + kIdle + std::chrono::seconds(1)), 3u);
  EXPECT_EQ(sessions.size(), 0u);
}

// knows() decides on the event thread whether a token or cookie is worth a
// worker: it tells only its own kind, and an ended session it still knows
// (ending it, with its connection, is a worker's job).
TEST(SessionStoreTest, KnowsTellsASecretOfItsKindEndedOrNotAndNothingElse) {
  SessionStore sessions(config());
  const auto redfish = sessions.create(Kind::Redfish, user("alice"), nullptr, "127.0.0.3", t0);
  EXPECT_TRUE(sessions.knows(Kind::Redfish, redfish->secret));
  EXPECT_FALSE(sessions.knows(Kind::WebUI, redfish->secret));
  // The id does not open a session, so it must not pass as a secret either.
  EXPECT_FALSE(sessions.knows(Kind::Redfish, redfish->id));
  EXPECT_FALSE(sessions.knows(Kind::Redfish, ""));
  EXPECT_EQ(sessions.peek(redfish->id, t0 + kIdle * 2), nullptr) << "ended by now";
  // 60 minutes are past the idle time, so peek() gave null, yet it left the session in the store,
  // where knows() still finds it.
  EXPECT_TRUE(sessions.knows(Kind::Redfish, redfish->secret));
  EXPECT_EQ(sessions.size(), 1u) << "knows() ended nothing";
  sessions.remove(redfish->id);
  EXPECT_FALSE(sessions.knows(Kind::Redfish, redfish->secret));
}

// Opening a Basic connection is a plug-in call: the store's lock, which
// every request's lookup takes, is not held while it runs.
TEST(SessionStoreTest, ABasicConnectionIsOpenedOutsideTheStoresLock) {
  SessionStore sessions(config());
  const auto redfish = sessions.create(Kind::Redfish, user("alice"), nullptr, "127.0.0.3", t0);
  std::thread lookup;
  bool answered = false;
  // Runs inside basic(). It starts a second thread that calls knows() and waits for its answer: if
  // basic() held the lock, that thread would be stuck until this function returned.
  const auto open = [&] {
    std::promise<bool> known;
    std::future<bool> result = known.get_future();
    // The promise is moved into the thread because it cannot be copied, and the lambda is mutable
    // because set_value() changes it.
    lookup = std::thread([&sessions, &redfish, promise = std::move(known)]() mutable {
      promise.set_value(sessions.knows(Kind::Redfish, redfish->secret));
    });
    // The wait has an end so that a held lock makes the test fail instead of hang. get() runs only
    // when the result is ready, as it would otherwise block.
    answered =
        result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get();
    return std::unique_ptr<Connection>();
  };
  const auto basic = sessions.basic("alice", UserRole::Admin, open, t0);
  lookup.join();
  EXPECT_TRUE(answered) << "a lookup waited for the connection to open";
  EXPECT_EQ(sessions.basic("alice", UserRole::Admin, open, t0), basic);
}

TEST(SessionStoreTest, TheSeventeenthSessionOfAUserEndsItsOldestAndNoOneElses) {
  std::vector<AuthEvent> events;
  SessionStoreConfig limited = config();
  // The callback writes to `events` by reference, so the vector is declared before the store and
  // outlives it.
  limited.events = [&events](const AuthEvent& event) { events.push_back(event); };
  SessionStore sessions(limited);
  // Bob's session is older than all of alice's, so a limit that ended the oldest session of the
  // whole store would hit him.
  const auto bob = sessions.create(Kind::Redfish, user("bob"), nullptr, "127.0.0.9", t0);
  std::vector<std::shared_ptr<Session>> alice;
  for (int i = 0; i < 16; ++i) {
    // Even numbers are page sessions and odd ones Redfish, 8 of each: the limit of 16 must count
    // both kinds together.
    const Kind kind = i % 2 == 0 ? Kind::WebUI : Kind::Redfish;
    alice.push_back(
        sessions.create(kind, user("alice"), nullptr, "127.0.0.2", t0 + std::chrono::seconds(i)));
  }
  // The oldest is used last: the limit goes by age, not by use.
  ASSERT_EQ(sessions.find(Kind::WebUI, alice[0]->secret, t0 + std::chrono::seconds(20)), alice[0]);
  sessions.basic(
      "alice", UserRole::Admin, [] { return std::unique_ptr<Connection>(); },
      t0 + std::chrono::seconds(20));
  for (const auto& session : alice)
    ASSERT_EQ(sessions.peek(session->id, t0 + std::chrono::seconds(20)), session)
        << "16 sessions and a Basic connection are within the limit";
  // Drops the events of the sessions opened so far, so that just those of the seventeenth are
  // counted.
  events.clear();
  const auto newest = sessions.create(Kind::Redfish, user("alice"), nullptr, "127.0.0.2",
                                      t0 + std::chrono::seconds(21));
  const auto now = t0 + std::chrono::seconds(21);
  EXPECT_EQ(sessions.find(Kind::WebUI, alice[0]->secret, now), nullptr) << "the oldest still open";
  for (size_t i = 1; i < alice.size(); ++i)
    EXPECT_EQ(sessions.peek(alice[i]->id, now), alice[i]) << "session " << i << " ended";
  EXPECT_EQ(sessions.peek(newest->id, now), newest);
  EXPECT_EQ(sessions.peek(bob->id, now), bob) << "another user's session ended";
  ASSERT_EQ(events.size(), 2u);
  // The old session's end is reported before the new one's start. The ended one was a page session
  // and the new one is a Redfish session, so each event must carry the way in of its own session.
  EXPECT_EQ(events[0].kind, AuthEvent::Kind::SessionEnded);
  EXPECT_EQ(events[0].user, "alice");
  EXPECT_EQ(events[0].wayIn, "page");
  EXPECT_EQ(events[1].kind, AuthEvent::Kind::SessionCreated);
  EXPECT_EQ(events[1].wayIn, "Redfish");
  EXPECT_EQ(events[1].client, "127.0.0.2");
}

}  // namespace
