/*
 * Feeds argument lists, without a program name, to parseHostOptions and checks the result, which
 * is either ok with the options filled in or a refusal with its text. One table runs through
 * commands and refusals and looks for a part of the text; a second compares whole texts, because
 * there the suggestion at the end matters. The remaining tests look into the options themselves:
 * the order of names and pairs, the two ways to write an option, and the default addresses.
 */
#include "host/app/HostOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A refused row still has to fill in a command and uses Help for it; that value is not compared.
// An accepted row has an empty error for the same reason.
struct Case {
  std::vector<std::string> args;
  bool ok;
  HostCommand command;
  const char* error;  // part of the refusal, when !ok
};

TEST(HostOptionsTest, CommandsAndRefusals) {
  // Ports are judged by value and not by length: 00065535 is accepted, while 65536 and the far
  // larger 99999999999 are both out of range. A minus sign is not part of a number, so h:-1 is
  // refused for its form. Names are taken as they stand, so "kvmPort " with its trailing blank is
  // unknown. Options tied to one command are refused with the others, which is why several rows
  // repeat a valid option after get.
  const Case cases[] = {
      {{"get"}, true, HostCommand::Get, ""},
      {{"set", "kvmPort=443"}, true, HostCommand::Set, ""},
      {{"events"}, true, HostCommand::Events, ""},
      {{"--help"}, true, HostCommand::Help, ""},
      {{"-h"}, true, HostCommand::Help, ""},
      // Help wins over whatever else is on the line.
      {{"frobnicate", "--help"}, true, HostCommand::Help, ""},
      {{}, false, HostCommand::Help, "no command"},
      {{"frobnicate"}, false, HostCommand::Help, "unknown command frobnicate"},
      {{"get", "kvmport"},
       false,
       HostCommand::Help,
       "unknown name kvmport (did you mean kvmPort?)"},
      {{"get", "kvmPort "}, false, HostCommand::Help, "unknown name kvmPort "},
      {{"set"}, false, HostCommand::Help, "at least one"},
      {{"set", "kvmPort"}, false, HostCommand::Help, "NAME=VALUE"},
      {{"set", "=1"}, false, HostCommand::Help, "unknown name "},
      {{"set", "vmenabled=1"}, false, HostCommand::Help, "unknown name vmenabled"},
      {{"events", "now"}, false, HostCommand::Help, "no arguments"},
      {{"--verbose", "get"}, false, HostCommand::Help, "unknown option --verbose"},
      {{"get", "--store"}, false, HostCommand::Help, "--store needs a value"},
      {{"--log=", "get"}, false, HostCommand::Help, "--log needs a value"},
      {{"serve"}, true, HostCommand::Serve, ""},
      {{"serve", "--listen", "0.0.0.0:80"}, true, HostCommand::Serve, ""},
      {{"serve", "now"}, false, HostCommand::Help, "no arguments"},
      {{"serve", "--listen", "8080"}, false, HostCommand::Help, "HOST:PORT"},
      {{"serve", "--listen", "h:65536"}, false, HostCommand::Help, "port is out of range"},
      {{"serve", "--listen", "h:99999999999"}, false, HostCommand::Help, "port is out of range"},
      {{"serve", "--listen-tls=[::1]:70000"}, false, HostCommand::Help, "port is out of range"},
      {{"serve", "--listen", "h:00065535"}, true, HostCommand::Serve, ""},
      {{"serve", "--listen", "h:-1"}, false, HostCommand::Help, "HOST:PORT"},
      {{"serve", "--listen", ":80"}, false, HostCommand::Help, "HOST:PORT"},
      {{"get", "--listen", "h:1"}, false, HostCommand::Help, "--listen goes with serve"},
      {{"serve", "--listen-tls", "[::1]:0"}, true, HostCommand::Serve, ""},
      {{"serve", "--listen-tls", "[::1:0"}, false, HostCommand::Help, "HOST:PORT"},
      {{"serve", "--listen-tls", "[]:0"}, false, HostCommand::Help, "HOST:PORT"},
      {{"serve", "--listen-tls", "443"}, false, HostCommand::Help, "--listen-tls takes"},
      {{"serve", "--cert", "c.pem"}, false, HostCommand::Help, "--cert and --key go together"},
      {{"serve", "--key", "k.pem"}, false, HostCommand::Help, "--cert and --key go together"},
      {{"serve", "--cert", "c.pem", "--key", "k.pem"}, true, HostCommand::Serve, ""},
      {{"get", "--listen-tls", "h:1"}, false, HostCommand::Help, "go with serve"},
      {{"get", "--cert", "c", "--key", "k"}, false, HostCommand::Help, "go with serve"},
      {{"serve", "--server-name", "bmc-1.example", "--server-name", "::1"},
       true,
       HostCommand::Serve,
       ""},
      {{"serve", "--server-name", "a/b"}, false, HostCommand::Help, "--server-name takes"},
      {{"serve", "--server-name", "a b"}, false, HostCommand::Help, "--server-name takes"},
      {{"get", "--server-name", "bmc"}, false, HostCommand::Help, "go with serve"},
      {{"useradd", "alice", "--role", "admin"}, true, HostCommand::UserAdd, ""},
      {{"useradd", "--role=operator", "bob"}, true, HostCommand::UserAdd, ""},
      {{"useradd", "carol", "--role", "readonly"}, true, HostCommand::UserAdd, ""},
      {{"useradd", "carol", "--role", "admin", "--password-change-required"},
       true,
       HostCommand::UserAdd,
       ""},
      {{"passwd", "carol", "--password-change-required"},
       false,
       HostCommand::Help,
       "--password-change-required goes with useradd"},
      {{"useradd", "alice"}, false, HostCommand::Help, "--role admin"},
      {{"useradd", "alice", "--role", "root"}, false, HostCommand::Help, "--role admin"},
      {{"useradd", "--role", "admin"}, false, HostCommand::Help, "one NAME"},
      {{"useradd", "a", "b", "--role", "admin"}, false, HostCommand::Help, "one NAME"},
      {{"userdel", "alice"}, true, HostCommand::UserDel, ""},
      {{"userdel"}, false, HostCommand::Help, "userdel takes one NAME"},
      {{"userdel", "a", "b"}, false, HostCommand::Help, "userdel takes one NAME"},
      {{"userdel", "alice", "--role", "admin"}, false, HostCommand::Help, "--role goes with"},
      {{"passwd", "alice"}, true, HostCommand::Passwd, ""},
      {{"passwd"}, false, HostCommand::Help, "passwd takes one NAME"},
      {{"users"}, true, HostCommand::Users, ""},
      {{"users", "alice"}, false, HostCommand::Help, "users takes no arguments"},
      {{"audit"}, true, HostCommand::Audit, ""},
      {{"serve", "--event-destination", "http://127.0.0.1:9/e", "--event-destination=http://[::1]/",
        "--event-destination", "https://127.0.0.1/e"},
       true,
       HostCommand::Serve,
       ""},
      {{"serve", "--event-destination", "ftp://127.0.0.1/e"},
       false,
       HostCommand::Help,
       "takes http[s]://ADDRESS[:PORT][/PATH], ADDRESS an IPv4 literal or an IPv6 one in brackets "
       "(no host name), not ftp://127.0.0.1/e"},
      {{"serve", "--event-destination", "https://collector.example/e"},
       false,
       HostCommand::Help,
       "not https://collector.example/e"},
      {{"serve", "--event-destination", "http://collector.example/e"},
       false,
       HostCommand::Help,
       "not http://collector.example/e"},
      {{"get", "--event-destination", "http://127.0.0.1:9/e"},
       false,
       HostCommand::Help,
       "go with serve"},
      {{"--json", "audit"}, true, HostCommand::Audit, ""},
      {{"audit", "all"}, false, HostCommand::Help, "audit takes no arguments"},
      {{"audit", "--changes"}, true, HostCommand::Audit, ""},
      {{"get", "--changes"}, false, HostCommand::Help, "--changes goes with audit"},
      {{"useradd", "a:b", "--role", "admin"}, false, HostCommand::Help, "user name"},
      {{"useradd", std::string(33, 'a'), "--role", "admin"}, false, HostCommand::Help, "user name"},
      {{"get", "--role", "admin"}, false, HostCommand::Help, "--role goes with useradd"},
  };
  for (const Case& c : cases) {
    // Brackets around each argument make blanks and borders visible in a failure: the row with the
    // trailing blank reads [get][kvmPort ].
    std::string label;
    for (const std::string& arg : c.args)
      label += "[" + arg + "]";
    const HostOptionsResult result = parseHostOptions(c.args);
    // The refusal is printed as well, so a row that should have passed shows at once why it did
    // not.
    EXPECT_EQ(result.ok, c.ok) << label << " " << result.error;
    if (c.ok) {
      EXPECT_EQ(result.options.command, c.command) << label;
    } else {
      // Finding a part is enough, so the wording around it may change without touching this table.
      EXPECT_NE(result.error.find(c.error), std::string::npos) << label << ": " << result.error;
    }
  }
}

