// The bound on serve's log file: past the limit the older lines go, the
// newest stay whole, and what was under it is left as it was.
#include "host/app/ResultChannel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

std::string numberedLines(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i)
    text += "line " + std::to_string(i) + " of the plug-in's console\n";
  return text;
}

TEST(ResultChannelTest, PastTheLimitOnlyTheNewestWholeLinesStayWithinHalfOfIt) {
  struct Case {
    const char* what;
    std::string text;
    off_t limit;
    std::string expected;  // empty: the newest lines, checked below
  };
  const std::string lines = numberedLines(0, 400);  // about 12 KB
  const Case cases[] = {
      {"under the limit", numberedLines(0, 10), 4096, numberedLines(0, 10)},
      {"exactly the limit", std::string(4095, 'x') + "\n", 4096, std::string(4095, 'x') + "\n"},
      {"past it", lines, 4096, ""},
      {"one line longer than half the limit", std::string(3000, 'y') + "\n", 2048, ""},
  };
  for (const Case& c : cases) {
    rp_test::TempDir dir;
    const std::string path = dir.file("serve.log");
    rp_test::write_file(path, c.text);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_TRUE(trimLogFile(fd, c.limit, error)) << c.what << ": " << error;
    close(fd);
    const std::string after = rp_test::read_file(path).value_or("(none)");
    if (!c.expected.empty()) {
      EXPECT_EQ(after, c.expected) << c.what;
      continue;
    }
    EXPECT_LE(after.size(), static_cast<size_t>(c.limit / 2)) << c.what;
    // The newest lines, whole, are the end of what was there.
    EXPECT_EQ(c.text.compare(c.text.size() - after.size(), after.size(), after), 0) << c.what;
    EXPECT_TRUE(after.empty() || c.text[c.text.size() - after.size() - 1] == '\n')
        << c.what << ": the first line kept is cut: " << after.substr(0, 40);
  }
  // Most of the half is kept, not just the last line.
  rp_test::TempDir dir;
  rp_test::write_file(dir.file("log"), lines);
  const int fd = open(dir.file("log").c_str(), O_RDWR | O_CLOEXEC);
  std::string error;
  ASSERT_TRUE(trimLogFile(fd, 4096, error)) << error;
  close(fd);
  EXPECT_GT(rp_test::read_file(dir.file("log")).value_or("").size(), 1500u);
}

}  // namespace
