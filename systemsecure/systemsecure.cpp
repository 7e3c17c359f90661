#include "systemsecure/systemsecure.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "systemsecure/char_lists.h"

#define SYSTEMSECURE_STRINGIFY_(x) #x
#define SYSTEMSECURE_STRINGIFY(x) SYSTEMSECURE_STRINGIFY_(x)

// Prefixes each message with "systemsecure.cpp:LINE:", LINE being the line of
// the logging statement itself; no facility, so the process default applies.
#define SYSTEMSECURE_LOG(priority, format, ...) \
  syslog(priority, __FILE_NAME__ ":" SYSTEMSECURE_STRINGIFY(__LINE__) ":" format, __VA_ARGS__)

namespace {

using rp_systemsecure::command_chars;
using rp_systemsecure::input_chars;

constexpr char_list kCommandList = {command_chars, sizeof(command_chars)};
constexpr char_list kInputList = {input_chars, sizeof(input_chars)};

constexpr char kPasswordRule[] = "password_rule";

int compare_bytes(const void* left, const void* right) {
  return int{*static_cast<const unsigned char*>(left)} -
         int{*static_cast<const unsigned char*>(right)};
}

bool in_list(unsigned char byte, const char_list& list) {
  // An empty list allows nothing; bsearch must not see its null base.
  return list.count != 0 &&
         std::bsearch(&byte, list.chars, list.count, 1, compare_bytes) != nullptr;
}

// Walks from the last byte back, so the one message names the rightmost
// refused byte.
bool check_chars(const char* text, const char_list& list) {
  for (std::size_t i = std::strlen(text); i > 0; --i) {
    const auto byte = static_cast<unsigned char>(text[i - 1]);
    if (!in_list(byte, list)) {
      SYSTEMSECURE_LOG(LOG_ERR, "ERR: ASCII VALUES FOR CHAR is %d\n", int{byte});
      return false;
    }
  }
  return true;
}

// Makes the open file both standard output and standard error of the child,
// one open file description so both streams keep the order they were written in.
// Runs between fork and exec: async-signal-safe calls only.
void redirect_output(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return;  // the program still starts, writing where the caller's streams go
  }
  for (const int target : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fd == target) {
      // The file landed on a closed standard stream; dup2 onto itself would
      // keep close-on-exec and the program would lose the stream.
      fcntl(fd, F_SETFD, 0);
    } else {
      dup2(fd, target);
    }
  }
  if (fd > STDERR_FILENO) {
    close(fd);
  }
}

// The forked child. It leaves with _exit so that the host's exit handlers and
// buffered standard output do not run a second time in this copy of the host.
[[noreturn]] void run_child(const char** argv, const char* output_path, bool background) {
  if (background) {
    setpgid(0, 0);
  }
  if (output_path != nullptr) {
    redirect_output(output_path);
  }
  execvp(argv[0], const_cast<char* const*>(argv));
  _exit(255);
}

// The intermediate child's exit status when it could not create the program.
constexpr int kProgramNotStarted = 1;

pid_t wait_for(pid_t pid, int* status) {
  pid_t result;
  do {
    result = waitpid(pid, status, 0);
  } while (result == -1 && errno == EINTR);
  return result;
}

// Starts the program through an intermediate child that is waited for at
// once, so the program is no child of the caller's and leaves no zombie
// there. 0 once the program exists, -1 when no process could be created.
int start_detached(const char** argv, const char* output_path) {
  const pid_t intermediate = fork();
  if (intermediate < 0) {
    return -1;
  }
  if (intermediate == 0) {
    const pid_t program = fork();
    if (program < 0) {
      _exit(kProgramNotStarted);
    }
    if (program == 0) {
      run_child(argv, output_path, true);
    }
    // Also set from this side, so the group exists when the caller gets
    // control back, whichever process runs first; an error only means the
    // program did it itself and has gone on to exec.
    setpgid(program, program);
    _exit(0);
  }
  int status = 0;
  if (wait_for(intermediate, &status) != intermediate) {
    // SIGCHLD is ignored and the system reaped the child: it did start.
    return 0;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

int system_secure(const char* command) {
  return system_secure_ex(command, &kCommandList);
}

int system_secure_ex(const char* command, const char_list* list) {
  if (!check_chars(command, *list)) {
    SYSTEMSECURE_LOG(LOG_ERR, "ERR: %s command is not secured to run with system()\n", command);
    return -1;
  }
  return std::system(command);
}

int system_check_user_input(const char* input, const char* rule) {
  // 14 bytes: the rule's letters and its NUL, so "password_rules" is another rule.
  const bool password = std::strncmp(rule, kPasswordRule, sizeof(kPasswordRule)) == 0;
  return check_chars(input, password ? kCommandList : kInputList) ? 1 : 0;
}

void system_exec_set_command_arg(const char** argv, const char* first_arg, ...) {
  std::size_t count = 0;
  va_list args;
  va_start(args, first_arg);
  for (const char* arg = first_arg; arg != nullptr; arg = va_arg(args, const char*)) {
    argv[count++] = arg;
  }
  va_end(args);
  argv[count] = nullptr;
}

int system_exec_command(const char** argv, const char* output_path, int background) {
  if (argv == nullptr || argv[0] == nullptr) {
    return -1;
  }
  if (background != 0) {
    return start_detached(argv, output_path);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    run_child(argv, output_path, false);
  }

  int status = 0;
  if (wait_for(pid, &status) != pid) {
    std::printf("waitpid failed for pid %d", static_cast<int>(pid));
    return -2;
  }
  if (WIFSIGNALED(status)) {
    std::printf("execvp %s child process pid %d terminated by signal %d", argv[0],
                static_cast<int>(pid), WTERMSIG(status));
    return -4;
  }
  // Without WUNTRACED the wait reports only an ended child: normal exit here.
  return WEXITSTATUS(status);
}

}  // extern "C"
