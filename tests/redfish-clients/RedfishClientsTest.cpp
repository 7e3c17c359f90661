// Real Redfish clients (redfishtool, sushy and sushycli, Ansible's
// modules, ilorest) and the DMTF schemas against `rp-host serve` on HTTPS:
// each case runs in a network namespace of its own with only loopback up,
// so the server listens on 127.0.0.1:443 (the clients' default port, a Host
// header without a port); it starts a server with a fresh state folder and
// an administrator made with `rp-host useradd`, and runs one check of
// clients.py with Debian's Python.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/host/redfish/Material.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/NetworkNamespace.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/Files.h"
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

// What one check did, in the namespace: the exit status of clients.py and
// of the server on the first line ("check 0, serve 0"), then what they said.
std::string runCheck(const std::string& check) {
  rp_test::TempDir dir("rp-redfish-clients");
  const EnvChanges env = {{"XDG_STATE_HOME", dir.path().c_str()}};
  if (runTarget(RP_HOST_PROGRAM, {"get", "kvmPort"}, env).status != 0)
    return "rp-host get failed";
  // The password on standard input, as a script gives it (and not in a
  // command line).
  EnvChanges withPassword = env;
  withPassword["RP_CLIENT_PASSWORD"] = kPassword;
  const HostRun added =
      runTargetInShell(RP_HOST_PROGRAM,
                       std::string("printf '%s\\n' \"$RP_CLIENT_PASSWORD\" | \"$@\" useradd ") +
                           kUser + " --role admin",
                       withPassword);
  if (added.status != 0)
    return "rp-host useradd failed: " + added.out + added.err;
  const int eventsPort = freeLoopbackPort();
  if (eventsPort == 0)
    return "no free loopback port for the events";
  ServerProcess server({}, env,
                       {"--listen-tls", "127.0.0.1:443", "--event-destination",
                        "http://127.0.0.1:" + std::to_string(eventsPort) + "/events"},
                       dir.file("serve.err"));
  if (server.tlsPort() != 443)
    return "rp-host serve listens on " + std::to_string(server.tlsPort()) + ", not 443";
  const std::string work = dir.file("work");
  if (runProgram("/bin/mkdir", {work}, {}).status != 0)
    return "mkdir " + work + " failed";
  const HostRun run = runProgram(
      kPython,
      {std::string(RP_CLIENTS_DIR) + "/clients.py", check, "--port", "443", "--user", kUser,
       "--password", kPassword, "--work", work, "--material", materialFolder(), "--events-port",
       std::to_string(eventsPort), "--ca", dir.file("remote-presence/tls-cert.pem")},
      {{"PYTHONDONTWRITEBYTECODE", "1"},
       {"http_proxy", nullptr},
       {"https_proxy", nullptr},
       {"HTTPS_PROXY", nullptr},
       {"HTTP_PROXY", nullptr}});
  const int stopped = server.stop();
  std::string report = "check " + std::to_string(run.status) + ", serve " +
                       std::to_string(stopped) + "\n" + run.out + run.err;
  if (stopped != 0)
    report += "\nrp-host serve said: " + rp_test::read_file(dir.file("serve.err")).value_or("");
  return report;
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
  }
};

TEST_P(RedfishClientsTest, Passes) {
  const std::string report =
      inNetworkNamespace(kLoopbackSetup, [this] { return runCheck(GetParam()); });
  if (report.compare(0, 5, "skip:") == 0)
    GTEST_SKIP() << report.substr(6);
  const size_t line = report.find('\n');
  const std::string status = report.substr(0, line);
  if (status.compare(0, 9, "check " + std::to_string(kSkipped) + ",") == 0)
    GTEST_SKIP() << report.substr(line + 1);
  EXPECT_EQ(status, "check 0, serve 0") << report;
}

INSTANTIATE_TEST_SUITE_P(Clients, RedfishClientsTest,
                         ::testing::Values("walk", "redfishtool", "sushy", "sushycli", "ansible",
                                           "ilorest"),
                         [](const ::testing::TestParamInfo<const char*>& check) {
                           return std::string(check.param);
                         });

}  // namespace
