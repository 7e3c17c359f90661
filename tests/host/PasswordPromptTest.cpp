/*
 * Feeds bytes through a pipe to readPasswordLine, which yields the first line without its LF or
 * CRLF; an empty line counts as read, while no input at all fails.
 */
#include "host/cli/PasswordPrompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string firstLineOf(const std::string& input, bool& ok) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Closing the write end gives the reader an end of file; without it, input lacking a newline
  // could block the read for good.
  close(fds[1]);
  std::string line;
  ok = readPasswordLine(fds[0], line);
  close(fds[0]);
  return line;
}

TEST(PasswordPromptTest, TheFirstLineWithoutItsEnd) {
  struct Case {
    const char* input;
    bool ok;
    const char* line;
  };
  const Case cases[] = {
      {"s3cret\nsecond line\n", true, "s3cret"},
      {"with blanks  \n", true, "with blanks  "},
      {"windows\r\n", true, "windows"},
      {"no line end", true, "no line end"},
      {"\n", true, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    bool ok = false;
    const std::string line = firstLineOf(c.input, ok);
    EXPECT_EQ(ok, c.ok) << c.input;
    EXPECT_EQ(line, c.line) << c.input;
  }
}

}  // namespace
