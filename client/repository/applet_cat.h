// Package catalogues: the client's lists of applets (.zvapp) and shared forms (.zvform) that can
// be installed from the repository. One record serves both kinds; a flag says which one it holds.
// The manifest JSON is the one text form of a catalogue: read here row by row through the row
// check, written back in one line, and merged row by row by the rules mail answers follow. The
// icon pool is the only state kept here (process-wide, never freed, not locked). UI thread; every
// catalogue is owned by its caller; error buffers receive one sentence.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int APPLET_CAT_MAX_ROWS = 256;
constexpr int APPLET_CAT_ICON_POOL = 256;
constexpr int APPLET_CAT_VERSION_MAX = 999999;
constexpr int64_t APPLET_CAT_APPLET_BYTES_MAX = 49152;
constexpr int64_t APPLET_CAT_FORM_BYTES_MAX = 16384;
constexpr size_t APPLET_CAT_FILE_MAX = 32u * 1024u * 1024u;  // a manifest file read whole

struct applet_cat_row {
    char name[28];
    int32_t version;
    char title[64];
    char author[16];
    char summary[208];
    char file[64];  // "<name>-<version>.zvapp" or ".zvform", set by the row check
    int64_t bytes;
    char sha256[65];  // empty or 64 lower-case hexadecimal digits
    char hash8[9];    // the first 8 hexadecimal digits of the package's SHA-256
    int64_t listed_unix;
    bool builtin;  // a newer version of a package that comes with the client
    int32_t needs;  // applet API level asked for, 0 for none
    const char *icon;  // pooled icon text (applets only), or null
    int64_t seen_as_of;  // "as of" time of the mail list that last listed the row, 0 otherwise
};

struct applet_cat {
    applet_cat_row rows[APPLET_CAT_MAX_ROWS];
    int count;
    int64_t generated_unix;  // date of the list reflected; 0 while it is not a complete list
    // The paged mail list being assembled; only the mail channel sets these.
    int64_t assembly_as_of;  // -1 when that assembly was spoiled
    int32_t assembly_pages;
    uint64_t assembly_seen;  // bit n-1: page n arrived
    bool forms;
};

// The kind's package size limit and file extension (".zvapp" or ".zvform").
int64_t applet_cat_bytes_max(bool forms);
const char *applet_cat_extension(bool forms);

// The row check every reader applies: name rule, version, size within the kind's limit, sha256 and
// hash8 rules; on success hash8 follows sha256 and the file name is set. False drops the row.
bool applet_cat_row_check(applet_cat_row *row, bool forms);
// Reads one manifest row object (len bytes at obj) into row and applies the row check.
bool applet_cat_row_from_json(const char *obj, size_t len, bool forms, applet_cat_row *row);

// Clears the catalogue, sets its kind and reads the manifest text into it; false with the reason
// in err. Rows that fail the row check are dropped without a message.
bool applet_cat_parse_manifest_for(const char *text, bool forms, applet_cat *cat, char *err, size_t err_cap);
bool applet_cat_parse_manifest(const char *text, applet_cat *cat, char *err, size_t err_cap);
// Reads a whole manifest file (at most 32 MiB); true only when it parses and names a list date
// above 0. Otherwise the catalogue is left empty with its kind set and the cause logged.
bool applet_cat_load_file(const char *path, bool forms, applet_cat *cat);
// The catalogue as one manifest line ended by a line feed: a new heap text (free() it), or null
// when memory runs out.
char *applet_cat_to_json(const applet_cat *cat);

// Merges one row by the merge rules; false only when it is new and the catalogue is full.
bool applet_cat_merge(applet_cat *cat, const applet_cat_row *row);
// Removes the row of that name, keeping the others' order; true when one was removed.
bool applet_cat_remove(applet_cat *cat, const char *name);
applet_cat_row *applet_cat_find(applet_cat *cat, const char *name);
const applet_cat_row *applet_cat_find(const applet_cat *cat, const char *name);
// The row's icon text, or null (also for a null row).
const char *applet_cat_icon(const applet_cat_row *row);
// Whether every blank-separated word of the filter occurs, in any letter case, in the row's name,
// title or description (an empty filter matches every row).
bool applet_cat_row_matches(const applet_cat_row *row, const char *filter);
// The pooled copy of an icon text; null for an empty or refused text or a full pool.
const char *applet_cat_icon_keep(const char *text);
// Sets hash8 from a non-empty sha256, lower-cased.
void applet_cat_set_hash8(applet_cat_row *row);

// "%d bytes" up to 1023, "%.1f KB" above.
void applet_repo_format_bytes(int64_t size, char *buf, size_t buf_size);
