// The host's feed of changes: heartbeats on every stream, one Event for the
// writes of one request however they are spread, and the replay of what a
// resuming client missed.
#include "host/app/ChangeFeed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/http/StreamState.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;

namespace {

redfish::SettingValues eight() {
  return {{"kvmEnabled", "1"},    {"kvmMaxSessions", "4"},    {"kvmPort", "5900"},
          {"vmMaxSessions", "2"}, {"kvmEncEnabled", "1"},     {"vmEnabled", "1"},
          {"vmEncEnabled", "0"},  {"lowPowerUsbEnabled", "0"}};
}

// What the stream holds for its client.
std::string sent(const std::shared_ptr<http::ResponseStream>& stream) {
  std::lock_guard<std::mutex> lock(stream->state()->mutex);
  return stream->state()->unsent;
}

// The ids of the records in `text`, in order ("id: N" lines).
std::vector<long long> recordIds(const std::string& text) {
  const std::string lines = "\n" + text;
  std::vector<long long> ids;
  for (size_t at = lines.find("\nid: "); at != std::string::npos; at = lines.find("\nid: ", at + 1))
    ids.push_back(std::stoll(lines.substr(at + 5)));
  return ids;
}

size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

template <typename F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A feed over values the test changes, watching a folder of its own.
class ChangeFeedTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChangeFeed> makeFeed(std::chrono::milliseconds heartbeat,
                                       std::chrono::milliseconds settle = 30ms) {
    std::unique_ptr<ChangeFeed> feed(new ChangeFeed(
        redfish::ServiceConfig{}, [this] { return values(); }, m_dir.path(), {"users"}, heartbeat,
        settle));
    std::string error;
    EXPECT_TRUE(feed->start(error)) << error;
    return feed;
  }

  redfish::SettingValues values() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values;
  }
  // A write of the store: the value, then the file the feed watches.
  void store(const std::string& name, const std::string& value) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_values[name] = value;
    }
    rp_test::write_file(m_dir.file("store.db"), name + "=" + value);
  }
  void change(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[name] = value;
  }

  rp_test::TempDir m_dir{"rp-feed"};
  std::mutex m_mutex;
  redfish::SettingValues m_values = eight();
};

TEST_F(ChangeFeedTest, AStreamGetsAHeartbeatAtOnceAndThenAtEachInterval) {
  {
    // No beat falls due for an hour: the first comes with the opening.
    std::unique_ptr<ChangeFeed> feed = makeFeed(std::chrono::hours(1));
    EXPECT_EQ(sent(feed->openStream(-1)), redfish::sseHeartbeat());
  }
  std::unique_ptr<ChangeFeed> feed = makeFeed(20ms);
  std::shared_ptr<http::ResponseStream> stream = feed->openStream(-1);
  EXPECT_TRUE(eventually([&] { return count(sent(stream), redfish::sseHeartbeat()) >= 4; }));
  EXPECT_EQ(feed->openStreams(), 1u);
}

