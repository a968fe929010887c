/*
 * Holds the rows of the Settings tree in one constant table and answers questions about it by
 * scanning. A row is known by its index throughout: a focus key becomes a section id or a heading
 * label and then an index, and a filter yields a list of indexes. The page of a section is not
 * stored but found by walking up to the nearest heading, so the order of the table carries
 * meaning.
 */
#include "client/windows/settings_tree.h"

#include <cstring>
#include <strings.h>

#include "client/core/client_state.h"
#include "client/models/release_model.h"

namespace {

// The section id is not the row index: "Rig control" is row 7 with id 11. Row 0 has to be a
// heading, because st_page_of stops there and falls back to it.
const st_row k_rows[ST_ROWS] = {
    {"Station", 0, 0},
    {"Callsign", 1, 1},
    {"Grid square", 1, 2},
    {"Position and GPS", 1, 3},
    {"Operator presence", 1, 13},
    {"Station clock", 1, 33},
    {"Radio", 0, 0},
    {"Rig control", 1, 11},
    {"Test the keying", 1, 23},
    {"Sound devices", 1, 7},
    {"Levels and Tune", 1, 8},
    {"Sound card levels", 1, 9},
    {"Radio self test", 1, 24},
    {"FM mode (FZevra)", 1, 14},
    {"VOX keying (FM only)", 1, 15},
    {"Relay policy", 1, 12},
    {"MeshCore radio", 1, 35},
    {"Alerts", 0, 0},
    {"Alert sounds", 1, 21},
    {"Notifications", 0, 0},
    {"What notifies you", 1, 34},
    {"Mail", 0, 0},
    {"Mail server", 1, 25},
    {"Internet data", 0, 0},
    {"Sources", 1, 20},
    {"Display", 0, 0},
    {"Size and layout", 1, 16},
    {"Text size", 1, 26},
    {"Theme", 1, 28},
    {"Depth", 1, 27},
    {"Time zone", 1, 31},
    {"Pop-up time", 1, 29},
    {"Waterfall", 1, 22},
    {"Map packs", 1, 30},
    {"Connection", 0, 0},
    {"Station address", 1, 4},
    {"Station port", 1, 5},
    {"Station password", 1, 6},
    {"Debugging", 0, 0},
    {"Radio control traffic", 1, 32},
    {"Advanced", 0, 0},
    {"Fake-OTA hub (testing)", 1, 10},
};

struct focus_key {
    const char *key;
    int section;       // 0 when the key names a page
    const char *page;  // the page's heading label, or null
};

// Two keys may open the same section: "devices" and "audio" both lead to 7.
const focus_key k_keys[] = {
    {"callsign", 1, nullptr},       {"grid", 2, nullptr},        {"position", 3, nullptr},
    {"presence", 13, nullptr},      {"clock", 33, nullptr},      {"rig", 11, nullptr},
    {"keytest", 23, nullptr},       {"selftest", 24, nullptr},   {"keying", 15, nullptr},
    {"rig_settings", 11, nullptr},  {"fzevra", 14, nullptr},     {"relay", 12, nullptr},
    {"meshcore", 35, nullptr},      {"devices", 7, nullptr},     {"levels", 8, nullptr},
    {"cardlevels", 9, nullptr},     {"alerts", 21, nullptr},     {"display", 16, nullptr},
    {"textsize", 26, nullptr},      {"theme", 28, nullptr},      {"shading", 27, nullptr},
    {"timezone", 31, nullptr},      {"notifications", 34, nullptr}, {"popuptime", 29, nullptr},
    {"waterfall", 22, nullptr},     {"mappack_source", 30, nullptr}, {"connection", 0, "Connection"},
    {"station", 0, "Station"},      {"radio", 0, "Radio"},       {"audio", 7, nullptr},
    {"mailserver", 25, nullptr},    {"internet", 20, nullptr},   {"advanced", 0, "Advanced"},
    {"debugging", 0, "Debugging"},
};

// ASCII case ignored.
bool holds(const char *text, const char *word) {
    const size_t n = std::strlen(word);
    for (const char *p = text; *p; p++)
        if (strncasecmp(p, word, n) == 0) return true;
    // Reached with an empty text too, where the loop never ran; an empty word counts as held.
    return n == 0;
}

}  // namespace

const st_row *st_row_at(int row) { return row >= 0 && row < ST_ROWS ? &k_rows[row] : nullptr; }

int st_page_of(int row) {
    if (row < 0 || row >= ST_ROWS) return 0;
    while (row > 0 && k_rows[row].depth != 0) row--;
    // Row 8 steps to 7 and then to 6, the Radio heading; a heading comes back unchanged.
    return row;
}

int st_row_of_section(int section) {
    // The depth test keeps headings, whose section is 0, from matching, so id 0 gives -1.
    for (int i = 0; i < ST_ROWS; i++)
        if (k_rows[i].depth == 1 && k_rows[i].section == section) return i;
    return -1;
}

int st_page_named(const char *label) {
    for (int i = 0; i < ST_ROWS; i++)
        if (k_rows[i].depth == 0 && std::strcmp(k_rows[i].label, label) == 0) return i;
    return -1;
}

int st_focus_row(const char *key) {
    if (!key || !key[0]) return -1;
    for (const focus_key &k : k_keys)
        if (std::strcmp(k.key, key) == 0) return k.page ? st_page_named(k.page) : st_row_of_section(k.section);
    return -1;
}

bool st_row_shown(const client_state *cs, int row) {
    if (row < 0 || row >= ST_ROWS) return false;
    static const int advanced = st_page_named("Advanced");
    if (st_page_of(row) != advanced) return true;
    // A null state or a release status not held hides the page. The answer follows the client
    // state, so a caller that keeps a row has to ask again.
    return cs && cs->release && cs->release->status_held && !cs->release->build_channel[0];
}

int st_filter_rows(const client_state *cs, const char *filter, int *out) {
    int n = 0;
    const bool all = !filter || !filter[0];
    // The sections of a page are contiguous, so remembering the last heading is enough to list it
    // once. The filter "gps" gives rows 0 and 3 and returns 2.
    int heading_listed = -1;
    for (int i = 0; i < ST_ROWS; i++) {
        if (!st_row_shown(cs, i)) continue;
        if (all) {
            out[n++] = i;
            continue;
        }
        if (k_rows[i].depth == 0) continue;
        const int page = st_page_of(i);
        if (!holds(k_rows[i].label, filter) && !holds(k_rows[page].label, filter)) continue;
        if (heading_listed != page) {
            out[n++] = page;
            heading_listed = page;
        }
        out[n++] = i;
    }
    return n;
}
