/*
 * Test seam for fork: the binary that links ForkSeam.cpp defines fork,
 * forwarding to the next definition, and counts the calls. A test may make
 * the n-th call from now fail, or hold the parent or the child of the n-th
 * call for a while before it goes on, as if it were slow to be scheduled.
 * Countdowns are plain memory, so a forked copy carries them on: the second
 * call is then the first child's own fork.
 */
#ifndef RP_TESTS_SYSTEMSECURE_FORKSEAM_H
#define RP_TESTS_SYSTEMSECURE_FORKSEAM_H

namespace systemsecure_test {

// Forgets every setting and the count.
void reset_fork_seam();
// fork calls since the last reset, in this process.
int fork_calls();
// Every fork call from now on fails with EAGAIN.
void fail_every_fork();
// The n-th call from now (1 = the next one) fails with EAGAIN.
void fail_fork_call(int n);
// The parent, or the child, of the n-th call from now waits `micros` first.
void delay_fork_parent(int n, unsigned int micros);
void delay_fork_child(int n, unsigned int micros);

}  // namespace systemsecure_test

#endif  // RP_TESTS_SYSTEMSECURE_FORKSEAM_H
