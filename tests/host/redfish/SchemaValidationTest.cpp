// Every payload of the service, taken from the service itself over a fake
// backend, validated against the DMTF's JSON schemas with their own
// validator (validate.py, Debian's python3-jsonschema), our extension
// against its own schema, and $metadata against the CSDL files it names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/http/TlsCertificate.h"
#include "host/redfish/Events.h"
#include "host/redfish/Metadata.h"
#include "tests/host/redfish/Material.h"
#include "tests/host/redfish/ServiceFixture.h"
#include "tests/host/support/HostProcess.h"
#include "tests/support/TempDir.h"

using nlohmann::json;

namespace {

// Each check in this file comes down to the exit status of a script run by this interpreter. The
// path is absolute, so the tests do not depend on PATH, and SetUp asserts that the file exists
// before a test body uses it.
const char kPython[] = "/usr/bin/python3";

// What a case changes in the fake backend before its request is sent. NegativeLimit stores "-5" as
// kvmMaxSessions, ForcedReject makes the backend refuse kvmPort, and None leaves the state as
// SetUp built it.
enum class Setup { None, NegativeLimit, ForcedReject };

// One request together with the status and schema its answer must meet. Rows are filled by
// position and the last two fields have defaults, so most rows stop at the type, while a row that
// sets oem must spell out setup first.
struct PayloadCase {
  // Serves as the gtest name suffix and as the name of the payload's file. It may hold only
  // letters, digits and underscores and must be unique, because gtest aborts on an invalid or
  // repeated parameter name.
  const char* label;
  const char* method;
  const char* target;
  const char* body;
  // True sends the request as admin(), false sends it with no caller at all. The false rows are
  // the plain service root, the two logins that carry their credentials in the body, and the one
  // that expects 401.
  bool signedIn;
  int status;
  const char* schema;
  // The definition to validate against inside the schema file. It is mostly the resource's own
  // name, but one file can hold several: GenerateCSRResponse and CertificateService are both
  // looked up in CertificateService.v1_2_1.json.
  const char* type;
  Setup setup = Setup::None;
  // Also checks the payload with validate_oem.py, for Manager answers that carry the Oem part.
  bool oem = false;
};

// Each row runs as its own test on a new fixture, and the rows count on that:
// AccountRenamedAndDisabled turns oper into olga, yet AccountPatched further down still addresses
// oper. The Session row needs a session s1 to exist, hence the one SetUp creates. A PATCH that
// applies in part expects 200 and the resource's type, as in ManagerPartlyPatched, while
// ErrorNothingApplied, with a bad port and an unknown property, expects 400 and RedfishError.
const PayloadCase kCases[] = {
    {"ServiceRoot", "GET", "/redfish/v1/", "", false, 200, "ServiceRoot.v1_20_0.json",
     "ServiceRoot"},
    {"Managers", "GET", "/redfish/v1/Managers", "", true, 200, "ManagerCollection.json",
     "ManagerCollection"},
    {"Manager", "GET", kManager, "", true, 200, "Manager.v1_24_0.json", "Manager", Setup::None,
     true},
    {"ManagerNegativeLimit", "GET", kManager, "", true, 200, "Manager.v1_24_0.json", "Manager",
     Setup::NegativeLimit, true},
    {"NetworkProtocol", "GET", kNetworkProtocol, "", true, 200,
     "ManagerNetworkProtocol.v1_12_0.json", "ManagerNetworkProtocol"},
    {"SessionService", "GET", "/redfish/v1/SessionService", "", true, 200,
     "SessionService.v1_2_0.json", "SessionService"},
    {"SessionServicePatched", "PATCH", "/redfish/v1/SessionService",
     R"({"SessionTimeout":600,"ServiceEnabled":true})", true, 200, "SessionService.v1_2_0.json",
     "SessionService"},
    {"Sessions", "GET", "/redfish/v1/SessionService/Sessions", "", true, 200,
     "SessionCollection.json", "SessionCollection"},
    {"Session", "GET", "/redfish/v1/SessionService/Sessions/s1", "", true, 200,
     "Session.v1_8_0.json", "Session"},
    {"SessionCreated", "POST", "/redfish/v1/SessionService/Sessions",
     R"({"UserName":"oper","Password":"oper-secret"})", false, 201, "Session.v1_8_0.json",
     "Session"},
    {"AccountService", "GET", "/redfish/v1/AccountService", "", true, 200,
     "AccountService.v1_18_1.json", "AccountService"},
    {"Accounts", "GET", "/redfish/v1/AccountService/Accounts", "", true, 200,
     "ManagerAccountCollection.json", "ManagerAccountCollection"},
    {"Account", "GET", "/redfish/v1/AccountService/Accounts/oper", "", true, 200,
     "ManagerAccount.v1_14_1.json", "ManagerAccount"},
    {"AccountCreated", "POST", "/redfish/v1/AccountService/Accounts",
     R"({"UserName":"newbie","Password":"pass-word","RoleId":"Administrator"})", true, 201,
     "ManagerAccount.v1_14_1.json", "ManagerAccount"},
    {"AccountRenamedAndDisabled", "PATCH", "/redfish/v1/AccountService/Accounts/oper",
     R"({"UserName":"olga","Enabled":false,"Locked":false,"PasswordChangeRequired":true})", true,
     200, "ManagerAccount.v1_14_1.json", "ManagerAccount"},
    {"SessionCreatedPasswordChangeRequired", "POST", "/redfish/v1/SessionService/Sessions/Members",
     R"({"UserName":"viewer","Password":"viewer-secret"})", false, 201, "Session.v1_8_0.json",
     "Session"},
    {"AccountPatched", "PATCH", "/redfish/v1/AccountService/Accounts/oper",
     R"({"Password":"other-secret","Shoe":1})", true, 200, "ManagerAccount.v1_14_1.json",
     "ManagerAccount"},
    {"Roles", "GET", "/redfish/v1/AccountService/Roles", "", true, 200, "RoleCollection.json",
     "RoleCollection"},
    {"RoleAdministrator", "GET", "/redfish/v1/AccountService/Roles/Administrator", "", true, 200,
     "Role.v1_3_3.json", "Role"},
    {"RoleOperator", "GET", "/redfish/v1/AccountService/Roles/Operator", "", true, 200,
     "Role.v1_3_3.json", "Role"},
    {"RoleReadOnly", "GET", "/redfish/v1/AccountService/Roles/ReadOnly", "", true, 200,
     "Role.v1_3_3.json", "Role"},
    {"EventService", "GET", "/redfish/v1/EventService", "", true, 200, "EventService.v1_12_0.json",
     "EventService"},
    {"Subscriptions", "GET", "/redfish/v1/EventService/Subscriptions", "", true, 200,
     "EventDestinationCollection.json", "EventDestinationCollection"},
    {"JsonSchemas", "GET", "/redfish/v1/JsonSchemas", "", true, 200,
     "JsonSchemaFileCollection.json", "JsonSchemaFileCollection"},
    {"JsonSchemaFile", "GET", "/redfish/v1/JsonSchemas/RemotePresenceManager.v1_0_0", "", true, 200,
     "JsonSchemaFile.v1_1_5.json", "JsonSchemaFile"},
    {"Registries", "GET", "/redfish/v1/Registries", "", true, 200,
     "MessageRegistryFileCollection.json", "MessageRegistryFileCollection"},
    {"RegistryFileBase", "GET", "/redfish/v1/Registries/Base", "", true, 200,
     "MessageRegistryFile.v1_1_5.json", "MessageRegistryFile"},
    {"RegistryFileResourceEvent", "GET", "/redfish/v1/Registries/ResourceEvent", "", true, 200,
     "MessageRegistryFile.v1_1_5.json", "MessageRegistryFile"},
    {"RegistryBase", "GET", "/redfish/v1/Registries/Base/Base.1.22.1.json", "", true, 200,
     "MessageRegistry.v1_7_0.json", "MessageRegistry"},
    {"RegistryResourceEvent", "GET",
     "/redfish/v1/Registries/ResourceEvent/ResourceEvent.1.4.3.json", "", true, 200,
     "MessageRegistry.v1_7_0.json", "MessageRegistry"},
    // Answers shaped by a query are still payloads of their type.
    {"ServiceRootSelected", "GET", "/redfish/v1/?$select=UUID", "", true, 200,
     "ServiceRoot.v1_20_0.json", "ServiceRoot"},
    {"ServiceRootExpanded", "GET", "/redfish/v1/?$expand=*($levels=3)", "", true, 200,
     "ServiceRoot.v1_20_0.json", "ServiceRoot"},
    {"ManagerSelected", "GET", "/redfish/v1/Managers/bmc?$select=Status/State", "", true, 200,
     "Manager.v1_24_0.json", "Manager"},
    {"AccountsExpandedSelected", "GET",
     "/redfish/v1/AccountService/Accounts?$expand=*($levels=2)&$select=Members/Links", "", true,
     200, "ManagerAccountCollection.json", "ManagerAccountCollection"},
    {"AccountSelected", "GET", "/redfish/v1/AccountService/Accounts/oper?$select=Enabled", "", true,
     200, "ManagerAccount.v1_14_1.json", "ManagerAccount"},
    {"RoleSelected", "GET", "/redfish/v1/AccountService/Roles/Operator?$select=Description", "",
     true, 200, "Role.v1_3_3.json", "Role"},
    {"RegistriesExpanded", "GET", "/redfish/v1/Registries?$expand=.&$select=Members/Id", "", true,
     200, "MessageRegistryFileCollection.json", "MessageRegistryFileCollection"},
    {"JsonSchemasExpanded", "GET", "/redfish/v1/JsonSchemas?$expand=.&$select=Members/Id", "", true,
     200, "JsonSchemaFileCollection.json", "JsonSchemaFileCollection"},
    {"SessionsExpanded", "GET", "/redfish/v1/SessionService/Sessions?$expand=.", "", true, 200,
     "SessionCollection.json", "SessionCollection"},
    {"CertificateService", "GET", "/redfish/v1/CertificateService", "", true, 200,
     "CertificateService.v1_2_1.json", "CertificateService"},
    {"CertificateLocations", "GET", "/redfish/v1/CertificateService/CertificateLocations", "", true,
     200, "CertificateLocations.v1_0_4.json", "CertificateLocations"},
    {"HttpsCertificates", "GET", "/redfish/v1/Managers/bmc/NetworkProtocol/HTTPS/Certificates", "",
     true, 200, "CertificateCollection.json", "CertificateCollection"},
    {"HttpsCertificate", "GET", "/redfish/v1/Managers/bmc/NetworkProtocol/HTTPS/Certificates/1", "",
     true, 200, "Certificate.v1_11_0.json", "Certificate"},
    {"GenerateCsrResponse", "POST",
     "/redfish/v1/CertificateService/Actions/CertificateService.GenerateCSR",
     R"({"CommonName":"bmc.example","Country":"DE","KeyPairAlgorithm":"TPM_ALG_RSA",
         "CertificateCollection":{"@odata.id":
         "/redfish/v1/Managers/bmc/NetworkProtocol/HTTPS/Certificates"}})",
     true, 200, "CertificateService.v1_2_1.json", "GenerateCSRResponse"},
    {"ErrorReplaceNotPem", "POST",
     "/redfish/v1/CertificateService/Actions/CertificateService.ReplaceCertificate",
     R"({"CertificateUri":{"@odata.id":
         "/redfish/v1/Managers/bmc/NetworkProtocol/HTTPS/Certificates/1"},
         "CertificateString":"x","CertificateType":"PEM"})",
     true, 400, "redfish-error.v1_0_2.json", "RedfishError"},
    {"ErrorQueryFormat", "GET", "/redfish/v1/Managers?$expand=x", "", true, 400,
     "redfish-error.v1_0_2.json", "RedfishError"},
    {"ManagerPartlyPatched", "PATCH", kManager,
     R"({"GraphicalConsole":{"ServiceEnabled":false,"MaxConcurrentSessions":1},
         "Oem":{"RemotePresence":{"KvmMaxSessions":-2,"Nope":1}}})",
     true, 200, "Manager.v1_24_0.json", "Manager", Setup::None, true},
    {"NetworkProtocolPartlyPatched", "PATCH", kNetworkProtocol,
     R"({"KVMIP":{"Port":443,"ProtocolEnabled":false}})", true, 200,
     "ManagerNetworkProtocol.v1_12_0.json", "ManagerNetworkProtocol", Setup::ForcedReject},
    {"ErrorNothingApplied", "PATCH", kNetworkProtocol, R"({"KVMIP":{"Port":0},"X":1})", true, 400,
     "redfish-error.v1_0_2.json", "RedfishError"},
    {"ErrorUnauthorized", "GET", kManager, "", false, 401, "redfish-error.v1_0_2.json",
     "RedfishError"},
    {"ErrorNotFound", "GET", "/redfish/v1/Managers/none", "", true, 404,
     "redfish-error.v1_0_2.json", "RedfishError"},
    {"ErrorMethod", "DELETE", kManager, "", true, 405, "redfish-error.v1_0_2.json", "RedfishError"},
    {"ErrorMalformed", "PATCH", kManager, "{", true, 400, "redfish-error.v1_0_2.json",
     "RedfishError"},
    {"ErrorClockNotWritable", "PATCH", kManager, R"({"DateTime":"2030-01-01T00:00:00+00:00"})",
     true, 400, "redfish-error.v1_0_2.json", "RedfishError"},
    {"ErrorResetAll", "POST", "/redfish/v1/Managers/bmc/Actions/Manager.ResetToDefaults",
     R"({"ResetType":"ResetAll"})", true, 400, "redfish-error.v1_0_2.json", "RedfishError"},
    {"ErrorTestEventParameter", "POST",
     "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent", R"({"MessageId":1})", true,
     400, "redfish-error.v1_0_2.json", "RedfishError"},
    {"ErrorConflict", "POST", "/redfish/v1/AccountService/Accounts",
     R"({"UserName":"oper","Password":"pass-word","RoleId":"Operator"})", true, 409,
     "redfish-error.v1_0_2.json", "RedfishError"},
};

