#include "host/redfish/Registries.h"

#include <vector>

#include "host/redfish/Events.h"
#include "host/redfish/Messages.h"

namespace redfish {

namespace {

struct RegistryInfo {
  const char* prefix;
  const char* version;  // the whole version of the file the table was taken from
  const char* name;
  const char* description;
  const std::vector<MessageDefinition>& (*definitions)();
};

const RegistryInfo kRegistries[] = {
    {"Base", "1.22.1", "Base Message Registry",
     "This registry defines the base messages for Redfish.", baseMessageDefinitions},
    {"ResourceEvent", "1.4.3", "Resource Event Message Registry",
     "This registry defines the messages to use for resource events.", resourceEventDefinitions},
};

const RegistryInfo* findRegistry(const std::string& id) {
  for (const RegistryInfo& registry : kRegistries) {
    if (id == registry.prefix)
      return &registry;
  }
  return nullptr;
}

std::string fileName(const RegistryInfo& registry) {
  return std::string(registry.prefix) + "." + registry.version + ".json";
}

// "1.22" of "1.22.1": the part a MessageId carries.
std::string majorMinor(const char* version) {
  const std::string text = version;
  return text.substr(0, text.rfind('.'));
}

}  // namespace

std::string registriesUri() {
  return "/redfish/v1/Registries";
}

nlohmann::json registryCollectionJson() {
  nlohmann::json members = nlohmann::json::array();
  for (const RegistryInfo& registry : kRegistries)
    members.push_back({{"@odata.id", registriesUri() + "/" + registry.prefix}});
  return {{"@odata.id", registriesUri()},
          {"@odata.type", "#MessageRegistryFileCollection.MessageRegistryFileCollection"},
          {"Name", "Message Registry File Collection"},
          {"Members", members},
          {"Members@odata.count", members.size()}};
}

nlohmann::json registryFileJson(const std::string& id) {
  const RegistryInfo* registry = findRegistry(id);
  if (!registry)
    return nullptr;
  const std::string uri = registriesUri() + "/" + registry->prefix;
  return {
      {"@odata.id", uri},
      {"@odata.type", "#MessageRegistryFile.v1_1_5.MessageRegistryFile"},
      {"Id", registry->prefix},
      {"Name", std::string(registry->name) + " File"},
      {"Languages", {"en"}},
      {"Registry", std::string(registry->prefix) + "." + majorMinor(registry->version)},
      {"Location",
       {{{"Language", "en"},
         {"PublicationUri", "https://redfish.dmtf.org/registries/" + fileName(*registry)},
         {"Uri", uri + "/" + fileName(*registry)}}}},
  };
}

nlohmann::json messageRegistryJson(const std::string& id, const std::string& file) {
  const RegistryInfo* registry = findRegistry(id);
  if (!registry || file != fileName(*registry))
    return nullptr;
  nlohmann::json messages = nlohmann::json::object();
  for (const MessageDefinition& d : registry->definitions()) {
    nlohmann::json message = {
        {"Description", d.description},   {"Message", d.message},
        {"Severity", d.severity},         {"MessageSeverity", d.severity},
        {"NumberOfArgs", d.numberOfArgs}, {"Resolution", d.resolution},
    };
    messages[d.key] = message;
  }
  return {
      {"@odata.type", "#MessageRegistry.v1_7_0.MessageRegistry"},
      {"Id", std::string(registry->prefix) + "." + registry->version},
      {"Name", registry->name},
      {"Language", "en"},
      {"Description", registry->description},
      {"RegistryPrefix", registry->prefix},
      {"RegistryVersion", registry->version},
      {"OwningEntity", "DMTF"},
      {"Messages", messages},
  };
}

}  // namespace redfish
