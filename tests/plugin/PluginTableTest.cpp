// Entry point, factory, handler registration and the property table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/PropertyInfo.h"
#include "plugin/RPHandler.h"
#include "plugin/RPHandlerFactory.h"
#include "plugin/RpAgent.h"
#include "plugin/rpHandlerInit.h"
#include "runtime/TOVClient.h"

namespace {

// Each member is built from the one before it, so the declaration order matters: the client must
// exist before the server and the server before the connection. Destruction runs the other way.
class PluginTableTest : public ::testing::Test {
 protected:
  char clientName[sizeof "table-test"] = "table-test";
  TOVClient client{clientName, 0};
  GUIDataServer server{client};
  ConnectionHandler connection{server, 2};
};

TEST_F(PluginTableTest, EntryPointRegistersOneFactoryThatMakesDistinctHandlers) {
  ConnectionManager manager(server);
  rpHandlerInit(&manager);
  ASSERT_EQ(manager.getFactories().size(), 1u);
  HandlerFactory* factory = manager.getFactories()[0];
  // The caller owns what newHandler returns, so each handler goes straight into a unique_ptr.
  std::unique_ptr<DataHandler> one(factory->newHandler(connection));
  std::unique_ptr<DataHandler> two(factory->newHandler(connection));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one.get(), two.get());
  EXPECT_NE(dynamic_cast<RPHandler*>(one.get()), nullptr);
  // Each handler has an agent of its own, so two handlers do not share one agent's queue.
  EXPECT_NE(one->findAgent("kvmPort"), two->findAgent("kvmPort"));
  // Compares addresses: the handler must refer to the connection it was given, not to a copy.
  EXPECT_EQ(&one->getConnectionHandler(), &connection);
}

TEST_F(PluginTableTest, HandlerRegistersOneAgentUnderTheEightNamesInOrder) {
  RPHandler handler(connection);
  const auto& registrations = handler.getRegistrations();
  std::vector<std::string> names;
  for (const auto& registration : registrations)
    names.push_back(registration.first);
  // The order of registration is checked as well as the names; it differs from the order of the
  // rows in the next test.
  EXPECT_EQ(names, (std::vector<std::string>{"kvmEncEnabled", "kvmEnabled", "kvmMaxSessions",
                                             "kvmPort", "vmMaxSessions", "vmEncEnabled",
                                             "vmEnabled", "lowPowerUsbEnabled"}));
  ASSERT_NE(dynamic_cast<RpAgent*>(registrations[0].second), nullptr);
  for (const auto& registration : registrations) {
    // Equal pointers show that the eight names lead to one agent and not to eight equal ones.
    EXPECT_EQ(registration.second, registrations[0].second) << registration.first;
  }
  EXPECT_EQ(registrations[0].second->getName(), "RpAgent");
}

TEST_F(PluginTableTest, AgentHoldsExactlyTheEightRecords) {
  struct Row {
    const char* name;
    const char* key;
    int type;
  };
  // The type goes with the word inside the key: 1 for str, 2 for int and 3 for bool.
  const Row rows[] = {
      {"kvmEnabled", "vkvm_bool_enabled", 3},
      {"kvmMaxSessions", "rp_int_max_kvm_sessions", 2},
      {"kvmPort", "rp_int_kelm_port", 2},
      {"vmMaxSessions", "rp_int_max_vm_sessions", 2},
      {"kvmEncEnabled", "rp_str_video_encrypt", 1},
      {"vmEnabled", "vm_bool_enabled", 3},
      {"vmEncEnabled", "rp_str_media_encrypt", 1},
      {"lowPowerUsbEnabled", "rp_bool_low_power_usb_enabled", 3},
  };
  RPHandler handler(connection);
  // The unchecked cast relies on the handler registering an RpAgent, which the test above confirms
  // with a dynamic_cast.
  auto* agent = static_cast<RpAgent*>(handler.findAgent("kvmPort"));
  // The loop below finds missing or wrong records, but only this count would notice a ninth.
  EXPECT_EQ(agent->getProperties().size(), sizeof(rows) / sizeof(rows[0]));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PropertyInfo* record = agent->findProperty(row.name);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, row.name);
    EXPECT_EQ(record->key, row.key);
    EXPECT_EQ(record->type, row.type);
    EXPECT_EQ(record->access, 2);
    EXPECT_EQ(record->defaultText, "");
    EXPECT_EQ(record->helpText, "");
  }
  // Names must match exactly, with case and spaces counting. The last one is the store key of
  // vmEnabled, which must not work as a property name.
  for (const char* other : {"kvmport", "KVMPORT", "kvmPort ", " kvmPort", "", "vm_bool_enabled"}) {
    EXPECT_EQ(agent->findProperty(other), nullptr) << "'" << other << "'";
  }
  // Making a handler and looking up properties must leave no work queued.
  EXPECT_TRUE(agent->getQueue().empty());
}

}  // namespace
