/*
 * Test seam for fork: the test binary defines fork, forwarding to the next
 * definition unless a test asked one call to fail. The countdown is plain
 * memory, so a forked copy carries it on: asking for the second call to
 * fail makes the first child's own fork fail. Likewise a delay and a
 * signal.
 */
#ifndef RP_TESTS_LOW_POWER_USB_API_FORKCONTROL_H
#define RP_TESTS_LOW_POWER_USB_API_FORKCONTROL_H

namespace lpusb_test {

// The n-th fork from now (1 = the next one) fails with EAGAIN; 0 = none.
void fail_fork_call(int n);
// The child of the n-th fork from now waits `micros` before it goes on, as
// if it were slow to be scheduled; 0 = none.
void delay_fork_child(int n, unsigned int micros);
// The child of the n-th fork from now waits until its parent sleeps (in
// the wait for this child, since the parent does nothing else after the
// fork) and sends it `signal_number` before it goes on; 0 = none.
void signal_parent_from_fork_child(int n, int signal_number);

}  // namespace lpusb_test

#endif  // RP_TESTS_LOW_POWER_USB_API_FORKCONTROL_H
