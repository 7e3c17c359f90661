/*
 * Checks how a settings request becomes a JSON answer with an HTTP status, and how request bodies,
 * content types and audit entries are read or shown. The change tests hand answerChange the
 * requested pairs, the values read before, the plug-in's result and the values read back after,
 * and look at the outcome word it gives a field. No plug-in or store runs here: the fixtures
 * changeOf, readOf and with build those results from the kStored values. The parser tests are
 * tables of bodies, where a refusal must also leave a reason in the error text.
 */
#include "host/page/WebApi.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/host/support/SetRequestFixtures.h"

namespace {

using nlohmann::json;

// Goes through the const body, where nlohmann's operator[] does not add a missing key, so the
// field named must be in the answer.
std::string outcome(const ApiAnswer& answer, const std::string& name) {
  return answer.body["fields"][name]["outcome"].get<std::string>();
}

// The return word goes from 1 to 2 at kvmPort, which marks that field as the one turned down.
// vmMaxSessions carries the same 2 but was already preceded by it, so its read back decides, and 3
// was stored.
TEST(WebApiTest, APortOutOfRangeIsRejectedByNameAndTheWordItLeavesBlamesNoOtherField) {
  const SetPairs pairs = {{"kvmMaxSessions", "2"}, {"kvmPort", "0"}, {"vmMaxSessions", "3"}};
  // The word turned 2 at kvmPort and stays 2 for vmMaxSessions and processing.
  const RequestResult change =
      changeOf({{"kvmMaxSessions", 1}, {"kvmPort", 2}, {"vmMaxSessions", 2}}, 2);
  // The read back holds the two accepted values and leaves kvmPort at its stored 5900, which is
  // the value the answer must show below.
  const RequestResult after =
      readOf(with(with(kStored, "kvmMaxSessions", "2"), "vmMaxSessions", "3"));
  const ApiAnswer answer = answerChange(pairs, readOf(kStored), change, &after, {"ev"});
  EXPECT_EQ(answer.status, 422);
  EXPECT_EQ(outcome(answer, "kvmPort"), "rejected");
  // The message has to tell the user the upper bound of a port, not just that the value was
  // refused.
  EXPECT_NE(answer.body["fields"]["kvmPort"]["message"].get<std::string>().find("65535"),
            std::string::npos);
  EXPECT_EQ(outcome(answer, "kvmMaxSessions"), "changed");
  EXPECT_EQ(outcome(answer, "vmMaxSessions"), "changed");
  // The rejected field explains the failure, so there is no error for the request as a whole.
  EXPECT_FALSE(answer.body.contains("error")) << answer.body.dump();
  EXPECT_EQ(answer.body["events"], json::array({"ev"}));
  EXPECT_EQ(answer.body["values"]["kvmPort"], "5900");
}

// Both fields came through with the word 1 and it turned 2 afterwards, so the words can't tell
// which write failed. The read back can: kvmMaxSessions still holds 4 instead of abc, while
// kvmPort holds the requested 444.
TEST(WebApiTest, AValueThePluginCouldNotWriteIsToldByItsReadBack) {
  const SetPairs pairs = {{"kvmMaxSessions", "abc"}, {"kvmPort", "444"}};
  const RequestResult change = changeOf({{"kvmMaxSessions", 1}, {"kvmPort", 1}}, 2);
  const RequestResult after = readOf(with(kStored, "kvmPort", "444"));
  const ApiAnswer answer = answerChange(pairs, readOf(kStored), change, &after, {});
  EXPECT_EQ(answer.status, 422);
  EXPECT_EQ(outcome(answer, "kvmMaxSessions"), "not stored");
  // The answer gives the value still in the store, so the user sees what applies now.
  EXPECT_EQ(answer.body["fields"]["kvmMaxSessions"]["stored"], "4");
  EXPECT_EQ(outcome(answer, "kvmPort"), "changed");
  EXPECT_FALSE(answer.body.contains("error"));
}

// The word ends at 2, a failure, yet the one requested field reads back as asked. The field stays
// "changed" and the failure is told in the request's error with status 500, without putting the
// blame on a field.
TEST(WebApiTest, AFailedWriteNoFieldShowsIsSaidSoNotGuessed) {
  const SetPairs pairs = {{"kvmMaxSessions", "2"}};
  const RequestResult change = changeOf({{"kvmMaxSessions", 1}}, 2);
  const RequestResult after = readOf(with(kStored, "kvmMaxSessions", "2"));
  const ApiAnswer answer = answerChange(pairs, readOf(kStored), change, &after, {});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(outcome(answer, "kvmMaxSessions"), "changed");
  EXPECT_NE(answer.body["error"].get<std::string>().find("no field"), std::string::npos);
}

// An exception in the PreProcess stage comes before the writes. kvmPort, which it names, is
// rejected; the fields before and after it in the request are both "not attempted", even though
// kvmMaxSessions had already been given the word 1.
TEST(WebApiTest, ANumberThatDoesNotParseEndsTheRequestBeforeAnyWrite) {
  const SetPairs pairs = {{"kvmMaxSessions", "2"}, {"kvmPort", "abc"}, {"vmMaxSessions", "3"}};
  RequestResult change;
  // Holds the one field handled before the exception; kvmPort and vmMaxSessions have no word at
  // all.
  change.preProcess = {{"kvmMaxSessions", 1}};
  change.exception.kind = RequestExceptionKind::NumberFormat;
  change.exception.stage = RequestStage::PreProcess;
  change.exception.name = "kvmPort";
  const RequestResult after = readOf(kStored);
  const ApiAnswer a = answerChange(pairs, readOf(kStored), change, &after, {});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(outcome(a, "kvmPort"), "rejected");
  EXPECT_EQ(outcome(a, "kvmMaxSessions"), "not attempted");
  EXPECT_EQ(outcome(a, "vmMaxSessions"), "not attempted");
}

// The exception names kvmEnabled, but the refusal covers the whole request, so kvmPort is
// "refused" as well.
TEST(WebApiTest, ARefusalIs403AndEveryFieldSaysNothingWasWritten) {
  const SetPairs pairs = {{"kvmPort", "443"}, {"kvmEnabled", "0"}};
  RequestResult change;
  change.exception.kind = RequestExceptionKind::Security;
  change.exception.stage = RequestStage::PreProcess;
  change.exception.name = "kvmEnabled";
  change.exception.message = "Insufficient privileges.";
  // There is no read back here: a refused request must be answered with a null after.
  const ApiAnswer answer = answerChange(pairs, readOf(kStored), change, nullptr, {});
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(outcome(answer, "kvmPort"), "refused");
  EXPECT_EQ(outcome(answer, "kvmEnabled"), "refused");
  EXPECT_NE(answer.body["error"].get<std::string>().find("Insufficient privileges."),
            std::string::npos);
}

// One field per case, and the read back is compared with what was asked. For the fields that are
// stored, the value before also counts, to tell "unchanged" from "changed"; vmEnabled is "applied"
// or "not applied" instead.
TEST(WebApiTest, UnchangedAppliedAndUnknownFields) {
  struct Case {
    const char* name;
    const char* requested;
    const char* storedAfter;  // null: the read back failed
    const char* outcome;
    int status;
  };
  // The port 0x170C is 4096 + 1792 + 12 = 5900, the stored value, so a comparison of plain text
  // would wrongly report a change. In the same way 7 for kvmEncEnabled counts as the stored 1.
  const Case cases[] = {
      {"kvmMaxSessions", "4", "4", "unchanged", 200},
      // Compared in the plug-in's own reading of the text.
      {"kvmPort", "0x170C", "5900", "unchanged", 200},
      {"kvmEncEnabled", "7", "1", "unchanged", 200},
      {"kvmEnabled", "1", "1", "unchanged", 200},
      {"kvmEnabled", "0", "1", "not stored", 422},
      // The service state the control tool keeps tells whether its command worked.
      {"vmEnabled", "0", "0", "applied", 200},
      {"vmEnabled", "1", "1", "applied", 200},
      {"vmEnabled", "0", "1", "not applied", 422},
      {"vmMaxSessions", "-1", "-1", "changed", 200},
      {"vmMaxSessions", "-1", nullptr, "unknown", 500},
  };
  for (const Case& c : cases) {
    const SetPairs pairs = {{c.name, c.requested}};
    const RequestResult change = changeOf({{c.name, 1}}, 1);
    // A fresh copy of kStored for each case, so the value one case reads back does not reach the
    // next.
    Values afterValues = kStored;
    if (c.storedAfter != nullptr)
      afterValues[c.name] = c.storedAfter;
    else
      afterValues[c.name] = "";
    const RequestResult after = readOf(afterValues);
    const ApiAnswer answer = answerChange(pairs, readOf(kStored), change, &after, {});
    EXPECT_EQ(outcome(answer, c.name), c.outcome) << c.name << "=" << c.requested;
    EXPECT_EQ(answer.status, c.status) << c.name << "=" << c.requested;
  }
}

// The exception stops the request while it writes, so part of it may be stored. The read back
// sorts this out: kvmEncEnabled went to 0 and is "changed", vmEncEnabled does not hold the
// requested 1 and is "not stored". The status is 500 and the exception's message is passed on.
TEST(WebApiTest, AStoreExceptionWhileWritingIsAnErrorOfTheRequest) {
  const SetPairs pairs = {{"kvmEncEnabled", "0"}, {"vmEncEnabled", "1"}};
  RequestResult change = changeOf({{"kvmEncEnabled", 1}, {"vmEncEnabled", 1}}, 1);
  // changeOf fills in the later stages too; they are emptied because an exception in Process
  // leaves no results from there on.
  change.process.clear();
  change.postProcess.clear();
  change.exception.kind = RequestExceptionKind::StoreText;
  change.exception.stage = RequestStage::Process;
  change.exception.name = "RpAgent";
  change.exception.message = "read failed";
  const RequestResult after = readOf(with(kStored, "kvmEncEnabled", "0"));
  const ApiAnswer answer = answerChange(pairs, readOf(kStored), change, &after, {});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(outcome(answer, "kvmEncEnabled"), "changed");
  EXPECT_EQ(outcome(answer, "vmEncEnabled"), "not stored");
  EXPECT_NE(answer.body["error"].get<std::string>().find("read failed"), std::string::npos);
}

// A field that could not be read is listed in failedReads and shown as null, and the status
// becomes 500; the other values are still given. When nothing failed, failedReads is left out
// rather than sent empty.
TEST(WebApiTest, AFailedReadNamesTheFieldAndKeepsTheOthers) {
  const ApiAnswer ok = answerRead(readOf(kStored));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body["values"]["kvmPort"], "5900");
  EXPECT_FALSE(ok.body.contains("failedReads"));
  const ApiAnswer failed = answerRead(readOf(with(kStored, "vmMaxSessions", "")));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body["failedReads"], json::array({"vmMaxSessions"}));
  EXPECT_TRUE(failed.body["values"]["vmMaxSessions"].is_null());
  EXPECT_EQ(failed.body["values"]["kvmPort"], "5900");
}

