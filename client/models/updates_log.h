// The log of the last 40 installs and updates of applets and map packs, kept in the client's
// "updates_log.txt" (one tab-separated line per entry, oldest first, replaced whole in one rename),
// the update state words of an applet or a map pack, and the hooks through which the updates
// screens reach the applet runtime's catalogues. Process-wide; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct client_state;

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

// One row of the Updates list: an applet or a map pack, what is installed, what the catalogue
// lists and its update state (0..7 as above).
struct updates_row {
    char kind[12] = {}, name[64] = {}, title[128] = {}, have[64] = {}, have_from[16] = {}, author[16] = {},
         available[64] = {};
    int32_t state = 0;
    char note[240] = {}, error[200] = {};
    bool automatic = false;
    int64_t bytes = 0;
};

// A catalogue list's state: its word ("none" until fetched), when it was fetched and when it is
// fetched again by itself (seconds since 1970, 0 none), and its failure text.
struct updates_list_state {
    char state[24] = {};
    int64_t fetched = 0, next_auto = 0;
    char error[240] = {};
};

// The applet runtime's catalogue calls the updates screens make; any may be missing, and a
// missing one is an empty list, "updates are not available here" or no check.
struct updates_hook_table {
    // Fills at most max rows; the number filled.
    int (*applet_rows)(client_state *cs, updates_row *rows, int max);
    int (*pack_rows)(client_state *cs, updates_row *rows, int max);
    // Starts the update of kind ("applet", "map_pack") and name; true when started, with an
    // optional message (the reason when not).
    bool (*start)(client_state *cs, const char *kind, const char *name, char *msg, size_t cap);
    // Asks the catalogues for their lists again.
    void (*check)(client_state *cs);
    // The state of the list ("applets" or "map_packs").
    void (*list_state)(const char *list, updates_list_state *out);
};

// Installs the table (copied; null clears every hook) and reads the installed one: true when it is
// the one now installed; a different table while one is installed is refused and logged
// ("lent_table_refused").
bool updates_set_hooks(const updates_hook_table *table);
const updates_hook_table &updates_hooks();
