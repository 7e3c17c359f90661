// Event subscriptions: which destinations are taken, delivery to a
// loopback listener of the test's own with retry and a bounded queue, the
// file they are kept in, and the Subscriptions collection of the service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "host/http/TlsCertificate.h"
#include "host/redfish/Events.h"
#include "host/redfish/Service.h"
#include "host/redfish/Subscriptions.h"
#include "tests/host/redfish/ServiceFixture.h"
#include "tests/host/support/EventReceiver.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using nlohmann::json;
using redfish::SubscribeStatus;

namespace {

using Listener = EventReceiver;

// Waits (bounded) until `done` holds.
template <typename F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

redfish::SubscriptionsConfig quickConfig(const std::vector<std::string>& allowed,
                                         const std::string& path = "") {
  redfish::SubscriptionsConfig config;
  config.statePath = path;
  config.allowedPrefixes = allowed;
  config.retryWait = std::chrono::milliseconds(10);
  config.sendTimeout = std::chrono::milliseconds(300);
  return config;
}

const json kEvent = {{"@odata.type", "#Event.v1_13_0.Event"},
                     {"Id", "7"},
                     {"Name", "changed"},
                     {"Events", json::array()}};

TEST(SubscriptionsTest, OnlyDestinationsUnderAnAllowedPrefixAreTaken) {
  const std::vector<std::string> allowed = {"http://127.0.0.1:9000/events", "http://[::1]:9001/",
                                            "https://127.0.0.1:9443/secure"};
  struct Case {
    const char* uri;
    bool taken;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9000/events", true},
      {"http://127.0.0.1:9000/events/bmc?x=1", true},
      {"http://127.0.0.1:9000/events?x=1", true},
      {"http://[::1]:9001/anything", true},
      {"http://127.0.0.1:9000/eventsx", false},
      {"http://127.0.0.1:9000/", false},
      {"http://127.0.0.1:9001/events", false},
      {"http://127.0.0.2:9000/events", false},
      {"http://127.0.0.1:9000@10.0.0.1/events", false},
      {"http://10.0.0.1:9000@127.0.0.1:9000/events", false},
      {"https://127.0.0.1:9000/events", false},
      {"https://127.0.0.1:9443/secure/x", true},
      // The scheme is part of what was allowed, both ways.
      {"http://127.0.0.1:9443/secure", false},
      {"http://localhost:9000/events", false},
      {"http://127.0.0.1:9000/events\r\nHost: x", false},
      {"http://127.0.0.1:9000/events x", false},
      {"http://[::1]:9000/events", false},
      {"http://127.0.0.1:99999/events", false},
      // Paths a receiver may normalise to somewhere outside the prefix.
      {"http://127.0.0.1:9000/events/../admin", false},
      {"http://127.0.0.1:9000/events/..", false},
      {"http://127.0.0.1:9000/events/./x", false},
      {"http://127.0.0.1:9000/events/%2e%2e/admin", false},
      {"http://127.0.0.1:9000/events/%2E./admin", false},
      {"http://127.0.0.1:9000/events/.%2e/admin", false},
      {"http://127.0.0.1:9000/events%2f..%2fadmin", false},
      {"http://127.0.0.1:9000/events%2F..", false},
      {"http://127.0.0.1:9000/events/x%5c..%5cadmin", false},
      {"http://127.0.0.1:9000/events/x\\..\\admin", false},
      // Dots inside a name, and anything in the query, are no segment.
      {"http://127.0.0.1:9000/events/a..b/.c", true},
      {"http://127.0.0.1:9000/events?to=../x%2e", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(redfish::destinationAllowed(allowed, c.uri), c.taken);
  }
  EXPECT_FALSE(redfish::destinationAllowed({}, "http://127.0.0.1:9000/events"));
}

TEST(SubscriptionsTest, EachEventIsPostedWithTheSubscriptionsContext) {
  Listener listener;
  redfish::Subscriptions subscriptions(quickConfig({listener.uri("/")}));
  redfish::SubscribeAnswer made = subscriptions.create(listener.uri("/events/a"), "rack-7");
  ASSERT_EQ(made.status, SubscribeStatus::Done) << made.reason;
  subscriptions.publish(kEvent);
  ASSERT_TRUE(eventually([&] { return listener.bodies().size() == 1; }));
  const json got = json::parse(listener.bodies()[0]);
  json want = kEvent;
  want["Context"] = "rack-7";
  EXPECT_EQ(got, want);
  EXPECT_EQ(listener.requestLines()[0], "POST /events/a HTTP/1.1");
  ASSERT_TRUE(
      eventually([&] { return subscriptions.figures(made.subscription.id).delivered == 1; }));
}

TEST(SubscriptionsTest, AFailedDeliveryIsRetriedAndGivenUpAfterTheAttempts) {
  // 503 twice, then taken: delivered on the third try.
  Listener flaky({503, 500});
  redfish::Subscriptions subscriptions(quickConfig({flaky.uri("/")}));
  const std::string id = subscriptions.create(flaky.uri(), "").subscription.id;
  subscriptions.publish(kEvent);
  ASSERT_TRUE(eventually([&] { return subscriptions.figures(id).delivered == 1; }));
  EXPECT_EQ(subscriptions.figures(id).failedAttempts, 2u);
  EXPECT_EQ(flaky.bodies().size(), 3u);

  // Refused every time: the first try and three retries, then the next Event.
  Listener refusing({503, 503, 503, 503});
  redfish::Subscriptions other(quickConfig({refusing.uri("/")}));
  const std::string otherId = other.create(refusing.uri(), "").subscription.id;
  other.publish(kEvent);
  other.publish(kEvent);
  ASSERT_TRUE(eventually([&] { return other.figures(otherId).delivered == 1; }));
  EXPECT_EQ(other.figures(otherId).givenUp, 1u);
  EXPECT_EQ(refusing.bodies().size(), 5u);
}

TEST(SubscriptionsTest, OnlyA2xxAnswerCountsAsDelivered) {
  struct Case {
    int status;  // 0: no answer at all
    bool delivered;
  };
  const Case cases[] = {{200, true},  {204, true},  {299, true},  {300, false},
                        {302, false}, {404, false}, {199, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    redfish::SubscriptionsConfig config = quickConfig({"http://192.0.2.1/"});
    config.retryAttempts = 0;
    std::atomic<int> posts{0};
    config.post = [&](const http::Destination& to, const std::string&, std::chrono::milliseconds,
                      const http::Cancel&) {
      EXPECT_EQ(to.path, "/in");
      ++posts;
      return c.status;
    };
    redfish::Subscriptions subscriptions(config);
    const std::string id = subscriptions.create("http://192.0.2.1/in", "").subscription.id;
    subscriptions.publish(kEvent);
    ASSERT_TRUE(eventually([&] {
      const redfish::DeliveryFigures f = subscriptions.figures(id);
      return f.delivered + f.givenUp == 1;
    }));
    EXPECT_EQ(subscriptions.figures(id).delivered, c.delivered ? 1u : 0u);
    EXPECT_EQ(posts, 1);
  }
}

TEST(SubscriptionsTest, ADestinationThatNeverAnswersHasABoundedQueueAndDelaysNobodyElse) {
  Listener silent({}, false);
  Listener healthy;
  redfish::SubscriptionsConfig config = quickConfig({silent.uri("/"), healthy.uri("/")});
  config.queueCapacity = 2;
  config.sendTimeout = std::chrono::milliseconds(2000);
  config.retryAttempts = 0;
  redfish::Subscriptions subscriptions(config);
  const std::string stuck = subscriptions.create(silent.uri(), "").subscription.id;
  const std::string fine = subscriptions.create(healthy.uri(), "").subscription.id;
  // Each Event reaches the healthy one before the next is published, while
  // the silent one still waits for its first answer.
  for (size_t i = 1; i <= 10; ++i) {
    subscriptions.publish(kEvent);
    ASSERT_TRUE(eventually([&] { return healthy.bodies().size() == i; }));
  }
  const redfish::DeliveryFigures figures = subscriptions.figures(stuck);
  // One in flight (or not yet taken), two queued, the rest pushed out.
  EXPECT_GE(figures.droppedQueued, 7u);
  EXPECT_LE(figures.droppedQueued, 8u);
  EXPECT_EQ(subscriptions.figures(fine).droppedQueued, 0u);
}

TEST(SubscriptionsTest, ADeliveryUnderWayDoesNotHoldUpADeleteOrTheEnd) {
  Listener silent({}, false);
  redfish::SubscriptionsConfig config = quickConfig({silent.uri("/")});
  config.sendTimeout = std::chrono::seconds(60);
  const auto started = std::chrono::steady_clock::now();
  {
    redfish::Subscriptions subscriptions(config);
    const std::string gone = subscriptions.create(silent.uri("/a"), "").subscription.id;
    for (const char* path : {"/b", "/c", "/d"})
      subscriptions.create(silent.uri(path), "");
    subscriptions.publish(kEvent);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(subscriptions.remove(gone));
  }
  // Well below one send time-out, let alone one per subscription.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(SubscriptionsTest, ADestinationNotAllowedIsRefusedAndNeverContacted) {
  Listener allowed;
  Listener other;
  rp_test::TempDir dir;
  redfish::Subscriptions subscriptions(quickConfig({allowed.uri()}, dir.file("subscriptions")));
  EXPECT_EQ(subscriptions.create(other.uri(), "").status, SubscribeStatus::NotAllowed);
  EXPECT_EQ(subscriptions.create("http://127.0.0.1:1/x y", "").status,
            SubscribeStatus::BadDestination);
  subscriptions.publish(kEvent);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(other.connections(), 0);
  EXPECT_TRUE(subscriptions.list().empty());
  struct stat info;
  EXPECT_NE(stat(dir.file("subscriptions").c_str(), &info), 0);
}

// No --event-destination: no new subscription is taken, and a kept one is
// sent nothing.
TEST(SubscriptionsTest, AnEmptyAllowListAllowsNoDestination) {
  Listener listener;
  rp_test::TempDir dir;
  const std::string file = dir.file("subscriptions");
  {
    redfish::Subscriptions kept(quickConfig({listener.uri("/")}, file));
    ASSERT_EQ(kept.create(listener.uri(), "").status, SubscribeStatus::Done);
  }
  redfish::Subscriptions none(quickConfig({}, file));
  std::string error;
  ASSERT_TRUE(none.load(error)) << error;
  ASSERT_EQ(none.list().size(), 1u);
  EXPECT_EQ(none.list()[0].disabledReason, redfish::kNotAllowedNow);
  EXPECT_EQ(none.create(listener.uri(), "").status, SubscribeStatus::NotAllowed);
  none.publish(kEvent);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.connections(), 0);
}

// The limit is the number taken, by create and by load alike.
TEST(SubscriptionsTest, TheLimitTakesExactlyThatManyAndRefusesTheNext) {
  Listener listener;
  rp_test::TempDir dir;
  const std::string file = dir.file("subscriptions");
  redfish::SubscriptionsConfig config = quickConfig({listener.uri("/")}, file);
  config.maxSubscriptions = 3;
  {
    redfish::SubscriptionsConfig roomy = config;
    roomy.maxSubscriptions = 4;
    redfish::Subscriptions four(roomy);
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(four.create(listener.uri("/" + std::to_string(i)), "").status,
                SubscribeStatus::Done);
  }
  redfish::Subscriptions loaded(config);
  std::string error;
  ASSERT_TRUE(loaded.load(error)) << error;
  EXPECT_EQ(loaded.list().size(), 3u);

  config.statePath.clear();
  redfish::Subscriptions fresh(config);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const redfish::SubscribeAnswer made = fresh.create(listener.uri(), "");
    EXPECT_EQ(made.status, SubscribeStatus::Done);
    ids.push_back(made.subscription.id);
  }
  EXPECT_EQ(fresh.create(listener.uri(), "").status, SubscribeStatus::Limit);
  ASSERT_TRUE(fresh.remove(ids[0]));
  EXPECT_EQ(fresh.create(listener.uri(), "").status, SubscribeStatus::Done);
  EXPECT_EQ(fresh.list().size(), 3u);
}

TEST(SubscriptionsTest, SubscriptionsAreKeptAcrossARestartInAFileOnlyTheOwnerReads) {
  Listener listener;
  rp_test::TempDir dir;
  const std::string file = dir.file("subscriptions");
  std::string first, second;
  {
    redfish::Subscriptions subscriptions(quickConfig({listener.uri("/")}, file));
    std::string error;
    ASSERT_TRUE(subscriptions.load(error)) << error;
    first = subscriptions.create(listener.uri("/one"), "c1").subscription.id;
    second = subscriptions.create(listener.uri("/two"), "c2").subscription.id;
    ASSERT_TRUE(subscriptions.remove(first));
    EXPECT_FALSE(subscriptions.remove(first));
  }
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  redfish::Subscriptions again(quickConfig({listener.uri("/")}, file));
  std::string error;
  ASSERT_TRUE(again.load(error)) << error;
  ASSERT_EQ(again.list().size(), 1u);
  EXPECT_EQ(again.list()[0].id, second);
  EXPECT_EQ(again.list()[0].destination, listener.uri("/two"));
  EXPECT_EQ(again.list()[0].context, "c2");
  // The kept one is delivered to, and no id is given twice.
  again.publish(kEvent);
  ASSERT_TRUE(eventually([&] { return listener.bodies().size() == 1; }));
  const std::string third = again.create(listener.uri("/three"), "").subscription.id;
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
}

// Measured on the landed code: a restart with a narrower
// --event-destination dropped the subscription from the file at the next,
// unrelated, save. It stays, disabled with the reason, and is sent nothing,
// until the list allows it again.
TEST(SubscriptionsTest, AKeptOneNoLongerAllowedStaysDisabledAndIsNeverSentTo) {
  Listener listener;
  rp_test::TempDir dir;
  const std::string file = dir.file("subscriptions");
  std::string kept, served;
  {
    redfish::Subscriptions wide(quickConfig({listener.uri("/")}, file));
    kept = wide.create(listener.uri("/old"), "c-old").subscription.id;
    served = wide.create(listener.uri("/new"), "c-new").subscription.id;
  }
  {
    redfish::Subscriptions narrowed(quickConfig({listener.uri("/new")}, file));
    std::string error;
    ASSERT_TRUE(narrowed.load(error)) << error;
    const std::optional<redfish::SubscriptionInfo> disabled = narrowed.find(kept);
    ASSERT_TRUE(disabled.has_value());
    EXPECT_EQ(disabled->disabledReason, redfish::kNotAllowedNow);
    EXPECT_EQ(disabled->context, "c-old");
    EXPECT_EQ(narrowed.find(served).value_or(redfish::SubscriptionInfo()).disabledReason, "");
    // An unrelated save, then Events: only the allowed one hears of them.
    const std::string other = narrowed.create(listener.uri("/new/2"), "").subscription.id;
    ASSERT_TRUE(narrowed.remove(other));
    narrowed.publish(kEvent);
    ASSERT_TRUE(eventually([&] { return listener.bodies().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(listener.requestLines().size(), 1u);
    EXPECT_EQ(listener.requestLines()[0].find("POST /new "), 0u) << listener.requestLines()[0];
    EXPECT_EQ(narrowed.figures(kept).delivered + narrowed.figures(kept).failedAttempts, 0u);
  }
  EXPECT_NE(rp_test::read_file(file).value_or("").find(listener.uri("/old")), std::string::npos);
  // Allowed again: served again, as it was.
  redfish::Subscriptions widened(quickConfig({listener.uri("/")}, file));
  std::string error;
  ASSERT_TRUE(widened.load(error)) << error;
  EXPECT_EQ(widened.find(kept).value_or(redfish::SubscriptionInfo()).disabledReason, "");
  widened.publish(kEvent);
  ASSERT_TRUE(eventually([&] { return listener.bodies().size() == 3; }));
}

TEST(SubscriptionsTest, AFileThatIsNotOneOfSubscriptionsStopsTheLoad) {
  rp_test::TempDir dir;
  for (const char* text : {"not json", R"({"nextId":2,"subscriptions":[{"Id":1}]})", "[]"}) {
    SCOPED_TRACE(text);
    FILE* f = fopen(dir.file("subscriptions").c_str(), "we");
    fputs(text, f);
    fclose(f);
    redfish::Subscriptions subscriptions(quickConfig({}, dir.file("subscriptions")));
    std::string error;
    EXPECT_FALSE(subscriptions.load(error));
    EXPECT_NE(error.find("subscriptions"), std::string::npos) << error;
    EXPECT_TRUE(subscriptions.list().empty());
  }
}

// The service's collection over a backend that keeps them in Subscriptions.
class SubscribingBackend : public FakeBackend {
 public:
  explicit SubscribingBackend(const redfish::SubscriptionsConfig& config) : subscriptions(config) {}
  std::vector<redfish::SubscriptionInfo> listSubscriptions() override {
    return subscriptions.list();
  }
  redfish::SubscribeAnswer createSubscription(const redfish::SubscriptionInfo& wanted) override {
    return subscriptions.create(wanted);
  }
  std::optional<redfish::SubscriptionInfo> findSubscription(const std::string& id) override {
    return subscriptions.find(id);
  }
  bool deleteSubscription(const std::string& id, std::string& error) override {
    return subscriptions.remove(id, &error);
  }
  std::optional<redfish::SubscriptionInfo> changeSubscription(
      const std::string& id, const redfish::SubscriptionChange& change) override {
    return subscriptions.change(id, change);
  }
  std::optional<redfish::SubscriptionCertificate> addSubscriptionCertificate(
      const std::string& id, const std::string& pem, std::string& error) override {
    return subscriptions.addCertificate(id, pem, error);
  }
  bool removeSubscriptionCertificate(const std::string& id, const std::string& certificateId,
                                     std::string& error) override {
    return subscriptions.removeCertificate(id, certificateId, error);
  }
  redfish::Subscriptions subscriptions;
};

http::Response call(redfish::Service& service, const std::string& method, const std::string& target,
                    redfish::Role role, const std::string& body = "") {
  return service
      .handle(redfishRequest(method, target, body), redfish::Caller{"someone", role, "", ""})
      .response;
}

std::vector<std::string> messageIds(const http::Response& response) {
  std::vector<std::string> ids;
  const json body = json::parse(response.body);
  for (const json& m : body["error"]["@Message.ExtendedInfo"])
    ids.push_back(m["MessageId"]);
  return ids;
}

TEST(SubscriptionsServiceTest, PostCreatesGetShowsDeleteEnds) {
  Listener listener;
  SubscribingBackend backend(quickConfig({listener.uri("/")}));
  redfish::Service service(backend, redfish::ServiceConfig());
  const char kCollection[] = "/redfish/v1/EventService/Subscriptions";
  const std::string body =
      json({{"Destination", listener.uri()}, {"Context", "ctx"}, {"Protocol", "Redfish"}}).dump();

  http::Response made = call(service, "POST", kCollection, redfish::Role::Operator, body);
  ASSERT_EQ(made.status, 201) << made.body;
  ASSERT_NE(made.findHeader("Location"), nullptr);
  const std::string location = *made.findHeader("Location");
  EXPECT_EQ(location, std::string(kCollection) + "/1");
  EXPECT_EQ(json::parse(made.body)["Destination"], listener.uri());

  http::Response list = call(service, "GET", kCollection, redfish::Role::ReadOnly);
  EXPECT_EQ(json::parse(list.body)["Members"],
            json::parse(R"([{"@odata.id":")" + location + R"("}])"));
  http::Response one = call(service, "GET", location, redfish::Role::ReadOnly);
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(json::parse(one.body)["Context"], "ctx");
  EXPECT_EQ(*one.findHeader("Allow"), "GET, HEAD, PATCH, DELETE");

  EXPECT_EQ(call(service, "DELETE", location, redfish::Role::ReadOnly).status, 403);
  EXPECT_EQ(call(service, "DELETE", location, redfish::Role::Operator).status, 204);
  EXPECT_EQ(call(service, "GET", location, redfish::Role::Operator).status, 404);
  EXPECT_EQ(call(service, "DELETE", location, redfish::Role::Operator).status, 404);
}

TEST(SubscriptionsServiceTest, AKeptOneNoLongerAllowedShowsDisabledWithTheReason) {
  Listener listener;
  rp_test::TempDir dir;
  const std::string file = dir.file("subscriptions");
  {
    redfish::Subscriptions wide(quickConfig({listener.uri("/")}, file));
    ASSERT_EQ(wide.create(listener.uri("/old"), "").status, SubscribeStatus::Done);
  }
  SubscribingBackend backend(quickConfig({listener.uri("/new")}, file));
  std::string error;
  ASSERT_TRUE(backend.subscriptions.load(error)) << error;
  redfish::Service service(backend, redfish::ServiceConfig());
  const http::Response one = call(service, "GET", "/redfish/v1/EventService/Subscriptions/1",
                                  redfish::Role::Administrator);
  ASSERT_EQ(one.status, 200) << one.body;
  const json body = json::parse(one.body);
  EXPECT_EQ(body["Status"], json({{"State", "Disabled"}, {"Health", "Warning"}})) << one.body;
  EXPECT_EQ(body["Description"], redfish::kNotAllowedNow) << one.body;
  EXPECT_EQ(body["Destination"], listener.uri("/old"));
}

http::Response callAs(redfish::Service& service, const std::string& method,
                      const std::string& target, const std::string& user, redfish::Role role,
                      const std::string& body = "") {
  return service.handle(redfishRequest(method, target, body), redfish::Caller{user, role, "", ""})
      .response;
}

// A subscription is its creator's: another caller reads, lists and
// deletes it only with ConfigureManager. One kept without an owner (an
// older file) is the administrators' alone.
TEST(SubscriptionsServiceTest, OnlyTheCreatorOrAManagerConfigurerSeesOrDeletesASubscription) {
  Listener listener;
  SubscribingBackend backend(quickConfig({listener.uri("/")}));
  redfish::Service service(backend, redfish::ServiceConfig());
  const char kCollection[] = "/redfish/v1/EventService/Subscriptions";
  const std::string body = json({{"Destination", listener.uri()}}).dump();
  const redfish::Role kOp = redfish::Role::Operator, kAdmin = redfish::Role::Administrator;
  ASSERT_EQ(callAs(service, "POST", kCollection, "admin1", kAdmin, body).status, 201);
  ASSERT_EQ(callAs(service, "POST", kCollection, "op1", kOp, body).status, 201);
  ASSERT_EQ(backend.subscriptions.create(listener.uri("/old"), "").status, SubscribeStatus::Done);
  const std::string byAdmin = std::string(kCollection) + "/1",
                    byOp = std::string(kCollection) + "/2",
                    ownerless = std::string(kCollection) + "/3";
  struct Case {
    const char* user;
    redfish::Role role;
    std::string uri;
    int status;
  };
  const Case reads[] = {
      {"op1", kOp, byOp, 200},          {"op2", kOp, byOp, 403},
      {"op1", kOp, byAdmin, 403},       {"admin2", kAdmin, byOp, 200},
      {"admin2", kAdmin, byAdmin, 200}, {"op1", kOp, ownerless, 403},
      {"", kOp, ownerless, 403},        {"admin2", kAdmin, ownerless, 200},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(std::string(c.user) + " " + c.uri);
    EXPECT_EQ(callAs(service, "GET", c.uri, c.user, c.role).status, c.status);
  }
  // The collection lists what the caller may read.
  auto members = [&](const char* user, redfish::Role role) {
    return json::parse(callAs(service, "GET", kCollection, user, role).body)["Members"].size();
  };
  EXPECT_EQ(members("op1", kOp), 1u);
  EXPECT_EQ(members("op2", kOp), 0u);
  EXPECT_EQ(members("admin2", kAdmin), 3u);

  EXPECT_EQ(callAs(service, "DELETE", byAdmin, "op1", kOp).status, 403);
  EXPECT_EQ(callAs(service, "DELETE", byOp, "op2", kOp).status, 403);
  EXPECT_EQ(backend.subscriptions.list().size(), 3u);
  EXPECT_EQ(callAs(service, "DELETE", byOp, "op1", kOp).status, 204);
  EXPECT_EQ(callAs(service, "DELETE", byAdmin, "admin2", kAdmin).status, 204);
  EXPECT_EQ(backend.subscriptions.list().size(), 1u);
}

// The owner is kept with the subscription.
TEST(SubscriptionsTest, TheOwnerIsKeptAcrossARestart) {
  Listener listener;
  rp_test::TempDir dir;
  const std::string file = dir.file("subscriptions");
  redfish::SubscriptionInfo wanted;
  wanted.destination = listener.uri();
  wanted.owner = "op1";
  {
    redfish::Subscriptions subscriptions(quickConfig({listener.uri("/")}, file));
    ASSERT_EQ(subscriptions.create(wanted).status, SubscribeStatus::Done);
  }
  redfish::Subscriptions again(quickConfig({listener.uri("/")}, file));
  std::string error;
  ASSERT_TRUE(again.load(error)) << error;
  ASSERT_EQ(again.list().size(), 1u);
  EXPECT_EQ(again.list()[0].owner, "op1");
}

// Context, DeliveryRetryPolicy and VerifyCertificate change; the rest of
// the resource is fixed once made.
TEST(SubscriptionsServiceTest, APatchChangesWhatIsWritableAndNamesWhatIsNot) {
  Listener listener;
  SubscribingBackend backend(quickConfig({listener.uri("/")}));
  redfish::Service service(backend, redfish::ServiceConfig());
  const redfish::Role kOp = redfish::Role::Operator;
  ASSERT_EQ(callAs(service, "POST", "/redfish/v1/EventService/Subscriptions", "op1", kOp,
                   json({{"Destination", listener.uri()}, {"Context", "old"}}).dump())
                .status,
            201);
  const std::string uri = "/redfish/v1/EventService/Subscriptions/1";
  struct Case {
    json body;
    int status;
    std::vector<std::string> ids;
    const char* context;  // afterwards
    const char* policy;
    bool verify;
  };
  const char kDefault[] = "RetryForeverWithBackoff";
  const Case cases[] = {
      {{{"Context", "new"}}, 200, {}, "new", kDefault, false},
      {{{"DeliveryRetryPolicy", "SuspendRetries"}}, 200, {}, "new", "SuspendRetries", false},
      {{{"VerifyCertificate", true}}, 200, {}, "new", "SuspendRetries", true},
      {{{"DeliveryRetryPolicy", "Sometimes"}},
       400,
       {"Base.1.22.PropertyValueNotInList"},
       "new",
       "SuspendRetries",
       true},
      {{{"Context", 5}}, 400, {"Base.1.22.PropertyValueTypeError"}, "new", "SuspendRetries", true},
      {{{"RegistryPrefixes", {"Base"}}},
       400,
       {"Base.1.22.PropertyNotWritable"},
       "new",
       "SuspendRetries",
       true},
      {{{"Destination", listener.uri("/x")}, {"Context", "both"}},
       200,
       {"Base.1.22.PropertyNotWritable"},
       "both",
       "SuspendRetries",
       true},
      {{{"HttpHeaders", json::array()}, {"Shoe", 1}},
       400,
       {"Base.1.22.PropertyNotWritable", "Base.1.22.PropertyUnknown"},
       "both",
       "SuspendRetries",
       true},
      {json::object(), 400, {"Base.1.22.NoOperation"}, "both", "SuspendRetries", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    http::Response r = callAs(service, "PATCH", uri, "op1", kOp, c.body.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    const json answer = json::parse(r.body);
    std::vector<std::string> ids;
    const json& list = answer.contains("error") ? answer["error"]["@Message.ExtendedInfo"]
                                                : answer.value("@Message.ExtendedInfo", json());
    for (const json& m : list)
      ids.push_back(m["MessageId"]);
    EXPECT_EQ(ids, c.ids);
    const redfish::SubscriptionInfo now = *backend.subscriptions.find("1");
    EXPECT_EQ(now.context, c.context);
    EXPECT_EQ(now.retryPolicy, c.policy);
    EXPECT_EQ(now.verifyCertificate, c.verify);
    EXPECT_EQ(now.destination, listener.uri());
  }
  // Another operator's PATCH changes nothing.
  EXPECT_EQ(callAs(service, "PATCH", uri, "op2", kOp, json({{"Context", "theirs"}}).dump()).status,
            403);
  EXPECT_EQ(backend.subscriptions.find("1")->context, "both");
}

// One Event with a record for the manager and one for its protocol.
const json kTwoRecords = {
    {"@odata.type", "#Event.v1_13_0.Event"},
    {"Id", "9"},
    {"Name", "changed"},
    {"Events",
     {{{"MessageId", "ResourceEvent.1.4.ResourceChanged"},
       {"OriginOfCondition", {{"@odata.id", "/redfish/v1/Managers/bmc"}}}},
      {{"MessageId", "ResourceEvent.1.4.ResourceChanged"},
       {"OriginOfCondition", {{"@odata.id", "/redfish/v1/Managers/bmc/NetworkProtocol"}}}}}}};

TEST(SubscriptionsTest, AnEventGoesOutWithTheRecordsItsFilterPasses) {
  struct Case {
    const char* what;
    redfish::SubscriptionFilter filter;
    std::vector<size_t> records;  // of kTwoRecords; none: not sent
  };
  const std::string bmc = "/redfish/v1/Managers/bmc";
  const Case cases[] = {
      {"no filter", {}, {0, 1}},
      {"its registry", {{"ResourceEvent"}, {}, {}, {}}, {0, 1}},
      {"another registry", {{"Base"}, {}, {}, {}}, {}},
      {"message, any version", {{}, {"ResourceEvent.ResourceChanged"}, {}, {}}, {0, 1}},
      {"message, its major", {{}, {"ResourceEvent.1.ResourceChanged"}, {}, {}}, {0, 1}},
      {"message, another version", {{}, {"ResourceEvent.1.3.ResourceChanged"}, {}, {}}, {}},
      {"another message", {{}, {"ResourceEvent.ResourceCreated"}, {}, {}}, {}},
      {"resource type", {{}, {}, {"ManagerNetworkProtocol"}, {}}, {1}},
      {"both types", {{}, {}, {"Manager", "ManagerNetworkProtocol"}, {}}, {0, 1}},
      {"origin", {{}, {}, {}, {bmc}}, {0}},
      {"origin with a slash", {{}, {}, {}, {bmc + "/"}}, {0}},
      {"every list must pass",
       {{"ResourceEvent"}, {}, {"Manager"}, {bmc + "/NetworkProtocol"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json got = redfish::filteredEvent(c.filter, kTwoRecords);
    if (c.records.empty()) {
      EXPECT_TRUE(got.is_null()) << got.dump();
      continue;
    }
    json want = kTwoRecords;
    want["Events"] = json::array();
    for (size_t i : c.records)
      want["Events"].push_back(kTwoRecords["Events"][i]);
    EXPECT_EQ(got, want);
  }
}

// Filters and headers given at the POST reach the delivery; the headers
// are never shown back.
TEST(SubscriptionsServiceTest, FiltersAndHeadersOfAPostApplyToEachDelivery) {
  redfish::SubscriptionsConfig config = quickConfig({"http://192.0.2.1/"});
  std::mutex mutex;
  std::vector<std::pair<http::Destination, std::string>> posted;
  config.post = [&](const http::Destination& to, const std::string& body, std::chrono::milliseconds,
                    const http::Cancel&) {
    std::lock_guard<std::mutex> lock(mutex);
    posted.emplace_back(to, body);
    return 204;
  };
  SubscribingBackend backend(config);
  redfish::Service service(backend, redfish::ServiceConfig());
  const json body = {{"Destination", "http://192.0.2.1/in"},
                     {"ResourceTypes", {"ManagerNetworkProtocol"}},
                     {"HttpHeaders", {{{"Authorization", "Bearer s3cret"}}}}};
  http::Response made = callAs(service, "POST", "/redfish/v1/EventService/Subscriptions", "op1",
                               redfish::Role::Operator, body.dump());
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.body.find("s3cret"), std::string::npos);
  http::Response shown = callAs(service, "GET", "/redfish/v1/EventService/Subscriptions/1", "op1",
                                redfish::Role::Operator);
  EXPECT_EQ(shown.body.find("s3cret"), std::string::npos);
  EXPECT_EQ(json::parse(shown.body)["HttpHeaders"], json::array());
  EXPECT_EQ(json::parse(shown.body)["ResourceTypes"], json({"ManagerNetworkProtocol"}));

  json managerOnly = kTwoRecords;
  managerOnly["Events"].erase(1);
  backend.subscriptions.publish(managerOnly);  // filtered out
  backend.subscriptions.publish(kTwoRecords);
  ASSERT_TRUE(eventually([&] { return backend.subscriptions.figures("1").delivered == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(json::parse(posted[0].second)["Events"].size(), 1u);
  EXPECT_EQ(posted[0].first.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer s3cret"}}));

  // Headers that would change how the delivery is read are refused.
  for (const char* bad : {"Content-Length", "host", "Bad Name", "X-Line"}) {
    SCOPED_TRACE(bad);
    const std::string value = std::string(bad) == "X-Line" ? "a\r\nHost: x" : "1";
    const json refused = {{"Destination", "http://192.0.2.1/in"},
                          {"HttpHeaders", {{{bad, value}}}}};
    EXPECT_EQ(callAs(service, "POST", "/redfish/v1/EventService/Subscriptions", "op1",
                     redfish::Role::Operator, refused.dump())
                  .status,
              400);
  }
  EXPECT_EQ(backend.subscriptions.list().size(), 1u);
}

// What becomes of a subscription once an Event failed every retry.
TEST(SubscriptionsTest, TheRetryPolicyDecidesWhatFollowsTheLastFailedRetry) {
  struct Case {
    const char* policy;
    bool kept;
    bool suspended;
    size_t postsForTwoEvents;  // one try and one retry each, while it lasts
  };
  const Case cases[] = {
      {"TerminateAfterRetries", false, false, 2},
      {"SuspendRetries", true, true, 2},
      {"RetryForever", true, false, 4},
      {"RetryForeverWithBackoff", true, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    rp_test::TempDir dir;
    redfish::SubscriptionsConfig config =
        quickConfig({"http://192.0.2.1/"}, dir.file("subscriptions"));
    config.retryAttempts = 1;
    std::atomic<size_t> posts{0};
    config.post = [&](const http::Destination&, const std::string&, std::chrono::milliseconds,
                      const http::Cancel&) {
      ++posts;
      return 503;
    };
    redfish::Subscriptions subscriptions(config);
    redfish::SubscriptionInfo wanted;
    wanted.destination = "http://192.0.2.1/in";
    wanted.retryPolicy = c.policy;
    const std::string id = subscriptions.create(wanted).subscription.id;
    subscriptions.publish(kEvent);
    ASSERT_TRUE(eventually([&] {
      std::optional<redfish::SubscriptionInfo> s = subscriptions.find(id);
      return posts >= 2 && (!s || s->suspended || subscriptions.figures(id).givenUp == 1);
    }));
    subscriptions.publish(kEvent);
    if (c.postsForTwoEvents > 2) {
      ASSERT_TRUE(eventually([&] { return posts == c.postsForTwoEvents; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(posts, c.postsForTwoEvents);
    std::optional<redfish::SubscriptionInfo> now = subscriptions.find(id);
    ASSERT_EQ(now.has_value(), c.kept);
    if (now) {
      EXPECT_EQ(now->suspended, c.suspended);
      EXPECT_EQ(redfish::subscriptionJson(*now)["Status"]["State"],
                c.suspended ? "Disabled" : "Enabled");
    }
    // As it is now, after a restart too.
    redfish::Subscriptions again(quickConfig({"http://192.0.2.1/"}, dir.file("subscriptions")));
    std::string error;
    ASSERT_TRUE(again.load(error)) << error;
    ASSERT_EQ(again.find(id).has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(again.find(id)->suspended, c.suspended);
    }
  }
}

TEST(SubscriptionsServiceTest, AnUnfitRequestCreatesNothing) {
  Listener listener;
  SubscribingBackend backend(quickConfig({listener.uri()}));
  redfish::Service service(backend, redfish::ServiceConfig());
  const char kCollection[] = "/redfish/v1/EventService/Subscriptions";
  struct Case {
    redfish::Role role;
    json body;
    int status;
    std::vector<std::string> ids;
  };
  const std::string elsewhere = "http://127.0.0.1:1/events";
  const Case cases[] = {
      {redfish::Role::ReadOnly,
       {{"Destination", listener.uri()}},
       403,
       {"Base.1.22.InsufficientPrivilege"}},
      {redfish::Role::Administrator, {{"Context", "x"}}, 400, {"Base.1.22.PropertyMissing"}},
      {redfish::Role::Administrator,
       {{"Destination", 5}},
       400,
       {"Base.1.22.PropertyValueTypeError"}},
      {redfish::Role::Administrator,
       {{"Destination", listener.uri()}, {"Protocol", "SNMPv2c"}},
       400,
       {"Base.1.22.PropertyValueNotInList"}},
      {redfish::Role::Administrator,
       {{"Destination", listener.uri()}, {"Shoe", 1}},
       400,
       {"Base.1.22.PropertyUnknown"}},
      {redfish::Role::Administrator,
       {{"Destination", elsewhere}},
       400,
       {"Base.1.22.PropertyValueIncorrect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    http::Response r = call(service, "POST", kCollection, c.role, c.body.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(messageIds(r), c.ids);
  }
  EXPECT_TRUE(backend.subscriptions.list().empty());

  // A host that keeps none: the collection is empty and read-only.
  FakeBackend plain;
  redfish::Service without(plain, redfish::ServiceConfig());
  http::Response r = call(without, "POST", kCollection, redfish::Role::Administrator,
                          json({{"Destination", listener.uri()}}).dump());
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(*r.findHeader("Allow"), "GET, HEAD");
}

// A key and self-signed certificate for a TLS collector at `names`.
ReceiverTls identityFor(const std::vector<std::string>& names) {
  ReceiverTls tls;
  std::string error;
  EXPECT_TRUE(http::makeSelfSigned(names, static_cast<int64_t>(time(nullptr)) + 86400, tls.certPem,
                                   tls.keyPem, error))
      << error;
  return tls;
}

// One Event published to subscription `id`, once it was delivered or given
// up; what the sender logged meanwhile.
std::string publishAndSettle(redfish::Subscriptions& subscriptions, const std::string& id) {
  const redfish::DeliveryFigures before = subscriptions.figures(id);
  testing::internal::CaptureStderr();
  subscriptions.publish(kEvent);
  const bool settled = eventually([&] {
    const redfish::DeliveryFigures now = subscriptions.figures(id);
    return now.delivered + now.givenUp > before.delivered + before.givenUp;
  });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(settled) << log;
  return log;
}

// A subscription to an https:// collector, without retries.
redfish::SubscribeAnswer subscribeTo(redfish::Subscriptions& subscriptions,
                                     const std::string& destination, bool verify) {
  redfish::SubscriptionInfo wanted;
  wanted.destination = destination;
  wanted.verifyCertificate = verify;
  redfish::SubscribeAnswer made = subscriptions.create(wanted);
  EXPECT_EQ(made.status, SubscribeStatus::Done) << made.reason;
  return made;
}

redfish::SubscriptionsConfig tlsConfig(const EventReceiver& receiver,
                                       const std::string& path = "") {
  redfish::SubscriptionsConfig config = quickConfig({receiver.uri("/")}, path);
  config.retryAttempts = 0;
  config.sendTimeout = std::chrono::milliseconds(3000);
  return config;
}

TEST(SubscriptionsTlsTest, TheCollectorsCertificateInTheCollectionDecidesTheDelivery) {
  const ReceiverTls own = identityFor({"127.0.0.1"});
  const ReceiverTls other = identityFor({"127.0.0.1"});
  struct Case {
    const char* label;
    bool addOwn;
    bool addOther;
    bool verify;
    bool delivered;
  };
  const Case cases[] = {
      {"its own certificate", true, false, true, true},
      {"its own among others", true, true, true, true},
      {"another certificate", false, true, true, false},
      {"no certificate", false, false, true, false},
      // Not checked, yet still TLS: the collector speaks nothing else.
      {"another certificate, not verified", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EventReceiver receiver({}, true, own);
    redfish::Subscriptions subscriptions(tlsConfig(receiver));
    const std::string id = subscribeTo(subscriptions, receiver.uri(), c.verify).subscription.id;
    std::string error;
    // Added after the subscription was made: its sender must take them up.
    if (c.addOther) {
      ASSERT_TRUE(subscriptions.addCertificate(id, other.certPem, error)) << error;
    }
    if (c.addOwn) {
      ASSERT_TRUE(subscriptions.addCertificate(id, own.certPem, error)) << error;
    }
    const std::string log = publishAndSettle(subscriptions, id);
    EXPECT_GE(receiver.connections(), 1);
    if (c.delivered) {
      ASSERT_EQ(receiver.bodies().size(), 1u) << log;
      EXPECT_EQ(json::parse(receiver.bodies()[0])["Id"], "7");
      EXPECT_EQ(subscriptions.figures(id).delivered, 1u);
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(receiver.bodies().empty());
      EXPECT_EQ(subscriptions.figures(id).failedAttempts, 1u);
      EXPECT_NE(
          log.find("rp-host: event not delivered to " + receiver.uri() + ": certificate refused: "),
          std::string::npos)
          << log;
      EXPECT_NE(log.find("NOT trusted"), std::string::npos) << log;
    }
  }
}

TEST(SubscriptionsTlsTest, ATrustedCertificateForAnotherAddressOrNameIsRefused) {
  for (const char* name : {"127.0.0.2", "collector.example"}) {
    SCOPED_TRACE(name);
    const ReceiverTls elsewhere = identityFor({name});
    EventReceiver receiver({}, true, elsewhere);
    redfish::Subscriptions subscriptions(tlsConfig(receiver));
    const std::string id = subscribeTo(subscriptions, receiver.uri(), true).subscription.id;
    std::string error;
    ASSERT_TRUE(subscriptions.addCertificate(id, elsewhere.certPem, error)) << error;
    const std::string log = publishAndSettle(subscriptions, id);
    EXPECT_TRUE(receiver.bodies().empty());
    EXPECT_NE(log.find("does not match"), std::string::npos) << log;
    // The check is the subscription's own choice.
    redfish::SubscriptionChange change;
    change.verifyCertificate = false;
    ASSERT_TRUE(subscriptions.change(id, change));
    publishAndSettle(subscriptions, id);
    EXPECT_EQ(receiver.bodies().size(), 1u);
  }
}

TEST(SubscriptionsTlsTest, ACollectorOfferingOnlyTls11IsNotSentTo) {
  ReceiverTls old = identityFor({"127.0.0.1"});
  old.priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.1";
  EventReceiver receiver({}, true, old);
  redfish::Subscriptions subscriptions(tlsConfig(receiver));
  const std::string id = subscribeTo(subscriptions, receiver.uri(), false).subscription.id;
  const std::string log = publishAndSettle(subscriptions, id);
  EXPECT_TRUE(receiver.bodies().empty());
  EXPECT_NE(log.find("TLS handshake failed"), std::string::npos) << log;
}

TEST(SubscriptionsTlsTest, CertificatesAreKeptWithTheSubscriptionAcrossARestart) {
  rp_test::TempDir dir("rp-subscriptions-tls");
  const std::string path = dir.file("subscriptions.json");
  const ReceiverTls own = identityFor({"127.0.0.1"});
  const ReceiverTls other = identityFor({"127.0.0.1"});
  EventReceiver receiver({}, true, own);
  std::string id;
  {
    redfish::Subscriptions first(tlsConfig(receiver, path));
    id = subscribeTo(first, receiver.uri(), true).subscription.id;
    std::string error;
    ASSERT_TRUE(first.addCertificate(id, other.certPem, error)) << error;
    ASSERT_TRUE(first.addCertificate(id, own.certPem, error)) << error;
    ASSERT_TRUE(first.removeCertificate(id, "1", error)) << error;
    EXPECT_FALSE(first.removeCertificate(id, "1", error));
    EXPECT_EQ(error, "");
  }
  redfish::Subscriptions again(tlsConfig(receiver, path));
  std::string error;
  ASSERT_TRUE(again.load(error)) << error;
  const std::optional<redfish::SubscriptionInfo> kept = again.find(id);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->certificates.size(), 1u);
  EXPECT_EQ(kept->certificates[0].id, "2");
  EXPECT_EQ(kept->certificates[0].pem, own.certPem);
  EXPECT_TRUE(kept->verifyCertificate);
  // The kept certificate is what the new sender trusts.
  publishAndSettle(again, id);
  EXPECT_EQ(receiver.bodies().size(), 1u);
  // Ids are not handed out twice, restart or not.
  const std::optional<redfish::SubscriptionCertificate> added =
      again.addCertificate(id, other.certPem, error);
  ASSERT_TRUE(added) << error;
  EXPECT_EQ(added->id, "3");
}

TEST(SubscriptionsServiceTest, ASubscriptionsCertificatesArePostedReadAndDeleted) {
  const ReceiverTls own = identityFor({"127.0.0.1"});
  EventReceiver receiver({}, true, own);
  SubscribingBackend backend(tlsConfig(receiver));
  redfish::Service service(backend, redfish::ServiceConfig());
  http::Response made =
      call(service, "POST", "/redfish/v1/EventService/Subscriptions", redfish::Role::Operator,
           json({{"Destination", receiver.uri()}, {"VerifyCertificate", true}}).dump());
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string certificates = *made.findHeader("Location") + "/Certificates";
  EXPECT_EQ(json::parse(made.body)["Certificates"]["@odata.id"], certificates);

  struct Refused {
    const char* label;
    json body;
    const char* messageId;
  };
  const Refused refused[] = {
      {"not PEM",
       {{"CertificateString", "hello"}, {"CertificateType", "PEM"}},
       "Base.1.22.PropertyValueFormatError"},
      {"another type",
       {{"CertificateString", own.certPem}, {"CertificateType", "PKCS7"}},
       "Base.1.22.PropertyValueNotInList"},
      {"no type", {{"CertificateString", own.certPem}}, "Base.1.22.PropertyMissing"},
      {"no certificate", {{"CertificateType", "PEM"}}, "Base.1.22.PropertyMissing"},
      {"unknown",
       {{"CertificateString", own.certPem}, {"CertificateType", "PEM"}, {"X", 1}},
       "Base.1.22.PropertyUnknown"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.label);
    http::Response answer =
        call(service, "POST", certificates, redfish::Role::Operator, r.body.dump());
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(messageIds(answer), std::vector<std::string>{r.messageId});
  }
  const std::string body =
      json({{"CertificateString", own.certPem}, {"CertificateType", "PEM"}}).dump();
  EXPECT_EQ(call(service, "POST", certificates, redfish::Role::ReadOnly, body).status, 403);
  http::Response added = call(service, "POST", certificates, redfish::Role::Operator, body);
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string location = *added.findHeader("Location");
  EXPECT_EQ(location, certificates + "/1");

  const json list = json::parse(call(service, "GET", certificates, redfish::Role::Operator).body);
  EXPECT_EQ(list["Members"], json::array({{{"@odata.id", location}}}));
  const json one = json::parse(call(service, "GET", location, redfish::Role::Operator).body);
  EXPECT_EQ(one["CertificateString"], own.certPem);
  EXPECT_EQ(one["CertificateType"], "PEM");
  EXPECT_EQ(one["Subject"]["CommonName"], "127.0.0.1");
  EXPECT_EQ(one["Issuer"]["CommonName"], "127.0.0.1");                   // self-signed
  EXPECT_EQ(one["Fingerprint"].get<std::string>().size(), 32u * 3 - 1);  // SHA-256, "AB:..."
  EXPECT_FALSE(one["SerialNumber"].get<std::string>().empty());
  EXPECT_LT(one["ValidNotBefore"].get<std::string>(), one["ValidNotAfter"].get<std::string>());
  // The collector is trusted now: an Event reaches it.
  const std::string id = json::parse(made.body)["Id"];
  publishAndSettle(backend.subscriptions, id);
  EXPECT_EQ(receiver.bodies().size(), 1u);

  EXPECT_EQ(call(service, "DELETE", location, redfish::Role::ReadOnly).status, 403);
  EXPECT_EQ(call(service, "DELETE", location, redfish::Role::Operator).status, 204);
  EXPECT_EQ(call(service, "GET", location, redfish::Role::Operator).status, 404);
  EXPECT_EQ(call(service, "DELETE", location, redfish::Role::Operator).status, 404);
  EXPECT_EQ(call(service, "GET", "/redfish/v1/EventService/Subscriptions/9/Certificates",
                 redfish::Role::Operator)
                .status,
            404);
}

}  // namespace
