// Stations heard: one row per station (and one for the station itself) with its SNR series,
// position, telemetry, status, capabilities and whether it is heard here now. Any thread; each
// call takes the manager's lock; a null manager or callsign does nothing (0, false or null).
// Lists fill caller storage; station_manager_get/_update return the calling thread's own
// record, valid until that thread's next call of either.
#pragma once

#include <cstddef>
#include <cstdint>

struct station_manager;

constexpr int POS_SOURCE_GRID = 3;  // position worked out from the grid locator

struct station_position {
    double lat, lon;
    int16_t alt_m;
    uint16_t course_deg;
    uint8_t speed_kph;
    int64_t pos_ts;  // seconds
    int32_t pos_source;
    bool pos_valid;
};

struct station_telemetry {
    uint8_t batt_pct;
    int8_t temp_c;
    uint8_t signal_bars;
    bool low_battery;
    int64_t telem_ts;  // seconds
    bool telem_valid;
};

struct station_record {
    char callsign[16];
    char grid[9];  // room for an 8-character locator
    station_position pos;
    int32_t track_count;
    float snr_last, snr_max, snr_min, snr_est;
    bool has_snr_est, has_snr_last;
    uint8_t batt_pct;
    int8_t temp_c;
    uint8_t signal_bars;
    bool low_battery;  // telemetry valid and battery at 20% or less
    int64_t telem_ts;
    bool telem_valid;
    char status[64];
    int64_t status_ts;
    int64_t first_heard, last_heard, frames_heard;  // seconds; frames: hearings after the first
    bool is_emergency, is_poi;
    char poi_label[64];
    bool caps_inet;
    int64_t caps_inet_ts;
    uint8_t fm_caps;
    char profile[8];
    int64_t dial_hz;
    uint32_t heard_group, heard_group_prev;
    bool heard_here;  // counted as heard here when the row was read
};

// Optional filter of the heard-here queries (null: all zero).
struct heard_filter {
    bool min_snr_on;
    double min_snr_db;
    bool gateway_only;
    uint8_t fm_caps_required;
    uint8_t fm_caps_excluded;
    const char *exclude_cs;  // null for none
    int32_t order;           // 1: most recent first; otherwise best SNR first
    bool any_group;          // count stations whether or not the heard-group rule counts them
};

struct snr_point {
    int64_t ts_ms;
    float avg, min, max;
    int32_t count;
};

// Records one hearing (grid may be null); returns the row as read back, or null.
const station_record *station_manager_update(station_manager *sm, const char *callsign, const char *grid,
                                             float snr_db, bool has_snr);
// Stores one SNR sample unless the station has one within 15 s of t_ms; true when stored.
bool station_manager_snr_note(station_manager *sm, const char *callsign, float snr_db, int64_t t_ms);
// Makes sure the station's own row exists (grid may be null); true when the statements ran.
bool station_manager_ensure_own(station_manager *sm, const char *callsign, const char *grid);

// Each true when a row changed; an unknown station is warned about in the log.
bool station_manager_update_position(station_manager *sm, const char *callsign, const station_position *pos);
bool station_manager_update_telemetry(station_manager *sm, const char *callsign, const station_telemetry *t);
bool station_manager_update_status(station_manager *sm, const char *callsign, const char *status);
bool station_manager_set_caps_inet(station_manager *sm, const char *callsign, bool on, int64_t ts_s);
bool station_manager_set_fm_caps(station_manager *sm, const char *callsign, uint8_t bits);
bool station_manager_set_emergency(station_manager *sm, const char *callsign, bool on);
bool station_manager_set_poi(station_manager *sm, const char *callsign, bool on, const char *label);

// The row in the calling thread's record, or null when the station has no row.
const station_record *station_manager_get(station_manager *sm, const char *callsign);
// Up to n rows into out, in stored order; each returns the number read.
int station_manager_get_all(station_manager *sm, station_record *out, int n);
int station_manager_get_emergency(station_manager *sm, station_record *out, int n);
int station_manager_get_recent(station_manager *sm, int64_t seconds, station_record *out, int n);
int station_manager_get_since(station_manager *sm, int64_t since_s, station_record *out, int n);
int station_manager_get_pois(station_manager *sm, station_record *out, int n);  // latest first
int station_manager_get_callsigns(station_manager *sm, char (*out)[16], int n);
int station_manager_count(station_manager *sm);
bool station_manager_is_caps_inet(station_manager *sm, const char *callsign);
// The record's SNR estimate, else its last SNR; false when it has neither.
bool station_link_snr_db(const station_record *rec, float *out);
// Whether a geo address takes the station, by its callsign, grid and known position.
struct geo_address;
bool geo_address_matches_station(const geo_address *a, const station_record *st);
// SNR samples between from_ms and to_ms (inclusive), bucketed when there are more than
// max_points (capped at 1000); returns the points written. total_out gets the sample count,
// bucket_ms_out the bucket width (0 for raw samples).
int station_manager_snr_series(station_manager *sm, const char *callsign, int64_t from_ms, int64_t to_ms,
                               snr_point *out, int max_points, int *total_out, int64_t *bucket_ms_out);

// Heard here (times in Unix seconds): the station's last hearing when it counts, else 0.
int64_t station_manager_heard_here(station_manager *sm, const char *callsign, int64_t since_s);
int station_manager_heard_here_count(station_manager *sm, int64_t since_s, const heard_filter *f);
// The count of stations heard here in the window_s seconds before now_s, for a caller asking
// often: the table is asked only when the answer can have changed since the last call.
int station_manager_heard_here_count_every(station_manager *sm, int64_t now_s, int64_t window_s);
// The same count, stopping at limit (the answer is at most limit); 0 for a limit of 0 or less.
int station_manager_heard_here_count_upto(station_manager *sm, int64_t since_s, const heard_filter *f, int limit);
// With out: up to n passing rows in filter order; without out: the count.
int station_manager_heard_here_list(station_manager *sm, int64_t since_s, const heard_filter *f,
                                    station_record *out, int n);
// The callsign of the first passing row in filter order; false (empty buffer) when none.
bool station_manager_heard_here_best(station_manager *sm, int64_t since_s, const heard_filter *f, char *buf,
                                     size_t size);

// Point-of-interest type names: unknown numbers give "unknown", unknown names give 1.
const char *poi_type_to_string(int type);
int poi_type_from_string(const char *name);

// Great-circle km between two positions whose valid flags are set, else -1.
double position_distance_km(const station_position *a, const station_position *b);
bool position_is_valid(const station_position *p);
// "lat,lon alt=..m course=.. speed=..kph" or "invalid"; returns the length written.
int position_format(const station_position *p, char *buf, size_t size);
