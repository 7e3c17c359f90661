#include "host/WebSessions.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Clock = WebSessions::Clock;
const auto kIdle = std::chrono::minutes(30);

TEST(WebSessionsTest, SessionsAreFoundByIdUntilIdleTooLongOrRemoved) {
  WebSessions sessions(kIdle);
  const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
  const auto alice = sessions.create("alice", UserRole::Admin, nullptr, t0);
  const auto bob = sessions.create("bob", UserRole::Operator, nullptr, t0);
  ASSERT_NE(alice->id, bob->id);
  EXPECT_NE(alice->csrfToken, alice->id);

  // Each use keeps a session alive for another idle time.
  EXPECT_EQ(sessions.find(alice->id, t0 + kIdle), alice);
  EXPECT_EQ(sessions.find(alice->id, t0 + 2 * kIdle), alice);
  EXPECT_EQ(sessions.find(bob->id, t0 + 2 * kIdle), nullptr) << "bob was idle too long";
  EXPECT_EQ(sessions.find(bob->id, t0), nullptr) << "an expired session stays gone";

  sessions.remove(alice->id);
  EXPECT_EQ(sessions.find(alice->id, t0 + 2 * kIdle), nullptr);
  EXPECT_EQ(sessions.find("", t0), nullptr);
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
  EXPECT_TRUE(sameToken(token, std::string(token)));
  EXPECT_FALSE(sameToken(token, token.substr(0, 63)));
  EXPECT_FALSE(sameToken(token, token + "0"));
  std::string flipped = token;
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  EXPECT_FALSE(sameToken(token, flipped));
  EXPECT_FALSE(sameToken("", ""));
}

}  // namespace
