// The stations model: the APRS track of the station asked for last and the count of the last
// recent-stations answer. UI thread only.
#pragma once

#include <cstdint>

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
    cs_aprs_track aprs_track;
    int count = 0;  // stations in the last get_recent_stations answer
};

cs_stations *stations_model_create();
void stations_model_destroy(cs_stations *m);
bool stations_model_register();
