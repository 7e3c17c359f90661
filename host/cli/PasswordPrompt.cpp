#include "host/cli/PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

bool ask(const char* prompt, std::string& answer) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  EchoOff quiet(0);
  const bool ok = quiet.active() && readPasswordLine(0, answer);
  std::fputs("\n", stderr);
  return ok;
}

}  // namespace

bool readPasswordLine(int fd, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return any;
    any = true;
    if (c == '\n')
      break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return true;
}

bool readNewPassword(std::string& password, std::string& error) {
  if (!isatty(0)) {
    if (!readPasswordLine(0, password)) {
      error = "no password on standard input";
      return false;
    }
    return true;
  }
  std::string again;
  if (!ask("Password: ", password) || !ask("Password again: ", again)) {
    error = "cannot read the password from the terminal";
    return false;
  }
  if (password != again) {
    error = "the two passwords differ";
    return false;
  }
  return true;
}
