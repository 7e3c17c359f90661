// main of the low_power_usb_api test binaries: the private mount namespace
// is entered before GoogleTest starts, while the process has one thread.
#include <gtest/gtest.h>

#include "tests/low_power_usb_api/TestSystem.h"

int main(int argc, char** argv) {
  lpusb_test::enter_private_paths();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
