// The Redfish backend on its own, over a plug-in of the test's that counts
// its connections: what a session token and Basic credentials let in, that
// a session's plug-in connection goes with the session, and that account
// changes reach the users file and end the sessions they must.
#include "host/app/RedfishBackend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "host/auth/SessionStore.h"
#include "host/auth/SignIn.h"
#include "host/auth/UsersFile.h"
#include "platform/dataserver/ConnectionHandler.h"
#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/DataHandler.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/HandlerFactory.h"
#include "platform/dataserver/RequestDriver.h"
#include "runtime/TOVClient.h"
#include "tests/host/support/BasicAuth.h"
#include "tests/support/TempDir.h"

namespace {

const char kPassword[] = "correct horse";

// How many CountingHandler objects are alive in the whole process. The constructor adds one and
// the destructor takes one away, so a handler that is not deleted leaves the count too high; the
// tests therefore compare with m_idle and not with zero.
std::atomic<int> g_open{0};

class CountingHandler : public DataHandler {
 public:
  explicit CountingHandler(ConnectionHandler& connection) : DataHandler(connection) { ++g_open; }
  ~CountingHandler() override { --g_open; }
};

class CountingFactory : public HandlerFactory {
 public:
  // The handler is handed over as a bare new object that the factory does not keep: whoever
  // receives it has to delete it, and the tests see that deletion as g_open falling back.
  DataHandler* newHandler(ConnectionHandler& connection) override {
    return new CountingHandler(connection);
  }
};

// The header's value, as the transport hands it to the backend.
std::string basic(const std::string& user, const std::string& password) {
  // basicAuthorization gives a whole header line, so the 15 characters of "Authorization: " go
  // from the front and the two of its line end from the back; what stays starts with the scheme's
  // name, "Basic".
  const std::string line = basicAuthorization(user, password);
  const std::string name = "Authorization: ";
  return line.substr(name.size(), line.size() - name.size() - 2);
}

class RedfishBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(m_dir.path().c_str(), 0700);
    m_usersPath = m_dir.path() + "/users";
    std::string error;
    ASSERT_TRUE(addUser(m_usersPath, "admin", UserRole::Admin, kPassword, PasswordPolicy(), error))
        << error;
    // Registered before the backend is built, so that a plug-in connection the backend opens, from
    // its constructor on, gets a CountingHandler and shows in g_open.
    m_manager.addDataHandlerFactory(&m_factory);
    SignInConfig signIn;
    signIn.usersPath = m_usersPath;
    m_signIn.reset(new SignIn(signIn));
    m_sessions.reset(new SessionStore(SessionStoreConfig()));
    RedfishBackendConfig config;
    config.usersPath = m_usersPath;
    config.auditFolder = m_dir.path();
    m_backend.reset(new RedfishBackend(config, m_driver, *m_signIn, *m_sessions));
    // Taken once the backend stands, so a connection it may hold for itself belongs to the
    // baseline. With one such connection m_idle would be 1, and an open session would make g_open
    // 2.
    m_idle = g_open;
  }
  void TearDown() override {
    // The backend was built over the session store, so it goes first, while the store is still
    // there.
    m_backend.reset();
    m_sessions.reset();
  }

  rp_test::TempDir m_dir;
  std::string m_usersPath;
  char m_storeName[32] = "redfish-backend-test";
  // Declared in the order they lean on each other: the data server takes the store, the manager
  // the data server, the driver the manager. Members are built in this order and destroyed in
  // reverse, so moving one up would hand it a reference to an object not yet built.
  TOVClient m_store{m_storeName, 0};
  GUIDataServer m_dataServer{m_store};
  ConnectionManager m_manager{m_dataServer};
  CountingFactory m_factory;
  RequestDriver m_driver{m_manager};
  std::unique_ptr<SignIn> m_signIn;
  std::unique_ptr<SessionStore> m_sessions;
  std::unique_ptr<RedfishBackend> m_backend;
  int m_idle = 0;
};

