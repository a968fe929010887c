// Pair mode: the run logs of two stations that worked each other, put on one clock. Each log is
// read into its own log_summary (for the per-station verdicts) and by the pair reader, which keeps
// every transmission a station keyed, every frame it decoded with its level and sender, and the
// protocol moments worth a timeline. The clock offset comes from the air: the delays seen in both
// directions give the offset and the key-up-to-decode latency. One thread; the caller owns the pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct log_summary;

enum : int { PAIR_TX = 0, PAIR_DECODE = 1, PAIR_NOTE = 2 };
#define PAIR_NOTE_KINDS 15

struct pair_item {
    double t;  // absolute seconds: the line's seconds plus its run's start
    int kind;  // PAIR_*
    float snr;  // decodes, dB
    double duration;  // transmissions, seconds
    int frames;       // transmissions
    int note_kind;
    uint32_t repeats;  // notes
    bool own_echo;     // decodes heard during the station's own transmission
    char sender[24];
    char text[200];
};

struct pair_station {
    char name[520];  // the first file fed
    char own_callsign[24];
    log_summary *summary;
    int64_t run_start;
    double first_t, last_t;
    bool any_line;
    pair_item *items;
    int item_count, item_cap;
    char frame_list[160];
    char latest_frame[40];
    int latest_repeats;
    int frame_count;
    char description[120];
    int latest_tx, latest_decode;
    double note_time[PAIR_NOTE_KINDS];
    int note_index[PAIR_NOTE_KINDS];
};

struct pair_clock {
    bool aligned;
    int matched_ab, matched_ba;
    double median_ab, median_ba;
    double offset;   // B's clock minus A's clock, seconds
    double latency;  // key-up to first decode, seconds
    double uncertainty;
    double drift;  // seconds per hour
    double spread_ab, spread_ba;
    char status[200];
};

struct ls_pair {
    pair_station st[2];
    pair_clock clock;
    bool finished;
};

ls_pair *ls_pair_new();  // nullptr when memory fails
void ls_pair_free(ls_pair *p);
// Makes the pair as ls_pair_new makes it, keeping its summaries' memory.
void ls_pair_reset(ls_pair *p);
// Feeds one file of station 0 (the first log named) or 1 to its summary and to the pair reader.
void ls_pair_feed(ls_pair *p, int station, const char *path, FILE *file);
// The pair reader, one line without its newline.
void ls_pair_line(pair_station *st, const char *line);
void ls_pair_finish(ls_pair *p);  // once; finishes both summaries and lines up the clocks
const pair_clock *ls_pair_clock(const ls_pair *p);
// The two-station report (nullptr when memory ran out while writing it).
char *ls_pair_text(const ls_pair *p, size_t max_cap = SIZE_MAX);
