/*
 * Gives the plug-in tests three ways to observe a request: a journal reader that deletes what it
 * read, a subscriber that copies event names and numbers for as long as it lives, and a substring
 * counter.
 */
#include "tests/plugin/PluginTestSupport.h"

#include <cstdio>

#include "platform/tov/tov_events.h"
#include "tests/support/Files.h"

namespace plugin_test {

std::vector<std::string> takeToolCalls() {
  std::vector<std::string> calls = rp_test::read_lines(kToolJournal);
  std::remove(kToolJournal);
  return calls;
}

EventWatch::EventWatch() {
  tov_events_subscribe(&EventWatch::visit, this);
}

EventWatch::~EventWatch() {
  tov_events_unsubscribe(&EventWatch::visit, this);
}

int EventWatch::visit(const tov_event_record* record, void* context) {
  EventWatch* watch = static_cast<EventWatch*>(context);
  watch->m_events.push_back(record->event);
  watch->m_values.push_back(record->value);
  return 0;
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t found = 0;
  // Stepping by one character keeps overlapping matches: "aa" is found twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

}  // namespace plugin_test
