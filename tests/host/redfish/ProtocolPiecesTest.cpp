// The small parsers of the transport's side: Basic credentials, request
// paths, entity tags.
#include <gtest/gtest.h>

#include "host/http/HttpMessage.h"
#include "host/redfish/Credentials.h"
#include "host/redfish/ETag.h"
#include "host/redfish/Paths.h"

namespace {

// Feeds tables of good and bad input to the small parsers of credentials, request paths and entity
// tag lists, then checks how tags are made and headers are looked up. Each table row holds the raw
// text and the expected verdict. Results passed back through references are compared only where
// parsing should succeed, so the tests promise nothing about them after a failure.
struct BasicCase {
  const char* header;
  bool ok;
  const char* user;
  const char* password;
};

TEST(ProtocolPiecesTest, BasicCredentials) {
  const BasicCase cases[] = {
      {"Basic cm9vdDpzM2NyZXQ=", true, "root", "s3cret"},
      {"basic cm9vdDpzM2NyZXQ=", true, "root", "s3cret"},
      {"Basic   cm9vdDpzM2NyZXQ=  ", true, "root", "s3cret"},
      {"Basic cm9vdDphOmI=", true, "root", "a:b"},  // the first colon splits
      {"Basic Og==", true, "", ""},
      {"Basic cm9vdA==", false, "", ""},         // no colon
      {"Basic cm9vdDpzM2NyZXQ", false, "", ""},  // not a multiple of four
      {"Basic cm9v*DpzM2NyZXQ=", false, "", ""},
      {"Bearer cm9vdDpzM2NyZXQ=", false, "", ""},
      {"Basic", false, "", ""},
      {"", false, "", ""},
  };
  for (const BasicCase& c : cases) {
    SCOPED_TRACE(c.header);
    // Starting from a value no row expects shows that the parser writes both strings, even in the
    // row where user and password are both empty.
    std::string user = "unset", password = "unset";
    EXPECT_EQ(redfish::parseBasicAuthorization(c.header, user, password), c.ok);
    if (c.ok) {
      EXPECT_EQ(user, c.user);
      EXPECT_EQ(password, c.password);
    }
  }
}

struct PathCase {
  const char* target;
  bool ok;
  std::vector<std::string> segments;
};

TEST(ProtocolPiecesTest, RequestPaths) {
  // The query is cut off, empty segments vanish and escapes are decoded after the split. An
  // escaped slash or zero byte is refused rather than decoded, and so is a broken escape.
  const PathCase cases[] = {
      {"/redfish/v1/", true, {"redfish", "v1"}},
      {"/redfish/v1", true, {"redfish", "v1"}},
      {"//redfish//v1//Managers/", true, {"redfish", "v1", "Managers"}},
      {"/redfish/v1/Managers?$expand=.", true, {"redfish", "v1", "Managers"}},
      {"/redfish/v1/Accounts/a%20b", true, {"redfish", "v1", "Accounts", "a b"}},
      {"/redfish/v1/%24metadata", true, {"redfish", "v1", "$metadata"}},
      {"/redfish/v1/a%2Fb", false, {}},
      {"/redfish/v1/a%00b", false, {}},
      {"/redfish/v1/a%4", false, {}},
      {"/redfish/v1/a%zz", false, {}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<std::string> segments;
    EXPECT_EQ(redfish::splitTarget(c.target, segments), c.ok);
    if (c.ok) {
      EXPECT_EQ(segments, c.segments);
    }
  }
}

struct TagCase {
  const char* header;
  bool strong;
  bool weak;
};

TEST(ProtocolPiecesTest, EntityTagLists) {
  const std::string etag = "\"0123456789abcdef\"";
  // Strong comparison fails on a tag marked W/, while weak comparison ignores the mark. One match
  // in the list is enough, and letter case counts: a final F does not match f.
  const TagCase cases[] = {
      {"\"0123456789abcdef\"", true, true},
      {"W/\"0123456789abcdef\"", false, true},
      {"\"x\", \"0123456789abcdef\"", true, true},
      {" \"x\" ,W/\"0123456789abcdef\" ", false, true},
      {"*", true, true},
      {"0123456789abcdef", true, true},  // quotes stripped by the client
      {"\"0123456789abcdeF\"", false, false},
      {"\"0123456789abcde\"", false, false},
      {"", false, false},
      {"\"", false, false},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(redfish::etagListMatches(c.header, etag, redfish::TagComparison::Strong), c.strong);
    EXPECT_EQ(redfish::etagListMatches(c.header, etag, redfish::TagComparison::Weak), c.weak);
  }
}

TEST(ProtocolPiecesTest, TagsFollowTheContent) {
  nlohmann::json a = {{"Port", 1}};
  nlohmann::json b = {{"Port", 2}};
  EXPECT_EQ(redfish::etagOf(a), redfish::etagOf(nlohmann::json{{"Port", 1}}));
  EXPECT_NE(redfish::etagOf(a), redfish::etagOf(b));
  // Sixteen characters and the two quotes, as in the sample tag above.
  EXPECT_EQ(redfish::etagOf(a).size(), 18u);
}

TEST(ProtocolPiecesTest, HeaderNamesAreCaseInsensitive) {
  http::Headers headers = {{"content-TYPE", "a"}, {"Content-Type", "b"}};
  ASSERT_NE(http::findHeader(headers, "Content-Type"), nullptr);
  // With two spellings of one name present, the first in the list wins.
  EXPECT_EQ(*http::findHeader(headers, "Content-Type"), "a");
  EXPECT_EQ(http::findHeader(headers, "Accept"), nullptr);
  http::Response r;
  r.setHeader("ETag", "1");
  r.setHeader("etag", "2");
  // setHeader replaces a header whatever the case of its name, so the second call adds no entry.
  EXPECT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(*r.findHeader("ETag"), "2");
  EXPECT_EQ(r.findHeader("Allow"), nullptr);
  // An empty header is still there (an empty If-Match is a precondition).
  http::Request q;
  q.headers = {{"If-Match", ""}};
  ASSERT_NE(q.findHeader("if-match"), nullptr);
  EXPECT_EQ(*q.findHeader("if-match"), "");
  EXPECT_EQ(q.findHeader("If-None-Match"), nullptr);
  // header() gives an empty string for a missing header, so only findHeader() can tell missing
  // from empty.
  EXPECT_EQ(q.header("If-None-Match"), "");
}

}  // namespace
