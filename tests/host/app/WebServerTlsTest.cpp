// rp-host serve over HTTPS: the protocol versions it takes, the certificate
// it makes or is given, the session cookie and the same-origin check of the
// HTTPS listener, and a port already served.
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/http/TlsCertificate.h"
#include "tests/host/support/AdminState.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/RawClient.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/host/support/TlsClient.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

const time_t kDay = 24 * 60 * 60;

// SetUp() only prepares the state folder and starts nothing, so a test can put files there or pick
// arguments first. m_server is null until start() is called, and head(), https() and signIn() use
// it without a check.
class WebServerTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()}};
    m_folder = m_dir.path() + "/remote-presence";
    ASSERT_NO_FATAL_FAILURE(setUpAdminState(m_env, m_folder));
  }

  // May be called again in one test; the state folder stays as the last server left it.
  void start(const std::vector<std::string>& serveArgs = {}) {
    // The old server must be gone before the new one is built. The reset() below alone would
    // construct the new one first, while the old one could still hold the state folder.
    m_server.reset();
    m_server.reset(new ServerProcess({}, m_env, serveArgs, m_dir.path() + "/stderr"));
    m_origin = "https://127.0.0.1:" + std::to_string(m_server->tlsPort());
  }

  // Leaves the header block open: the caller adds further header lines, if it has some, and then
  // the empty line that ends the block.
  std::string head(const std::string& method, const std::string& path) const {
    return method + " " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server->tlsPort()) +
           "\r\nConnection: close\r\n";
  }

  // Checks that the handshake succeeded but not whether the certificate verified; tests about
  // certificates call tlsRequest() themselves with a trusted certificate.
  RawAnswer https(const std::string& request) {
    const TlsResult result = tlsRequest(m_server->tlsPort(), request, TlsOptions());
    EXPECT_TRUE(result.handshake);
    return result.answer;
  }

  // The origin is a parameter so that a test can sign in with right credentials from a wrong
  // origin, which leaves the origin as the one reason for a refusal.
  RawAnswer signIn(const std::string& origin) {
    const std::string body = R"({"name":"admin","password":"pw"})";
    return https(head("POST", "/api/signin") + "Origin: " + origin +
                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  // Gives "" when the file is missing, so a comparison with a real certificate fails instead of
  // the read.
  std::string selfMadeCertificate() {
    return rp_test::read_file(m_folder + "/tls-cert.pem").value_or("");
  }

  rp_test::TempDir m_dir;
  EnvChanges m_env;
  std::string m_folder;
  std::unique_ptr<ServerProcess> m_server;
  std::string m_origin;
};

TEST_F(WebServerTlsTest, HttpsServesTheApiWithAHostBoundSecureCookieAndItsOwnOrigin) {
  start();
  // The "/\n" after the port makes the match exact: port 4000 would otherwise also be found in a
  // line for port 40001.
  EXPECT_NE(m_server->out().find(
                "rp-host: serving http://127.0.0.1:" + std::to_string(m_server->port()) + "/\n"),
            std::string::npos)
      << m_server->out();
  EXPECT_NE(m_server->out().find("rp-host: serving https://127.0.0.1:" +
                                 std::to_string(m_server->tlsPort()) + "/\n"),
            std::string::npos)
      << m_server->out();

  // The plain listener's origin, or the right address with the wrong
  // scheme, is another site for the HTTPS listener.
  for (const std::string& other : {"http://127.0.0.1:" + std::to_string(m_server->port()),
                                   "http://127.0.0.1:" + std::to_string(m_server->tlsPort())}) {
    EXPECT_EQ(signIn(other).status, 403) << other;
  }
  const RawAnswer signedIn = signIn(m_origin);
  ASSERT_EQ(signedIn.status, 200) << signedIn.head << signedIn.body;
  const std::string cookie = signedIn.header("Set-Cookie");
  // 18 is the length of "__Host-rp_session=". Browsers take a cookie with the __Host- prefix only
  // if it has Secure, Path=/ and no Domain, so the three checks after this one belong to the name:
  // without them the browser would drop the cookie.
  EXPECT_EQ(cookie.compare(0, 18, "__Host-rp_session="), 0) << cookie;
  EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Domain"), std::string::npos) << cookie;
  const std::string pair = cookie.substr(0, cookie.find(';'));

  const RawAnswer read = https(head("GET", "/api/settings") + "Cookie: " + pair + "\r\n\r\n");
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(json::parse(read.body, nullptr, false)["values"]["kvmPort"], "5900");
  // The id under the plain listener's cookie name is nothing here.
  const std::string plainName = "rp_session=" + pair.substr(pair.find('=') + 1);
  // The id is the one that was just accepted, so the 401 can come only from the cookie's name.
  EXPECT_EQ(https(head("GET", "/api/settings") + "Cookie: " + plainName + "\r\n\r\n").status, 401);
  EXPECT_EQ(m_server->stop(), 0);
}

// What a client may offer: TLS 1.2 and 1.3, and in TLS 1.2 only an ECDHE
// key exchange with an AEAD cipher; anything else is refused. A client that
// offers no version we take is told so with a protocol_version alert, so it
// can say why instead of seeing the connection drop.
TEST_F(WebServerTlsTest, OnlyTls12AndNewerWithForwardSecrecyAndAeadCiphersAreAccepted) {
  start();
  // Both markers are negative because alert numbers start at 0 (close_notify), so `alert >= 0`
  // below picks just the cases that name a real alert.
  const int kRefused = -2;  // refused; which alert, if any, is not promised
  const int kNone = -1;
  struct Case {
    const char* priorities;
    bool accepted;
    int alert;
  };
  // A priority string is read from left to right, starting from GnuTLS's NORMAL set: '-' takes
  // away and '+' adds. "NORMAL:-VERS-ALL:+VERS-TLS1.2" thus keeps the usual ciphers and key
  // exchanges but offers TLS 1.2 alone, so each case narrows one thing and leaves the rest
  // acceptable.
  const Case cases[] = {
      {"NORMAL:-VERS-ALL:+VERS-TLS1.0", false, GNUTLS_A_PROTOCOL_VERSION},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.1", false, GNUTLS_A_PROTOCOL_VERSION},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.0:+VERS-TLS1.1", false, GNUTLS_A_PROTOCOL_VERSION},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2", true, kNone},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3", true, kNone},
      // An old version beside a new one is no reason to refuse.
      {"NORMAL:-VERS-ALL:+VERS-TLS1.1:+VERS-TLS1.2", true, kNone},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.0:+VERS-TLS1.1:+VERS-TLS1.2:+VERS-TLS1.3", true, kNone},
      // CBC with SHA-1 and SHA-256 MACs.
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-CBC:+AES-256-CBC", false, kRefused},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-MAC-ALL:+SHA1", false, kRefused},
      // AEAD, but a key exchange without forward secrecy.
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+RSA", false, kRefused},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA", false, kRefused},
      // CCM is AEAD but not among the few kept.
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-CCM:+AES-256-CCM", false, kRefused},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA",
       true, kNone},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+CHACHA20-POLY1305", true, kNone},
  };
  for (const Case& c : cases) {
    TlsOptions options;
    options.priorities = c.priorities;
    const TlsResult result = tlsRequest(m_server->tlsPort(), head("GET", "/") + "\r\n", options);
    EXPECT_EQ(result.handshake, c.accepted) << c.priorities << " " << result.version;
    if (c.alert >= 0) {
      // The alert number means something only if the handshake ended because an alert arrived, so
      // the error code is checked first.
      EXPECT_EQ(result.error, GNUTLS_E_FATAL_ALERT_RECEIVED)
          << c.priorities << " " << gnutls_strerror(result.error);
      EXPECT_EQ(result.alert, c.alert) << c.priorities;
    }
    if (c.accepted) {
      // A 200 shows that a request and its answer went through the connection, not just that the
      // handshake ended well.
      EXPECT_EQ(result.answer.status, 200) << c.priorities;
      EXPECT_TRUE(result.cipher.find("GCM") != std::string::npos ||
                  result.cipher.find("POLY1305") != std::string::npos)
          << c.priorities << " " << result.cipher;
    }
  }
}

