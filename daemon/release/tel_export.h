// The station database in a telemetry snapshot: settings without secrets ("config"), counters
// and the rows of four tables newer than a cursor ("tables"). Runs on the snapshot writer's
// thread; export_db holds the station manager's lock for the whole export.
#pragma once

#include <cstdint>

struct json_builder;
struct sqlite3;
struct station_manager;

constexpr int TEL_ROWS_LIMIT = 2000;

// Appends "table":[{row},...], with the rows whose cursor column is above cursor, oldest first,
// at most limit (messages: the station's own left out; mail that came over the internet without
// subject, body or payload). Returns the rows returned; *last gets the cursor value of the last
// row (unchanged without rows).
int telemetry_export_rows(json_builder *b, sqlite3 *db, const char *table, const char *column, int64_t cursor,
                          int limit, int64_t *last);
// Whether a settings key may leave the station (keys that look like secrets never do; the radio
// self test only when asked for).
bool tel_setting_exported(const char *key, bool with_self_test);
// Appends "config", "counters" and "tables" (rows only when asked). Returns the window start the
// next snapshot must keep so that a table cut at its row limit continues there, or INT64_MAX
// when no table was cut.
int64_t export_db(station_manager *sm, json_builder *b, int64_t since_ms, bool with_rows, bool with_self_test);
