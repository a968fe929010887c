// The own distress call on a real loop and transmitter: arming, the saved records, a cancel, a
// superseding arm, the re-stamped age, the FZevra refit, holds while the sound device is gone or
// transmitting is inhibited, the spacing of passes on HF and FZevra, refusals, and which calls
// cut the station's own traffic, and which tell the net's roll call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "common/json.h"
#include "daemon/air/beacons.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/presence_token.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/emergency/el_fm_gate.h"
#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/nets/net_state.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/tx/transmitter.h"
#include "daemon/calibration/calibration_wiring.h"
#include "tests/daemon/emergency/distress_station.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

// Short HF spacing for the tests; read once, before the first use.
const int g_repeat = (setenv("ZEVRA_SOS_REPEAT_MIN_MS", "20000", 1), 0);

class OwnCall : public DistressStation {
protected:
    void arm(const built_burst &b, uint64_t started_ms = 0) {
        ASSERT_EQ(sos_beacon_arm(loop, b.seq, b.crc16, b.f, b.count, started_ms), 0);
        pump();
    }
    void cancel() {
        ASSERT_EQ(sos_beacon_cancel(loop), 0);
        pump();
    }
    std::vector<std::string> rows_logged() {
        std::vector<std::string> rows;
        for (const std::string &e : log_events_named("sos_decision")) rows.push_back(log_event_field(e, "row"));
        return rows;
    }
    uint64_t now() { return platform_time_ms(); }
    // Ticks (at most 200 s) until the call's next pass goes; false when none went.
    bool next_pass() {
        pump();
        const size_t had = ev_count("sos_beacon_repeat");
        for (int i = 0; i < 2000 && ev_count("sos_beacon_repeat") == had; i++) tick_for(100);
        return ev_count("sos_beacon_repeat") == had + 1;
    }
    sos_beacon &beacon() { return channel()->beacon; }
    // Arms the call, airs its first pass and ticks until ms before the next one is due.
    void arm_until_due_in(const built_burst &call, uint64_t ms) {
        arm(call);
        air_ready_burst();
        pump();
        while (now() + ms < beacon().next_due_ms) tick_for(100);
    }
};

TEST_F(OwnCall, ArmingDecidesSubmitsStoresAndTells) {
    const built_burst b = make_call(20, EMERG_KIND_REAL);
    const uint64_t before = transmitter_last_submit_seq(tx);
    arm(b);
    EXPECT_EQ(rows_logged(), (std::vector<std::string>{"SOS-2", "SOS-4", "SOS-6", "SOS-7", "SOS-9", "SOS-12"}));
    EXPECT_EQ(transmitter_last_submit_seq(tx), before + 1);
    EXPECT_EQ(beacon().pass_tx_seq, before + 1);
    EXPECT_EQ(beacon().passes, 1u);
    EXPECT_TRUE(ev_seen("sos_beacon_armed", {{"seq", "20"}, {"crc16", std::to_string(b.crc16)}, {"frames", "3"},
                                             {"drill", "false"}, {"resumed", "false"}}));
    std::string note;
    ASSERT_TRUE(wait_event("\"code\":\"sos_beacon_armed\"", &note));
    EXPECT_NE(note.find("Distress call on the air: repeating every 75-90 s until you clear or stop it, or someone "
                        "acknowledges."),
              std::string::npos)
        << note;
    EXPECT_NE(note.find("\"severity\":\"critical\""), std::string::npos);
    std::string ev;
    ASSERT_TRUE(wait_event("\"type\":\"beacon_armed\"", &ev));
    EXPECT_NE(ev.find("\"resumed\":false"), std::string::npos) << ev;

    const std::string saved = setting("emerg_beacon");
    EXPECT_EQ(json_get_int(saved.c_str(), "seq", -1), 20);
    EXPECT_EQ(json_get_int(saved.c_str(), "crc16", -1), b.crc16);
    EXPECT_EQ(json_get_int(saved.c_str(), "frame_count", -1), 3);
    char *frames = json_get_string(saved.c_str(), "frames");
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(std::strlen(frames), 66u);
    std::free(frames);
    EXPECT_EQ(saved.find("{\"seq\":20,\"crc16\":"), 0u) << saved;
    EXPECT_EQ(setting("emerg_last_incident"),
              "{\"seq\":20,\"crc16\":" + std::to_string(b.crc16) + ",\"call_kind\":\"real\"}");

    cancel();
    ASSERT_TRUE(wait_event("\"code\":\"sos_beacon_dearmed\"", &note));
    EXPECT_NE(note.find("Distress call stopped: you stopped it. It went out 1 time."), std::string::npos) << note;
    EXPECT_TRUE(wait_event("\"type\":\"beacon_dearmed\""));
    EXPECT_EQ(setting("emerg_beacon"), "");
    EXPECT_FALSE(beacon().armed);
    // A second stop finds nothing armed.
    cancel();
    EXPECT_EQ(ev_count("sos_beacon_dearm_noop"), 1u);
}

