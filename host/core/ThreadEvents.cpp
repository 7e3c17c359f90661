/*
 * Collects event names per thread: the one subscribed callback appends to the list of the
 * innermost live object on its thread, and each object restores the outer list when it ends.
 */
#include "host/core/ThreadEvents.h"

#include "platform/tov/tov_events.h"

namespace {

thread_local std::vector<std::string>* t_names = nullptr;

int noteEvent(const tov_event_record* record, void*) {
  if (t_names != nullptr)
    t_names->push_back(record->event != nullptr ? record->event : "");
  return 0;
}

}  // namespace

ThreadEvents::ThreadEvents() : m_outer(t_names) {
  t_names = &m_names;
}

ThreadEvents::~ThreadEvents() {
  t_names = m_outer;
}

void ThreadEvents::subscribe() {
  tov_events_subscribe(noteEvent, nullptr);
}

void ThreadEvents::unsubscribe() {
  tov_events_unsubscribe(noteEvent, nullptr);
}
