// The station database's layout: the main schema script, the ordered column additions that
// bring older files up to date, the MeshCore chat and internet source scripts and the seed of
// built-in internet sources. Constant texts; run by the station manager when it opens a file
// (and by the internet source commands, which re-run the seed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

extern const char *const STATION_SCHEMA_DDL;
extern const char *const MESHCORE_CHAT_DDL;
extern const char *const INET_SOURCES_DDL;
// The seed takes the current wall time in ms as the named parameter @now_ms.
extern const char *const INET_SOURCES_SEED;

// The column additions, one statement each, in the order they must run.
extern const char *const station_schema_alters[];
extern const size_t station_schema_alter_count;

// Runs every statement of a script in turn, binding now_ms to any parameter named @now_ms.
// Returns true when all ran; otherwise false with SQLite's message in *err (when given).
// The caller holds the station manager's lock when the connection is the manager's.
bool station_schema_exec(sqlite3 *db, const char *script, int64_t now_ms, std::string *err);
