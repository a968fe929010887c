/*
 * Converts records to and from bytes: fixed-length frames whose first byte is the type, the
 * weather payload, and the variable-length address. The frame packers clear all ANNOUNCE_FRAME_LEN
 * bytes before filling in fields, so unused bytes go out as zero, and the frame unpackers check
 * the type byte before they write a result. Byte order is mixed: coordinates in frames, the
 * request's freshness and the weather fields are big-endian, while radii and serialised addresses
 * are little-endian. The other-radio flag of a hello is added to a frame that pack_hello has
 * already built, since packing clears it.
 */
#include "daemon/frames/geo_frame.h"

#include <cmath>
#include <cstring>

#include "common/log.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/frame_bytes.h"

namespace {

constexpr double k_u24 = 16777215.0;  // full scale of the compact coordinates
// Full scale is the same on both sides of zero, so -8388608 is not produced by put_s24.
constexpr double k_s24 = 8388607.0;   // full scale of the signed coordinates
constexpr int32_t k_lat_e7_max = 900000000;
constexpr int32_t k_lon_e7_max = 1800000000;

// Up to n characters of a text, zero-padded to n bytes.
void put_text(uint8_t *p, const char *text, size_t n) {
    std::memset(p, 0, n);
    // strnlen stops at n, so the source may lack a terminator. A text of n or more characters
    // fills the field and leaves no zero byte after it.
    std::memcpy(p, text, strnlen(text, n));
}

// Compact coordinate of a value in 1e-7 degree on a span of +-limit degrees.
uint32_t compact_coord(int32_t e7, int32_t e7_max, double limit) {
    // e7_max and limit must describe the same bound, 900000000 with 90.0 or 1800000000 with 180.0.
    // Values beyond it stick to the ends of the scale instead of wrapping.
    if (e7 < -e7_max) return 0;
    if (e7 > e7_max) return 0xFFFFFF;
    // Maps -limit..+limit onto 0..16777215. Latitude 0 gives 8388607.5, rounded to 8388608, which
    // unpacks as 54 units of 1e-7 degree; one step of latitude is about 1.2 m.
    return uint32_t(std::round((e7 / 1e7 + limit) / (2 * limit) * k_u24));
}

int32_t compact_coord_e7(uint32_t v, double limit) {
    return int32_t(std::lround((v * (2 * limit) / k_u24 - limit) * 1e7));
}

// Shared by the area and geopoll packers. The type byte is copied from rec->type, so the caller
// sets 0x50 or 0x51 to suit the unpacker that will read it. On an unknown address type the frame
// has already been cleared and partly written, so its contents count only when the result is 0.
int pack_compact(const geo_area_frame *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    const geo_address &a = rec->addr;
    frame[0] = rec->type;
    frame[1] = uint8_t(a.type);
    switch (a.type) {
        case GEO_ADDR_CALLSIGN:
            std::memcpy(frame + 2, a.callsign, 6);
            // Returns before the radius is stored, so bytes 8 and 9 stay zero for a callsign
            // address.
            return 0;
        case GEO_ADDR_LATLON:
            put_be24(frame + 2, compact_coord(a.lat_e7, k_lat_e7_max, 90.0));
            put_be24(frame + 5, compact_coord(a.lon_e7, k_lon_e7_max, 180.0));
            break;
        case GEO_ADDR_GRID:
            // Bytes 2..7 have room for six characters; a seventh character of the grid is not
            // sent.
            put_text(frame + 2, a.grid, 6);
            break;
        default:
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "compact addr: unknown type %d", int(a.type));
            return -1;
    }
    put_le16(frame + 8, a.radius_km);
    return 0;
}

int unpack_compact(const uint8_t *frame, geo_area_frame *rec, uint8_t type, const char *name) {
    if (!frame || !rec) return -1;
    if (frame[0] != type) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s type mismatch: 0x%02X", name, frame[0]);
        return -1;
    }
    // Built in a local and copied out at the end, so a failed call leaves the caller's record as
    // it was.
    geo_address a{};
    a.type = frame[1];
    switch (a.type) {
        case GEO_ADDR_CALLSIGN:
            std::memcpy(a.callsign, frame + 2, 6);
            break;
        case GEO_ADDR_LATLON:
            a.lat_e7 = compact_coord_e7(get_be24(frame + 2), 90.0);
            a.lon_e7 = compact_coord_e7(get_be24(frame + 5), 180.0);
            a.radius_km = get_le16(frame + 8);
            break;
        case GEO_ADDR_GRID:
            // The field may arrive with no zero byte; the cleared 8-byte grid supplies the
            // terminator.
            std::memcpy(a.grid, frame + 2, 6);
            a.radius_km = get_le16(frame + 8);
            break;
        default:
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "compact addr: unknown type %d", int(a.type));
            return -1;
    }
    rec->type = frame[0];
    rec->addr = a;
    return 0;
}

