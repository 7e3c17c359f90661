// The request driver: routing, the order of the agent operations, the
// result it reports and how an exception ends a request.
#include "platform/dataserver/RequestDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/DataAgent.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/HandlerFactory.h"
#include "platform/dataserver/SecurityException.h"
#include "runtime/NumberFormatException.h"
#include "runtime/TOVClient.h"

namespace {

// Drives whole requests through a real connection and compares what the agents were asked to do
// with what the result reports. Opening a connection makes the manager call its factories, and
// TwoAgentFactory answers with a handler holding two recording agents. Those agents append each
// call to a journal shared with the test, and can throw at a chosen call. The tests reach the
// agents through the factory's last pointer, which is only useful after openConnection and while
// that connection lives.
typedef std::vector<std::string> Journal;

// Writes each call into the journal as "<agent>.<operation>[:name]" and
// throws from the one operation (and name) it is told to.
class RecordingAgent : public DataAgent {
 public:
  RecordingAgent(const char* name, DataHandler& handler, Journal& journal)
      : DataAgent(name, handler), m_journal(journal) {}

  // Both this and throwAt must be set for anything to be thrown; an empty function is skipped. A
  // function is used because the thrown types differ: exception classes and plain C strings.
  std::function<void()> thrower;
  std::string throwAt;  // e.g. "preProcessSet:b"
  int preStatus = 1;
  // Copy of the map from the latest preProcessSet, kept so that a test can inspect it after the
  // request has ended.
  TokenMap seenTokens;

  void initialize() override { note("initialize"); }
  int preProcessGet(const std::string& name, const std::string&) override {
    note("preProcessGet:" + name);
    return preStatus;
  }
  // Writes a pair named after the agent, so the order of the result's pairs shows which agent ran
  // when. The status 5 differs from the 7 of processSet and the 1 of the other calls, which lets a
  // test see that it was passed on.
  int processGet() override {
    note("processGet");
    m_handler.getConnectionHandler().getSocket().writeNameValue(m_name.c_str(), "v");
    return 5;
  }
  // Writes through the connection it is handed, whereas processGet goes through the handler; both
  // pairs must end up in the same result.
  int postProcessGet(ConnectionHandler& connection) override {
    note("postProcessGet");
    connection.getSocket().writeNameValue("post", m_name.c_str());
    return 1;
  }
  // Saves the tokens before note, so they are kept even when note throws.
  int preProcessSet(const std::string& name, const TokenMap& tokens) override {
    seenTokens = tokens;
    note("preProcessSet:" + name);
    return preStatus;
  }
  int processSet() override {
    note("processSet");
    return 7;
  }
  int postProcessSet(ConnectionHandler&, const TokenMap&) override {
    note("postProcessSet");
    return 1;
  }

 private:
  // Records first and throws second, so the failing call is the last entry in the journal. The
  // match is on the call without the agent's name, for example "preProcessSet:a2".
  void note(const std::string& call) {
    m_journal.push_back(m_name + "." + call);
    if (call == throwAt && thrower)
      thrower();
  }

  Journal& m_journal;
};

// A handler with two agents: "A" stands under a1 and a2, "B" under b.
class TwoAgentHandler : public DataHandler {
 public:
  // A is registered on both sides of b, so a request can name A's entries with B's between them
  // and show that the calls are grouped by agent. The handler owns both agents; A is one object
  // under two names.
  TwoAgentHandler(ConnectionHandler& connection, Journal& journal) : DataHandler(connection) {
    a = new RecordingAgent("A", *this, journal);
    b = new RecordingAgent("B", *this, journal);
    addAgent("a1", a);
    addAgent("b", b);
    addAgent("a2", a);
  }
  RecordingAgent* a;
  RecordingAgent* b;
};

class TwoAgentFactory : public HandlerFactory {
 public:
  explicit TwoAgentFactory(Journal& journal) : m_journal(journal) {}
  // Keeps a plain pointer for the tests while the caller receives the handler to own. Each new
  // connection overwrites last, so a test that needs an earlier handler must save the pointer
  // first.
  DataHandler* newHandler(ConnectionHandler& connection) override {
    last = new TwoAgentHandler(connection, m_journal);
    return last;
  }
  TwoAgentHandler* last = nullptr;

 private:
  Journal& m_journal;
};

class RequestDriverTest : public ::testing::Test {
 protected:
  // Never initialised: these agents do not touch the store.
  char clientName[sizeof "driver-test"] = "driver-test";
  TOVClient client{clientName, 0};
  GUIDataServer server{client};
  ConnectionManager manager{server};
  Journal journal;
  TwoAgentFactory factory{journal};
  RequestDriver driver{manager};

