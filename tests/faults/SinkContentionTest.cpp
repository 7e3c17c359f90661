// Eight threads write 100 000 lines each through one sink into its file:
// every line must come out whole, each exactly once, and each thread's
// lines in the order it wrote them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ALog.h"
#include "tests/support/TempDir.h"

namespace faults_test {
namespace {

constexpr int kThreads = 8;
constexpr int kLines = 100000;

// Lines of different lengths, so a torn line cannot look like another.
std::string payload(int line) {
  return std::string(static_cast<size_t>(line % 61), static_cast<char>('a' + line % 26));
}

TEST(SinkContentionTest, EightThreadsOfManyLinesEachComeOutWhole) {
  const rp_test::TempDir folder("rp-sink-contention");
  const std::string path = folder.file("log");
  {
    ALog sink("race");
    sink.setShowTimestamp(false);
    sink.setEchoToConsole(false);
    ASSERT_EQ(sink.setOutputFile(path.c_str()), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&sink, t] {
        for (int n = 0; n < kLines; ++n) {
          sink.print(1, "thread %d line %d %s\n", t, n, payload(n).c_str());
        }
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    sink.flush();
  }

  std::ifstream in(path);
  std::vector<int> next(kThreads, 0);
  long total = 0;
  long torn = 0;
  std::string firstTorn;
  for (std::string line; std::getline(in, line);) {
    ++total;
    int t = -1;
    int n = -1;
    int used = 0;
    const bool parsed =
        std::sscanf(line.c_str(), "race -thread %d line %d %n", &t, &n, &used) == 2 && t >= 0 &&
        t < kThreads && n >= 0 && n < kLines;
    if (!parsed || line.substr(static_cast<size_t>(used)) != payload(n) || n != next[t]) {
      if (torn++ == 0)
        firstTorn = line;
      continue;
    }
    ++next[t];
  }
  EXPECT_EQ(torn, 0) << "first bad line: \"" << firstTorn << "\"";
  EXPECT_EQ(total, long{kThreads} * kLines);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(next[t], kLines) << "thread " << t;
}

}  // namespace
}  // namespace faults_test
