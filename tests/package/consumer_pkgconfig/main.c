/* A C program of the controller using the two C modules, built against an
 * installed tree with pkg-config. Argument: a path for the marker file.
 * Each header is named both ways the flags allow: from the package's own
 * folder and from the include root. */
#include <stdio.h>

#include "low_power_usb_api/low_power_usb_api.h"
#include "remote_presence/low_power_usb_api/low_power_usb_api.h"
#include "remote_presence/systemsecure/systemsecure.h"
#include "systemsecure/systemsecure.h"

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

int main(int argc, char** argv) {
  FILE* marker;
  if (argc != 2) {
    fprintf(stderr, "usage: %s MARKER-PATH\n", argv[0]);
    return 2;
  }

  expect(system_check_user_input("plain text", "name_rule") == 1, "plain input passes");
  expect(system_check_user_input("a;b", "name_rule") == 0, "';' refused outside passwords");
  expect(system_check_user_input("a;b", "password_rule") == 1, "';' allowed in a password");

  /* The exported variable is writable from C, as the controller's code uses it. */
  lpusb_file = argv[1];
  remove(argv[1]);
  expect(is_low_power_usb_enabled() == 1, "no marker: low-power USB on");
  marker = fopen(argv[1], "w");
  if (marker == NULL) {
    perror(argv[1]);
    return 2;
  }
  fclose(marker);
  expect(is_low_power_usb_enabled() == 0, "marker present: low-power USB off");
  remove(argv[1]);

  if (failures == 0)
    printf("C consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