// Signed 24-bit coordinate: degrees scaled to +-8388607 over +-limit, toward zero.
void put_s24(uint8_t *p, double deg, double limit) {
    int32_t v;
    if (deg > limit)
        v = int32_t(k_s24);
    else if (deg < -limit)
        v = -int32_t(k_s24);
    else
        v = int32_t(std::trunc(deg * k_s24 / limit));
    // The mask keeps the low 24 bits of the two's complement value. On the 90 degree scale 45
    // gives 4194303 (0x3FFFFF) and -45 gives 0xC00001.
    put_be24(p, uint32_t(v) & 0xFFFFFF);
}

double get_s24(const uint8_t *p, double limit) {
    uint32_t u = get_be24(p);
    // Bit 23 is the sign, so a set bit fills the top byte with ones: 0xC00001 becomes 0xFFC00001,
    // which is -4194303.
    int32_t v = (u & 0x800000) ? int32_t(u | 0xFF000000u) : int32_t(u);
    return v * limit / k_s24;
}

// Stores a value only when the caller wants it. T is deduced from both arguments and must agree,
// which is why callers cast bytes to int32_t, char or bool first.
template <typename T>
void put_opt(T *out, T v) {
    if (out) *out = v;
}

}  // namespace

int pack_geo_area(const geo_area_frame *rec, uint8_t *frame) { return pack_compact(rec, frame); }
int pack_geo_geopoll(const geo_area_frame *rec, uint8_t *frame) { return pack_compact(rec, frame); }
int unpack_geo_area(const uint8_t *frame, geo_area_frame *rec) {
    return unpack_compact(frame, rec, GEO_TYPE_AREA, "GEO AREA");
}
int unpack_geo_geopoll(const uint8_t *frame, geo_area_frame *rec) {
    return unpack_compact(frame, rec, GEO_TYPE_GEOPOLL, "GEO GEOPOLL");
}

int pack_inet_req(const inet_request *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = INET_TYPE_REQUEST;
    frame[1] = rec->kind;
    frame[2] = rec->session;
    put_be16(frame + 3, rec->freshness_s);
    // The six bytes are copied without being interpreted; for a weather request they are what
    // pack_inet_weather_params writes.
    std::memcpy(frame + 5, rec->params, 6);
    return 0;
}

int unpack_inet_req(const uint8_t *frame, inet_request *rec) {
    if (!frame || !rec) return -1;
    if (frame[0] != INET_TYPE_REQUEST) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "INET_REQ type mismatch: 0x%02X", frame[0]);
        return -1;
    }
    inet_request r{};
    r.kind = frame[1];
    r.session = frame[2];
    r.freshness_s = get_be16(frame + 3);
    std::memcpy(r.params, frame + 5, 6);
    *rec = r;
    return 0;
}

void pack_inet_weather_params(double lat, double lon, uint8_t *out) {
    if (!out) return;
    put_s24(out, lat, 90.0);
    put_s24(out + 3, lon, 180.0);
}

void unpack_inet_weather_params(const uint8_t *bytes, double *lat, double *lon) {
    if (!bytes) return;
    put_opt(lat, get_s24(bytes, 90.0));
    put_opt(lon, get_s24(bytes + 3, 180.0));
}

int pack_aprs_pos(double lat, double lon, int32_t course, int32_t speed, char symbol, bool has_course,
                  uint8_t *frame) {
    if (!frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = APRS_TYPE_POSITION;
    put_s24(frame + 1, lat, 90.0);
    put_s24(frame + 4, lon, 180.0);
    // In C++ the remainder keeps the sign of the course, so 360 is added before the second
    // remainder: -90 becomes 270.
    const int32_t c = ((course % 360) + 360) % 360;
    // Stored in steps of 2 degrees, odd values rounded up: 271 gives 136, read back as 272. 359
    // gives 180, a full turn, which the reader brings back to 0.
    frame[7] = uint8_t((c + 1) / 2);
    frame[8] = uint8_t(speed < 0 ? 0 : (speed > 254 ? 254 : speed));
    frame[9] = (symbol >= 32 && symbol <= 126) ? uint8_t(symbol) : uint8_t('*');
    // Only the flag says whether the course counts; byte 7 is filled either way.
    frame[10] = has_course ? 1 : 0;
    return 0;
}

int unpack_aprs_pos(const uint8_t *frame, double *lat, double *lon, int32_t *course, int32_t *speed,
                    char *symbol, bool *has_course) {
    if (!frame) return -1;
    if (frame[0] != APRS_TYPE_POSITION) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "APRS/POS type mismatch: 0x%02X", frame[0]);
        return -1;
    }
    put_opt(lat, get_s24(frame + 1, 90.0));
    put_opt(lon, get_s24(frame + 4, 180.0));
    put_opt(course, int32_t(frame[7] % 180) * 2);
    put_opt(speed, int32_t(frame[8]));
    put_opt(symbol, char(frame[9]));
    put_opt(has_course, bool(frame[10] & 1));
    return 0;
}

