// The map's projection and colour roles: the zoom bounds, the horizontal factor's three regimes,
// circles at the pole, reading pixels back across the date line, the first view, and the colour
// table's ends and themes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "client/map/map_colors.h"
#include "client/map/map_proj.h"

// One pixel-per-degree base, the globe spread once over the window's width (1280 / 360 = 3.56),
// measures the zoom's limits: a quarter of it at the low end, 3200 times it at the high end. Both
// limits scale with the width, so a wider window may zoom in further.
TEST(MapProj, ZoomBoundsAndFactorRegimes) {
    const double w = 1280, base = w / 360;
    struct zoom_case {
        double in, want;
    };
    // NaN fails every ordered comparison, so a plain min and max could let it through; it has to
    // come out as the lower limit, 0.89 here.
    const zoom_case zooms[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0.25 * base},
        {1e-9, 0.25 * base},
        {1e12, 3200 * base},
        {2 * base, 2 * base},
    };
    for (const zoom_case &c : zooms) EXPECT_DOUBLE_EQ(map_proj_zoom_clamp(c.in, w), c.want) << c.in;
    // The full correction at 40 degrees: the cosine times the ratio of a degree's metres along the
    // equator to those along a meridian (111320 / 110574), about 0.771.
    const double lat = 40, e = std::cos(lat * M_PI / 180) * 1.0067466131278602;
    struct factor_case {
        double degrees_wide, want;
    };
    // Up to 30 degrees wide the factor is the full correction, from 120 on it is 1, and between
    // them it moves with the logarithm of the width: at 60, ln(60/30) / ln(120/30) = 0.5, giving
    // about 0.886.
    const factor_case factors[] = {
        {30, e},
        {10, e},
        {60, e + 0.5 * (1 - e)},  // halfway on the log scale
        {120, 1},
        {400, 1},
    };
    for (const factor_case &c : factors)
        EXPECT_NEAR(map_proj_xfactor(lat, w / c.degrees_wide, w), c.want, 1e-12) << c.degrees_wide;
    // A zoom or a width of zero gives no usable width in degrees; the factor must still be a
    // finite 1.
    EXPECT_EQ(map_proj_xfactor(lat, 0, w), 1.0);
    EXPECT_EQ(map_proj_xfactor(lat, 5, 0), 1.0);
}

TEST(MapProj, CirclesScaleAndTheDateLine) {
    map_proj p;
    map_proj_make(&p, 89.9, 0, 500, 0, 0, 1280, 800);
    double rx = 0, ry = 0;
    map_proj_circle_px(&p, 89.9, 1000, &rx, &ry);
    // 5566 is 111320 x 0.05: the cosine is held at 0.05 or more. The true cosine at 89.9 would
    // make 1000 m span over 5 degrees of longitude instead of 0.18.
    EXPECT_NEAR(rx, 1000 / 5566.0 * p.kx, 1e-9) << "the polar floor";
    EXPECT_NEAR(ry, 1000 / 110574.0 * p.ky, 1e-9);
    map_proj_make(&p, 0, 0, 1280 / 360.0, 0, 0, 1280, 800);
    double lat = 0, lon = 0;
    map_proj_inv(&p, p.cx + 180 * p.kx, p.cy, &lat, &lon);
    EXPECT_EQ(lon, 180.0) << "exactly half the globe east reads 180";
    map_proj_inv(&p, p.cx + 180 * p.kx + 1, p.cy, &lat, &lon);
    EXPECT_NEAR(lon, -180 + 1 / p.kx, 1e-9) << "one pixel further wraps";
    // Rows far above or below the globe read as the poles, and either output may be null when the
    // caller wants just the other.
    map_proj_inv(&p, p.cx, -1e6, &lat, nullptr);
    EXPECT_EQ(lat, 90.0);
    map_proj_inv(&p, p.cx, 1e6, &lat, nullptr);
    EXPECT_EQ(lat, -90.0);
    double x = 0;
    map_proj_fwd(&p, 0, 190, &x, nullptr);
    EXPECT_NEAR(x, p.cx - 170 * p.kx, 1e-9) << "190 east is drawn 170 west";
    EXPECT_EQ(map_proj_seam_px(&p), 180 * p.kx);
    // 0.9 km per 120 pixels at the centre.
    map_proj_make(&p, 0, 0, 120 * 111320.0 / (900.0 * MAP_LON_LAT_RATIO), 0, 0, 1280, 800);
    // At the equator this narrow view has MAP_LON_LAT_RATIO as its horizontal factor, so dividing
    // the zoom by it leaves 14842.67 pixels to a degree of longitude: 111320 / 14842.67 = 7.5 m
    // each.
    EXPECT_NEAR(map_proj_m_per_px(&p) * 120, 900, 1e-6);
}

