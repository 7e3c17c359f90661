/*
 * Spawns the server with its standard output on a pipe and learns both ports from the lines that
 * arrive there. The constructor returns only once it knows them, and otherwise throws after
 * cleaning up. Everything read gathers in m_out, during the start as well as in stop, which ends
 * and reaps the child. The destructor calls stop too; m_pid at -1 makes a repeated call return at
 * once.
 */
#include "tests/host/support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace {

// The port of the line "serving SCHEME://HOST:PORT/", 0 before it is whole.
int servedPort(const std::string& out, const std::string& scheme, const std::string& host) {
  const std::string mark = "serving " + scheme + "://" + host + ":";
  const size_t at = out.find(mark);
  // A read can end in the middle of the number, so "...:80" may be the start of 8080; only the
  // slash after it shows that the port is whole.
  if (at == std::string::npos || out.find('/', at + mark.size()) == std::string::npos)
    return 0;
  return std::atoi(out.c_str() + at + mark.size());
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args, const EnvChanges& env,
                             const std::vector<std::string>& serveArgs, const std::string& errPath,
                             const std::string& host, const std::vector<std::string>& launcher) {
  int fds[2];
  // The child's copy made by dup2 lacks the close-on-exec flag, so it keeps standard output but
  // neither original pipe end.
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (!errPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }

  std::vector<std::string> argvText = launcher.empty() ? targetCommand(RP_HOST_PROGRAM) : launcher;
  argvText.insert(argvText.end(), args.begin(), args.end());
  argvText.push_back("serve");
  argvText.push_back("--listen");
  argvText.push_back(host + ":0");
  argvText.push_back("--listen-tls");
  argvText.push_back(host + ":0");
  argvText.insert(argvText.end(), serveArgs.begin(), serveArgs.end());
  std::vector<char*> argv;
  // argv points into these strings, so argvText must not change from here until the spawn.
  for (std::string& arg : argvText)
    argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Inherited variables named in `env` are left out, so a changed one does not appear twice and
    // one with a null value is gone.
    if (env.count(text.substr(0, text.find('='))) == 0)
      envText.push_back(text);
  }
  for (const auto& change : env) {
    if (change.second != nullptr)
      envText.push_back(change.first + "=" + change.second);
  }
  std::vector<char*> envp;
  for (std::string& entry : envText)
    envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  const int spawned = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end, reads would never reach end of file after the child's exit.
  close(fds[1]);
  m_outFd = fds[0];
  if (spawned != 0) {
    // A constructor that throws gets no destructor call, so it must release the pipe itself; the
    // failure below calls stop for the same reason.
    close(m_outFd);
    throw std::runtime_error("cannot start rp-host");
  }

  for (;;) {
    m_port = servedPort(m_out, "http", host);
    m_tlsPort = servedPort(m_out, "https", host);
    if (m_port != 0 && m_tlsPort != 0)
      return;
    // Long enough for a start under an emulator; only a hung start hits it.
    struct pollfd p = {m_outFd, POLLIN, 0};
    const int ready = poll(&p, 1, 60000);
    if (ready < 0 && errno == EINTR)
      continue;
    char buffer[1024];
    const ssize_t n = ready > 0 ? read(m_outFd, buffer, sizeof buffer) : -1;
    if (n <= 0) {
      stop();
      throw std::runtime_error("rp-host serve printed no address: " + m_out);
    }
    m_out.append(buffer, static_cast<size_t>(n));
  }
}

ServerProcess::~ServerProcess() {
  stop();
}

int ServerProcess::stop() {
  if (m_pid < 0)
    return -1;
  kill(m_pid, SIGTERM);
  char buffer[1024];
  ssize_t n;
  // Reading to end of file comes before waitpid, since a child blocked on a full pipe could not
  // exit.
  while ((n = read(m_outFd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0)
      m_out.append(buffer, static_cast<size_t>(n));
  }
  close(m_outFd);
  m_outFd = -1;
  int wstatus = 0;
  while (waitpid(m_pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}
