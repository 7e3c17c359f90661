// scripts/run, the main job, with the program of this build (RP_RUN_PROGRAM:
// nothing set up or built): serving keeps the plug-in's console lines off
// the terminal, in a log file it names; one-shot commands stay as rp-host
// prints them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/support/HostProcess.h"
#include "tests/host/support/ServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

const char kScript[] = RP_SOURCE_DIR "/scripts/run";
// A console line the plug-in prints on descriptor 1 at the first read, and
// one of the log sink's.
const char kPluginLine[] = "RpAgent::processGet()";
const char kSinkLine[] = "TOV initialization done.";

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef RP_TEST_EMULATOR
    GTEST_SKIP() << "scripts/run starts the program without the emulator";
#endif
    m_env = {{"XDG_STATE_HOME", m_dir.path().c_str()},
             {"RP_RUN_PROGRAM", RP_HOST_PROGRAM},
             {"RP_LOG", m_log.c_str()},
             {"TOV_STORE", nullptr}};
  }

  rp_test::TempDir m_dir;
  const std::string m_log = m_dir.path() + "/logs/rp-host.log";
  const std::string m_terminal = m_dir.path() + "/terminal";
  EnvChanges m_env;
};

// Measured before: about 1,000 plug-in lines on the terminal in a short page
// session, around the server's own.
TEST_F(RunScriptTest, ServingPutsThePluginsLinesInTheLogItNames) {
  ServerProcess server({}, m_env, {}, m_terminal, "127.0.0.1", {"bash", kScript});
  EXPECT_EQ(server.stop(), 0);
  const std::string terminal = rp_test::read_file(m_terminal).value_or("") + server.out();
  const std::string log = rp_test::read_file(m_log).value_or("");

  EXPECT_NE(terminal.find("rp-host: serving http://127.0.0.1:"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("lines go to " + m_log), std::string::npos)
      << "the terminal does not say where the log is: " << terminal;
  for (const char* line : {kPluginLine, kSinkLine}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " not in the log: " << log;
    EXPECT_EQ(terminal.find(line), std::string::npos) << line << " on the terminal: " << terminal;
  }
  // The server's own lines stay on the terminal.
  EXPECT_EQ(log.find("rp-host: serving"), std::string::npos) << log;
}

TEST_F(RunScriptTest, ALogTheOptionsNameIsKept) {
  const std::string own = m_dir.path() + "/own.log";
  ServerProcess server({}, m_env, {"--log", own}, m_terminal, "127.0.0.1", {"bash", kScript});
  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(rp_test::read_file(own).value_or("").find(kPluginLine), std::string::npos);
  EXPECT_FALSE(rp_test::path_exists(m_log)) << "a second log was made";
}

// One-shot commands are rp-host's own: results on standard output, the
// plug-in's lines on standard error, no log file.
TEST_F(RunScriptTest, OneShotCommandsStayAsRpHostPrintsThem) {
  const HostRun get = runProgram("bash", {kScript, "get", "kvmPort"}, m_env);
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "kvmPort=5900\n");
  EXPECT_NE(get.err.find(kPluginLine), std::string::npos) << get.err;
  EXPECT_FALSE(rp_test::path_exists(m_log));
}

}  // namespace