TEST_F(WebServerTlsTest, TheSelfMadeCertificateNamesLoopbackItsKeyIsPrivateAndItIsKept) {
  start();
  const std::string made = selfMadeCertificate();
  struct stat key;
  ASSERT_EQ(stat((m_folder + "/tls-key.pem").c_str(), &key), 0);
  // The mask removes the file type bits from st_mode: a regular file with mode 0600 reads as
  // 0100600 before it.
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  // A self-signed certificate has no issuer to trust, so the client is given the certificate
  // itself. What is left to decide `verified` is the name, and both the address and the host name
  // must be in it.
  for (const char* name : {"127.0.0.1", "localhost"}) {
    TlsOptions options;
    options.trustedPem = made;
    options.hostName = name;
    const TlsResult result = tlsRequest(m_server->tlsPort(), head("GET", "/") + "\r\n", options);
    EXPECT_TRUE(result.verified) << name;
  }
  TlsOptions elsewhere;
  elsewhere.trustedPem = made;
  // An address from a range reserved for documentation. The certificate is trusted as before, so a
  // false result shows that the name is really compared.
  elsewhere.hostName = "192.0.2.1";
  EXPECT_FALSE(tlsRequest(m_server->tlsPort(), head("GET", "/") + "\r\n", elsewhere).verified);

  ASSERT_EQ(m_server->stop(), 0);
  // Same folder, second start: the PEM text is compared whole, so a new certificate would show
  // even with the same names and dates.
  start();
  EXPECT_EQ(selfMadeCertificate(), made) << "a valid certificate was made anew";
}