TEST(MapProj, ZoomAboutKeepsThePointUnderThePointer) {
    double clat = 45, clon = 170;
    const double w = 1000, h = 600, z0 = 30, z1 = 60;
    map_proj p;
    map_proj_make(&p, clat, clon, z0, 0, 0, w, h);
    double lat0 = 0, lon0 = 0;
    map_proj_inv(&p, 900, 100, &lat0, &lon0);
    // The centre is rewritten in place and the projection is not, so it is made again below at the
    // new zoom. The view goes from 33 to 17 degrees wide, which changes the horizontal factor too;
    // scaling the offsets by z0 / z1 alone would miss the longitude.
    map_proj_zoom_about(&clat, &clon, z0, z1, 0, 0, w, h, 900, 100);
    map_proj_make(&p, clat, clon, z1, 0, 0, w, h);
    double lat1 = 0, lon1 = 0;
    map_proj_inv(&p, 900, 100, &lat1, &lon1);
    EXPECT_NEAR(lat1, lat0, 1e-6);
    // The point lies some 18 degrees east of 170, past the date line, so the difference is taken
    // modulo a whole turn: readings either side of 180 must not count as 360 apart.
    EXPECT_NEAR(std::remainder(lon1 - lon0, 360.0), 0, 1e-6);
    // A button press is two wheel steps, 1.3 x 1.3 = 1.69, and a press the other way undoes it.
    EXPECT_NEAR(map_proj_button_zoom(10, 1, w), 16.9, 1e-9);
    EXPECT_NEAR(map_proj_button_zoom(16.9, -1, w), 10, 1e-9);
    EXPECT_NEAR(map_proj_zoom_step(10, 9, 0, w), 10 * std::pow(1.3, 3), 1e-9) << "the wheel is limited to 3 lines";
}

// A span of longitudes that the projection moves by one whole turn gives, through that turn, the
// very screen points the plain projection gives (the map relies on it to find the turn once a
// shape); a span across the meridian opposite the centre has no one turn.
TEST(MapProj, OneTurnForASpanGivesThePlainPoints) {
    struct turn_case {
        double clon, west, east;
        bool one;
    };
    const turn_case cases[] = {
        {10, -20, 40, true},       // around the centre
        {179, 170, 180, true},     // up to the date line, centre beside it
        {179, -180, -170, true},   // past the date line: one turn east
        {-75.3, 100, 104.5, true}, // the far side, short of the opposite meridian
        {-75.3, 100, 110, false},  // across the opposite meridian (104.7)
        {0, -180, 180, false},     // the whole globe
        {0, 179.999, 180, false},  // the opposite meridian itself at the east end
    };
    for (const turn_case &c : cases) {
        map_proj p;
        map_proj_make(&p, 45, c.clon, 6.7, 0, 0, 1280, 800);
        double turn = -1;
        ASSERT_EQ(map_proj_turn(&p, c.west, c.east, &turn), c.one) << c.clon << " " << c.west << ".." << c.east;
        if (!c.one) continue;
        for (int i = 0; i <= 1000; i++) {
            // Rounding through float may put a longitude just outside the span, where the turn
            // promises nothing; such a point is skipped.
            const double lon = (double)(float)(c.west + (c.east - c.west) * i / 1000.0);
            if (lon < c.west || lon > c.east) continue;
            const double lat = -60 + 0.12 * i;
            double x0, y0, x1, y1;
            map_proj_fwd(&p, lat, lon, &x0, &y0);
            map_proj_fwd_turned(&p, lat, lon, turn, &x1, &y1);
            // Equal to the last bit, not merely near: a shape must land on the same points
            // whichever of the two calls placed it.
            ASSERT_EQ(x0, x1) << c.clon << " " << lon;
            ASSERT_EQ(y0, y1) << c.clon << " " << lat;
        }
    }
}

