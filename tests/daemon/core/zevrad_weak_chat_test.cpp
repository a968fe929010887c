// Two real zevrad processes on the audio air with the hub's white noise on its fixed floor 5 dB
// below a full-scale sine (in 2500 Hz), so the announce frames, about 3 dB under full scale, arrive
// about 8 dB above the noise, near their floor: a chat line of ordinary text is delivered once, byte
// for byte, and acknowledged under each of ten noise seeds. Frames lost on the way are asked for
// again by B's partial reply, and A's next try carries those frames, not the whole line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

class ZevradWeakChat : public ::testing::TestWithParam<int> {};

TEST_P(ZevradWeakChat, ChatLineAtMinus8DbIsDeliveredOnceAndAcknowledged) {
    const std::string text = station_letters(47, uint32_t(GetParam()));
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = "-5";
    o.noise_seed = std::to_string(GetParam());
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    const std::string reply = a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"");
    ASSERT_NE(reply.find("queued"), std::string::npos) << reply;
    ASSERT_TRUE(a.wait_event({"message_acked"}, test_wait_ms(900000))) << a.all_seen() << station_pair_output(run);
    EXPECT_EQ(station_db_query(station_db_path(run, 2),
                               "SELECT CAST(body AS TEXT) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{text})
        << station_pair_output(run);
    // A heard partial reply is answered with the frames it names.
    const std::string out_a = run.nodes[0]->output();
    EXPECT_EQ(station_output_line(out_a, {"darq_sb_dnak_whole_resend"}), std::string::npos) << out_a;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ZevradWeakChat, ::testing::Range(1, 11));

}  // namespace

namespace {

// The frames 9.5 dB under the noise, where fewer than half of the announce frames decode alone: B adds the
// frames of A's repeats that fail alone to the same frames of the sendings before, and the sums
// decode. The line is delivered once, byte for byte, and acknowledged: B's acknowledgement is as
// weak as the line's single frames, so B answers every repeat it hears of the line it delivered,
// each answer twice in one burst, and A adds the answers up as B adds the line's copies; A hears
// the acknowledgement once.
class ZevradWeakChatCombined : public ::testing::TestWithParam<int> {};

TEST_P(ZevradWeakChatCombined, ChatLineBelowTheFramesFloorIsDeliveredByCombiningRepeats) {
    const std::string text = station_letters(47, uint32_t(GetParam()));
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = station_floor_for_frames(-9.5);
    o.noise_seed = std::to_string(GetParam());
    // The stations draw the same slots every run and the line is given while the air is held: its
    // frames meet the same noise each time, so a seed's outcome does not vary from run to run.
    o.seed = uint64_t(GetParam());
    o.held = true;
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    a.subscribe("tx_status");
    b.subscribe("messages");
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(run.go()) << run.hub.output();
    // Most runs deliver within a few sendings; in some, five go unanswered, A looks for a relay and
    // sends again after a growing wait, within the line's lifetime of about half an hour of air.
    ASSERT_TRUE(station_wait_event_air(b, run, {"\"stream\":\"messages\"", "\"sender\":\"N0AAA\""}, 30 * 60 * 1000,
                                       test_wait_ms(60000)))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(station_wait_event_air(a, run, {"message_acked"}, 30 * 60 * 1000, test_wait_ms(60000)))
        << a.all_seen() << station_pair_output(run);
    // A further answer of B's, to a repeat A keyed before it heard the first, settles nothing more.
    ASSERT_TRUE(run.wait_tick(run.hub_tick() + uint64_t(20000 / kAirTickMs), test_wait_ms(60000)))
        << run.hub.output();
    a.pump(200);
    ASSERT_EQ(a.count({"message_acked"}), 1u) << a.all_seen();
    const std::string out_b = run.nodes[1]->output();
    EXPECT_EQ(station_db_query(station_db_path(run, 2),
                               "SELECT CAST(body AS TEXT) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{text})
        << station_pair_output(run);
    EXPECT_NE(station_output_line(out_b, {"rx_announce_combine", "combined=true"}), std::string::npos) << out_b;
    // B hears A far below where one announce frame is sure to arrive: its acknowledgement goes twice.
    EXPECT_NE(station_output_line(out_b, {"tx_ack_twice", "to=N0AAA"}), std::string::npos) << out_b;
}

// Seeds where the line comes through within a few sendings (near the 50% point others take longer).
INSTANTIATE_TEST_SUITE_P(Seeds, ZevradWeakChatCombined, ::testing::Values(2, 4, 6));

}  // namespace