// Runs a check script; the failure message is what it printed.
void expectValid(const std::vector<std::string>& args) {
  // The first argument is the script itself, the rest are its own arguments. A nonzero exit is
  // reported with EXPECT, so a caller with several payloads goes on to check the remaining ones.
  HostRun run = runProgram(kPython, args, {});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// The scripts read files, so the payload is first written to the test's folder as name.json and
// its path handed over. For the Manager case the arguments are validate.py, Manager.v1_24_0.json,
// Manager and the path of Manager.json. The file stays there for later checks, and a second call
// with the same name would write to the same path, so names must differ within a test.
void expectSchemaValid(const rp_test::TempDir& dir, const std::string& name, const json& payload,
                       const std::string& schema, const std::string& type) {
  const std::string path = dir.file(name + ".json");
  rp_test::write_file(path, payload.dump(2));
  // One test may validate several payloads, and the script's output alone need not say which one
  // failed. The trace does, for example "ManagerPartlyPatched-message0 as Message".
  SCOPED_TRACE(name + " as " + type);
  expectValid({materialPath("validate.py"), schema, type, path});
}

// Serves both the table of cases and, through EventSchemaTest, plain tests without a parameter.
// SetUp is shared by the two, so it must not call GetParam(), which aborts where no parameter was
// set.
class SchemaValidationTest : public ServiceFixture,
                             public ::testing::WithParamInterface<PayloadCase> {
 protected:
  // Checks what the scripts need before it touches the backend: the material first, then the
  // interpreter, then its jsonschema module. A skip or a fatal failure here keeps gtest from
  // running the test body.
  void SetUp() override {
    RP_SKIP_WITHOUT_MATERIAL();
    ASSERT_TRUE(rp_test::path_exists(kPython));
    // Without this probe a missing module would make the scripts exit nonzero, and that would read
    // like an invalid payload in test after test.
    HostRun probe = runProgram(kPython, {"-c", "import jsonschema"}, {});
    ASSERT_EQ(probe.status, 0) << "python3-jsonschema is missing (scripts/setup installs it)";
    // A session for the session resources.
    backend.createSession("root", "root-secret", "127.0.0.1");
    // Its new session says it must change its password.
    redfish::AccountChange mustChange;
    // The only field set in the change. The SessionCreatedPasswordChangeRequired row still signs
    // in with viewer-secret, so the account has to keep its password.
    mustChange.passwordChangeRequired = true;
    backend.changeAccount("viewer", mustChange);
  }

  // A fixture member, so it lives through the whole test body and the files in it are there for
  // each script the body starts. Each test has its own, which lets different tests reuse a file
  // name.
  rp_test::TempDir dir{"rp-redfish-schema"};
};

// Prepares the backend, sends the request, then checks the answer in layers: the status, the
// payload against its schema, the messages inside it, and the Oem part where the case asks for it.
TEST_P(SchemaValidationTest, ThePayloadValidates) {
  const PayloadCase& c = GetParam();
  // Backend changes have to come before the call, since the answer is built during it. Setting
  // values are strings, so the negative number is stored as text.
  if (c.setup == Setup::NegativeLimit)
    backend.values["kvmMaxSessions"] = "-5";
  // The row asks for port 443 and for ProtocolEnabled false. With only kvmPort refused, one of the
  // two can still be applied, which is why the row expects 200 with the resource and not an error.
  if (c.setup == Setup::ForcedReject)
    backend.forcedOutcomes["kvmPort"] = SetOutcome::Rejected;
  // An unsigned request passes nullopt, which means no caller, as opposed to a caller without
  // rights.
  http::Response r =
      call(c.method, c.target, c.signedIn ? std::optional<redfish::Caller>(admin()) : std::nullopt,
           c.body);
  // Fatal, because validating an error body against a resource's schema would only bury the real
  // cause, and json::parse throws on a body that is not JSON. The body is printed to show what the
  // service answered.
  ASSERT_EQ(r.status, c.status) << r.body;
  json payload = json::parse(r.body);
  expectSchemaValid(dir, c.label, payload, c.schema, c.type);
  // Messages in a resource are only annotations to its schema: check them
  // against the Message schema one by one.
  if (payload.contains("@Message.ExtendedInfo")) {
    // An empty array would pass the loop below without a single check, so an annotation that is
    // present must hold at least one message.
    ASSERT_FALSE(payload["@Message.ExtendedInfo"].empty());
    // Numbers the files, so that a second message becomes label-message1.json and does not
    // overwrite label-message0.json.
    int n = 0;
    for (const json& message : payload["@Message.ExtendedInfo"])
      expectSchemaValid(dir, std::string(c.label) + "-message" + std::to_string(n++), message,
                        "Message.v1_3_0.json", "Message");
  }
  if (c.oem) {
    // This schema comes from the service's own code and not from the published material, so its
    // text has to be written to a file before the script can read it.
    const std::string schemaPath = dir.file("RemotePresenceManager.v1_0_0.json");
    rp_test::write_file(schemaPath, redfish::schemaFile("RemotePresenceManager.v1_0_0.json")->text);
    // Reads the label.json that expectSchemaValid wrote above, so this step must stay after that
    // call. The script lies in the test directory, unlike validate.py, which comes with the
    // material.
    expectValid({std::string(RP_REDFISH_TEST_DIR) + "/validate_oem.py", materialFolder(),
                 schemaPath, dir.file(std::string(c.label) + ".json")});
  }
}

INSTANTIATE_TEST_SUITE_P(Resources, SchemaValidationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PayloadCase>& param) {
                           // Gives names such as
                           // Resources/SchemaValidationTest.ThePayloadValidates/Manager, which can
                           // be picked with a gtest filter. By default gtest would use the row's
                           // index, which shifts when a row is inserted.
                           return std::string(param.param.label);
                         });