// The armed call is a hold the parts below the channel read: the presence token gives the whole
// locator while it lasts, and stopping the call ends it.
TEST_F(OwnCall, TheArmedCallIsAHoldThePartsBelowRead) {
    air_set_presence_grid_chars(loop, 4);
    EXPECT_FALSE(air_distress_sos_armed(loop));
    EXPECT_EQ(air_presence_grid_chars(loop), 4);
    arm(make_call(25, EMERG_KIND_REAL));
    EXPECT_TRUE(air_distress_sos_armed(loop));
    EXPECT_EQ(air_presence_grid_chars(loop), 6);
    cancel();
    EXPECT_FALSE(air_distress_sos_armed(loop));
    EXPECT_EQ(air_presence_grid_chars(loop), 4);
}

TEST_F(OwnCall, AnotherSeqSupersedesQuietly) {
    arm(make_call(30, EMERG_KIND_REAL));
    log_events_clear();
    arm(make_call(31, EMERG_KIND_REAL));
    EXPECT_TRUE(ev_seen("sos_beacon_dearmed", {{"seq", "30"}, {"reason", "superseded"}}));
    EXPECT_TRUE(ev_seen("sos_decision", {{"row", "SOS-3"}}));
    EXPECT_TRUE(ev_seen("sos_decision", {{"row", "SOS-19"}}));
    EXPECT_EQ(events_containing("sos_beacon_dearmed\""), 0u);  // no notification for the old call
    EXPECT_EQ(beacon().seq, 31);
    EXPECT_EQ(beacon().passes, 1u);
}

TEST_F(OwnCall, AgeIsStampedFromTheFirstStart) {
    advance_ms(8 * 3600 * 1000ull);
    const built_burst b = make_call(40, EMERG_KIND_REAL);
    const struct {
        uint64_t ago_min;
        uint8_t age;
    } rows[] = {{59, 1}, {61, 2}, {6 * 60, 3}, {5, 0}};
    for (const auto &r : rows) {
        arm(b, now() - r.ago_min * 60000);
        emergency_alert a{};
        emergency_unpack_alert(beacon().frames + 2, &a);
        EXPECT_EQ(a.incident_age, r.age) << r.ago_min;
        EXPECT_TRUE(beacon().resumed);
        cancel();
    }
}

TEST_F(OwnCall, FzevraRefitsALongBurstToThreeFrames) {
    channel_plan_select(1);
    const built_burst b = make_call(50, EMERG_KIND_REAL, "N0AAA", "FELL INTO THE GULLY BELOW THE NORTH RIDGE");
    ASSERT_EQ(b.count, 5);
    arm(b);
    ASSERT_EQ(ev_count("sos_fm_refit"), 1u);
    EXPECT_TRUE(ev_seen("sos_fm_refit", {{"seq", "50"}, {"crc16_was", std::to_string(b.crc16)}}));
    EXPECT_LE(beacon().count, 3);
    const std::string refit_crc = log_event_field(log_events_named("sos_fm_refit")[0], "crc16");
    EXPECT_EQ(std::to_string(beacon().crc16), refit_crc);
    EXPECT_EQ(std::to_string(channel()->own.crc16), refit_crc);
    // The saved call keeps the burst as it came.
    EXPECT_EQ(json_get_int(setting("emerg_beacon").c_str(), "frame_count", -1), 5);
    EXPECT_EQ(json_get_int(setting("emerg_beacon").c_str(), "crc16", -1), b.crc16);
}

