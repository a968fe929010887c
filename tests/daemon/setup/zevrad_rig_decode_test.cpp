// The rig status watches the receiver on running stations: two real zevrad on the simulated air
// (hub program, sample clock on). Once B has decoded A's frames, its rig status counts the seconds
// since the last decode, and a receiver that keeps decoding is not called deaf.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/json.h"
#include "tests/daemon/core/station_pair.h"

TEST(ZevradRigDecode, TheRigStatusCountsTheSecondsSinceTheLastDecode) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    const std::string reply = a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"rig check\"");
    ASSERT_NE(reply.find("queued"), std::string::npos) << reply;
    ASSERT_TRUE(run.nodes[1]->wait_for_output("rx_station_recorded cs=N0AAA", test_wait_ms(60000)))
        << station_pair_output(run);
    // A moment after a decode the count is at least 1; it stays 0 only on a station that never
    // notes its decodes.
    std::string status;
    int64_t secs = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
    while (std::chrono::steady_clock::now() < end) {
        status = b.cmd("\"command\":\"rig_status\"");
        secs = json_get_int64(status.c_str(), "secs_since_decode", -1);
        if (secs > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(secs, 0) << status << station_pair_output(run);
    EXPECT_LT(secs, 600) << status;
    EXPECT_EQ(status.find("rx_went_deaf"), std::string::npos) << status;
}
