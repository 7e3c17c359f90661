// The agent base's value helpers, the handler's ownership of its agents and
// the security exception's message.
#include "platform/dataserver/DataAgent.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/SecurityException.h"
#include "runtime/NumberFormatException.h"
#include "runtime/TOVClient.h"

namespace {

// Checks agents, their handler and the small value types around them without any network traffic.
// The fixture builds the chain the agents live in: a client, a server on that client, a connection
// on the server, a handler on the connection and an agent on the handler. Each link is constructed
// from the one before, so the members must stay in this order; C++ builds them top down and
// destroys them in reverse. The client is never initialised here, because the helpers under test
// work on token maps alone.
class DataAgentTest : public ::testing::Test {
 protected:
  char clientName[sizeof "agent-test"] = "agent-test";
  TOVClient client{clientName, 0};
  GUIDataServer server{client};
  ConnectionHandler connection{server, 0};
  DataHandler handler{connection};
  DataAgent agent{"Plain", handler};
};

// Builds a request map holding one name. The subscript creates the entry even when texts is empty,
// so a name without tokens differs from a name that is absent; setInt has to answer false to both.
TokenMap tokensOf(const std::string& name, const std::vector<std::string>& texts) {
  TokenMap tokens;
  std::vector<RequestToken>& list = tokens[name];
  for (const std::string& text : texts)
    list.emplace_back(text);
  return tokens;
}

TEST_F(DataAgentTest, SetIntTakesTheFirstTokenAsANumber) {
  struct Case {
    std::vector<std::string> tokens;
    bool found;
    int expected;  // 99: left unchanged
  };
  // Hexadecimal is accepted (0x1BB = 443), reading stops at the first character that is no digit
  // (4x gives 4), and tokens after the first are ignored.
  const Case cases[] = {
      {{"443"}, true, 443}, {{"0x1BB"}, true, 443}, {{"4x"}, true, 4},
      {{"-1"}, true, -1},   {{"7", "8"}, true, 7},  {{}, false, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens.empty() ? "(no token)" : c.tokens[0]);
    int value = 99;
    EXPECT_EQ(agent.setInt(tokensOf("p", c.tokens), value, "p"), c.found);
    EXPECT_EQ(value, c.expected);
  }
  // The map holds "p" but "q" is asked for: an absent name also returns false and leaves the 99
  // alone.
  int value = 99;
  EXPECT_FALSE(agent.setInt(tokensOf("p", {"1"}), value, "q"));
  EXPECT_EQ(value, 99);
}

TEST_F(DataAgentTest, SetBooleanStoresTheTruthOfTheNumber) {
  struct Case {
    const char* token;
    signed char expected;
  };
  const Case cases[] = {{"1", 1}, {"0", 0}, {"5", 1}, {"-1", 1}, {"0x0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // 42 is neither 0 nor 1, so a call that stored nothing could not pass for a correct result.
    signed char flag = 42;
    EXPECT_TRUE(agent.setBoolean(tokensOf("p", {c.token}), flag, "p"));
    EXPECT_EQ(flag, c.expected);
  }
}

TEST_F(DataAgentTest, AValueThatIsNoNumberThrowsInsteadOfBecomingZero) {
  int value = 99;
  EXPECT_THROW(agent.setInt(tokensOf("p", {"abc"}), value, "p"), NumberFormatException);
  // The exception must come before the store, so the caller's variable keeps its old value.
  EXPECT_EQ(value, 99);
  signed char flag = 42;
  EXPECT_THROW(agent.setBoolean(tokensOf("p", {""}), flag, "p"), NumberFormatException);
  EXPECT_EQ(flag, 42);
}

TEST_F(DataAgentTest, BaseOperationsReturnOne) {
  agent.initialize();
  TokenMap none;
  EXPECT_EQ(agent.preProcessGet("x", ""), 1);
  EXPECT_EQ(agent.processGet(), 1);
  EXPECT_EQ(agent.postProcessGet(connection), 1);
  EXPECT_EQ(agent.preProcessSet("x", none), 1);
  EXPECT_EQ(agent.processSet(), 1);
  EXPECT_EQ(agent.postProcessSet(connection, none), 1);
  EXPECT_EQ(agent.getName(), "Plain");
}

// Tells its owner when it is destroyed; a second delete would be caught by
// AddressSanitizer.
class WatchedAgent : public DataAgent {
 public:
  // The flag is held by reference and written in the destructor, so it must outlive the agent.
  WatchedAgent(DataHandler& handler, bool& destroyed)
      : DataAgent("Watched", handler), m_destroyed(destroyed) {}
  ~WatchedAgent() override { m_destroyed = true; }

 private:
  bool& m_destroyed;
};

TEST(DataHandlerTest, DestroysAnAgentUnderSeveralNamesOnce) {
  char clientName[sizeof "handler-test"] = "handler-test";
  TOVClient client{clientName, 0};
  GUIDataServer server{client};
  ConnectionHandler connection{server, 2};
  bool destroyed = false;
  {
    // The inner block ends the handler's life before the flag is read; the flag and the connection
    // are declared outside it and survive.
    DataHandler handler(connection);
    // Allocated with new and never deleted here, because the handler takes ownership in addAgent.
    auto* agent = new WatchedAgent(handler, destroyed);
    handler.addAgent("one", agent);
    handler.addAgent("two", agent);
    EXPECT_EQ(handler.findAgent("two"), agent);
    EXPECT_EQ(handler.findAgent("three"), nullptr);
    // Lookup is case-sensitive: "One" does not find "one".
    EXPECT_EQ(handler.findAgent("One"), nullptr);
    // Registrations count names, not agents, and keep the order of the addAgent calls: two entries
    // for one object.
    ASSERT_EQ(handler.getRegistrations().size(), 2u);
    EXPECT_EQ(handler.getRegistrations()[1].first, "two");
    EXPECT_EQ(&handler.getConnectionHandler(), &connection);
  }
  EXPECT_TRUE(destroyed);
}

TEST(SecurityExceptionTest, FormatsItsMessage) {
  struct Case {
    SecurityException thrown;
    const char* message;
  };
  const Case cases[] = {
      {SecurityException("Insufficient privileges."), "Insufficient privileges."},
      {SecurityException("user %s lacks bit %d", "web", 2), "user web lacks bit 2"},
      {SecurityException("%s", ""), ""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(c.thrown.getMessage(), c.message);
}

TEST(DataSocketTest, HandsOverPairsInOrderOnce) {
  DataSocket socket;
  EXPECT_EQ(socket.writeNameValue("a", "1"), 0);
  socket.writeNameValue("b", "");
  EXPECT_EQ(socket.takePairs(), (std::vector<NameValue>{{"a", "1"}, {"b", ""}}));
  // Taking the pairs empties the socket, so a second take finds nothing.
  EXPECT_TRUE(socket.takePairs().empty());
}

}  // namespace
