#include "host/cli/PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/auth/PasswordPolicy.h"

namespace {

// Echo off for as long as it lives, restored on every path.
class EchoOff {
 public:
  explicit EchoOff(int fd) : m_fd(fd) {
    if (tcgetattr(fd, &m_saved) == 0) {
      struct termios quiet = m_saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      m_active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (m_active)
      tcsetattr(m_fd, TCSAFLUSH, &m_saved);
  }
  bool active() const { return m_active; }

 private:
  int m_fd;
  struct termios m_saved;
  bool m_active = false;
};

PasswordLine ask(const std::string& prompt, std::string& answer) {
  // Echo off before the prompt shows: turning it off flushes pending input,
  // so a password typed as soon as the prompt appears would be echoed and lost.
  EchoOff quiet(0);
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  const PasswordLine read = quiet.active() ? readPasswordLine(0, answer) : PasswordLine::NoInput;
  std::fputs("\n", stderr);
  return read;
}

const char kTooLong[] = "the password line is longer than 64 KiB";

}  // namespace

PasswordLine readPasswordLine(int fd, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (!any)
        return PasswordLine::NoInput;
      break;
    }
    any = true;
    if (c == '\n')
      break;
    // One byte past the limit is enough to refuse; the line end may be
    // a carriage return and a line feed.
    if (line.size() > kPasswordInputLimit) {
      line.clear();
      return PasswordLine::TooLong;
    }
    line += c;
  }
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  if (line.size() > kPasswordInputLimit) {
    line.clear();
    return PasswordLine::TooLong;
  }
  return PasswordLine::Read;
}

bool readNewPassword(const std::string& userName, std::string& password, std::string& error) {
  if (!isatty(0)) {
    const PasswordLine read = readPasswordLine(0, password);
    if (read != PasswordLine::Read) {
      error = read == PasswordLine::TooLong ? kTooLong : "no password on standard input";
      return false;
    }
    return true;
  }
  std::string again;
  const std::string prompt = "Password for " + userName + ": ";
  const std::string promptAgain = "Password for " + userName + " again: ";
  PasswordLine read = ask(prompt, password);
  if (read == PasswordLine::Read)
    read = ask(promptAgain, again);
  if (read != PasswordLine::Read) {
    error = read == PasswordLine::TooLong ? kTooLong : "cannot read the password from the terminal";
    return false;
  }
  if (password != again) {
    error = "the two passwords differ";
    return false;
  }
  return true;
}
