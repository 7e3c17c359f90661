// Remembered Basic credentials: found only with the same name and
// password, for the idle time after the last use, and forgotten with the
// account.
#include "host/redfish/CredentialCache.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Clock = redfish::CredentialCache::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

redfish::Caller caller(const std::string& user, redfish::Role role) {
  redfish::Caller c;
  c.user = user;
  c.role = role;
  return c;
}

TEST(CredentialCacheTest, OnlyTheSameNameAndPasswordAreFound) {
  redfish::CredentialCache cache(minutes(30), 16);
  const Clock::time_point t0 = Clock::now();
  cache.remember("root", "s3cret", caller("root", redfish::Role::Administrator), t0);
  std::optional<redfish::Caller> hit = cache.find("root", "s3cret", t0 + seconds(1));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->user, "root");
  EXPECT_EQ(hit->role, redfish::Role::Administrator);
  EXPECT_FALSE(cache.find("root", "s3cre", t0));
  EXPECT_FALSE(cache.find("root", "s3cret ", t0));
  EXPECT_FALSE(cache.find("Root", "s3cret", t0));
  // The split between name and password is part of the key.
  cache.remember("a:b", "c", caller("a:b", redfish::Role::Operator), t0);
  EXPECT_FALSE(cache.find("a", "b:c", t0));
  EXPECT_FALSE(cache.find("a:", "bc", t0));
}

TEST(CredentialCacheTest, EntriesLiveForTheIdleTimeAfterTheirLastUse) {
  redfish::CredentialCache cache(minutes(30), 16);
  const Clock::time_point t0 = Clock::now();
  cache.remember("oper", "pw", caller("oper", redfish::Role::Operator), t0);
  EXPECT_TRUE(cache.find("oper", "pw", t0 + minutes(29)));
  // That use moved the end on.
  EXPECT_TRUE(cache.find("oper", "pw", t0 + minutes(58)));
  EXPECT_FALSE(cache.find("oper", "pw", t0 + minutes(88)));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(CredentialCacheTest, ChangingAnAccountForgetsItsEntries) {
  redfish::CredentialCache cache(minutes(30), 16);
  const Clock::time_point t0 = Clock::now();
  cache.remember("oper", "old", caller("oper", redfish::Role::Operator), t0);
  cache.remember("root", "pw", caller("root", redfish::Role::Administrator), t0);
  cache.forgetUser("oper");
  EXPECT_FALSE(cache.find("oper", "old", t0));
  EXPECT_TRUE(cache.find("root", "pw", t0));
}

TEST(CredentialCacheTest, AFullCacheDropsTheLeastRecentlyUsed) {
  redfish::CredentialCache cache(minutes(30), 3);
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 3; ++i)
    cache.remember("u" + std::to_string(i), "pw",
                   caller("u" + std::to_string(i), redfish::Role::ReadOnly), t0 + seconds(i));
  EXPECT_TRUE(cache.find("u0", "pw", t0 + seconds(10)));  // u1 is now the oldest use
  cache.remember("u3", "pw", caller("u3", redfish::Role::ReadOnly), t0 + seconds(11));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.find("u1", "pw", t0 + seconds(12)));
  EXPECT_TRUE(cache.find("u0", "pw", t0 + seconds(12)));
  EXPECT_TRUE(cache.find("u3", "pw", t0 + seconds(12)));
}

TEST(CredentialCacheTest, AFullCacheRefreshingAnEntryItHoldsEvictsNothingElse) {
  redfish::CredentialCache cache(minutes(30), 3);
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 3; ++i)
    cache.remember("u" + std::to_string(i), "pw",
                   caller("u" + std::to_string(i), redfish::Role::ReadOnly), t0 + seconds(i));
  // u0 is the least recently used, and it is the one remembered anew.
  cache.remember("u0", "pw", caller("u0", redfish::Role::Operator), t0 + seconds(10));
  cache.remember("u2", "pw", caller("u2", redfish::Role::ReadOnly), t0 + seconds(11));
  EXPECT_EQ(cache.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(cache.find("u" + std::to_string(i), "pw", t0 + seconds(12))) << "u" << i;
  EXPECT_EQ(cache.find("u0", "pw", t0 + seconds(12))->role, redfish::Role::Operator);
}

TEST(CredentialCacheTest, TwoProcessKeysGiveUnrelatedEntries) {
  // Each cache has its own key: what one remembered the other never finds
  // by accident of a shared table.
  redfish::CredentialCache first(minutes(30), 4);
  redfish::CredentialCache second(minutes(30), 4);
  const Clock::time_point t0 = Clock::now();
  first.remember("root", "pw", caller("root", redfish::Role::Administrator), t0);
  EXPECT_FALSE(second.find("root", "pw", t0));
}

TEST(CredentialCacheTest, ManyThreadsAtOnce) {
  redfish::CredentialCache cache(minutes(30), 8);
  const Clock::time_point t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t0, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string user = "u" + std::to_string((t * 7 + i) % 12);
        if (!cache.find(user, "pw", t0))
          cache.remember(user, "pw", caller(user, redfish::Role::ReadOnly), t0);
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
