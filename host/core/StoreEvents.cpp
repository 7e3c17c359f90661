/*
 * Copies delivered store events into the host's own types through callbacks, whose untyped context
 * pointer carries the vector to fill.
 */
#include "host/core/StoreEvents.h"

#include "platform/tov/tov_events.h"

namespace {

int collectEvent(const tov_event_record* record, void* context) {
  auto* events = static_cast<std::vector<HostEvent>*>(context);
  HostEvent event;
  event.id = record->id;
  event.timeMs = record->time_ms;
  event.name = record->event != nullptr ? record->event : "";
  event.value = record->value;
  events->push_back(event);
  return 0;
}

int recordName(const tov_event_record* record, void* context) {
  auto* names = static_cast<std::vector<std::string>*>(context);
  names->push_back(record->event != nullptr ? record->event : "");
  return 0;
}

}  // namespace

bool listStoreEvents(std::vector<HostEvent>& events) {
  return tov_events_list(0, collectEvent, &events) >= 0;
}

EventRecorder::EventRecorder() {
  tov_events_subscribe(recordName, &m_names);
}

// Names the same callback and context as the constructor. The context points at a member, so the
// subscription must not outlast the object.
EventRecorder::~EventRecorder() {
  tov_events_unsubscribe(recordName, &m_names);
}