// Inherits the checks and the temporary folder for payloads that no single request returns. Its
// tests use TEST_F and must not call GetParam().
class EventSchemaTest : public SchemaValidationTest {};

// Builds the event directly from two sets of settings, without a request or an open stream.
TEST_F(EventSchemaTest, TheChangeEventValidates) {
  redfish::SettingValues before = backend.values;
  // Starts as a copy, so that kvmEnabled is the only setting that can differ and the number of
  // events below follows from that one change.
  redfish::SettingValues now = before;
  now["kvmEnabled"] = "0";
  json event = redfish::changeEvent(service.config(), before, now, 3, "2026-12-22T17:05:01Z");
  // One changed setting is expected to give two entries in the Events array. The count is checked
  // first because a schema could accept a shorter list as well.
  ASSERT_EQ(event["Events"].size(), 2u);
  expectSchemaValid(dir, "Event", event, "Event.v1_13_0.json", "Event");
}

// A subscription with every property it can show, and one suspended.
TEST_F(EventSchemaTest, ASubscriptionValidates) {
  redfish::SubscriptionInfo info;
  info.id = "4";
  info.destination = "http://127.0.0.1:9000/events";
  info.context = "rack-7";
  // The lists are filled by position, so their order matters: a registry, a message of it, a
  // resource type and the path of a resource.
  info.filter = {{"ResourceEvent"},
                 {"ResourceEvent.ResourceChanged"},
                 {"Manager"},
                 {"/redfish/v1/Managers/bmc"}};
  info.httpHeaders = {{"Authorization", "Bearer x"}};
  info.retryPolicy = "SuspendRetries";
  // The same subscription is validated in both states, each under its own file name, so a failure
  // shows which state broke the schema.
  for (bool suspended : {false, true}) {
    info.suspended = suspended;
    expectSchemaValid(dir, suspended ? "SuspendedSubscription" : "Subscription",
                      redfish::subscriptionJson(info), "EventDestination.v1_16_0.json",
                      "EventDestination");
  }
}

