// The service's Base messages against the registry they come from.
#include <gtest/gtest.h>

#include "host/redfish/Events.h"
#include "host/redfish/Messages.h"
#include "tests/host/redfish/Material.h"

using nlohmann::json;

namespace {

// Checks the texts and structure of the service's messages, partly against the published registry
// files and partly against fixed expectations. The two registry tests skip when the material
// folder is absent, while the others need no files. Together they cover the path of a message: its
// definition, the filling in of its arguments, the pointers naming the properties concerned, and
// the error body that wraps it.
TEST(MessagesTest, EveryDefinitionIsWordForWordTheRegistrys) {
  RP_SKIP_WITHOUT_MATERIAL();
  json registry = materialJson("registries/Base.1.22.1.json");
  ASSERT_TRUE(registry.is_object()) << "no Base registry under " << materialFolder();
  EXPECT_EQ(registry["RegistryPrefix"], "Base");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // 1.22.1 passes, 1.23.0 does not.
  EXPECT_EQ(registry["RegistryVersion"].get<std::string>().rfind("1.22.", 0), 0u);
  for (const redfish::MessageDefinition& d : redfish::baseMessageDefinitions()) {
    SCOPED_TRACE(d.key);
    // ASSERT, because the const lookup below needs the key to exist.
    ASSERT_TRUE(registry["Messages"].contains(d.key));
    const json& m = registry["Messages"][d.key];
    EXPECT_EQ(m["Message"], d.message);
    EXPECT_EQ(m["MessageSeverity"], d.severity);
    EXPECT_EQ(m["NumberOfArgs"], d.numberOfArgs);
    EXPECT_EQ(m["Resolution"], d.resolution);
    EXPECT_EQ(m["Description"], d.description);
  }
}

TEST(MessagesTest, ResourceChangedIsTheEventRegistrys) {
  RP_SKIP_WITHOUT_MATERIAL();
  json registry = materialJson("registries/ResourceEvent.1.4.3.json");
  ASSERT_TRUE(registry.is_object());
  // The settings given are just enough to get one event; only its message fields are compared.
  json event = redfish::changeEvent(redfish::ServiceConfig{}, {}, {{"kvmPort", "1"}}, 1, "t");
  const json& record = event["Events"][0];
  const json& m = registry["Messages"]["ResourceChanged"];
  EXPECT_EQ(record["MessageId"], "ResourceEvent.1.4.ResourceChanged");
  EXPECT_EQ(record["Message"], m["Message"]);
  EXPECT_EQ(record["MessageSeverity"], m["MessageSeverity"]);
  EXPECT_EQ(record["Resolution"], m["Resolution"]);
}

TEST(MessagesTest, ArgumentsAreFilledInOrderAndNotRescanned) {
  // The first argument itself contains %2. If the filled-in text were scanned again, it would turn
  // into '#/A odd'.
  json m = redfish::baseMessage("PropertyValueTypeError", {"%2 odd", "#/A"}, {"#/A"});
  EXPECT_EQ(m["Message"],
            "The value '%2 odd' for the property #/A is not a type that the "
            "property can accept.");
  EXPECT_EQ(m["MessageId"], "Base.1.22.PropertyValueTypeError");
  EXPECT_EQ(m["MessageArgs"], json::array({"%2 odd", "#/A"}));
  EXPECT_EQ(m["RelatedProperties"], json::array({"#/A"}));
  EXPECT_FALSE(redfish::baseMessage("Success").contains("RelatedProperties"));
  // PropertyUnknown exists but takes an argument, and none is given; the next line asks for a key
  // that does not exist. Both throw.
  EXPECT_THROW(redfish::baseMessage("PropertyUnknown"), std::logic_error);
  EXPECT_THROW(redfish::baseMessage("NoSuchMessage"), std::logic_error);
}

TEST(MessagesTest, PointersEscapeAsRfc6901Says) {
  EXPECT_EQ(redfish::propertyPointer({"KVMIP", "Port"}), "#/KVMIP/Port");
  // The slash becomes ~1 and the tilde ~0, so neither is mistaken for a separator.
  EXPECT_EQ(redfish::propertyPointer({"a/b", "c~d"}), "#/a~1b/c~0d");
  EXPECT_EQ(redfish::propertyPointer({}), "#");
}

TEST(MessagesTest, TheErrorCodeIsTheOnlyMessageOrGeneralError) {
  json one = redfish::errorBody({redfish::baseMessage("MalformedJSON")});
  EXPECT_EQ(one["error"]["code"], "Base.1.22.MalformedJSON");
  EXPECT_EQ(one["error"]["message"], one["error"]["@Message.ExtendedInfo"][0]["Message"]);
  json two = redfish::errorBody(
      {redfish::baseMessage("MalformedJSON"), redfish::baseMessage("NoOperation")});
  // With two messages no single one can stand for the error, so the code becomes the general one.
  EXPECT_EQ(two["error"]["code"], "Base.1.22.GeneralError");
  EXPECT_EQ(two["error"]["@Message.ExtendedInfo"].size(), 2u);
}

}  // namespace
