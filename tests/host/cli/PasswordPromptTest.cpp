#include "host/cli/PasswordPrompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "host/auth/PasswordPolicy.h"

namespace {

// The first line of `input` as readPasswordLine takes it from a pipe,
// written by a thread, as an input may be longer than the pipe holds.
std::string firstLineOf(const std::string& input, PasswordLine& read) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  std::string line;
  read = readPasswordLine(fds[0], line);
  // What it left unread, so the writer ends.
  char rest[4096];
  while (::read(fds[0], rest, sizeof rest) > 0) {
  }
  writer.join();
  close(fds[0]);
  return line;
}

TEST(PasswordPromptTest, TheFirstLineWithoutItsEnd) {
  const std::string longest(kPasswordInputLimit, 'p');
  struct Case {
    const char* label;
    std::string input;
    PasswordLine read;
    std::string line;
  };
  const Case cases[] = {
      {"two lines", "s3cret\nsecond line\n", PasswordLine::Read, "s3cret"},
      {"blanks", "with blanks  \n", PasswordLine::Read, "with blanks  "},
      {"windows", "windows\r\n", PasswordLine::Read, "windows"},
      {"no line end", "no line end", PasswordLine::Read, "no line end"},
      {"empty line", "\n", PasswordLine::Read, ""},
      {"nothing", "", PasswordLine::NoInput, ""},
      {"64 KiB", longest + "\n", PasswordLine::Read, longest},
      {"64 KiB windows", longest + "\r\n", PasswordLine::Read, longest},
      {"64 KiB, no end", longest, PasswordLine::Read, longest},
      // Longer: refused whole, never the first 64 KiB of it.
      {"one byte more", longest + "q\n", PasswordLine::TooLong, ""},
      {"one byte more, no end", longest + "q", PasswordLine::TooLong, ""},
      {"a megabyte", std::string(1 << 20, 'p') + "\n", PasswordLine::TooLong, ""},
  };
  for (const Case& c : cases) {
    PasswordLine read = PasswordLine::Read;
    const std::string line = firstLineOf(c.input, read);
    EXPECT_EQ(read, c.read) << c.label;
    EXPECT_EQ(line, c.line) << c.label;
  }
}

}  // namespace
