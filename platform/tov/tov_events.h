/*
 * What the stand-in configuration store (libtov.so) adds to tov.h: the
 * events delivered through tov_event_type_occurred, kept in the store's
 * database, listed oldest first; subscribers in this process that see each
 * event as it is delivered; the events this process registered; and the
 * remote calls this process made. Used by the host and by tests; the
 * controller's own store library has its own ways, so product code does
 * not include this header.
 */
#ifndef RP_PLATFORM_TOV_TOV_EVENTS_H
#define RP_PLATFORM_TOV_TOV_EVENTS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tov_event_record {
  long long id;      /* grows with every delivery into the same database */
  long long time_ms; /* wall-clock time of the delivery, ms since 1970 */
  int type;          /* the type argument of tov_event_type_occurred */
  int value;
  const char* event; /* valid during the visit only */
} tov_event_record;

/* Called once per record; a non-zero result stops the walk. */
typedef int (*tov_event_visitor)(const tov_event_record* record, void* context);

/*
 * Visits the delivered events with an id above `after_id` (0: all), oldest
 * first, from every process that uses the same database. Returns the
 * number visited, or -1 when the store cannot be read.
 */
int tov_events_list(long long after_id, tov_event_visitor visit, void* context);

/* Deletes every delivered event from the database; 0, or -1 on failure. */
int tov_events_clear(void);

/*
 * Calls `visit` with each event this process delivers from now on, on the
 * delivering thread, after the event is stored. Returns 0, -1 for a null
 * `visit`. Its result is ignored here.
 */
int tov_events_subscribe(tov_event_visitor visit, void* context);
void tov_events_unsubscribe(tov_event_visitor visit, void* context);

/* 1 when this process registered `event` with tov_event_register, else 0. */
int tov_events_registered(const char* event);

typedef struct tov_call_record {
  const char* name; /* valid during the visit only */
  int size;         /* send size passed in */
  int max_receive;
  int timeout;
  int result;
  int received; /* size after the call, as reported to the caller */
} tov_call_record;

typedef int (*tov_call_visitor)(const tov_call_record* record, void* context);

/*
 * Visits the calls of tov_function_execute_with_timeout_setting made by
 * this process since the last reset or clear, oldest first; returns the
 * number visited.
 */
int tov_calls_list(tov_call_visitor visit, void* context);
void tov_calls_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* RP_PLATFORM_TOV_TOV_EVENTS_H */