TEST_F(OwnCall, NoPassWhileTheSoundDeviceIsGoneOrTransmittingIsInhibited) {
    const struct {
        const char *what, *why;
        bool no_audio;
    } rows[] = {{"inhibited", "inhibit", false}, {"no sound device", "no_audio", true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        log_events_clear();
        if (r.no_audio)
            event_loop_set_audio_gone(loop, true);
        else
            set_inhibit(true);
        const uint64_t before = transmitter_last_submit_seq(tx);
        arm(make_call(60, EMERG_KIND_REAL));
        EXPECT_TRUE(ev_seen("sos_decision", {{"row", "SOS-11"}}));
        EXPECT_TRUE(ev_seen("sos_beacon_held", {{"why", r.why}, {"where", "arm"}}));
        tick_for(60000);
        EXPECT_TRUE(ev_seen("sos_decision", {{"row", "SOS-14"}}));
        EXPECT_EQ(transmitter_last_submit_seq(tx), before);
        EXPECT_EQ(ev_count("sos_beacon_repeat"), 0u);
        event_loop_set_audio_gone(loop, false);
        set_inhibit(false);
        tick_for(200);
        EXPECT_EQ(ev_count("sos_beacon_hold_lifted"), 1u);
        EXPECT_EQ(ev_count("sos_beacon_repeat"), 1u);  // its pass was due long ago
        EXPECT_EQ(transmitter_last_submit_seq(tx), before + 1);
        cancel();
        transmitter_abort_active(tx, false);
        ASSERT_TRUE(wait_tx_idle());  // the next row starts with the transmitter free
    }
}

TEST_F(OwnCall, HfPassesKeepTheirSpacing) {
    arm(make_call(70, EMERG_KIND_REAL));
    std::vector<uint64_t> pass_at{now()};
    std::vector<uint64_t> burst_end;
    for (int n = 0; n < 6 && now() < pass_at.front() + 600000; n++) {
        // The pass airs; the end of air is the station's own burst.
        air_ready_burst();
        burst_end.push_back(now());
        ASSERT_TRUE(next_pass());
        pass_at.push_back(now());
    }
    for (size_t i = 1; i < pass_at.size(); i++) {
        const uint64_t gap = pass_at[i] - pass_at[i - 1];
        EXPECT_GE(gap, 20000u) << i;
        EXPECT_LE(gap, 20000u + 15000u + 100u) << i;
        EXPECT_GE(pass_at[i] - burst_end[i - 1], 15000u) << i;
    }
}

// Each pass airs for its length: the next starts, counted from the end of the one before, inside
// the window the station gives its receiver to look for a caller's next pass (the repeat drawn from
// a pass's keying, or the pause drawn after its end when that comes later, as it does here).
TEST_F(OwnCall, TheNextHfPassStartsWhereTheReceiverLooksForIt) {
    const built_burst call = make_call(71, EMERG_KIND_REAL);
    arm(call);
    uint32_t lo = 0, hi = 0;
    sos_repeat_gap_ms(uint32_t(call.count), sos_repeat_min_ms(), &lo, &hi);
    for (int n = 0; n < 8; n++) {
        ASSERT_TRUE(wait_ready());
        ASSERT_TRUE(transmitter_begin_burst(tx));
        tick_for(uint64_t(call.count) * 10880);
        std::vector<float> buf(4096);
        bool done = false;
        for (int i = 0; i < 100000 && !done; i++) transmitter_pull(tx, buf.data(), buf.size(), &done);
        transmitter_end_burst(tx);
        const uint64_t end = now();
        ASSERT_TRUE(next_pass()) << n;
        const uint64_t gap = now() - end;  // to the tick of 100 ms
        EXPECT_GE(gap + 100, lo) << n;
        EXPECT_LE(gap, hi + 100) << n;
    }
}

// A pass falling due while a distress burst is being heard (here the acknowledgement of this call,
// its first frame of two decoded) waits for that burst's last frame instead of keying over it, and
// for the decode then in flight (a frame decoded after the key-up counts as the station's own), but
// not past 3 s for a decode that does not end.
TEST_F(OwnCall, APassDueWhileADistressBurstIsHeardWaitsForItsLastFrame) {
    const built_burst call = make_call(72, EMERG_KIND_DRILL);
    for (const bool decode_ends : {true, false}) {
        SCOPED_TRACE(decode_ends ? "the last frame's decode ends" : "a decode that does not end");
        arm_until_due_in(call, 2000);
        const size_t told = ev_count("sos_beacon_waits_for_rx");
        const uint64_t heard = now();
        air_emerg_rx_hold_note(loop, 127 - call.seq, 1, 0, 2, heard);
        event_loop_rx_inflight_inc(loop);
        const size_t had = ev_count("sos_beacon_repeat");
        while (now() < heard + 10880 + 1000) tick_for(100);
        EXPECT_EQ(ev_count("sos_beacon_repeat"), had) << "keyed while the last frame was being decoded";
        if (decode_ends) event_loop_rx_inflight_dec(loop);
        ASSERT_TRUE(next_pass());
        EXPECT_LE(now(), heard + 10880 + (decode_ends ? 1200 : 3200));
        EXPECT_GE(now(), heard + 10880 + (decode_ends ? 1000 : 2900));
        if (!decode_ends) event_loop_rx_inflight_dec(loop);
        EXPECT_EQ(ev_count("sos_beacon_waits_for_rx"), told + 1);
        cancel();
    }
    EXPECT_TRUE(ev_seen("sos_beacon_waits_for_rx", {{"seq", "72"}}));
}

// The hold runs from the decode of the burst's first frame, and the last frame's decode may end
// after it (a slower decode of that frame, a busy machine): with no decode counted in flight at
// the hold's end the pass still waits for that frame. Another station's burst lets the pass go as
// soon as its last frame is in; this call's acknowledgement stops the call naming the station that
// sent it, with no pass keyed over its naming frame.
TEST_F(OwnCall, APassHeldForABurstWaitsForItsLastFrameThoughItsDecodeBeginsAfterTheHold) {
    const built_burst call = make_call(73, EMERG_KIND_DRILL);
    const struct {
        const char *name;
        uint8_t seq;
        uint16_t crc16;
        const char *by;
        bool stops;
    } cases[] = {
        {"another call's acknowledgement", 40, 0x1234, "N0CCC", false},
        {"this call's acknowledgement", call.seq, call.crc16, "N0BBB", true},
    };
    uint64_t at = 1000000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        arm_until_due_in(call, 2000);
        built_burst ack;
        ASSERT_GE(emergency_build_ack_burst(c.seq, c.crc16, c.by, nullptr, uint8_t(127 - c.seq), EMERG_KIND_DRILL,
                                            ack.f, sizeof ack.f, &ack.count),
                  0);
        ASSERT_EQ(ack.count, 2);
        const size_t had = ev_count("sos_beacon_repeat");
        const uint64_t heard = now();
        hear(ack, at, 0, 1);
        while (now() < heard + 10880 + 500) tick_for(100);
        EXPECT_EQ(ev_count("sos_beacon_repeat"), had) << "keyed before the burst's last frame was in";
        hear(ack, at, 1, 2);
        tick_for(200);
        if (c.stops) {
            EXPECT_EQ(ev_count("sos_beacon_repeat"), had);
            EXPECT_FALSE(beacon().armed);
            EXPECT_TRUE(ev_seen("emergency_acknowledged", {{"seq", "73"}, {"by", "N0BBB"}}));
        } else {
            EXPECT_EQ(ev_count("sos_beacon_repeat"), had + 1);
            cancel();
        }
        at += 4000000;
    }
}

