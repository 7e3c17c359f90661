/*
 * Stands in for fork in the test binary: each call can be made to fail or stall, and is otherwise
 * passed to the next definition in symbol lookup order. Tests reset first and then arm a failure
 * or delay; fork steps the shared countdowns before the process splits, so parent and child go on
 * from the same values.
 */
#include "tests/systemsecure/ForkSeam.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

namespace {

using Fork = pid_t (*)();

int g_calls = 0;
bool g_fail_every = false;
int g_until_failure = 0;
int g_until_parent_delay = 0;
int g_until_child_delay = 0;
unsigned int g_parent_micros = 0;
unsigned int g_child_micros = 0;

Fork next_fork() {
  static const Fork next = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
  return next;
}

// Counts down to the n-th call; true at that call.
bool reached(int& countdown) {
  // The first test stops an idle or spent countdown at zero. Set to 2, it gives false at 1, true
  // at 0, and false from then on.
  return countdown > 0 && --countdown == 0;
}

}  // namespace

namespace systemsecure_test {

void reset_fork_seam() {
  // Resolved now, in the parent, so that a child never has to look it up.
  next_fork();
  g_calls = 0;
  g_fail_every = false;
  g_until_failure = 0;
  g_until_parent_delay = 0;
  g_until_child_delay = 0;
}

int fork_calls() {
  return g_calls;
}

void fail_every_fork() {
  g_fail_every = true;
}

void fail_fork_call(int n) {
  g_until_failure = n;
}

void delay_fork_parent(int n, unsigned int micros) {
  g_until_parent_delay = n;
  g_parent_micros = micros;
}

void delay_fork_child(int n, unsigned int micros) {
  g_until_child_delay = n;
  g_child_micros = micros;
}

}  // namespace systemsecure_test

extern "C" pid_t fork() noexcept {
  ++g_calls;
  // All three countdowns step on every call, even one that fails, so their call numbers stay in
  // line with each other.
  const bool fail = reached(g_until_failure);
  const bool delay_parent = reached(g_until_parent_delay);
  const bool delay_child = reached(g_until_child_delay);
  if (g_fail_every || fail) {
    errno = EAGAIN;
    return -1;
  }
  const pid_t pid = next_fork()();
  if (pid > 0 && delay_parent) {
    usleep(g_parent_micros);
  } else if (pid == 0 && delay_child) {
    usleep(g_child_micros);
  }
  return pid;
}