// The refusal of a name one edit from a known one names the known one;
// two edits away, or an exact name, suggests nothing.
TEST(HostOptionsTest, AnUnknownNameNearAKnownOneSuggestsIt) {
  // Holds the complete text, so a row without a suggestion also proves that none was added.
  struct Near {
    std::vector<std::string> args;
    const char* error;  // the whole refusal
  };
  // One edit is a character changed, left out or added, or two neighbours swapped. kvmPotr is thus
  // one swap from kvmPort, while kvmPotrX needs a swap and a removal and gets no suggestion. A
  // change of case counts as a changed character: kvmport is one edit away. kmEnabled is one edit
  // from two names, kvmEnabled by adding v and vmEnabled by changing k, and both are offered.
  // Commands, options and roles follow the same rule as setting names.
  const Near cases[] = {
      {{"get", "kvmport"}, "unknown name kvmport (did you mean kvmPort?)"},
      {{"get", "kvmPrt"}, "unknown name kvmPrt (did you mean kvmPort?)"},
      {{"get", "kvmPoort"}, "unknown name kvmPoort (did you mean kvmPort?)"},
      {{"get", "kvmPotr"}, "unknown name kvmPotr (did you mean kvmPort?)"},
      {{"get", "kvmPortX"}, "unknown name kvmPortX (did you mean kvmPort?)"},
      {{"get", "XkvmPort"}, "unknown name XkvmPort (did you mean kvmPort?)"},
      {{"set", "vmenabled=0"}, "unknown name vmenabled (did you mean vmEnabled?)"},
      {{"get", "kmEnabled"}, "unknown name kmEnabled (did you mean kvmEnabled or vmEnabled?)"},
      {{"get", "kvmPXXt"}, "unknown name kvmPXXt"},
      {{"get", "kvmPotrX"}, "unknown name kvmPotrX"},
      {{"get", "pmvkPort"}, "unknown name pmvkPort"},
      {{"sevre"}, "unknown command sevre (did you mean serve?)"},
      {{"user"}, "unknown command user (did you mean users?)"},
      {{"gte"}, "unknown command gte (did you mean get?)"},
      {{"--stroe", "/s.db", "get"}, "unknown option --stroe (did you mean --store?)"},
      {{"serve", "--lisen=h:1"}, "unknown option --lisen (did you mean --listen?)"},
      {{"--jsn", "get"}, "unknown option --jsn (did you mean --json?)"},
      {{"useradd", "a", "--role", "admn"},
       "useradd needs --role admin, --role operator or --role readonly (did you mean admin?)"},
  };
  for (const Near& c : cases) {
    const HostOptionsResult result = parseHostOptions(c.args);
    // The expected text serves as the label, since it contains the mistyped word.
    EXPECT_FALSE(result.ok) << c.error;
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(HostOptionsTest, GetWithoutNamesAsksForAllEightInTableOrder) {
  const HostOptionsResult all = parseHostOptions({"get"});
  // Stops here on a refusal, because the names would then say nothing about the default.
  ASSERT_TRUE(all.ok);
  // The order is part of what is checked: comparing vectors fails if a name moves, even when all
  // eight are present.
  EXPECT_EQ(all.options.names,
            (std::vector<std::string>{"kvmEnabled", "kvmMaxSessions", "kvmPort", "vmMaxSessions",
                                      "kvmEncEnabled", "vmEnabled", "vmEncEnabled",
                                      "lowPowerUsbEnabled"}));
  const HostOptionsResult some = parseHostOptions({"get", "kvmPort", "vmEnabled", "kvmPort"});
  ASSERT_TRUE(some.ok);
  // Names given by the user are neither sorted nor stripped of duplicates: kvmPort is asked for
  // twice and stays in both places.
  EXPECT_EQ(some.options.names, (std::vector<std::string>{"kvmPort", "vmEnabled", "kvmPort"}));
}

TEST(HostOptionsTest, SetSplitsAtTheFirstEqualsSignAndKeepsOrder) {
  // The value is whatever follows the first equals sign: "kvmMaxSessions=" gives an empty value
  // and "vmMaxSessions=a=b" gives "a=b". Only the name is checked at this stage, so values that
  // make no sense for a setting still pass the parser.
  const HostOptionsResult set =
      parseHostOptions({"set", "kvmPort=443", "kvmMaxSessions=", "vmMaxSessions=a=b"});
  ASSERT_TRUE(set.ok) << set.error;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"kvmPort", "443"}, {"kvmMaxSessions", ""}, {"vmMaxSessions", "a=b"}};
  EXPECT_EQ(set.options.pairs, expected);
}