// In noise an acknowledgement may come together over two airings: its first frame heard on the
// first, its naming frame on the second, whose first frame is lost, so no hold is set. A pass
// falling due while that naming frame is being decoded waits for the decode: the call then stops
// naming the station that acknowledged it, no pass keyed over the frame. A distress decode that
// does not end holds the pass 3 s at most.
TEST_F(OwnCall, APassDueWhileADistressFrameIsBeingDecodedWaitsForTheDecode) {
    const built_burst call = make_call(74, EMERG_KIND_DRILL);
    built_burst ack;
    ASSERT_GE(emergency_build_ack_burst(call.seq, call.crc16, "N0BBB", nullptr, uint8_t(127 - call.seq),
                                        EMERG_KIND_DRILL, ack.f, sizeof ack.f, &ack.count),
              0);
    ASSERT_EQ(ack.count, 2);
    uint64_t at = 1000000;
    for (const bool decode_ends : {false, true}) {
        SCOPED_TRACE(decode_ends ? "the naming frame's decode ends" : "a decode that does not end");
        arm_until_due_in(call, 14000);
        hear(ack, at, 0, 1);  // the first airing, its naming frame lost
        while (now() + 1000 < beacon().next_due_ms) tick_for(100);
        const uint64_t due = beacon().next_due_ms;
        const size_t had = ev_count("sos_beacon_repeat");
        event_loop_count_in_flight(loop, RX_LANE_EMERGENCY, true);
        while (now() < due + 2500) tick_for(100);
        EXPECT_EQ(ev_count("sos_beacon_repeat"), had) << "keyed while a distress frame was being decoded";
        EXPECT_TRUE(ev_seen("sos_beacon_waits_for_rx", {{"seq", "74"}, {"why", "decode"}}));
        if (decode_ends) {
            hear(ack, at + 1200000, 1, 2);
            event_loop_count_in_flight(loop, RX_LANE_EMERGENCY, false);
            tick_for(200);
            EXPECT_EQ(ev_count("sos_beacon_repeat"), had);
            EXPECT_FALSE(beacon().armed);
            EXPECT_TRUE(ev_seen("emergency_acknowledged", {{"seq", "74"}, {"by", "N0BBB"}}));
        } else {
            ASSERT_TRUE(next_pass());
            EXPECT_LE(now(), due + 3200);
            event_loop_count_in_flight(loop, RX_LANE_EMERGENCY, false);
            cancel();
        }
        at += 4000000;
    }
}

