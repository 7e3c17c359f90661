// rp-host on its state folder end to end: a folder others may write is
// refused by every command, a second serve on a folder leaves it alone,
// and serve clears the temporaries a killed run left.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "tests/host/support/AdminState.h"
#include "tests/host/support/BasicAuth.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

class ServeStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    m_folder = m_dir.path() + "/remote-presence";
    ASSERT_NO_FATAL_FAILURE(setUpAdminState(m_env, m_folder));
  }

  // `rp-host ARGS` that cannot outlive the test: a serve that should have
  // been refused is ended after a while (status 124).
  HostRun runBounded(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"30"};
    for (const std::string& word : targetCommand(RP_HOST_PROGRAM))
      command.push_back(word);
    command.insert(command.end(), args.begin(), args.end());
    return runProgram("timeout", command, m_env);
  }

  // Every entry of the state folder with what it holds (a link: where it
  // points); SQLite's side files of the first serve's open store aside.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> entries;
    DIR* dir = opendir(m_folder.c_str());
    if (dir == nullptr)
      return entries;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name.compare(0, 9, "store.db-") == 0)
        continue;
      entries[name] = rp_test::read_file(m_folder + "/" + name).value_or("(unreadable)");
    }
    closedir(dir);
    return entries;
  }

  const std::vector<std::string> kServe = {"serve", "--listen", "127.0.0.1:0", "--listen-tls",
                                           "127.0.0.1:0"};
  rp_test::TempDir m_dir;
  EnvChanges m_env;
  std::string m_folder;
};

TEST_F(ServeStateTest, AFolderOthersMayWriteIsRefusedBySetAndServe) {
  for (mode_t mode : {0770, 0702}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(m_folder.c_str(), mode), 0);
    const std::string store = rp_test::read_file(m_folder + "/store.db").value_or("");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "kvmPort=2222"}, kServe}) {
      SCOPED_TRACE(args.front());
      const HostRun run = runBounded(args);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("rp-host: state folder " + m_folder + ": other users may write"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(run.out.find("serving"), std::string::npos) << run.out;
    }
    EXPECT_EQ(rp_test::read_file(m_folder + "/store.db").value_or(""), store);
  }
  ASSERT_EQ(chmod(m_folder.c_str(), 0700), 0);
  EXPECT_EQ(runBounded({"get", "kvmPort"}).out, "kvmPort=5900\n");
}

// Measured on the landed code: a second serve for another address rewrote
// the first one's certificate and sent every Event twice.
TEST_F(ServeStateTest, ASecondServeOnTheFolderExitsNamingTheFirstAndWritesNothing) {
  ServerProcess first({}, m_env);
  const std::map<std::string, std::string> before = snapshot();
  ASSERT_EQ(before.count("tls-cert.pem"), 1u);
  const HostRun second =
      runBounded({"serve", "--listen", "127.0.0.2:0", "--listen-tls", "127.0.0.2:0"});
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find(m_folder), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("pid " + std::to_string(first.pid())), std::string::npos) << second.err;
  EXPECT_EQ(second.out.find("serving"), std::string::npos) << second.out;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(first.stop(), 0);
  // Once the first is gone the folder may be served again.
  ServerProcess again({}, m_env);
  EXPECT_EQ(again.stop(), 0);
}

TEST_F(ServeStateTest, ServeClearsTheTemporariesAKillLeft) {
  const char* left[] = {
      "users.new",        "audit.log.tmp",  "subscriptions.json.new", "subscriptions.json.Qx81aZ",
      "service-uuid.new", "tls-key.pem.new"};
  for (const char* name : left)
    rp_test::write_file(m_folder + "/" + name, "half");
  ServerProcess server({}, m_env);
  for (const char* name : left)
    EXPECT_FALSE(rp_test::path_exists(m_folder + "/" + name)) << name;
  EXPECT_EQ(server.stop(), 0);
}

// Measured on the landed code: the plug-in's console lines went to the
// terminal, about 2 KB a read, without end. They go to serve.log in the
// state folder, which stays under its limit (small here) keeping the
// newest lines, while serve goes on answering.
TEST_F(ServeStateTest, TheConsoleLinesGoToServeLogWhichStaysUnderItsLimit) {
  const size_t kLimit = 16384;
  EnvChanges env = m_env;
  const std::string limit = std::to_string(kLimit);
  env["RP_HOST_LOG_LIMIT"] = limit.c_str();
  const std::string errPath = m_dir.path() + "/stderr";
  ServerProcess server({}, env, {}, errPath);
  const std::string log = m_folder + "/serve.log";
  auto readManager = [&] {
    RawConnection connection("127.0.0.1", server.port());
    EXPECT_TRUE(connection.send("GET /redfish/v1/Managers/bmc HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(server.port()) + "\r\n" +
                                basicAuthorization("admin", "pw") + "\r\n"));
    return connection.read(30000).status;
  };
  // Well past the limit, several times over.
  size_t written = 0;
  size_t size = 0;
  for (int i = 0; i < 400 && written < 4 * kLimit; ++i) {
    ASSERT_EQ(readManager(), 200) << i;
    const size_t now = rp_test::read_file(log).value_or("").size();
    written += now > size ? now - size : 0;  // a cut shrinks it
    size = now;
  }
  ASSERT_GE(written, 4 * kLimit) << "the reads printed too little into " << log;
  // Trimmed within a bounded wait, then still serving.
  bool under = false;
  for (int i = 0; i < 100 && !under; ++i) {
    under = rp_test::read_file(log).value_or("").size() <= kLimit;
    if (!under)
      usleep(100 * 1000);
  }
  EXPECT_TRUE(under) << log << " holds " << rp_test::read_file(log).value_or("").size();
  EXPECT_EQ(readManager(), 200);
  const std::string kept = rp_test::read_file(log).value_or("");
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), '\n');
  struct stat info;
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing of the plug-in on the terminal; the log's path is said.
  EXPECT_EQ(server.stop(), 0);
  const std::string err = rp_test::read_file(errPath).value_or("");
  EXPECT_NE(err.find("the plug-in's console and log lines go to " + log), std::string::npos) << err;
  EXPECT_LT(err.size(), kLimit / 4) << err.substr(0, 2000);
}

}  // namespace