// A change body is one flat JSON object of known setting names. Strings pass as they are, integers
// as their digits, and false and true as 0 and 1. One bad member refuses the body even when the
// others are good.
TEST(WebApiTest, ChangeBodies) {
  struct Case {
    const char* body;
    bool ok;
    SetPairs pairs;
  };
  // The large integers sit at the edges of 64 bits: 18446744073709551615 is the largest unsigned
  // value, 9223372036854775808 is one above the largest signed one, and -9223372036854775809 one
  // below the smallest. A parser that went through a number type would alter some of these digits.
  const Case cases[] = {
      {R"({"kvmPort":"443"})", true, {{"kvmPort", "443"}}},
      {R"({"kvmPort":443,"kvmEnabled":false})", true, {{"kvmEnabled", "0"}, {"kvmPort", "443"}}},
      {R"({"lowPowerUsbEnabled":true})", true, {{"lowPowerUsbEnabled", "1"}}},
      {R"({"vmMaxSessions":-1})", true, {{"vmMaxSessions", "-1"}}},
      {R"({})", false, {}},
      {R"({"kvmport":"1"})", false, {}},
      {R"({"kvmPort":"1","admin":true})", false, {}},
      {R"({"kvmPort":1.5})", false, {}},
      {R"({"kvmPort":null})", false, {}},
      {R"({"kvmPort":["1"]})", false, {}},
      {R"(["kvmPort"])", false, {}},
      {R"(kvmPort=1)", false, {}},
      {"", false, {}},
      // Integers pass as their own text: the plug-in decides what they mean.
      {R"({"kvmMaxSessions":18446744073709551615})",
       true,
       {{"kvmMaxSessions", "18446744073709551615"}}},
      {R"({"kvmMaxSessions":9223372036854775808})",
       true,
       {{"kvmMaxSessions", "9223372036854775808"}}},
      {R"({"vmMaxSessions":-9223372036854775809})",
       true,
       {{"vmMaxSessions", "-9223372036854775809"}}},
      {R"({"kvmMaxSessions":100000000000000000000000000000})",
       true,
       {{"kvmMaxSessions", "100000000000000000000000000000"}}},
      {R"({"kvmPort":"443","kvmMaxSessions":{"a":[1]}})", false, {}},
      {R"({"kvmPort":4.43e2})", false, {}},
      {R"({"kvmPort":443.0})", false, {}},
      {R"({"kvmPort":1E3})", false, {}},
      {R"({"kvmPort":"44\u00003"})", false, {}},
      {R"({"kvmPort":"443","kvmPort":"444"})", false, {}},
      {R"({"kvmPort":"443"} x)", false, {}},
      {R"("kvmPort")", false, {}},
  };
  // The pairs are compared only for an accepted body; after a refusal the test asks just for a
  // reason.
  for (const Case& c : cases) {
    SetPairs pairs;
    std::string error;
    EXPECT_EQ(parseChangeBody(c.body, pairs, error), c.ok) << c.body << ": " << error;
    if (c.ok)
      EXPECT_EQ(pairs, c.pairs) << c.body;
    else
      EXPECT_FALSE(error.empty()) << c.body;
  }
}

