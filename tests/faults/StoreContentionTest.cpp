// Two processes set different properties through the plug-in into one
// store file at the same time: every write of each must land, and each
// change must be announced.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestDriver.h"
#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "platform/tov/tov_events.h"
#include "plugin/RPHandlerFactory.h"
#include "runtime/TOVClient.h"
#include "tests/support/TempDir.h"

namespace faults_test {
namespace {

// Each child counts from 1 to 150, so the parent expects 150 under both keys and 300 change
// events.
constexpr int kSets = 150;

// Sets `name` to 1, 2, ... kSets; after each, its key must hold the value.
[[noreturn]] void setter(const char* name, const char* key) {
  // The store reopens in a new process; the parent's connection is not used.
  char clientName[sizeof "rp-contention"] = "rp-contention";
  TOVClient client(clientName, 0);
  GUIDataServer server(client);
  ConnectionManager manager(server);
  RPHandlerFactory factory;
  manager.addDataHandlerFactory(&factory);
  RequestDriver driver(manager);
  int lost = 0;
  // The parent stored 0, so starting at 1 makes every set a real change, and every real change is
  // due one event.
  for (int i = 1; i <= kSets; ++i) {
    std::unique_ptr<Connection> connection = driver.openConnection(2);
    const RequestResult result = connection->set({{name, {std::to_string(i)}}});
    int stored = 0;
    // A set counts as lost if the request failed, its status is not 1, or the key reads back
    // differently. Nobody else writes this key, so a mismatch cannot come from the other child.
    if (result.failed() || result.process.empty() || result.process[0].status != 1 ||
        tov_config_get_int(key, &stored) == 0 || stored != i) {
      std::fprintf(stderr, "%s = %d: stored %d\n", name, i, stored);
      ++lost;
    }
  }
  // _exit skips the stdio flush, so the messages are pushed out first. It also skips exit handlers
  // and destructors, which belong to the parent's copy of the test.
  std::fflush(nullptr);
  _exit(lost == 0 ? 0 : 1);
}

int countChanges(const tov_event_record* record, void* context) {
  if (std::strcmp(record->event, "gui_event_rp_config_changed") == 0) {
    ++*static_cast<int*>(context);
  }
  return 0;
}

TEST(StoreContentionTest, TwoProcessesSettingDifferentPropertiesLoseNothing) {
  const rp_test::TempDir folder("rp-store-contention");
  const std::string store = folder.file("store.db");
  const std::string key = folder.file("store.key");
  // Set before the forks, so both children inherit the same store and key file.
  setenv("TOV_STORE", store.c_str(), 1);
  setenv("TOV_KEY_FILE", key.c_str(), 1);
  tov_control_reopen();
  tov_config_set_int("rp_int_max_kvm_sessions", 0, true);
  tov_config_set_int("rp_int_max_vm_sessions", 0, true);
  // Drops any events left by the seeding above, so that only the children's sets are counted.
  tov_events_clear();

  const pid_t first = fork();
  ASSERT_GE(first, 0);
  // setter never returns, so the first child cannot reach the second fork.
  if (first == 0)
    setter("kvmMaxSessions", "rp_int_max_kvm_sessions");
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0)
    setter("vmMaxSessions", "rp_int_max_vm_sessions");
  // Both children must have ended before the final values and events are read.
  for (pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writes were lost (see above)";
  }

  int kvm = -1;
  int vm = -1;
  EXPECT_NE(tov_config_get_int("rp_int_max_kvm_sessions", &kvm), 0);
  EXPECT_NE(tov_config_get_int("rp_int_max_vm_sessions", &vm), 0);
  EXPECT_EQ(kvm, kSets);
  EXPECT_EQ(vm, kSets);
  int changes = 0;
  tov_events_list(0, countChanges, &changes);
  EXPECT_EQ(changes, 2 * kSets) << "every set changed a value and must be announced";

  // The variables go first, so that the reopen no longer picks up this test's folder.
  unsetenv("TOV_STORE");
  unsetenv("TOV_KEY_FILE");
  tov_control_reopen();
}

}  // namespace
}  // namespace faults_test
