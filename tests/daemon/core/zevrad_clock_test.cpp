// The station clock in a real zevrad: set_station_time moves the station's offset (the computer's
// clock is not stepped unless the station allows it) and refuses times it cannot believe.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/command_station.h"

namespace {

using ZevradClock = CommandStation;

TEST_F(ZevradClock, SetStationTimeMovesTheOffset) {
    start();
    const int64_t target = 4102444800000 - 86400000;  // 2099-12-31 00:00 UTC
    const std::string r =
        cmd("\"command\":\"set_station_time\",\"unix_ms\":" + std::to_string(target) + ",\"time_source\":\"device\"");
    EXPECT_TRUE(has(r, "\"type\":\"station_time_set\"")) << r;
    EXPECT_TRUE(has(r, "\"os_clock_stepped\":false")) << r;
    EXPECT_TRUE(has(r, "\"counts_as_internet\":false")) << r;
    EXPECT_NEAR(double(number_after(r, "new_ms")), double(target), 60000.0) << r;
    EXPECT_TRUE(wait_output("station_clock_set"));

    struct Case {
        std::string unix_ms, source, refusal;
    } refused[] = {
        {"1", "operator", "That time is before this version of Zevra was made, so it cannot be right."},
        {"1587340799999", "internet", "That time is before this version of Zevra was made, so it cannot be right."},
        {"4102444800001", "device", "That time is too far in the future."},
    };
    for (const Case &c : refused) {
        const std::string a =
            cmd("\"command\":\"set_station_time\",\"unix_ms\":" + c.unix_ms + ",\"time_source\":\"" + c.source + "\"");
        EXPECT_TRUE(has(a, "\"code\":\"time_refused\"")) << a;
        EXPECT_TRUE(has(a, c.refusal)) << a;
    }
    // The accepted time stands.
    const std::string again =
        cmd("\"command\":\"set_station_time\",\"unix_ms\":4102444800000,\"time_source\":\"operator\"");
    EXPECT_TRUE(has(again, "\"type\":\"station_time_set\"")) << again;
    EXPECT_NEAR(double(number_after(again, "step_ms")), 86400000.0, 60000.0) << again;
}

}  // namespace
