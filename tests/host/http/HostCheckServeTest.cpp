// rp-host serve's Host check end to end, on the default ports and on a
// wildcard listener, in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/support/AdminState.h"
#include "tests/host/support/NetworkNamespace.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/host/support/TlsClient.h"
#include "tests/support/TempDir.h"

namespace {

// The server on the default ports (80, 443) in a namespace of the test's
// own: plain HTTP on loopback, HTTPS on every address with one name given.
TEST(HostCheckServeTest, DefaultPortsAndAWildcardListenerAnswerByName) {
  const std::string report = inNetworkNamespace(kTestNetSetup, [] {
    rp_test::TempDir dir;
    const EnvChanges env = {{"XDG_STATE_HOME", dir.path().c_str()}};
    setUpAdminState(env, dir.path() + "/remote-presence");
    std::string out;
    {
      ServerProcess plain({}, env, {"--listen", "127.0.0.1:80"});
      for (const char* host : {"127.0.0.1", "LOCALHOST", "evil.example"}) {
        RawConnection connection("127.0.0.1", 80);
        connection.send(std::string("GET /redfish/v1/ HTTP/1.1\r\nHost: ") + host +
                        "\r\nConnection: close\r\n\r\n");
        out += std::string(host) + " " + std::to_string(connection.read(10000).status) + "\n";
      }
      plain.stop();
    }
    ServerProcess wildcard({}, env, {"--listen-tls", "0.0.0.0:443", "--server-name", "BMC.example"},
                           "", "0.0.0.0");
    for (const char* host :
         {"127.0.0.1", "192.0.2.1:443", "bmc.example", "192.0.2.2", "evil.example"}) {
      const TlsResult result = tlsRequest(443,
                                          std::string("GET /redfish/v1/ HTTP/1.1\r\nHost: ") +
                                              host + "\r\nConnection: close\r\n\r\n",
                                          TlsOptions());
      out += std::string("https ") + host + " " + std::to_string(result.answer.status) + "\n";
    }
    wildcard.stop();
    return out;
  });
  if (report.compare(0, 5, "skip:") == 0)
    GTEST_SKIP() << report.substr(6);
  EXPECT_EQ(report,
            "127.0.0.1 200\n"
            "LOCALHOST 200\n"
            "evil.example 421\n"
            "https 127.0.0.1 200\n"
            "https 192.0.2.1:443 200\n"
            "https bmc.example 200\n"
            "https 192.0.2.2 421\n"
            "https evil.example 421\n");
}

// HSTS tells a browser to keep to HTTPS: on HTTPS beyond loopback, never
// on loopback, where plain HTTP serves the page too.
TEST(HostCheckServeTest, StrictTransportSecurityOnlyOnHttpsBeyondLoopback) {
  const std::string report = inNetworkNamespace(kTestNetSetup, [] {
    rp_test::TempDir dir;
    const EnvChanges env = {{"XDG_STATE_HOME", dir.path().c_str()}};
    setUpAdminState(env, dir.path() + "/remote-presence");
    std::string out;
    for (const char* address : {"192.0.2.1", "127.0.0.1"}) {
      ServerProcess server({}, env, {"--listen-tls", std::string(address) + ":443"}, "", address);
      TlsOptions options;
      options.address = address;
      const TlsResult secure =
          tlsRequest(443,
                     "GET /redfish/v1/ HTTP/1.1\r\nHost: " + std::string(address) +
                         "\r\nConnection: close\r\n\r\n",
                     options);
      out += std::string("https ") + address + " " + std::to_string(secure.answer.status) + " [" +
             secure.answer.header("Strict-Transport-Security") + "]\n";
      server.stop();
    }
    return out;
  });
  if (report.compare(0, 5, "skip:") == 0)
    GTEST_SKIP() << report.substr(6);
  EXPECT_EQ(report,
            "https 192.0.2.1 200 [max-age=31536000]\n"
            "https 127.0.0.1 200 []\n");
}

}  // namespace
