/*
 * Test seam for flock: the test binary defines flock, forwarding to the
 * next definition unless a test asked the next calls to fail with a given
 * errno. Every call's operation is recorded, failed ones too.
 */
#ifndef RP_TESTS_LOW_POWER_USB_API_FLOCKCONTROL_H
#define RP_TESTS_LOW_POWER_USB_API_FLOCKCONTROL_H

#include <vector>

namespace lpusb_test {

// The next `count` flock calls fail with `error`; later ones go through.
// Also forgets the recorded calls.
void fail_flock_calls(int count, int error);
// The operations passed to flock since the last fail_flock_calls.
const std::vector<int>& flock_calls();

}  // namespace lpusb_test

#endif  // RP_TESTS_LOW_POWER_USB_API_FLOCKCONTROL_H
