// Events of the stand-in store: registrations remembered per process, each
// delivered event stored in the database (so every process sharing it can
// list them) and handed to this process's subscribers.
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/tov/faults.h"
#include "platform/tov/store.h"
#include "platform/tov/tov_api.h"

namespace tovstore {
namespace {

// Both containers are touched only under stateMutex(). The set makes repeated registrations of one
// name harmless.
std::set<std::string> g_registered;
std::vector<std::pair<tov_event_visitor, void*>> g_subscribers;

long long nowMs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Wall-clock time, so it can step back when the clock is set; listing therefore orders by id.
  // The microseconds are cut, not rounded: 5 s and 250999 us give 5250. The cast comes before the
  // multiplication so that it is done in long long.
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace

// Takes the state lock itself, so a caller must not hold that non-recursive mutex.
void resetEvents() {
  std::lock_guard<std::mutex> lock(stateMutex());
  g_registered.clear();
  g_subscribers.clear();
}

}  // namespace tovstore

using namespace tovstore;

extern "C" {

int tov_event_register(const char* event) {
  int failed = 0;
  if (injectFault(TOV_FN_EVENT_REGISTER, failed)) {
    return failed;
  }
  if (event == nullptr || *event == '\0') {
    return 0;
  }
  std::lock_guard<std::mutex> lock(stateMutex());
  g_registered.insert(event);
  return 1;
}

// Stores first, then delivers. The event need not have been registered, and a null name returns 0
// before the store is opened.
int tov_event_type_occurred(int type, const char* event, int value, void* /*data*/) {
  int failed = 0;
  if (injectFault(TOV_FN_EVENT_TYPE_OCCURRED, failed)) {
    return failed;
  }
  if (event == nullptr) {
    return 0;
  }
  // The id stays 0 until the insert has given one. The record borrows the caller's name pointer,
  // so a subscriber that keeps the name must copy it.
  tov_event_record record{0, nowMs(), type, value, event};
  {
    Session session;
    Statement insert =
        session.prepare("INSERT INTO events(time_ms, type, name, value) VALUES(?1, ?2, ?3, ?4)");
    if (!insert || sqlite3_bind_int64(insert.get(), 1, record.time_ms) != SQLITE_OK ||
        sqlite3_bind_int(insert.get(), 2, type) != SQLITE_OK ||
        sqlite3_bind_text(insert.get(), 3, event, -1, SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_int(insert.get(), 4, value) != SQLITE_OK ||
        sqlite3_step(insert.get()) != SQLITE_DONE) {
      // Not delivered: nobody could list it.
      std::fprintf(stderr, "tov: cannot record the event %s in the store %s: %s\n", event,
                   session.path().empty() ? "(in memory)" : session.path().c_str(),
                   session.writeFailure().c_str());
      return 0;
    }
    // Read while the session still holds the store lock: another thread's insert on the shared
    // connection would change the last row id.
    record.id = sqlite3_last_insert_rowid(session.db());
  }
  std::vector<std::pair<tov_event_visitor, void*>> subscribers;
  {
    std::lock_guard<std::mutex> lock(stateMutex());
    // The copy lets subscribers subscribe or unsubscribe during delivery. One removed meanwhile by
    // another is still called for this event.
    subscribers = g_subscribers;
  }
  // Outside every lock: a subscriber may call the store itself.
  for (const auto& subscriber : subscribers) {
    subscriber.first(&record, subscriber.second);
  }
  return 1;
}

// Visits events with an id above `after_id`, so passing the last id seen continues a listing. With
// ids 4, 5 and 6 and `after_id` 4 it visits two and returns 2; a visitor that stops at the first
// makes it 1. A read error returns -1 before any visit.
int tov_events_list(long long after_id, tov_event_visitor visit, void* context) {
  std::vector<tov_event_record> records;
  std::vector<std::string> names;
  {
    Session session;
    Statement select = session.prepare(
        "SELECT id, time_ms, type, value, name FROM events WHERE id > ?1 ORDER BY id");
    if (!select || sqlite3_bind_int64(select.get(), 1, after_id) != SQLITE_OK) {
      return -1;
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
      records.push_back(tov_event_record{
          sqlite3_column_int64(select.get(), 0), sqlite3_column_int64(select.get(), 1),
          sqlite3_column_int(select.get(), 2), sqlite3_column_int(select.get(), 3), nullptr});
      const unsigned char* name = sqlite3_column_text(select.get(), 4);
      names.emplace_back(name != nullptr ? reinterpret_cast<const char*>(name) : "");
    }
    if (rc != SQLITE_DONE) {
      return -1;
    }
  }
  int visited = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    // Set only now, because `names` may move its strings while it grows, which would leave earlier
    // pointers dangling.
    records[i].event = names[i].c_str();
    ++visited;
    if (visit != nullptr && visit(&records[i], context) != 0) {
      break;
    }
  }
  return visited;
}

// The id column is AUTOINCREMENT, so later events get higher ids than the deleted ones and a
// remembered `after_id` still works.
int tov_events_clear(void) {
  Session session;
  return session.db() != nullptr && sqlite3_exec(session.db(), "DELETE FROM events", nullptr,
                                                 nullptr, nullptr) == SQLITE_OK
             ? 0
             : -1;
}

int tov_events_subscribe(tov_event_visitor visit, void* context) {
  if (visit == nullptr) {
    return -1;
  }
  std::lock_guard<std::mutex> lock(stateMutex());
  g_subscribers.emplace_back(visit, context);
  return 0;
}

// Removes one matching pair of function and context; a pair subscribed twice stays subscribed
// once.
void tov_events_unsubscribe(tov_event_visitor visit, void* context) {
  std::lock_guard<std::mutex> lock(stateMutex());
  auto found =
      std::find(g_subscribers.begin(), g_subscribers.end(), std::make_pair(visit, context));
  if (found != g_subscribers.end()) {
    g_subscribers.erase(found);
  }
}

int tov_events_registered(const char* event) {
  if (event == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(stateMutex());
  return g_registered.count(event) != 0 ? 1 : 0;
}

}  // extern "C"
