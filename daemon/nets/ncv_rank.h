// The net-control candidate rank: when the seat falls silent, members line up by how well they
// are linked to the others (link reports of the station database and the stations heard here).
// Loop thread (the gathering reads the station database); the scoring itself is pure.
#pragma once

#include <cstdint>

struct station_manager;

struct ncv_link_report {
    char reporter[16];
    char heard[16];
    uint8_t strong;
    uint8_t weakened;
    uint8_t excluded;
    uint8_t snr_known;
    int32_t snr_db;
    uint32_t age_s;
    uint64_t report_s;  // wall-clock seconds
    uint8_t valid;
};

struct ncv_rank_entry {
    char callsign[16];
    float score;
    int32_t reports;  // fresh reports this station made
    uint8_t mutual;
    uint8_t eligible;
};

constexpr int NCV_RANK_ROOM = 64;

// Scores the fresh reports into entries (best first: eligible, higher score, then callsign);
// answers the count.
int ncv_rank(const ncv_link_report *links, int link_count, const char (*heard)[16], int heard_count, uint64_t now_s,
             uint32_t window_s, ncv_rank_entry *entries, int room);
// The 1-based place of the callsign among the leading eligible entries; 0 when it is not one.
int ncv_rank_of(const ncv_rank_entry *entries, int count, const char *callsign);
// This station's rank from the database's link reports and the stations heard here within the
// window (at least 1800 s); 0 when not eligible or nothing is known.
int ncv_self_rank(station_manager *sm, const char *own_callsign, uint32_t window_s, uint64_t now_s);
