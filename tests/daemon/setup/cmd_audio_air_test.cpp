// The sound device is not swapped under a transmission: two real zevrad processes on the
// simulated air (hub program, sample clock on). While A's long broadcast airs, set_audio_backend
// answers "busy" with the MAC state; once the line is sent the swap is made.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/daemon/core/station_pair.h"

TEST(CmdAudioAir, NoSwapWhileALineAirs) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("tx_status");
    const std::string text = station_letters(1200, 4242);
    const std::string reply = a.cmd("\"command\":\"send\",\"message\":\"" + text + "\"");
    ASSERT_NE(reply.find("queued"), std::string::npos) << reply;
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"airing\""}, test_wait_ms(30000)))
        << a.all_seen() << station_pair_output(run);
    const std::string busy = a.cmd("\"command\":\"set_audio_backend\",\"backend\":\"null\"");
    EXPECT_NE(
        busy.find(
            "\"error\":\"set_audio_backend: the station is transmitting; retry when the transmission has "
            "finished\",\"code\":\"busy\",\"mac_state\":\""),
        std::string::npos)
        << busy;
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"sent\""}, test_wait_ms(60000)))
        << a.all_seen() << station_pair_output(run);
    // The MAC goes back to idle a moment after the line is sent.
    std::string swapped;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(20000));
    do {
        swapped = a.cmd("\"command\":\"set_audio_backend\",\"backend\":\"null\"");
        if (swapped.find("\"code\":\"busy\"") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(swapped, "{\"type\":\"audio_backend_set\",\"backend\":\"null\"}") << station_pair_output(run);
}
