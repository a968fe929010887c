// The shapes' geometry as tables: areas, vector ends and chips, ring labels, dead reckoning,
// dashes, the distance from the pointer to a segment and to a shape, the key of their kept
// picture, without a window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/map/vui_map.h"
#include "client/models/map_objects_air.h"
#include "client/models/map_objects_model.h"
#include "client/models/models.h"
#include "client/models/net_model.h"
#include "client/models/outbox_model.h"
#include "client/windows/map_shapes.h"

namespace {

TEST(MapShapes, PolygonAreas) {
    const double square[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const double reversed[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    EXPECT_NEAR(polygon_area_km2(square, 4), 12308.6, 0.05);
    EXPECT_NEAR(polygon_area_km2(reversed, 4), 12308.6, 0.05) << "either winding";
    EXPECT_EQ(polygon_area_km2(square, 0), 0);
    EXPECT_EQ(polygon_area_km2(square, 2), 0) << "two corners enclose nothing";
}

TEST(MapShapes, VectorEndAndChip) {
    double lat, lon;
    geo_destination(0, 0, 90, 10, &lat, &lon);
    EXPECT_NEAR(lat, 0, 1e-9);
    EXPECT_NEAR(lon, 0.0899, 0.0001);
    char chip[48];
    const struct {
        double brg, rng;
        const char *text;
    } rows[] = {{90, 10, "090 deg  10.0 km"}, {5, 0.25, "005 deg  0.2 km"}, {359.6, 120, "360 deg  120.0 km"}};
    for (const auto &r : rows) {
        shape_vector_chip(r.brg, r.rng, chip, sizeof chip);
        EXPECT_STREQ(chip, r.text);
    }
}

TEST(MapShapes, RingLabels) {
    const struct {
        int ring;
        double radius_m;
        const char *text;
    } rows[] = {
        {1, 500, "50%  0.5 km"}, {2, 500, "75%  1.0 km"}, {3, 500, "95%  1.5 km"},
        {1, 12000, "50%  12 km"}, {3, 4000, "95%  12 km"}, {2, 4900, "75%  9.8 km"},
    };
    char text[32];
    for (const auto &r : rows) {
        shape_ring_label(r.ring, r.radius_m, text, sizeof text);
        EXPECT_STREQ(text, r.text);
    }
}

TEST(MapShapes, DeadReckoningDistance) {
    const int64_t hour = 3600000, now = 100 * hour;
    const struct {
        double speed;
        int64_t since;
        double km;
    } rows[] = {
        {10, 30 * hour, 240},  // capped at a day
        {10, 2 * hour, 20},
        {0, 30 * hour, 0},     // standing still
        {0.5, 30 * hour, 0},   // under 1 km/h
        {10, 0, 0},            // changed just now
        {10, -hour, 0},        // a time ahead of the clock
    };
    for (const auto &r : rows) EXPECT_DOUBLE_EQ(shape_dr_km(r.speed, now - r.since, now), r.km) << r.speed;
}

TEST(MapShapes, Dashes) {
    double d[8][2];
    ASSERT_EQ(shape_dashes(20, 13, 8, 0, d, 8), 2);
    EXPECT_EQ(d[0][0], 0);
    EXPECT_EQ(d[0][1], 8);
    EXPECT_EQ(d[1][0], 13);
    EXPECT_EQ(d[1][1], 20);
    EXPECT_EQ(shape_dashes(0.5, 13, 8, 0, d, 8), 0);
    ASSERT_EQ(shape_dashes(1, 13, 8, 0, d, 8), 1);
    EXPECT_EQ(d[0][1], 1);
    EXPECT_EQ(shape_dashes(1000, 13, 8, 0, d, 8), 8) << "never past the room given";
    // The rest of a long line, from dash 76 on: 76 x 13 = 988, cut at the end.
    ASSERT_EQ(shape_dashes(1000, 13, 8, 76, d, 8), 1);
    EXPECT_EQ(d[0][0], 988);
    EXPECT_EQ(d[0][1], 996);
    EXPECT_EQ(shape_dashes(1000, 13, 8, 77, d, 8), 0);
}

TEST(MapShapes, PointToSegment) {
    const struct {
        Vector2 p, a, b;
        double d;
    } rows[] = {
        {{5, 3}, {0, 0}, {10, 0}, 3},    // beside the middle
        {{-4, 3}, {0, 0}, {10, 0}, 5},   // before the start
        {{13, 4}, {0, 0}, {10, 0}, 5},   // past the end
        {{3, 4}, {0, 0}, {0, 0}, 5},     // a segment of no length
    };
    for (const auto &r : rows) EXPECT_NEAR(pt_seg_dist(r.p, r.a, r.b), r.d, 1e-6);
}

TEST(MapShapes, DistanceToShapes) {
    vui_map_view v;
    v.clat = 0;
    v.clon = 0;
    v.zoom = 100;
    const Rectangle r{0, 0, 800, 600};
    const double line[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const Vector2 o = vui_map_project(&v, r, 0, 0);
    const Vector2 corner = vui_map_project(&v, r, 1, 0);
    // 5 px below the line's first segment; 7 px west of the area's closing edge (1, 0)-(0, 0).
    EXPECT_NEAR(shape_body_dist(&v, r, Vector2{o.x + 20, o.y + 5}, 1, line, 4, 0, 0, 0, 0), 5, 0.01);
    const Vector2 west{o.x - 7, (o.y + corner.y) / 2};
    EXPECT_NEAR(shape_body_dist(&v, r, west, 2, line, 4, 0, 0, 0, 0), 7, 0.01);
    EXPECT_GT(shape_body_dist(&v, r, west, 1, line, 4, 0, 0, 0, 0), 45) << "a line is not closed";
    // A vector east 100 km from (0, 0): 4 px above its middle.
    double elat, elon;
    geo_destination(0, 0, 90, 100, &elat, &elon);
    const Vector2 e = vui_map_project(&v, r, elat, elon);
    EXPECT_NEAR(shape_body_dist(&v, r, Vector2{(o.x + e.x) / 2, o.y - 4}, 3, line, 0, 0, 0, 90, 100), 4, 0.01);
    EXPECT_EQ(shape_body_dist(&v, r, o, 0, line, 3, 0, 0, 0, 0), 1e9) << "points are picked by their markers";
    EXPECT_EQ(shape_body_dist(&v, r, o, 1, line, 1, 0, 0, 0, 0), 1e9) << "a line needs two corners";
}

}  // namespace

// The key of the own and shared objects' kept picture follows what they draw, and a dead
// reckoning end counts only once it reaches another pixel.
TEST(MapShapes, TheKeyFollowsWhatTheShapesDraw) {
    client_state *cs = client_state_create();
    client_models_create(cs);
    const int64_t hour = 3600000, now = 1800000000000LL;
    cs_map_object &o = cs->map_objects->objects[cs->map_objects->count++];
    o.shape = 0;
    o.lat = 48;
    o.lon = 16;
    o.motion = 1;
    o.spd = 20;
    o.crs = 90;
    o.updated_ms = now - 2 * hour;
    std::snprintf(o.label, sizeof o.label, "Team 1");
    o.shared = 1;
    o.sent_sig = mo_air_sig(o);
    o.sent_tx = 5;
    cs_outbox_row row;
    row.id = 5;
    std::snprintf(row.state, sizeof row.state, "pending");
    cs->outbox->rows.push_back(row);
    net_object &n = cs->net_objects->objects[cs->net_objects->count++];
    n.shape = 1;
    n.lat = 47;
    n.lon = 15;
    vui_map_view v;
    v.clat = 48;
    v.clon = 16;
    v.zoom = 100;  // 1 px is 1.5 km of longitude at 48 N: 20 km/h crosses it in 4.5 minutes
    const Rectangle r{0, 0, 1280, 800};
    auto key = [&](int64_t at, const char *group = "") { return map_shapes_key(cs, &v, r, group, true, true, at); };
    const uint64_t first = key(now);
    EXPECT_EQ(key(now + 1000), first) << "a second of dead reckoning stays within its pixel";
    EXPECT_NE(key(now + 10 * 60000), first) << "ten minutes move it a pixel or more";
    EXPECT_NE(map_shapes_key(cs, &v, r, "", false, true, now), first) << "the own objects' layer off";
    EXPECT_NE(key(now, "Team"), first) << "another group shown";
    const struct {
        const char *name;
        void (*change)(client_state *);
    } cases[] = {
        {"its send failed", [](client_state *c) { std::snprintf(c->outbox->rows[0].state, 16, "failed"); }},
        {"a label edited", [](client_state *c) { c->map_objects->objects[0].label[0] = 'X'; }},
        {"the own object selected", [](client_state *c) { c->map_objects->selected = 0; }},
        {"a shared object moved", [](client_state *c) { c->net_objects->objects[0].lat += 0.001; }},
        {"a shared object selected", [](client_state *c) { c->net_objects->selected = 0; }},
        {"an object more", [](client_state *c) { c->map_objects->count++; }},
    };
    uint64_t before = first;
    for (const auto &c : cases) {
        c.change(cs);
        const uint64_t after = key(now);
        EXPECT_NE(after, before) << c.name;
        before = after;
    }
    client_models_destroy(cs);
    client_state_destroy(cs);
}
