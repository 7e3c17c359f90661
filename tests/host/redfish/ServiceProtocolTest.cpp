// The rules every resource follows: authentication, methods, headers,
// trailing slashes, conditional GET, and what the resources show.
#include <gtest/gtest.h>

#include "tests/host/redfish/ServiceFixture.h"

using nlohmann::json;

namespace {

// Having a type of its own gives these tests their own suite name. The last two tests here use
// ServiceFixture directly and run under that name.
class ServiceProtocolTest : public ServiceFixture {};

// The last entry names nothing at all. It must still answer 401, so a caller without credentials
// cannot tell a path that does not exist from one that is protected.
const char* const kProtected[] = {
    "/redfish/v1/Managers",
    kManager,
    kNetworkProtocol,
    "/redfish/v1/SessionService",
    "/redfish/v1/SessionService/Sessions",
    "/redfish/v1/AccountService",
    "/redfish/v1/AccountService/Accounts",
    "/redfish/v1/AccountService/Accounts/root",
    "/redfish/v1/AccountService/Roles",
    "/redfish/v1/AccountService/Roles/Operator",
    "/redfish/v1/EventService",
    "/redfish/v1/EventService/Subscriptions",
    "/redfish/v1/EventService/SSE",
    "/redfish/v1/JsonSchemas",
    "/redfish/v1/NoSuchThing",
};

TEST_F(ServiceProtocolTest, ProtectedResourcesAnswer401WithABasicChallenge) {
  for (const char* target : kProtected) {
    SCOPED_TRACE(target);
    http::Response r = get(target, std::nullopt);
    EXPECT_EQ(r.status, 401);
    // findHeader() gives a pointer that is null when the header is absent, so this has to stop the
    // test before the next line dereferences it.
    ASSERT_NE(r.findHeader("WWW-Authenticate"), nullptr);
    EXPECT_EQ(*r.findHeader("WWW-Authenticate"), "Basic realm=\"rp-host\"");
    EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.NoValidSession"});
    // The static predicate and handle() must agree: a target that answered 401 is also one that
    // needsAuthentication() names.
    EXPECT_TRUE(redfish::Service::needsAuthentication("GET", target));
  }
  // A PATCH without credentials never reaches the backend either.
  EXPECT_EQ(patch(kNetworkProtocol, json::parse(R"({"KVMIP":{"Port":1}})"), std::nullopt).status,
            401);
  // Both counters start at 0 in a new fixture and the sum covers the GETs of the loop as well as
  // the PATCH, so a single read made before the credentials were checked shows up here.
  EXPECT_EQ(backend.applyCalls + backend.readCalls, 0);
}

TEST_F(ServiceProtocolTest, DiscoveryIsOpenToAnybody) {
  // These are asked without a caller. The service root is listed with and without its trailing
  // slash, since both spellings have to be open.
  const char* const open[] = {"/redfish",
                              "/redfish/v1",
                              "/redfish/v1/",
                              "/redfish/v1/odata",
                              "/redfish/v1/$metadata",
                              "/redfish/v1/Schemas/RemotePresenceManager.v1_0_0.json",
                              "/redfish/v1/Schemas/RemotePresenceManager_v1.xml"};
  for (const char* target : open) {
    SCOPED_TRACE(target);
    http::Response r = get(target, std::nullopt);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(redfish::Service::needsAuthentication("GET", target));
    EXPECT_FALSE(r.body.empty());
  }
  EXPECT_EQ(bodyOf(get("/redfish", std::nullopt)), json::parse(R"({"v1":"/redfish/v1/"})"));
  EXPECT_FALSE(
      redfish::Service::needsAuthentication("POST", "/redfish/v1/SessionService/Sessions"));
  // The answer depends on the method as well as the path: POST to this collection is how a session
  // is opened and needs no credentials, while reading the same collection does.
  EXPECT_TRUE(redfish::Service::needsAuthentication("GET", "/redfish/v1/SessionService/Sessions"));
}

TEST_F(ServiceProtocolTest, ATrailingSlashOrAQueryNamesTheSameResource) {
  // The body of the plain path is the reference. Equal bodies, not just equal status codes, show
  // that the slash and the unrelated query lead to the same resource.
  const std::string plain = get(kManager).body;
  EXPECT_EQ(get(std::string(kManager) + "/").body, plain);
  EXPECT_EQ(get(std::string(kManager) + "?unrelated=1").body, plain);
  EXPECT_EQ(get("/redfish/v1").body, get("/redfish/v1/").body);
  // Escapes in a member's name are decoded: %6F is 'o', so this path names the account root. In
  // the next line %2F is '/', and a name holding it finds no account.
  EXPECT_EQ(get("/redfish/v1/AccountService/Accounts/ro%6Ft").status, 200);
  EXPECT_EQ(get("/redfish/v1/AccountService/Accounts/a%2Fb").status, 404);
}

// `allow` is compared as a whole string, so the order of the methods and the spacing between them
// count too.
struct MethodCase {
  const char* target;
  const char* method;
  const char* allow;
};

// The rows cover the combinations of GET and HEAD with PATCH, with POST and alone. The event
// stream differs from the other resources in that its Allow lists GET without HEAD.
const MethodCase kMethods[] = {
    {"/redfish/v1/", "POST", "GET, HEAD"},
    {kManager, "DELETE", "GET, HEAD, PATCH"},
    {kManager, "POST", "GET, HEAD, PATCH"},
    {kNetworkProtocol, "PUT", "GET, HEAD, PATCH"},
    {"/redfish/v1/Managers", "PATCH", "GET, HEAD"},
    {"/redfish/v1/AccountService", "DELETE", "GET, HEAD, PATCH"},
    {"/redfish/v1/AccountService/Accounts", "DELETE", "GET, HEAD, POST"},
    {"/redfish/v1/AccountService/Roles/Operator", "PATCH", "GET, HEAD"},
    {"/redfish/v1/SessionService/Sessions", "PATCH", "GET, HEAD, POST"},
    {"/redfish/v1/EventService/SSE", "POST", "GET"},
};

TEST_F(ServiceProtocolTest, AnUnsupportedMethodAnswers405WithAllow) {
  for (const MethodCase& c : kMethods) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // The request comes from an administrator and carries a well-formed JSON object, so neither a
    // lacking privilege nor a broken body can be what refuses it. The method is left as the
    // reason.
    http::Response r = call(c.method, c.target, admin(), "{}");
    EXPECT_EQ(r.status, 405);
    ASSERT_NE(r.findHeader("Allow"), nullptr);
    EXPECT_EQ(*r.findHeader("Allow"), c.allow);
    EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.OperationNotAllowed"});
  }
  // The loop sends PATCH, POST, PUT and DELETE requests, and none of them may reach a setting or
  // an account on the way to its 405.
  EXPECT_EQ(backend.applyCalls + backend.accountChanges, 0);
}

