// The Waterfall's spectrum strip and its picture share one frequency scale: the real client
// maximised on the Waterfall under an X server of the test's own, signed in to a real zevrad
// whose spectrum stream it draws. The strip's kHz ticks and the picture's stand at the same x (a
// signal at one frequency stands at one x in both), read from the window's picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace waterfall_scale_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;

constexpr uint32_t kScale = 0xC0C0C0;

// The x of the scale's 1-px tick lines crossing row y between x0 and x1: a pixel of the scale's
// colour with none beside it, two more of it below (dy 1) or above (dy -1), and the ticks far
// apart (a kilohertz is hundreds of pixels), so the letters of a label are none.
std::vector<int> ticks_on_row(const XwdShot &s, int y, int dy, int x0, int x1) {
    std::vector<int> out;
    for (int x = x0; x < x1; x++) {
        const bool line = s.at(x, y) == kScale && s.at(x, y + dy) == kScale && s.at(x, y + 2 * dy) == kScale;
        if (!line || s.at(x - 1, y) == kScale || s.at(x + 1, y) == kScale) continue;
        if (!out.empty() && x - out.back() < 100) return {};
        out.push_back(x);
    }
    return out;
}

// The ticks of the first row from y0 towards y1 (step dy) crossed by at least three of them.
std::vector<int> ticks(const XwdShot &s, int y0, int y1, int dy, int x0, int x1) {
    for (int y = y0; y != y1; y += dy) {
        std::vector<int> t = ticks_on_row(s, y, dy, x0, x1);
        if (t.size() >= 3) return t;
    }
    return {};
}

}  // namespace

TEST(WaterfallScaleRoad, TheStripAndThePictureShareOneFrequencyScale) {
    Shared shared;
    ASSERT_TRUE(shared.start({"--callsign", "N0AAA", "--grid", "FN31pr", "--no-telemetry"}))
        << shared.daemon.output();
    Desk desk(&shared);
    ASSERT_TRUE(desk.start({"--open", "waterfall", "--solo"}));
    ASSERT_TRUE(wait_for([&] { return desk.has("301 bins, 10 Hz apart"); }, 60000))
        << desk.text() << desk.errors();
    // The strip's ticks under its plot, read downwards from the top; the picture's along its foot,
    // read upwards; left of the toasts at the bottom right. The caption reaches the text log as its
    // frame is drawn, before that frame is on screen: the picture is read once the screen shows it.
    XwdShot s;
    std::vector<int> strip, picture;
    wait_for(
        [&] {
            if (!desk.shot(&s)) return false;
            strip = ticks(s, 70, 300, 1, 10, 960);
            picture = ticks(s, 758, 500, -1, 10, 960);
            return s.w == 1280 && strip.size() >= 3 && picture.size() >= 3;
        },
        20000);
    ASSERT_EQ(s.w, 1280);
    ASSERT_GE(strip.size(), 3u) << "no scale on the strip";
    ASSERT_GE(picture.size(), 3u) << "no scale under the picture";
    for (int x : strip) {
        bool near = false;
        for (int p : picture) near |= p >= x - 1 && p <= x + 1;
        EXPECT_TRUE(near) << "the strip's tick at x = " << x
                          << " has none under it in the picture (its ticks at " << picture[0] << ", "
                          << picture[1] << ", " << picture[2] << ")";
    }
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

}  // namespace waterfall_scale_road_test
