/*
 * What the event stream carries: after a change (by anyone, through any
 * way in) the host compares the eight values with the ones it last sent
 * and announces one Event with one ResourceChanged record per resource
 * whose shown values differ. The plug-in's own event only says that
 * something may have changed, and it never covers vmEnabled, so the
 * values decide. Also the framing of server-sent events and a bounded
 * history for clients that resume with Last-Event-ID.
 */
#ifndef RP_HOST_REDFISH_EVENTS_H
#define RP_HOST_REDFISH_EVENTS_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/redfish/EventFilter.h"
#include "host/redfish/Messages.h"
#include "host/redfish/Resources.h"

namespace redfish {

// "ResourceEvent.1.4.ResourceChanged"
extern const char kResourceChangedMessageId[];
// The messages of the ResourceEvent registry the service sends.
const std::vector<MessageDefinition>& resourceEventDefinitions();

// The URIs of the resources (manager, then its network protocol) whose
// settings differ between `lastSent` and `now`. A name missing from `now`
// (its read failed) is no change; one missing only from `lastSent` is.
std::vector<std::string> changedResources(const ServiceConfig& config,
                                          const SettingValues& lastSent, const SettingValues& now);

// The Event for the change, or null when nothing the resources show changed.
// `timestamp`: the time of the change, e.g. "2026-12-22T17:05:01Z".
nlohmann::json changeEvent(const ServiceConfig& config, const SettingValues& lastSent,
                           const SettingValues& now, long long eventId,
                           const std::string& timestamp);

// The resource type ("Manager", "ManagerNetworkProtocol", ...) of the
// resource at `uri`, as a subscription's ResourceTypes names it; empty for
// one the service does not know.
std::string resourceTypeOf(const std::string& uri);

// `event` with only the records `filter` lets through; null when none does.
nlohmann::json filteredEvent(const SubscriptionFilter& filter, const nlohmann::json& event);

// What counts as sent after announcing `now`: `lastSent` with every value
// of `now` taken over.
SettingValues sentValues(const SettingValues& lastSent, const SettingValues& now);

// "id: N\ndata: ...\n\n"; a line break in `data` starts another data line.
std::string sseRecord(long long id, const std::string& data);
// ": text\n\n", which clients ignore; keeps idle streams checked.
std::string sseComment(const std::string& text);
std::string sseHeartbeat();

// The Last-Event-ID header as a number; -1 when absent or not a number.
long long parseLastEventId(const std::string* headerValue);

// The last records sent, so a client that reconnects gets what it missed.
// Safe to use from several threads.
class EventHistory {
 public:
  explicit EventHistory(size_t capacity);

  void add(long long id, const std::string& record);
  // The records after `lastId`, oldest first. False when some of them are
  // no longer kept (the client then gets only what follows).
  bool since(long long lastId, std::vector<std::string>& records) const;

 private:
  const size_t m_capacity;
  mutable std::mutex m_mutex;
  std::deque<std::pair<long long, std::string>> m_records;
  long long m_dropped = -1;  // the id of the newest record dropped
};

// What the host calls after every request that may have changed something
// and on every store event: compares the values with the ones last sent
// and, when a resource changed, numbers the Event, keeps its record for
// resuming clients and hands it back for every stream. One lock around
// compare and update, so a change seen by two callers at once is sent once.
class ChangeAnnouncer {
 public:
  // `initial`: the values as they are at start (nothing is announced for
  // them). `nextId` numbers the Events; null counts from 1.
  ChangeAnnouncer(ServiceConfig config, SettingValues initial, size_t historySize,
                  std::function<long long()> nextId = nullptr);

  // The record ("id: N\ndata: {Event}\n\n") to send to every stream, or
  // an empty text when nothing the resources show changed.
  std::string announce(const SettingValues& now, const std::string& timestamp);

  // `event` (one of the service's own making, such as a test Event),
  // numbered as the changes are: its Id, and the EventId of each record
  // that has none ("N.1", ...), are given here; kept for resuming clients.
  // The record to send to every stream.
  std::string announceEvent(nlohmann::json event);

  // For a client resuming after `lastId`; see EventHistory::since.
  bool since(long long lastId, std::vector<std::string>& records) const;
  long long lastId() const;

 private:
  const ServiceConfig m_config;
  mutable std::mutex m_mutex;
  SettingValues m_sent;
  std::function<long long()> m_nextId;
  long long m_lastId = 0;
  EventHistory m_history;
};

}  // namespace redfish

#endif  // RP_HOST_REDFISH_EVENTS_H