// A caller without the privilege learns nothing of what its body would
// have been told: the 403 comes before the body is read.
TEST_F(ServiceProtocolTest, AWriteWithoutThePrivilegeIsRefusedBeforeItsBodyIsRead) {
  // These are writes a ReadOnly caller may not make, on collections, on services and on actions.
  // Their targets differ in the body they expect, but the refusal has to be the same for each.
  const std::pair<const char*, const char*> kWrites[] = {
      {"POST", "/redfish/v1/AccountService/Accounts"},
      {"PATCH", "/redfish/v1/AccountService"},
      {"PATCH", "/redfish/v1/SessionService"},
      {"POST", "/redfish/v1/CertificateService/Actions/CertificateService.GenerateCSR"},
      {"POST", "/redfish/v1/CertificateService/Actions/CertificateService.ReplaceCertificate"},
      {"POST", "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent"},
      {"POST", "/redfish/v1/EventService/Subscriptions"},
  };
  // The first body is JSON cut off after its brace, the second is well formed but sent as plain
  // text. Read before the privilege check, they would invite an answer about syntax or media type
  // in place of the 403. As neither is empty, redfishRequest() also adds its JSON type behind the
  // text/plain one.
  const std::pair<std::string, http::Headers> kBodies[] = {
      {"{", {}},
      {"{}", {{"Content-Type", "text/plain"}}},
  };
  for (const auto& write : kWrites) {
    for (const auto& body : kBodies) {
      SCOPED_TRACE(std::string(write.first) + " " + write.second + " " + body.first);
      http::Response r = call(write.first, write.second, viewer(), body.first, body.second);
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.InsufficientPrivilege"});
    }
  }
  EXPECT_EQ(backend.applyCalls + backend.accountChanges, 0);
}