// What SubmitTestEvent hands on, numbered as the host numbers it.
TEST_F(EventSchemaTest, TheTestEventValidates) {
  http::Response answer =
      call("POST", "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent", admin(),
           R"({"MessageId":"ResourceEvent.1.4.ResourceChanged","Message":"m","MessageArgs":["a"],
               "Severity":"OK","MessageSeverity":"OK","EventType":"Alert","EventGroupId":2,
               "EventTimestamp":"2026-12-31T10:00:00Z","OriginOfCondition":"/redfish/v1/Managers/bmc"})");
  // A 204 carries no content, so the event cannot be read from the answer. It is taken from what
  // the fake backend recorded.
  ASSERT_EQ(answer.status, 204) << answer.body;
  // Guards the index 0 used below and also shows that one request hands on exactly one event.
  ASSERT_EQ(backend.submitted.size(), 1u);
  redfish::ChangeAnnouncer announcer(service.config(), backend.values, 4);
  // Turns the submitted event into the text record of an event stream, where the JSON follows
  // "data: ".
  const std::string record = announcer.announceEvent(backend.submitted[0]);
  // "data: " is six characters long, so adding 6 to its position gives the start of the JSON. The
  // parser takes the rest of the record and allows only white space after the value, so the data
  // must be on one line and come last.
  expectSchemaValid(dir, "TestEvent", json::parse(record.substr(record.find("data: ") + 6)),
                    "Event.v1_13_0.json", "Event");
}

