// The World Map's marker list, link lines, track fading, grid levels and legend rows built from a
// client state of our own, as tables, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "client/core/client_state.h"
#include "client/map/map_colors.h"
#include "client/models/cluster_model.h"
#include "client/models/emergency_model.h"
#include "client/models/inet_model.h"
#include "client/models/models.h"
#include "client/models/net_model.h"
#include "client/models/stations_model.h"
#include "client/windows/map_markers.h"
#include "client/windows/map_window.h"

namespace {

// Ages in these tests are subtracted from this fixed time, which `build` hands to the marker
// builder, so a fade limit can be hit to the millisecond whatever the real clock says.
constexpr int64_t NOW = 1800000000000LL;

// Owns a client state with its models and the one marker list that each `build` fills again, so
// what a test reads from `list` is the latest build only.
struct State {
    client_state *cs = client_state_create();
    bool layers[MAP_LAYERS] = {};
    map_marker_list list;
    // Starts with all layers on, so a test switches off what it wants gone. The theme is set here
    // because expected colours are looked up through `map_color`. A constructor cannot use ASSERT,
    // which returns from the function, hence EXPECT.
    State() {
        for (bool &b : layers) b = true;
        map_theme_set(0);
        EXPECT_TRUE(client_models_create(cs));
    }
    // The models hang off the state, so they go first, while `cs` is still valid.
    ~State() {
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
    // Builds with the pulse time at 0; the test of the pulse calls `build_markers` itself to vary
    // it.
    int build() { return build_markers(cs, map_marker_args{layers, nullptr, 0, NOW}, &list); }
    // Takes the next row of the station table and clears it, so fields a test leaves alone are
    // zero. The reference points into the table itself: what is set through it afterwards is what
    // the next `build` sees.
    cs_station_row &station(const char *call) {
        cs_station_row &r = cs->stations->rows[cs->stations->count++];
        r = cs_station_row{};
        std::snprintf(r.callsign, sizeof r.callsign, "%s", call);
        return r;
    }
    // The direction counts: `from` is the station that reported, `to` the one it heard. The row's
    // index is the order of the calls, and the link tests check against those indexes.
    cs_link_row &link(const char *from, const char *to, bool strong, bool inferred) {
        cs_link_row &l = cs->stations->links[cs->stations->link_count++];
        l = cs_link_row{};
        std::snprintf(l.reporter, sizeof l.reporter, "%s", from);
        std::snprintf(l.subject, sizeof l.subject, "%s", to);
        l.strong = strong;
        l.inferred = inferred;
        return l;
    }
};

TEST(MapMarkers, NoPositionAndNoStationsGiveNoMarkers) {
    State s;
    EXPECT_EQ(s.build(), 0);
    map_legend_row rows[16];
    const int n = map_legend_rows(s.cs, s.layers, s.list, rows, 16);
    // Only the rows of the layers switched on: no "You", no links, no shared objects.
    ASSERT_EQ(n, 5);
    EXPECT_STREQ(rows[0].text, "Station");
    EXPECT_STREQ(rows[3].text, "My object (dashed + DRAFT: not sent)");
    EXPECT_STREQ(rows[4].text, "Weather");
    for (int i = 0; i < n; i++) EXPECT_NE(std::string(rows[i].text), "You");
    // The other layers stay on, so an empty legend shows that the five rows came from these three
    // alone.
    s.layers[MAP_LAYER_STATIONS] = s.layers[MAP_LAYER_POIS] = s.layers[MAP_LAYER_WEATHER] = false;
    EXPECT_EQ(map_legend_rows(s.cs, s.layers, s.list, rows, 16), 0);
}

TEST(MapMarkers, StationsByAgeGridAndEmergencyLight) {
    State s;
    // N0EDG sits exactly on six hours and already has the alpha of the seven hour row, so the
    // limit itself counts as old. N0GRD is as fresh as N0NEW but takes another colour role, having
    // only a grid.
    const struct {
        const char *call;
        int64_t ago;
        bool position;
        unsigned char alpha;
        int role;
    } rows[] = {
        {"N0NEW", 60000, true, 255, MAP_C_STATION},
        {"N0MID", 45 * 60000, true, 144, MAP_C_STATION},
        {"N0OLD", 7 * 3600000LL, true, 80, MAP_C_STATION},
        {"N0EDG", 6 * 3600000LL, true, 80, MAP_C_STATION},
        {"N0GRD", 60000, false, 255, MAP_C_STATION_GRID},
    };
    // Latitude and longitude are filled in even for the row without a position, so the check of
    // N0GRD further down fails if these numbers are used instead of its grid.
    for (const auto &r : rows) {
        cs_station_row &st = s.station(r.call);
        st.last_heard_ms = NOW - r.ago;
        st.has_position = r.position;
        st.lat = 10;
        st.lon = 20;
        std::snprintf(st.grid, sizeof st.grid, "DM44");
    }
    // A drill call heard from one station: its colour at full alpha whatever its age.
    cs_station_row &drill = s.station("N0DRL");
    // Seven hours would give alpha 80, as for N0OLD; the 255 expected below can only come from the
    // emergency.
    drill.last_heard_ms = NOW - 7 * 3600000LL;
    drill.has_position = true;
    cs_emergency_incident &e = s.cs->emergency->incidents[s.cs->emergency->incident_count++];
    e = cs_emergency_incident{};
    e.seq = 7;
    e.kind = 2;
    // The identity equal to the station's callsign ties the incident to that row.
    std::snprintf(e.identity, sizeof e.identity, "N0DRL");

    // Five rows and the drill station: the incident, with no position of its own, adds no seventh
    // marker.
    ASSERT_EQ(s.build(), 6);
    for (size_t i = 0; i < std::size(rows); i++) {
        const vui_map_marker &m = s.list.m[i];
        SCOPED_TRACE(rows[i].call);
        EXPECT_STREQ(m.label, rows[i].call);
        // A marker's `kind` carries both its category and the index of its source row, taken apart
        // by two functions.
        EXPECT_EQ(map_marker_kind_of(m.kind), MAP_MK_STATION);
        EXPECT_EQ(map_marker_index_of(m.kind), int(i));
        Color want = map_color(rows[i].role);
        EXPECT_EQ(m.color.r, want.r);
        EXPECT_EQ(m.color.a, rows[i].alpha);
    }
    // DM44 centre: 34.5 N, 111 W.
    EXPECT_NEAR(s.list.m[4].lat, 34.5, 1e-6);
    // Longitude: D is the fourth field, 3 x 20 - 180 = -120; square 4 adds 4 x 2 = 8; half a
    // square adds 1, giving -111.
    EXPECT_NEAR(s.list.m[4].lon, -111, 1e-6);
    const Color drl = map_color(MAP_C_EM_DRILL);
    EXPECT_EQ(s.list.m[5].color.r, drl.r);
    EXPECT_EQ(s.list.m[5].color.g, drl.g);
    EXPECT_EQ(s.list.m[5].color.a, 255);
}

TEST(MapMarkers, EmergenciesAndWeather) {
    State s;
    cs_emergency_incident &e = s.cs->emergency->incidents[s.cs->emergency->incident_count++];
    e = cs_emergency_incident{};
    e.seq = 12;
    e.kind = 1;
    e.has_position = true;
    e.lat = 5;
    e.lon = 6;
    std::snprintf(e.identity, sizeof e.identity, "N0SOS");
    cs_inet_source src;
    std::snprintf(src.id, sizeof src.id, "wx");
    std::snprintf(src.output_kind, sizeof src.output_kind, "weather_obs");
    s.cs->inet->sources.push_back(src);
    // In order: spaces and a tab around the values, a quoted longitude with a null temperature, no
    // longitude at all, and a plain one.
    const char *const payloads[] = {
        "{\"lat\": 1.5, \"lon\":\t2, \"temp_c\": -2.5}",
        "{\"lat\":1,\"lon\":\"3\",\"temp_c\":null}",
        "{\"lat\":1,\"temp_c\":4}",
        "{\"lat\":1,\"lon\":4,\"temp_c\":2.5}",
    };
    for (const char *p : payloads) {
        cs_inet_data d;
        std::snprintf(d.source_id, sizeof d.source_id, "wx");
        d.payload = p;
        s.cs->inet->data.push_back(d);
    }
    ASSERT_EQ(s.build(), 4);
    // `rfind` from position 0 tests the beginning only; what follows the identity in the label is
    // left open.
    EXPECT_EQ(std::string(s.list.m[0].label).rfind("SOS #12 N0SOS", 0), 0u) << s.list.m[0].label;
    EXPECT_EQ(map_marker_kind_of(s.list.m[0].kind), MAP_MK_EMERGENCY);
    // Halves round away from zero: -2.5 gives -3 and 2.5 gives 3, where rounding to even would
    // give -2 and 2.
    EXPECT_STREQ(s.list.m[1].label, "-3\u00b0C");
    // Without a temperature the marker stays and shows the source's id.
    EXPECT_STREQ(s.list.m[2].label, "wx");
    EXPECT_DOUBLE_EQ(s.list.m[2].lon, 3) << "a quoted number";
    EXPECT_STREQ(s.list.m[3].label, "3\u00b0C");
    // The index is the payload's place in `data`, not a count of weather markers, which would be 2
    // here.
    EXPECT_EQ(map_marker_index_of(s.list.m[3].kind), 3) << "the payload without a longitude gave none";
    map_legend_row rows[16];
    const int n = map_legend_rows(s.cs, s.layers, s.list, rows, 16);
    ASSERT_GE(n, 1);
    EXPECT_STREQ(rows[0].text, "SOS heard");
    char count[32];
    map_legend_count(4, count, sizeof count);
    EXPECT_STREQ(count, "4 markers");
    map_legend_count(1, count, sizeof count);
    EXPECT_STREQ(count, "1 marker");
}

TEST(MapMarkers, OwnPositionOwnEmergencyAndSharedObjects) {
    State s;
    std::snprintf(s.cs->station_callsign, sizeof s.cs->station_callsign, "N0AAA");
    std::snprintf(s.cs->station_grid, sizeof s.cs->station_grid, "JN88");
    s.cs->emergency->own_active = true;
    s.cs->emergency->own_kind = 1;
    net_object &o = s.cs->net_objects->objects[s.cs->net_objects->count++];
    o = net_object{};
    std::snprintf(o.origin, sizeof o.origin, "N0BBB");
    o.radius_m = 300;
    net_object &area = s.cs->net_objects->objects[s.cs->net_objects->count++];
    // The copy takes over the origin and the 300 m radius, so the two objects differ in shape and
    // label only, and the range of 0 expected below is due to the shape.
    area = o;
    area.shape = 2;
    std::snprintf(area.label, sizeof area.label, "Zone");
    ASSERT_EQ(s.build(), 4);
    EXPECT_STREQ(s.list.m[0].label, "N0AAA");
    // JN88: 13 x 10 - 90 = 40, plus 8 for the square and half a degree to its middle, is 48.5.
    EXPECT_NEAR(s.list.m[0].lat, 48.5, 1e-6) << "the grid's centre";
    EXPECT_STREQ(s.list.m[1].label, "SOS");
    EXPECT_EQ(map_marker_kind_of(s.list.m[1].kind), MAP_MK_OWN_EMERGENCY);
    EXPECT_TRUE(s.list.m[1].live) << "it pulses: drawn over the kept markers";
    EXPECT_FALSE(s.list.m[0].live || s.list.m[2].live || s.list.m[3].live);
    EXPECT_NEAR(s.list.m[1].lat, 48.5, 1e-6) << "no position of its own: the station's";
    EXPECT_STREQ(s.list.m[2].label, "object (N0BBB)");
    EXPECT_EQ(s.list.m[2].range_m, 300) << "a point's range";
    EXPECT_STREQ(s.list.m[3].label, "Zone (N0BBB)");
    EXPECT_EQ(s.list.m[3].range_m, 0);
    // The pulse: between 144/255 of the role's alpha and all of it.
    int lo = 255, hi = 0;
    // Only the pulse time changes between the builds, so the own emergency stays at index 1
    // throughout.
    for (double t = 0; t < 1; t += 0.01) {
        build_markers(s.cs, map_marker_args{s.layers, nullptr, t, NOW}, &s.list);
        lo = std::min(lo, int(s.list.m[1].color.a));
        hi = std::max(hi, int(s.list.m[1].color.a));
    }
    EXPECT_EQ(lo, 144);
    // The samples need not land on the very peak, so one step below full is enough.
    EXPECT_GE(hi, 254);
}

TEST(MapMarkers, PayloadNumbers) {
    const struct {
        const char *json, *name;
        bool ok;
        double v;
    } rows[] = {
        {"{\"a\": 1.25}", "a", true, 1.25}, {"{\"a\":\"-4\"}", "a", true, -4}, {"{\"a\" :2}", "a", true, 2},
        {"{\"a\" 2}", "a", false, 0},       {"{\"a\":null}", "a", false, 0},   {"{\"a\":\"x\"}", "a", false, 0},
        {"{\"b\":1}", "a", false, 0},
    };
    for (const auto &r : rows) {
        double v = 0;
        EXPECT_EQ(payload_get_number(r.json, r.name, &v), r.ok) << r.json;
        // The value is compared only after a success; what a failed call leaves in `v` is not laid
        // down here.
        if (r.ok) {
            EXPECT_DOUBLE_EQ(v, r.v) << r.json;
        }
    }
}

TEST(MapMarkers, LinksArePairedOnce) {
    State s;
    s.link("N0AAA", "N0BBB", true, true);
    s.link("N0CCC", "N0DDD", false, false);
    // The first report the other way round. The two become one line, strong although this one is
    // weak.
    s.link("N0BBB", "N0AAA", false, true);
    map_link_line lines[8];
    ASSERT_EQ(map_links_pair(s.cs, lines, 8), 2);
    EXPECT_EQ(lines[0].partner, 2);
    EXPECT_TRUE(lines[0].strong);
    EXPECT_TRUE(lines[0].inferred) << "dashed";
    EXPECT_EQ(lines[0].role, MAP_C_LINK_STRONG);
    EXPECT_EQ(lines[0].alpha, 180);
    EXPECT_EQ(lines[1].report, 1);
    // -1 stands for no partner, as 0 is a valid report index.
    EXPECT_EQ(lines[1].partner, -1);
    EXPECT_FALSE(lines[1].inferred) << "solid";
    EXPECT_EQ(lines[1].role, MAP_C_LINK_WEAK);
    EXPECT_EQ(lines[1].alpha, 90);
}

TEST(MapMarkers, TheLinkTreeGroupsReportsByReporter) {
    State s;
    map_link_node nodes[16];
    char labels[16][MAP_LINK_LABEL_BYTES];
    EXPECT_EQ(map_links_tree(s.cs, nodes, labels, 16), 0) << "no reports: no nodes";
    s.link("N0AAA", "N0BBB", true, false).has_snr = true;
    s.cs->stations->links[0].snr_db = -7;
    s.link("N0CCC", "N0AAA", false, true);
    // Added after N0CCC's report, yet expected under N0AAA: reporters come in order of first
    // appearance, each followed by its own reports.
    s.link("N0AAA", "N0DDD", false, true);
    ASSERT_EQ(map_links_tree(s.cs, nodes, labels, 16), 5);
    const char *const want[] = {"N0AAA  hears 2", "N0BBB  -7 dB strong", "N0DDD  weak (seen)", "N0CCC  hears 1",
                                "N0AAA  weak (seen)"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(labels[i], want[i]);
    // A reporter's heading belongs to no single report, so its link is -1.
    EXPECT_EQ(nodes[0].link, -1);
    EXPECT_EQ(nodes[2].link, 2);
    EXPECT_TRUE(nodes[2].inferred);
    EXPECT_EQ(nodes[4].depth, 1);
    EXPECT_EQ(map_links_tree(s.cs, nodes, labels, 2), 2) << "never past the room";

    // The longest leaf, heard through a cluster member with a long label, is not cut.
    cs_cluster_member m{};
    std::snprintf(m.member_id, sizeof m.member_id, "%s", "a1b2c3d4e5f60718");
    std::snprintf(m.label, sizeof m.label, "%s", "EAST RIDGE REPEATER SITE NUMBER2");
    s.cs->cluster->members.push_back(m);
    cs_link_row &far = s.link("N0EEE", "VE3XYZ/PORTABLE", true, true);
    far.has_snr = true;
    far.snr_db = -128;
    // The report names the member by id; the leaf shows that member's label.
    std::snprintf(far.via_member, sizeof far.via_member, "%s", m.member_id);
    ASSERT_EQ(map_links_tree(s.cs, nodes, labels, 16), 7);
    // 72 characters: 15 of callsign, 2 spaces, 21 of report, 2 for " @" and 32 of label.
    // `MAP_LINK_LABEL_BYTES` must leave room for the closing null as well.
    EXPECT_STREQ(labels[6], "VE3XYZ/PORTABLE  -128 dB strong (seen) @EAST RIDGE REPEATER SITE NUMBER2");
}

TEST(MapMarkers, TrackFadingAndGridLevels) {
    EXPECT_EQ(map_track_alpha(1, 3), 136);
    EXPECT_EQ(map_track_alpha(2, 3), 48);
    const struct {
        // `kx` is pixels per degree of longitude. A field is 20 degrees wide, a square 2 and a
        // subsquare 1/12, so 480 gives subsquares of 40 px and 960 gives 80 px, enough for 60 + 8.
        double kx;
        int level, labelled;
    } rows[] = {
        {100, 2, 2},   // fields and squares; 200 px squares hold "DM44" + 8 px
        {10, 1, 1},    // fields only
        {2, 1, 1},     // 40 px fields
        {1.9, 0, 0},   // no grid
        {480, 3, 2},   // 40 px subsquares cannot hold "DM44fx" + 8 px of 60
        {960, 3, 3},
    };
    for (const auto &r : rows) {
        const int level = map_grid_level(r.kx);
        EXPECT_EQ(level, r.level) << r.kx;
        // 60 and 40 are the label widths in pixels, six characters first, then four. The label
        // level may lie below the grid level: at 480 subsquares are drawn but only squares are
        // named.
        EXPECT_EQ(map_grid_label_level(level, r.kx, 60, 40), r.labelled) << r.kx;
    }
}

}  // namespace
