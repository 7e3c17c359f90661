/*
 * Runs rp-host as a child process for the end-to-end tests: arguments, a
 * few environment changes, and what it printed on each stream with its exit
 * status. Also a fresh temporary folder per test.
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

// A folder under TMPDIR (or /tmp), removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

#endif  // RP_TESTS_HOST_HOSTPROCESS_H