// An https:// subscription's certificate and their collection, and an open
// stream as an EventDestination.
TEST_F(EventSchemaTest, CertificatesAndStreamsValidate) {
  std::string cert, key, error;
  // A certificate generated on the spot gives the JSON functions real PEM to read. If this fails,
  // cert cannot be relied on, so the test stops with the reported error.
  ASSERT_TRUE(http::makeSelfSigned({"127.0.0.1"}, 4102444800, cert, key, error)) << error;
  redfish::SubscriptionInfo info;
  info.id = "5";
  info.destination = "https://127.0.0.1:9443/events";
  info.verifyCertificate = true;
  // The entry pairs the id "1" with the PEM text. The same entry feeds the subscription, the
  // collection and the single certificate checked below.
  info.certificates = {{"1", cert}};
  expectSchemaValid(dir, "HttpsSubscription", redfish::subscriptionJson(info),
                    "EventDestination.v1_16_0.json", "EventDestination");
  expectSchemaValid(dir, "Certificates", redfish::subscriptionCertificatesJson(info),
                    "CertificateCollection.json", "CertificateCollection");
  const json certificate = redfish::subscriptionCertificateJson(info, info.certificates[0]);
  // Stops before the schema check if the certificate was not turned into a JSON object, which
  // gives a clearer failure than the script would.
  ASSERT_TRUE(certificate.is_object());
  expectSchemaValid(dir, "Certificate", certificate, "Certificate.v1_11_0.json", "Certificate");
  // A second, separate object, so nothing from the https subscription carries over: it has no
  // destination or certificates, but an owner and the stream flag.
  redfish::SubscriptionInfo stream;
  stream.id = "SSE-3";
  stream.owner = "oper";
  stream.stream = true;
  // The filter is set both as expression text and as lists, so whichever of the two
  // subscriptionJson shows is part of the check.
  stream.streamFilter = "ResourceType eq 'Manager'";
  stream.filter.resourceTypes = {"Manager"};
  stream.filter.originResources = {"/redfish/v1/Managers/bmc"};
  expectSchemaValid(dir, "Stream", redfish::subscriptionJson(stream),
                    "EventDestination.v1_16_0.json", "EventDestination");
}

