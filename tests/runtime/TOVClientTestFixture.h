// The store client against a fresh in-memory stand-in store, logging into
// a sink without time stamps that writes each line into a temporary file.
#ifndef RP_TESTS_RUNTIME_TOVCLIENTTESTFIXTURE_H
#define RP_TESTS_RUNTIME_TOVCLIENTTESTFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "platform/tov/tov_events.h"
#include "runtime/ALog.h"
#include "runtime/TOVClient.h"
#include "tests/runtime/LogTestSupport.h"

class TOVClientTest : public ::testing::Test {
 protected:
  TOVClientTest() : m_sink("t", m_stream.get()), m_client(clientName(), 0) {
    m_sink.setShowTimestamp(false);
    m_client.setLog(m_sink);
  }
  void SetUp() override {
    unsetenv("TOV_STORE");
    unsetenv("TOV_KEY_FILE");
    tov_control_reopen();
    tov_control_reset();
  }
  void TearDown() override { tov_control_reset(); }

  // The client takes its name as char*, as its declared header has it.
  static char* clientName() {
    static char name[] = "client";
    return name;
  }

  // Every line logged so far.
  std::string log() const { return m_stream.text(); }
  // The line the sink makes of `message`.
  static std::string line(const std::string& message) { return "t -" + message; }

  TempStream m_stream;
  ALog m_sink;
  TOVClient m_client;
};

#endif  // RP_TESTS_RUNTIME_TOVCLIENTTESTFIXTURE_H
