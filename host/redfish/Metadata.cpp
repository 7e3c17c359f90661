#include "host/redfish/Metadata.h"

#include "host/redfish/EmbeddedSchemas.h"
#include "host/redfish/Registries.h"
#include "host/redfish/Resources.h"

namespace redfish {

namespace {

const char kDmtf[] = "http://redfish.dmtf.org/schemas/v1/";

// "Manager" with "v1_24_0" gives the file Manager_v1.xml and the namespaces Manager and
// Manager.v1_24_0. Collections pass an empty version and get the first namespace alone, because
// their type names carry no version.
SchemaReference dmtf(const std::string& family, const std::string& version) {
  SchemaReference reference{kDmtf + family + "_v1.xml", {family}};
  if (!version.empty())
    reference.namespaces.push_back(family + "." + version);
  return reference;
}

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole text comes back.
std::string lastSegment(const std::string& uri) {
  return uri.substr(uri.rfind('/') + 1);
}

}  // namespace

const std::vector<SchemaReference>& schemaReferences() {
  static const std::vector<SchemaReference> references = {
      dmtf("ServiceRoot", "v1_20_0"),
      dmtf("ManagerCollection", ""),
      dmtf("Manager", "v1_24_0"),
      dmtf("ManagerNetworkProtocol", "v1_12_0"),
      dmtf("SessionService", "v1_2_0"),
      dmtf("SessionCollection", ""),
      dmtf("Session", "v1_8_0"),
      dmtf("AccountService", "v1_18_1"),
      dmtf("ManagerAccountCollection", ""),
      dmtf("ManagerAccount", "v1_14_1"),
      dmtf("RoleCollection", ""),
      dmtf("Role", "v1_3_3"),
      dmtf("EventService", "v1_12_0"),
      dmtf("EventDestinationCollection", ""),
      dmtf("EventDestination", "v1_16_0"),
      dmtf("Event", "v1_13_0"),
      dmtf("CertificateCollection", ""),
      dmtf("Certificate", "v1_11_0"),
      dmtf("JsonSchemaFileCollection", ""),
      dmtf("JsonSchemaFile", "v1_1_5"),
      dmtf("MessageRegistryFileCollection", ""),
      dmtf("MessageRegistryFile", "v1_1_5"),
      dmtf("MessageRegistry", "v1_7_0"),
      dmtf("Message", "v1_3_0"),
      dmtf("Resource", "v1_23_0"),
      dmtf("Privileges", "v1_0_6"),
      {oemCsdlUri(), {"RemotePresenceManager", "RemotePresenceManager.v1_0_0"}},
  };
  return references;
}

std::string metadataXml() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<edmx:Edmx xmlns:edmx=\"http://docs.oasis-open.org/odata/ns/edmx\" Version=\"4.0\">\n";
  for (const SchemaReference& reference : schemaReferences()) {
    // Addresses and namespaces go in without XML escaping, so table entries must hold no quote,
    // ampersand or angle bracket.
    xml += "  <edmx:Reference Uri=\"" + reference.uri + "\">\n";
    for (const std::string& ns : reference.namespaces)
      xml += "    <edmx:Include Namespace=\"" + ns + "\"/>\n";
    xml += "  </edmx:Reference>\n";
  }
  // The container extends the ServiceRoot version that the table includes; change both at once, or
  // the document extends a namespace it does not reference.
  xml +=
      "  <edmx:DataServices>\n"
      "    <Schema xmlns=\"http://docs.oasis-open.org/odata/ns/edm\" Namespace=\"Service\">\n"
      "      <EntityContainer Name=\"Service\" Extends=\"ServiceRoot.v1_20_0.ServiceContainer\"/>\n"
      "    </Schema>\n"
      "  </edmx:DataServices>\n"
      "</edmx:Edmx>\n";
  return xml;
}

nlohmann::json odataServiceJson() {
  auto singleton = [](const char* name, const std::string& url) {
    return nlohmann::json{{"name", name}, {"kind", "Singleton"}, {"url", url}};
  };
  return {
      {"@odata.context", "/redfish/v1/$metadata"},
      {"value",
       {singleton("Service", serviceRootUri()), singleton("Managers", managersUri()),
        singleton("SessionService", "/redfish/v1/SessionService"),
        singleton("AccountService", "/redfish/v1/AccountService"),
        singleton("EventService", eventServiceUri()), singleton("JsonSchemas", jsonSchemasUri()),
        singleton("Registries", registriesUri()), singleton("Sessions", sessionsUri())}}};
}

// The result points to a static that lives as long as the program, so the caller must not free it.
// Names match exactly, upper and lower case included.
const ServedFile* schemaFile(const std::string& name) {
  static const ServedFile jsonSchema{"application/json;charset=utf-8", kOemJsonSchemaText};
  static const ServedFile csdl{"application/xml;charset=utf-8", kOemCsdlText};
  if (name == lastSegment(oemJsonSchemaUri()))
    return &jsonSchema;
  if (name == lastSegment(oemCsdlUri()))
    return &csdl;
  return nullptr;
}

}  // namespace redfish