// Collects what a client without a login can fetch, the metadata and the two files of our
// extension, and lets check_metadata.py compare them with each other and with the published files.
TEST_F(EventSchemaTest, TheMetadataNamesCsdlThatDeclaresEveryNamespace) {
  http::Response metadata = get("/redfish/v1/$metadata", std::nullopt);
  ASSERT_EQ(metadata.status, 200);
  rp_test::write_file(dir.file("metadata.xml"), metadata.body);
  const std::string served = dir.file("served");
  // The folder must exist before the loop writes into it. mkdir returns 0 only if it created the
  // folder, so one that was already there would fail the test too.
  ASSERT_EQ(mkdir(served.c_str(), 0700), 0);
  // Files keep the names they are served under, so the script can find them in the folder by name.
  for (const char* name : {"RemotePresenceManager_v1.xml", "RemotePresenceManager.v1_0_0.json"}) {
    http::Response file = get(std::string("/redfish/v1/Schemas/") + name, std::nullopt);
    ASSERT_EQ(file.status, 200) << name;
    rp_test::write_file(served + "/" + name, file.body);
  }
  // The arguments are positional: the material folder, the metadata, the folder of served files,
  // and last the JSON schema by its own path.
  expectValid({std::string(RP_REDFISH_TEST_DIR) + "/check_metadata.py", materialFolder(),
               dir.file("metadata.xml"), served, served + "/RemotePresenceManager.v1_0_0.json"});
}

