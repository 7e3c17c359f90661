// rp-host serve end to end, the access rules: who may sign in from where,
// how long a session lasts when its user changes, what the server says of a
// broken users file, and which bodies it refuses before the plug-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/host/support/HostProcess.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

const char kAdminPassword[] = "admin pass";
const char kOperatorPassword[] = "operator pass";

// Points this process's standard error, and so that of the servers it
// starts, at a file for as long as it lives.
class StandardErrorTo {
 public:
  // The old descriptor 2 is saved in m_saved before dup2 replaces it, so the destructor can put it
  // back. O_APPEND keeps what an earlier start wrote to the same file. dup2 does not carry
  // O_CLOEXEC over to descriptor 2, so a child process still inherits the diverted one.
  explicit StandardErrorTo(const std::string& path) : m_saved(dup(2)) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (m_saved < 0 || fd < 0 || dup2(fd, 2) < 0)
      throw std::runtime_error("cannot divert standard error");
    // Descriptor 2 now holds the file open by itself, so the extra descriptor can go.
    close(fd);
  }
  // A copy would restore and close the same m_saved a second time.
  StandardErrorTo(const StandardErrorTo&) = delete;
  StandardErrorTo& operator=(const StandardErrorTo&) = delete;
  // Restores this process's descriptor 2 alone: a server started in between has its own inherited
  // copy and goes on writing to the file.
  ~StandardErrorTo() {
    dup2(m_saved, 2);
    close(m_saved);
  }

 private:
  int m_saved;
};

// Fixture whose tests call writeUsers(), then start(), then signIn(), get() and post() with a
// Client for each signed-in user. GoogleTest builds a new fixture for each test, so no session,
// lock or stored setting passes from one to the next. Members are destroyed in reverse order, so
// m_client and m_server go before m_dir, the folder they work on.
class WebAccessTest : public ::testing::Test {
 protected:
  // A status of 0 means that no HTTP answer came at all.
  struct Answer {
    int status = 0;
    json body;
  };

  // One browser's session. Left empty it stands for somebody not signed in. The HTTP connection is
  // not part of it: all Clients share m_client.
  struct Client {
    std::string cookie;
    std::string token;
  };

  void SetUp() override {
    // sodium_init() returns 1 when the library is already initialised, as it is here after the
    // hashes below, so 0 and 1 both pass.
    ASSERT_GE(sodium_init(), 0);
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    m_folder = m_dir.path() + "/remote-presence";
    m_users = m_folder + "/users";
    m_errors = m_dir.path() + "/server.err";
  }

