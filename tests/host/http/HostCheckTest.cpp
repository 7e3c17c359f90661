// Which Host headers a listener answers for: the scheme's default port
// when none is given, names in any case, and on a wildcard listener only
// the machine's addresses and the configured names.
#include "host/http/HostCheck.h"

#include <gtest/gtest.h>

#include "tests/host/support/ListenerFixture.h"

namespace {

TEST(HostCheckTest, ListenersAnswerForTheirOwnNamesOnly) {
  const http::HostNames names = {{"BMC.example"}, {"127.0.0.1", "192.0.2.1", "2001:db8::7"}};
  struct Case {
    const char* scheme;
    const char* host;
    int port;
    bool loopback;
    const char* header;
    bool answered;
  };
  const Case cases[] = {
      // No port: the scheme's default.
      {"https", "127.0.0.1", 443, true, "127.0.0.1", true},
      {"http", "127.0.0.1", 80, true, "localhost", true},
      {"https", "127.0.0.1", 8443, true, "127.0.0.1", false},
      {"http", "127.0.0.1", 443, true, "127.0.0.1", false},
      {"https", "192.0.2.1", 443, false, "192.0.2.1:443", true},
      {"https", "2001:db8::7", 443, false, "[2001:DB8::7]", true},
      {"https", "2001:db8::7", 443, false, "[2001:db8:0::7]:443", true},
      {"https", "::1", 8443, true, "[::1]:8443", true},
      // Names in any case.
      {"http", "127.0.0.1", 8080, true, "LocalHost:8080", true},
      {"https", "192.0.2.1", 443, false, "bmc.EXAMPLE", true},
      {"https", "192.0.2.1", 8443, false, "bmc.example:443", false},
      // Another name for the address (DNS rebinding).
      {"https", "192.0.2.1", 443, false, "evil.example", false},
      {"https", "192.0.2.1", 443, false, "localhost", false},
      {"http", "127.0.0.1", 8080, true, "127.0.0.2:8080", false},
      // A wildcard listener: the machine's addresses and the names given.
      {"https", "0.0.0.0", 443, false, "192.0.2.1", true},
      {"https", "::", 443, false, "[2001:db8::7]:443", true},
      {"https", "0.0.0.0", 443, false, "bmc.example", true},
      {"https", "0.0.0.0", 443, false, "evil.example", false},
      {"https", "::", 443, false, "192.0.2.99", false},
      {"https", "0.0.0.0", 8443, false, "192.0.2.1:443", false},
      // Not a Host header at all.
      {"https", "127.0.0.1", 443, true, "", false},
      {"https", "127.0.0.1", 443, true, "127.0.0.1:", false},
      {"https", "127.0.0.1", 443, true, "127.0.0.1:+443", false},
      {"https", "127.0.0.1", 443, true, "127.0.0.1:65979", false},
      {"https", "::1", 443, true, "[::1", false},
      {"https", "::1", 443, true, "[::1]x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::answersFor(listener(c.scheme, c.host, c.port, c.loopback), c.header, names),
              c.answered)
        << c.scheme << "://" << c.host << ":" << c.port << " Host: " << c.header;
  }
}

TEST(HostCheckTest, TheMachinesAddressesIncludeLoopback) {
  bool loopback = false;
  for (const std::string& address : http::machineAddresses())
    loopback = loopback || address == "127.0.0.1" || address == "::1";
  EXPECT_TRUE(loopback);
}

}  // namespace