TEST_F(OwnCall, FzevraPassesGoInBurstsOfEight) {
    channel_plan_select(1);
    arm(make_call(80, EMERG_KIND_REAL));
    std::vector<uint64_t> pass_at{now()};
    while (pass_at.size() < 10) {
        while (now() < beacon().fm_next_ms) tick_for(100);  // the sound side keys it at its time
        air_ready_burst();
        ASSERT_TRUE(next_pass());
        // A pass is handed over a little ahead, to key at its set time: the spacing is that time's.
        pass_at.push_back(std::max(now(), beacon().fm_next_ms));
    }
    for (size_t i = 1; i < pass_at.size(); i++) {
        const uint64_t gap = pass_at[i] - pass_at[i - 1];
        if (i == 8) {
            EXPECT_GE(gap, 60000u) << i;  // the pause after eight
            EXPECT_LE(gap, 90000u + 15000u) << i;
        } else {
            EXPECT_GE(gap, 5000u) << i;
            EXPECT_LE(gap, 9500u + 15000u) << i;  // plus the air time of the pass
        }
    }
    EXPECT_TRUE(ev_seen("sos_fm_next", {{"kind", "pause"}}));
}

// On FZevra a later pass of a burst waits while something is still being decoded.
TEST_F(OwnCall, FzevraLaterPassesWaitForTheFmGate) {
    channel_plan_select(1);
    arm(make_call(85, EMERG_KIND_REAL));
    // The pass at arming and the burst's first pass of the tick go without the gate.
    while (now() < beacon().fm_next_ms) tick_for(100);
    air_ready_burst();
    ASSERT_TRUE(next_pass());
    ASSERT_GT(beacon().fm_pass, 0u);
    while (now() < beacon().fm_next_ms) tick_for(100);
    air_ready_burst();
    event_loop_rx_inflight_inc(loop);
    const size_t had = ev_count("sos_beacon_repeat");
    tick_for(100);  // the aired pass sets the next one's time
    while (now() + 200 < beacon().fm_next_ms) tick_for(100);
    tick_for(emerg_fm_emerg_gate_cap_ms() - 300);
    EXPECT_EQ(ev_count("sos_beacon_repeat"), had) << "held while a decode is in flight";
    EXPECT_TRUE(ev_seen("emerg_fm_wait_started", {{"who", "repeat"}}));
    event_loop_rx_inflight_dec(loop);
    ASSERT_TRUE(next_pass());
    EXPECT_TRUE(ev_seen("emerg_fm_wait_end", {{"who", "repeat"}}));
    channel_plan_select(0);
}

