/*
 * Test seam for sleep: the test binary defines sleep, so the delayed
 * worker's wait can be held until the test lets it go. Nothing then hangs on
 * five seconds being long enough, and the seconds asked for are recorded.
 * State is plain memory and files, so forked copies (the worker) carry it.
 */
#ifndef RP_TESTS_LOW_POWER_USB_API_SLEEPCONTROL_H
#define RP_TESTS_LOW_POWER_USB_API_SLEEPCONTROL_H

#include <string>

namespace lpusb_test {

// From now on every sleep() appends its argument and a line end to
// record_path, then returns 0 once release_path exists. Empty paths: the
// real sleep.
void hold_sleep(const std::string& record_path, const std::string& release_path);
// Lets every held sleep, now or later, return.
void release_sleep();

}  // namespace lpusb_test

#endif  // RP_TESTS_LOW_POWER_USB_API_SLEEPCONTROL_H
