// A small host made of the stand-ins loads the shipped library by path,
// finds its entry point by the plain name and serves a set and a get of all
// eight properties against a store in a temporary database.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dataserver/ConnectionManager.h"
#include "platform/dataserver/GUIDataServer.h"
#include "platform/dataserver/RequestDriver.h"
#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "platform/tov/tov_events.h"
#include "runtime/TOVClient.h"
#include "tests/support/TempDir.h"

namespace {

// dlsym returns an untyped pointer, so nothing checks this signature against the library; it must
// change together with rpHandlerInit.
typedef void (*EntryPoint)(ConnectionManager*);

int collect(const tov_event_record* record, void* context) {
  // The event name is copied into a string, so the list does not depend on the record after the
  // callback returns.
  static_cast<std::vector<std::string>*>(context)->push_back(record->event);
  return 0;
}

TEST(PluginLoadTest, HostLoadsThePluginByPathAndServesRequests) {
  const rp_test::TempDir folder("rp-load");
  const std::string database = folder.file("store.db");
  // Set before the library is loaded and the client initialized, so that the store is opened on
  // this file.
  setenv("TOV_STORE", database.c_str(), 1);

  // RTLD_NOW resolves every function at load time, so a missing one fails here with a message and
  // not in the middle of a request. RTLD_LOCAL keeps the library's names out of the global lookup.
  void* library = dlopen(RP_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The plain name is found only if the library exports the function with C linkage.
  auto entry = reinterpret_cast<EntryPoint>(dlsym(library, "rpHandlerInit"));
  ASSERT_NE(entry, nullptr) << dlerror();

  {
    // This block destroys the connection, manager and client before the events are read. The
    // library stays loaded throughout, as the code of the handlers lives in it.
    char clientName[sizeof "rp-load-test"] = "rp-load-test";
    TOVClient client(clientName, 0);
    client.initialize();
    GUIDataServer server(client);
    ConnectionManager manager(server);
    entry(&manager);
    ASSERT_EQ(manager.getFactories().size(), 1u);
    RequestDriver driver(manager);
    std::unique_ptr<Connection> connection = driver.openConnection(2);

    // vmEnabled and lowPowerUsbEnabled are left out on purpose, so the read below meets two keys
    // that were never stored.
    RequestResult written = connection->set({{"kvmEnabled", {"1"}},
                                             {"kvmMaxSessions", {"4"}},
                                             {"kvmPort", {"5900"}},
                                             {"vmMaxSessions", {"2"}},
                                             {"kvmEncEnabled", {"1"}},
                                             {"vmEncEnabled", {"0"}}});
    EXPECT_FALSE(written.failed()) << written.exception.message;
    // Six properties give a single process entry, because one agent serves them all.
    ASSERT_EQ(written.process.size(), 1u);
    EXPECT_EQ(written.process[0].status, 1);

    RequestResult read =
        connection->get({"kvmEnabled", "kvmMaxSessions", "kvmPort", "vmMaxSessions",
                         "kvmEncEnabled", "vmEnabled", "vmEncEnabled", "lowPowerUsbEnabled"});
    EXPECT_FALSE(read.failed());
    // The pairs come back in the order asked for, and a key without a value still gets its pair,
    // with empty text.
    EXPECT_EQ(read.pairs, (std::vector<NameValue>{{"kvmEnabled", "1"},
                                                  {"kvmMaxSessions", "4"},
                                                  {"kvmPort", "5900"},
                                                  {"vmMaxSessions", "2"},
                                                  {"kvmEncEnabled", "1"},
                                                  {"vmEnabled", ""},
                                                  {"vmEncEnabled", "0"},
                                                  {"lowPowerUsbEnabled", ""}}));
    ASSERT_EQ(read.process.size(), 1u);
    EXPECT_EQ(read.process[0].status, 3);  // the two keys never written
  }

  std::vector<std::string> events;
  EXPECT_EQ(tov_events_list(0, collect, &events), 1);
  // Setting six properties leaves one event, not one for each property, and the read adds none.
  EXPECT_EQ(events, std::vector<std::string>{"gui_event_rp_config_changed"});
  struct stat info;
  // The file must exist, which shows that the values went to the named database and not to a store
  // in memory.
  EXPECT_EQ(stat(database.c_str(), &info), 0);
}

// The plug-in throws inside the shipped library and the host catches in its
// own: each of the three kinds must still be recognised across that border.
TEST(PluginLoadTest, ExceptionsOfTheLoadedPluginReachTheHost) {
  // The test above leaves TOV_STORE naming a file in its own folder, so the variable is cleared
  // and the store reopened before anything is read.
  unsetenv("TOV_STORE");
  tov_control_reopen();
  void* library = dlopen(RP_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto entry = reinterpret_cast<EntryPoint>(dlsym(library, "rpHandlerInit"));
  ASSERT_NE(entry, nullptr) << dlerror();

  char clientName[sizeof "rp-load-test"] = "rp-load-test";

  TOVClient client(clientName, 0);
  client.initialize();
  GUIDataServer server(client);
  ConnectionManager manager(server);
  entry(&manager);
  RequestDriver driver(manager);

  // 443 is a well-formed port, so the refusal can come only from privilege level 1; the sets below
  // use level 2 and get past this check.
  RequestResult refused = driver.openConnection(1)->set({{"kvmPort", {"443"}}});
  EXPECT_EQ(refused.exception.kind, RequestExceptionKind::Security);
  EXPECT_EQ(refused.exception.message, "Insufficient privileges.");
  EXPECT_EQ(refused.exception.name, "kvmPort");

  std::unique_ptr<Connection> connection = driver.openConnection(2);
  // The text is rejected in PreProcess, before the Process stage in which the next failure arises.
  RequestResult malformed = connection->set({{"kvmPort", {"abc"}}});
  EXPECT_EQ(malformed.exception.kind, RequestExceptionKind::NumberFormat);
  EXPECT_EQ(malformed.exception.stage, RequestStage::PreProcess);

  // The text setter's growing read is told twice that its buffer is too small.
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 200);
  tov_control_config_get_reply(TOV_ERROR_MAXCNT_SIZE, 200);
  // Both replies have to be queued before this set, since it is the set that runs into them.
  RequestResult thrown = connection->set({{"kvmEncEnabled", {"1"}}});
  EXPECT_EQ(thrown.exception.kind, RequestExceptionKind::StoreText);
  EXPECT_EQ(thrown.exception.message, "Unable to retrieve property");
  EXPECT_EQ(thrown.exception.stage, RequestStage::Process);
  // Clears the control state so that nothing set here reaches a later test.
  tov_control_reset();
}

}  // namespace
