/*
 * Test seam for flock: the test binary defines flock, forwarding to the
 * next definition unless a test asked the next calls to fail with a given
 * errno. Every call's operation is recorded, failed ones too. A test may
 * also have a program started while the lock is held.
 */
#ifndef RP_TESTS_LOW_POWER_USB_API_FLOCKCONTROL_H
#define RP_TESTS_LOW_POWER_USB_API_FLOCKCONTROL_H

#include <sys/types.h>

#include <vector>

namespace lpusb_test {

// The next `count` flock calls fail with `error`; later ones go through.
// Also forgets the recorded calls.
void fail_flock_calls(int count, int error);
// The operations passed to flock since the last fail_flock_calls.
const std::vector<int>& flock_calls();
// The next flock that succeeds starts `sleep 60` at once, as if another
// thread of the process started a program during the locked access; the
// program's process id, 0 when none was started (yet).
void start_program_in_next_lock();
pid_t program_started_in_lock();

}  // namespace lpusb_test

#endif  // RP_TESTS_LOW_POWER_USB_API_FLOCKCONTROL_H