int pack_hello(const char *callsign, bool strong, bool caps_inet, int32_t age_min, int32_t snr_db,
               uint8_t *frame) {
    if (!callsign || !frame) return -1;
    uint8_t packed[6];
    // Packing the callsign comes before the frame is cleared, so a refused callsign leaves the
    // frame untouched.
    if (!callsign_compress(callsign, packed)) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = strong ? HELLO_TYPE_STRONG : HELLO_TYPE_WEAK;
    std::memcpy(frame + 1, packed, 6);
    frame[7] = uint8_t(age_min < 0 ? 0 : (age_min > 255 ? 255 : age_min));
    // A negative SNR is stored as two's complement: -12 goes out as 0xF4, and the reader needs its
    // int8_t cast to get -12 back.
    frame[8] = uint8_t(int8_t(snr_db < -128 ? -128 : (snr_db > 127 ? 127 : snr_db)));
    // Byte 9 holds flags: bit 0 for internet, bit 1 for the other radio. It is written whole here,
    // so hello_set_other_radio must run after this function.
    frame[9] = caps_inet ? 1 : 0;
    return 0;
}

int unpack_hello(const uint8_t *frame, char *callsign, size_t cap, bool *strong, bool *caps_inet,
                 int32_t *age_min, int32_t *snr_db) {
    if (!frame || !callsign) return -1;
    if (frame[0] != HELLO_TYPE_STRONG && frame[0] != HELLO_TYPE_WEAK) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "HELLO type mismatch: 0x%02X", frame[0]);
        return -1;
    }
    // Unpacked before the optional outputs are stored, so a bad callsign leaves those unchanged.
    if (!callsign_decompress(frame + 1, callsign, cap)) return -1;
    put_opt(strong, frame[0] == HELLO_TYPE_STRONG);
    put_opt(caps_inet, bool(frame[9] & 1));
    put_opt(age_min, int32_t(frame[7]));
    put_opt(snr_db, int32_t(int8_t(frame[8])));
    return 0;
}

void hello_set_other_radio(uint8_t *frame) {
    // The frame type is not checked, so pass only hello frames: in an APRS position frame byte 9
    // is the symbol.
    if (frame) frame[9] |= 2;
}

bool hello_is_other_radio(const uint8_t *frame) {
    // The family test is needed because bit 1 of byte 9 means something else in other frames.
    return frame && announce_family(frame[0]) == ANNOUNCE_FAMILY_HELLO && (frame[9] & 2);
}

uint8_t inet_weather_dir_byte(double degrees) {
    if (!std::isfinite(degrees)) return INET_WEATHER_DIR_UNKNOWN;
    double d = std::fmod(degrees, 360.0);
    // fmod keeps the sign of its argument, so negative directions are moved up by a turn: -90
    // becomes 270.
    if (d < 0) d += 360.0;
    const int v = int(d * 256.0 / 360.0);
    // 359 degrees scales to 255, which would read as unknown, so it is lowered to 254. The test
    // also catches 256, which a tiny negative angle gives when adding 360 rounds to exactly 360.0.
    return uint8_t(v >= INET_WEATHER_DIR_UNKNOWN ? INET_WEATHER_DIR_UNKNOWN - 1 : v);
}

int32_t inet_weather_dir_degrees(uint8_t dir) {
    // Adding 128, half the divisor, rounds to the nearest degree: 64 gives 90 and 254 gives 357.
    return dir == INET_WEATHER_DIR_UNKNOWN ? -1 : (int32_t(dir) * 360 + 128) / 256;
}

size_t encode_inet_weather_payload(const inet_weather_header *h, const inet_weather_entry *entries, size_t n,
                                   uint8_t *out, size_t cap) {
    if (!h || !out || n > INET_WEATHER_MAX_ENTRIES || (n > 0 && !entries)) return 0;
    const size_t len = INET_WEATHER_HEADER_LEN + INET_WEATHER_ENTRY_LEN * n;
    // Room for the whole payload is checked before the first write, so a refusal leaves the buffer
    // unchanged. The largest payload, with 24 entries, takes 186 bytes.
    if (cap < len) return 0;
    out[0] = INET_WEATHER_FORMAT;
    out[1] = uint8_t(n);
    // The cast keeps the bit pattern of a negative temperature: -5.5 degrees is -55, sent as
    // 0xFFC9, and the decoder casts back to int16_t.
    put_be16(out + 2, uint16_t(h->temp_dc));
    put_be16(out + 4, h->pressure_dhpa);
    out[6] = h->wind_kt;
    out[7] = h->wind_dir;
    put_be32(out + 8, h->obs_time);
    put_text(out + 12, h->grid, 6);
    for (size_t i = 0; i < n; i++) {
        uint8_t *e = out + INET_WEATHER_HEADER_LEN + INET_WEATHER_ENTRY_LEN * i;
        e[0] = entries[i].tag;
        put_be16(e + 1, entries[i].value);
        std::memcpy(e + 3, entries[i].data, 4);
    }
    return len;
}

