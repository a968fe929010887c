// The operator's tune on a real zevrad (null audio) with the test rig, over UDP: the tune reads
// the radio's ALC and power meters while its tone is on the air, and a tune pressed while messages
// are going out holds them, puts the station on transmit inhibit when the tone airs and keeps it
// there after the tune until the operator lifts it. On the hub's audio air, a second station hears
// the tune's identification.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/daemon/core/command_station.h"
#include "tests/daemon/core/station_pair.h"

namespace {

class ZevradTune : public CommandStation {
protected:
    // The station with the test rig and transmitting allowed, its rig thread and sound up.
    void start_keyable() {
        start([](station_manager *sm) { station_manager_setting_set(sm, "rig_kind", "dummy"); },
              {"--transmit-at-start"});
        ASSERT_TRUE(wait_output("rig_thread_create")) << z.output();
        ASSERT_TRUE(wait_output("Audio device watch started")) << z.output();
        // The tune machine sees the radio running and nothing in the way.
        ASSERT_TRUE(wait_output("tune_block why=none")) << z.output();
    }
    // The audio levels answer once it holds every part; the last answer when it never does.
    std::string levels_when(const std::vector<std::string> &parts, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(ms));
        std::string levels;
        for (;;) {
            levels = cmd("\"command\":\"get_audio_levels\"");
            bool all = true;
            for (const std::string &p : parts) all = all && has(levels, p);
            if (all || std::chrono::steady_clock::now() > end) return levels;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

}  // namespace

// The test rig has both meters and no keying read-back: the tune itself asks for meter reads while
// its tone is on the air, and the status carries them as percent (the rig's meters read 0.32 of
// full scale on a tone in its passband); once the tune has ended they are no longer shown.
TEST_F(ZevradTune, TuneReadsTheRadiosMetersWhileTheToneAirs) {
    ASSERT_NO_FATAL_FAILURE(start_keyable());
    std::string levels = levels_when({"\"tune_radio_meter\":\"reads\""});
    ASSERT_TRUE(has(levels, "\"tune_radio_meter\":\"reads\"")) << levels;
    EXPECT_TRUE(has(levels, "\"tune_radio_alc_pct\":-1,\"tune_radio_po_pct\":-1")) << levels;
    const std::string taken = cmd("\"command\":\"tune\",\"seconds\":6");
    ASSERT_TRUE(has(taken, "\"type\":\"tune\",\"tune_secs\":6")) << taken;
    ASSERT_TRUE(wait_output("tune_on_air")) << z.output();
    levels =
        levels_when({"\"tune_state\":\"on_air\"", "\"tune_radio_alc_pct\":32", "\"tune_radio_po_pct\":32"});
    EXPECT_TRUE(has(levels, "\"tune_radio_alc_pct\":32,\"tune_radio_po_pct\":32")) << levels << z.output();
    EXPECT_TRUE(has(levels, "\"tune_kind\":\"tune\"")) << levels;
    ASSERT_TRUE(wait_output("tune_ended end=finished why=none aired=true")) << z.output();
    levels = levels_when({"\"tune_state\":\"off\"", "\"tune_radio_alc_pct\":-1"});
    EXPECT_TRUE(has(levels, "\"tune_radio_alc_pct\":-1,\"tune_radio_po_pct\":-1")) << levels;
    EXPECT_TRUE(has(levels, "\"tune_end\":\"finished\"")) << levels;
}

// A message going out: a tune without the hold is refused; with it the outbox is held, the tone
// airs, transmit inhibit goes on from the tune and stays after the tune has run its length, until
// the operator turns it off, which gives the hold back.
TEST_F(ZevradTune, HeldOutboxTurnsIntoInhibitUntilTheOperatorLiftsIt) {
    ASSERT_NO_FATAL_FAILURE(start_keyable());
    ASSERT_TRUE(has(cmd("\"command\":\"send\",\"dst\":\"N9ZZZ\",\"message\":\"going out before the tune\""),
                    "\"type\":\"send\""))
        << z.output();
    // The command may not see the queued message yet (it reads the published status); the loop does.
    const std::string refused = cmd("\"command\":\"tune\",\"seconds\":2");
    if (!has(refused, "\"code\":\"outbox_busy\"")) {
        ASSERT_TRUE(wait_output("tune_refused why=outbox_busy")) << refused << "\n" << z.output();
    }
    const std::string taken = cmd("\"command\":\"tune\",\"seconds\":2,\"hold_outbox\":true");
    ASSERT_TRUE(has(taken, "\"hold_outbox\":true,\"message\":\"Tune taken: outgoing messages are held"))
        << taken;
    ASSERT_TRUE(wait_output("tune_hold_outbox queued=")) << z.output();
    ASSERT_TRUE(wait_output("tune_armed secs=2")) << z.output();
    ASSERT_TRUE(wait_output("tune_on_air", 1, 60000)) << z.output();
    // Armed while the launch's listening after the inhibit lifted still held voluntary sending, the
    // tune keys only after a release draw of its own ("rels"); armed later (a loaded machine may
    // answer the commands that late), on a clear channel, it keys without one.
    {
        const std::string out = z.output();
        const size_t draw = out.find("tune_release_draw hold_ms=");
        if (draw != std::string::npos) {
            EXPECT_LT(draw, out.find("tune_on_air")) << out;
            EXPECT_NE(out.find("slot_draw kind=even", out.rfind("tune_armed")), std::string::npos) << out;
        }
    }
    ASSERT_TRUE(wait_output("tune_hold_inhibited")) << z.output();
    ASSERT_TRUE(wait_output("tx_inhibit_set inhibited=true why=tune")) << z.output();
    ASSERT_TRUE(wait_output("tune_ended end=finished why=none aired=true")) << z.output();
    std::string levels = levels_when({"\"tune_state\":\"off\"", "\"tune_hold\":\"inhibited\""});
    EXPECT_TRUE(has(levels, "\"tune_hold\":\"inhibited\"")) << levels;
    // Still on inhibit after the tune: nothing lifted it.
    const std::string out = z.output();
    EXPECT_EQ(out.find("tx_inhibit_set inhibited=false", out.find("tx_inhibit_set inhibited=true why=tune")),
              std::string::npos)
        << out;
    EXPECT_FALSE(has(z.output(), "tune_hold_released")) << z.output();

    EXPECT_TRUE(has(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false"), "tx_inhibit_updated"));
    ASSERT_TRUE(wait_output("tune_hold_released why=operator_inhibit")) << z.output();
    levels = levels_when({"\"tune_hold\":\"none\""});
    EXPECT_TRUE(has(levels, "\"tune_hold\":\"none\"")) << levels;
}

// A 20 s tune on the hub's audio air (sample clock), pressed on a clear channel: it identifies with
// the presence beacon, which the other station hears, keys the tone and runs its length. (A release
// draw comes only after a busy channel: the held-outbox test above meets one.)
TEST(ZevradTuneOnAir, TuneIdentifiesThenRunsItsLength) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    // The tune is pressed while the air is held, and the stations draw the same slots every run:
    // it lands at one air time, not wherever B's first beacon may key with it.
    AirHubOptions o;
    o.seed = 1;
    o.held = true;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    const std::string heard_a = "rx_station_recorded cs=N0AAA";
    const auto heard_count = [&] {
        size_t n = 0;
        const std::string out = run.nodes[1]->output();
        for (size_t at = out.find(heard_a); at != std::string::npos; at = out.find(heard_a, at + 1)) n++;
        return n;
    };
    const size_t before = heard_count();
    const std::string taken = a.cmd("\"command\":\"tune\",\"seconds\":20");
    ASSERT_NE(taken.find("\"type\":\"tune\",\"tune_secs\":20"), std::string::npos) << taken;
    ASSERT_TRUE(run.go()) << run.hub.output();
    // On the air: the status says so while the tone plays.
    std::string levels;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(120000));
    while (std::chrono::steady_clock::now() < end) {
        levels = a.cmd("\"command\":\"get_audio_levels\"");
        if (levels.find("\"tune_state\":\"on_air\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(levels.find("\"tune_kind\":\"tune\",\"tune_state\":\"on_air\",\"tune_secs\":20"),
              std::string::npos)
        << levels;
    ASSERT_TRUE(run.wait_timeline(
        [](const std::vector<AirTimelineEntry> &tl) {
            for (const AirTimelineEntry &e : tl)
                if (e.node == 1 && e.event == "tune_ended") return true;
            return false;
        },
        test_wait_ms(180000)))
        << station_pair_output(run);
    const std::string out = run.nodes[0]->output();
    size_t at = 0;
    for (const char *step : {"tune_armed secs=20", "tune_submitted burst=", "tune_on_air burst=",
                             "tune_ended end=finished why=none aired=true"}) {
        const size_t next = out.find(step, at);
        ASSERT_NE(next, std::string::npos) << step << " after " << at << "\n" << out;
        at = next;
    }
    // B heard A's identification, sent between the submission and the tone.
    EXPECT_GT(heard_count(), before) << station_pair_output(run);
}
