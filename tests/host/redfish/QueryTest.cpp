// Query parameters: $top, $skip and only shape collections; any other '$'
// parameter is refused, never silently ignored; bad values are 400.
#include <gtest/gtest.h>

#include "tests/host/redfish/ServiceFixture.h"

using nlohmann::json;

namespace {

class QueryTest : public ServiceFixture {};

const char kAccounts[] = "/redfish/v1/AccountService/Accounts";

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
  ASSERT_EQ(bodyOf(get(kAccounts))["Members"].size(), all.size());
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
    EXPECT_EQ(body["Members@odata.count"], all.size()) << c.query;
    EXPECT_EQ(body.value("Members@odata.nextLink", ""),
              *c.nextLink ? kAccounts + std::string(c.nextLink) : "")
        << c.query;
  }
}

TEST_F(QueryTest, OnlyAnswersTheOneMemberItself) {
  const http::Response one = get("/redfish/v1/Managers?only");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(bodyOf(one)["@odata.id"], kManager);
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
  const Case cases[] = {
      {"$filter=Id%20eq%20'x'", 501, "Base.1.22.QueryParameterUnsupported"},
      {"$select=Id", 501, "Base.1.22.QueryParameterUnsupported"},
      {"$expand=*", 501, "Base.1.22.QueryParameterUnsupported"},
      {"$orderby=Id", 501, "Base.1.22.QueryParameterUnsupported"},
      {"%24filter=x", 501, "Base.1.22.QueryParameterUnsupported"},
      {"$top=-1", 400, "Base.1.22.QueryParameterOutOfRange"},
      {"$skip=99999999999999999999", 400, "Base.1.22.QueryParameterOutOfRange"},
      {"$top=2147483648", 400, "Base.1.22.QueryParameterOutOfRange"},
      {"$top=x", 400, "Base.1.22.QueryParameterValueFormatError"},
      {"$top=", 400, "Base.1.22.QueryParameterValueFormatError"},
      {"$skip=1.5", 400, "Base.1.22.QueryParameterValueFormatError"},
      {"only=yes", 400, "Base.1.22.QueryParameterValueFormatError"},
  };
  for (const Case& c : cases) {
    for (const char* target : {kAccounts, kManager}) {
      const http::Response r = get(std::string(target) + "?" + c.query);
      EXPECT_EQ(r.status, c.status) << target << "?" << c.query;
      EXPECT_EQ(messageIds(r), std::vector<std::string>{c.messageId}) << c.query;
    }
  }
}

TEST_F(QueryTest, TheServiceRootDeclaresWhatIsSupported) {
  const json features = bodyOf(get("/redfish/v1/", std::nullopt))["ProtocolFeaturesSupported"];
  EXPECT_EQ(features["TopSkipQuery"], true);
  EXPECT_EQ(features["OnlyMemberQuery"], true);
  EXPECT_EQ(features["SelectQuery"], false);
  EXPECT_EQ(features["FilterQuery"], false);
  EXPECT_EQ(features["ExpandQuery"]["ExpandAll"], false);
}

}  // namespace
