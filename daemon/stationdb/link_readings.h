// The last SNR readings of each station heard lately, kept in memory beside its row: a decision
// about a link rests on these readings together (their mean, and how many there are), not on the
// last one or on the stored estimate alone, which one reading taken in a fade moves far. Any
// thread; each call takes the manager's lock. Times are the station clock's milliseconds.
#pragma once

#include <cmath>
#include <cstdint>

struct station_manager;

constexpr int LINK_READINGS_STATIONS = 32;          // stations remembered, the one heard longest ago replaced
constexpr int LINK_READINGS_KEPT = 8;               // readings kept per station, the oldest replaced
constexpr uint64_t LINK_READINGS_SPAN_MS = 600000;  // a reading older than this no longer counts
// Readings of a steady link scatter by about 0.46 dB (one standard deviation); readings that
// scatter by more than this are a fading link's, whose mean in dB lies well under what its better
// moments carry.
constexpr float LINK_READINGS_FADING_SD_DB = 1.2f;

struct link_readings_station {
    char callsign[16];
    uint64_t newest_ms;
    float db[LINK_READINGS_KEPT];
    uint64_t at_ms[LINK_READINGS_KEPT];
    uint32_t next;  // the slot written next
};

struct link_readings_table {
    link_readings_station stations[LINK_READINGS_STATIONS];
};

// What the recent readings of one station say.
struct link_readings {
    uint32_t count;  // readings within the span
    float mean_db, min_db, max_db;
    float sd_db;  // their standard deviation (0 for one)
    uint64_t newest_ms;
    float newest_db;  // the reading taken at newest_ms
};

// Keeps one reading (the manager's update calls it for every hearing with an SNR).
void link_readings_note(link_readings_table *t, const char *callsign, float db, uint64_t at_ms);
// The readings of callsign within the span before now_ms; false when there are none.
bool link_readings_of(const link_readings_table *t, const char *callsign, uint64_t now_ms,
                      link_readings *out);

// The figure a decision reads from the readings of callsign within the span before now_ms, with
// frame_db (finite: a frame just heard) counted once more unless it is the newest reading: their
// mean, or for readings that scatter as a fading link's their best, and the readings it rests on
// (a fading link's best as one); *kept the readings there are in all. False when there are none.
bool link_readings_figure(const link_readings_table *t, const char *callsign, uint64_t now_ms, float frame_db,
                          float *db, uint32_t *readings, uint32_t *kept);
// The manager's readings of the callsign (station_manager_update notes them); false with none.
bool station_manager_link_readings(station_manager *sm, const char *callsign, uint64_t now_ms,
                                   link_readings *out);
// How the callsign is heard for a decision: link_readings_figure over the manager's readings, else
// the stored estimate (or last SNR) as one reading; false when there is no figure at all. A fading
// link is judged by its best reading because the repairs of a message go through in the link's
// better moments, which the mean hides. *kept (when given): the readings there are in all, the
// frame's included (LINK_READINGS_KEPT for the stored estimate, which settled over earlier ones).
bool station_manager_link_figure(station_manager *sm, const char *callsign, uint64_t now_ms, float *db,
                                 uint32_t *readings, float frame_db = NAN, uint32_t *kept = nullptr);
