// The Waterfall end to end: two real stations on the simulated air (the hub and the sample
// clock, paced by the wall clock), the real client on A under an X server of the test's own, maximised on the Waterfall
// with --draw-stats. While B sends A a chat line, A's flat picture shows the columns of B's
// band brighter than the silent floor elsewhere; at exit the client prints the flat view's draw
// times.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace waterfall_air_road_test {

namespace {

using client_road::log_has;

// The flat picture under the strip on a 1280 x 800 screen, above its frequency scale, inside the
// window's frame and left of the toasts (which stand over its right side up to 2.2 kHz).
constexpr int kTop = 240, kBottom = 740, kLeft = 8, kRight = 900;

int luma(uint32_t c) { return int(((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }

// Bright pixels down each column of the picture: the brightest band of 40 columns (their mean
// count and its left edge) and the median column's count.
void bands(const XwdShot &s, double *band, int *band_x, double *median) {
    std::vector<double> col(size_t(kRight), 0);
    for (int x = kLeft; x < kRight; x++)
        for (int y = kTop; y < kBottom; y++) col[size_t(x)] += luma(s.at(x, y)) > 128;
    *band = 0;
    for (int x = kLeft; x + 40 <= kRight; x++) {
        double sum = 0;
        for (int k = 0; k < 40; k++) sum += col[size_t(x + k)];
        if (sum / 40 > *band) *band = sum / 40, *band_x = x;
    }
    std::vector<double> sorted(col.begin() + kLeft, col.end());
    std::sort(sorted.begin(), sorted.end());
    *median = sorted[sorted.size() / 2];
}

}  // namespace

TEST(WaterfallAirRoad, AChatFromBBrightensItsBandInAsPicture) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    // The hub keeps to the wall clock: the station's rows come ten a second, as on a radio, and
    // the picture holds the burst for the better part of a minute.
    AirHubOptions air;
    air.free_pacing = false;
    ASSERT_TRUE(station_pair_start(run, air, a, b)) << run.hub.output() << station_pair_output(run);
    TestTempDir dir("zevra-wf-air");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(&client, dir, x.name(),
                                          {"--host", "127.0.0.1", "--port", std::to_string(run.ports[0]), "--password",
                                           STATION_PAIR_PASSWORD, "--open", "waterfall", "--solo", "--draw-stats",
                                           "--text-log", log}));
    // The station's own stream: its format in the strip's caption.
    ASSERT_TRUE(client_road::wait_for([&] { return log_has(log, "301 bins, 10 Hz apart, -90 to -10 dB"); }, 60000))
        << test_read_file(log) << client.errors();
    XwdShot shot;
    double band = 0, median = 0;
    int band_x = 0;
    ASSERT_TRUE(xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w == 1280);
    bands(shot, &band, &band_x, &median);
    EXPECT_LT(band, 5) << "a quiet air before the chat";

    const std::string sent = b.cmd("\"command\":\"send\",\"dst\":\"N0AAA\",\"message\":\"hello A, how is the band\"");
    ASSERT_NE(sent.find("queued"), std::string::npos) << sent;
    EXPECT_TRUE(client_road::wait_for(
        [&] {
            if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) || shot.w != 1280) return false;
            bands(shot, &band, &band_x, &median);
            // The burst's lines: a couple of seconds of rows lit across its channel, dark elsewhere.
            return band >= 15 && median < 2;
        },
        90000))
        << "brightest band " << band << " px lit at x " << band_x << ", median column " << median << "\n"
        << station_pair_output(run);
    // B's burst is an announce burst: its band lies among the announce channels (415 to 1385 Hz).
    EXPECT_GE(band_x, 1280 * 400 / 3010);
    EXPECT_LE(band_x + 40, 1280 * 1400 / 3010);

    client.signal(SIGTERM);
    ASSERT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    const std::string out = client.output();
    EXPECT_NE(out.find("draw-stats waterfall flat: "), std::string::npos) << out;
    EXPECT_NE(out.find(" frames, median "), std::string::npos) << out;
    EXPECT_NE(out.find("draw-stats waterfall isometric: no frames\n"), std::string::npos) << out;
}

}  // namespace waterfall_air_road_test
