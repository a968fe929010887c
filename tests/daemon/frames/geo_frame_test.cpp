// Geo area and geopoll frames, internet requests, APRS positions, hellos, the weather payload
// and the serialised address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_frame.h"
#include "tests/support/test_log.h"

namespace {

// The most significant byte comes first. The result is not sign-extended, so a negative 24-bit
// value shows as its bit pattern: -8388607 reads as 0x800001.
uint32_t be24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

TEST(GeoFrame, CompactCoordinates) {
    // Latitude and longitude are each scaled from their full range to 0..0xFFFFFF. Latitude 0 is
    // 90 / 180 * 16777215 = 8388607.5, which rounds up to 0x800000.
    struct {
        double lat, lon;
        uint32_t clat, clon;
    } cases[] = {
        {-90.0, -180.0, 0x000000, 0x000000},
        {0.0, 0.0, 0x800000, 0x800000},  // 8388607.5 rounds away from zero
        {90.0, 180.0, 0xFFFFFF, 0xFFFFFF},
        {95.0, 181.0, 0xFFFFFF, 0xFFFFFF},
    };
    for (const auto &c : cases) {
        geo_area_frame rec{GEO_TYPE_AREA, geo_address_from_latlon(c.lat, c.lon, 25)};
        if (c.lat > 90) {  // beyond the globe, past what the constructor clamps
            // Written straight into the record so the packer's own clamp is tested. Both values
            // still fit in an int32_t.
            rec.addr.lat_e7 = 950000000;
            rec.addr.lon_e7 = 1810000000;
        }
        uint8_t f[11];
        ASSERT_EQ(0, pack_geo_area(&rec, f));
        // Byte 1 holds the address type, bytes 2 to 4 the latitude, 5 to 7 the longitude, and the
        // radius starts at byte 8 with its low byte.
        EXPECT_EQ(1, f[1]);
        EXPECT_EQ(c.clat, be24(f + 2)) << c.lat;
        EXPECT_EQ(c.clon, be24(f + 5)) << c.lon;
        EXPECT_EQ(25, f[8]);
    }
    geo_area_frame rec{GEO_TYPE_GEOPOLL, geo_address_from_latlon(51.477, -0.0015, 300)}, back{};
    uint8_t f[11];
    ASSERT_EQ(0, pack_geo_geopoll(&rec, f));
    ASSERT_EQ(0, unpack_geo_geopoll(f, &back));
    // A latitude step is about 107 units of 1e-7 degree and a longitude step about 215. Rounding
    // to the nearest step errs by at most half of that, 54 and 108, hence the tolerances of 60 and
    // 120.
    EXPECT_NEAR(rec.addr.lat_e7, back.addr.lat_e7, 60);  // 180 / 2^24 degree steps
    EXPECT_NEAR(rec.addr.lon_e7, back.addr.lon_e7, 120);
    EXPECT_EQ(300, back.addr.radius_km);
    // Both frames have the same layout, so the type byte alone stops a geopoll from being read as
    // an area.
    EXPECT_EQ(-1, unpack_geo_area(f, &back));
    EXPECT_EQ("GEO AREA type mismatch: 0x51", test_log_take(LOG_ERROR));
}

TEST(GeoFrame, CompactCallsignAndGrid) {
    uint8_t f[11];
    geo_area_frame rec{GEO_TYPE_AREA, geo_address_geocast()}, back{};
    ASSERT_EQ(0, pack_geo_area(&rec, f));
    ASSERT_EQ(0, unpack_geo_area(f, &back));
    EXPECT_TRUE(geo_address_is_geocast(&back.addr));
    rec.addr = geo_address_from_grid("JO62qn4", 77);  // 6 characters travel
    ASSERT_EQ(0, pack_geo_area(&rec, f));
    // The six characters fill their field with no closing zero, so they are compared as bytes; the
    // unpacker adds the zero that makes back.addr.grid a string.
    EXPECT_EQ(0, std::memcmp(f + 2, "JO62qn", 6));
    ASSERT_EQ(0, unpack_geo_area(f, &back));
    EXPECT_STREQ("JO62qn", back.addr.grid);
    EXPECT_EQ(77, back.addr.radius_km);
    rec.addr.type = 3;
    EXPECT_EQ(-1, pack_geo_area(&rec, f));
    EXPECT_EQ("compact addr: unknown type 3", test_log_take(LOG_ERROR));
    // Only the address type is changed, so the frame type still passes and the refusal comes from
    // the address decoder.
    f[1] = 4;
    EXPECT_EQ(-1, unpack_geo_area(f, &back));
    EXPECT_EQ("compact addr: unknown type 4", test_log_take(LOG_ERROR));
    EXPECT_EQ(77, back.addr.radius_km);
}

TEST(GeoFrame, InternetRequestAndWeatherParams) {
    inet_request rq{INET_KIND_WEATHER, 17, 1800, {}}, back{};
    pack_inet_weather_params(45.0, -91.0, rq.params);
    // 45 / 90 * 8388607 is 4194303.5. This format drops the fraction, unlike the compact address,
    // which rounds it, so the two must not share a conversion.
    EXPECT_EQ(0x3FFFFFu, be24(rq.params));  // 4194303.5 toward zero
    uint8_t f[11];
    ASSERT_EQ(0, pack_inet_req(&rq, f));
    EXPECT_EQ(0x28, f[0]);
    // The freshness of 1800 seconds is 0x0708, stored high byte first in bytes 3 and 4.
    EXPECT_EQ(0x07, f[3]);
    EXPECT_EQ(0x08, f[4]);
    ASSERT_EQ(0, unpack_inet_req(f, &back));
    EXPECT_EQ(17, back.session);
    EXPECT_EQ(1800, back.freshness_s);
    double lat = 0, lon = 0;
    unpack_inet_weather_params(back.params, &lat, &lon);
    EXPECT_NEAR(45.0, lat, 1e-5);
    EXPECT_NEAR(-91.0, lon, 3e-5);  // steps of 180 / 8388607 degree
    // Either output may be null when the caller needs only the other.
    unpack_inet_weather_params(back.params, nullptr, &lon);
    f[0] = 0x29;
    EXPECT_EQ(-1, unpack_inet_req(f, &back));
    EXPECT_EQ("INET_REQ type mismatch: 0x29", test_log_take(LOG_ERROR));
}

TEST(GeoFrame, AprsPosition) {
    // Courses are brought into 0..359 and stored in steps of 2 degrees, halves rounding up. So -10
    // becomes 350 and is stored as 175, while 359 gives 179.5, is stored as 180 and reads back as
    // 0 rather than 360.
    struct {
        int32_t course;
        uint8_t stored;
        int32_t read;
    } courses[] = {{-10, 175, 350}, {359, 180, 0}, {0, 0, 0}, {721, 1, 2}, {90, 45, 90}};
    for (const auto &c : courses) {
        uint8_t f[11];
        ASSERT_EQ(0, pack_aprs_pos(45.0, 7.5, c.course, 30, '>', true, f));
        EXPECT_EQ(c.stored, f[7]) << c.course;
        int32_t course = -1;
        ASSERT_EQ(0, unpack_aprs_pos(f, nullptr, nullptr, &course, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.read, course) << c.course;
    }
    uint8_t f[11];
    ASSERT_EQ(0, pack_aprs_pos(91.0, -181.0, 0, 300, '\x7f', false, f));
    // 91 and -181 are clamped to 90 and -180, which are plus and minus 8388607 steps. The scale is
    // symmetric, so the limits decode to exactly 90 and -180 below.
    EXPECT_EQ(0x7FFFFFu, be24(f + 1));
    EXPECT_EQ(0x800001u, be24(f + 4));
    // The speed saturates at 254, not 255, and a negative speed becomes 0 further down.
    EXPECT_EQ(254, f[8]);
    // A symbol outside the printable range is replaced by an asterisk.
    EXPECT_EQ('*', f[9]);
    double lat, lon;
    int32_t speed;
    char sym;
    // Starts as the opposite of the expected value, so the check proves that the unpacker wrote
    // it.
    bool has = true;
    ASSERT_EQ(0, unpack_aprs_pos(f, &lat, &lon, nullptr, &speed, &sym, &has));
    EXPECT_DOUBLE_EQ(90.0, lat);
    EXPECT_DOUBLE_EQ(-180.0, lon);
    EXPECT_EQ(254, speed);
    EXPECT_FALSE(has);
    ASSERT_EQ(0, pack_aprs_pos(0, 0, 0, -5, '/', true, f));
    EXPECT_EQ(0, f[8]);
    f[0] = 0x41;
    EXPECT_EQ(-1, unpack_aprs_pos(f, &lat, &lon, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("APRS/POS type mismatch: 0x41", test_log_take(LOG_ERROR));
}

TEST(GeoFrame, Hello) {
    uint8_t f[11];
    ASSERT_EQ(0, pack_hello("G4ABC", false, true, 300, -130, f));
    EXPECT_EQ(HELLO_TYPE_WEAK, f[0]);
    // Age and SNR saturate instead of wrapping: 300 would otherwise become 44, and -130 would turn
    // into +126.
    EXPECT_EQ(255, f[7]);
    EXPECT_EQ(int8_t(-128), int8_t(f[8]));
    EXPECT_FALSE(hello_is_other_radio(f));
    hello_set_other_radio(f);
    EXPECT_TRUE(hello_is_other_radio(f));
    char call[16];
    bool strong = true, inet = false;
    int32_t age = 0, snr = 0;
    // Runs after the other-radio mark was set, which shows that the mark disturbs none of the
    // other fields.
    ASSERT_EQ(0, unpack_hello(f, call, sizeof call, &strong, &inet, &age, &snr));
    EXPECT_STREQ("G4ABC", call);
    EXPECT_FALSE(strong);
    EXPECT_TRUE(inet);
    EXPECT_EQ(255, age);
    EXPECT_EQ(-128, snr);
    ASSERT_EQ(0, pack_hello("G4ABC", true, false, 12, 200, f));
    EXPECT_EQ(HELLO_TYPE_STRONG, f[0]);
    EXPECT_EQ(127, int8_t(f[8]));
    ASSERT_EQ(0, unpack_hello(f, call, sizeof call, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, pack_hello("0CQCQCQ", true, false, 0, 0, f));
    // "G4ABC" needs 6 bytes with its closing zero, so a buffer of 4 is refused rather than given a
    // shortened callsign.
    EXPECT_EQ(-1, unpack_hello(f, call, 4, nullptr, nullptr, nullptr, nullptr));  // no room
    hello_set_other_radio(f);
    f[0] = 0x62;  // family 6, not a hello
    EXPECT_EQ(-1, unpack_hello(f, call, sizeof call, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("HELLO type mismatch: 0x62", test_log_take(LOG_ERROR));
    // The mark test accepts a wider set of type bytes than the unpacker: 0x62 is refused as a
    // hello yet still reads as marked, while 0x50 below does not.
    EXPECT_TRUE(hello_is_other_radio(f));
    f[0] = 0x50;
    EXPECT_FALSE(hello_is_other_radio(f));
}

TEST(GeoFrame, WeatherPayload) {
    inet_weather_header h{-123, 10132, 14, inet_weather_dir_byte(270.0), 0x01020304, "JO62qn"}, back{};
    std::vector<inet_weather_entry> entries(24, inet_weather_entry{7, 0xBEEF, {1, 2, 3, 4}});
    // An 18-byte header plus 7 bytes per entry: one for the first field, two for value and four
    // for data. There is room for 25 entries, one above the limit of 24, so refusing 25 cannot be
    // put down to a lack of space.
    std::vector<uint8_t> out(18 + 7 * 25);
    EXPECT_EQ(18u, encode_inet_weather_payload(&h, nullptr, 0, out.data(), out.size()));
    EXPECT_EQ(2, out[0]);
    // The temperature of -123 is 0xFF85 in 16-bit two's complement, stored high byte first.
    EXPECT_EQ(0xFF, out[2]);
    EXPECT_EQ(0x85, out[3]);
    EXPECT_EQ(0, std::memcmp(out.data() + 12, "JO62qn", 6));
    // Starts at a value that is not the answer, so the decoder has to write the zero itself.
    size_t n = 99;
    ASSERT_EQ(0, decode_inet_weather_payload(out.data(), 18, &back, nullptr, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(-123, back.temp_dc);
    EXPECT_EQ(0x01020304u, back.obs_time);
    EXPECT_STREQ("JO62qn", back.grid);
    EXPECT_EQ(270, inet_weather_dir_degrees(back.wind_dir));

    const size_t len = encode_inet_weather_payload(&h, entries.data(), 24, out.data(), out.size());
    ASSERT_EQ(18u + 7 * 24, len);
    std::vector<inet_weather_entry> got(24);
    ASSERT_EQ(0, decode_inet_weather_payload(out.data(), len, &back, got.data(), &n));
    EXPECT_EQ(24u, n);
    EXPECT_EQ(0xBEEF, got[23].value);
    EXPECT_EQ(4, got[23].data[3]);
    EXPECT_EQ(-1, decode_inet_weather_payload(out.data(), len - 1, &back, got.data(), &n));
    EXPECT_EQ(-1, decode_inet_weather_payload(out.data(), 17, &back, nullptr, &n));
    // Sets the entry count to 25. The buffer is long enough for that many, so it is the limit on
    // entries that refuses it.
    out[1] = 25;
    EXPECT_EQ(-1, decode_inet_weather_payload(out.data(), out.size(), &back, nullptr, &n));
    // The count is put back to 0 first, leaving the wrong first byte as the only reason for the
    // refusal.
    out[1] = 0;
    out[0] = 3;
    EXPECT_EQ(-1, decode_inet_weather_payload(out.data(), 18, &back, nullptr, &n));
    entries.push_back(entries[0]);
    EXPECT_EQ(0u, encode_inet_weather_payload(&h, entries.data(), 25, out.data(), out.size()));
    // One entry needs 18 + 7 = 25 bytes, one more than the 24 offered. Nothing fits partly: the
    // encoder returns 0.
    EXPECT_EQ(0u, encode_inet_weather_payload(&h, entries.data(), 1, out.data(), 24));
    EXPECT_EQ(0u, encode_inet_weather_payload(&h, nullptr, 1, out.data(), out.size()));
}

TEST(GeoFrame, WindDirection) {
    // A step is 360 / 256 degrees, so 90 becomes 64, and -90 wraps to 270 and becomes 192. The
    // byte 255 is kept for an unknown direction, so 359.9, which comes to 255.9, is held at 254
    // instead of reading as unknown or wrapping to north.
    struct {
        double deg;
        uint8_t byte;
    } cases[] = {{0, 0}, {90, 64}, {359, 254}, {359.9, 254}, {360, 0}, {-90, 192}, {450, 64}, {358.5, 254}};
    for (const auto &c : cases) EXPECT_EQ(c.byte, inet_weather_dir_byte(c.deg)) << c.deg;
    EXPECT_EQ(INET_WEATHER_DIR_UNKNOWN, inet_weather_dir_byte(NAN));
    EXPECT_EQ(-1, inet_weather_dir_degrees(255));
    EXPECT_EQ(357, inet_weather_dir_degrees(254));
}

TEST(GeoFrame, SerialisedAddress) {
    const geo_address cases[] = {geo_address_from_callsign("W1AW"),
                                 geo_address_from_latlon(-33.5, 151.25, 900),
                                 geo_address_from_grid("JO62qn1", 12), geo_address_from_grid("", 3)};
    // The type byte is followed by 6 callsign bytes, or by two 4-byte coordinates and a 2-byte
    // radius, or by the grid, its closing zero and the radius. An empty grid is therefore 1 + 0 +
    // 1 + 2 = 4 bytes.
    const size_t lengths[] = {7, 11, 11, 4};
    for (int i = 0; i < 4; i++) {
        uint8_t buf[GEO_ADDRESS_SERIAL_MAX];
        ASSERT_EQ(lengths[i], serialize_address(&cases[i], buf)) << i;
        geo_address back;
        ASSERT_EQ(lengths[i], deserialize_address(buf, lengths[i], &back)) << i;
        EXPECT_STREQ(geo_address_to_string(&cases[i]), std::string(geo_address_to_string(&back)).c_str());
        // One byte too few makes the whole address fail with 0, so the caller can tell a cut-off
        // address from a complete one by the returned length.
        EXPECT_EQ(0u, deserialize_address(buf, lengths[i] - 1, &back)) << i;
        EXPECT_EQ(0u, back.type);  // cleared first
    }
    // A 7-character grid with no zero byte after it is refused.
    const uint8_t no_zero[] = {2, 'J', 'O', '6', '2', 'q', 'n', '1', 'X', 5, 0};
    geo_address back;
    EXPECT_EQ(0u, deserialize_address(no_zero, sizeof no_zero, &back));
    // Seven bytes would be enough for a callsign address, so the unknown type is the reason for
    // the refusal, not the length.
    const uint8_t odd[] = {9, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0u, deserialize_address(odd, sizeof odd, &back));
    EXPECT_EQ("Unknown address type: 9", test_log_take(LOG_ERROR));
    geo_address bad = cases[0];
    bad.type = 5;
    uint8_t buf[GEO_ADDRESS_SERIAL_MAX];
    // Writing refuses an unknown type as reading does, with 0 meaning that no bytes were produced.
    EXPECT_EQ(0u, serialize_address(&bad, buf));
}

}  // namespace