TEST_F(ServiceProtocolTest, ResourcesCarryTheProtocolHeaders) {
  http::Response r = get(kManager);
  // The lines below dereference headers without a check of their own, so an answer with another
  // status has to end the test here.
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(*r.findHeader("OData-Version"), "4.0");
  EXPECT_EQ(*r.findHeader("Content-Type"), "application/json;charset=utf-8");
  EXPECT_EQ(*r.findHeader("Allow"), "GET, HEAD, PATCH");
  EXPECT_EQ(*r.findHeader("Link"),
            "<http://redfish.dmtf.org/schemas/v1/Manager.v1_24_0.json>; rel=describedby");
  ASSERT_NE(r.findHeader("ETag"), nullptr);
  // A strong tag begins with its quote, a weak one with W/. This matters to PATCH, since If-Match
  // compares strongly and a weak tag would never match there.
  EXPECT_EQ(r.findHeader("ETag")->front(), '"');
  http::Response metadata = get("/redfish/v1/$metadata", std::nullopt);
  EXPECT_EQ(*metadata.findHeader("Content-Type"), "application/xml;charset=utf-8");
  EXPECT_EQ(*metadata.findHeader("OData-Version"), "4.0");
}

TEST_F(ServiceProtocolTest, AnotherODataVersionAnswers412) {
  // A version other than 4.0 is refused before the resource is given, even one as close as 4.01.
  // The second request sends 4.0 under a lower-case header name and has to pass.
  http::Response r = call("GET", kManager, admin(), "", {{"OData-Version", "4.01"}});
  EXPECT_EQ(r.status, 412);
  EXPECT_EQ(call("GET", kManager, admin(), "", {{"odata-version", "4.0"}}).status, 200);
}

// The HTTP layer drops a HEAD answer's body but sends its length, so the
// service answers HEAD exactly as GET.
TEST_F(ServiceProtocolTest, HeadAnswersAsGetForTheHttpLayerToDropTheBody) {
  // The GET is the reference for the HEAD. The two requests differ in nothing but the method, and
  // no setting changes between them, so body, tag and Allow have to be equal.
  http::Response full = get(kNetworkProtocol);
  http::Response head = call("HEAD", kNetworkProtocol);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, full.body);
  EXPECT_EQ(*head.findHeader("ETag"), *full.findHeader("ETag"));
  EXPECT_EQ(*head.findHeader("Allow"), *full.findHeader("Allow"));
}

TEST_F(ServiceProtocolTest, IfNoneMatchWithTheCurrentTagAnswers304) {
  // The tag is taken from a real answer and not written out, so the test holds whatever way the
  // tag is computed.
  const std::string tag = *get(kManager).findHeader("ETag");
  http::Response same = call("GET", kManager, admin(), "", {{"If-None-Match", tag}});
  EXPECT_EQ(same.status, 304);
  EXPECT_TRUE(same.body.empty());
  // The 304 repeats the tag, which lets a client go on using it for its next conditional request.
  EXPECT_EQ(*same.findHeader("ETag"), tag);
  // Weak comparison for If-None-Match.
  EXPECT_EQ(call("GET", kManager, admin(), "", {{"If-None-Match", "W/" + tag}}).status, 304);
  // The value is changed in the backend, behind the service's back. The old tag must stop matching
  // all the same, so the tag has to follow the values as they are now and not the writes the
  // service has seen.
  backend.values["lowPowerUsbEnabled"] = "1";
  http::Response changed = call("GET", kManager, admin(), "", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(*changed.findHeader("ETag"), tag);
}

TEST_F(ServiceProtocolTest, EachSettingChangesTheTagOfTheResourcesShowingIt) {
  // `name` is a backend setting and `other` a value differing from the one the fake starts with.
  // The two flags tell whether the manager's tag and the network protocol's tag must change with
  // it.
  struct Shown {
    const char* name;
    const char* other;
    bool manager;
    bool protocol;
  };
  // A setting has to move the tag of the resource that shows it and leave the other alone. kvmPort
  // going from 5900 to 443 changes the network protocol's tag only; kvmEnabled is shown by both
  // and changes both.
  const Shown shown[] = {
      {"kvmEnabled", "0", true, true},     {"kvmMaxSessions", "9", true, false},
      {"kvmPort", "443", false, true},     {"vmMaxSessions", "9", true, false},
      {"kvmEncEnabled", "0", true, false}, {"vmEnabled", "0", false, true},
      {"vmEncEnabled", "1", true, false},  {"lowPowerUsbEnabled", "1", true, false},
  };
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.name);
    // Every row gets its own backend and service, so the tags taken as the starting point never
    // include the change of an earlier row.
    FakeBackend fresh;
    redfish::Service own(fresh, testConfig());
    auto tag = [&](const char* target) {
      return *own.handle(redfishRequest("GET", target), admin()).response.findHeader("ETag");
    };
    const std::string manager = tag(kManager);
    const std::string protocol = tag(kNetworkProtocol);
    fresh.values[s.name] = s.other;
    // Comparing the result of != with the flag checks both directions: a tag that should change
    // and does not fails, and so does one that changes without need.
    EXPECT_EQ(tag(kManager) != manager, s.manager);
    EXPECT_EQ(tag(kNetworkProtocol) != protocol, s.protocol);
  }
}