TEST_F(RedfishBackendTest, ASessionTokenAndBasicLetInTheirCallerFromItsAddress) {
  const redfish::SignInAnswer made = m_backend->createSession("admin", kPassword, "127.0.0.9");
  ASSERT_EQ(made.status, redfish::SignInStatus::Done);
  const RedfishAuthentication byToken = m_backend->authenticate(nullptr, &made.token, "127.0.0.9");
  ASSERT_TRUE(byToken.caller);
  EXPECT_EQ(byToken.caller->user, "admin");
  EXPECT_EQ(byToken.caller->role, redfish::Role::Administrator);
  EXPECT_EQ(byToken.caller->sessionId, made.session.id);
  EXPECT_EQ(byToken.caller->client, "127.0.0.9");
  const std::string wrongToken = made.token + "x";
  EXPECT_FALSE(m_backend->authenticate(nullptr, &wrongToken, "127.0.0.9").caller);

  const std::string right = basic("admin", kPassword);
  const RedfishAuthentication byBasic = m_backend->authenticate(&right, nullptr, "127.0.0.8");
  ASSERT_TRUE(byBasic.caller);
  // An empty sessionId is what tells a Basic caller from one let in by a token, whose id is the
  // session's.
  EXPECT_TRUE(byBasic.caller->sessionId.empty());
  EXPECT_EQ(byBasic.caller->client, "127.0.0.8");
  const std::string wrong = basic("admin", "wrong horse");
  const RedfishAuthentication refused = m_backend->authenticate(&wrong, nullptr, "127.0.0.8");
  EXPECT_FALSE(refused.caller);
  EXPECT_FALSE(refused.damaged);
}

TEST_F(RedfishBackendTest, AUsersFileThatCannotBeReadIsDamageNotAWrongCredential) {
  // Made while the file is still good, so the token is a valid one. That it too comes back as
  // damaged below shows that a token check depends on the users file and not on the session alone.
  const redfish::SignInAnswer made = m_backend->createSession("admin", kPassword, "127.0.0.9");
  ASSERT_EQ(made.status, redfish::SignInStatus::Done);
  std::ofstream(m_usersPath, std::ios::trunc) << "not a users line\n";
  const std::string right = basic("admin", kPassword);
  EXPECT_TRUE(m_backend->authenticate(&right, nullptr, "127.0.0.8").damaged);
  EXPECT_TRUE(m_backend->authenticate(nullptr, &made.token, "127.0.0.9").damaged);
  EXPECT_EQ(m_backend->createSession("admin", kPassword, "127.0.0.9").status,
            redfish::SignInStatus::Failed);
}

TEST_F(RedfishBackendTest, ADeletedSessionEndsWithItsPluginConnection) {
  const redfish::SignInAnswer made = m_backend->createSession("admin", kPassword, "127.0.0.9");
  ASSERT_EQ(made.status, redfish::SignInStatus::Done);
  ASSERT_EQ(m_backend->listSessions().size(), 1u);
  EXPECT_EQ(m_backend->listSessions()[0].id, made.session.id);
  EXPECT_EQ(g_open, m_idle + 1) << "a session holds one plug-in connection";
  EXPECT_TRUE(m_backend->deleteSession(made.session.id));
  EXPECT_TRUE(m_backend->listSessions().empty());
  EXPECT_EQ(g_open, m_idle) << "its plug-in connection went with it";
  EXPECT_FALSE(m_backend->authenticate(nullptr, &made.token, "127.0.0.9").caller);
  // Deleting the same id again returns false, so a caller can tell a session it ended from one
  // that was gone already.
  EXPECT_FALSE(m_backend->deleteSession(made.session.id));
}

TEST_F(RedfishBackendTest, AccountsReachTheUsersFileAndADeletedOneLosesItsSessions) {
  redfish::NewAccount carol;
  carol.userName = "carol";
  carol.role = redfish::Role::Operator;
  carol.password = "battery staple";
  ASSERT_EQ(m_backend->createAccount(carol).status, redfish::AccountStatus::Done);
  std::vector<UserEntry> users;
  std::string error;
  // Read from disk with the users file's own reader and not asked of the backend, so an account
  // kept in memory alone would not pass.
  ASSERT_TRUE(readUsers(m_usersPath, users, error)) << error;
  ASSERT_NE(findUser(users, "carol"), nullptr);
  EXPECT_EQ(findUser(users, "carol")->role, UserRole::Operator);
  EXPECT_EQ(m_backend->createAccount(carol).status, redfish::AccountStatus::Exists);

  const redfish::SignInAnswer made =
      m_backend->createSession("carol", "battery staple", "127.0.0.9");
  ASSERT_EQ(made.status, redfish::SignInStatus::Done);
  ASSERT_EQ(m_backend->deleteAccount("carol").status, redfish::AccountStatus::Done);
  ASSERT_TRUE(readUsers(m_usersPath, users, error)) << error;
  EXPECT_EQ(findUser(users, "carol"), nullptr);
  EXPECT_FALSE(m_backend->authenticate(nullptr, &made.token, "127.0.0.9").caller);
  EXPECT_EQ(m_backend->deleteAccount("carol").status, redfish::AccountStatus::NotFound);
}

}  // namespace
