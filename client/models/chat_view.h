// The chat view's helpers: favourite lines and muted stations (and the text they are kept in), a
// filter by station, words, time range or favourites, an order by time or station, the stations a
// line refers to, the reply prefix that quotes part of a line, and the delivery mark of an own
// line with its label and tip. Pure functions over records the caller owns. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int CHAT_FAVS_MAX = 200;
constexpr int CHAT_MUTES_MAX = 64;

struct chat_fav {
    int kind = 0;  // 0..2
    int64_t time = 0;
    char sender[16] = {};
    char receiver[16] = {};
    char text[200] = {};
};

struct chat_marks {
    chat_fav favs[CHAT_FAVS_MAX];
    int fav_count = 0;  // oldest first
    char mutes[CHAT_MUTES_MAX][16] = {};
    int mute_count = 0;
};

// One line as the helpers read it (texts may be null).
struct chat_line {
    int64_t time_ms = 0;
    const char *sender = nullptr, *receiver = nullptr, *text = nullptr;
    uint64_t ident = 0;
    bool own = false;
};

struct chat_filter {
    char station[16] = {};
    char words[48] = {};
    bool favourites_only = false;
    int range = 0;  // 0 all, 1 15 min, 2 1 h, 3 6 h, 4 24 h
    int order = 0;  // 1 by station, else by time
};

// The operator's favourites and mutes for this run, kept in memory only (no file holds them yet).
chat_marks *chat_view_marks();

uint64_t chat_ident(int kind, int64_t time_ms, const char *sender, const char *text);
int chat_fav_index(const chat_marks *m, uint64_t ident);
// 1 added (the oldest dropped when 200 are held), 0 removed.
int chat_fav_toggle(chat_marks *m, const chat_fav *fav);
bool chat_mute_has(const chat_marks *m, const char *callsign);
// False for an empty callsign or a 65th mute.
bool chat_mute_set(chat_marks *m, const char *callsign, bool on);
// The marks as text lines into buf (whole lines only); the length written.
size_t chat_marks_save(const chat_marks *m, char *buf, size_t size);
void chat_marks_load(chat_marks *m, const char *text);
int64_t chat_range_ms(int range);
bool chat_filter_active(const chat_filter *f);
bool chat_line_shows(const chat_filter *f, const chat_marks *m, const chat_line *line, int64_t now_ms);
// Indexes 0..count-1 into out, ordered by time (order 1: by sender first); the count.
int chat_order(const chat_filter *f, const chat_line *lines, int count, int *out);
void chat_line_station(const chat_line *line, char out[16]);
void chat_click_target(const chat_line *line, const char *own, char out[16]);
int chat_line_stations(const chat_line *line, const char *own, char out[2][16]);
// "Re <call> \"quote\": " within the field's limit, the quote cut at a character with "..."; the
// length written.
size_t chat_reply_prefix(const char *callsign, const char *quote, int limit, int used, char *buf, size_t size);
// The delivery mark of an own line (1..12, 0 none) and the retry count.
int chat_mark_for(const char *state, bool directed, int attempts, int *count);
void chat_mark_label(int mark, int count, char *buf, size_t size);
void chat_mark_tip(int mark, int count, char *buf, size_t size);