TEST(HostOptionsTest, OptionsBeforeOrAfterTheCommandInBothForms) {
  // Mixes both forms on purpose: --plugin and --log take the next argument as their value, --store
  // has it after an equals sign, and --json and --read-only take none. The command stands in the
  // middle, so options are recognised on both sides of it.
  const HostOptionsResult parsed =
      parseHostOptions({"--plugin", "/p.so", "set", "--store=/s.db", "kvmPort=1", "--log", "/l",
                        "--json", "--read-only"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // A reference into parsed, which lives until the end of the test.
  const HostOptions& o = parsed.options;
  EXPECT_EQ(o.pluginPath, "/p.so");
  EXPECT_EQ(o.storePath, "/s.db");
  EXPECT_EQ(o.logPath, "/l");
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.readOnly);
  // One pair only: the option values /p.so and /l, which stand as arguments of their own, were not
  // taken for settings.
  EXPECT_EQ(o.pairs.size(), 1u);

  // A second parse without options shows the defaults, and that nothing is carried over from the
  // first one.
  const HostOptionsResult plain = parseHostOptions({"get"});
  EXPECT_FALSE(plain.options.json);
  EXPECT_FALSE(plain.options.readOnly);
  EXPECT_TRUE(plain.options.pluginPath.empty());
}

TEST(HostOptionsTest, ServeListensOnLoopbackPort8080UnlessTold) {
  const HostOptionsResult plain = parseHostOptions({"serve"});
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.options.listenHost, "127.0.0.1");
  EXPECT_EQ(plain.options.listenPort, 8080);
  // Without brackets the last colon divides host and port, so "::1:0" becomes host "::1" and port
  // 0. Zero is a valid port here, the usual way to have the system choose a free one.
  const HostOptionsResult told = parseHostOptions({"serve", "--listen=::1:0"});
  ASSERT_TRUE(told.ok) << told.error;
  EXPECT_EQ(told.options.listenHost, "::1");
  EXPECT_EQ(told.options.listenPort, 0);
  // Back to the first result: serve has a TLS address by default too, without --listen-tls on the
  // line.
  EXPECT_EQ(plain.options.listenTlsHost, "127.0.0.1");
  EXPECT_EQ(plain.options.listenTlsPort, 8443);
  // The brackets only mark where an IPv6 address ends and are not part of the stored host, so
  // [::1]:8080 and ::1:8080 name the same address.
  const HostOptionsResult bracketed =
      parseHostOptions({"serve", "--listen", "[::1]:8080", "--listen-tls=[::1]:0"});
  ASSERT_TRUE(bracketed.ok) << bracketed.error;
  EXPECT_EQ(bracketed.options.listenHost, "::1");
  EXPECT_EQ(bracketed.options.listenPort, 8080);
  EXPECT_EQ(bracketed.options.listenTlsHost, "::1");
  EXPECT_EQ(bracketed.options.listenTlsPort, 0);
  // Uses each kind of character beside letters that this test expects in a name: dot, hyphen,
  // underscore and digit. The role is kept as the word that was typed.
  const HostOptionsResult user = parseHostOptions({"useradd", "a.b-c_9", "--role", "operator"});
  ASSERT_TRUE(user.ok) << user.error;
  EXPECT_EQ(user.options.userName, "a.b-c_9");
  EXPECT_EQ(user.options.role, "operator");
}

}  // namespace
