// Events: registrations remembered, deliveries stored in the database and
// listed oldest first, subscribers called.
#include <string>
#include <vector>

#include "tests/platform/tov/StoreFixture.h"

namespace {

using TovEventsTest = StoreTest;

struct Seen {
  long long id;
  int type;
  std::string event;
  int value;
  // Leaves id out, since a test cannot know in advance which ids the store hands out. Expected
  // entries therefore carry 0 there, and the order of ids is checked separately.
  bool operator==(const Seen& other) const {
    return type == other.type && event == other.event && value == other.value;
  }
};

// Serves both as visitor for the list and as subscriber; context must point to a
// std::vector<Seen>. The event text is copied into a std::string, so an entry does not depend on
// the record after the call. Returning 0 lets the walk go on.
int collect(const tov_event_record* record, void* context) {
  static_cast<std::vector<Seen>*>(context)->push_back(
      Seen{record->id, record->type, record->event, record->value});
  return 0;
}

// The bound is exclusive: only events with an id above `after` are listed, so 0 gives them all.
std::vector<Seen> listAfter(long long after) {
  std::vector<Seen> seen;
  tov_events_list(after, collect, &seen);
  return seen;
}

TEST_F(TovEventsTest, DeliveredEventsAreListedOldestFirstAcrossReopen) {
  ASSERT_EQ(tov_events_clear(), 0);
  EXPECT_EQ(tov_event_type_occurred(4, "gui_event_rp_config_changed", 0, nullptr), 1);
  EXPECT_EQ(tov_event_type_occurred(2, "other_event", -7, nullptr), 1);
  EXPECT_EQ(tov_event_type_occurred(4, "gui_event_rp_config_changed", 1, nullptr), 1);
  // Reopening between delivery and listing means the events have to come from the database and not
  // from memory.
  tov_control_reopen();
  const std::vector<Seen> seen = listAfter(0);
  const std::vector<Seen> expected = {{0, 4, "gui_event_rp_config_changed", 0},
                                      {0, 2, "other_event", -7},
                                      {0, 4, "gui_event_rp_config_changed", 1}};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_LT(seen[0].id, seen[1].id);
  EXPECT_LT(seen[1].id, seen[2].id);
  EXPECT_EQ(listAfter(seen[1].id), std::vector<Seen>({expected[2]}));
}

TEST_F(TovEventsTest, ClearEmptiesTheListAndIdsKeepGrowing) {
  ASSERT_EQ(tov_event_type_occurred(4, "a", 0, nullptr), 1);
  const long long first = listAfter(0).at(0).id;
  ASSERT_EQ(tov_events_clear(), 0);
  // Without a visitor the call just returns the number of events.
  EXPECT_EQ(tov_events_list(0, nullptr, nullptr), 0);
  ASSERT_EQ(tov_event_type_occurred(4, "b", 0, nullptr), 1);
  const std::vector<Seen> seen = listAfter(0);
  ASSERT_EQ(seen.size(), 1u);
  // Clearing must not restart the numbering. A caller that remembers the last id it saw and lists
  // from there would otherwise miss new events with lower ids.
  EXPECT_GT(seen[0].id, first);
}

TEST_F(TovEventsTest, VisitorCanStopTheWalk) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tov_event_type_occurred(4, "e", i, nullptr), 1);
  }
  int visits = 0;
  auto stopAtFirst = [](const tov_event_record*, void* context) {
    ++*static_cast<int*>(context);
    return 1;
  };
  // Three events are stored, but the visitor's nonzero answer ends the walk at the first. The
  // return value counts the visits made, here 1, and not the events stored.
  EXPECT_EQ(tov_events_list(0, stopAtFirst, &visits), 1);
  EXPECT_EQ(visits, 1);
}

TEST_F(TovEventsTest, SubscribersSeeEachDeliveryUntilUnsubscribed) {
  std::vector<Seen> seen;
  ASSERT_EQ(tov_events_subscribe(collect, &seen), 0);
  ASSERT_EQ(tov_event_type_occurred(4, "one", 1, nullptr), 1);
  // Takes the same function and context pair as the subscription. `seen` is local to this test, so
  // a subscription left in place would go on pointing at a destroyed vector.
  tov_events_unsubscribe(collect, &seen);
  ASSERT_EQ(tov_event_type_occurred(4, "two", 2, nullptr), 1);
  EXPECT_EQ(seen, std::vector<Seen>({{0, 4, "one", 1}}));
  EXPECT_EQ(tov_events_subscribe(nullptr, nullptr), -1);
}

TEST_F(TovEventsTest, NullEventIsNotDelivered) {
  ASSERT_EQ(tov_events_clear(), 0);
  EXPECT_EQ(tov_event_type_occurred(4, nullptr, 0, nullptr), 0);
  EXPECT_EQ(tov_events_list(0, nullptr, nullptr), 0);
}

TEST_F(TovEventsTest, RegistrationsAreRememberedUntilReset) {
  EXPECT_EQ(tov_events_registered("gui_event_config_changed"), 0);
  // Only nonzero is promised for a successful registration; null and empty names answer 0.
  EXPECT_NE(tov_event_register("gui_event_config_changed"), 0);
  EXPECT_EQ(tov_events_registered("gui_event_config_changed"), 1);
  // Names are compared whole: a prefix of a registered name does not count as registered.
  EXPECT_EQ(tov_events_registered("gui_event"), 0);
  EXPECT_EQ(tov_event_register(nullptr), 0);
  EXPECT_EQ(tov_event_register(""), 0);
  tov_control_reset();
  EXPECT_EQ(tov_events_registered("gui_event_config_changed"), 0);
}

}  // namespace
