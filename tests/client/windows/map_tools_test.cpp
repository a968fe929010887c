// The World Map's tools as plain functions over the client's own map-object model: what each
// tool's clicks make, when a draft becomes an object, and which shape a click near it selects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/desktop/vdesktop.h"
#include "client/map/vui_map.h"
#include "client/models/map_objects_model.h"
#include "client/models/models.h"
#include "client/models/net_model.h"
#include "client/windows/components.h"
#include "client/windows/map_markers.h"
#include "client/windows/map_tools.h"
#include "client/windows/map_window.h"
#include "tests/client/window_record.h"

namespace map_tools_test {

namespace {

// Each test builds its own State, so no objects or draft carry over between tests. Members
// initialise in declaration order, and mw needs win to exist, so win must stay declared above it.
struct State {
    client_state *cs = client_state_create();
    TestWindow win{map_window_make, map_window_free};
    map_window *mw = map_window_of(win.get());
    // The models must be created here before m() is used, because m() dereferences
    // cs->map_objects. Select is set so that every test starts from the same tool.
    State() {
        client_models_create(cs);
        map_tool_set(mw, cs, MAP_TOOL_SELECT);
    }
    // Members are destroyed only after this body has run, so win, and mw with it, is still alive
    // for the tool reset. The models hang off cs, so they go before cs does.
    ~State() {
        map_tool_set(mw, nullptr, MAP_TOOL_SELECT);
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
    cs_map_objects &m() { return *cs->map_objects; }
};

// Each of the first 23 clicks returns -1 and only lengthens the draft. The 24th returns the new
// object's index without any separate commit call.
TEST(MapTools, TheTwentyFourthVertexFinishesALineAndTheToolStays) {
    State st;
    map_tool_set(st.mw, st.cs, MAP_TOOL_LINE);
    for (int k = 0; k < 23; k++) EXPECT_EQ(map_tool_click(st.mw, st.cs, 10 + k * 0.01, 20), -1);
    EXPECT_EQ(map_draft_count(st.mw), 23);
    EXPECT_EQ(st.m().count, 0);
    const int i = map_tool_click(st.mw, st.cs, 10.5, 20.5);
    ASSERT_GE(i, 0);
    const cs_map_object &o = st.m().objects[i];
    EXPECT_EQ(o.shape, 1);
    EXPECT_EQ(o.point_count, 24);
    EXPECT_EQ(o.kind, 1);
    // The label ends in the object's id, not its index in the array, so the id is read back from
    // the object itself.
    EXPECT_EQ(std::string(o.label), "Line " + std::to_string(o.id));
    EXPECT_EQ(st.m().selected, i);
    EXPECT_EQ(map_draft_count(st.mw), 0);
    EXPECT_EQ(map_tool_current(st.mw), MAP_TOOL_LINE);
}

// Finishing a draft: a line needs 2 points, an area 3; too few make nothing and clear the draft.
TEST(MapTools, ADraftBecomesAnObjectOnlyWithEnoughPoints) {
    // The line and area cases sit on both sides of their minimum: 1 and 2 points, then 2 and 3.
    // The circle has only its centre here, as a second click would finish it before the commit.
    const struct {
        int tool, points;
        bool made;
        const char *label;
    } cases[] = {{MAP_TOOL_LINE, 1, false, ""},  {MAP_TOOL_LINE, 2, true, "Line"},  {MAP_TOOL_AREA, 2, false, ""},
                 {MAP_TOOL_AREA, 3, true, "Area"}, {MAP_TOOL_CIRCLE, 1, false, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.tool) + " with " + std::to_string(c.points));
        State st;
        map_tool_set(st.mw, st.cs, c.tool);
        // The longitude alternates, so three clicks give (0, 0), (0.1, 0.1) and (0.2, 0), a real
        // triangle and not three points on one line.
        for (int k = 0; k < c.points; k++) map_tool_click(st.mw, st.cs, k * 0.1, (k % 2) * 0.1);
        const int i = tool_commit_draft(st.mw, st.cs);
        EXPECT_EQ(i >= 0, c.made);
        EXPECT_EQ(st.m().count, c.made ? 1 : 0);
        EXPECT_EQ(map_draft_count(st.mw), 0);
        // When nothing is made, i is negative, so the object may be read only inside this branch.
        if (c.made) {
            EXPECT_EQ(std::string(st.m().objects[i].label), std::string(c.label) + " " + std::to_string(st.m().objects[i].id));
            EXPECT_EQ(st.m().objects[i].point_count, c.points);
        }
    }
}

TEST(MapTools, ChangingTheToolCommitsTheDraft) {
    State st;
    map_tool_set(st.mw, st.cs, MAP_TOOL_AREA);
    for (int k = 0; k < 3; k++) map_tool_click(st.mw, st.cs, k * 0.1, (k % 2) * 0.1);
    // No commit is called: the switch itself turns the three points into an area, shape 2, before
    // the new tool starts with an empty draft.
    map_tool_set(st.mw, st.cs, MAP_TOOL_OBJECT);
    ASSERT_EQ(st.m().count, 1);
    EXPECT_EQ(st.m().objects[0].shape, 2);
    EXPECT_EQ(map_draft_count(st.mw), 0);
}

// A map closed while a shape is being drawn keeps the shape as a tool change does (a line of one
// point is too short to be one, then as now); the window's record goes with the window.
TEST(MapTools, ClosingTheMapKeepsTheShapeBeingDrawn) {
    const struct {
        int tool, clicks, made;
    } cases[] = {{MAP_TOOL_LINE, 2, 1}, {MAP_TOOL_AREA, 4, 1}, {MAP_TOOL_LINE, 1, 0}};
    for (const auto &c : cases) {
        client_state *cs = client_state_create();
        client_models_create(cs);
        // One desktop object serves all the cases, so vdesktop_init at the start and
        // vdesktop_free_records at the end bracket each pass.
        static vdesktop d;
        vdesktop_init(&d);
        d.cs = cs;
        components_register_all(&d);
        const int w = vdesktop_open(&d, vdesktop_lookup_component(&d, "map"));
        ASSERT_GE(w, 0);
        map_window *mw = map_window_of(&d.windows[w]);
        ASSERT_NE(mw, nullptr);
        map_tool_set(mw, cs, c.tool);
        for (int k = 0; k < c.clicks; k++) map_tool_click(mw, cs, k * 0.1, (k % 2) * 0.1);
        // The window must close while cs and its models still exist, because the finished draft is
        // stored in cs->map_objects. mw belongs to the closed window and is not used after this.
        vdesktop_close(&d, w);
        EXPECT_EQ(cs->map_objects->count, c.made) << c.tool << " " << c.clicks;
        if (c.made) {
            EXPECT_EQ(cs->map_objects->objects[0].point_count, c.clicks);
        }
        vdesktop_free_records(&d);
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
}

TEST(MapTools, ACircleTakesItsRadiusFromTheSecondClickAndReturnsToSelect) {
    State st;
    map_tool_set(st.mw, st.cs, MAP_TOOL_CIRCLE);
    EXPECT_EQ(map_tool_click(st.mw, st.cs, 48, 16), -1);
    double lat, lon;
    // The second click is computed as the point 1.2 km from the centre on bearing 45, so the
    // radius measured back should be 1200 m, within half a metre for rounding.
    geo_destination(48, 16, 45, 1.2, &lat, &lon);
    const int i = map_tool_click(st.mw, st.cs, lat, lon);
    ASSERT_GE(i, 0);
    const cs_map_object &o = st.m().objects[i];
    EXPECT_NEAR(o.radius_m, 1200, 0.5);
    // The centre is compared exactly because it is the first click's position, with nothing
    // computed from it.
    EXPECT_EQ(o.lat, 48);
    EXPECT_EQ(o.lon, 16);
    EXPECT_EQ(o.shape, 0);
    EXPECT_EQ(o.kind, 1);
    EXPECT_EQ(std::string(o.label), "Circle " + std::to_string(o.id));
    EXPECT_EQ(map_tool_current(st.mw), MAP_TOOL_SELECT);
}

TEST(MapTools, AVectorTakesBearingAndRangeAndAnObjectStays) {
    State st;
    map_tool_set(st.mw, st.cs, MAP_TOOL_VECTOR);
    map_tool_click(st.mw, st.cs, 0, 0);
    // On the equator 0.0899 degrees of longitude is close to 10 km, and the second point lies due
    // east, hence range 10 and bearing 90.
    const int i = map_tool_click(st.mw, st.cs, 0, 0.0899);
    ASSERT_GE(i, 0);
    const cs_map_object &v = st.m().objects[i];
    EXPECT_EQ(v.shape, 3);
    EXPECT_NEAR(v.brg, 90, 0.01);
    EXPECT_NEAR(v.rng, 10, 0.01);
    EXPECT_EQ(std::string(v.label), "Vector " + std::to_string(v.id));
    EXPECT_EQ(map_tool_current(st.mw), MAP_TOOL_SELECT);

    map_tool_set(st.mw, st.cs, MAP_TOOL_OBJECT);
    const int p = map_tool_click(st.mw, st.cs, 5, 6);
    ASSERT_GE(p, 0);
    EXPECT_EQ(std::string(st.m().objects[p].label), "Object " + std::to_string(st.m().objects[p].id));
    EXPECT_EQ(st.m().objects[p].kind, 1);
    // The object tool stays active after placing one, while the vector before it and the datum
    // below both return to Select.
    EXPECT_EQ(map_tool_current(st.mw), MAP_TOOL_OBJECT);

    map_tool_set(st.mw, st.cs, MAP_TOOL_DATUM);
    const int d = map_tool_click(st.mw, st.cs, 10, 20);
    ASSERT_GE(d, 0);
    // A datum is complete after one click, so its radius is preset and not measured.
    EXPECT_EQ(st.m().objects[d].radius_m, 1852);
    EXPECT_EQ(map_tool_current(st.mw), MAP_TOOL_SELECT);
}

TEST(MapTools, AFullModelMakesNothingAndTheDraftIsCleared) {
    State st;
    while (st.m().count < MAP_OBJECTS_MAX) map_objects_add(&st.m(), "N0AAA", 0, 0, "");
    map_tool_set(st.mw, st.cs, MAP_TOOL_LINE);
    map_tool_click(st.mw, st.cs, 1, 1);
    map_tool_click(st.mw, st.cs, 2, 2);
    EXPECT_EQ(tool_commit_draft(st.mw, st.cs), -1);
    EXPECT_EQ(map_draft_count(st.mw), 0);
    map_tool_set(st.mw, st.cs, MAP_TOOL_CIRCLE);
    map_tool_click(st.mw, st.cs, 1, 1);
    // This -1 looks the same as the one for an unfinished draft. The return to Select on the next
    // line shows that the second click did end the circle.
    EXPECT_EQ(map_tool_click(st.mw, st.cs, 1.01, 1), -1);
    EXPECT_EQ(map_tool_current(st.mw), MAP_TOOL_SELECT);
    EXPECT_EQ(st.m().count, MAP_OBJECTS_MAX);
}

// A click on empty map picks the shape within 6 px; a shared one wins only when strictly nearer.
TEST(MapTools, TheNearestShapeWithinSixPixelsIsHit) {
    State st;
    vui_map_view v;
    v.clat = 10;
    v.clon = 10;
    // The view is centred on 10, 10 in an 800 by 600 rectangle at the origin, so that position
    // falls on pixel 400, 300.
    v.zoom = 1000;
    const Rectangle r{0, 0, 800, 600};
    // An own line running north-south through the map's centre column.
    double a1, o1, a2, o2;
    // The ends are taken from pixels, so the line lies at x = 400 whatever the projection. Clicks
    // at y = 300 are far from both ends, so their distance is purely horizontal.
    vui_map_unproject(&v, r, Vector2{400, 100}, &a1, &o1);
    vui_map_unproject(&v, r, Vector2{400, 500}, &a2, &o2);
    const double lats[2] = {a1, a2}, lons[2] = {o1, o2};
    ASSERT_GE(map_objects_add_shape(st.cs->map_objects, "N0AAA", 1, lats, lons, 2, ""), 0);
    bool layers[MAP_LAYERS];
    for (bool &b : layers) b = true;
    // The offsets 5.5 and 6.5 bracket the 6 px limit from the left, and 5 and 7 from the right;
    // kind -1 means no hit.
    const struct {
        float dx;
        int kind;
    } own_only[] = {{7, -1}, {5, MAP_MK_OBJECT}, {0, MAP_MK_OBJECT}, {-5.5f, MAP_MK_OBJECT}, {-6.5f, -1}};
    for (const auto &c : own_only) {
        SCOPED_TRACE(c.dx);
        EXPECT_EQ(map_hit_shape(st.cs, &v, r, Vector2{400 + c.dx, 300}, layers, nullptr).kind, c.kind);
    }
    // A shared line 7 px right of the own one: from 4 px right of the own line it is 3 px away.
    net_object &n = st.cs->net_objects->objects[st.cs->net_objects->count++];
    // The shared line is written straight into the model's next free slot. The model was empty, so
    // its index is 0, which the hit below must report.
    n.shape = 1;
    n.point_count = 2;
    vui_map_unproject(&v, r, Vector2{407, 100}, &n.pts[0][0], &n.pts[0][1]);
    vui_map_unproject(&v, r, Vector2{407, 500}, &n.pts[1][0], &n.pts[1][1]);
    n.lat = n.pts[0][0];
    n.lon = n.pts[0][1];
    const map_shape_hit h = map_hit_shape(st.cs, &v, r, Vector2{404, 300}, layers, nullptr);
    EXPECT_EQ(h.kind, MAP_MK_SHARED);
    EXPECT_EQ(h.index, 0);
    EXPECT_NEAR(h.px, 3, 0.1);
    // At x = 402 both lines are in reach, the own one at 2 px and the shared one at 5 px, so the
    // nearer own line wins.
    EXPECT_EQ(map_hit_shape(st.cs, &v, r, Vector2{402, 300}, layers, nullptr).kind, MAP_MK_OBJECT);
    // With the net layer off only the own line is measured; a group filter leaves it out.
    layers[MAP_LAYER_NET] = false;
    // The same click gave the shared line before; now the own line, 4 px away, is the only
    // candidate.
    EXPECT_EQ(map_hit_shape(st.cs, &v, r, Vector2{404, 300}, layers, nullptr).kind, MAP_MK_OBJECT);
    EXPECT_EQ(map_hit_shape(st.cs, &v, r, Vector2{404, 300}, layers, "Team A").kind, -1);
    // Points and circles are never hit this way.
    map_objects_delete(st.cs->map_objects, 0);
    // This point projects exactly onto the clicked pixel, so the miss comes from its type and not
    // from distance. The line was deleted first, as it would be hit here.
    map_objects_add(st.cs->map_objects, "N0AAA", 10, 10, "");
    EXPECT_EQ(map_hit_shape(st.cs, &v, r, Vector2{400, 300}, layers, nullptr).kind, -1);
}

TEST(MapTools, TheMeasureStartsFromAPoint) {
    TestWindow win(map_window_make, map_window_free);
    map_window *mw = map_window_of(win.get());
    map_measure_start(mw, 1, 2);
    double a, b, c, d;
    // The result 1 means that only the start is set, so just a and b are checked and c and d are
    // ignored.
    EXPECT_EQ(map_measure_state(mw, &a, &b, &c, &d), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
}

// The tool bar's buttons by the bar's width and the metrics: which show, in which order, where,
// and how far the finger strip scrolls. Widths: the six tools, then "Objects (n)" and "Maps".
TEST(MapTools, TheToolBarPlacesItsButtonsByWidthAndMetrics) {
    // Indexes 0 to 5 are the tools and 6 and 7 the panel buttons. The widths add up to 533; 3 px
    // after each button and 4 px at the left make the 561.
    const float widths[MAP_BAR_BUTTONS] = {64, 66, 56, 58, 65, 67, 95, 62};
    // All buttons need 561 px; the tools, the panel buttons and 12 px need 573.
    const struct {
        const char *what;
        float w;
        bool finger;
        // The requested scroll is limited to what overflows: 561 - 300 = 261, so 1000 becomes 261
        // and -50 becomes 0. When everything fits, as at 700 wide, a request of 40 also becomes 0.
        float slide;
        bool strip;
        float slide_after;
        // At 300 wide without finger metrics, the second tool would run from 334 to 400, the bar's
        // very end, so filling stops there. The narrower third tool is not tried in its place.
        std::vector<int> order;
        // Positions run parallel to order. In a strip, a button cut by an edge still counts as
        // shown: button 4 starts at 99, left of the bar's start at 100, while button 3 would end
        // at 96 and is dropped.
        std::vector<float> x;
    } cases[] = {
        {"wide: tools from the left, the panel buttons at the right end", 700, false, 0, false, 0,
         {0, 1, 2, 3, 4, 5, 6, 7}, {104, 171, 240, 299, 360, 428, 636, 734}},
        {"just wide enough", 573, false, 0, false, 0, {0, 1, 2, 3, 4, 5, 6, 7},
         {104, 171, 240, 299, 360, 428, 509, 607}},
        {"a pixel short: the panel buttons first, every tool still fits", 572, false, 0, false, 0,
         {6, 7, 0, 1, 2, 3, 4, 5}, {104, 202, 267, 334, 403, 462, 523, 591}},
        {"narrow: the panel buttons first, tools that do not fit left out", 300, false, 0, false, 0, {6, 7, 0},
         {104, 202, 267}},
        {"finger, all fit: no strip", 700, true, 40, false, 0, {0, 1, 2, 3, 4, 5, 6, 7},
         {104, 171, 240, 299, 360, 428, 636, 734}},
        {"finger, narrow: a strip in table order", 300, true, 0, true, 0, {0, 1, 2, 3, 4}, {104, 171, 240, 299, 360}},
        {"finger, scrolled past its end: stops with the last button at the end", 300, true, 1000, true, 261,
         {4, 5, 6, 7}, {99, 167, 237, 335}},
        {"finger, scrolled before its start: stops at the first", 300, true, -50, true, 0, {0, 1, 2, 3, 4},
         {104, 171, 240, 299, 360}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const map_bar_layout L = map_bar_arrange(widths, 100, c.w, c.finger, c.slide);
        EXPECT_EQ(L.strip, c.strip);
        EXPECT_FLOAT_EQ(L.slide, c.slide_after);
        // This has to be an ASSERT, because the loop below indexes c.x up to L.n and a longer
        // order would read past its end.
        ASSERT_EQ(std::vector<int>(L.order, L.order + L.n), c.order);
        // L.x is indexed by button number but c.x by place in the order, so L.order[k] translates
        // between them.
        for (int k = 0; k < L.n; k++) EXPECT_FLOAT_EQ(L.x[L.order[k]], c.x[size_t(k)]) << "button " << L.order[k];
        // The shown flags must agree in number with the order list, so a button flagged as shown
        // but missing from the order is caught.
        int shown = 0;
        for (bool b : L.shown) shown += b;
        EXPECT_EQ(shown, L.n);
    }
}

}  // namespace

}  // namespace map_tools_test
