// Internet queries: which data cell (a source and its parameters) the station wants, how often,
// for whom and by which road ("inet": fetched here; "ota": asked of a station with internet).
// Rows of inet_query are added, changed, removed and run here; runs and their re-scheduling go
// on the internet worker, each outcome is recorded in the row and reported to the changed hook
// (installed once by the daemon; it runs on the thread that made the change: the worker for run
// outcomes, the caller for adds, changes and removals). Every call returns 0, or -1 with a text
// in err (cut to fit) when one is given.
#pragma once

#include <cstddef>
#include <cstdint>

struct station_manager;
struct inet_worker;

using inet_query_changed_hook = void (*)(void *user, int64_t query_id);

void inet_query_set_changed_hook(inet_query_changed_hook hook, void *user);
// Sends the request of a query on the "ota" road (on the internet worker); true when sent, else
// false with the cause in err. Without one such runs fail with "not available".
using inet_query_ota_sender = bool (*)(void *user, int64_t query_id, char *err, size_t err_size);
void inet_query_set_ota_sender(inet_query_ota_sender send, void *user);

// Checks and inserts a query (mode "tracked", "one_off" or "peer_served"; its source enabled),
// then posts its first run at once. id_out may be null.
int inet_query_add_with_session(station_manager *sm, inet_worker *w, const char *source_id, const char *params,
                                const char *mode, const char *label, const char *requestor, int freshness_s,
                                int64_t expires_at_ms, int64_t ota_session, const char *transport, int64_t *id_out,
                                char *err, size_t err_size);
// The same without an on-air session, on the "inet" road.
int inet_query_add(station_manager *sm, inet_worker *w, const char *source_id, const char *params, const char *mode,
                   const char *label, const char *requestor, int freshness_s, int64_t expires_at_ms, int64_t *id_out,
                   char *err, size_t err_size);
int inet_query_remove(station_manager *sm, int64_t id, char *err, size_t err_size);
// Label when non-empty, freshness when above 0, enabled when 0 or more. Does not schedule.
int inet_query_set(station_manager *sm, int64_t id, const char *label, int freshness_s, int enabled, char *err,
                   size_t err_size);
// Posts an immediate run of an existing query (one more chain beside a tracked one's own).
int inet_query_refresh(station_manager *sm, inet_worker *w, int64_t id, char *err, size_t err_size);
// Once at daemon start: makes tracked queries of old cells when none exist, evicts cells older
// than INET_CELL_STALE_MS that no enabled query uses, drops finished peer-served queries older
// than INET_PEER_SERVED_KEEP_MS, schedules up to INET_QUERY_SCHEDULE_MAX
// enabled tracked queries by when they are due.
void inet_query_bootstrap(station_manager *sm, inet_worker *w);
// The over-the-air ask got no answer: recorded, and the query disabled.
void inet_query_mark_unanswered(station_manager *sm, int64_t id);

constexpr int64_t INET_CELL_STALE_MS = 604800000;  // 7 days
constexpr int INET_QUERY_SCHEDULE_MAX = 128;
constexpr int64_t INET_PEER_SERVED_KEEP_MS = 604800000;  // 7 days
