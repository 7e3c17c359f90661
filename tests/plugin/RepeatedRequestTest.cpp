// Several requests on one connection: the agent and its records live on,
// so nothing of an earlier request may leak into a later one (status word,
// values of failed reads, changed flags), and what the agent keeps on
// purpose (the queue until the next initialize) stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "tests/plugin/PluginTestSupport.h"

namespace {

using plugin_test::EventWatch;
using plugin_test::PluginHost;

const char kEvent[] = "gui_event_rp_config_changed";

TEST(RepeatedRequestTest, StatusWordStartsAgainWithEachRequest) {
  PluginHost host;
  tov_config_set_int("rp_int_kelm_port", 443, true);
  auto reader = host.connect(0);
  RequestResult failed = host.get(*reader, {"kvmMaxSessions"});
  ASSERT_EQ(failed.process.size(), 1u);
  EXPECT_EQ(failed.process[0].status, 3);
  RequestResult fine = host.get(*reader, {"kvmPort"});
  ASSERT_EQ(fine.process.size(), 1u);
  EXPECT_EQ(fine.process[0].status, 1);

  auto writer = host.connect(2);
  RequestResult rejected = host.set(*writer, {{"kvmPort", {"0"}}});
  ASSERT_EQ(rejected.process.size(), 1u);
  EXPECT_EQ(rejected.process[0].status, 2);
  RequestResult accepted = host.set(*writer, {{"kvmPort", {"5900"}}});
  ASSERT_EQ(accepted.preProcess.size(), 1u);
  EXPECT_EQ(accepted.preProcess[0].status, 1);
  ASSERT_EQ(accepted.process.size(), 1u);
  EXPECT_EQ(accepted.process[0].status, 1);
}

// A read that fails sends the empty text, not what an earlier request read.
TEST(RepeatedRequestTest, FailedReadDoesNotSendTheEarlierValue) {
  struct Case {
    const char* name;
    tov_fn getter;
    const char* earlier;
  };
  const Case cases[] = {
      {"kvmMaxSessions", TOV_FN_CONFIG_GET_INT, "4"},
      {"kvmEnabled", TOV_FN_CONFIG_GET_BOOL, "1"},
      {"vmEncEnabled", TOV_FN_CONFIG_GET_STR, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginHost host;
    tov_config_set_int("rp_int_max_kvm_sessions", 4, true);
    tov_config_set_bool("vkvm_bool_enabled", true, true);
    tov_config_set_str("rp_str_media_encrypt", "AES", true);
    auto connection = host.connect(0);
    RequestResult first = host.get(*connection, {c.name});
    EXPECT_EQ(first.pairs, (std::vector<NameValue>{{c.name, c.earlier}}));
    tov_control_fail(c.getter, 1, 1);
    RequestResult second = host.get(*connection, {c.name});
    EXPECT_EQ(second.pairs, (std::vector<NameValue>{{c.name, ""}}));
    ASSERT_EQ(second.process.size(), 1u);
    EXPECT_EQ(second.process[0].status, 3);
  }
}

// A record written by one request and not parsable in the next must not
// announce a change with the flag the first request left.
TEST(RepeatedRequestTest, UnparsableValueAfterAChangeSendsNoEvent) {
  PluginHost host;
  auto connection = host.connect(2);
  {
    EventWatch watch;
    RequestResult changed = host.set(*connection, {{"kvmMaxSessions", {"3"}}});
    EXPECT_FALSE(changed.failed());
    EXPECT_EQ(watch.events(), std::vector<std::string>{kEvent});
  }
  EventWatch watch;
  RequestResult unparsable = host.set(*connection, {{"kvmMaxSessions", {"abc"}}});
  EXPECT_FALSE(unparsable.failed());
  ASSERT_EQ(unparsable.process.size(), 1u);
  EXPECT_EQ(unparsable.process[0].status, 2);
  EXPECT_TRUE(watch.events().empty());
  int stored = 0;
  EXPECT_TRUE(tov_config_get_int("rp_int_max_kvm_sessions", &stored));
  EXPECT_EQ(stored, 3);
}

// The queue belongs to the request and stays until the next initialize:
// processing again without it reads and sends the same records again.
TEST(RepeatedRequestTest, QueueStaysUntilTheNextInitialize) {
  PluginHost host;
  tov_config_set_int("rp_int_kelm_port", 443, true);
  auto connection = host.connect(0);
  host.get(*connection, {"kvmPort", "vmMaxSessions"});
  DataAgent* agent = connection->getHandlers()[0]->findAgent("kvmPort");
  ConnectionHandler& handler = connection->getConnectionHandler();
  handler.getSocket().takePairs();
  tov_config_set_int("rp_int_kelm_port", 5900, true);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(agent->processGet(), 3);
  EXPECT_EQ(agent->postProcessGet(handler), 1);
  agent->initialize();
  EXPECT_EQ(agent->processGet(), 1);
  EXPECT_EQ(agent->postProcessGet(handler), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handler.getSocket().takePairs(),
            (std::vector<NameValue>{{"kvmPort", "5900"}, {"vmMaxSessions", ""}}));
}

}  // namespace
