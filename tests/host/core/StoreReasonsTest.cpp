// The store's busy lines on standard error count for the thread that
// printed them, and pass on to descriptor 2 unchanged.
#include "host/core/StoreReasons.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// Puts a pipe in place of descriptor 2, starts the watch, prints busy and other lines from two
// threads, then compares what came through the pipe with what was printed. The pipe goes in before
// the watch starts so that passed-on lines land in it, and descriptor 2 is put back before the
// pipe is read.
const char kBusyLine[] =
    "tov: cannot write rp_int_kelm_port to the store /s/store.db: database is locked (store "
    "busy: another connection held it for 3000 ms)\n";

TEST(StoreReasonsTest, TheLinesThatSayStoreBusy) {
  struct Case {
    const char* line;
    bool busy;
  };
  // Both marks are needed: the second line opens as the store's own but lacks the busy words, the
  // third has the words but not the opening.
  const Case cases[] = {
      {"tov: cannot write k to the store /s: database is locked (store busy: held 3000 ms)", true},
      {"tov: cannot write k to the store /s: database or disk is full", false},
      {"rp-host: (store busy: quoted by someone else)", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isStoreBusyLine(c.line), c.busy) << c.line;
}

TEST(StoreReasonsTest, ABusyLineCountsForItsOwnThreadAndPassesOn) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int savedErr = dup(STDERR_FILENO);
  ASSERT_EQ(dup2(pipeFds[1], STDERR_FILENO), STDERR_FILENO);
  std::string error;
  ASSERT_TRUE(watchStoreReasons(error)) << error;

  const std::string line = kBusyLine;
  // Made before the other thread prints, so the false below shows that lines count by thread and
  // not by time.
  const ThreadStoreReasons mine;
  bool otherSaw = false;
  std::thread other([&] {
    const ThreadStoreReasons theirs;
    std::fputs(kBusyLine, stderr);
    otherSaw = theirs.storeBusy();
  });
  other.join();
  EXPECT_TRUE(otherSaw);
  EXPECT_FALSE(mine.storeBusy());
  std::fprintf(stderr, "tov: cannot write k to the store /s: disk full\n");
  EXPECT_FALSE(mine.storeBusy());
  // Printed in two pieces, as a stream may hand it over.
  std::fputs(line.substr(0, 20).c_str(), stderr);
  EXPECT_FALSE(mine.storeBusy());
  std::fputs(line.substr(20).c_str(), stderr);

  dup2(savedErr, STDERR_FILENO);
  close(savedErr);
  // The read loop ends only at end of file, which needs every write end closed; keeping this one
  // open would hang the test.
  close(pipeFds[1]);
  std::string passed;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    passed.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);

  EXPECT_TRUE(mine.storeBusy());
  EXPECT_EQ(passed, line + "tov: cannot write k to the store /s: disk full\n" + line);
}

}  // namespace
