/*
 * The host's view of the stand-in store's delivered events: the list kept
 * in the store's database, and a recorder of the events this process
 * delivers while it is alive.
 */
#ifndef RP_HOST_CORE_STOREEVENTS_H
#define RP_HOST_CORE_STOREEVENTS_H

#include <string>
#include <vector>

// A delivered store event, as `events` lists it.
struct HostEvent {
  long long id = 0;
  long long timeMs = 0;
  std::string name;
  int value = 0;
};

// Every delivered event of the store, oldest first. False when the store
// cannot be read.
bool listStoreEvents(std::vector<HostEvent>& events);

// Records the names of the events delivered while it exists.
class EventRecorder {
 public:
  EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;
  ~EventRecorder();

  const std::vector<std::string>& names() const { return m_names; }

 private:
  std::vector<std::string> m_names;
};

#endif  // RP_HOST_CORE_STOREEVENTS_H
