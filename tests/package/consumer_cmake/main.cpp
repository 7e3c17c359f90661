// Uses the runtime classes through the installed headers only: the number
// parser and its exception, a monitor, and a store round trip, which reaches
// libtov.so through the library's own dependency. Lists the shared objects
// it ended up with, so the test can tell where each came from. Names the
// headers both ways the package allows, from its own folder and from the
// include root, one header both ways (its guard keeps it to one).
#include <link.h>

#include <cstdio>
#include <cstring>

#include "remote_presence/low_power_usb_api/low_power_usb_api.h"
#include "remote_presence/runtime/AInteger.h"
#include "remote_presence/runtime/ALog.h"
#include "remote_presence/systemsecure/systemsecure.h"
#include "runtime/AInteger.h"
#include "runtime/Monitor.h"
#include "runtime/MonitorLock.h"
#include "runtime/NumberFormatException.h"
#include "runtime/TOVClient.h"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

int printLoaded(dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
    std::printf("loaded: %s\n", info->dlpi_name);
  return 0;
}

}  // namespace

int main() {
  expect(AInteger::parseInt("42") == 42, "parseInt(\"42\")");
  bool thrown = false;
  try {
    AInteger::parseInt("x");
  } catch (const NumberFormatException&) {
    thrown = true;
  }
  expect(thrown, "parseInt(\"x\") throws NumberFormatException across the library boundary");

  Monitor monitor;
  {
    MonitorLock lock = monitor.acquireLock();
    monitor.notify();
  }

  char clientName[] = "runtime_consumer";

  TOVClient client(clientName, 0);
  client.initialize();
  expect(client.setProperty("consumer_int", 7, true), "setProperty(int)");
  int number = 0;
  expect(client.getProperty("consumer_int", number) && number == 7, "getProperty(int) == 7");
  expect(client.setProperty("consumer_text", "installed", true), "setProperty(text)");
  char text[65] = {0};
  client.getProperty("consumer_text", text);
  expect(std::strcmp(text, "installed") == 0, "getProperty(text) == \"installed\"");

  dl_iterate_phdr(printLoaded, nullptr);
  if (failures == 0)
    std::printf("runtime consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
