/*
 * Runs rp-host as a child process for the end-to-end tests: arguments, a
 * few environment changes, and what it printed on each stream with its exit
 * status.
 */
#ifndef RP_TESTS_HOST_HOSTPROCESS_H
#define RP_TESTS_HOST_HOSTPROCESS_H

#include <map>
#include <string>
#include <vector>

struct HostRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Environment changes: a value replaces the variable, a null entry (see
// kUnset) removes it.
typedef std::map<std::string, const char*> EnvChanges;

// Runs `program` (searched on PATH when it has no slash) with `args` and
// waits for it.
HostRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const EnvChanges& env);

// The command line that starts a program of this build: in a cross build
// the emulator comes first (RP_TEST_EMULATOR, its words split at '|').
std::vector<std::string> targetCommand(const std::string& program);

// Runs a program of this build, through the emulator in a cross build.
HostRun runTarget(const std::string& program, const std::vector<std::string>& args,
                  const EnvChanges& env);

// Runs `sh -c SCRIPT` with "$@" the command that starts a program of this
// build, for a script that gives it standard input
// ("printf 'pw\\n' | \"$@\" useradd NAME --role admin").
HostRun runTargetInShell(const std::string& program, const std::string& script,
                         const EnvChanges& env);

#endif  // RP_TESTS_HOST_HOSTPROCESS_H
