// Two real zevrad processes on an air the hub holds before its first tick: a command given while
// it is held lands at the stations' first instant, and a seeded run with its commands given so
// hears the same frames, with the same readings, run after run; another seed hears others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

bool b_heard_a(const AirTimelineEntry &e) {
    return e.node == 2 && e.event == "rx_station_recorded" && e.text.find("cs=N0AAA") != std::string::npos;
}

struct HeldScene {
    std::vector<std::string> readings;  // "snr_db=..." of B's first records of A's frames
    bool landed_at_start = false;  // A's queueing of the line was logged at tick 0, station time 0
};

// A gives B a line while the air is held, under noise 8 dB below A's frames: B's first six
// readings of A's frames, and where A queued the line.
HeldScene held_scene(uint64_t seed) {
    HeldScene scene;
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = station_floor_for_frames(8.0);
    o.noise_seed = std::to_string(seed);
    o.seed = seed;
    o.held = true;
    StationOperator a, b;
    if (!station_pair_start(run, o, a, b)) {
        ADD_FAILURE() << run.hub.output() << station_pair_output(run);
        return scene;
    }
    EXPECT_TRUE(run.hub.wait_for_output("air-hub: held at tick 0", test_wait_ms(30000))) << run.hub.output();
    const std::string reply = a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"a line on a held air\"");
    EXPECT_NE(reply.find("queued"), std::string::npos) << reply;
    EXPECT_TRUE(run.go()) << run.hub.output();
    const size_t wanted = 6;
    const bool heard = run.wait_timeline_air(
        [&](const std::vector<AirTimelineEntry> &tl) {
            size_t n = 0;
            for (const AirTimelineEntry &e : tl) n += b_heard_a(e);
            return n >= wanted;
        },
        5 * 60 * 1000, test_wait_ms(60000));
    EXPECT_TRUE(heard) << station_pair_output(run);
    for (const AirTimelineEntry &e : run.timeline()) {
        if (e.node == 1 && e.event == "tx_send_queued")
            scene.landed_at_start = e.tick == 0 && e.text.find("\"t_ms\":0,") != std::string::npos;
        if (!b_heard_a(e) || scene.readings.size() >= wanted) continue;
        const size_t at = e.text.find("snr_db=");
        scene.readings.push_back(e.text.substr(at, e.text.find(' ', at) - at));
    }
    return scene;
}

TEST(ZevradHeldAir, ASeededRunWithItsCommandsGivenWhileHeldHearsTheSameFramesEachTime) {
    const HeldScene first = held_scene(7), again = held_scene(7), other = held_scene(8);
    EXPECT_TRUE(first.landed_at_start);
    EXPECT_TRUE(other.landed_at_start);
    ASSERT_EQ(first.readings.size(), 6u);
    EXPECT_EQ(again.readings, first.readings);
    EXPECT_NE(other.readings, first.readings);
}

}  // namespace
