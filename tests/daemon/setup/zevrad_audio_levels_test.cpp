// The transmit level end to end: two real daemons on the audio air with seeded noise on the hub's
// fixed floor, 30 dB under full scale, so the line 20 dB down still arrives some 7 dB over it. A lowers its
// level by 20 dB; its next burst is played 20 dB lower (the level logged at key-up and the burst's
// peak against the burst before), B still receives the line, and a restart of A keeps the level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

struct Burst {
    double level_db, peak_dbfs;
};

// Every "audio_tx_level" line of a daemon's output, in order.
std::vector<Burst> bursts(const std::string &out) {
    std::vector<Burst> v;
    for (size_t at = station_output_line(out, {"audio_tx_level ", "level_db="}); at != std::string::npos;
         at = station_output_line(out, {"audio_tx_level ", "level_db="}, at + 1)) {
        const size_t level = out.find("level_db=", at), peak = out.find("peak_dbfs=", at);
        v.push_back({std::strtod(out.c_str() + level + 9, nullptr), std::strtod(out.c_str() + peak + 10, nullptr)});
    }
    return v;
}

}  // namespace

TEST(ZevradAudioLevels, LowerLevelGoesOutLowerAndIsStillHeard) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = "30";
    o.noise_seed = "62";
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    b.subscribe("messages");
    a.subscribe("tx_status");
    a.subscribe("mac_state");
    const struct {
        const char *text, *b64;
    } lines[] = {{"first at full level", "Zmlyc3QgYXQgZnVsbCBsZXZlbA=="}, {"second twenty down", "c2Vjb25kIHR3ZW50eSBkb3du"}};
    size_t full = 0;
    for (int i = 0; i < 2; i++) {
        if (i == 1) {
            full = bursts(run.nodes[0]->output()).size();
            const std::string set = a.cmd("\"command\":\"set_audio_levels\",\"tx_level_db\":-20");
            ASSERT_NE(set.find("\"tx_level_db\":-20.00"), std::string::npos) << set;
        }
        const size_t sent = a.count({"\"state\":\"sent\""});
        // Sent to B, so a burst lost in the noise is sent again.
        EXPECT_NE(
            a.cmd(std::string("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"") + lines[i].text + "\"")
                .find("queued"),
            std::string::npos);
        ASSERT_TRUE(b.wait_event({"\"sender\":\"N0AAA\"", lines[i].b64}, test_wait_ms(60000)))
            << b.all_seen() << station_pair_output(run);
        ASSERT_TRUE(a.wait_event({"\"state\":\"sent\""}, test_wait_ms(30000), sent + 1)) << a.all_seen();
    }
    const std::vector<Burst> v = bursts(run.nodes[0]->output());
    ASSERT_GT(full, 0u) << station_pair_output(run);
    ASSERT_GT(v.size(), full) << station_pair_output(run);
    const Burst before = v[full - 1], after = v.back();
    EXPECT_DOUBLE_EQ(before.level_db, 0.0);
    EXPECT_DOUBLE_EQ(after.level_db, -20.0);
    EXPECT_NEAR(before.peak_dbfs - after.peak_dbfs, 20.0, 1.5) << station_pair_output(run);

    // No swap of the sound device while a transmission is on the air.
    const size_t airing = a.count({"\"state\":\"airing\""});
    EXPECT_NE(a.cmd("\"command\":\"send\",\"message\":\"" + station_letters(600, 62) + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(a.wait_event({"\"state\":\"airing\""}, test_wait_ms(60000), airing + 1)) << a.all_seen();
    // The MAC state follows the row's airing on the loop: the change after it is this transmission's.
    size_t aired = a.seen.size();
    while (aired > 0 && !StationOperator::holds(a.seen[aired - 1], {"\"state\":\"airing\""})) aired--;
    ASSERT_TRUE(a.wait_event_after(aired, {"\"stream\":\"mac_state\"", "\"to\":\"TX_TRANSMISSION\""},
                                   test_wait_ms(30000)))
        << a.all_seen();
    const std::string busy = a.cmd("\"command\":\"set_audio_backend\",\"backend\":\"null\",\"loopback_addr\":\"" +
                                   run.hub_address() + "\"");
    EXPECT_NE(busy.find("\"error\":\"set_audio_backend: the station is transmitting; retry when the transmission has "
                        "finished\",\"code\":\"busy\",\"mac_state\":\""),
              std::string::npos)
        << busy << station_pair_output(run);

    run.nodes[0]->stop();
    ASSERT_TRUE(run.restart(1)) << station_pair_output(run);
    StationOperator again;
    ASSERT_TRUE(again.sign_in(run.ports[0])) << station_pair_output(run);
    const std::string levels = again.cmd("\"command\":\"get_audio_levels\"");
    EXPECT_NE(levels.find("\"tx_level_db\":-20.00"), std::string::npos) << levels;
    EXPECT_NE(levels.find("\"tx_level_from\":\"device\""), std::string::npos) << levels;
}
