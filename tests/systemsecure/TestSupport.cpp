/*
 * Runs test code in a forked copy of the process and carries its int result back through a pipe,
 * so that changes to process-wide state end with the copy. The other helpers prepare commands and
 * argument vectors, redirect output inside such a copy, and list or count the children a call has
 * left behind.
 */
#include "tests/systemsecure/TestSupport.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tests/support/Children.h"

namespace systemsecure_test {

std::string fill(std::string text, const std::string& replacement) {
  const std::string token = "MARK";
  // The search resumes behind the inserted text, so a replacement that itself contains "MARK" is
  // not expanded again and the loop ends.
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + replacement.size())) {
    text.replace(at, token.size(), replacement);
  }
  return text;
}

std::optional<int> run_in_child(const std::function<int()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    const int result = body();
    const bool sent = write(fds[1], &result, sizeof result) == sizeof result;
    // Never the test framework's exit path in the copy.
    _exit(sent ? 0 : 1);
  }
  // While the parent kept its own write end open, read would never see the end of the pipe if the
  // copy died without sending a result.
  close(fds[1]);
  int result = 0;
  ssize_t got;
  do {
    got = read(fds[0], &result, sizeof result);
  } while (got < 0 && errno == EINTR);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof result || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return result;
}

void stdout_to_file(const std::string& path) {
  std::fflush(stdout);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The duplicate does not inherit O_CLOEXEC, so standard output stays open in programs started
  // later, while fd itself does not leak into them.
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    _exit(2);
  }
  close(fd);
}

std::vector<pid_t> children_of_self() {
  std::vector<pid_t> children;
  for (const rp_test::ChildProcess& child : rp_test::children_of_this_process()) {
    children.push_back(child.pid);
  }
  return children;
}

bool may_be_child_subreaper() {
  int flag = 0;
  return prctl(PR_GET_CHILD_SUBREAPER, &flag, 0, 0, 0) != 0 || flag != 0;
}

int count_children() {
  return static_cast<int>(children_of_self().size());
}

std::vector<const char*> argv_of(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  // execv-style calls find the end of the arguments by this null; an empty args gives a vector
  // holding just that.
  argv.push_back(nullptr);
  return argv;
}

}  // namespace systemsecure_test
