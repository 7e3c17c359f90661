// The message registries the service serves: each registry its messages
// come from, where the DMTF publishes it, and a local copy of the part the
// service uses that is word for word the published one.
#include <gtest/gtest.h>

#include "tests/host/redfish/Material.h"
#include "tests/host/redfish/ServiceFixture.h"

using nlohmann::json;

namespace {

class RegistriesTest : public ServiceFixture {};

TEST_F(RegistriesTest, TheServiceRootLinksTheRegistriesOfBaseAndResourceEvent) {
  const json root = bodyOf(get("/redfish/v1/", std::nullopt));
  ASSERT_EQ(root["Registries"]["@odata.id"], "/redfish/v1/Registries");
  const json registries = bodyOf(get("/redfish/v1/Registries"));
  EXPECT_EQ(registries["Members"], json::parse(R"([{"@odata.id": "/redfish/v1/Registries/Base"},
                            {"@odata.id": "/redfish/v1/Registries/ResourceEvent"}])"));
  EXPECT_EQ(registries["Members@odata.count"], 2);
  EXPECT_EQ(get("/redfish/v1/Registries", std::nullopt).status, 401);
  EXPECT_EQ(get("/redfish/v1/Registries/Task").status, 404);
  EXPECT_EQ(get("/redfish/v1/Registries/Base/Base.1.21.0.json").status, 404);
}

// Every message the service sends, from either registry, is in the local
// copy exactly as the published registry has it.
TEST_F(RegistriesTest, EachLocalCopyHoldsThePublishedTextOfEveryMessageUsed) {
  struct Case {
    const char* id;
    const char* registry;  // "Base.1.22" as MessageIds carry it
    const char* material;
  };
  const Case cases[] = {
      {"Base", "Base.1.22", "registries/Base.1.22.1.json"},
      {"ResourceEvent", "ResourceEvent.1.4", "registries/ResourceEvent.1.4.3.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const json file = bodyOf(get(std::string("/redfish/v1/Registries/") + c.id));
    EXPECT_EQ(file["Registry"], c.registry);
    ASSERT_EQ(file["Location"].size(), 1u);
    const json& location = file["Location"][0];
    const std::string published = location["PublicationUri"];
    const std::string name = published.substr(published.rfind('/') + 1);
    EXPECT_EQ(published, "https://redfish.dmtf.org/registries/" + name);
    EXPECT_EQ(name, std::string(c.material).substr(std::string(c.material).find('/') + 1));
    const http::Response local = get(location["Uri"]);
    ASSERT_EQ(local.status, 200) << location;
    const json copy = bodyOf(local);
    EXPECT_EQ(copy["RegistryPrefix"], c.id);

    const json registry = materialJson(c.material);
    if (!registry.is_object())
      GTEST_SKIP() << "no " << c.material << " under " << RP_REDFISH_MATERIAL;
    for (const char* key : {"Id", "RegistryPrefix", "RegistryVersion", "OwningEntity", "Language"})
      EXPECT_EQ(copy[key], registry[key]) << key;
    ASSERT_FALSE(copy["Messages"].empty());
    for (const auto& message : copy["Messages"].items()) {
      ASSERT_TRUE(registry["Messages"].contains(message.key())) << message.key();
      const json& original = registry["Messages"][message.key()];
      for (const char* key :
           {"Description", "Message", "MessageSeverity", "NumberOfArgs", "Resolution"})
        EXPECT_EQ(message.value()[key], original[key]) << message.key() << " " << key;
    }
  }
  // The messages sent are the ones served.
  const json base = bodyOf(get("/redfish/v1/Registries/Base/Base.1.22.1.json"));
  for (const char* key : {"PropertyUnknown", "MaximumErrorsExceeded", "NoOperation"})
    EXPECT_TRUE(base["Messages"].contains(key)) << key;
}

}  // namespace
