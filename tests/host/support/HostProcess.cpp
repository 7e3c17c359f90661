#include "tests/host/support/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int i) {
    if (fds[i] >= 0)
      close(fds[i]);
    fds[i] = -1;
  }
};

std::vector<std::string> environmentWith(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (changes.count(name) == 0)
      env.push_back(text);
  }
  for (const auto& change : changes) {
    if (change.second != nullptr)
      env.push_back(change.first + "=" + change.second);
  }
  return env;
}

// Reads both pipes to their end; the child may fill either first.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

HostRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const EnvChanges& env) {
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);

  std::vector<std::string> argvText;
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText)
    argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envText = environmentWith(env);
  std::vector<char*> envp;
  for (std::string& entry : envText)
    envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw std::runtime_error("cannot start " + program);
  out.closeEnd(1);
  err.closeEnd(1);

  HostRun run;
  drain(out.fds[0], err.fds[0], run.out, run.err);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR)
      throw std::runtime_error("waitpid failed");
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

std::vector<std::string> targetCommand(const std::string& program) {
  std::vector<std::string> words;
#ifdef RP_TEST_EMULATOR
  const std::string emulator = RP_TEST_EMULATOR;
  size_t begin = 0;
  while (begin <= emulator.size() && !emulator.empty()) {
    size_t end = emulator.find('|', begin);
    if (end == std::string::npos)
      end = emulator.size();
    words.push_back(emulator.substr(begin, end - begin));
    begin = end + 1;
  }
#endif
  words.push_back(program);
  return words;
}

HostRun runTarget(const std::string& program, const std::vector<std::string>& args,
                  const EnvChanges& env) {
  std::vector<std::string> words = targetCommand(program);
  const std::string first = words.front();
  words.erase(words.begin());
  words.insert(words.end(), args.begin(), args.end());
  return runProgram(first, words, env);
}

HostRun runTargetInShell(const std::string& program, const std::string& script,
                         const EnvChanges& env) {
  std::vector<std::string> args = {"-c", script, "sh"};
  for (const std::string& word : targetCommand(program))
    args.push_back(word);
  return runProgram("sh", args, env);
}
