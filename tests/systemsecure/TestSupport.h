/*
 * Small helpers for the systemsecure tests (the shared ones for folders,
 * files, scripts and the system-log recorder come from tests/support): running a piece of test code
 * in a forked copy of the test process (for state that is process-wide: signal dispositions,
 * standard output, children).
 */
#ifndef RP_TESTS_SYSTEMSECURE_TESTSUPPORT_H
#define RP_TESTS_SYSTEMSECURE_TESTSUPPORT_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/SyslogRecorder.h"
#include "tests/support/TempDir.h"

namespace systemsecure_test {

using rp_test::clear_syslog_records;
using rp_test::LogRecord;
using rp_test::path_exists;
using rp_test::read_file;
using rp_test::syslog_records;
using rp_test::TempDir;
using rp_test::write_file;
using rp_test::write_script;

// Replaces every "MARK" in text by replacement.
std::string fill(std::string text, const std::string& replacement);

// Runs body in a forked copy of this process and hands back what it
// returned; nothing when the copy did not get that far.
std::optional<int> run_in_child(const std::function<int()>& body);

// Flushes what is pending and points standard output at a new file. For
// forked copies: the old standard output is not kept.
void stdout_to_file(const std::string& path);

// Children of this process, running or ended but not yet waited for.
std::vector<pid_t> children_of_self();
int count_children();
// True unless this process is known not to be a child subreaper (under an
// emulator that hides the setting it may be one: orphans then come here).
bool may_be_child_subreaper();

// A null-ended vector of addresses into args, for system_exec_command.
std::vector<const char*> argv_of(const std::vector<std::string>& args);

}  // namespace systemsecure_test

#endif  // RP_TESTS_SYSTEMSECURE_TESTSUPPORT_H