// Needs no DMTF material: runs from a plain clone too.
class ODataDocumentTest : public ServiceFixture {};

// Checks the list from both sides: what it names can be fetched, and four main links of the
// service root appear in it. The first loop alone would pass on an empty list, the second would
// not.
TEST_F(ODataDocumentTest, ListsTheTopLevelResources) {
  json odata = bodyOf(get("/redfish/v1/odata", std::nullopt));
  json root = bodyOf(get("/redfish/v1/", std::nullopt));
  EXPECT_EQ(odata["@odata.context"], "/redfish/v1/$metadata");
  for (const json& entry : odata["value"]) {
    const std::string url = entry["url"];
    // Called without nullopt, unlike the two requests above, so the fixture's default caller is
    // used for resources that need a login.
    EXPECT_EQ(get(url).status, 200) << url;
  }
  for (const char* top : {"Managers", "SessionService", "AccountService", "EventService"}) {
    // Starts anew for each link and turns true at the first match. The comparison is on the exact
    // string, so a URL that differs from the root's link only by a trailing slash would count as
    // not listed.
    bool listed = false;
    for (const json& entry : odata["value"])
      listed = listed || entry["url"] == root[top]["@odata.id"];
    EXPECT_TRUE(listed) << top;
  }
}

}  // namespace
