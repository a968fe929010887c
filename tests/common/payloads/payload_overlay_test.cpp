/*
 * Checks the overlay object codec: exact bytes, value scaling, full round trips, refusals and
 * limits. The encode helper turns a list of objects into a payload of exact size, which tests then
 * compare, decode, cut short or patch at known offsets. Byte 0 is the format, byte 1 the object
 * count, and the first object starts at byte 2. Both directions return a count or length when they
 * succeed and -1 when they refuse.
 */
#include "common/payloads/payload_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// All other members start at zero, so tests set only what they are about and the byte offsets stay
// predictable.
overlay_object live_point() {
    overlay_object o{};
    o.shape = OVERLAY_POINT;
    o.symbol = 'A';
    return o;
}

Bytes encode(const std::vector<overlay_object> &objs) {
    Bytes out(70 * 300);
    int n = overlay_encode(objs.data(), (int)objs.size(), out.data(), out.size());
    EXPECT_GT(n, 0);
    // EXPECT_GT does not stop the helper, so a result of -1 gets here. Without the guard it would
    // convert to a huge size in resize.
    out.resize(n > 0 ? n : 0);
    return out;
}

TEST(PayloadOverlay, LivePointExactBytes) {
    overlay_object o = live_point();
    o.obj_id = 1;
    o.radius_m = 25;
    o.color = 2;
    Bytes b = encode({o});
    // After format, count and shape come the id with its highest byte first, three bytes each for
    // latitude and longitude, colour, symbol and radius. The radius counts tens of metres: 25
    // becomes 2.5, rounds to 3 and decodes as 30.
    Bytes expect = {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0, 0,
                    0,    0,    0,    0x02, 0x41, 0x00, 0x03, 0, 0, 0};
    EXPECT_EQ(b, expect);
    overlay_object d;
    ASSERT_EQ(overlay_decode(b.data(), b.size(), &d, 1), 1);
    EXPECT_EQ(d.radius_m, 30.0);
    EXPECT_EQ(d.symbol, 'A');
    EXPECT_EQ(d.color, 2);
}