TEST_F(ServiceProtocolTest, TheManagerShowsTheSettings) {
  json manager = bodyOf(get(kManager));
  // Two properties come from the one setting kvmMaxSessions: MaxConcurrentSessions here and
  // KvmMaxSessions in the extension below, both 4 at the start.
  EXPECT_EQ(manager["GraphicalConsole"],
            json::parse(R"({"ServiceEnabled":true,"MaxConcurrentSessions":4,
                            "ConnectTypesSupported":["KVMIP"]})"));
  EXPECT_EQ(manager["Oem"]["RemotePresence"],
            json::parse(R"({"@odata.type":"#RemotePresenceManager.v1_0_0.RemotePresenceManager",
                            "KvmMaxSessions":4,"VirtualMediaMaxSessions":2,
                            "VideoEncryptionEnabled":true,"MediaEncryptionEnabled":false,
                            "LowPowerUsbEnabled":false})"));
  json protocol = bodyOf(get(kNetworkProtocol));
  EXPECT_EQ(protocol["KVMIP"], json::parse(R"({"ProtocolEnabled":true,"Port":5900})"));
  EXPECT_EQ(protocol["VirtualMedia"], json::parse(R"({"ProtocolEnabled":true})"));
  // A negative limit shows where the two part: the standard property disappears, while the
  // extension goes on showing the exact signed value.
  backend.values["kvmMaxSessions"] = "-1";
  manager = bodyOf(get(kManager));
  EXPECT_FALSE(manager["GraphicalConsole"].contains("MaxConcurrentSessions"));
  EXPECT_EQ(manager["Oem"]["RemotePresence"]["KvmMaxSessions"], -1);
}

TEST_F(ServiceProtocolTest, AFailedReadAnswers500InsteadOfAResourceWithGaps) {
  // One setting that cannot be read is enough to fail the whole resource, since a client could not
  // tell a property left out for that reason from one that does not exist.
  backend.failingReads.insert("vmEnabled");
  EXPECT_EQ(get(kNetworkProtocol).status, 500);
  EXPECT_EQ(messageIds(get(kNetworkProtocol)), std::vector<std::string>{"Base.1.22.InternalError"});
  // The manager does not show vmEnabled.
  EXPECT_EQ(get(kManager).status, 200);
  backend.values["kvmPort"] = "not a number";
  // The failing read is cleared so that the 500 that follows can come from nothing but the port,
  // which is read without trouble but does not parse as a number.
  backend.failingReads.clear();
  EXPECT_EQ(get(kNetworkProtocol).status, 500);
}

TEST_F(ServiceProtocolTest, AnExceptionInsideIsA500NotACrash) {
  // An exception that left handle() would end this test before its checks. Reaching them shows
  // that it was turned into an ordinary answer with a message.
  backend.throwOnRead = true;
  http::Response r = get(kManager);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.InternalError"});
}

