// The logging stand-in: which system-log priority each code gets, the
// TLOG_OUTPUT switch, and the capture hook other tests rely on. Its lines
// are read from a log socket of the test's own.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tlog/tlog.h"
#include "platform/tlog/tlog_control.h"
#include "tests/platform/tlog/LogSocket.h"
#include "tests/support/TempDir.h"

namespace {

struct SyslogCall {
  int priority;
  std::string text;
};

// The stand-in's log socket for this process (TLOG_SOCKET, read at its
// first line).
LogSocket& logSocket() {
  // The statics are set up in this order at the first call, so TLOG_SOCKET is set before the
  // socket is bound. At exit they go in reverse, the socket before its folder.
  static rp_test::TempDir dir("rp-tlog");
  static const std::string path = [] {
    const std::string file = dir.file("log");
    setenv("TLOG_SOCKET", file.c_str(), 1);
    return file;
  }();
  static LogSocket socket(path);
  return socket;
}

// "<PRI>TAG: TEXT" as sent; the facility is the default one.
std::vector<SyslogCall> takeSyslogCalls() {
  std::vector<SyslogCall> calls;
  for (const std::string& datagram : logSocket().drain()) {
    int priority = -1;
    // The first ": " ends the tag; a later one belongs to the text and is kept.
    const size_t text = datagram.find(": ");
    if (std::sscanf(datagram.c_str(), "<%d>", &priority) == 1 && text != std::string::npos) {
      // For "<13>" the facility bits give 8, LOG_USER, and LOG_PRI gives 5, LOG_NOTICE.
      EXPECT_EQ(priority & LOG_FACMASK, LOG_USER) << datagram;
      calls.push_back(SyslogCall{LOG_PRI(priority), datagram.substr(text + 2)});
    }
  }
  return calls;
}

}  // namespace

class TlogTest : public ::testing::Test {
 protected:
  // The first call to logSocket sets TLOG_SOCKET, so it has to come before a test logs its first
  // line. The drain then throws away what an earlier test left in the shared socket.
  void SetUp() override {
    unsetenv("TLOG_OUTPUT");
    ASSERT_TRUE(logSocket().ok());
    takeSyslogCalls();
  }
  void TearDown() override { unsetenv("TLOG_OUTPUT"); }
};

TEST_F(TlogTest, CodesMapToSystemLogPriorities) {
  struct Case {
    int code;
    int priority;
  };
  const Case cases[] = {{3, LOG_WARNING}, {4, LOG_ERR}, {1, LOG_NOTICE}, {0, LOG_NOTICE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    log_tlog(c.code, "%s", "gui -failed to set kvmPort\n");
    const auto calls = takeSyslogCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].priority, c.priority);
    // The line end is part of the text and is sent along with it.
    EXPECT_EQ(calls[0].text, "gui -failed to set kvmPort\n");
  }
}

TEST_F(TlogTest, FormatsItsArgumentsButNeverReformatsTheText) {
  // The last argument looks like a format. If the finished text were used as a format again, its
  // %n and %s would reach for arguments that do not exist.
  log_tlog(4, "%s=%d %s", "port", 5900, "100% %n %s");
  const auto calls = takeSyslogCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "port=5900 100% %n %s");
}

TEST_F(TlogTest, OutputNoneWritesNowhereButIsStillCaptured) {
  setenv("TLOG_OUTPUT", "none", 1);
  TlogCapture capture;
  log_tlog(3, "%s", "quiet\n");
  // Nothing reaches the socket, yet the capture below has the line: it does not depend on the
  // output switch.
  EXPECT_TRUE(takeSyslogCalls().empty());
  EXPECT_EQ(capture.lines(), (std::vector<TlogRecord>{{3, "quiet\n"}}));
}

TEST_F(TlogTest, OtherOutputValuesKeepTheSystemLog) {
  setenv("TLOG_OUTPUT", "syslog", 1);
  log_tlog(3, "%s", "loud\n");
  EXPECT_EQ(takeSyslogCalls().size(), 1u);
}

TEST_F(TlogTest, CaptureRecordsOnlyBetweenBeginAndEnd) {
  log_tlog(3, "%s", "before\n");
  tlog_capture_begin();
  log_tlog(4, "%s", "during\n");
  // Read before the end call, because ending the capture also drops its lines, as the count of 0
  // below shows.
  EXPECT_EQ(tlog_capture_lines(), (std::vector<TlogRecord>{{4, "during\n"}}));
  tlog_capture_end();
  EXPECT_EQ(tlog_capture_count(), 0u);
  log_tlog(3, "%s", "after\n");
  EXPECT_EQ(tlog_capture_count(), 0u);
}

TEST_F(TlogTest, BeginDropsAnEarlierCapture) {
  tlog_capture_begin();
  log_tlog(3, "%s", "old\n");
  // Begins again without an end in between: the second call starts from an empty capture.
  tlog_capture_begin();
  log_tlog(4, "%s", "new\n");
  EXPECT_EQ(tlog_capture_lines(), (std::vector<TlogRecord>{{4, "new\n"}}));
  tlog_capture_end();
}

TEST_F(TlogTest, CaptureGetCutsToTheCallersBuffer) {
  TlogCapture capture;
  log_tlog(3, "%s", "abcdef");
  // Filled with 'x' so that a missing terminator would show.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  int code = 0;
  // Returns the full length of 6, as snprintf does, though the 4 bytes hold just "abc" and the
  // terminator.
  EXPECT_EQ(tlog_capture_get(0, &code, buffer, sizeof buffer), 6);
  EXPECT_EQ(code, 3);
  EXPECT_STREQ(buffer, "abc");
  // One line was captured, so index 1 is past the end.
  EXPECT_EQ(tlog_capture_get(1, &code, buffer, sizeof buffer), -1);
}

TEST_F(TlogTest, NullFormatIsRefused) {
  TlogCapture capture;
  // The refused call leaves no trace, neither in the socket nor in the capture.
  EXPECT_EQ(log_tlog(3, nullptr), -1);
  EXPECT_TRUE(takeSyslogCalls().empty());
  EXPECT_EQ(tlog_capture_count(), 0u);
}

TEST_F(TlogTest, ConcurrentCallersAreEachRecordedWhole) {
  // Nobody drains the socket while the threads run, so the 800 lines are kept out of it.
  setenv("TLOG_OUTPUT", "none", 1);
  TlogCapture capture;
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        log_tlog(3, "thread %d line %d\n", t, i);
    });
  }
  for (auto& thread : threads)
    thread.join();

  // The line number expected next from each thread. Threads may mix freely, but within one thread
  // the order must hold.
  std::vector<int> next(kThreads, 0);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& record : lines) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(record.line.c_str(), "thread %d line %d\n", &t, &i), 2) << record.line;
    // t is used as an index below, so a bad value has to end the test here.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // Each thread's lines arrive in its own order.
    EXPECT_EQ(i, next[t]++);
    // sscanf ignores what follows the numbers, so the whole line is rebuilt and compared to catch
    // text mixed in from another thread.
    EXPECT_EQ(record.line, "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
  }
}
