// Real Redfish clients (redfishtool, sushy, Ansible's modules) and the
// DMTF schemas against `rp-host serve` on loopback HTTPS: each case starts
// a server with a fresh state folder and an administrator made with
// `rp-host useradd`, and runs one check of clients.py with Debian's Python.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/host/support/HostProcess.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/host/redfish/Material.h"
#include "tests/support/TempDir.h"

namespace {

const char kPython[] = "/usr/bin/python3";
const char kUser[] = "fleet";
const char kPassword[] = "fleet-pass-1";
// clients.py's exit status when its client or the material is missing.
const int kSkipped = 77;

// A loopback port free a moment ago, for the listener the events are
// pushed to (clients.py listens on it; the server is told to allow it).
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0)
    close(fd);
  return port;
}

class RedfishClientsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
#ifdef RP_TEST_EMULATOR
    GTEST_SKIP() << "the clients run on the build machine, not against an emulated server";
#endif
    if (access(kPython, X_OK) != 0)
      GTEST_SKIP() << kPython << " is missing (Debian's python3)";
    // The walk validates every payload against the DMTF schemas.
    if (std::string(GetParam()) == "walk")
      RP_SKIP_WITHOUT_MATERIAL();
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    ASSERT_EQ(runTarget(RP_HOST_PROGRAM, {"get", "kvmPort"}, m_env).status, 0);
    // The password on standard input, as a script gives it.
    EnvChanges withPassword = m_env;
    withPassword["RP_CLIENT_PASSWORD"] = kPassword;
    const HostRun added = runProgram(
        "/bin/sh",
        {"-c", "printf '%s\\n' \"$RP_CLIENT_PASSWORD\" | \"$0\" useradd \"$1\" --role admin",
         RP_HOST_PROGRAM, kUser},
        withPassword);
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    m_eventsPort = freeLoopbackPort();
    ASSERT_NE(m_eventsPort, 0);
    m_server.reset(new ServerProcess(
        {}, m_env,
        {"--event-destination", "http://127.0.0.1:" + std::to_string(m_eventsPort) + "/events"},
        m_dir.file("serve.err")));
  }

  rp_test::TempDir m_dir{"rp-redfish-clients"};
  EnvChanges m_env;
  std::unique_ptr<ServerProcess> m_server;
  int m_eventsPort = 0;
};

TEST_P(RedfishClientsTest, Passes) {
  const std::string work = m_dir.file("work");
  ASSERT_EQ(runProgram("/bin/mkdir", {work}, {}).status, 0);
  const HostRun run =
      runProgram(kPython,
                 {std::string(RP_CLIENTS_DIR) + "/clients.py", GetParam(), "--port",
                  std::to_string(m_server->tlsPort()), "--user", kUser, "--password", kPassword,
                  "--work", work, "--material", materialFolder(), "--events-port",
                  std::to_string(m_eventsPort), "--ca", m_dir.file("remote-presence/tls-cert.pem")},
                 {{"PYTHONDONTWRITEBYTECODE", "1"},
                  {"http_proxy", nullptr},
                  {"https_proxy", nullptr},
                  {"HTTPS_PROXY", nullptr},
                  {"HTTP_PROXY", nullptr}});
  if (run.status == kSkipped)
    GTEST_SKIP() << run.out;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(m_server->stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, RedfishClientsTest,
                         ::testing::Values("walk", "redfishtool", "sushy", "ansible"),
                         [](const ::testing::TestParamInfo<const char*>& check) {
                           return std::string(check.param);
                         });

}  // namespace
