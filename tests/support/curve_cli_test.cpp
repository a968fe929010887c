// Where a measured success curve crosses a level.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/curve_cli.h"

namespace {

TEST(CurveCrossing, InterpolatesBetweenThePointsAround) {
    const std::vector<std::pair<double, double>> curve = {{-3.0, 0.0}, {-2.5, 0.2}, {-2.0, 0.6}, {-1.5, 1.0}};
    // Level 0.5 lies between 0.2 and 0.6: -2.5 + 0.3 / 0.4 * 0.5 = -2.125. Levels 0.2 and 0.0 fall
    // exactly on points, the latter on the first.
    struct Case {
        double level, want;
    } cases[] = {{0.5, -2.125}, {0.2, -2.5}, {0.1, -2.75}, {0.99, -1.5125}, {0.0, -3.0}};
    for (const auto &c : cases) EXPECT_NEAR(curve_crossing(curve, c.level), c.want, 1e-12) << c.level;
    // A curve that stops short of the level has no crossing.
    EXPECT_TRUE(std::isnan(curve_crossing({{-3.0, 0.1}, {-2.0, 0.4}}, 0.5)));
    EXPECT_TRUE(std::isnan(curve_crossing({}, 0.5)));
}

}  // namespace
