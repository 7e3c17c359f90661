// Sessions and accounts through Redfish: who may create, see, change and
// delete what, the answers of each failure, and that no password or token
// ever shows in a resource.
#include <gtest/gtest.h>
#include <array>

#include "tests/host/redfish/ServiceFixture.h"

using nlohmann::json;

namespace {

// Adds sign-in and session helpers to the fixture, whose backend starts with the accounts root,
// second, oper and viewer. A get, patch or call that names no caller acts as an administrator,
// while std::nullopt stands for a request without credentials. Sessions are numbered in the order
// they are made, so the first sign-in of a test is s1 and the next s2.
class AccountsSessionsTest : public ServiceFixture {
 protected:
  // Posts to the Sessions collection without a caller, since a client that signs in has no
  // credentials yet.
  http::Response signIn(const std::string& name, const std::string& password) {
    return call("POST", "/redfish/v1/SessionService/Sessions", std::nullopt,
                json{{"UserName", name}, {"Password", password}}.dump());
  }
  // Takes the caller by value and returns the changed copy, so the caller passed in keeps its own
  // session id.
  redfish::Caller withSession(redfish::Caller who, const std::string& id) {
    who.sessionId = id;
    return who;
  }
};

const char kAccounts[] = "/redfish/v1/AccountService/Accounts";

// The token is handed out once, in the X-Auth-Token header. The body describes the session and
// must hold neither the token nor the password that was sent.
TEST_F(AccountsSessionsTest, SigningInAnswers201WithTokenAndLocation) {
  http::Response r = signIn("oper", "oper-secret");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(*r.findHeader("X-Auth-Token"), "token-1");
  EXPECT_EQ(*r.findHeader("Location"), "/redfish/v1/SessionService/Sessions/s1");
  json body = bodyOf(r);
  EXPECT_EQ(body["UserName"], "oper");
  EXPECT_EQ(body["@odata.id"], "/redfish/v1/SessionService/Sessions/s1");
  EXPECT_EQ(r.body.find("token-1"), std::string::npos);
  EXPECT_EQ(r.body.find("oper-secret"), std::string::npos);
}

// The lockout counts per client: the address the request came from is the
// one the backend is asked about.
TEST_F(AccountsSessionsTest, SigningInHandsTheBackendTheRequestsClientAddress) {
  // One IPv4 and one IPv6 address, so the text must arrive unchanged in both forms.
  const char* const clients[] = {"192.0.2.7", "2001:db8::5"};
  for (const char* client : clients) {
    // The request is built by hand and given straight to the service, so that its client address
    // can be set first.
    http::Request request = redfishRequest("POST", "/redfish/v1/SessionService/Sessions",
                                           json{{"UserName", "oper"}, {"Password", "x"}}.dump());
    request.clientAddress = client;
    // The password is wrong on purpose: a failed attempt is what a lockout counts, so the address
    // must reach the backend in this case too.
    EXPECT_EQ(service.handle(request, std::nullopt).response.status, 401);
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_FALSE(backend.signInClients.empty());
    EXPECT_EQ(backend.signInClients.back(), client);
  }
}

// Three ways to fail: a wrong password gives 401, a locked name 429, and a body without a password
// 400. None of them may hand out a token or leave a session behind.
TEST_F(AccountsSessionsTest, WrongCredentialsAndLockedNamesAreRefused) {
  http::Response wrong = signIn("oper", "guess");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.findHeader("X-Auth-Token"), nullptr);
  backend.lockedNames.insert("oper");
  // The password is right this time, so the 429 can come only from the lock. Retry-After tells the
  // client how many seconds to wait.
  http::Response locked = signIn("oper", "oper-secret");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(*locked.findHeader("Retry-After"), "300");
  EXPECT_EQ(locked.findHeader("X-Auth-Token"), nullptr);
  http::Response missing =
      call("POST", "/redfish/v1/SessionService/Sessions", std::nullopt, R"({"UserName":"oper"})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(messageIds(missing), std::vector<std::string>{"Base.1.22.PropertyMissing"});
  // Counts over the whole test: no failure above has left a session in the backend.
  EXPECT_TRUE(backend.listSessions().empty());
}

// The operator's list holds its own s1 alone, while the administrator's counts both. Another
// user's session is answered 404, not 403, so the operator does not learn that s2 exists.
TEST_F(AccountsSessionsTest, OnlyOwnSessionsAreVisibleToNonAdministrators) {
  signIn("oper", "oper-secret");  // s1
  signIn("root", "root-secret");  // s2
  json forOperator = bodyOf(get("/redfish/v1/SessionService/Sessions", operatorCaller()));
  EXPECT_EQ(forOperator["Members"],
            json::parse(R"([{"@odata.id":"/redfish/v1/SessionService/Sessions/s1"}])"));
  EXPECT_EQ(bodyOf(get("/redfish/v1/SessionService/Sessions"))["Members@odata.count"], 2);
  EXPECT_EQ(get("/redfish/v1/SessionService/Sessions/s2", operatorCaller()).status, 404);
  EXPECT_EQ(call("DELETE", "/redfish/v1/SessionService/Sessions/s2", operatorCaller()).status, 404);
  // The DELETE that was answered 404 has removed nothing.
  EXPECT_EQ(backend.listSessions().size(), 2u);
}

// A user without administrator rights may end its own session, and an administrator may end
// anyone's. Deleting the same session again gives 404, as it is gone from the service.
TEST_F(AccountsSessionsTest, DeletingASessionEndsIt) {
  signIn("viewer", "viewer-secret");  // s1
  http::Response r =
      call("DELETE", "/redfish/v1/SessionService/Sessions/s1", withSession(viewer(), "s1"));
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(backend.listSessions().empty());
  EXPECT_EQ(call("DELETE", "/redfish/v1/SessionService/Sessions/s1", admin()).status, 404);
  // An administrator ends anybody's session.
  signIn("oper", "oper-secret");  // s2
  // The number goes on after a deletion: s1 is not given out again, so this second sign-in is s2.
  EXPECT_EQ(call("DELETE", "/redfish/v1/SessionService/Sessions/s2", admin()).status, 204);
}

// Reads the accounts as an administrator, who sees the most, and still no password may show. The
// role appears as its name and as a link to the role's own resource.
TEST_F(AccountsSessionsTest, AccountsShowRolesAndNeverThePassword) {
  json list = bodyOf(get(kAccounts));
  EXPECT_EQ(list["Members@odata.count"], 4);
  json account = bodyOf(get(std::string(kAccounts) + "/oper"));
  EXPECT_EQ(account["RoleId"], "Operator");
  EXPECT_EQ(account["Password"], nullptr);
  EXPECT_EQ(account["Links"]["Role"]["@odata.id"], "/redfish/v1/AccountService/Roles/Operator");
  // The lock is put straight into the backend and shows in the next GET, so the resource must ask
  // for it on each read and not keep an earlier answer.
  backend.lockedNames.insert("oper");
  EXPECT_EQ(bodyOf(get(std::string(kAccounts) + "/oper"))["Locked"], true);
  json accountService = bodyOf(get("/redfish/v1/AccountService"));
  // The threshold and the duration are the backend's starting figures, 5 attempts and 300 seconds.
  EXPECT_EQ(accountService["AccountLockoutThreshold"], 5);
  EXPECT_EQ(accountService["AccountLockoutDuration"], 300);
  EXPECT_EQ(accountService["AccountLockoutCounterResetEnabled"], false);
  for (const char* who : {"root", "second", "oper", "viewer"})
    EXPECT_EQ(get(std::string(kAccounts) + "/" + who).body.find("-secret"), std::string::npos);
}

// To an operator an existing account and one that does not exist look alike: both are 403. A 404
// for "nobody" would let it find out which names are in use; an administrator does get the 404.
TEST_F(AccountsSessionsTest, AnotherUsersAccountIsOnlyForAdministrators) {
  EXPECT_EQ(get(std::string(kAccounts) + "/root", operatorCaller()).status, 403);
  EXPECT_EQ(get(std::string(kAccounts) + "/oper", operatorCaller()).status, 200);
  EXPECT_EQ(get(std::string(kAccounts) + "/nobody", operatorCaller()).status, 403);
  EXPECT_EQ(get(std::string(kAccounts) + "/nobody").status, 404);
}

// The backend's figures, as the registry's password messages point to them.
TEST_F(AccountsSessionsTest, TheAccountServiceShowsThePasswordRules) {
  // The backend starts with 4 and 64, and the guidance text states the same two figures, so a
  // change of one has to be made in the other.
  const http::Response r = call("GET", "/redfish/v1/AccountService", admin());
  ASSERT_EQ(r.status, 200) << r.body;
  const json shown = bodyOf(r);
  EXPECT_EQ(shown["MinPasswordLength"], 4);
  EXPECT_EQ(shown["MaxPasswordLength"], 64);
  EXPECT_EQ(shown["PasswordGuidanceMessage"], "Four to 64 characters, not the user name.");
}

// Each of the three standard roles may be given.
TEST_F(AccountsSessionsTest, AnAdministratorCreatesAnAccountOfEachRole) {
  for (const char* role : {"Administrator", "Operator", "ReadOnly"}) {
    SCOPED_TRACE(role);
    // Gives each role its own name, such as new-Operator, so that no create collides with the one
    // before it.
    const std::string name = std::string("new-") + role;
    http::Response r =
        call("POST", kAccounts, admin(),
             json{{"UserName", name}, {"Password", "pass-word"}, {"RoleId", role}}.dump());
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(*r.findHeader("Location"), "/redfish/v1/AccountService/Accounts/" + name);
    EXPECT_EQ(bodyOf(r)["RoleId"], role);
    // Reads the account again, since the answer to the POST alone would not show that the role was
    // stored.
    EXPECT_EQ(bodyOf(get(std::string(kAccounts) + "/" + name))["RoleId"], role);
    EXPECT_EQ(r.body.find("pass-word"), std::string::npos);
    // The password has to reach the backend exactly as sent, while the answer checked above must
    // not repeat it.
    EXPECT_EQ(backend.passwords.at(name), "pass-word");
  }
}

// A create body that must fail, with the status and the single message id expected in the answer.
struct CreateCase {
  const char* body;
  int status;
  const char* messageId;
};

// The cases are near to a body that would work, so the message shows which rule was broken. "abc"
// has 3 characters, one under the minimum of 4. "x1.longer" has 9, so its length is fine, and it
// fails for being the user name. A number as password gets PropertyValueError, where a number as
// user name gets PropertyValueTypeError.
const CreateCase kCreateFailures[] = {
    {R"({"UserName":"x1","Password":"pass-word"})", 400, "Base.1.22.PropertyMissing"},
    {R"({"UserName":"x1","RoleId":"Operator"})", 400, "Base.1.22.PropertyMissing"},
    {R"({"UserName":"x1","Password":"pass-word","RoleId":"Boss"})", 400,
     "Base.1.22.PropertyValueNotInList"},
    {R"({"UserName":5,"Password":"pass-word","RoleId":"Operator"})", 400,
     "Base.1.22.PropertyValueTypeError"},
    {R"({"UserName":"x1","Password":12345,"RoleId":"Operator"})", 400,
     "Base.1.22.PropertyValueError"},
    {R"({"UserName":"x1","Password":"pass-word","RoleId":"Operator","Shoe":1})", 400,
     "Base.1.22.PropertyUnknown"},
    {R"({"UserName":"x1","Password":"pass-word","RoleId":"Operator","Locked":true})", 400,
     "Base.1.22.PropertyValueNotInList"},
    {R"({"UserName":"x1","Password":"pass-word","RoleId":"Operator","Id":"x"})", 400,
     "Base.1.22.PropertyNotWritable"},
    {R"({"UserName":"oper","Password":"pass-word","RoleId":"Operator"})", 409,
     "Base.1.22.ResourceAlreadyExists"},
    {R"({"UserName":"bad name","Password":"pass-word","RoleId":"Operator"})", 400,
     "Base.1.22.PropertyValueFormatError"},
    {R"({"UserName":"x1","Password":"abc","RoleId":"Operator"})", 400,
     "Base.1.22.PasswordIncorrectLength"},
    {R"({"UserName":"x1.longer","Password":"x1.longer","RoleId":"Operator"})", 400,
     "Base.1.22.PasswordComplexityNotMet"},
};

TEST_F(AccountsSessionsTest, EachCreateFailureHasItsAnswerAndCreatesNothing) {
  for (const CreateCase& c : kCreateFailures) {
    SCOPED_TRACE(c.body);
    http::Response r = call("POST", kAccounts, admin(), c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Compares the whole list of ids, so an extra message fails the test just as a wrong one does.
    EXPECT_EQ(messageIds(r), std::vector<std::string>{c.messageId});
    EXPECT_EQ(r.body.find("pass-word"), std::string::npos);
    // The password of wrong type must not be echoed either, so its digits are searched for as
    // well.
    EXPECT_EQ(r.body.find("12345"), std::string::npos);
  }
  // Still the four accounts of the fixture: no refused body has created one.
  EXPECT_EQ(backend.listAccounts().size(), 4u);
}

// The bodies and targets are good ones, so the 403 can come only from the caller's role. The last
// request tries to set the password of an account that is not the caller's own.
TEST_F(AccountsSessionsTest, OnlyAdministratorsCreateOrDeleteAccounts) {
  for (const redfish::Caller& who : {operatorCaller(), viewer()}) {
    EXPECT_EQ(call("POST", kAccounts, who,
                   R"({"UserName":"x1","Password":"pass-word","RoleId":"Operator"})")
                  .status,
              403);
    EXPECT_EQ(call("DELETE", std::string(kAccounts) + "/second", who).status, 403);
    EXPECT_EQ(patch(std::string(kAccounts) + "/root", json{{"Password", "taken-over"}}, who).status,
              403);
  }
  // The backend counts the changes it is asked for. Zero shows that the service refused before it
  // got there, not that the backend turned the requests down.
  EXPECT_EQ(backend.accountChanges, 0);
}

// A user may set its own password, and nothing more is needed for that than being its owner. The
// role is an administrator's to give, even on one's own account.
TEST_F(AccountsSessionsTest, EveryUserChangesTheirOwnPasswordButNotTheirRole) {
  http::Response own =
      patch(std::string(kAccounts) + "/viewer", json{{"Password", "new-secret"}}, viewer());
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(backend.passwords.at("viewer"), "new-secret");
  EXPECT_EQ(own.body.find("new-secret"), std::string::npos);
  // The password alone would be allowed here. Together with the role the whole body is refused, so
  // the check on rights must come before the first write.
  http::Response role =
      patch(std::string(kAccounts) + "/oper",
            json{{"Password", "x-secret"}, {"RoleId", "Administrator"}}, operatorCaller());
  EXPECT_EQ(role.status, 403);
  EXPECT_EQ(backend.passwords.at("oper"), "oper-secret");
  // The one change is the viewer's password; the operator's refused body has added none.
  EXPECT_EQ(backend.accountChanges, 1);
}

// Rights aside, an administrator's PATCH can succeed in part: the role is written, Locked true is
// not, and the answer is 200 with the account and a message on what was left out.
TEST_F(AccountsSessionsTest, AnAdministratorChangesRolesAndSeesWhatWasNotApplied) {
  http::Response r =
      patch(std::string(kAccounts) + "/oper", json{{"RoleId", "Administrator"}, {"Locked", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  json body = bodyOf(r);
  EXPECT_EQ(body["RoleId"], "Administrator");
  EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.PropertyValueNotInList"});
  // RelatedProperties points at the member that was not applied, so a client can match the message
  // to its own body.
  EXPECT_EQ(body["@Message.ExtendedInfo"][0]["RelatedProperties"], json::array({"#/Locked"}));

  // With one property in the body and that one refused, nothing is applied and the status is 400
  // instead of 200.
  http::Response shortPassword = patch(std::string(kAccounts) + "/oper", json{{"Password", "a"}});
  EXPECT_EQ(shortPassword.status, 400);
  EXPECT_EQ(messageIds(shortPassword),
            std::vector<std::string>{"Base.1.22.PasswordIncorrectLength"});
  // The password is long enough, so the 404 comes from the missing account and not from a rule on
  // the value.
  EXPECT_EQ(patch(std::string(kAccounts) + "/ghost", json{{"Password", "long-enough"}}).status,
            404);
}

// A disabled account may not sign in; enabled again, it may.
TEST_F(AccountsSessionsTest, AnAdministratorDisablesAndEnablesAnAccount) {
  const std::string oper = std::string(kAccounts) + "/oper";
  http::Response r = patch(oper, json{{"Enabled", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(bodyOf(r)["Enabled"], false);
  // Checked by a second read too, as the PATCH answer could repeat the request without the backend
  // having stored it.
  EXPECT_EQ(bodyOf(get(oper))["Enabled"], false);
  // The password is right, and the answer is the same 401 as for a wrong one.
  EXPECT_EQ(signIn("oper", "oper-secret").status, 401);
  ASSERT_EQ(patch(oper, json{{"Enabled", true}}).status, 200);
  EXPECT_EQ(bodyOf(get(oper))["Enabled"], true);
  EXPECT_EQ(signIn("oper", "oper-secret").status, 201);
  // Created disabled.
  r = call("POST", kAccounts, admin(),
           R"({"UserName":"later","Password":"pass-word","RoleId":"Operator","Enabled":false})");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(bodyOf(r)["Enabled"], false);
  // An account created disabled must be so from the start: its first sign-in already fails, with
  // no PATCH in between.
  EXPECT_EQ(signIn("later", "pass-word").status, 401);
}

// Only the service locks; an administrator clears it.
TEST_F(AccountsSessionsTest, AnAdministratorUnlocksAnAccountButCannotLockIt) {
  const std::string oper = std::string(kAccounts) + "/oper";
  backend.lockedNames.insert("oper");
  // Sent alone, Locked true leaves nothing to apply, so it is 400 here, while together with a good
  // role the same value came back in a 200.
  http::Response r = patch(oper, json{{"Locked", true}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.PropertyValueNotInList"});
  // The account was locked before, and the refused PATCH must not have cleared the lock by the
  // way.
  EXPECT_EQ(backend.lockedNames.count("oper"), 1u);
  r = patch(oper, json{{"Locked", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(bodyOf(r)["Locked"], false);
  // Looks into the backend itself: the lock has to be lifted there, not just shown as false in the
  // answer.
  EXPECT_EQ(backend.lockedNames.count("oper"), 0u);
  EXPECT_EQ(signIn("oper", "oper-secret").status, 201);
  // Not locked: accepted, nothing asked of the backend.
  const int before = backend.accountChanges;
  // The account is no longer locked, so this asks for the state it already has. The service must
  // see that for itself and leave the backend's count alone.
  EXPECT_EQ(patch(oper, json{{"Locked", false}}).status, 200);
  EXPECT_EQ(backend.accountChanges, before);
}

// Enabling, disabling and unlocking are managing users, one's own account
// included.
TEST_F(AccountsSessionsTest, OnlyAdministratorsEnableDisableOrUnlock) {
  // Each inner pair becomes a JSON object with one member. Two of the three ask for what already
  // holds, as the accounts are enabled and not locked, and are refused all the same: the right is
  // checked before the service looks for a difference.
  const json bodies[] = {{{"Enabled", false}}, {{"Enabled", true}}, {{"Locked", false}}};
  for (const redfish::Caller& who : {operatorCaller(), viewer()}) {
    for (const json& body : bodies) {
      SCOPED_TRACE(who.user + " " + body.dump());
      // The target is the caller's own account, so it is not the rule about other users' accounts
      // that refuses here.
      EXPECT_EQ(patch(std::string(kAccounts) + "/" + who.user, body, who).status, 403);
    }
  }
  // None of the six requests, three bodies by two callers, has reached the backend.
  EXPECT_EQ(backend.accountChanges, 0);
}

// A rename keeps the account's Id and URI; the new name signs in.
TEST_F(AccountsSessionsTest, ARenameKeepsTheIdAndTheUri) {
  const std::string oper = std::string(kAccounts) + "/oper";
  http::Response r = patch(oper, json{{"UserName", "boss"}});
  ASSERT_EQ(r.status, 200) << r.body;
  json body = bodyOf(r);
  EXPECT_EQ(body["UserName"], "boss");
  EXPECT_EQ(body["Id"], "oper");
  // The resource stays at the path it was created with, so links that clients hold go on working
  // after the rename.
  EXPECT_EQ(body["@odata.id"], oper);
  EXPECT_EQ(bodyOf(get(oper))["UserName"], "boss");
  // The password stays as it was and works with the new name, while the old name is now unknown
  // and gets 401.
  EXPECT_EQ(signIn("boss", "oper-secret").status, 201);
  EXPECT_EQ(signIn("oper", "oper-secret").status, 401);
  // Renamed back, in the same change as its password.
  r = patch(oper, json{{"UserName", "oper"}, {"Password", "new-secret"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(backend.passwords.at("oper"), "new-secret");
}

// A rename that must fail, with its status and message. The name is also the trace text of the
// case.
struct RenameCase {
  const char* userName;
  bool byItself;  // the operator renaming its own account
  int status;
  const char* messageId;
};

// The failures are a name already taken, two that break the format, one of them empty, and a free
// and well-formed name asked for by the operator itself. The last shows that owning an account
// does not give the right to rename it.
TEST_F(AccountsSessionsTest, EachRenameFailureHasItsAnswerAndRenamesNothing) {
  const RenameCase cases[] = {
      {"root", false, 409, "Base.1.22.ResourceAlreadyExists"},
      {"bad name", false, 400, "Base.1.22.PropertyValueFormatError"},
      {"", false, 400, "Base.1.22.PropertyValueFormatError"},
      {"boss", true, 403, "Base.1.22.InsufficientPrivilege"},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.userName);
    // The target is the oper account in each case; byItself changes just who is asking.
    http::Response r = patch(std::string(kAccounts) + "/oper", json{{"UserName", c.userName}},
                             c.byItself ? operatorCaller() : admin());
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(messageIds(r), std::vector<std::string>{c.messageId});
  }
  // Read once after the loop, which is enough: had any of the cases renamed the account, a later
  // one would not have put the name back.
  EXPECT_EQ(bodyOf(get(std::string(kAccounts) + "/oper"))["UserName"], "oper");
  // Its own name, said again, is no rename.
  EXPECT_EQ(
      patch(std::string(kAccounts) + "/oper", json{{"UserName", "oper"}}, operatorCaller()).status,
      200);
}

// Until it sets a new password, an account may read its own account,
// PATCH its password and sign out; everything else is 403 with the
// message that names its account.
TEST_F(AccountsSessionsTest, AnAccountThatMustChangeItsPasswordMayDoThatAndNothingElse) {
  const std::string oper = std::string(kAccounts) + "/oper";
  ASSERT_EQ(patch(oper, json{{"PasswordChangeRequired", true}}).status, 200);
  EXPECT_EQ(bodyOf(get(oper))["PasswordChangeRequired"], true);
  // Signing in still works, because the user needs a session to set the password. The 201 carries
  // the message that tells the client what it has to do first.
  http::Response session = signIn("oper", "oper-secret");
  ASSERT_EQ(session.status, 201) << session.body;
  EXPECT_EQ(messageIds(session), std::vector<std::string>{"Base.1.22.PasswordChangeRequired"});
  redfish::Caller who = withSession(operatorCaller(), bodyOf(session)["Id"]);
  // The caller is built by hand, so the test has to set the flag on it itself; the service goes by
  // this flag, not just by the account.
  who.passwordChangeRequired = true;

  struct Refused {
    const char* method;
    std::string target;
    std::string body;
  };
  // PATCH on the own account is allowed for the password alone: a second property beside it
  // refuses the body, and the flag cannot simply be switched off. The session s999 does not exist,
  // yet the answer is 403 and not 404, as this check comes first.
  const Refused refused[] = {
      {"GET", kManager, ""},
      {"GET", "/redfish/v1/SessionService/Sessions", ""},
      {"GET", "/redfish/v1/AccountService", ""},
      {"PATCH", oper, R"({"Password":"new-secret","UserName":"x"})"},
      {"PATCH", oper, R"({"PasswordChangeRequired":false})"},
      {"GET", std::string(kAccounts) + "/root", ""},
      {"DELETE", "/redfish/v1/SessionService/Sessions/s999", ""},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    http::Response r = call(c.method, c.target, who, c.body);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.22.PasswordChangeRequired"});
    // The message's argument is the path of the account, so the client knows where to send the new
    // password.
    EXPECT_EQ(bodyOf(r)["error"]["@Message.ExtendedInfo"][0]["MessageArgs"], json::array({oper}));
  }
  // One of the refused bodies held a new password next to a user name; that part must not have
  // been written.
  EXPECT_EQ(backend.passwords.at("oper"), "oper-secret");
  EXPECT_EQ(get(oper, who).status, 200);
  // The service root stays readable, next to the account itself.
  EXPECT_EQ(get("/redfish/v1/", who).status, 200);
  // The same request as the refused one but without the user name, and now it goes through.
  // Storing the password is also what clears the flag.
  http::Response changed = patch(oper, json{{"Password", "new-secret"}}, who);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(bodyOf(changed)["PasswordChangeRequired"], false);
  // The caller still carries the flag here, so this shows that ending one's own session is allowed
  // in that state.
  EXPECT_EQ(call("DELETE", "/redfish/v1/SessionService/Sessions/" + who.sessionId, who).status,
            204);
  // The next sign-in uses the new password and brings no message, so the state has ended in the
  // backend too.
  EXPECT_EQ(messageIds(signIn("oper", "new-secret")), std::vector<std::string>{});
}

// A collection's Members form takes a POST as the collection does (a
// session with no credentials too) and nothing else.
TEST_F(AccountsSessionsTest, PostToACollectionsMembersIsPostToTheCollection) {
  // Goes without a caller, like a sign-in at the collection itself, and Location names the session
  // under the collection, without the Members part.
  http::Response r = call("POST", "/redfish/v1/SessionService/Sessions/Members", std::nullopt,
                          json{{"UserName", "oper"}, {"Password", "oper-secret"}}.dump());
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(*r.findHeader("Location"), "/redfish/v1/SessionService/Sessions/s1");
  // Whether credentials are needed depends on the method: a POST here is a sign-in and goes
  // without them, while a GET on the same path does not.
  EXPECT_TRUE(
      redfish::Service::needsAuthentication("GET", "/redfish/v1/SessionService/Sessions/Members"));
  EXPECT_FALSE(
      redfish::Service::needsAuthentication("POST", "/redfish/v1/SessionService/Sessions/Members"));
  r = call("POST", std::string(kAccounts) + "/Members", admin(),
           R"({"UserName":"newbie","Password":"pass-word","RoleId":"ReadOnly"})");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(*r.findHeader("Location"), std::string(kAccounts) + "/newbie");
  // The rights of the collection hold for its Members form too, so this path is no way around the
  // administrator's role.
  EXPECT_EQ(call("POST", std::string(kAccounts) + "/Members", operatorCaller(),
                 R"({"UserName":"x1","Password":"pass-word","RoleId":"ReadOnly"})")
                .status,
            403);
  const std::string subscription = R"({"Destination":"http://192.0.2.1/e","Protocol":"Redfish"})";
  // Compares the two forms with each other rather than with a fixed status, so the test holds
  // whatever the service answers to this subscription.
  EXPECT_EQ(
      call("POST", "/redfish/v1/EventService/Subscriptions/Members", admin(), subscription).status,
      call("POST", "/redfish/v1/EventService/Subscriptions", admin(), subscription).status);
  for (const char* collection : {"/redfish/v1/SessionService/Sessions", kAccounts,
                                 "/redfish/v1/EventService/Subscriptions"}) {
    for (const char* method : {"GET", "PATCH", "DELETE"}) {
      SCOPED_TRACE(std::string(method) + " " + collection);
      // PATCH gets an empty object as its body, the other two none. The caller is an
      // administrator, so the 405 is about the method and not about rights.
      r = call(method, std::string(collection) + "/Members", admin(), method[0] == 'P' ? "{}" : "");
      EXPECT_EQ(r.status, 405);
      // A 405 must name the methods the path does take, which is POST alone.
      EXPECT_EQ(*r.findHeader("Allow"), "POST");
    }
  }
}

// A PATCH on AccountService with its answer and the five figures expected to show afterwards,
// given in full so that a change to a figure the body did not name is noticed.
struct RulesCase {
  const char* body;
  int status;
  std::vector<std::string> messageIds;
  // What AccountService shows afterwards: threshold, duration, reset
  // after, min and max password length (from 5, 300, 0, 4, 64).
  std::array<int, 5> after;
};

// Bounds from the schema (0 or more; passwords 1 to 128), the two orders
// the figures must keep, and a body with a bad property still writes the
// good ones.
TEST_F(AccountsSessionsTest, AnAdministratorSetsTheLockoutAndPasswordLengths) {
  const char kAccountService[] = "/redfish/v1/AccountService";
  const std::string kBase = "Base.1.22.";
  // The orders are checked on the figures as they would be after the change, with equal ones
  // allowed. Reset after 301 exceeds the duration of 300 and conflicts, 300 does not. A minimum of
  // 65 alone conflicts with the maximum of 64, but passes when the maximum goes to 65 in the same
  // body. 2147483648 is one above the largest 32-bit int and must be refused, not wrapped.
  const RulesCase cases[] = {
      {R"({"AccountLockoutThreshold":3})", 200, {}, {3, 300, 0, 4, 64}},
      {R"({"AccountLockoutThreshold":0,"AccountLockoutDuration":0})", 200, {}, {0, 0, 0, 4, 64}},
      {R"({"AccountLockoutCounterResetAfter":300})", 200, {}, {5, 300, 300, 4, 64}},
      {R"({"AccountLockoutCounterResetAfter":301})",
       400,
       {kBase + "PropertyValueConflict"},
       {5, 300, 0, 4, 64}},
      {R"({"AccountLockoutDuration":60,"AccountLockoutCounterResetAfter":60})",
       200,
       {},
       {5, 60, 60, 4, 64}},
      {R"({"AccountLockoutThreshold":-1})",
       400,
       {kBase + "PropertyValueOutOfRange"},
       {5, 300, 0, 4, 64}},
      {R"({"AccountLockoutDuration":2147483648})",
       400,
       {kBase + "PropertyValueOutOfRange"},
       {5, 300, 0, 4, 64}},
      {R"({"AccountLockoutThreshold":18446744073709551615})",
       400,
       {kBase + "PropertyValueOutOfRange"},
       {5, 300, 0, 4, 64}},
      {R"({"AccountLockoutThreshold":"3"})",
       400,
       {kBase + "PropertyValueTypeError"},
       {5, 300, 0, 4, 64}},
      {R"({"MinPasswordLength":1,"MaxPasswordLength":128})", 200, {}, {5, 300, 0, 1, 128}},
      {R"({"MinPasswordLength":0})", 400, {kBase + "PropertyValueOutOfRange"}, {5, 300, 0, 4, 64}},
      {R"({"MaxPasswordLength":129})",
       400,
       {kBase + "PropertyValueOutOfRange"},
       {5, 300, 0, 4, 64}},
      {R"({"MinPasswordLength":65})", 400, {kBase + "PropertyValueConflict"}, {5, 300, 0, 4, 64}},
      {R"({"MinPasswordLength":65,"MaxPasswordLength":65})", 200, {}, {5, 300, 0, 65, 65}},
      {R"({"MinPasswordLength":10,"MaxPasswordLength":9})",
       400,
       {kBase + "PropertyValueConflict"},
       {5, 300, 0, 4, 64}},
      {R"({"MinPasswordLength":8,"Bogus":1})",
       200,
       {kBase + "PropertyUnknown"},
       {5, 300, 0, 8, 64}},
      {R"({"AccountLockoutCounterResetEnabled":true})",
       400,
       {kBase + "PropertyNotWritable"},
       {5, 300, 0, 4, 64}},
      {R"({})", 400, {kBase + "NoOperation"}, {5, 300, 0, 4, 64}},
  };
  for (const RulesCase& c : cases) {
    SCOPED_TRACE(c.body);
    // Puts the backend back to the starting figures before each case, in the order threshold,
    // duration and reset after, so the cases can be read and moved on their own.
    backend.lockoutFigures = {5, 300, 0};
    backend.minPasswordLength = 4;
    backend.maxPasswordLength = 64;
    http::Response r = call("PATCH", kAccountService, admin(), c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(messageIds(r), c.messageIds);
    // The figures come from a GET of their own and not from the answer to the PATCH, which for a
    // refused body holds an error.
    const json shown = bodyOf(get(kAccountService));
    const std::array<int, 5> after = {
        shown["AccountLockoutThreshold"].get<int>(), shown["AccountLockoutDuration"].get<int>(),
        shown["AccountLockoutCounterResetAfter"].get<int>(), shown["MinPasswordLength"].get<int>(),
        shown["MaxPasswordLength"].get<int>()};
    EXPECT_EQ(after, c.after);
    // On success the PATCH answer must show the same threshold as the GET after it, so it has to
    // be built after the write.
    if (c.status == 200) {
      EXPECT_EQ(bodyOf(r)["AccountLockoutThreshold"], shown["AccountLockoutThreshold"]);
    }
  }
  // A value it already has asks nothing of the backend.
  const int changes = backend.accountChanges;
  // The loop ended with the starting figures, so the minimum is 4 already and this PATCH changes
  // nothing.
  EXPECT_EQ(patch(kAccountService, json{{"MinPasswordLength", 4}}).status, 200);
  EXPECT_EQ(backend.accountChanges, changes);
  EXPECT_EQ(patch(kAccountService, json{{"MinPasswordLength", 9}}, operatorCaller()).status, 403);
  // Makes the backend turn settings down. The value 9 is good, so the failure is the server's, a
  // 500, and the minimum has to stay at 4.
  backend.refuseSettings = true;
  EXPECT_EQ(patch(kAccountService, json{{"MinPasswordLength", 9}}).status, 500);
  EXPECT_EQ(backend.minPasswordLength, 4);
}

// A PATCH on SessionService with the status and the one message it must bring, if there is one.
struct TimeoutCase {
  const char* body;
  int status;
  const char* messageId;  // "" for none
};

// The schema's bounds (30 to 86400 s); nothing asked of the backend for a
// refused value, nor for the value it has.
TEST_F(AccountsSessionsTest, AnAdministratorSetsTheSessionTimeoutWithinTheSchemasBounds) {
  const char kSessionService[] = "/redfish/v1/SessionService";
  // 29 and 86401 lie one outside the bounds, and the two values inside are tried further down. A
  // fraction such as 600.5 is a wrong type, not a value to be rounded.
  const TimeoutCase cases[] = {
      {R"({"SessionTimeout":29})", 400, "Base.1.22.PropertyValueOutOfRange"},
      {R"({"SessionTimeout":86401})", 400, "Base.1.22.PropertyValueOutOfRange"},
      {R"({"SessionTimeout":"600"})", 400, "Base.1.22.PropertyValueTypeError"},
      {R"({"SessionTimeout":600.5})", 400, "Base.1.22.PropertyValueTypeError"},
      {R"({"ServiceEnabled":false})", 400, "Base.1.22.PropertyNotWritable"},
      {R"({})", 400, "Base.1.22.NoOperation"},
      {R"({"SessionTimeout":1800})", 200, ""},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.body);
    http::Response r = call("PATCH", kSessionService, admin(), c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Turns an empty messageId into an empty list, since a list with one empty string would not
    // equal an answer without messages.
    const std::vector<std::string> expected =
        *c.messageId != '\0' ? std::vector<std::string>{c.messageId} : std::vector<std::string>{};
    EXPECT_EQ(messageIds(r), expected);
  }
  // The last case was answered 200 with 1800, so a count of zero means that 1800 was the value
  // already held.
  EXPECT_EQ(backend.accountChanges, 0);
  // Both bounds are themselves allowed. 600 comes last on purpose: the checks below expect it as
  // the value that stays.
  for (int seconds : {30, 86400, 600}) {
    http::Response r = patch(kSessionService, json{{"SessionTimeout", seconds}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(bodyOf(r)["SessionTimeout"], seconds);
  }
  EXPECT_EQ(bodyOf(get(kSessionService))["SessionTimeout"], 600);
  EXPECT_EQ(patch(kSessionService, json{{"SessionTimeout", 900}}, operatorCaller()).status, 403);
  // From here the backend refuses the change, so an administrator's good value gives 500 and the
  // timeout is still 600.
  backend.refuseSettings = true;
  EXPECT_EQ(patch(kSessionService, json{{"SessionTimeout", 900}}).status, 500);
  EXPECT_EQ(backend.sessionTimeout, 600);
}

// The tag belongs to the account as it was before the role change. That change gives the account a
// new ETag, so the password PATCH sent with the old one is stopped with 412 and writes nothing.
TEST_F(AccountsSessionsTest, AStaleIfMatchLeavesTheAccountAlone) {
  // Copies the header into a string of its own, because the response it belongs to is gone after
  // this line.
  const std::string tag = *get(std::string(kAccounts) + "/oper").findHeader("ETag");
  patch(std::string(kAccounts) + "/oper", json{{"RoleId", "Administrator"}});
  http::Response r = patch(std::string(kAccounts) + "/oper", json{{"Password", "long-enough"}},
                           admin(), {{"If-Match", tag}});
  EXPECT_EQ(r.status, 412);
  EXPECT_EQ(backend.passwords.at("oper"), "oper-secret");
}

// The order of the deletions matters: "second" is an administrator and may go while root remains,
// which makes root the last one. Deleting root is then refused with 400.
TEST_F(AccountsSessionsTest, DeletingAccountsFollowsTheHostsRules) {
  EXPECT_EQ(call("DELETE", std::string(kAccounts) + "/oper").status, 204);
  EXPECT_EQ(call("DELETE", std::string(kAccounts) + "/oper").status, 404);
  EXPECT_EQ(call("DELETE", std::string(kAccounts) + "/second").status, 204);
  http::Response last = call("DELETE", std::string(kAccounts) + "/root");
  EXPECT_EQ(last.status, 400);
  EXPECT_EQ(messageIds(last), std::vector<std::string>{"Base.1.22.ResourceCannotBeDeleted"});
  // What is left of the four accounts is root and viewer.
  EXPECT_EQ(backend.listAccounts().size(), 2u);
}

// With "second" disabled, root is the one administrator who can sign in:
// nothing may take that away, whatever else the body holds; a rename keeps
// it. A disabled administrator does not count, and may itself go.
TEST_F(AccountsSessionsTest, TheLastEnabledAdministratorStays) {
  const std::string root = std::string(kAccounts) + "/root";
  ASSERT_EQ(patch(std::string(kAccounts) + "/second", json{{"Enabled", false}}).status, 200);
  // A request on root that must fail. The body is null for DELETE, which sends none.
  struct Refusal {
    const char* method;
    json body;
    const char* messageId;
    const char* related;  // "" for none
  };
  // The role and the enabled state are two ways to lose the administrator, and DELETE is the
  // third. Two bodies also hold a change that would be fine by itself, a password and a new name,
  // to show that it is not applied either.
  const Refusal refusals[] = {
      {"PATCH", {{"Enabled", false}}, "PropertyValueResourceConflict", "#/Enabled"},
      {"PATCH", {{"RoleId", "Operator"}}, "PropertyValueResourceConflict", "#/RoleId"},
      {"PATCH",
       {{"RoleId", "ReadOnly"}, {"Password", "new-secret"}},
       "PropertyValueResourceConflict",
       "#/RoleId"},
      {"PATCH",
       {{"Enabled", false}, {"UserName", "boss"}},
       "PropertyValueResourceConflict",
       "#/Enabled"},
      {"DELETE", nullptr, "ResourceCannotBeDeleted", ""},
  };
  for (const Refusal& refusal : refusals) {
    const std::string what = std::string(refusal.method) + " " + refusal.body.dump();
    const http::Response r =
        call(refusal.method, root, admin(), refusal.body.is_null() ? "" : refusal.body.dump());
    EXPECT_EQ(r.status, 400) << what << r.body;
    EXPECT_EQ(messageIds(r),
              std::vector<std::string>{std::string("Base.1.22.") + refusal.messageId})
        << what;
    const json message = bodyOf(r)["error"]["@Message.ExtendedInfo"][0];
    // The refused PATCHes name the member at fault and, as third argument, the Accounts collection
    // where the conflict lies. The DELETE has no member to point to.
    if (*refusal.related != '\0') {
      EXPECT_EQ(message["RelatedProperties"], json::array({refusal.related})) << what;
      EXPECT_EQ(message["MessageArgs"][2], kAccounts) << what;
    }
  }
  // Looks at root after all the refusals: the name, role, state and password are those it started
  // with, so nothing from the mixed bodies was written.
  const json kept = bodyOf(get(root));
  EXPECT_EQ(kept["UserName"], "root");
  EXPECT_EQ(kept["RoleId"], "Administrator");
  EXPECT_EQ(kept["Enabled"], true);
  EXPECT_EQ(backend.passwords.at("root"), "root-secret");

  // The same value again changes nothing, so takes nothing away.
  EXPECT_EQ(patch(root, json{{"Enabled", true}, {"RoleId", "Administrator"}}).status, 200);
  // A rename alone is allowed, as root stays an enabled administrator under the new name. Its path
  // is still the old one, which is why the next lines go on using it.
  http::Response renamed = patch(root, json{{"UserName", "boss"}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(bodyOf(get(root))["RoleId"], "Administrator");
  // The disabled administrator was not counted as one who can sign in, so its deletion takes
  // nothing away.
  EXPECT_EQ(call("DELETE", std::string(kAccounts) + "/second").status, 204);
  // With another enabled administrator, the first may go.
  ASSERT_EQ(patch(std::string(kAccounts) + "/oper", json{{"RoleId", "Administrator"}}).status, 200);
  // The operator account was made an administrator just before, so root may now give up its role.
  EXPECT_EQ(patch(root, json{{"RoleId", "Operator"}}).status, 200);
  // The rule follows the state and not the name: with root an operator and "second" deleted, oper
  // is now the last enabled administrator and cannot be disabled.
  EXPECT_EQ(patch(std::string(kAccounts) + "/oper", json{{"Enabled", false}}).status, 400);
}

}  // namespace
