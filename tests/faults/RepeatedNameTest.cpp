// Found by the set-request fuzz target: a name given twice in one set
// request queues its record twice; the first write changes the store and
// sets the changed flag, the second, now unchanged, write clears it, so the
// change was never announced. The agent now keeps the flag a write earlier
// in the same request raised.
#include <gtest/gtest.h>

#include <memory>

#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "tests/faults/FaultHost.h"

namespace faults_test {
namespace {

TEST(RepeatedNameTest, ANameGivenTwiceStillAnnouncesItsChange) {
  FaultHost host;
  tov_config_set_int("rp_int_max_kvm_sessions", 2, true);
  const EventCount events;
  const RequestResult result =
      host.connect(2)->set({{"kvmMaxSessions", {"abc"}}, {"kvmMaxSessions", {"443"}}});
  ASSERT_FALSE(result.failed());
  int stored = 0;
  ASSERT_NE(tov_config_get_int("rp_int_max_kvm_sessions", &stored), 0);
  EXPECT_EQ(stored, 443);
  EXPECT_EQ(events.count(), 1) << "the store changed, and nobody was told";
}

}  // namespace
}  // namespace faults_test