// The folder goes quiet only after the last write; a heartbeat falling due
// in between is no quiet. Gaps well below the settle time, a burst well
// above it.
TEST_F(ChangeFeedTest, OneRequestsWritesSpreadInTimeMakeOneEvent) {
  std::unique_ptr<ChangeFeed> feed = makeFeed(10ms, 300ms);
  std::shared_ptr<http::ResponseStream> stream = feed->openStream(-1);
  for (int i = 1; i <= 40; ++i) {
    store("kvmPort", std::to_string(5900 + i));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(eventually([&] { return !recordIds(sent(stream)).empty(); }));
  // A change of its own after it: numbered next if the burst made one.
  change("kvmEnabled", "0");
  feed->check();
  EXPECT_EQ(recordIds(sent(stream)), (std::vector<long long>{1, 2}));
}

// A collector that tells Events apart by their Id sees none twice after
// a restart of the host.
TEST_F(ChangeFeedTest, EventIdsGoOnAfterARestart) {
  std::vector<long long> first;
  {
    std::unique_ptr<ChangeFeed> feed = makeFeed(std::chrono::hours(1));
    std::shared_ptr<http::ResponseStream> stream = feed->openStream(-1);
    change("kvmPort", "443");
    feed->check();
    change("kvmEnabled", "0");
    feed->check();
    first = recordIds(sent(stream));
  }
  ASSERT_EQ(first, (std::vector<long long>{1, 2}));
  std::unique_ptr<ChangeFeed> again = makeFeed(std::chrono::hours(1));
  std::shared_ptr<http::ResponseStream> stream = again->openStream(-1);
  change("kvmPort", "444");
  again->check();
  const std::vector<long long> next = recordIds(sent(stream));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_GT(next[0], 2);
}

TEST_F(ChangeFeedTest, LastEventIdZeroReplaysEverythingAfterZero) {
  std::unique_ptr<ChangeFeed> feed = makeFeed(std::chrono::hours(1));
  change("kvmPort", "443");
  feed->check();
  change("kvmEnabled", "0");
  feed->check();
  struct Case {
    long long lastEventId;
    std::vector<long long> replayed;
  };
  const Case cases[] = {{0, {1, 2}}, {1, {2}}, {2, {}}, {-1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastEventId);
    const std::string text = sent(feed->openStream(c.lastEventId));
    EXPECT_EQ(recordIds(text), c.replayed);
    // The heartbeat comes after the replay.
    EXPECT_EQ(text.substr(text.size() - redfish::sseHeartbeat().size()), redfish::sseHeartbeat());
  }
}

// A stream's filter decides which Events it gets, live and replayed; the
// ids stay the feed's, so a resuming client's Last-Event-ID still holds.
TEST_F(ChangeFeedTest, AFilteredStreamGetsOnlyTheEventsThatPass) {
  std::unique_ptr<ChangeFeed> feed = makeFeed(std::chrono::hours(1));
  auto protocolOnly = std::make_shared<redfish::EventFilter>();
  ASSERT_TRUE(redfish::parseEventFilter("ResourceType eq 'ManagerNetworkProtocol'",
                                        redfish::ServiceConfig{}, *protocolOnly));
  std::shared_ptr<http::ResponseStream> all = feed->openStream(-1);
  std::shared_ptr<http::ResponseStream> some = feed->openStream(-1, nullptr, {}, protocolOnly);
  change("kvmMaxSessions", "5");  // the manager's
  feed->check();
  change("kvmPort", "443");  // the network protocol's
  feed->check();
  EXPECT_EQ(recordIds(sent(all)), (std::vector<long long>{1, 2}));
  const std::string text = sent(some);
  EXPECT_EQ(recordIds(text), (std::vector<long long>{2}));
  EXPECT_EQ(count(text, "/redfish/v1/Managers/bmc\""), 0u);
  EXPECT_EQ(recordIds(sent(feed->openStream(0, nullptr, {}, protocolOnly))),
            (std::vector<long long>{2}));
  EXPECT_EQ(feed->openStreams(), 3u);
}

}  // namespace

namespace {

// Measured on the landed code: one session opened 1,499 streams and filled
// the listener.
TEST_F(ChangeFeedTest, StreamsAreLimitedPerSessionAndPerListenerAndAnEndedOneFreesItsPlace) {
  std::unique_ptr<ChangeFeed> feed = makeFeed(std::chrono::hours(1));
  std::vector<std::shared_ptr<http::ResponseStream>> open;
  for (int i = 0; i < 4; ++i) {
    open.push_back(feed->openStream(-1, nullptr, {"s1", "http://a"}));
    ASSERT_TRUE(open.back()) << "stream " << i + 1 << " of a session refused";
  }
  EXPECT_FALSE(feed->openStream(-1, nullptr, {"s1", "http://a"})) << "a 5th of one session";
  EXPECT_FALSE(feed->openStream(-1, nullptr, {"s1", "https://b"})) << "on another listener";
  open[0]->end();
  open[0] = feed->openStream(-1, nullptr, {"s1", "http://a"});
  EXPECT_TRUE(open[0]) << "an ended stream still counted";
  // 64 on the listener in all (4 sessions of s1..s16), then none more.
  for (int session = 2; session <= 16; ++session) {
    for (int i = 0; i < 4; ++i)
      open.push_back(feed->openStream(-1, nullptr, {"s" + std::to_string(session), "http://a"}));
  }
  for (size_t i = 0; i < open.size(); ++i)
    ASSERT_TRUE(open[i]) << "stream " << i + 1 << " of the listener refused";
  ASSERT_EQ(open.size(), 64u);
  EXPECT_FALSE(feed->openStream(-1, nullptr, {"s17", "http://a"})) << "a 65th on one listener";
  EXPECT_TRUE(feed->openStream(-1, nullptr, {"s17", "https://b"})) << "the other listener is full";
}

}  // namespace
