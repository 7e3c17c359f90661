/*
 * Shared pieces of the plug-in tests: the host (PluginHost.h), the tool
 * journal and the change events a request produces, and the private mount
 * namespace that main() enters as root.
 */
#ifndef RP_TESTS_PLUGIN_PLUGINTESTSUPPORT_H
#define RP_TESTS_PLUGIN_PLUGINTESTSUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "platform/tlog/tlog_control.h"
#include "platform/tov/tov_events.h"
#include "tests/plugin/PluginHost.h"

namespace plugin_test {

// Set by main(): /sbin/zelt_control is the stand-in and the marker path is
// private to this process.
extern bool g_privateNamespace;
extern const char* const kToolJournal;
const std::string& privateNamespaceSkipReason();

#define SKIP_WITHOUT_PRIVATE_NAMESPACE()                           \
  do {                                                             \
    if (!::plugin_test::g_privateNamespace) {                      \
      GTEST_SKIP() << ::plugin_test::privateNamespaceSkipReason(); \
    }                                                              \
  } while (0)

// The journal of the KVM control tool, one call a line; emptied after.
std::vector<std::string> takeToolCalls();

// The events "gui_event_rp_config_changed" delivered since construction.
class EventWatch {
 public:
  EventWatch();
  ~EventWatch();
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;
  std::vector<std::string> events() const { return m_events; }
  // The integer each of them carried.
  std::vector<int> values() const { return m_values; }

 private:
  static int visit(const tov_event_record* record, void* context);
  std::vector<std::string> m_events;
  std::vector<int> m_values;
};

// Counts `needle` in `text` (for "at most once" checks on console output).
size_t occurrences(const std::string& text, const std::string& needle);

}  // namespace plugin_test

#endif  // RP_TESTS_PLUGIN_PLUGINTESTSUPPORT_H
