// The transmitter part of a real zevrad: started with the daemon's threads (settle, tail, queue),
// its encoder thread's lines, and stopped in the record's order (after the audio thread).
#include <gtest/gtest.h>

#include <string>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

TEST(TransmitterInZevrad, StartedAndStoppedWithTheDaemon) {
    TestTempDir dir("transmitter_zevrad");
    {
        station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        ASSERT_TRUE(station_manager_setting_set(sm, "fm_repeater", "1"));
        ASSERT_TRUE(station_manager_setting_set(sm, "fm_repeater_lead_ms", "2500"));
        station_manager_destroy(sm);
    }
    ZevradChild z;
    ASSERT_TRUE(z.start(kZevrad, dir.path, test_free_udp_port()));
    ASSERT_TRUE(z.wait_for_output("entering event loop", 10000)) << z.output();
    EXPECT_EQ(z.stop(), 0);
    const std::string out = z.output();
    const size_t started = out.find("Transmitter: started (settle=60 ms, tail=40 ms, queue=16)");
    const size_t encoder = out.find("Encoder thread started");
    const size_t priority = out.find("tx_encoder_priority");
    const size_t audio_stop = out.find("Audio thread stopped");
    const size_t stopped = out.find("Encoder thread stopped");
    ASSERT_NE(started, std::string::npos) << out;
    ASSERT_NE(encoder, std::string::npos) << out;
    ASSERT_NE(priority, std::string::npos) << out;
    ASSERT_NE(stopped, std::string::npos) << out;
    EXPECT_LT(encoder, started);
    EXPECT_LT(started, stopped);
    ASSERT_NE(audio_stop, std::string::npos) << out;
    EXPECT_LT(audio_stop, stopped);
    // The stored repeater lead is handed to the renderer, clamped.
    EXPECT_NE(out.find("fm_channel repeater=true repeater_lead_ms=2000"), std::string::npos) << out;
}

}  // namespace