TEST_F(WebServerTlsTest, AnExpiredOrElsewhereSelfMadeCertificateIsMadeAnewAtStart) {
  std::string expired;
  std::string expiredKey;
  std::string valid;
  std::string otherKey;
  std::string error;
  const std::vector<std::string> names = {"127.0.0.1", "::1", "localhost"};
  // Its end lies a minute in the past while its names are right, so the date is the one reason to
  // replace it.
  ASSERT_TRUE(http::makeSelfSigned(names, time(nullptr) - 60, expired, expiredKey, error)) << error;
  // Good for 90 more days but made for a foreign address, so here the name is the one reason to
  // replace it.
  ASSERT_TRUE(
      http::makeSelfSigned({"192.0.2.1"}, time(nullptr) + 90 * kDay, valid, otherKey, error))
      << error;
  // The members are references to the strings above, which must be filled before the table is used
  // and outlive it.
  struct Case {
    const char* what;
    const std::string& cert;
    const std::string& key;
  };
  const Case cases[] = {{"expired", expired, expiredKey},
                        {"made for another address", valid, otherKey}};
  for (const Case& c : cases) {
    rp_test::write_file(m_folder + "/tls-cert.pem", c.cert);
    rp_test::write_file(m_folder + "/tls-key.pem", c.key);
    // A key that other users may read stops the start, so without this mode the server might
    // refuse the key instead of replacing the pair.
    ASSERT_EQ(chmod((m_folder + "/tls-key.pem").c_str(), 0600), 0);
    start();
    const std::string made = selfMadeCertificate();
    EXPECT_NE(made, c.cert) << c.what;
    int64_t notAfter = 0;
    ASSERT_TRUE(http::certificateExpiry(made, notAfter, error)) << error;
    // The replaced certificates ended a minute ago or in 90 days, so an end more than 300 days
    // away can only belong to a new one.
    EXPECT_GT(notAfter, time(nullptr) + 300 * kDay) << c.what;
    TlsOptions options;
    options.trustedPem = made;
    EXPECT_TRUE(tlsRequest(m_server->tlsPort(), head("GET", "/") + "\r\n", options).verified)
        << c.what;
    ASSERT_EQ(m_server->stop(), 0);
  }
}

