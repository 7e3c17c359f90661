// Where plain HTTP beyond loopback sends the browser.
#include "host/http/HttpsRedirect.h"

#include <gtest/gtest.h>

#include "tests/host/support/ListenerFixture.h"

namespace {

TEST(HttpsRedirectTest, OnlyPlainHttpBeyondLoopbackRedirects) {
  EXPECT_TRUE(servesContent(listener("http", "127.0.0.1", 8080, true)));
  EXPECT_TRUE(servesContent(listener("http", "::1", 8080, true)));
  EXPECT_TRUE(servesContent(listener("https", "192.0.2.7", 8443, false)));
  EXPECT_FALSE(servesContent(listener("http", "192.0.2.7", 8080, false)));
  // The wildcard address takes in loopback too, but other machines can reach it, so it counts as
  // beyond loopback.
  EXPECT_FALSE(servesContent(listener("http", "0.0.0.0", 8080, false)));
}

TEST(HttpsRedirectTest, TheLocationKeepsPathAndQueryOnTheHttpsPort) {
  struct Case {
    // An IPv6 address is given bare here; the location must add the brackets.
    const char* tlsHost;
    const char* hostHeader;
    const char* path;
    // Held without its question mark: "a=1&b=2" on "/" gives "/?a=1&b=2", and an empty query adds
    // none.
    const char* query;
    const char* location;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7:8080", "/api/settings", "", "https://192.0.2.7:8443/api/settings"},
      {"192.0.2.7", "evil.example", "/", "a=1&b=2", "https://192.0.2.7:8443/?a=1&b=2"},
      {"2001:db8::7", "[2001:db8::7]:8080", "/x", "", "https://[2001:db8::7]:8443/x"},
      // On every address: the name the browser used, with the HTTPS port.
      {"0.0.0.0", "bmc.example:8080", "/app.js", "", "https://bmc.example:8443/app.js"},
      {"::", "[2001:db8::7]:80", "/", "", "https://[2001:db8::7]:8443/"},
      // A Host header that is no name falls back to the listener's address.
      {"0.0.0.0", "a/b@c", "/", "", "https://0.0.0.0:8443/"},
      {"0.0.0.0", "", "", "", "https://0.0.0.0:8443/"},
  };
  for (const Case& c : cases) {
    const http::Listener tls = listener("https", c.tlsHost, 8443, false);
    http::Request request;
    request.method = "GET";
    request.path = c.path;
    request.query = c.query;
    request.headers = {{"Host", c.hostHeader}};
    EXPECT_EQ(httpsLocation(request, tls), c.location) << c.tlsHost << " " << c.hostHeader;
  }
}

}  // namespace
