/*
 * The children of the test process as /proc shows them, adopted ones
 * included, for tests that check what a call under test left running.
 */
#ifndef RP_TESTS_SUPPORT_CHILDREN_H
#define RP_TESTS_SUPPORT_CHILDREN_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace rp_test {

struct ChildProcess {
  pid_t pid = 0;
  std::string state;  // the state letter from /proc/<pid>/stat, "Z" for a zombie
};

// Every child of this process, ended ones not yet waited for included.
std::vector<ChildProcess> children_of_this_process();

}  // namespace rp_test

#endif  // RP_TESTS_SUPPORT_CHILDREN_H