  // Must run before openConnection, since the handlers of a connection are made when it is opened.
  void SetUp() override { manager.addDataHandlerFactory(&factory); }
};

TEST_F(RequestDriverTest, GetRunsEachAgentsOperationsInOrderOfItsFirstName) {
  auto connection = driver.openConnection(0);
  // B comes first because b is named first, and A's two names are gathered into one run. The
  // repeated b gives a second preProcessGet but no second processGet, while the unregistered name
  // reaches no agent.
  RequestResult result = connection->get({"b", "a1", "nobody", "a2", "b"});

  EXPECT_EQ(journal,
            (Journal{"B.initialize", "B.preProcessGet:b", "B.preProcessGet:b", "B.processGet",
                     "B.postProcessGet", "A.initialize", "A.preProcessGet:a1", "A.preProcessGet:a2",
                     "A.processGet", "A.postProcessGet"}));
  EXPECT_EQ(result.pairs,
            (std::vector<NameValue>{{"B", "v"}, {"post", "B"}, {"A", "v"}, {"post", "A"}}));
  // One entry per name handed over, duplicates included: b, b, a1, a2. The process list below has
  // one entry per agent instead.
  ASSERT_EQ(result.preProcess.size(), 4u);
  EXPECT_EQ(result.preProcess[0].name, "b");
  EXPECT_EQ(result.preProcess[2].name, "a1");
  EXPECT_EQ(result.preProcess[3].name, "a2");
  ASSERT_EQ(result.process.size(), 2u);
  EXPECT_EQ(result.process[0].name, "B");
  EXPECT_EQ(result.process[0].status, 5);
  EXPECT_EQ(result.unknownNames, (std::vector<std::string>{"nobody"}));
  EXPECT_FALSE(result.failed());
}

TEST_F(RequestDriverTest, SetPassesEveryNameWithItsTokensAndReportsStatusWords) {
  auto connection = driver.openConnection(2);
  // An agent status other than 1 is only reported: A still goes through processSet and
  // postProcessSet in the journal below.
  factory.last->a->preStatus = 2;
  // The first a1 is followed by b and another a1, so A is called twice for a1 before B starts.
  RequestResult result = connection->set({{"a1", {"x", "y"}}, {"b", {}}, {"a1", {"z"}}});

  EXPECT_EQ(journal, (Journal{"A.initialize", "A.preProcessSet:a1", "A.preProcessSet:a1",
                              "A.processSet", "A.postProcessSet", "B.initialize",
                              "B.preProcessSet:b", "B.processSet", "B.postProcessSet"}));
  // B is asked only about b, yet it sees the whole request's map, a1 included.
  const TokenMap& tokens = factory.last->b->seenTokens;
  ASSERT_EQ(tokens.count("a1"), 1u);
  ASSERT_EQ(tokens.at("a1").size(), 1u);  // a name given twice keeps its last list
  EXPECT_EQ(tokens.at("a1")[0].toString(), "z");
  ASSERT_EQ(tokens.count("b"), 1u);
  // A name sent without values stays in the map with an empty list.
  EXPECT_TRUE(tokens.at("b").empty());
  ASSERT_EQ(result.preProcess.size(), 3u);
  EXPECT_EQ(result.preProcess[0].status, 2);
  EXPECT_EQ(result.preProcess[2].status, 1);
  ASSERT_EQ(result.process.size(), 2u);
  EXPECT_EQ(result.process[1].status, 7);
  EXPECT_EQ(connection->getConnectionHandler().getPrivileges(), 2);
}

TEST_F(RequestDriverTest, AnExceptionEndsTheRequestAndIsRecorded) {
  struct Case {
    const char* throwAt;  // operation of agent A
    std::function<void()> thrower;
    RequestExceptionKind kind;
    std::string message;
    // Together with name this says where the request stopped: a request name during
    // pre-processing, the agent's name in the other stages.
    RequestStage stage;
    const char* name;
    Journal calls;
    size_t pairs;
  };
  const Case cases[] = {
      {"preProcessSet:a2",
       [] { throw SecurityException("Insufficient %s.", "privileges"); },
       RequestExceptionKind::Security,
       "Insufficient privileges.",
       RequestStage::PreProcess,
       "a2",
       {"A.initialize", "A.preProcessSet:a1", "A.preProcessSet:a2"},
       0},
      {"preProcessSet:a1",
       [] { throw NumberFormatException("abc"); },
       RequestExceptionKind::NumberFormat,
       NumberFormatException("abc").getMessage(),
       RequestStage::PreProcess,
       "a1",
       {"A.initialize", "A.preProcessSet:a1"},
       0},
      {"processSet",
       [] { throw "store failure"; },
       RequestExceptionKind::StoreText,
       "store failure",
       RequestStage::Process,
       "A",
       {"A.initialize", "A.preProcessSet:a1", "A.preProcessSet:a2", "A.processSet"},
       0},
      {"initialize",
       [] { throw "early"; },
       RequestExceptionKind::StoreText,
       "early",
       RequestStage::Initialize,
       "A",
       {"A.initialize"},
       0},
      {"postProcessSet",
       [] { throw SecurityException("late"); },
       RequestExceptionKind::Security,
       "late",
       RequestStage::PostProcess,
       "A",
       {"A.initialize", "A.preProcessSet:a1", "A.preProcessSet:a2", "A.processSet",
        "A.postProcessSet"},
       0},
  };
  // Every round opens its own connection, so no agent carries a thrower over from the round
  // before; the shared journal has to be cleared by hand.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.throwAt);
    journal.clear();
    auto connection = driver.openConnection(2);
    // Set after openConnection, because that call has just replaced last with the new handler.
    factory.last->a->throwAt = c.throwAt;
    factory.last->a->thrower = c.thrower;
    // "b" comes after a2 and belongs to the other agent: none of it may run.
    RequestResult result = connection->set({{"a1", {"1"}}, {"a2", {"2"}}, {"b", {"3"}}});
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.exception.kind, c.kind);
    EXPECT_EQ(result.exception.message, c.message);
    EXPECT_EQ(result.exception.stage, c.stage);
    EXPECT_EQ(result.exception.name, c.name);
    EXPECT_EQ(journal, c.calls);
  }
}

