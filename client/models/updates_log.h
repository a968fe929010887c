// The log of the last 40 installs and updates of applets and map packs, kept in the client's
// "updates_log.txt" (one tab-separated line per entry, oldest first, replaced whole in one rename),
// and the update state words of an applet or a map pack. Process-wide; UI thread only.
#pragma once

#include <cstdint>
#include <string>

struct updates_log_entry {
    int64_t time = 0;
    char kind[12] = {}, name[64] = {}, title[128] = {}, result[24] = {}, source[16] = {}, message[240] = {};
};

constexpr int UPDATES_LOG_MAX = 40;

struct updates_log_record {
    updates_log_entry entries[UPDATES_LOG_MAX];  // newest first
    int count = 0;
    char path[1024] = {};  // empty: never saved
};

// The process's log.
updates_log_record *updates_log();
// The default file: updates_log.txt in the client's data folder.
std::string updates_log_default_path();
// Empties the log, keeps path and reads the file there (a missing file leaves it empty).
void updates_log_open(updates_log_record *log, const char *path);
// Empties the log (the path kept) and takes the lines of text, the last one newest.
void updates_log_parse(updates_log_record *log, const char *text);
// A new newest entry (the 41st oldest drops out); saved at once when the log has a path.
void updates_log_add(updates_log_record *log, int64_t time_s, const char *kind, const char *name, const char *title,
                     const char *result, const char *source, const char *message);
// The lines of every entry, oldest first.
std::string updates_log_text(const updates_log_record *log);

// The word of an update state (0 "current" .. 7 "not_listed"; others "current").
const char *updates_state_name(int state);
int updates_state_applet(int installed, int listed, int listed_needs_host, int host, bool downloading, bool failed,
                         bool edited, bool own);
int updates_state_pack(const char *installed_date, const char *listed_date, bool downloading, bool failed);