TEST_F(ServiceProtocolTest, UnknownMembersAnswer404) {
  EXPECT_EQ(get("/redfish/v1/Managers/other").status, 404);
  EXPECT_EQ(get("/redfish/v1/Managers/other/NetworkProtocol").status, 404);
  // The two message ids tell apart what the status does not: a member that a known collection
  // lacks is ResourceNotFound, a path that fits no resource is InvalidURI.
  EXPECT_EQ(messageIds(get("/redfish/v1/AccountService/Roles/Nobody")),
            std::vector<std::string>{"Base.1.22.ResourceNotFound"});
  EXPECT_EQ(messageIds(get("/redfish/v1/Nothing/here")),
            std::vector<std::string>{"Base.1.22.InvalidURI"});
  // The message names the target as sent, its query too.
  EXPECT_EQ(
      bodyOf(
          get("/redfish/v1/Nothing/here?a=b"))["error"]["@Message.ExtendedInfo"][0]["MessageArgs"],
      json::array({"/redfish/v1/Nothing/here?a=b"}));
  // Schema files are open, so a wrong name is told to an anonymous caller as a 404. The path on
  // the next line is not among the open ones, and there the missing credentials are answered
  // first.
  EXPECT_EQ(get("/redfish/v1/Schemas/Other.json", std::nullopt).status, 404);
  EXPECT_EQ(get("/redfish/v2", std::nullopt).status, 401);
}

TEST_F(ServiceProtocolTest, NamesThatAreNotUtf8StillGetAWellFormedAnswer) {
  // Three ways of not being UTF-8: FF never occurs in it, C3 opens a two-byte sequence that 28
  // cannot continue, and 80 continues a sequence that was never opened.
  for (const char* target :
       {"/redfish/v1/AccountService/Accounts/%FF", "/redfish/v1/AccountService/Roles/%C3%28",
        "/redfish/v1/SessionService/Sessions/a%80b"}) {
    SCOPED_TRACE(target);
    http::Response r = get(target);
    EXPECT_EQ(r.status, 404);
    // accept() checks the syntax without throwing and also rejects strings that are not UTF-8, so
    // a name copied raw into the message would fail here.
    EXPECT_TRUE(json::accept(r.body)) << r.body;
  }
}

TEST_F(ServiceProtocolTest, TheEventStreamIsHandedToTheTransport) {
  // handle() is called directly because call() keeps the response alone, and what matters here is
  // openStream and lastEventId. The viewer's role is enough to open the stream.
  redfish::Answer a =
      service.handle(redfishRequest("GET", "/redfish/v1/EventService/SSE", "",
                                    {{"Last-Event-ID", "17"}, {"Accept", "text/event-stream"}}),
                     viewer());
  EXPECT_EQ(a.response.status, 200);
  EXPECT_TRUE(a.openStream);
  // The number is taken from the Last-Event-ID header. The request further down has no such header
  // and gets -1, which keeps "none given" apart from an event's id.
  EXPECT_EQ(a.lastEventId, 17);
  EXPECT_EQ(*a.response.findHeader("Content-Type"), "text/event-stream");
  EXPECT_FALSE(
      service.handle(redfishRequest("GET", "/redfish/v1/EventService"), viewer()).openStream);
  EXPECT_EQ(
      service.handle(redfishRequest("GET", "/redfish/v1/EventService/SSE"), viewer()).lastEventId,
      -1);
  EXPECT_EQ(bodyOf(get("/redfish/v1/EventService"))["ServerSentEventUri"],
            "/redfish/v1/EventService/SSE");
}

TEST_F(ServiceProtocolTest, RolesCarryThePrivilegesOfTheProtocol) {
  struct RoleCase {
    const char* id;
    std::vector<std::string> privileges;
  };
  const RoleCase roles[] = {
      {"Administrator",
       {"Login", "ConfigureManager", "ConfigureUsers", "ConfigureSelf", "ConfigureComponents"}},
      {"Operator", {"Login", "ConfigureSelf", "ConfigureComponents"}},
      {"ReadOnly", {"Login", "ConfigureSelf"}},
  };
  for (const RoleCase& c : roles) {
    json role = bodyOf(get(std::string("/redfish/v1/AccountService/Roles/") + c.id));
    std::vector<std::string> got = role["AssignedPrivileges"];
    std::vector<std::string> want = c.privileges;
    // Both lists are sorted first, so the test fixes which privileges a role has but not the order
    // they are listed in.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.id;
  }
  EXPECT_EQ(bodyOf(get("/redfish/v1/AccountService/Roles"))["Members@odata.count"], 3);
}

TEST_F(ServiceProtocolTest, UsersFileRolesMapOntoRedfishRoles) {
  // These two assertions tie a user's role in the users file to the Redfish role, on which the
  // privileges checked in the test above depend.
  EXPECT_EQ(redfish::roleForUser(UserRole::Admin), redfish::Role::Administrator);
  EXPECT_EQ(redfish::roleForUser(UserRole::Operator), redfish::Role::Operator);
}

