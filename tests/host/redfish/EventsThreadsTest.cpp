// The event history and the announcer used by several threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "host/redfish/Events.h"

using redfish::SettingValues;

namespace {

SettingValues eight() {
  return {{"kvmEnabled", "1"},    {"kvmMaxSessions", "4"},    {"kvmPort", "5900"},
          {"vmMaxSessions", "2"}, {"kvmEncEnabled", "1"},     {"vmEnabled", "1"},
          {"vmEncEnabled", "0"},  {"lowPowerUsbEnabled", "0"}};
}

TEST(EventsThreadsTest, TheHistoryTakesWritersAndReadersAtOnce) {
  // Far smaller than the 2000 records written, so old ones are being dropped while the main thread
  // reads.
  redfish::EventHistory history(50);
  std::thread writer([&] {
    for (long long id = 1; id <= 2000; ++id)
      history.add(id, std::to_string(id));
  });
  std::vector<std::string> records;
  for (int i = 0; i < 500; ++i) {
    // The result is ignored, because it turns false as soon as the first ids have been dropped.
    history.since(0, records);
    // Whatever is seen is a run of consecutive ids.
    for (size_t k = 1; k < records.size(); ++k)
      ASSERT_EQ(std::stoll(records[k]), std::stoll(records[k - 1]) + 1);
    ASSERT_LE(records.size(), 50u);
  }
  writer.join();
  history.since(0, records);
  // Only after the join is the last id certain to be in the history.
  EXPECT_EQ(records.back(), "2000");
}

TEST(EventsThreadsTest, OneChangeSeenByManyCallersAtOnceIsAnnouncedOnce) {
  redfish::ChangeAnnouncer announcer(redfish::ServiceConfig{}, eight(), 100);
  SettingValues now = eight();
  now["kvmEnabled"] = "0";
  std::vector<std::thread> threads;
  // One counter per thread, each written by its own thread alone and added up after the joins, so
  // the counters need no lock.
  std::vector<int> sent(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&announcer, &now, &sent, t] {
      for (int i = 0; i < 50; ++i) {
        if (!announcer.announce(now, "t").empty())
          ++sent[t];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  int total = 0;
  for (int count : sent)
    total += count;
  // Out of 400 calls with the same values, a single one may get the record. Two would mean that
  // comparing and storing the sent values were not one step.
  EXPECT_EQ(total, 1);
  EXPECT_EQ(announcer.lastId(), 1);
}

}  // namespace
