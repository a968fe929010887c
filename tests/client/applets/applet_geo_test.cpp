// The geo library's argument rules and the ranges of its results, as an applet calls it.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_geo_test {

// Runs a table of Lua expressions one after the other in a single applet and compares each logged
// line exactly. The applet is kEvalMain, so several results are joined by "|" and a raised error
// starts with "!".
TEST(AppletGeo, ChecksArgumentsAndBringsResultsIntoRange) {
    struct Case {
        const char *src;
        const char *want;
    };
    // Longitude 190 is the same meridian as 190 - 360 = -170. For AN50am, shift the origin:
    // longitude 10 gives field A and square 5, latitude 130.5 gives field N and square 0, and the
    // remaining half degree is step 12 of 24, the letter m. Due west reads 270.0, not -90. JJ00aa
    // starts at 0, 0 and measures 2.5 by 5 minutes, so its centre is at 1.25 and 2.5 minutes. 0/0
    // is NaN, which compares false with both ends of a range.
    static const Case cases[] = {
        {"geo.to_grid(40.5, 190) == geo.to_grid(40.5, -170)", "true"},
        {"geo.to_grid(40.5, -170)", "AN50am"},
        {"geo.to_grid(32.6, -116.9, 4)", "DM12"},
        {"geo.to_grid(0, 0, 5)", "!case:1: bad argument #3 to 'to_grid' (chars must be 4, 6 or 8)"},
        {"geo.bearing(0, 10, 0, 0)", "270.0"},
        {"geo.bearing(0, 0, 10, 0)", "0.0"},
        {"geo.distance_km('DM43', 'DM43')", "0.0"},
        {"geo.distance_km('DM43', 'DM4')", "!case:1: bad argument #2 to 'distance_km' ('DM4' is not a grid square (like DM43 or DM43bp))"},
        {"math.floor(geo.distance_km(0, 0, 0, 90) + 0.5)", "10008"},
        {"select('#', geo.destination(0, 0, 90, 40100))", "2"},
        {"geo.destination(0, 0, 90, 40101)", "!case:1: bad argument #4 to 'destination' (distance must be from 0 to 40100 km)"},
        {"geo.destination(0, 0, 0/0, 1)", "!case:1: bad argument #3 to 'destination' (bearing must be a finite number of degrees)"},
        {"geo.to_grid(90.5, 0)", "!case:1: bad argument #1 to 'to_grid' (latitude must be a number from -90 to 90)"},
        {"geo.to_grid(0/0, 0)", "!case:1: bad argument #1 to 'to_grid' (latitude must be a number from -90 to 90)"},
        {"geo.to_grid(0, 361)",
         "!case:1: bad argument #2 to 'to_grid' (longitude must be a number from -360 to 360 (past 180 wraps round))"},
        {"geo.valid_grid(5), geo.valid_grid(nil), geo.valid_grid('DM43b'), geo.valid_grid('dm43bp')", "false|false|false|true"},
        {"geo.from_grid('JJ00aa')", "0.020833333333333|0.041666666666667"},
    };
    AppletTree t;
    AppletTree::put(t.shipped, "demo", kEvalMain);
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(applet_start(a)) << applet_error(a);
    for (const Case &c : cases) EXPECT_EQ(applet_eval(a, c.src), c.want) << c.src;
    applet_host_shutdown();
}

}  // namespace applet_geo_test
