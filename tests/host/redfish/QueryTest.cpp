// Query parameters: $top, $skip and only shape collections, $select and
// $expand every resource; any other '$' parameter is refused, never
// silently ignored; bad values and forbidden combinations are 400.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "tests/host/redfish/ServiceFixture.h"

using nlohmann::json;

namespace {

// Sends GET requests with query parameters through the service and compares the shaped bodies,
// statuses and tags with the same resources got plainly. Most tests are tables of a query and its
// expected outcome, and the plain GET often serves as the reference, so few resource contents are
// written out here. One test calls expandLinks directly on made-up resources that link in circles.
// The last one looks at the service's whole answer, because a stream and its filter are not part
// of the HTTP response.
class QueryTest : public ServiceFixture {};

const char kAccounts[] = "/redfish/v1/AccountService/Accounts";

// The URI of one account, as it stands in the links of the collection.
std::string member(const std::string& name) {
  return std::string(kAccounts) + "/" + name;
}

TEST_F(QueryTest, TopAndSkipPageACollectionAndKeepTheWholeCount) {
  struct Case {
    const char* query;
    std::vector<std::string> members;
    const char* nextLink;  // empty: none
  };
  // The fixture's accounts in the collection's order.
  const std::vector<std::string> all = {member("root"), member("second"), member("oper"),
                                        member("viewer")};
  // Makes sure that the list above is complete; the expected pages and counts below are all worked
  // out from it.
  ASSERT_EQ(bodyOf(get(kAccounts))["Members"].size(), all.size());
  // The next link starts where the page ended: $top=2&$skip=1 shows the second and third account,
  // so it goes on at 1 + 2 = 3. $skip=2&$top=2 reaches 4, the whole count, and has no link. $top=0
  // shows nothing and so links to where it began.
  const Case cases[] = {
      {"$top=1", {all[0]}, "?$skip=1&$top=1"},
      {"$top=2&$skip=1", {all[1], all[2]}, "?$skip=3&$top=2"},
      {"$skip=3", {all[3]}, ""},
      {"$skip=2&$top=2", {all[2], all[3]}, ""},
      {"$skip=9", {}, ""},
      {"$top=0", {}, "?$skip=0&$top=0"},
      {"$top=+4", all, ""},
  };
  for (const Case& c : cases) {
    const http::Response r = get(std::string(kAccounts) + "?" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << r.body;
    const json body = bodyOf(r);
    std::vector<std::string> ids;
    for (const json& m : body["Members"])
      ids.push_back(m["@odata.id"]);
    EXPECT_EQ(ids, c.members) << c.query;
    // The count is that of the whole collection, not of the page, even when the page is empty.
    EXPECT_EQ(body["Members@odata.count"], all.size()) << c.query;
    // A missing link reads as an empty string, so one comparison covers both the rows with a next
    // page and those without.
    EXPECT_EQ(body.value("Members@odata.nextLink", ""),
              *c.nextLink ? kAccounts + std::string(c.nextLink) : "")
        << c.query;
  }
}

TEST_F(QueryTest, OnlyAnswersTheOneMemberItself) {
  const http::Response one = get("/redfish/v1/Managers?only");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(bodyOf(one)["@odata.id"], kManager);
  // The bodies are equal to the letter: the answer is the member itself, not a collection shaped
  // to hold it.
  EXPECT_EQ(one.body, get(kManager).body);
  // More than one member: the collection as it is.
  EXPECT_EQ(get(std::string(kAccounts) + "?only").body, get(kAccounts).body);
}

TEST_F(QueryTest, OtherDollarParametersAndBadValuesAreRefused) {
  struct Case {
    const char* query;
    int status;
    const char* messageId;
  };
  const char kFormat[] = "Base.1.22.QueryParameterValueFormatError";
  const char kRangeId[] = "Base.1.22.QueryParameterOutOfRange";
  // A $ parameter the service does not know is 501, also when the $ is written %24. A number that
  // is well formed but too large, such as 2147483648, one above the largest 32-bit signed integer,
  // is out of range; text that is no whole number is a format error.
  const Case cases[] = {
      {"$orderby=Id", 501, "Base.1.22.QueryParameterUnsupported"},
      {"%24orderby=Id", 501, "Base.1.22.QueryParameterUnsupported"},
      {"$top=-1", 400, kRangeId},
      {"$skip=99999999999999999999", 400, kRangeId},
      {"$top=2147483648", 400, kRangeId},
      {"$top=x", 400, kFormat},
      {"$top=", 400, kFormat},
      {"$skip=1.5", 400, kFormat},
      {"only=yes", 400, kFormat},
      {"$select=", 400, kFormat},
      {"$select=Id,,Name", 400, kFormat},
      {"$select=KVMIP/", 400, kFormat},
      {"$select=/Id", 400, kFormat},
      {"$select=Na%20me", 400, kFormat},
      {"$select=Id;Name", 400, kFormat},
      {"$expand=", 400, kFormat},
      {"$expand=x", 400, kFormat},
      {"$expand=**", 400, kFormat},
      {"$expand=.($levels=)", 400, kFormat},
      {"$expand=.(levels=2)", 400, kFormat},
      {"$expand=.($levels=2", 400, kFormat},
      {"$expand=.($levels=-1)", 400, kFormat},
      {"$expand=.($levels=0)", 400, kRangeId},
      {"$expand=.($levels=7)", 400, kRangeId},
      {"$expand=~(%24levels=99999)", 400, kRangeId},
      {"$filter=", 400, kFormat},
      // The resources take no $filter: only the event stream does.
      {"$filter=Id%20eq%20'x'", 400, "Base.1.22.QueryNotSupportedOnResource"},
      {"%24filter=x", 400, "Base.1.22.QueryNotSupportedOnResource"},
      // only answers the member itself, which nothing else may shape.
      {"only&$top=1", 400, "Base.1.22.QueryCombinationInvalid"},
      {"$select=Id&only", 400, "Base.1.22.QueryCombinationInvalid"},
      {"only&$expand=.", 400, "Base.1.22.QueryCombinationInvalid"},
  };
  for (const Case& c : cases) {
    // Each query goes to a collection and to a single resource. The answer must be the same, so a
    // bad $top is refused even on the manager, which has no members to page.
    for (const char* target : {kAccounts, kManager}) {
      const http::Response r = get(std::string(target) + "?" + c.query);
      EXPECT_EQ(r.status, c.status) << target << "?" << c.query;
      // Exactly one message is expected, so a query must not be reported for two reasons at once.
      EXPECT_EQ(messageIds(r), std::vector<std::string>{c.messageId}) << c.query;
    }
  }
}

TEST_F(QueryTest, TheServiceRootDeclaresWhatIsSupported) {
  // Asked with no caller at all: a client has to be able to learn what is supported before it
  // signs in.
  const json features = bodyOf(get("/redfish/v1/", std::nullopt))["ProtocolFeaturesSupported"];
  EXPECT_EQ(features["TopSkipQuery"], true);
  EXPECT_EQ(features["OnlyMemberQuery"], true);
  EXPECT_EQ(features["SelectQuery"], true);
  // $filter works on the event stream only, which the flag does not cover.
  EXPECT_EQ(features["FilterQuery"], false);
  // The level limit comes from the service's own constant, so what is declared cannot drift from
  // what is enforced.
  EXPECT_EQ(features["ExpandQuery"], json({{"ExpandAll", true},
                                           {"Levels", true},
                                           {"Links", true},
                                           {"NoLinks", true},
                                           {"MaxLevels", redfish::kMaxExpandLevels}}));
  // The deepest level declared is taken, one more is refused.
  const std::string deepest = std::to_string(redfish::kMaxExpandLevels);
  EXPECT_EQ(get("/redfish/v1/?$expand=*($levels=" + deepest + ")").status, 200);
  const json sse = bodyOf(get("/redfish/v1/EventService"))["SSEFilterPropertiesSupported"];
  EXPECT_EQ(sse, json({{"EventFormatType", false},
                       {"EventType", true},
                       {"MessageId", true},
                       {"MetricReportDefinition", false},
                       {"OriginResource", true},
                       {"RegistryPrefix", true},
                       {"ResourceType", true},
                       {"SubordinateResources", false}}));
}

// Gives just the names at the top level of the object; nested objects have to be passed in
// themselves.
std::set<std::string> keysOf(const json& object) {
  std::set<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it)
    keys.insert(it.key());
  return keys;
}

TEST_F(QueryTest, SelectKeepsWhatItNamesTheAnnotationsAndWhatTheSchemaRequires) {
  struct Case {
    const char* target;
    const char* select;
    std::set<std::string> keys;
    const char* inside;  // a property whose own keys are checked; empty: none
    std::set<std::string> insideKeys;
  };
  // What a selection keeps of an ordinary resource whether named or not. Some types need more,
  // such as Links of the service root or AccountTypes of an account, and their rows add it.
  const std::set<std::string> resource = {"@odata.id", "@odata.type", "Id", "Name"};
  auto with = [&resource](std::set<std::string> more) {
    more.insert(resource.begin(), resource.end());
    return more;
  };
  // Names the resource lacks, like Nothing or HostName, are passed over without an error.
  // KVMIP,KVMIP/Port gives the whole KVMIP object, since selecting the whole outweighs selecting a
  // part.
  const Case cases[] = {
      {kNetworkProtocol, "KVMIP/Port", with({"KVMIP"}), "KVMIP", {"Port"}},
      {kNetworkProtocol, "KVMIP%2FPort,HostName", with({"KVMIP"}), "KVMIP", {"Port"}},
      {kNetworkProtocol, "KVMIP", with({"KVMIP"}), "", {}},
      {kNetworkProtocol, "KVMIP,KVMIP/Port", with({"KVMIP"}), "", {}},
      {kNetworkProtocol, "Nothing,KVMIP/Nothing", with({"KVMIP"}), "KVMIP", {}},
      {kManager, "Status/State,ManagerType", with({"Status", "ManagerType"}), "Status", {"State"}},
      {kManager, "Id", resource, "", {}},
      {"/redfish/v1/", "UUID", with({"UUID", "Links"}), "", {}},
      {"/redfish/v1/AccountService/Accounts/oper",
       "Enabled",
       with({"Enabled", "AccountTypes"}),
       "",
       {}},
      {"/redfish/v1/AccountService/Roles/Operator",
       "IsPredefined",
       with({"IsPredefined", "RoleId"}),
       "",
       {}},
      // A selected property's annotations go with it.
      {"/redfish/v1/AccountService/Accounts?$top=1",
       "Members/Id",
       {"@odata.id", "@odata.type", "Name", "Members", "Members@odata.count",
        "Members@odata.nextLink"},
       "",
       {}},
      // A collection must show its members; their count goes with them.
      {kAccounts,
       "Name",
       {"@odata.id", "@odata.type", "Name", "Members", "Members@odata.count"},
       "",
       {}},
  };
  for (const Case& c : cases) {
    // A target that already has a query, such as the one with $top=1, gets the selection joined by
    // & instead of ?.
    const std::string target =
        c.target + std::string(std::strchr(c.target, '?') ? "&" : "?") + "$select=" + c.select;
    SCOPED_TRACE(target);
    // The same target without $select is the reference for both the keys and the values expected.
    const json full = bodyOf(get(c.target));
    const http::Response r = get(target);
    ASSERT_EQ(r.status, 200) << r.body;
    const json body = bodyOf(r);
    std::set<std::string> expected;
    for (const std::string& key : c.keys) {
      // A key the full resource does not have cannot be expected in the selection, so the lists in
      // the table may name more than is present.
      if (full.contains(key))
        expected.insert(key);
    }
    EXPECT_EQ(keysOf(body), expected);
    ASSERT_TRUE(body.contains("@odata.id"));
    for (const std::string& key : expected) {
      // The property named by inside is only partly there, so it cannot equal the full one; its
      // keys are compared further down. The others must be unchanged, which includes the next
      // link: it does not carry the $select.
      if (key != c.inside) {
        EXPECT_EQ(body[key], full[key]) << key;
      }
    }
    if (*c.inside) {
      // An empty set is a real expectation: selecting KVMIP/Nothing leaves KVMIP as an object with
      // nothing in it.
      EXPECT_EQ(keysOf(body[c.inside]), c.insideKeys);
      for (const std::string& key : c.insideKeys)
        EXPECT_EQ(body[c.inside][key], full[c.inside][key]) << key;
    }
  }
}

// A selection is still the resource: its tag, so an If-Match built on it
// holds. An expanded body holds other resources, whose changes its tag shows.
TEST_F(QueryTest, ASelectionKeepsTheResourcesTagAnExpansionHasItsOwn) {
  const http::Response plain = get(kNetworkProtocol);
  const std::string tag = *plain.findHeader("ETag");
  const http::Response selected = get(std::string(kNetworkProtocol) + "?$select=KVMIP/Port");
  EXPECT_EQ(*selected.findHeader("ETag"), tag);
  // The tag came from the full resource, yet it answers 304 for a selection of it, because both
  // have the same tag.
  EXPECT_EQ(call("GET", std::string(kNetworkProtocol) + "?$select=Id", admin(), "",
                 {{"If-None-Match", tag}})
                .status,
            304);
  // The tag of the full resource also holds as If-Match when the change itself carries a $select.
  EXPECT_EQ(patch(std::string(kNetworkProtocol) + "?$select=Id", {{"KVMIP", {{"Port", 5999}}}},
                  admin(), {{"If-Match", tag}})
                .status,
            200);

  const std::string expanded = "/redfish/v1/Managers?$expand=.";
  // Taken before the manager is changed, to show later that the plain collection's tag did not
  // move.
  const std::string collectionTag = *get("/redfish/v1/Managers").findHeader("ETag");
  const http::Response before = get(expanded);
  const std::string expandedTag = *before.findHeader("ETag");
  EXPECT_NE(expandedTag, collectionTag);
  // The plain collection's tag must not pass for the expanded body, or a client would get 304 for
  // content it has never seen.
  EXPECT_EQ(call("GET", expanded, admin(), "", {{"If-None-Match", collectionTag}}).status, 200);
  EXPECT_EQ(call("GET", expanded, admin(), "", {{"If-None-Match", expandedTag}}).status, 304);
  // A change of the member alone, the collection as it was.
  ASSERT_EQ(patch(kManager, {{"GraphicalConsole", {{"ServiceEnabled", false}}}}).status, 200);
  // The collection holds only links, and the change left those alone.
  EXPECT_EQ(*get("/redfish/v1/Managers").findHeader("ETag"), collectionTag);
  // The tag of the old expanded body no longer matches, so the new content is sent in full. A 304
  // here would leave the client with an outdated manager.
  const http::Response after = call("GET", expanded, admin(), "", {{"If-None-Match", expandedTag}});
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(*after.findHeader("ETag"), expandedTag);
}

// Whether the value at `pointer` is a resource put in place of its link.
bool expandedAt(const json& body, const std::string& pointer) {
  // at() throws when the path does not exist, so a mistyped pointer fails the test instead of
  // counting as a link.
  const json& value = body.at(json::json_pointer(pointer));
  // A plain link holds nothing but @odata.id, so the type tells a resource from a link.
  return value.contains("@odata.type");
}

TEST_F(QueryTest, ExpandPutsEachLinkOfItsKindAsDeepAsTheLevelsSay) {
  struct Case {
    const char* target;
    std::vector<std::string> expanded;
    std::vector<std::string> links;
  };
  // A dot expands the links outside Links, a tilde those inside it, and a star both. Without
  // $levels the depth is one: from the root, /Managers is put in place but its first member stays
  // a link. With two levels that member is expanded as well, and with three its NetworkProtocol.
  const Case cases[] = {
      {"/redfish/v1/?$expand=.",
       {"/Managers", "/AccountService"},
       {"/Links/Sessions", "/Managers/Members/0", "/AccountService/Accounts"}},
      {"/redfish/v1/?$expand=~", {"/Links/Sessions"}, {"/Managers", "/AccountService"}},
      {"/redfish/v1/?$expand=*", {"/Managers", "/Links/Sessions"}, {"/Managers/Members/0"}},
      {"/redfish/v1/?$expand=.($levels=2)",
       {"/Managers/Members/0", "/AccountService/Accounts"},
       {"/Links/Sessions", "/AccountService/Accounts/Members/0"}},
      {"/redfish/v1/?$expand=.(%24levels=3)",
       {"/AccountService/Accounts/Members/0", "/Managers/Members/0/NetworkProtocol"},
       {"/AccountService/Accounts/Members/0/Links/Role"}},
      {"/redfish/v1/?$expand=*($levels=4)", {"/AccountService/Accounts/Members/0/Links/Role"}, {}},
      {"/redfish/v1/AccountService/Accounts?$expand=.",
       {"/Members/0", "/Members/3"},
       {"/Members/0/Links/Role"}},
      {"/redfish/v1/AccountService/Accounts?$expand=~", {}, {"/Members/0"}},
      {"/redfish/v1/AccountService/Accounts?$expand=*($levels=2)", {"/Members/0/Links/Role"}, {}},
      // Paged first, then expanded.
      {"/redfish/v1/AccountService/Accounts?$top=1&$skip=2&$expand=.", {"/Members/0"}, {}},
      // Nothing to expand: the resource as it is.
      {"/redfish/v1/AccountService/Roles/Operator?$expand=*", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const http::Response r = get(c.target);
    ASSERT_EQ(r.status, 200) << r.body;
    const json body = bodyOf(r);
    for (const std::string& pointer : c.expanded)
      EXPECT_TRUE(expandedAt(body, pointer)) << pointer;
    // Size 1 means that @odata.id is all there is, so the link was left as it was.
    for (const std::string& pointer : c.links)
      EXPECT_EQ(body.at(json::json_pointer(pointer)).size(), 1u) << pointer;
  }
  // What is put in is the member's own GET, and the rest stays as it was.
  const json managers = bodyOf(get("/redfish/v1/Managers?$expand=."));
  EXPECT_EQ(managers["Members"][0], bodyOf(get(kManager)));
  json plain = bodyOf(get("/redfish/v1/Managers"));
  // Puts the expanded members into the plain collection. If the two are then equal, expansion
  // touched nothing outside the members.
  plain["Members"] = managers["Members"];
  EXPECT_EQ(managers, plain);
  const json paged = bodyOf(get("/redfish/v1/AccountService/Accounts?$top=1&$skip=2&$expand=."));
  // Skipping two and taking one leaves the third account, oper. Had expansion come first, the page
  // would still look the same, but the accounts outside it would have been got for nothing.
  EXPECT_EQ(paged["Members"], json::array({bodyOf(get(member("oper")))}));
  EXPECT_TRUE(paged.contains("Members@odata.nextLink"));
}

// Resources that link each other: each is got once, and a link back to one
// being expanded around it stays a link, however deep the levels go.
TEST(ExpandLinksTest, ALinkBackStaysALinkAndEachResourceIsGotOnce) {
  auto link = [](const char* uri) { return json{{"@odata.id", uri}}; };
  // Two circles, /a to /b and back and /b to /c and back, a link to /x, which does not exist, and
  // /d, which is reached from both /a and /c. The link back to /a ends in a slash to show that
  // this does not hide the circle.
  const std::map<std::string, json> resources = {
      {"/a", {{"@odata.id", "/a"}, {"@odata.type", "#A"}, {"Next", link("/b")}, {"D", link("/d")}}},
      {"/b",
       {{"@odata.id", "/b"}, {"@odata.type", "#B"}, {"Back", link("/a/")}, {"C", link("/c")}}},
      {"/c",
       {{"@odata.id", "/c"},
        {"@odata.type", "#C"},
        {"B", link("/b")},
        {"Gone", link("/x")},
        {"D", link("/d")}}},
      {"/d", {{"@odata.id", "/d"}, {"@odata.type", "#D"}}},
  };
  std::map<std::string, int> got;
  // A copy, because expandLinks changes the body in place while the lambda still serves the
  // originals.
  json a = resources.at("/a");
  redfish::expandLinks(a, redfish::Expand::All, redfish::kMaxExpandLevels,
                       [&](const std::string& uri) {
                         ++got[uri];
                         auto found = resources.find(uri);
                         // A null value says that the resource could not be got; its link is then
                         // left standing.
                         return found == resources.end() ? json() : found->second;
                       });
  EXPECT_EQ(a["Next"]["@odata.type"], "#B");
  EXPECT_EQ(a["Next"]["Back"], link("/a/"));
  EXPECT_EQ(a["Next"]["C"]["@odata.type"], "#C");
  // /b is being expanded around /c at this point, so putting it in again would never end before
  // the level limit.
  EXPECT_EQ(a["Next"]["C"]["B"], link("/b"));
  EXPECT_EQ(a["Next"]["C"]["Gone"], link("/x"));
  EXPECT_EQ(a["D"], resources.at("/d"));
  // /d appears in full in both places although it was got once: the body from the first time is
  // used again.
  EXPECT_EQ(a["Next"]["C"]["D"], resources.at("/d"));
  // /a is missing from the counts because it was handed in and its links back were never followed.
  // The missing /x was also asked for only once.
  EXPECT_EQ(got, (std::map<std::string, int>{{"/b", 1}, {"/c", 1}, {"/d", 1}, {"/x", 1}}));
}

// Each member is got as the caller's own GET would get it: what the caller
// may not read stays a link.
TEST_F(QueryTest, ExpandShowsOnlyWhatTheCallerMayRead) {
  const json body = bodyOf(get(std::string(kAccounts) + "?$expand=.", operatorCaller()));
  ASSERT_EQ(body["Members"].size(), 4u);
  for (const json& account : body["Members"]) {
    const std::string uri = account["@odata.id"];
    // An operator may read its own account in full and no other, so one of the four members is
    // expanded.
    const bool own = uri == member("oper");
    EXPECT_EQ(account.contains("UserName"), own) << uri;
    // The other accounts are bare links, with no error and no hint of their contents.
    EXPECT_EQ(account.size() == 1, !own) << uri;
  }
  EXPECT_EQ(bodyOf(get(std::string(kAccounts) + "?$expand=.", admin()))["Members"][0]["UserName"],
            "root");
}

TEST_F(QueryTest, SelectAppliesToWhatWasExpanded) {
  const http::Response r = get(std::string(kAccounts) + "?$expand=.&$select=Members/RoleId");
  ASSERT_EQ(r.status, 200) << r.body;
  const json body = bodyOf(r);
  ASSERT_EQ(body["Members"].size(), 4u);
  for (const json& account : body["Members"]) {
    // The path Members/RoleId reaches through the array into each expanded account. AccountTypes
    // was not selected but is kept, as when a single account is selected from.
    EXPECT_EQ(keysOf(account), (std::set<std::string>{"@odata.id", "@odata.type", "Id", "Name",
                                                      "RoleId", "AccountTypes"}))
        << account.dump();
  }
  // Index 2 is oper in the collection's order, so the selected value belongs to the right account.
  EXPECT_EQ(body["Members"][2]["RoleId"], "Operator");
}

TEST_F(QueryTest, TheEventStreamTakesAFilterAndNothingElse) {
  const std::string sse = "/redfish/v1/EventService/SSE";
  struct Case {
    const char* query;
    int status;
    const char* messageId;  // empty: the stream opens
  };
  // A space may be written as %20 or as a plus sign, and a quote as %27. The value has to be
  // quoted, and Severity is not a property that can be filtered on. A parameter the stream does
  // not take refuses the request even beside a good $filter.
  const Case cases[] = {
      {"$filter=ResourceType%20eq%20'Manager'", 200, ""},
      {"$filter=ResourceType+eq+%27Manager%27+or+(RegistryPrefix+eq+%27Base%27)", 200, ""},
      {"$filter=ResourceType%20eq%20Manager", 400, "Base.1.22.QueryParameterValueFormatError"},
      {"$filter=Severity%20eq%20'OK'", 400, "Base.1.22.QueryParameterValueFormatError"},
      {"$select=Id", 400, "Base.1.22.QueryNotSupportedOnResource"},
      {"$expand=.", 400, "Base.1.22.QueryNotSupportedOnResource"},
      {"$top=1&$filter=EventType%20eq%20'Other'", 400, "Base.1.22.QueryNotSupportedOnResource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The service is called directly because openStream and filter belong to its Answer, which the
    // helpers returning only the HTTP response leave out.
    const redfish::Answer a = service.handle(redfishRequest("GET", sse + "?" + c.query), admin());
    EXPECT_EQ(a.response.status, c.status);
    // A refused query must neither open the stream nor hand back a filter; an accepted one must do
    // both.
    EXPECT_EQ(a.openStream, !*c.messageId);
    EXPECT_EQ(a.filter != nullptr, !*c.messageId);
    if (*c.messageId) {
      EXPECT_EQ(messageIds(a.response), std::vector<std::string>{c.messageId});
    }
  }
  const redfish::Answer all = service.handle(redfishRequest("GET", sse), admin());
  EXPECT_TRUE(all.openStream);
  // A null filter beside an open stream is valid and means that none was asked for, so whoever
  // uses the answer must check before following the pointer.
  EXPECT_EQ(all.filter, nullptr);
}

}  // namespace
