// Two fresh zevrad processes on the audio air with the hub's seeded white noise on its fixed floor:
// where bulk frames at rate 1/2 still decode, a message of several frames is asked for, granted and
// sent as bulk, not refused as too weak. The SNR of the frames (in 2500 Hz) is +1 dB on a steady
// link, where 1/2 decodes nearly every frame and the link estimates read about +1 dB; and +6 dB
// under poor fading, where the fades take a frame now and then and its repair round brings it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

struct GateCase {
    const char *name;
    double frame_snr_db;
    const char *fading;
};

class ZevradLinkGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ZevradLinkGate, ALongMessageGoesAsBulkWhereBulkStillDecodes) {
    const GateCase &c = GetParam();
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = station_floor_for_frames(c.frame_snr_db);
    o.noise_seed = "13201";
    o.fading = c.fading;
    o.fading_seed = "13202";
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    a.subscribe("tx_status");
    const std::string text = station_letters(1200, 1321);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(a.wait_acked_or_failed(test_wait_ms(600000))) << a.all_seen() << station_pair_output(run);
    ASSERT_EQ(a.count({"message_acked"}), 1u) << a.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 2),
                               "SELECT CAST(body AS TEXT) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{text});
    const std::string out_a = run.nodes[0]->output(), out_b = run.nodes[1]->output();
    // B read the link it measured against the bulk threshold and granted the ask; A sent bulk.
    EXPECT_NE(station_output_line(out_b, {"rts_answer_decision", "from=N0AAA", "answer=go"}), std::string::npos)
        << out_b;
    EXPECT_EQ(station_output_line(out_b, {"rts_answer_decision", "answer=too_weak"}), std::string::npos) << out_b;
    EXPECT_NE(station_output_line(out_a, {"tx_keying", "frame=OPENER+BULK", "to=N0BBB"}), std::string::npos) << out_a;
    EXPECT_EQ(station_output_line(out_a, {"tx_link_too_weak_notified"}), std::string::npos) << out_a;
    for (const char *word : {"tx_mode_chosen", "rts_answer_decision", "tx_keying", "tx_rate_at_grant"}) {
        const std::string &out = std::string(word) == "rts_answer_decision" ? out_b : out_a;
        for (size_t at = station_output_line(out, {word}); at != std::string::npos;
             at = station_output_line(out, {word}, at + 1))
            std::printf("%s\n", out.substr(at, out.find('\n', at) - at).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Links, ZevradLinkGate,
                         ::testing::Values(GateCase{"plus1db_steady", 1.0, ""}, GateCase{"plus6db_poor", 6.0, "poor"}),
                         [](const ::testing::TestParamInfo<GateCase> &p) { return std::string(p.param.name); });

}  // namespace