TEST_F(RequestDriverTest, AGetKeepsThePairsWrittenBeforeTheException) {
  auto connection = driver.openConnection(0);
  factory.last->b->throwAt = "postProcessGet";
  factory.last->b->thrower = [] { throw "gone"; };
  RequestResult result = connection->get({"a1", "b"});
  // A finished completely and B had written its process pair before throwing, so three of the four
  // possible pairs remain.
  EXPECT_EQ(result.pairs, (std::vector<NameValue>{{"A", "v"}, {"post", "A"}, {"B", "v"}}));
  // Only A's post-processing returned; the call that threw leaves no status.
  EXPECT_EQ(result.postProcess.size(), 1u);
  EXPECT_EQ(result.exception.stage, RequestStage::PostProcess);
  // The next request starts clean.
  factory.last->b->throwAt.clear();
  // Pairs and exception from the failed request must not leak into this one on the same
  // connection.
  RequestResult next = connection->get({"a1"});
  EXPECT_FALSE(next.failed());
  EXPECT_EQ(next.pairs, (std::vector<NameValue>{{"A", "v"}, {"post", "A"}}));
}

TEST_F(RequestDriverTest, OtherExceptionsPassThroughToTheCaller) {
  auto connection = driver.openConnection(0);
  factory.last->a->throwAt = "processGet";
  factory.last->a->thrower = [] { throw std::runtime_error("not ours"); };
  // Only security errors, number format errors and thrown C strings are turned into a result.
  // Anything else must reach the caller of get.
  EXPECT_THROW(connection->get({"a1"}), std::runtime_error);
}

TEST_F(RequestDriverTest, EachConnectionGetsItsOwnHandlerFromEveryFactory) {
  Journal other;
  TwoAgentFactory second(other);
  manager.addDataHandlerFactory(&second);
  auto one = driver.openConnection(0);
  // Saved now, because opening the second connection overwrites last.
  TwoAgentHandler* first = factory.last;
  auto two = driver.openConnection(0);
  // One handler per registered factory, in the order the factories were added.
  ASSERT_EQ(one->getHandlers().size(), 2u);
  EXPECT_EQ(one->getHandlers()[0].get(), first);
  EXPECT_NE(two->getHandlers()[0].get(), first);
  EXPECT_EQ(&first->getConnectionHandler(), &one->getConnectionHandler());
  // The first factory's handler knows "a1": the second one's never sees it.
  one->get({"a1"});
  // Both handlers register a1, but the first match takes the name. The second handler's agents are
  // not even initialised, or the journal would show it.
  EXPECT_TRUE(other.empty());
}

TEST(RequestDriverNames, KindsAndStagesHaveReportNames) {
  EXPECT_STREQ(requestExceptionKindName(RequestExceptionKind::Security), "SecurityException");
  EXPECT_STREQ(requestExceptionKindName(RequestExceptionKind::NumberFormat),
               "NumberFormatException");
  // The one kind not named after an exception class, as it stands for a thrown C string.
  EXPECT_STREQ(requestExceptionKindName(RequestExceptionKind::StoreText), "store text");
  EXPECT_STREQ(requestExceptionKindName(RequestExceptionKind::None), "none");
  EXPECT_STREQ(requestStageName(RequestStage::PreProcess), "preProcess");
  EXPECT_STREQ(requestStageName(RequestStage::Process), "process");
  EXPECT_STREQ(requestStageName(RequestStage::PostProcess), "postProcess");
  EXPECT_STREQ(requestStageName(RequestStage::Initialize), "initialize");
}

}  // namespace
