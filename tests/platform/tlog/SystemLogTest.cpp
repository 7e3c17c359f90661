// The system-log client: a log nobody reads costs each message a short wait
// at most, the messages dropped are counted and the count is logged once
// the log drains; openlog's tag, options and facility reach every datagram.
#include "platform/tlog/SystemLog.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/platform/tlog/LogSocket.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Member order matters: the folder exists before the socket is bound in it, and the socket is
// closed and unlinked before the folder goes.
class SystemLogTest : public ::testing::Test {
 protected:
  rp_test::TempDir m_dir{"rp-syslog"};
  LogSocket m_socket{m_dir.file("log")};
  tlogsys::SystemLog m_log{m_dir.file("log")};
};

TEST_F(SystemLogTest, AStalledLogDropsMessagesWithinABoundAndCountsThemOnceItDrains) {
  ASSERT_TRUE(m_socket.ok());
  m_log.open("rp-test", 0, LOG_USER);
  const auto start = Clock::now();
  int sent = 0;
  // Nobody reads the socket, so its queue fills and a message is dropped; the limit ends the loop
  // if no drop is ever counted.
  while (m_log.dropped() == 0 && sent < 100000) {
    m_log.logf(LOG_NOTICE, "line %d", sent++);
  }
  ASSERT_EQ(m_log.dropped(), 1u) << "the queue never filled";
  for (int i = 0; i < 200; ++i) {
    m_log.logf(LOG_NOTICE, "while stalled %d", i);
  }
  // The 10 s cover the filling and 201 drops, so a drop may take just under 50 ms on average.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "a send waited on the full queue";
  // The one that ended the loop plus the 200 sent since.
  EXPECT_EQ(m_log.dropped(), 201u);

  const std::vector<std::string> queued = m_socket.drain();
  // sent also counted the dropped message, hence one less in the queue.
  ASSERT_EQ(queued.size(), static_cast<size_t>(sent - 1));
  // 13 is LOG_USER (1 * 8) plus LOG_NOTICE (5).
  EXPECT_EQ(queued.front(), "<13>rp-test: line 0");
  m_log.logf(LOG_ERR, "%s", "drained");
  // The first message to get through comes first, then the count as a warning: 8 + 3 = 11 and 8 +
  // 4 = 12.
  EXPECT_EQ(m_socket.drain(),
            (std::vector<std::string>{"<11>rp-test: drained",
                                      "<12>rp-test: 201 messages dropped while the system log "
                                      "was stalled"}));
  EXPECT_EQ(m_log.dropped(), 0u);
  m_log.logf(LOG_ERR, "%s", "again");
  EXPECT_EQ(m_socket.drain(), std::vector<std::string>{"<11>rp-test: again"}) << "counted once";
}

TEST_F(SystemLogTest, TheTagOptionsAndFacilityOfOpenReachEachDatagram) {
  ASSERT_TRUE(m_socket.ok());
  const std::string pid = std::to_string(getpid());
  struct Case {
    const char* ident;
    int option;
    int facility;
    int priority;
    std::string expected;
  };
  // The number is facility plus severity: local3 gives 152 + 4 = 156, daemon 24 + 3 = 27. In the
  // third case the facility in the priority wins over the one from open: auth, 32 + 6 = 38. With
  // no ident and facility 0, the program's name and LOG_USER step in.
  const Case cases[] = {
      {"rp-test", 0, LOG_LOCAL3, LOG_WARNING, "<156>rp-test: text 7"},
      {"rp-test", LOG_PID, LOG_DAEMON, LOG_ERR, "<27>rp-test[" + pid + "]: text 7"},
      {"rp-test", 0, LOG_DAEMON, LOG_AUTH | LOG_INFO, "<38>rp-test: text 7"},
      {nullptr, 0, 0, LOG_NOTICE, std::string("<13>") + program_invocation_short_name + ": text 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    m_log.open(c.ident, c.option, c.facility);
    m_log.logf(c.priority, "text %d", 7);
    EXPECT_EQ(m_socket.drain(), std::vector<std::string>{c.expected});
    m_log.close();
  }
  // Logging still works after close, with the tag and facility back at their defaults.
  m_log.logf(LOG_NOTICE, "%s", "after close");
  EXPECT_EQ(m_socket.drain(),
            std::vector<std::string>{std::string("<13>") + program_invocation_short_name +
                                     ": after close"});
}

TEST_F(SystemLogTest, PercentMIsTheCallersErrnoAndErrnoIsKept) {
  ASSERT_TRUE(m_socket.ok());
  m_log.open("rp-test", 0, LOG_USER);
  errno = ENOSPC;
  m_log.logf(LOG_ERR, "write failed: %m");
  // Checked before anything else runs that could change errno.
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(m_socket.drain(), std::vector<std::string>{"<11>rp-test: write failed: " +
                                                       std::string(strerror(ENOSPC))});
}

}  // namespace
