// Frames that carry places and link facts: the geo area and geopoll frames with their compact
// geo address (family 5), the internet request with its weather parameters (0x28), the APRS
// position (0x40) and the hello frames (0x60 strong link, 0x61 weak); the weather observation
// payload a gateway returns; and a variable-length form of a geo address. Pure functions on
// caller buffers, any thread. Failures are logged at error level, general category.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/frames/geo_address.h"

enum : uint8_t {
    GEO_TYPE_AREA = 0x50,
    GEO_TYPE_GEOPOLL = 0x51,
    INET_TYPE_REQUEST = 0x28,
    APRS_TYPE_POSITION = 0x40,
    HELLO_TYPE_STRONG = 0x60,
    HELLO_TYPE_WEAK = 0x61,
};

enum : int32_t {
    INET_KIND_WEATHER = 1,
    INET_WEATHER_FORMAT = 2,
    INET_WEATHER_MAX_ENTRIES = 24,
    INET_WEATHER_HEADER_LEN = 18,
    INET_WEATHER_ENTRY_LEN = 7,
    INET_WEATHER_DIR_UNKNOWN = 255,
    HELLO_STRONG_SNR_DB = 3,      // a link this good or better is announced strong
    GEO_ADDRESS_SERIAL_MAX = 12,  // longest serialised address
};

struct geo_area_frame {
    uint8_t type;  // 0x50 or 0x51
    geo_address addr;
};

struct inet_request {
    uint8_t kind;     // 1: weather observation at a position
    uint8_t session;  // 1..254
    uint16_t freshness_s;
    uint8_t params[6];
};

struct inet_weather_header {
    int16_t temp_dc;         // 0.1 degree C
    uint16_t pressure_dhpa;  // 0.1 hPa
    uint8_t wind_kt;
    uint8_t wind_dir;   // 1/256 turn; 255 unknown
    uint32_t obs_time;  // program-epoch seconds
    char grid[7];
};

struct inet_weather_entry {
    uint8_t tag;
    uint16_t value;
    uint8_t data[4];
};

int pack_geo_area(const geo_area_frame *rec, uint8_t *frame);
int pack_geo_geopoll(const geo_area_frame *rec, uint8_t *frame);
int unpack_geo_area(const uint8_t *frame, geo_area_frame *rec);
int unpack_geo_geopoll(const uint8_t *frame, geo_area_frame *rec);

int pack_inet_req(const inet_request *rec, uint8_t *frame);
int unpack_inet_req(const uint8_t *frame, inet_request *rec);
void pack_inet_weather_params(double lat, double lon, uint8_t *out);
void unpack_inet_weather_params(const uint8_t *bytes, double *lat, double *lon);

// Course in whole degrees (any value, brought into 0..359), speed in km/h (clamped 0..254);
// a symbol outside 32..126 goes as '*'.
int pack_aprs_pos(double lat, double lon, int32_t course, int32_t speed, char symbol, bool has_course,
                  uint8_t *frame);
// Every output is optional.
int unpack_aprs_pos(const uint8_t *frame, double *lat, double *lon, int32_t *course, int32_t *speed,
                    char *symbol, bool *has_course);

// Age saturates at 255 minutes, SNR at -128..127 dB.
int pack_hello(const char *callsign, bool strong, bool caps_inet, int32_t age_min, int32_t snr_db,
               uint8_t *frame);
// Outputs after the callsign are optional.
int unpack_hello(const uint8_t *frame, char *callsign, size_t cap, bool *strong, bool *caps_inet,
                 int32_t *age_min, int32_t *snr_db);
void hello_set_other_radio(uint8_t *frame);
bool hello_is_other_radio(const uint8_t *frame);

// Wind direction byte of a direction in degrees (any value; 255 is kept for "unknown"), and the
// degrees of a byte (-1 for unknown).
uint8_t inet_weather_dir_byte(double degrees);
int32_t inet_weather_dir_degrees(uint8_t dir);
// Length written (18 + 7 n), or 0 for a null argument, n above 24, or too little room.
size_t encode_inet_weather_payload(const inet_weather_header *h, const inet_weather_entry *entries, size_t n,
                                   uint8_t *out, size_t cap);
// 0, or -1 for a short or malformed payload; entries (room for 24) only when given.
int decode_inet_weather_payload(const uint8_t *bytes, size_t len, inet_weather_header *h,
                                inet_weather_entry *entries, size_t *n);

// Bytes written (7, 11 or grid length + 4; out needs GEO_ADDRESS_SERIAL_MAX), 0 on failure.
size_t serialize_address(const geo_address *a, uint8_t *out);
// Bytes consumed, or 0 for a short or malformed input; the output is cleared first.
size_t deserialize_address(const uint8_t *bytes, size_t len, geo_address *a);
