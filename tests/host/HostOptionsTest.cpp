/*
 * Hands argument lists straight to parseHostOptions and checks the HostOptionsResult it returns.
 * An accepted line has ok set and its command, names, pairs and switches in options, while a
 * refused one has ok cleared and a text in error. One table covers the choice of command and the
 * refusals; the later tests look at what get, set and the switches leave in options. The parser
 * takes the arguments without the program's own name in front.
 */
#include "host/HostOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::vector<std::string> args;
  bool ok;
  // Compared just for accepted rows; the refused ones fill it with Help, which is never looked at.
  HostCommand command;
  const char* error;  // part of the refusal, when !ok
};

TEST(HostOptionsTest, CommandsAndRefusals) {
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
      {{"get", "kvmport"}, false, HostCommand::Help, "unknown name kvmport"},
      {{"get", "kvmPort "}, false, HostCommand::Help, "unknown name kvmPort "},
      {{"set"}, false, HostCommand::Help, "at least one"},
      {{"set", "kvmPort"}, false, HostCommand::Help, "NAME=VALUE"},
      {{"set", "=1"}, false, HostCommand::Help, "unknown name "},
      {{"set", "vmenabled=1"}, false, HostCommand::Help, "unknown name vmenabled"},
      {{"events", "now"}, false, HostCommand::Help, "no arguments"},
      {{"--verbose", "get"}, false, HostCommand::Help, "unknown option --verbose"},
      {{"get", "--store"}, false, HostCommand::Help, "--store needs a value"},
      {{"--log=", "get"}, false, HostCommand::Help, "--log needs a value"},
  };
  for (const Case& c : cases) {
    std::string label;
    // The brackets make blanks visible in a failure: the row with a trailing blank prints as
    // [get][kvmPort ].
    for (const std::string& arg : c.args)
      label += "[" + arg + "]";
    const HostOptionsResult result = parseHostOptions(c.args);
    EXPECT_EQ(result.ok, c.ok) << label << " " << result.error;
    if (c.ok) {
      EXPECT_EQ(result.options.command, c.command) << label;
    } else {
      EXPECT_NE(result.error.find(c.error), std::string::npos) << label << ": " << result.error;
    }
  }
}

// A bare get is expanded by the parser itself, so later code receives explicit names in either
// case.
TEST(HostOptionsTest, GetWithoutNamesAsksForAllEightInTableOrder) {
  const HostOptionsResult all = parseHostOptions({"get"});
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.options.names,
            (std::vector<std::string>{"kvmEnabled", "kvmMaxSessions", "kvmPort", "vmMaxSessions",
                                      "kvmEncEnabled", "vmEnabled", "vmEncEnabled",
                                      "lowPowerUsbEnabled"}));
  // Names that were typed stay as typed, in order and with repeats: three go in and three come
  // out.
  const HostOptionsResult some = parseHostOptions({"get", "kvmPort", "vmEnabled", "kvmPort"});
  ASSERT_TRUE(some.ok);
  EXPECT_EQ(some.options.names, (std::vector<std::string>{"kvmPort", "vmEnabled", "kvmPort"}));
}

TEST(HostOptionsTest, SetSplitsAtTheFirstEqualsSignAndKeepsOrder) {
  const HostOptionsResult set =
      parseHostOptions({"set", "kvmPort=443", "kvmMaxSessions=", "vmMaxSessions=a=b"});
  ASSERT_TRUE(set.ok) << set.error;
  // An empty value is accepted, and a second equals sign belongs to the value: vmMaxSessions=a=b
  // gives the value a=b.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"kvmPort", "443"}, {"kvmMaxSessions", ""}, {"vmMaxSessions", "a=b"}};
  EXPECT_EQ(set.options.pairs, expected);
}

TEST(HostOptionsTest, OptionsBeforeOrAfterTheCommandInBothForms) {
  // A switch that takes a value in the next argument consumes it, so /p.so is not mistaken for the
  // command, nor /l for a NAME=VALUE pair.
  const HostOptionsResult parsed =
      parseHostOptions({"--plugin", "/p.so", "set", "--store=/s.db", "kvmPort=1", "--log", "/l",
                        "--json", "--read-only"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const HostOptions& o = parsed.options;
  EXPECT_EQ(o.pluginPath, "/p.so");
  EXPECT_EQ(o.storePath, "/s.db");
  EXPECT_EQ(o.logPath, "/l");
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.readOnly);
  // One pair shows that no switch after set was collected as a setting.
  EXPECT_EQ(o.pairs.size(), 1u);

  const HostOptionsResult plain = parseHostOptions({"get"});
  EXPECT_FALSE(plain.options.json);
  EXPECT_FALSE(plain.options.readOnly);
  EXPECT_TRUE(plain.options.pluginPath.empty());
}

}  // namespace