// Looks for a part of the message, so the wording around it may change. The two deep bodies differ
// in cause: a bare array is turned down for not being an object, while the one inside kvmPort runs
// into the nesting limit.
TEST(WebApiTest, RefusedBodiesSayWhy) {
  struct Case {
    std::string body;
    const char* cause;
  };
  const Case cases[] = {
      {R"({"kvmPort":1.5})", "kvmPort takes a whole number"},
      {R"({"kvmPort":5e3})", "fraction or an exponent"},
      {R"({"kvmPort":"44\u00003"})", "kvmPort holds a NUL"},
      {R"({"kvmPort":"443","kvmPort":"444"})", "kvmPort is given twice"},
      {R"({"kvmport":"1"})", "no setting is called kvmport"},
      {R"({"kvmPort":null})", "kvmPort takes a string, an integer or a boolean"},
      {std::string(100000, '['), "not a JSON object"},
      {"{\"kvmPort\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "nested deeper than"},
      {"{\"kvmPort\":\"1\"", "not JSON"},
  };
  for (const Case& c : cases) {
    SetPairs pairs;
    std::string error;
    // Prints the first 40 characters at most, as some of these bodies are 100000 brackets or
    // longer.
    EXPECT_FALSE(parseChangeBody(c.body, pairs, error)) << c.body.substr(0, 40);
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.body.substr(0, 40) << ": " << error;
  }
}

// The opening {"kvmPort": is 11 characters, so with 65525 brackets the body is exactly 65536
// bytes. The brackets are not closed, so a parser that read to the end would give a syntax error
// instead of the nesting one.
TEST(WebApiTest, ADeepBodyIsRefusedWithoutBuildingIt) {
  // As deep as fits in 64 KiB: refused at the limit, long before the end.
  const std::string body = "{\"kvmPort\":" + std::string(64 * 1024 - 11, '[');
  SetPairs pairs;
  std::string error;
  EXPECT_FALSE(parseChangeBody(body, pairs, error));
  EXPECT_NE(error.find("nested deeper than"), std::string::npos) << error;
  std::string name;
  std::string password;
  // Cuts off the same 11 characters and puts the brackets under name, to show that the sign-in
  // parser keeps the limit too.
  EXPECT_FALSE(parseSignInBody("{\"name\":" + body.substr(11), name, password, error));
  EXPECT_NE(error.find("nested deeper than"), std::string::npos) << error;
}

// Both members must be there once, as strings without a NUL. Their order does not matter, and an
// empty password is accepted here: whether it is right is not the parser's question.
TEST(WebApiTest, SignInBodies) {
  struct Case {
    std::string body;
    bool ok;
    const char* name;
    const char* password;
  };
  const Case cases[] = {
      {R"({"name":"admin","password":"pw"})", true, "admin", "pw"},
      {R"({"password":"","name":"a"})", true, "a", ""},
      {R"({"name":"admin"})", false, "", ""},
      {R"({"name":"admin","password":1})", false, "", ""},
      {R"({"name":"admin","password":"a","password":"b"})", false, "", ""},
      {R"({"name":"adm\u0000in","password":"pw"})", false, "", ""},
      {R"([])", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string name;
    std::string password;
    std::string error;
    EXPECT_EQ(parseSignInBody(c.body, name, password, error), c.ok) << c.body << ": " << error;
    if (c.ok) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(password, c.password);
    } else {
      EXPECT_FALSE(error.empty()) << c.body;
    }
  }
}

// The type is compared without regard to case and must end there or go on with a space or a
// semicolon. A mere prefix test would let application/jsonfoo through.
TEST(WebApiTest, OnlyApplicationJsonWithOrWithoutParameters) {
  struct Case {
    const char* type;
    bool ok;
  };
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=UTF-8", true},
      {"Application/JSON", true},
      {"application/json ", true},
      {"application/jsonfoo", false},
      {"application/json-patch+json", false},
      {"application/jso", false},
      {"text/plain", false},
      {"application/x-www-form-urlencoded", false},
      {"", false},
      {" application/json", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isJsonContentType(c.type), c.ok) << "'" << c.type << "'";
}

// Builds an entry with a fixed user, way in and old value, so a test gives just what it looks at.
// The time matters only to the test of the order.
AuditEntry auditOf(const std::string& name, const std::string& newValue, const std::string& outcome,
                   long long timeMs = 0) {
  AuditEntry entry;
  entry.timeMs = timeMs;
  entry.user = "alice";
  entry.wayIn = WayIn::Page;
  entry.name = name;
  entry.oldValue = "old";
  entry.newValue = newValue;
  entry.outcome = outcome;
  return entry;
}

// The text depends on more than the outcome word: "applied" reads the new value to say on or off,
// and "rejected" states the port range for kvmPort but stays general for kvmMaxSessions.
TEST(WebApiTest, AuditOutcomesInPlainWords) {
  struct Case {
    const char* name;
    const char* newValue;
    const char* outcome;
    const char* text;
  };
  const Case cases[] = {
      {"kvmPort", "5901", "changed", "saved"},
      {"kvmEnabled", "1", "unchanged", "saved (it held this value already)"},
      {"vmEnabled", "1", "applied", "switched on, not stored by the plug-in"},
      {"vmEnabled", "0", "applied", "switched off, not stored by the plug-in"},
      {"kvmPort", "70000", "rejected", "refused: the port must be a number from 1 to 65535"},
      {"kvmMaxSessions", "99", "rejected", "refused: the plug-in did not accept this value"},
      {"kvmPort", "2222", "not stored", "not saved: the store did not take it"},
      {"vmEnabled", "0", "not applied", "not applied: the setting read back unchanged"},
      // A word added later shows as it is, never as "saved".
      {"kvmPort", "1", "postponed", "postponed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(auditOutcomeText(auditOf(c.name, c.newValue, c.outcome)), c.text)
        << c.name << "=" << c.newValue << " " << c.outcome;
}

// The entries go in oldest first, at times 1, 2 and 3. With a limit of 2 the answer holds 3 and
// then 2, so the limit has to drop the oldest entry, not the last one listed.
TEST(WebApiTest, TheAuditListIsTheNewestFirstAndBounded) {
  const std::vector<AuditEntry> entries = {auditOf("kvmPort", "1", "changed", 1),
                                           auditOf("kvmPort", "2", "changed", 2),
                                           auditOf("vmEnabled", "0", "applied", 3)};
  const json list = auditJson(entries, 2)["entries"];
  // Stops the test on a wrong size, because the lines below index the list.
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["timeMs"], 3);
  EXPECT_EQ(list[0]["wayIn"], "page");
  EXPECT_EQ(list[0]["outcome"], "applied");
  EXPECT_EQ(list[0]["outcomeText"], "switched off, not stored by the plug-in");
  EXPECT_EQ(list[1]["timeMs"], 2);
  EXPECT_EQ(list[1]["oldValue"], "old");
  EXPECT_EQ(list[1]["newValue"], "2");
  // No entries give an empty array, not null, so a reader can loop over it without a special case.
  EXPECT_EQ(auditJson({}, 50)["entries"], json::array());
}

}  // namespace
