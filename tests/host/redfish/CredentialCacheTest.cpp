// Remembered Basic credentials: found only with the same name and
// password, for the idle time after the last use, and forgotten with the
// account.
#include "host/auth/CredentialCache.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Clock = CredentialCache::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(CredentialCacheTest, OnlyTheSameNameAndPasswordAreFound) {
  CredentialCache cache(minutes(30), 16);
  const Clock::time_point t0 = Clock::now();
  cache.remember("root", "s3cret", UserRole::Admin, t0);
  std::optional<UserRole> hit = cache.find("root", "s3cret", t0 + seconds(1));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, UserRole::Admin);
  EXPECT_FALSE(cache.find("root", "s3cre", t0));
  EXPECT_FALSE(cache.find("root", "s3cret ", t0));
  EXPECT_FALSE(cache.find("Root", "s3cret", t0));
  // The split between name and password is part of the key.
  cache.remember("a:b", "c", UserRole::Operator, t0);
  EXPECT_FALSE(cache.find("a", "b:c", t0));
  EXPECT_FALSE(cache.find("a:", "bc", t0));
}

TEST(CredentialCacheTest, EntriesLiveForTheIdleTimeAfterTheirLastUse) {
  CredentialCache cache(minutes(30), 16);
  const Clock::time_point t0 = Clock::now();
  cache.remember("oper", "pw", UserRole::Operator, t0);
  EXPECT_TRUE(cache.find("oper", "pw", t0 + minutes(29)));
  // That use moved the end on.
  EXPECT_TRUE(cache.find("oper", "pw", t0 + minutes(58)));
  EXPECT_FALSE(cache.find("oper", "pw", t0 + minutes(88)));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(CredentialCacheTest, ChangingAnAccountForgetsItsEntries) {
  CredentialCache cache(minutes(30), 16);
  const Clock::time_point t0 = Clock::now();
  cache.remember("oper", "old", UserRole::Operator, t0);
  cache.remember("root", "pw", UserRole::Admin, t0);
  cache.forgetUser("oper");
  EXPECT_FALSE(cache.find("oper", "old", t0));
  EXPECT_TRUE(cache.find("root", "pw", t0));
}

TEST(CredentialCacheTest, AFullCacheDropsTheLeastRecentlyUsed) {
  CredentialCache cache(minutes(30), 3);
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 3; ++i)
    cache.remember("u" + std::to_string(i), "pw", UserRole::Operator, t0 + seconds(i));
  EXPECT_TRUE(cache.find("u0", "pw", t0 + seconds(10)));  // u1 is now the oldest use
  cache.remember("u3", "pw", UserRole::Operator, t0 + seconds(11));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.find("u1", "pw", t0 + seconds(12)));
  EXPECT_TRUE(cache.find("u0", "pw", t0 + seconds(12)));
  EXPECT_TRUE(cache.find("u3", "pw", t0 + seconds(12)));
}

TEST(CredentialCacheTest, AFullCacheRefreshingAnEntryItHoldsEvictsNothingElse) {
  CredentialCache cache(minutes(30), 3);
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 3; ++i)
    cache.remember("u" + std::to_string(i), "pw", UserRole::Operator, t0 + seconds(i));
  // u0 is the least recently used, and it is the one remembered anew.
  cache.remember("u0", "pw", UserRole::Admin, t0 + seconds(10));
  cache.remember("u2", "pw", UserRole::Operator, t0 + seconds(11));
  EXPECT_EQ(cache.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(cache.find("u" + std::to_string(i), "pw", t0 + seconds(12))) << "u" << i;
  EXPECT_EQ(cache.find("u0", "pw", t0 + seconds(12)), UserRole::Admin);
}

TEST(CredentialCacheTest, TwoProcessKeysGiveUnrelatedEntries) {
  // Each cache has its own key: what one remembered the other never finds
  // by accident of a shared table.
  CredentialCache first(minutes(30), 4);
  CredentialCache second(minutes(30), 4);
  const Clock::time_point t0 = Clock::now();
  first.remember("root", "pw", UserRole::Admin, t0);
  EXPECT_FALSE(second.find("root", "pw", t0));
}

TEST(CredentialCacheTest, ManyThreadsAtOnce) {
  CredentialCache cache(minutes(30), 8);
  const Clock::time_point t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t0, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string user = "u" + std::to_string((t * 7 + i) % 12);
        if (!cache.find(user, "pw", t0))
          cache.remember(user, "pw", UserRole::Operator, t0);
        if (i % 50 == 0)
          cache.forgetUser(user);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_LE(cache.size(), 8u);
}

}  // namespace