// Coordinate, bearing, course and speed scaling, each against its bytes.
TEST(PayloadOverlay, ScalingTable) {
    struct Case {
        const char *name;
        void (*edit)(overlay_object &);
        size_t at;
        Bytes expect;
    };
    // Latitude 90 maps to 0x7FFFFF and -90 to its exact negative, 0x800001. Longitude spreads the
    // same range over 180 degrees. Offsets count from the start of the payload, so 7 is latitude
    // and 15 the first byte after the symbol.
    const Case cases[] = {
        {"lat 90", [](overlay_object &o) { o.lat = 90; }, 7, {0x7F, 0xFF, 0xFF}},
        {"lat -90", [](overlay_object &o) { o.lat = -90; }, 7, {0x80, 0x00, 0x01}},
        {"lat 95 clamps", [](overlay_object &o) { o.lat = 95; }, 7, {0x7F, 0xFF, 0xFF}},
        {"lat nan is 0", [](overlay_object &o) { o.lat = NAN; }, 7, {0, 0, 0}},
        {"lon 180", [](overlay_object &o) { o.lon = 180; }, 10, {0x7F, 0xFF, 0xFF}},
        {"bearing -90",
         [](overlay_object &o) {
             o.shape = OVERLAY_VECTOR;
             // Bearings are stored in tenths of a degree after wrapping: -90 becomes 270, then
             // 2700, which is 0x0A8C.
             o.brg = -90;
         },
         15,
         {0x0A, 0x8C}},
        {"bearing 359.96",
         [](overlay_object &o) {
             o.shape = OVERLAY_VECTOR;
             // 3599.6 tenths round up to 3600, a full turn, which has to wrap to 0 after the
             // rounding as well.
             o.brg = 359.96;
         },
         15,
         {0, 0}},
        {"bearing 725",
         [](overlay_object &o) {
             o.shape = OVERLAY_VECTOR;
             // Two full turns are taken off, leaving 5 degrees, or 50 tenths (0x32).
             o.brg = 725;
         },
         15,
         {0x00, 0x32}},
        {"range 6553.6 clamps",
         [](overlay_object &o) {
             o.shape = OVERLAY_VECTOR;
             // In tenths this is 70000, more than 16 bits hold, so the range stops at 65535 and
             // does not wrap.
             o.rng = 7000;
         },
         17,
         {0xFF, 0xFF}},
        {"course 359 speed 300",
         [](overlay_object &o) {
             o.motion = 1;
             // Course is stored in steps of two degrees, so 359 gives 179.5 and rounds to 180.
             // Speed is capped at 254.
             o.crs = 359;
             o.spd = 300;
         },
         15,
         {180, 254}},
        {"course -5 speed -1",
         [](overlay_object &o) {
             o.motion = 1;
             o.crs = -5;
             o.spd = -1;
         },
         15,
         {0, 0}},
        {"course 400",
         [](overlay_object &o) {
             o.motion = 1;
             // Unlike a bearing, a course above 360 is clamped: 400 gives 180, where wrapping to
             // 40 degrees would give 20.
             o.crs = 400;
         },
         15,
         {180, 0}},
        {"radius huge", [](overlay_object &o) { o.radius_m = 1e9; }, 15, {0xFF, 0xFF}},
        {"symbol 0x7F", [](overlay_object &o) { o.symbol = 0x7F; }, 14, {'*'}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        overlay_object o = live_point();
        c.edit(o);
        Bytes b = encode({o});
        // The length is asserted first because the iterators below would otherwise run past the
        // end of a short payload.
        ASSERT_GE(b.size(), c.at + c.expect.size());
        EXPECT_EQ(Bytes(b.begin() + c.at, b.begin() + c.at + c.expect.size()), c.expect);
    }
}

TEST(PayloadOverlay, FullObjectsRoundTrip) {
    std::vector<overlay_object> objs(3);
    overlay_object &line = objs[0];
    line.obj_id = 0xDEADBEEF;
    line.shape = OVERLAY_POLYGON;
    line.fill = 1;
    line.rings = 7;  // clamps to 3
    line.lat = 51.5;
    line.lon = -0.125;
    line.color = 5;
    line.symbol = '#';
    strcpy(line.label, "Sector");
    strcpy(line.comment, "Closed to traffic");
    strcpy(line.group, "RAYNET");
    // 23 points is the most an object may carry; 24 are refused in a later test.
    line.npts = 23;
    for (int k = 0; k < 23; k++) line.pts[k] = {.lat = 51.5 + k * 0.01, .lon = -0.1 - k * 0.02};
    overlay_object &vec = objs[1];
    vec.obj_id = 2;
    vec.shape = OVERLAY_VECTOR;
    vec.motion = 1;
    vec.crs = 90;
    vec.spd = 45;
    vec.brg = 123.4;
    vec.rng = 12.3;
    vec.symbol = 'V';
    objs[2] = live_point();
    // A tombstone sheds its details on encoding, so the latitude and label set here must come back
    // as 0 and empty.
    objs[2].tombstone = 1;
    objs[2].lat = 10;
    strcpy(objs[2].label, "gone");
    Bytes b = encode(objs);
    // One live object with a group moves the whole payload to format 2, including the objects
    // without one.
    EXPECT_EQ(b[0], 2);  // a live object carries a group
    overlay_object d[3];
    ASSERT_EQ(overlay_decode(b.data(), b.size(), d, 3), 3);
    EXPECT_EQ(d[0].obj_id, 0xDEADBEEF);
    EXPECT_EQ(d[0].shape, OVERLAY_POLYGON);
    EXPECT_EQ(d[0].rings, 3);
    EXPECT_EQ(d[0].fill, 1);
    // One latitude step is 90 / 8388607, about 1.07e-5 degrees, so rounding is off by at most half
    // of that and stays within the tolerance.
    EXPECT_NEAR(d[0].lat, 51.5, 1e-5);
    EXPECT_NEAR(d[0].lon, -0.125, 1e-5);
    EXPECT_STREQ(d[0].label, "Sector");
    EXPECT_STREQ(d[0].comment, "Closed to traffic");
    EXPECT_STREQ(d[0].group, "RAYNET");
    ASSERT_EQ(d[0].npts, 23);
    EXPECT_NEAR(d[0].pts[22].lon, -0.1 - 22 * 0.02, 1e-5);
    EXPECT_EQ(d[1].crs, 90);
    EXPECT_EQ(d[1].spd, 45);
    EXPECT_NEAR(d[1].brg, 123.4, 1e-9);
    EXPECT_NEAR(d[1].rng, 12.3, 1e-9);
    EXPECT_EQ(d[2].tombstone, 1);
    EXPECT_EQ(d[2].lat, 0.0);
    EXPECT_STREQ(d[2].label, "");
    // Every shorter prefix must fail, even one that ends exactly between two objects, because the
    // count in the header promises all three.
    for (size_t cut = 0; cut < b.size(); cut++) ASSERT_EQ(overlay_decode(b.data(), cut, d, 3), -1) << cut;
}

// The group is left out for a tombstone, so nothing in this payload calls for format 2.
TEST(PayloadOverlay, GroupedTombstoneStaysFormatOne) {
    overlay_object o = live_point();
    o.tombstone = 1;
    strcpy(o.group, "ARES");
    Bytes b = encode({o});
    EXPECT_EQ(b[0], 1);
}

TEST(PayloadOverlay, RefusalsBothWays) {
    // 64 objects is the limit. 65 points would need only 2 + 65 * 18 = 1172 bytes, so the refusal
    // comes from the count and not from the room.
    std::vector<overlay_object> many(65, live_point());
    uint8_t out[4096];
    EXPECT_EQ(overlay_encode(many.data(), 65, out, sizeof out), -1);
    EXPECT_EQ(overlay_encode(many.data(), 0, out, sizeof out), -1);
    overlay_object o = live_point();
    o.shape = 4;
    EXPECT_EQ(overlay_encode(&o, 1, out, sizeof out), -1);
    o = live_point();
    o.npts = 24;
    EXPECT_EQ(overlay_encode(&o, 1, out, sizeof out), -1);
    o = live_point();
    // A bare point needs 20 bytes, so 19 is one too few.
    EXPECT_EQ(overlay_encode(&o, 1, out, 19), -1);

    overlay_object d;
    Bytes shape4 = encode({live_point()});
    shape4[2] = 0x04;
    EXPECT_EQ(overlay_decode(shape4.data(), shape4.size(), &d, 1), -1);
    Bytes fmt3 = encode({live_point()});
    fmt3[0] = 3;
    EXPECT_EQ(overlay_decode(fmt3.data(), fmt3.size(), &d, 1), -1);
    Bytes label40 = encode({live_point()});
    // Byte 17 is the label length. It now claims 40 bytes where only two follow.
    label40[17] = 40;
    EXPECT_EQ(overlay_decode(label40.data(), label40.size(), &d, 1), -1);
    EXPECT_EQ(overlay_decode(label40.data(), label40.size(), &d, 0), -1);
}

TEST(PayloadOverlay, CapacityKeepsFirstButChecksAll) {
    std::vector<overlay_object> objs(64, live_point());
    for (int i = 0; i < 64; i++) objs[i].obj_id = (uint32_t)i;
    Bytes b = encode(objs);
    overlay_object d[10];
    // The result is the number of objects kept, 10, and not the 64 present, so a caller cannot
    // learn from it that some were left out.
    ASSERT_EQ(overlay_decode(b.data(), b.size(), d, 10), 10);
    EXPECT_EQ(d[9].obj_id, 9u);
    // The last object's final byte missing fails even though it would not be kept.
    EXPECT_EQ(overlay_decode(b.data(), b.size() - 1, d, 10), -1);
}

}  // namespace
