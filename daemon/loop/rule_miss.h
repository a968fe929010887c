// The decision-table miss log: a table walk that matched no row reports here. Each miss is logged
// as the warn event "rule_no_row" (category mac) and counted in the station database; on the loop
// a repeat of the same table/state/event within 10 s is counted but not logged, and the next line
// of that miss says how many were swallowed. Loop thread only; no state is returned.
#pragma once
#include <cstdint>

struct event_loop;
struct station_manager;

// Loop-thread report, with suppression. A null loop logs with suppressed 0 and counts nothing.
// Texts are the caller's constants (kept by reference); facts may be null ("").
void el_rule_no_row(event_loop *loop, const char *table, const char *state, const char *event,
                    const char *default_action, const char *facts);

// Report from a path without a loop: counts once when a manager is given, logs with the given
// suppressed value; no suppression.
void el_rule_no_row_counted(station_manager *manager, const char *table, const char *state, const char *event,
                            const char *default_action, const char *facts, int32_t suppressed);