// Made anew, a damaged key, certificate or service UUID would change the
// identity the service's clients know: the start stops with the file
// named, and --renew-identity makes new ones.
TEST_F(WebServerTlsTest, ADamagedIdentityStopsTheStartNamingTheFileAndTheFlagRenewsIt) {
  // This start is here only to have the server make the three identity files; their contents are
  // then kept as the good set that each case begins from.
  start();
  ASSERT_EQ(m_server->stop(), 0);
  m_server.reset();
  const std::vector<std::string> names = {"tls-cert.pem", "tls-key.pem", "service-uuid"};
  std::map<std::string, std::string> kept;
  for (const std::string& name : names)
    kept[name] = rp_test::read_file(m_folder + "/" + name).value_or("");
  std::string otherCert, otherKey, error;
  // A well-formed key of a different certificate: it can be read without trouble, so only the
  // check that key and certificate belong together can refuse it.
  ASSERT_TRUE(
      http::makeSelfSigned({"127.0.0.1"}, time(nullptr) + 90 * kDay, otherCert, otherKey, error))
      << error;
  struct Case {
    const char* what;
    std::string name;
    const char* content;  // null: removed
    mode_t mode;
    std::string named;  // the file the refusal names
  };
  // Each case spoils one file. `named` is joined to the folder's path below, so the message must
  // hold the full path followed by the reason.
  const Case cases[] = {
      {"certificate not PEM", "tls-cert.pem", "garbage\n", 0644, "tls-cert.pem: damaged"},
      {"certificate cut short", "tls-cert.pem", nullptr, 0, "tls-cert.pem: missing"},
      {"key not PEM", "tls-key.pem", "garbage\n", 0600, "tls-key.pem: damaged"},
      {"another certificate's key", "tls-key.pem", otherKey.c_str(), 0600, "tls-key.pem: damaged"},
      {"key readable by others", "tls-key.pem", kept["tls-key.pem"].c_str(), 0644,
       "tls-key.pem: other users may read"},
      {"uuid damaged", "service-uuid", "1234-not-a-uuid\n", 0600, "service-uuid: damaged"},
  };
  const std::string path = m_folder + "/";
  for (const Case& c : cases) {
    // The whole good set is written back each time, since the case before ended with
    // --renew-identity, which replaced files. Otherwise a leftover mismatch could cause the
    // refusal instead of this case's damage.
    for (const std::string& name : names) {
      rp_test::write_file(path + name, kept[name]);
      ASSERT_EQ(chmod((path + name).c_str(), name == "tls-cert.pem" ? 0644 : 0600), 0);
    }
    if (c.content == nullptr) {
      ASSERT_EQ(unlink((path + c.name).c_str()), 0);
    } else {
      rp_test::write_file(path + c.name, c.content);
      ASSERT_EQ(chmod((path + c.name).c_str(), c.mode), 0);
    }
    // Port 0 lets the system choose free ports, so a busy port cannot be the cause of the exit
    // with status 1.
    const HostRun refused =
        runTarget(RP_HOST_PROGRAM,
                  {"serve", "--listen", "127.0.0.1:0", "--listen-tls", "127.0.0.1:0"}, m_env);
    EXPECT_EQ(refused.status, 1) << c.what << ": " << refused.err;
    EXPECT_NE(refused.err.find(path + c.named), std::string::npos) << c.what << ": " << refused.err;
    // The refused start must leave the damaged file as it found it. The removed file is left out,
    // as it has no content to compare.
    if (c.content != nullptr) {
      EXPECT_EQ(rp_test::read_file(path + c.name).value_or(""), c.content) << c.what;
    }

    // Runs on the folder as the refused start left it, still damaged, so the flag alone makes the
    // difference.
    start({"--renew-identity"});
    // Compared with the good content and not with the damaged one: the flag must give a new
    // identity, not bring back the old. In the case with the wrong mode the content was good all
    // along and must change too.
    EXPECT_NE(rp_test::read_file(path + c.name).value_or(""), kept[c.name]) << c.what;
    TlsOptions options;
    // Verifying against the file in the folder shows that the renewed certificate is the one
    // served.
    options.trustedPem = selfMadeCertificate();
    EXPECT_TRUE(tlsRequest(m_server->tlsPort(), head("GET", "/") + "\r\n", options).verified)
        << c.what;
    ASSERT_EQ(m_server->stop(), 0);
    // The next case runs a serve on this same folder, so this one must have let go of it.
    m_server.reset();
  }
}

TEST_F(WebServerTlsTest, AGivenCertificateIsServedAndWarnedAboutWithin30DaysOfItsEnd) {
  struct Case {
    time_t validFor;
    bool warned;
  };
  // One value on each side of the 30 days: 10 days left must warn, 90 must not.
  const Case cases[] = {{10 * kDay, true}, {90 * kDay, false}};
  for (const Case& c : cases) {
    std::string cert;
    std::string key;
    std::string error;
    ASSERT_TRUE(http::makeSelfSigned({"127.0.0.1"}, time(nullptr) + c.validFor, cert, key, error))
        << error;
    const std::string certPath = m_dir.path() + "/given-cert.pem";
    rp_test::write_file(certPath, cert);
    // Written as a private file because a given key that others may read is refused at start.
    rp_test::write_private_file(m_dir.path() + "/given-key.pem", key);
    start({"--cert", certPath, "--key", m_dir.path() + "/given-key.pem"});
    TlsOptions options;
    // The given certificate is the only one trusted here, so `verified` also shows that it is the
    // one being served.
    options.trustedPem = cert;
    EXPECT_TRUE(tlsRequest(m_server->tlsPort(), head("GET", "/") + "\r\n", options).verified)
        << c.validFor;
    ASSERT_EQ(m_server->stop(), 0);
    // Read after stop(), when the server writes no more. Both cases use the same certificate path,
    // so the second, which expects no warning, needs a stderr file without the first one's output.
    const std::string err = rp_test::read_file(m_dir.path() + "/stderr").value_or("");
    EXPECT_EQ(err.find("certificate " + certPath + " expires") != std::string::npos, c.warned)
        << err;
    // read_file() gives an empty optional for a missing file; with a given pair the server must
    // not make its own key beside it.
    EXPECT_FALSE(rp_test::read_file(m_folder + "/tls-key.pem")) << "made one all the same";
  }
}

