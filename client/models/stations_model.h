// The stations model: the stations heard lately (256 rows keyed by callsign and the cluster
// member that heard them), the links between stations (256 rows keyed by reporter and subject),
// the station's crypto status, and the APRS track of the station asked for last. The station's
// own callsign never enters the table; heard by this daemon with a position, it sets the own
// position. UI thread only.
#pragma once

#include <cstdint>

struct client_state;

constexpr int CS_STATION_ROWS = 256;
constexpr int CS_LINK_ROWS = 256;

struct cs_station_row {
    char callsign[16] = {};
    char grid[8] = {};
    float snr = 0;
    bool has_snr = false;
    int64_t last_heard_ms = 0;
    bool has_position = false;
    double lat = 0, lon = 0;
    bool is_poi = false, caps_inet = false;
    char profile[8] = {};
    int64_t dial_hz = 0;
    bool fm_slow = false, fm_ofdm = false;
    char via_member[17] = {};  // the cluster member that heard it; empty for this daemon
};

struct cs_link_row {
    char reporter[16] = {}, subject[16] = {};
    bool strong = false, inferred = false, caps_inet = false, has_snr = false;
    int snr_db = 0;
    int64_t subject_age_s = 0;
    int64_t reported_at = 0;  // seconds since 1970; the eviction key
    char via_member[17] = {};
};

struct cs_crypto_status {
    bool known = false, available = false, identity = false, can_encrypt = false;
    char callsign[16] = {};
    int32_t group_key_ids[32] = {};
    int group_key_count = 0;
    char peers[64][16] = {};
    int peer_count = 0;
};

// The APRS track of one station, as asked for last.
constexpr int CS_APRS_TRACK_MAX = 128;
struct cs_aprs_point {
    double lat, lon;
    int64_t ts;
};
struct cs_aprs_track {
    char callsign[16] = {};
    bool waiting = false;
    cs_aprs_point points[CS_APRS_TRACK_MAX] = {};
    int count = 0;
};

struct cs_stations {
    cs_station_row rows[CS_STATION_ROWS];
    int count = 0;  // rows held
    cs_link_row links[CS_LINK_ROWS];
    int link_count = 0;
    cs_crypto_status crypto;
    cs_aprs_track aprs_track;
    int window_tab = 0;  // the Stations window's tab (0 Heard, 1 Logbook, 2 Friends), kept while it is closed
};

cs_stations *stations_model_create();
void stations_model_destroy(cs_stations *m);
bool stations_model_register();
// One station object (an answer's element or a "stations" event).
void stations_model_apply_station(client_state *cs, const char *object, const char *end);
// One link object.
void stations_model_apply_link(client_state *cs, const char *object, const char *end);
// The crypto status, replaced whole.
void stations_model_apply_crypto(client_state *cs, const char *status);
// Removes the station's own callsign (the configured one changed); a removed row heard by this
// daemon with a position gives it to the own position.
void stations_model_forget_own(client_state *cs);
// True when callsign is one of the peers whose certificates the station holds.
bool stations_model_can_asym_to(const client_state *cs, const char *callsign);