  // The smallest hash cost keeps the cases quick.
  static std::string hash(const std::string& password) {
    // m_adminHash and m_operatorHash are initialised through here before SetUp() runs, so the
    // library has to be made ready here too. EXPECT is used because ASSERT returns without a
    // value, which a function returning a string cannot do.
    EXPECT_GE(sodium_init(), 0);
    char text[crypto_pwhash_STRBYTES];
    EXPECT_EQ(crypto_pwhash_str(text, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    return text;
  }

  // `opLine`: op's role and the marks after its hash.
  void writeUsers(const std::string& adminRole = "admin",
                  const std::string& opLine = "operator:%") {
    // On a fresh directory a harmless get lets rp-host create its own state folder, into which the
    // users file is then put.
    if (!rp_test::path_exists(m_folder)) {
      ASSERT_EQ(runTarget(RP_HOST_PROGRAM, {"get", "kvmPort"}, m_env).status, 0);
    }
    std::string op = opLine;
    // The % gives way to op's hash: "admin:%:disabled" becomes the line op:admin:HASH:disabled.
    op.replace(op.find('%'), 1, m_operatorHash);
    // Written beside the real file and renamed over it, so a running server sees either the old
    // file or the new one, never half of it. Both lines are replaced, which also brings back a
    // user that userdel removed.
    rp_test::write_private_file(
        m_users + ".tmp", "admin:" + adminRole + ":" + m_adminHash + "\n" + "op:" + op + "\n");
    ASSERT_EQ(rename((m_users + ".tmp").c_str(), m_users.c_str()), 0);
  }

  // Standard error is diverted just while the server is being started, which is enough for the
  // server to inherit it. When the server does not come up, the ServerProcess constructor throws
  // and m_client stays unset.
  void start() {
    StandardErrorTo errors(m_errors);
    m_server.reset(new ServerProcess({}, m_env));
    m_client.reset(new httplib::Client("127.0.0.1", m_server->port()));
    m_origin = "http://127.0.0.1:" + std::to_string(m_server->port());
  }

  std::string serverErrors() const { return rp_test::read_file(m_errors).value_or(""); }

  static Answer answerOf(const httplib::Result& result) {
    Answer answer;
    if (result) {
      answer.status = result->status;
      // With exceptions turned off, a body that is not JSON gives a discarded value instead of
      // ending the test with a parse error.
      answer.body = json::parse(result->body, nullptr, false);
    }
    return answer;
  }

  // Fills `client` on a 200 and leaves it untouched otherwise, so a refused sign-in keeps whatever
  // session the Client had before.
  Answer signIn(Client& client, const std::string& name, const std::string& password) {
    const json body = {{"name", name}, {"password", password}};
    const httplib::Result result =
        m_client->Post("/api/signin", {{"Origin", m_origin}}, body.dump(), "application/json");
    Answer answer = answerOf(result);
    if (answer.status == 200) {
      const std::string cookie = result->get_header_value("Set-Cookie");
      // Keeps the part a browser would send back: "name=value; Path=/" becomes "name=value".
      client.cookie = cookie.substr(0, cookie.find(';'));
      client.token = answer.body["csrfToken"].get<std::string>();
    }
    return answer;
  }

  Answer get(const Client& client, const std::string& path) {
    httplib::Headers headers;
    if (!client.cookie.empty())
      headers.emplace("Cookie", client.cookie);
    return answerOf(m_client->Get(path.c_str(), headers));
  }

  // Sends the three things a page's own write carries: the session cookie, the server's origin and
  // the CSRF token from signIn().
  Answer post(const Client& client, const std::string& path, const std::string& body,
              const std::string& type = "application/json") {
    const httplib::Headers headers = {
        {"Cookie", client.cookie}, {"Origin", m_origin}, {"X-CSRF-Token", client.token}};
    return answerOf(m_client->Post(path.c_str(), headers, body, type));
  }

  // A sign-in from another loopback address than the other requests'.
  int signInFrom(const std::string& source, const std::string& name, const std::string& password) {
    // The request is written by hand over a RawConnection, whose source address can be chosen.
    // Host and Origin are built from the same authority, so the sign-in counts as coming from the
    // server's own page.
    const std::string body = json{{"name", name}, {"password", password}}.dump();
    const std::string authority = "127.0.0.1:" + std::to_string(m_server->port());
    RawConnection connection(source, m_server->port());
    EXPECT_TRUE(connection.connected()) << source;
    connection.send("POST /api/signin HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" +
                    authority +
                    "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    return connection.read(20000).status;
  }

  rp_test::TempDir m_dir;
  EnvChanges m_env;
  std::string m_folder;
  std::string m_users;
  std::string m_errors;
  // Hashed once per fixture and then reused: writing the users file again with another role leaves
  // the password hash as it was, so a test can change one without the other.
  const std::string m_adminHash = hash(kAdminPassword);
  const std::string m_operatorHash = hash(kOperatorPassword);
  std::unique_ptr<ServerProcess> m_server;
  std::unique_ptr<httplib::Client> m_client;
  std::string m_origin;
};

// Measured on the landed code: the server started and said no user existed;
// following that advice, useradd stopped at the broken line.
TEST_F(WebAccessTest, AUsersFileThatDoesNotParseStopsTheStartNamingFileAndLine) {
  writeUsers();
  std::ofstream(m_users, std::ios::app) << "not a user line\n";
  EXPECT_THROW(start(), std::runtime_error) << "the server started on a broken users file";
  const std::string errors = serverErrors();
  EXPECT_NE(errors.find(m_users + ":3: not name:role:hash"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("no user"), std::string::npos) << errors;
}

TEST_F(WebAccessTest, AUsersFileBrokenWhileServingIsAnErrorNotNoUser) {
  writeUsers();
  start();
  Client nobody;
  // Shows that the file was good at first, so the 500 below comes from the line appended next.
  EXPECT_EQ(get(nobody, "/api/session").body["usersExist"], true);
  std::ofstream(m_users, std::ios::app) << "broken\n";
  const Answer session = get(nobody, "/api/session");
  EXPECT_EQ(session.status, 500) << session.body.dump();
  // The field has to be absent, not false: a false would tell the page that there are no users
  // yet.
  EXPECT_FALSE(session.body.contains("usersExist")) << session.body.dump();
}

// Measured on the landed code: a removed user's session still read and
// wrote.
TEST_F(WebAccessTest, ARemovedDemotedOrNewPasswordUserLosesTheSessionAtTheNextRequest) {
  writeUsers();
  start();
  Client admin;
  Client op;
  ASSERT_EQ(signIn(admin, "admin", kAdminPassword).status, 200);
  ASSERT_EQ(signIn(op, "op", kOperatorPassword).status, 200);
  ASSERT_EQ(get(op, "/api/settings").status, 200);

  // Run as a separate process while the server is up, so the server has to notice the changed file
  // by itself.
  const HostRun removed = runTarget(RP_HOST_PROGRAM, {"userdel", "op"}, m_env);
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(get(op, "/api/settings").status, 401);
  EXPECT_EQ(get(op, "/api/session").status, 401);
  EXPECT_EQ(get(admin, "/api/settings").status, 200) << "another user's session ended too";

  // Demoted by hand in the file: no right to change settings any more.
  writeUsers("operator");
  // 401 and not 403: the role change ends the whole session, so even the read below, which an
  // operator may make, is refused until the next sign-in.
  EXPECT_EQ(post(admin, "/api/settings", R"({"kvmPort":"443"})").status, 401);
  EXPECT_EQ(get(admin, "/api/settings").status, 401);
  // The old password still works because only the role in the file changed, not the hash.
  ASSERT_EQ(signIn(admin, "admin", kAdminPassword).status, 200);
  EXPECT_EQ(get(admin, "/api/session").body["role"], "operator");

  // A new password ends the sessions signed in with the old one.
  writeUsers();
  ASSERT_EQ(signIn(admin, "admin", kAdminPassword).status, 200);
  // The shell takes "sh" as $0 and the words appended below as "$@", so it runs the program's
  // command with "passwd admin" added and the new password on its standard input. The command
  // comes as a list since it may be more than one word.
  std::vector<std::string> args = {"-c", "printf 'the new one\\n' | \"$@\" passwd admin", "sh"};
  for (const std::string& word : targetCommand(RP_HOST_PROGRAM))
    args.push_back(word);
  const HostRun passwd = runProgram("sh", args, m_env);
  ASSERT_EQ(passwd.status, 0) << passwd.err;
  EXPECT_EQ(get(admin, "/api/settings").status, 401);
  EXPECT_EQ(signIn(admin, "admin", kAdminPassword).status, 401);
  EXPECT_EQ(signIn(admin, "admin", "the new one").status, 200);
}

TEST_F(WebAccessTest, UsersListsNamesAndRolesAndUserdelAndPasswdRefuseUnknownNames) {
  writeUsers();
  const HostRun users = runTarget(RP_HOST_PROGRAM, {"users"}, m_env);
  EXPECT_EQ(users.status, 0) << users.err;
  EXPECT_EQ(users.out, "admin admin\nop operator\n");
  const HostRun unknown = runTarget(RP_HOST_PROGRAM, {"userdel", "carol"}, m_env);
  // Status 1 is for a name that does not exist; the two calls further down, with a missing or an
  // extra argument, end with 2.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no user is called carol"), std::string::npos) << unknown.err;
  const HostRun noPassword = runTarget(RP_HOST_PROGRAM, {"passwd", "carol"}, m_env);
  EXPECT_EQ(noPassword.status, 1);
  EXPECT_NE(noPassword.err.find("no user is called carol"), std::string::npos) << noPassword.err;
  EXPECT_EQ(runTarget(RP_HOST_PROGRAM, {"userdel"}, m_env).status, 2);
  EXPECT_EQ(runTarget(RP_HOST_PROGRAM, {"users", "extra"}, m_env).status, 2);
  EXPECT_EQ(rp_test::read_file(m_users).value_or("").find("carol"), std::string::npos);
}

// Removing the one enabled administrator would leave nobody to manage the
// users from the page or Redfish.
TEST_F(WebAccessTest, UserdelKeepsTheLastEnabledAdministrator) {
  struct Case {
    const char* opLine;
    bool removed;
  };
  // With op as an operator, or as a disabled administrator, admin is the last enabled one and must
  // stay. With op as an enabled administrator, admin may go.
  const Case cases[] = {
      {"operator:%", false},
      {"admin:%:disabled", false},
      {"admin:%", true},
  };
  for (const Case& c : cases) {
    // Run for each case, so that every one starts with both users present whatever the last one
    // removed.
    writeUsers("admin", c.opLine);
    const HostRun run = runTarget(RP_HOST_PROGRAM, {"userdel", "admin"}, m_env);
    EXPECT_EQ(run.status, c.removed ? 0 : 1) << c.opLine << "\n" << run.err;
    // Name and role together match admin's own line; op's line as an administrator starts with
    // "op:admin:" and does not.
    const bool kept =
        rp_test::read_file(m_users).value_or("").find("admin:admin:") != std::string::npos;
    EXPECT_EQ(kept, !c.removed) << c.opLine;
    if (!c.removed) {
      EXPECT_EQ(run.err,
                "rp-host: admin is the last enabled administrator; add another first "
                "with: " RP_HOST_PROGRAM " useradd NAME --role admin\n")
          << c.opLine;
    }
  }
  // Any other user goes as before.
  writeUsers();
  EXPECT_EQ(runTarget(RP_HOST_PROGRAM, {"userdel", "op"}, m_env).status, 0);
}

// Measured on the landed code: 4 wrong passwords for admin, 1,030 wrong
// sign-ins under other names, 4 more for admin, then the right one signed in.
TEST_F(WebAccessTest, WrongSignInsUnderOtherNamesDoNotUnlockAName) {
  writeUsers();
  start();
  Client client;
  // One short of the five failures that lock a name.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(signIn(client, "admin", "guess").status, 401);
  // Each of these names fails once, so none is locked itself and all get 401. They must not push
  // admin's four failures out of the server's count.
  for (int i = 0; i < 1030; ++i)
    ASSERT_EQ(signIn(client, "name" + std::to_string(i), "guess").status, 401) << i;
  // The first of these is admin's fifth failure: still answered 401, but it sets the lock, so the
  // other three get 429.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(signIn(client, "admin", "guess").status, i == 0 ? 401 : 429) << i;
  // While the lock holds, the right password is refused too.
  EXPECT_EQ(signIn(client, "admin", kAdminPassword).status, 429);
}

// Measured on the landed code: anyone who reached the page kept the
// administrator locked out (the lock was per name).
TEST_F(WebAccessTest, ANameLockedFromOneClientStaysOpenToTheOthers) {
  writeUsers();
  start();
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(signInFrom("127.0.0.2", "admin", "guess"), 401) << i;
  EXPECT_EQ(signInFrom("127.0.0.2", "admin", kAdminPassword), 429);
  Client here;
  EXPECT_EQ(signIn(here, "admin", kAdminPassword).status, 200);
  EXPECT_EQ(signInFrom("127.0.0.3", "admin", kAdminPassword), 200);
}

TEST_F(WebAccessTest, FailedSignInsAndLocksAreLoggedWithNameAndClientNeverThePassword) {
  writeUsers();
  start();
  Client client;
  for (int i = 0; i < 5; ++i)
    signIn(client, "admin", "secret guess " + std::to_string(i));
  // The name holds a line break and quotes, which written raw would look like a second log line
  // about root.
  signIn(client, "evil\nfailed sign-in for \"root\"", "another secret");
  // The log is read after the server has ended, so nothing is still to be written to it.
  ASSERT_EQ(m_server->stop(), 0);
  const std::string errors = serverErrors();
  // The line break right after the address picks a failure before the lock; the fifth one goes on
  // with "; locked for 300 s".
  EXPECT_NE(errors.find("failed sign-in for \"admin\" from 127.0.0.1\n"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("failed sign-in for \"admin\" from 127.0.0.1; locked for 300 s"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("failed sign-in for \"evil\\x0afailed sign-in for \\x22root\\x22\""),
            std::string::npos)
      << "a name cannot forge a log line: " << errors;
  // All the wrong passwords above contain this word, so one search covers them.
  EXPECT_EQ(errors.find("secret"), std::string::npos) << errors;
}

// Measured on the landed code: 18446744073709551615 gave 200, "changed",
// and -1 was stored.
TEST_F(WebAccessTest, BodiesAreReadAsSentOrRefusedNamingTheCause) {
  writeUsers();
  start();
  Client admin;
  ASSERT_EQ(signIn(admin, "admin", kAdminPassword).status, 200);

  // This is 2^64 - 1, the largest unsigned 64-bit number; squeezed into a signed one it turns into
  // -1.
  const Answer huge = post(admin, "/api/settings", R"({"kvmMaxSessions":18446744073709551615})");
  EXPECT_NE(huge.status, 200) << huge.body.dump();
  EXPECT_NE(huge.body["fields"]["kvmMaxSessions"]["outcome"], "changed") << huge.body.dump();
  // The refusal quotes the digits as they were sent, not a converted number.
  EXPECT_EQ(huge.body["fields"]["kvmMaxSessions"]["requested"], "18446744073709551615");

  struct Case {
    const char* body;
    const char* type;
    int status;
    const char* cause;
  };
  const Case cases[] = {
      {R"({"kvmPort":"443","kvmPort":"444"})", "application/json", 400, "given twice"},
      {R"({"kvmMaxSessions":"2\u00003"})", "application/json", 400, "NUL"},
      {R"({"kvmMaxSessions":2.5})", "application/json", 400, "whole number"},
      {R"({"kvmPort":"443"})", "application/jsonfoo", 415, "application/jsonfoo"},
      {R"({"kvmPort":"443"})", "text/plain", 415, "text/plain"},
  };
  for (const Case& c : cases) {
    const Answer answer = post(admin, "/api/settings", c.body, c.type);
    EXPECT_EQ(answer.status, c.status) << c.body << " " << c.type;
    EXPECT_NE(answer.body.value("error", "").find(c.cause), std::string::npos)
        << c.body << ": " << answer.body.dump();
  }
  // Both settings still have the values of a fresh store, so no refused body was stored even in
  // part.
  const json values = get(admin, "/api/settings").body["values"];
  EXPECT_EQ(values["kvmMaxSessions"], "4");
  EXPECT_EQ(values["kvmPort"], "5900");
  // A parameter after the media type is allowed.
  EXPECT_EQ(post(admin, "/api/settings", R"({"kvmPort":"443"})", "application/json; charset=utf-8")
                .status,
            200);
}

// Measured on the landed code: after a save that stopped the service (the
// tool's journal shows svcdisable) the page, and a get, still showed 1.
TEST_F(WebAccessTest, StoppingVirtualMediaShowsItStoppedInTheStore) {
  // This goes through the command line before any server runs, and leaves the switch at 0 for the
  // server to start from.
  const HostRun off = runTarget(RP_HOST_PROGRAM, {"set", "vmEnabled=0"}, m_env);
  if (off.err.find("no private mount namespace") != std::string::npos)
    GTEST_SKIP() << "the stand-in tool cannot be laid over /sbin here: " << off.err;
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(runTarget(RP_HOST_PROGRAM, {"get", "vmEnabled"}, m_env).out, "vmEnabled=0\n");

  writeUsers();
  start();
  Client admin;
  ASSERT_EQ(signIn(admin, "admin", kAdminPassword).status, 200);
  const Answer on = post(admin, "/api/settings", R"({"vmEnabled":"1"})");
  EXPECT_EQ(on.status, 200) << on.body.dump();
  EXPECT_EQ(on.body["values"]["vmEnabled"], "1");
  // The switch is accepted as a JSON boolean as well as the string used above.
  const Answer offAgain = post(admin, "/api/settings", R"({"vmEnabled":false})");
  EXPECT_EQ(offAgain.status, 200) << offAgain.body.dump();
  EXPECT_EQ(offAgain.body["values"]["vmEnabled"], "0");
  EXPECT_EQ(get(admin, "/api/settings").body["values"]["vmEnabled"], "0");
  // One line for each of the three changes, 0, 1 and 0 again, in that order. The comparison is
  // exact, so a tool call made by a mere read would show up as an extra line.
  EXPECT_EQ(rp_test::read_file(m_folder + "/zelt_control.journal").value_or(""),
            "svcdisable --type rm\nsvcenable --type rm\nsvcdisable --type rm\n");
}

// Measured before: with the control tool failing, a save of the switch
// answered 200 "applied" while the stored value stayed 1.
TEST_F(WebAccessTest, AFailingControlToolIsNotAppliedAtTheField) {
  // Set before start(), because the server gets its environment when it is started.
  m_env["ZELT_CONTROL_EXIT"] = "3";
  writeUsers();
  start();
  Client admin;
  ASSERT_EQ(signIn(admin, "admin", kAdminPassword).status, 200);
  // Two settings in one save: the tool is needed for vmEnabled and fails, while kvmPort is
  // expected to succeed beside it.
  const Answer off = post(admin, "/api/settings", R"({"vmEnabled":false,"kvmPort":"6100"})");
  if (serverErrors().find("no private mount namespace") != std::string::npos)
    GTEST_SKIP() << "the stand-in tool cannot be laid over /sbin here: " << serverErrors();
  EXPECT_EQ(off.status, 422) << off.body.dump();
  const json& field = off.body["fields"]["vmEnabled"];
  EXPECT_EQ(field["outcome"], "not applied") << off.body.dump();
  // The store keeps 1, since the service was never stopped.
  EXPECT_EQ(field["stored"], "1") << off.body.dump();
  EXPECT_NE(field.value("message", "").find("ended with exit status 3"), std::string::npos)
      << off.body.dump();
  // A save is not all or nothing: the port is stored although the answer as a whole is 422.
  EXPECT_EQ(off.body["fields"]["kvmPort"]["outcome"], "changed") << off.body.dump();
  EXPECT_EQ(off.body["values"]["vmEnabled"], "1");
}

}  // namespace
