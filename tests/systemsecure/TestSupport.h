/*
 * Small helpers for the systemsecure tests: a fresh directory per test,
 * files and scripts in it, and running a piece of test code in a forked
 * copy of the test process (for state that is process-wide: signal
 * dispositions, standard output, children).
 */
#ifndef RP_TESTS_SYSTEMSECURE_TESTSUPPORT_H
#define RP_TESTS_SYSTEMSECURE_TESTSUPPORT_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace systemsecure_test {

// A directory made for one test and removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

bool file_exists(const std::string& path);
// The whole content, or nothing when the file cannot be read.
std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// A /bin/sh script with the given body, made executable.
void write_script(const std::string& path, const std::string& body);

// Replaces every "MARK" in text by replacement.
std::string fill(std::string text, const std::string& replacement);

// Runs body in a forked copy of this process and hands back what it
// returned; nothing when the copy did not get that far.
std::optional<int> run_in_child(const std::function<int()>& body);

// Flushes what is pending and points standard output at a new file. For
// forked copies: the old standard output is not kept.
void stdout_to_file(const std::string& path);

// A null-ended vector of addresses into args, for system_exec_command.
std::vector<const char*> argv_of(const std::vector<std::string>& args);

}  // namespace systemsecure_test

#endif  // RP_TESTS_SYSTEMSECURE_TESTSUPPORT_H