// A given key others may read is refused before it is used, as the one
// kept in the state folder is.
TEST_F(WebServerTlsTest, AGivenKeyOfAnotherCertificateOrThatOthersMayReadIsAStartUpFailure) {
  std::string cert;
  std::string key;
  std::string otherCert;
  std::string otherKey;
  std::string error;
  ASSERT_TRUE(http::makeSelfSigned({"127.0.0.1"}, time(nullptr) + 90 * kDay, cert, key, error));
  ASSERT_TRUE(
      http::makeSelfSigned({"127.0.0.1"}, time(nullptr) + 90 * kDay, otherCert, otherKey, error));
  const std::string certPath = m_dir.path() + "/cert.pem";
  const std::string keyPath = m_dir.path() + "/key.pem";
  rp_test::write_file(certPath, cert);
  struct Case {
    const char* what;
    const std::string& pem;
    mode_t mode;
    std::string message;
  };
  // The first case has a proper mode and the wrong key, the other two the right key and a wrong
  // mode. In 0640 only the group's read bit is too much, so a check of the last digit alone would
  // miss it.
  const Case cases[] = {
      {"another certificate's key", otherKey, 0600, keyPath + " is not the key of " + certPath},
      {"readable by all", key, 0644, keyPath + ": other users may read this file; refusing it"},
      {"readable by the group", key, 0640, keyPath + ": other users may read this file"},
  };
  for (const Case& c : cases) {
    rp_test::write_file(keyPath, c.pem);
    // The three cases share one key file, so the mode is set anew after each write.
    ASSERT_EQ(chmod(keyPath.c_str(), c.mode), 0);
    const HostRun run = runTarget(RP_HOST_PROGRAM,
                                  {"serve", "--listen", "127.0.0.1:0", "--listen-tls",
                                   "127.0.0.1:0", "--cert", certPath, "--key", keyPath},
                                  m_env);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    // No "serving" line may appear: the key must be checked before a listener is announced.
    EXPECT_EQ(run.out.find("serving"), std::string::npos) << c.what << ": " << run.out;
  }
}

TEST_F(WebServerTlsTest, APortAlreadyServedIsAStartUpFailure) {
  start();
  const std::string plain = "127.0.0.1:" + std::to_string(m_server->port());
  const std::string secure = "127.0.0.1:" + std::to_string(m_server->tlsPort());
  struct Case {
    std::string listen;
    std::string listenTls;
    std::string busy;
  };
  // One listener asks for the busy port and the other for port 0, which is always free, so the
  // message must name the busy one.
  const Case cases[] = {{plain, "127.0.0.1:0", plain}, {"127.0.0.1:0", secure, secure}};
  // A state folder of its own: the first serve holds this one.
  rp_test::TempDir other;
  const EnvChanges otherEnv = {{"XDG_STATE_HOME", other.path().c_str()}};
  for (const Case& c : cases) {
    const HostRun second = runTarget(
        RP_HOST_PROGRAM, {"serve", "--listen", c.listen, "--listen-tls", c.listenTls}, otherEnv);
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_NE(second.err.find("cannot listen on " + c.busy + ": Address already in use"),
              std::string::npos)
        << second.err;
    // In the second case the plain port was free, yet it must not be announced: a start that
    // cannot have both listeners serves neither.
    EXPECT_EQ(second.out.find("serving"), std::string::npos) << second.out;
  }
  // The first one still answers every request itself.
  EXPECT_EQ(https(head("GET", "/api/session") + "\r\n").status, 401);
}

}  // namespace