int decode_inet_weather_payload(const uint8_t *bytes, size_t len, inet_weather_header *h,
                                inet_weather_entry *entries, size_t *n) {
    // The header length is verified before the entry count in byte 1 is read.
    if (!bytes || !h || !n || len < size_t(INET_WEATHER_HEADER_LEN)) return -1;
    const size_t count = bytes[1];
    if (bytes[0] != INET_WEATHER_FORMAT || count > INET_WEATHER_MAX_ENTRIES) return -1;
    // Bytes beyond the counted entries are accepted and ignored.
    if (len < INET_WEATHER_HEADER_LEN + INET_WEATHER_ENTRY_LEN * count) return -1;
    inet_weather_header r{};
    r.temp_dc = int16_t(get_be16(bytes + 2));
    r.pressure_dhpa = get_be16(bytes + 4);
    r.wind_kt = bytes[6];
    r.wind_dir = bytes[7];
    r.obs_time = get_be32(bytes + 8);
    // Six bytes go into a zeroed seven-byte field, so the grid is terminated.
    std::memcpy(r.grid, bytes + 12, 6);
    *h = r;
    // With null entries the loop is skipped, but the header and the count are still returned.
    for (size_t i = 0; entries && i < count; i++) {
        const uint8_t *e = bytes + INET_WEATHER_HEADER_LEN + INET_WEATHER_ENTRY_LEN * i;
        entries[i].tag = e[0];
        entries[i].value = get_be16(e + 1);
        std::memcpy(entries[i].data, e + 3, 4);
    }
    *n = count;
    return 0;
}

size_t serialize_address(const geo_address *a, uint8_t *out) {
    if (!a || !out) return 0;
    switch (a->type) {
        case GEO_ADDR_CALLSIGN:
            out[0] = 0;
            std::memcpy(out + 1, a->callsign, 6);
            return 7;
        case GEO_ADDR_LATLON:
            out[0] = 1;
            put_le32(out + 1, uint32_t(a->lat_e7));
            put_le32(out + 5, uint32_t(a->lon_e7));
            put_le16(out + 9, a->radius_km);
            return 11;
        case GEO_ADDR_GRID: {
            // A grid is stored as tag, text, zero byte and radius, so "JO65" takes 1 + 4 + 1 + 2 =
            // 8 bytes.
            const size_t n = strnlen(a->grid, 7);
            out[0] = 2;
            std::memcpy(out + 1, a->grid, n);
            out[1 + n] = 0;
            put_le16(out + 2 + n, a->radius_km);
            return n + 4;
        }
        default:
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "Unknown address type: %d", int(a->type));
            return 0;
    }
}

size_t deserialize_address(const uint8_t *bytes, size_t len, geo_address *a) {
    if (!a) return 0;
    *a = geo_address{};
    // A failed call leaves a cleared record, whose type 0 looks like a callsign address; judge
    // success by the returned length.
    if (!bytes || len < 1) return 0;
    switch (bytes[0]) {
        case GEO_ADDR_CALLSIGN:
            if (len < 7) return 0;
            a->type = GEO_ADDR_CALLSIGN;
            std::memcpy(a->callsign, bytes + 1, 6);
            return 7;
        case GEO_ADDR_LATLON:
            if (len < 11) return 0;
            a->type = GEO_ADDR_LATLON;
            a->lat_e7 = int32_t(get_le32(bytes + 1));
            a->lon_e7 = int32_t(get_le32(bytes + 5));
            a->radius_km = get_le16(bytes + 9);
            return 11;
        case GEO_ADDR_GRID: {
            // Counts the characters before the zero byte, at most 7 and without reading past len.
            // An eighth non-zero character is refused, so the copy leaves a terminator in the
            // 8-byte grid.
            size_t n = 0;
            while (n < 7 && 1 + n < len && bytes[1 + n] != 0) n++;
            // The text ends at a zero byte inside the input, followed by the two radius bytes.
            if (1 + n >= len || bytes[1 + n] != 0 || n + 4 > len) return 0;
            a->type = GEO_ADDR_GRID;
            std::memcpy(a->grid, bytes + 1, n);
            a->radius_km = get_le16(bytes + 2 + n);
            return n + 4;
        }
        default:
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "Unknown address type: %d", int(bytes[0]));
            return 0;
    }
}