// A refusal the transmitter reports goes to the distress channel before the send queue logs it:
// another burst with the call's tag is dropped, the call's own pass is kept by the channel.
TEST_F(OwnCall, ARefusalReachesTheChannelThenTheSendQueue) {
    arm(make_call(91, EMERG_KIND_REAL));
    const uint64_t seq = beacon().pass_tx_seq;
    ASSERT_NE(seq, 0u);
    const struct {
        const char *name;
        uint64_t seq;
        const char *outcome;
        size_t kept;
    } cases[] = {
        {"another burst with the call's tag", seq + 7, "dropped", 0},
        {"the call's pass", seq, "kept", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *r = static_cast<tx_refusal *>(std::calloc(1, sizeof(tx_refusal)));
        ASSERT_NE(r, nullptr);
        r->seq = c.seq;
        r->kind_tag = 1 + TX_KIND_EMERG_OWN;
        loop_message msg{LOOP_MSG_TX_REFUSED, r, sizeof *r, 0};
        ASSERT_EQ(event_loop_post(loop, &msg), 0);
        pump();
        EXPECT_TRUE(ev_seen("tx_keyup_refused", {{"burst", std::to_string(c.seq)}, {"outcome", c.outcome}}));
        EXPECT_EQ(ev_count("sos_pass_refused_kept"), c.kept);
    }
    EXPECT_EQ(sendq_distress_refusal_take(sq), nullptr) << "nothing left handed back";
}

TEST_F(OwnCall, ARefusedPassIsKeptAndSentAgain) {
    arm(make_call(90, EMERG_KIND_REAL));
    const uint64_t seq = beacon().pass_tx_seq;
    EXPECT_TRUE(emerg_sos_own_refused(loop, seq, now() + 5000));
    EXPECT_EQ(beacon().passes, 0u);
    EXPECT_TRUE(ev_seen("sos_pass_refused_kept", {{"what", "alert"}, {"passes", "0"}}));
    EXPECT_FALSE(emerg_sos_own_refused(loop, seq + 7, now()));
    // The refused request leaves the queue: aborted once the encoder has it ready, and dropped
    // when the sound side would key it. The call goes again, once, counting it as one pass.
    ASSERT_TRUE(wait_ready());
    transmitter_abort_active(tx, false);
    EXPECT_FALSE(transmitter_begin_burst(tx));
    ASSERT_TRUE(next_pass());
    EXPECT_EQ(ev_count("sos_beacon_repeat"), 1u);
    EXPECT_EQ(beacon().passes, 1u);
}

TEST_F(OwnCall, OnlyANewRealCallCutsOwnTraffic) {
    const struct {
        const char *what;
        uint8_t kind;
        bool resumed, cuts;
    } rows[] = {{"a drill", EMERG_KIND_DRILL, false, false},
                {"a resumed call", EMERG_KIND_REAL, true, false},
                {"a new real call", EMERG_KIND_REAL, false, true}};
    uint8_t seq = 100;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        log_events_clear();
        transmitter_set_inhibit(tx, 1);  // the own message waits in the transmitter
        const int64_t id = submit("K1ABC", "hello K1ABC " + std::string(r.what), PAYLOAD_KIND_TEXT, false);
        pump();
        ASSERT_TRUE(air_outstanding(loop)->active);
        transmitter_set_inhibit(tx, 0);
        arm(make_call(seq++, r.kind), r.resumed ? now() - 1000 : 0);
        EXPECT_EQ(ev_count("tx_preempted_for_emergency"), r.cuts ? 1u : 0u);
        std::string error;
        if (r.cuts) {
            EXPECT_EQ(row_state(id, &error), OUTBOX_DRAFT);
            EXPECT_EQ(error, "interrupted by emergency broadcast");
            std::string ev;
            EXPECT_TRUE(wait_event("\"type\":\"own_tx_aborted\"", &ev));
            EXPECT_NE(ev.find("\"aborted_id\":" + std::to_string(id)), std::string::npos) << ev;
        } else {
            EXPECT_NE(row_state(id), OUTBOX_DRAFT);
        }
        cancel();
        sendq_own_cancel_run(sq, id, false, false, now());
        event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
        transmitter_abort_active(tx, false);
        ASSERT_TRUE(wait_tx_idle());
    }
}

