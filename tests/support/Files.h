/*
 * Reading and writing whole files in tests: fixtures laid out before the
 * code under test runs, and what it left behind afterwards.
 */
#ifndef RP_TESTS_SUPPORT_FILES_H
#define RP_TESTS_SUPPORT_FILES_H

#include <optional>
#include <string>
#include <vector>

namespace rp_test {

// True when something (a link included) is at path.
bool path_exists(const std::string& path);
// The whole content, or nothing when the file cannot be read, so a missing
// file never compares equal to an empty one.
std::optional<std::string> read_file(const std::string& path);
// The lines without their ends; none when the file cannot be read.
std::vector<std::string> read_lines(const std::string& path);
// Replaces the content; throws std::runtime_error when it cannot.
void write_file(const std::string& path, const std::string& content);
// As write_file, mode 0600 whatever the umask or the file's old mode: for
// the files rp-host refuses when other users may read them (users, keys).
void write_private_file(const std::string& path, const std::string& content);
// A /bin/sh script with the given body, made executable.
void write_script(const std::string& path, const std::string& body);

}  // namespace rp_test

#endif  // RP_TESTS_SUPPORT_FILES_H
