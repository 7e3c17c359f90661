/*
 * Test seam for fork: the test binary defines fork, forwarding to the next
 * definition unless a test asked one call to fail. The countdown is plain
 * memory, so a forked copy carries it on: asking for the second call to
 * fail makes the first child's own fork fail.
 */
#ifndef RP_TESTS_LOW_POWER_USB_API_FORKCONTROL_H
#define RP_TESTS_LOW_POWER_USB_API_FORKCONTROL_H

namespace lpusb_test {

// The n-th fork from now (1 = the next one) fails with EAGAIN; 0 = none.
void fail_fork_call(int n);

}  // namespace lpusb_test

#endif  // RP_TESTS_LOW_POWER_USB_API_FORKCONTROL_H