// The own call tells the nets as a heard one does: a real call abandons the roll call running in
// the station's net (the sequence starts again); a drill leaves it running.
TEST_F(OwnCall, ARealCallAbandonsTheNetsRollCallADrillDoesNot) {
    TestNets ns;
    net_state_init(ns.get());
    net_name_pack("EVENING", &ns->net_packed);
    std::strcpy(ns->net_name, "EVENING");
    nets_attach(loop, ns.rec);
    const struct {
        const char *what;
        uint8_t kind;
        bool abandons;
    } rows[] = {{"a drill", EMERG_KIND_DRILL, false}, {"a real call", EMERG_KIND_REAL, true}};
    uint8_t seq = 40;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        log_events_clear();
        ns->roll_active = 1;
        ns->roll_seq = 6;
        ns->roll.first = 2;
        ns->roll.last = 5;
        ns->roll_hold_until = now() + 60000;
        arm(make_call(seq++, r.kind));
        EXPECT_EQ(ev_count("net_roll_abandoned"), r.abandons ? 1u : 0u);
        EXPECT_EQ(ev_seen("net_roll_abandoned", {{"why", "own_distress"}}), r.abandons);
        EXPECT_EQ(ns->roll_active != 0, !r.abandons);
        EXPECT_EQ(ns->roll_hold_until == 0, r.abandons);
        EXPECT_EQ(ns->roll_seq, r.abandons ? 0 : 6);
        cancel();
    }
    nets_attach(loop, nullptr);
}

// A running tune ends when the call is declared, with the kind of call as the reason.
TEST_F(OwnCall, ArmingEndsARunningTune) {
    const struct {
        uint8_t kind;
        const char *why;
    } rows[] = {{EMERG_KIND_DRILL, "drill_declared"}, {EMERG_KIND_REAL, "declared"}};
    event_loop_set_operator_id(loop, "N0AAA", nullptr);  // the fixture's is a placeholder
    air_set_tx_inhibit(loop, false, "operator");
    uint8_t seq = 50;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        log_events_clear();
        ASSERT_EQ(tune_run_post(loop, true, 20, false), 0);
        pump();
        ASSERT_STREQ(tune_run_status(calibration_of(loop)).state, "waiting")
            << tune_run_status(calibration_of(loop)).block_name;
        arm(make_call(seq++, r.kind));
        EXPECT_TRUE(ev_seen("tune_emergency", {{"why", r.why}}));
        EXPECT_STREQ(tune_run_status(calibration_of(loop)).end_name, "emergency");
        cancel();
    }
}

}  // namespace