// The transport answers on its event thread what an anonymous caller asks
// when anonymousNeedsBackend() says no: the backend must then stay
// untouched, and where it says yes the backend must be what answers.
TEST_F(ServiceFixture, AnonymousNeedsTheBackendOnlyWhereItIsAsked) {
  const std::string signIn = R"({"UserName":"root","Password":"root-secret"})";
  // `needsBackend` is used twice for a row: as the expected answer of anonymousNeedsBackend() and
  // as whether handling the request moves a counter of the backend.
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    bool needsBackend;
  } cases[] = {
      {"GET", "/redfish", "", false},
      {"GET", "/redfish/v1", "", false},
      {"HEAD", "/redfish/v1/", "", false},
      {"GET", "/redfish/v1?$expand=*($levels=2)", "", false},
      {"GET", "/redfish/v1/$metadata", "", false},
      {"GET", "/redfish/v1/odata", "", false},
      {"GET", "/redfish/v1/Registries", "", false},
      {"GET", "/redfish/v1/Managers/bmc", "", false},
      {"PATCH", "/redfish/v1/Managers/bmc", R"({"DateTime":"x"})", false},
      {"GET", "/redfish/v1/EventService/SSE", "", false},
      {"GET", "/redfish/v1/SessionService/Sessions", "", false},
      {"DELETE", "/redfish/v1", "", false},
      {"GET", "/redfish/v1/NoSuchThing", "", false},
      {"GET", "/redfish/v2", "", false},
      {"POST", "/redfish/v1/SessionService/Sessions", signIn, true},
      {"POST", "/redfish/v1/SessionService/Sessions/Members", signIn, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const http::Request request = redfishRequest(c.method, c.target, c.body);
    // The question is put with the path alone, so the row with $expand is judged as "/redfish/v1".
    EXPECT_EQ(redfish::Service::anonymousNeedsBackend(request.method, request.path),
              c.needsBackend);
    // The sum takes in sign-ins, reads, set requests, account changes and restarts, so the backend
    // is noticed whichever of these ways it is used.
    const auto calls = [this] {
      return backend.signInClients.size() + backend.readCalls + backend.applyCalls +
             backend.accountChanges + backend.restartCalls;
    };
    // The rows share one backend and its counters go on growing, so a row is judged by the
    // difference it makes and not by the total.
    const size_t before = calls();
    service.handle(request, std::nullopt);
    EXPECT_EQ(calls() != before, c.needsBackend);
  }
}

// The service's documents are made once: whichever request made one, every
// later one still gets its own 304 or 200, and a 404 names its own target.
TEST_F(ServiceFixture, AKeptDocumentStillAnswersEachRequestsConditionAndTarget) {
  // A second service over the same backend and config supplies the expected body and tag. That
  // leaves `service` with no document made yet when its first conditional request comes.
  redfish::Service other(backend, testConfig());
  for (const char* target : {"/redfish/v1", "/redfish/v1/odata", "/redfish/v1/Registries"}) {
    SCOPED_TRACE(target);
    const http::Response made = other.handle(redfishRequest("GET", target), admin()).response;
    ASSERT_NE(made.findHeader("ETag"), nullptr);
    const std::string etag = *made.findHeader("ETag");
    // Asked first with a condition that holds: the 304 is not what is kept.
    for (const char* sent : {etag.c_str(), "\"0000000000000000\"", "", etag.c_str()}) {
      const http::Response answer =
          *sent ? call("GET", target, admin(), "", {{"If-None-Match", sent}}) : get(target);
      const bool unchanged = std::string(sent) == etag;
      // The condition that holds is sent first and last. A 304 kept in place of the document would
      // spoil the requests in between, and a kept 200 would spoil the last one.
      EXPECT_EQ(answer.status, unchanged ? 304 : 200) << sent;
      EXPECT_EQ(answer.body, unchanged ? "" : made.body) << sent;
      EXPECT_EQ(*answer.findHeader("ETag"), etag);
    }
  }
  // The two targets share a path and differ in the query. If the first 404 were kept and given
  // again, the second answer would lack the "?$select=Id" that is looked for in it.
  for (const char* target : {"/redfish/v1/Registries/Nope/Nope.json",
                             "/redfish/v1/Registries/Nope/Nope.json?$select=Id"}) {
    const http::Response missing = get(target);
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find(target), std::string::npos) << missing.body;
  }
}

}  // namespace