TEST(MapProj, FirstViewTable) {
    // The default zoom is the smaller of the width over 360 and the height over 150: 3.56 against
    // 5.33 here, so the width decides.
    const double w = 1280, h = 800, base = w / 360, dflt = std::min(base, h / 150);
    const double two_lat[] = {50, 50}, two_lon[] = {10, 10};
    const double near_lat[] = {50, 50.001}, near_lon[] = {10, 10.001};
    const double far_lat[] = {-40, 60}, far_lon[] = {-170, 170};
    struct view_case {
        const char *name;
        const double *lats, *lons;
        int n;
        double clat, clon, zoom;
        int kind;
    };
    const view_case cases[] = {
        {"no points", nullptr, nullptr, 0, 20, 0, dflt, MAP_VIEW_NONE},
        {"two identical", two_lat, two_lon, 2, 50, 10, 8 * base, MAP_VIEW_ONE},
        {"a tiny box wants more than 20 x base", near_lat, near_lon, 2, 50.0005, 10.0005, 20 * base, MAP_VIEW_BOX},
        {"a wide box keeps the default zoom", far_lat, far_lon, 2, 10, 0, dflt, MAP_VIEW_BOX},
    };
    for (const view_case &c : cases) {
        SCOPED_TRACE(c.name);
        map_first_view_rec out;
        // The record is both returned and written through the pointer; the kind is checked in
        // each.
        const map_first_view_rec r = map_first_view(&out, c.lats, c.lons, c.n, w, h);
        EXPECT_NEAR(r.clat, c.clat, 1e-9);
        EXPECT_NEAR(r.clon, c.clon, 1e-9);
        EXPECT_NEAR(r.zoom, c.zoom, 1e-9);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(out.kind, c.kind);
    }
}

TEST(MapColors, TableEndsThemesAndContrast) {
    // The theme is shared by the whole program, so it is put back at the end for the tests that
    // follow. The checks between are EXPECTs, which do not leave the test early.
    const int before = map_theme_get();
    EXPECT_EQ(map_theme_set(7), 0);
    const Color ocean = map_color(MAP_C_OCEAN);
    EXPECT_EQ((int)ocean.r, 16);
    EXPECT_EQ((int)ocean.g, 37);
    EXPECT_EQ((int)ocean.b, 69);
    EXPECT_EQ(map_theme_set(1), 1);
    const Color day = map_color(MAP_C_OCEAN);
    EXPECT_EQ((int)day.r, 207);
    EXPECT_EQ((int)day.g, 227);
    EXPECT_EQ((int)day.b, 244);
    // 89 is one past the last role, 88: it gives an opaque magenta rather than a read beyond the
    // table.
    const Color bad = map_color(89);
    EXPECT_EQ((int)bad.r, 255);
    EXPECT_EQ((int)bad.g, 0);
    EXPECT_EQ((int)bad.b, 255);
    EXPECT_EQ((int)bad.a, 255);
    EXPECT_STREQ(map_color_name(89), "?");
    EXPECT_STREQ(map_color_name(88), "legend_dim");
    EXPECT_STREQ(map_color_name(0), "ocean");
    EXPECT_EQ(map_color_over_sea(89), 0);
    EXPECT_EQ(map_color_over_sea(1), 1);
    EXPECT_EQ(map_color_in(0, MAP_C_MARKER_HALO).a, 0) << "no halo at night";
    struct name_case {
        const char *name;
        int fallback, want;
    };
    // Names match by exact case; an unknown or null one gives the fallback, whichever theme that
    // is.
    const name_case names[] = {{"day", 0, 1}, {"night", 1, 0}, {"DAY", 0, 0}, {"dusk", 1, 1}, {nullptr, 1, 1}};
    for (const name_case &c : names) EXPECT_EQ(map_theme_from_name(c.name, c.fallback), c.want);
    EXPECT_STREQ(map_theme_name(1), "day");
    EXPECT_STREQ(map_theme_name(5), "night");
    // The label names the theme the switch leads to, not the one in force.
    EXPECT_STREQ(map_theme_switch_label(1), "Night colors");
    EXPECT_STREQ(map_theme_switch_label(0), "Day colors");
    EXPECT_DOUBLE_EQ(map_color_contrast_over_sea(0, MAP_C_OCEAN), 1.0);
    EXPECT_DOUBLE_EQ(map_color_contrast_over_sea(1, MAP_C_OCEAN), 1.0);
    EXPECT_GT(map_color_contrast_over_sea(0, MAP_C_COAST), 4.5);
    map_theme_set(before);
}
