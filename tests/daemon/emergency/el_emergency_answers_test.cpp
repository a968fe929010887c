// Answers to heard calls on a real loop with a real transmitter: the
// automatic relay of a call heard directly, all clears heard directly and relayed (and the reopen
// by a later pass), relay chains heard, and acknowledgements of the own call and of heard calls.
#include <gtest/gtest.h>

#include <cstdio>

#include "daemon/air/tx_inhibit.h"
#include "daemon/air/distress_holds.h"
#include "daemon/emergency/el_emergency_ack_tx.h"
#include "daemon/emergency/el_emergency_answers.h"
#include "daemon/emergency/el_emergency_relay.h"
#include "daemon/emergency/el_fm_gate.h"
#include "daemon/emergency/el_sos_clear.h"
#include "daemon/emergency/emergency_relay_frame.h"
#include "daemon/air/chain_listen.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/calibration/calibration_wiring.h"
#include "tests/daemon/emergency/distress_station.h"
#include "tests/daemon/loop/rx_frames.h"

namespace {

class DistressAnswers : public DistressStation {
protected:
    void SetUp() override {
        DistressStation::SetUp();
        event_loop_set_emergency_autorelay(loop, true);
    }
    // Hears a one-frame burst (all clear or acknowledgement) at sample at.
    void hear_frames(const uint8_t *frames, int count, uint64_t at) {
        built_burst b;
        std::memcpy(b.f, frames, size_t(count) * EMERG_FRAME_BYTES);
        b.count = count;
        hear(b, at);
    }
    void hear_clear(const built_burst &call, uint8_t kind, uint64_t at) {
        uint8_t f[EMERG_BURST_BYTES];
        int n = 0;
        ASSERT_EQ(emergency_build_clear_burst(call.seq, call.crc16, kind, f, sizeof f, &n), 0);
        ASSERT_EQ(n, 1);
        hear_frames(f, n, at);
    }
    void hear_ack(uint8_t seq, uint16_t crc16, uint8_t kind, const char *by, const char *contact, uint64_t at) {
        uint8_t f[EMERG_BURST_BYTES];
        int n = 0;
        ASSERT_GE(emergency_build_ack_burst(seq, crc16, by, contact, uint8_t(127 - seq), kind, f, sizeof f, &n), 0);
        hear_frames(f, n, at);
    }
    // The relay chain another station sends for a call it heard: n frames into f.
    static void relay_chain_of(const built_burst &b, uint8_t f[EMERG_BURST_BYTES], int *n) {
        emergency_message m{};
        emergency_parse_burst(b.f, b.count, &m.alert, &m.has_alert, &m.seq, &m.call_kind, m.text1, sizeof m.text1,
                              m.text2, sizeof m.text2);
        *n = 0;
        ASSERT_EQ(emergency_relay_build_frames(&m, b.crc16, f, EMERG_BURST_BYTES, n), 0);
    }
    void relay_frames(const uint8_t *frames, int count, const char *sender) {
        for (int i = 0; i < count; i++) emergency_relay_rx(loop, frames + 11 * i, sender, platform_time_ms());
        pump();
    }
    void arm(const built_burst &b) {
        ASSERT_EQ(sos_beacon_arm(loop, b.seq, b.crc16, b.f, b.count, 0), 0);
        pump();
    }
};

TEST_F(DistressAnswers, ACallHeardDirectlyIsRelayedAfterItsHoldOff) {
    const built_burst b = make_call(42, EMERG_KIND_REAL);
    hear(b, 1000000);
    ASSERT_EQ(ev_count("emerg_relay_scheduled"), 1u);
    const int64_t holdoff = log_event_int(ev_last("emerg_relay_scheduled"), "holdoff_ms");
    EXPECT_GE(holdoff, 5000);
    EXPECT_LE(holdoff, 15949);
    EXPECT_TRUE(ev_seen("emerg_relay_decision", {{"row", "EMS-8"}, {"point", "schedule_alert"}}));
    tick_for(uint64_t(holdoff) - 1000);
    EXPECT_EQ(ev_count("emerg_relay_tx"), 0u);
    tick_for(2000);
    ASSERT_EQ(ev_count("emerg_relay_tx"), 1u) << ev_last("emerg_relay_put_off") << ev_last("emerg_relay_decision")
                                               << ev_last("emerg_relay_suppressed") << ev_last("emerg_chain_build_failed")
                                               << ev_last("emerg_relay_settled");
    EXPECT_TRUE(ev_seen("emerg_relay_tx", {{"seq", "42"}, {"drill", "false"}, {"clipped", "false"}}));
    // A later pass within the re-relay spacing is not scheduled again.
    advance_ms(60000);
    hear(b, 1000000 + 12000 * 70);
    EXPECT_TRUE(ev_seen("emerg_relay_not_scheduled", {{"why", "rerelay_min"}, {"seq", "42"}}));
}

TEST_F(DistressAnswers, NoRelayWithTheAutomaticRelayOffOrWhenAcknowledged) {
    event_loop_set_emergency_autorelay(loop, false);
    hear(make_call(43, EMERG_KIND_REAL), 1000000);
    EXPECT_TRUE(ev_seen("emerg_relay_not_scheduled", {{"why", "autorelay_off"}, {"seq", "43"}}));
    event_loop_set_emergency_autorelay(loop, true);
    const built_burst b = make_call(44, EMERG_KIND_REAL);
    hear(b, 3000000);
    ASSERT_EQ(ev_count("emerg_relay_scheduled"), 1u);
    uint8_t f[EMERG_BURST_BYTES];
    int n = 0;
    ASSERT_EQ(emergency_relay_ack_build_frames(44, b.crc16, "COUNTY SAR", EMERG_KIND_REAL, f, sizeof f, &n), 0);
    relay_frames(f, n, "N0BBB");
    EXPECT_TRUE(ev_seen("emerg_relay_suppressed", {{"seq", "44"}, {"by", "ack"}}));
    EXPECT_TRUE(ev_seen("emergency_acknowledged", {{"seq", "44"}, {"by", "N0BBB"}, {"ours", "false"}}));
    tick_for(20000);
    EXPECT_EQ(ev_count("emerg_relay_tx"), 0u);
}

TEST_F(DistressAnswers, AnAllClearClosesTheIncidentAndALaterPassReopensIt) {
    const built_burst b = make_call(50, EMERG_KIND_REAL);
    hear(b, 1000000);
    hear_clear(b, EMERG_KIND_REAL, 2000000);
    EXPECT_TRUE(ev_seen("emerg_cleared", {{"seq", "50"}, {"drill", "false"}, {"by", "station"}, {"via", "direct"}}));
    EXPECT_TRUE(ev_seen("emerg_relay_suppressed", {{"seq", "50"}, {"by", "cleared"}}));
    std::string note;
    ASSERT_TRUE(wait_event("\"code\":\"emergency_cleared\"", &note));
    EXPECT_NE(note.find("EMERGENCY from N0AAA: ALL CLEAR. The station says its emergency is over."), std::string::npos)
        << note;
    EXPECT_EQ(ev_count("emerg_clear_relay_scheduled"), 1u);
    advance_ms(90000);
    hear(b, 3000000);
    EXPECT_TRUE(ev_seen("emerg_reopened", {{"seq", "50"}}));
    ASSERT_TRUE(wait_event("\"code\":\"emergency_reopened\"", &note));
    EXPECT_NE(note.find("STILL SENDING."), std::string::npos) << note;
}

// The channel's "heard open" hold, which the calibration runs read: set by another station's call
// heard, ended on the channel's tick after a relayed acknowledgement of it.
TEST_F(DistressAnswers, TheHeardOpenHoldFollowsTheIncident) {
    EXPECT_FALSE(air_distress_heard_open(loop));
    const built_burst b = make_call(52, EMERG_KIND_REAL);
    hear(b, 1000000);
    EXPECT_TRUE(air_distress_heard_open(loop));
    EXPECT_TRUE(air_distress_heard_open(loop));
    tick_for(100);
    EXPECT_TRUE(air_distress_heard_open(loop)) << "the tick keeps it while the call is open";
    uint8_t f[EMERG_BURST_BYTES];
    int n = 0;
    ASSERT_EQ(emergency_relay_ack_build_frames(52, b.crc16, "COUNTY SAR", EMERG_KIND_REAL, f, sizeof f, &n), 0);
    relay_frames(f, n, "N0BBB");
    ASSERT_TRUE(ev_seen("emergency_acknowledged", {{"seq", "52"}, {"by", "N0BBB"}}));
    tick_for(100);
    EXPECT_FALSE(air_distress_heard_open(loop));
    EXPECT_FALSE(air_distress_heard_open(loop));
}

// The channel's "relay busy" hold, which the nets read: off with the automatic relay off, set by a
// call heard with a relay of it due, ended on the tick once an acknowledgement of it is heard.
TEST_F(DistressAnswers, TheRelayBusyHoldFollowsTheDueRelay) {
    EXPECT_FALSE(air_distress_own_relay_busy(loop));
    event_loop_set_emergency_autorelay(loop, false);
    hear(make_call(55, EMERG_KIND_REAL), 1000000);
    ASSERT_TRUE(ev_seen("emerg_relay_not_scheduled", {{"why", "autorelay_off"}, {"seq", "55"}}));
    EXPECT_FALSE(air_distress_own_relay_busy(loop));
    event_loop_set_emergency_autorelay(loop, true);
    const built_burst b = make_call(54, EMERG_KIND_REAL);
    hear(b, 3000000);
    ASSERT_EQ(ev_count("emerg_relay_scheduled"), 1u);
    EXPECT_TRUE(air_distress_own_relay_busy(loop)) << "a relay is due";
    tick_for(100);
    EXPECT_TRUE(air_distress_own_relay_busy(loop)) << "the tick keeps it while the relay is due";
    uint8_t f[EMERG_BURST_BYTES];
    int n = 0;
    ASSERT_EQ(emergency_relay_ack_build_frames(54, b.crc16, "COUNTY SAR", EMERG_KIND_REAL, f, sizeof f, &n), 0);
    relay_frames(f, n, "N0BBB");
    ASSERT_TRUE(ev_seen("emergency_acknowledged", {{"seq", "54"}, {"by", "N0BBB"}}));
    tick_for(100);
    EXPECT_FALSE(air_distress_own_relay_busy(loop));
}

// An all clear heard directly ends the hold (the tune and the hourly check wait no more); the
// call heard again after it opens the hold again.
TEST_F(DistressAnswers, AnAllClearHeardEndsTheHeardOpenHold) {
    const built_burst b = make_call(53, EMERG_KIND_REAL);
    hear(b, 1000000);
    ASSERT_TRUE(air_distress_heard_open(loop));
    hear_clear(b, EMERG_KIND_REAL, 2000000);
    ASSERT_TRUE(ev_seen("emerg_cleared", {{"seq", "53"}}));
    tick_for(100);
    EXPECT_FALSE(air_distress_heard_open(loop));
    EXPECT_FALSE(air_distress_heard_open(loop));
    hear(b, 3000000);
    tick_for(100);
    EXPECT_TRUE(air_distress_heard_open(loop)) << "heard again after its all clear";
}

TEST_F(DistressAnswers, AnAllClearWithTheOtherDrillFlagIsUnbound) {
    const built_burst b = make_call(51, EMERG_KIND_REAL);
    hear(b, 1000000);
    hear_clear(b, EMERG_KIND_DRILL, 2000000);
    EXPECT_TRUE(ev_seen("emerg_clear_unbound", {{"seq", "51"}, {"held", "true"}}));
    EXPECT_EQ(ev_count("emerg_cleared"), 0u);
    EXPECT_TRUE(ev_seen("emerg_call_kind_conflict", {{"where", "all_clear"}}));
    // An all clear of a call never heard is unbound and not held.
    const built_burst other = make_call(52, EMERG_KIND_REAL, "N0ZZZ");
    hear_clear(other, EMERG_KIND_REAL, 2500000);
    EXPECT_TRUE(ev_seen("emerg_clear_unbound", {{"seq", "52"}, {"held", "false"}}));
}

TEST_F(DistressAnswers, ARelayedCallIsHeardViaItsRelayerAndNotRelayedAgain) {
    const built_burst b = make_call(60, EMERG_KIND_REAL);
    uint8_t f[EMERG_BURST_BYTES];
    int n = 0;
    ASSERT_NO_FATAL_FAILURE(relay_chain_of(b, f, &n));
    relay_frames(f, n, "N0BBB");
    EXPECT_TRUE(ev_seen("emergency_received", {{"seq", "60"}, {"via", "N0BBB"}, {"crc16", std::to_string(b.crc16)}}));
    EXPECT_TRUE(ev_seen("emerg_relay_not_scheduled", {{"why", "heard_via_relay"}, {"seq", "60"}}));
    EXPECT_EQ(ev_count("emerg_relay_scheduled"), 0u);
    // Its all clear, relayed by N0CCC, names the relaying station.
    uint8_t clear[11];
    ASSERT_EQ(emergency_relay_clear_build_frame(60, b.crc16, EMERG_KIND_REAL, clear), 0);
    relay_frames(clear, 1, "N0CCC");
    EXPECT_TRUE(ev_seen("emerg_cleared", {{"seq", "60"}, {"via", "N0CCC"}}));
    std::string note;
    ASSERT_TRUE(wait_event("\"code\":\"emergency_cleared\"", &note));
    EXPECT_NE(note.find("EMERGENCY from N0AAA (via N0CCC): ALL CLEAR."), std::string::npos) << note;
    EXPECT_EQ(ev_count("emerg_clear_relay_scheduled"), 0u);
}

// A relay chain heard on the announce channel: the station listens it out, holding its own
// transmissions until the rest of the chain is over (an announce slot of 681 ms for each frame
// still to come, at least two, and 500 ms more); its later frames, which end no later, leave the
// hold as it is, and the distress channel hears the relayed call.
TEST_F(DistressAnswers, ARelayChainHeardIsListenedOutBeforeTheStationTransmits) {
    const built_burst b = make_call(61, EMERG_KIND_REAL);
    uint8_t f[EMERG_BURST_BYTES];
    int n = 0;
    ASSERT_NO_FATAL_FAILURE(relay_chain_of(b, f, &n));
    ASSERT_GE(n, 2);
    const uint64_t now = platform_time_ms();
    rx_deliver(loop, std::vector<uint8_t>(f, f + 11 * n));
    pump();
    const uint64_t until = now + uint64_t(n) * 681 + 500;
    EXPECT_TRUE(ev_seen("tx_hold_chain_listen",
                        {{"lane", "ANNOUNCE_0"}, {"until_ms", std::to_string(until)}, {"why", "set"}, {"chain", "emergency"}}));
    EXPECT_EQ(ev_count("tx_hold_chain_listen"), 1u);
    EXPECT_EQ(air_chain_listen_release(loop), until);
    EXPECT_TRUE(ev_seen("emergency_received", {{"seq", "61"}, {"crc16", std::to_string(b.crc16)}}));
    // The hold ends when the chain should be over.
    tick_for(uint64_t(n) * 681 + 600);
    EXPECT_TRUE(ev_seen("tx_hold_chain_listen_end", {{"lane", "ANNOUNCE_0"}, {"why", "time"}, {"chain", "emergency"}}));
}

TEST_F(DistressAnswers, TheOwnCallStopsWhenItsAcknowledgementIsHeard) {
    const built_burst b = make_call(70, EMERG_KIND_REAL);
    arm(b);
    ASSERT_TRUE(channel()->beacon.armed);
    // The other call kind: SOS-23, the call goes on.
    hear_ack(70, b.crc16, EMERG_KIND_DRILL, "N0BBB", "COUNTY SAR", 2000000);
    EXPECT_TRUE(ev_seen("emerg_ch0_ack_rx", {{"seq", "70"}, {"by", "N0BBB"}}));
    EXPECT_TRUE(ev_seen("sos_decision", {{"row", "SOS-23"}, {"point", "ack"}}));
    EXPECT_TRUE(channel()->beacon.armed);
    // Another CRC-16: SOS-25.
    hear_ack(70, uint16_t(b.crc16 ^ 1), EMERG_KIND_REAL, "N0BBB", "COUNTY SAR", 2200000);
    EXPECT_TRUE(ev_seen("sos_decision", {{"row", "SOS-25"}, {"point", "ack"}}));
    EXPECT_TRUE(channel()->beacon.armed);
    hear_ack(70, b.crc16, EMERG_KIND_REAL, "N0BBB", "COUNTY SAR", 2400000);
    EXPECT_TRUE(ev_seen("sos_decision", {{"row", "SOS-24"}, {"point", "ack"}}));
    EXPECT_FALSE(channel()->beacon.armed);
    std::string note;
    ASSERT_TRUE(wait_event("Distress call stopped: acknowledged by N0BBB, contact: COUNTY SAR. It went out", &note));
}

TEST_F(DistressAnswers, AnAcknowledgementIsToldOncePerIncidentAndStation) {
    const built_burst b = make_call(80, EMERG_KIND_REAL);
    hear(b, 1000000);
    uint8_t f[EMERG_BURST_BYTES];
    int n = 0;
    ASSERT_EQ(emergency_relay_ack_build_frames(80, b.crc16, "SAR\x01 TEAM", EMERG_KIND_REAL, f, sizeof f, &n), 0);
    relay_frames(f, n, "N0BBB");
    // The same chain again is absorbed by the assembler; the same station's acknowledgement on
    // the distress channel is logged and stored but not told again.
    relay_frames(f, n, "N0BBB");
    EXPECT_EQ(ev_count("emergency_acknowledged"), 1u);
    hear_ack(80, b.crc16, EMERG_KIND_REAL, "N0BBB", "SAR TEAM", 2000000);
    EXPECT_EQ(ev_count("emergency_acknowledged"), 2u);
    EXPECT_EQ(events_containing("\"code\":\"emergency_acknowledged\""), 1u);
    std::string note;
    ASSERT_TRUE(wait_event("\"code\":\"emergency_acknowledged\"", &note));
    EXPECT_NE(note.find("acknowledged by N0BBB. Contact: SAR? TEAM."), std::string::npos) << note;
    // A drill acknowledgement of the real call does not count.
    uint8_t d[EMERG_BURST_BYTES];
    ASSERT_EQ(emergency_relay_ack_build_frames(80, b.crc16, "", EMERG_KIND_DRILL, d, sizeof d, &n), 0);
    relay_frames(d, n, "N0CCC");
    EXPECT_TRUE(ev_seen("emergency_ack_not_counted", {{"seq", "80"}, {"by", "N0CCC"}, {"drill", "true"}}));
}

TEST_F(DistressAnswers, TheOperatorsAcknowledgementGoesAsAChainAndOnTheDistressChannel) {
    const built_burst b = make_call(5, EMERG_KIND_REAL);
    hear(b, 1000000, 0, 1);  // frame 0 of 3 at T
    const uint64_t t = platform_time_ms();
    hear(b, 1000000 + k_frame_samples, 1, 3);
    ASSERT_EQ(ev_count("emergency_received"), 1u);
    ASSERT_EQ(emergency_acknowledge(loop, 5, b.crc16, "COUNTY SAR", EMERG_KIND_REAL), 0);
    pump();
    EXPECT_TRUE(ev_seen("emergency_decision", {{"row", "EMR-14"}, {"outcome", "admitted"}, {"command", "emergency_ack_tx"}}));
    EXPECT_TRUE(ev_seen("emerg_ack_ch0_armed", {{"seq", "5"}, {"crc16", std::to_string(b.crc16)}}));
    EXPECT_TRUE(ev_seen("emergency_acknowledged", {{"seq", "5"}, {"ours", "true"}}));
    EXPECT_TRUE(ev_seen("emerg_relay_suppressed", {{"seq", "5"}, {"by", "ack"}}));
    EXPECT_EQ(channel()->ch0.burst[1] & 0x7f, 122);  // the header seq is 127 - 5
    tick_for(500);
    EXPECT_TRUE(ev_seen("emerg_ack_tx", {{"seq", "5"}, {"crc16", std::to_string(b.crc16)}}));
    // The next pass: frame 0 at T2 makes the burst due at T2 + 22160; it goes at the first tick after.
    advance_ms(90000);
    hear(b, 3000000, 0, 1);
    const uint64_t t2 = platform_time_ms();
    EXPECT_EQ(channel()->ch0.due_ms, t2 + 22160);
    (void)t;
    tick_for(22000);
    EXPECT_EQ(ev_count("emerg_ack_ch0_tx"), 0u);
    tick_for(400);
    EXPECT_EQ(ev_count("emerg_ack_ch0_tx"), 1u);
    // A pass 30 s later is too soon: logged once, nothing sent.
    advance_ms(30000);
    hear(b, 4000000);
    advance_ms(1000);
    hear(b, 4000000 + 12000);
    EXPECT_EQ(ev_count("emerg_ack_ch0_tx"), 1u);
    EXPECT_EQ(log_events_named("emerg_ack_ch0_skipped").size(), 1u);
    EXPECT_TRUE(ev_seen("emerg_ack_ch0_skipped", {{"why", "too_soon"}}));
    // The all clear stops it.
    hear_clear(b, EMERG_KIND_REAL, 5000000);
    EXPECT_TRUE(ev_seen("emerg_ack_ch0_stopped", {{"seq", "5"}, {"reason", "cleared"}}));
}

TEST_F(DistressAnswers, AnAcknowledgementOfAnUnheldConflictIsRefused) {
    ASSERT_EQ(emergency_acknowledge(loop, 9, 0x1234, "", EMERG_KIND_CONFLICT), 0);
    pump();
    EXPECT_TRUE(ev_seen("emergency_decision", {{"row", "EMR-13"}, {"outcome", "refused"}}));
    EXPECT_TRUE(ev_seen("emerg_ack_refused", {{"seq", "9"}, {"why", "kind_unconfirmed_not_held"}}));
    EXPECT_TRUE(wait_event("\"code\":\"emergency_ack_refused\""));
    EXPECT_EQ(ev_count("emerg_ack_ch0_armed"), 0u);
    // With the call kind real it goes ahead.
    ASSERT_EQ(emergency_acknowledge(loop, 9, 0x1234, "", EMERG_KIND_REAL), 0);
    pump();
    EXPECT_EQ(ev_count("emerg_ack_ch0_armed"), 1u);
}

TEST_F(DistressAnswers, NoChannelZeroAcknowledgementWhileInhibited) {
    const built_burst b = make_call(6, EMERG_KIND_REAL);
    hear(b, 1000000);
    ASSERT_EQ(emergency_acknowledge(loop, 6, b.crc16, "", EMERG_KIND_REAL), 0);
    pump();
    set_inhibit(true);
    advance_ms(90000);
    hear(b, 3000000);
    advance_ms(90000);
    hear(b, 5000000);
    EXPECT_EQ(ev_count("emerg_ack_ch0_tx"), 0u);
    EXPECT_EQ(log_events_named("emerg_ack_ch0_skipped").size(), 1u);
    EXPECT_TRUE(ev_seen("emerg_ack_ch0_skipped", {{"why", "inhibited"}}));
    tick_for(2000);
    EXPECT_EQ(ev_count("emerg_ack_tx"), 0u);  // the chain waits too
}

TEST_F(DistressAnswers, TheOwnAllClearStopsAnArmedCallFirst) {
    const loop_message m{LOOP_MSG_EMERGENCY_ALL_CLEAR, nullptr, 0, platform_time_ms()};
    ASSERT_EQ(event_loop_post(loop, &m), 0);
    pump();
    EXPECT_TRUE(ev_seen("sos_all_clear_noop", {{"reason", "no_own_incident"}}));
    EXPECT_EQ(sos_clear_send(loop), -1);
    // An armed call stops first.
    const built_burst b = make_call(90, EMERG_KIND_REAL);
    arm(b);
    ASSERT_EQ(sos_clear_send(loop), 0);
    pump();
    EXPECT_FALSE(channel()->beacon.armed);
    EXPECT_TRUE(wait_event("all clear being sent"));
    EXPECT_TRUE(ev_seen("sos_all_clear_started", {{"seq", "90"}, {"crc16", std::to_string(b.crc16)}}));
    EXPECT_TRUE(ev_seen("sos_all_clear_pass", {{"pass", "1"}, {"of", "3"}}));
    ASSERT_EQ(sos_clear_send(loop), 0);
    pump();
    EXPECT_TRUE(ev_seen("sos_all_clear_noop", {{"reason", "already_sending"}}));
}

TEST_F(DistressAnswers, TheOwnAllClearOfAKnownIncidentGoesThreeTimesOnHf) {
    const built_burst b = make_call(92, EMERG_KIND_REAL);
    sos_beacon_restore_last_own_incident(loop, b.seq, b.crc16, EMERG_KIND_REAL);
    EXPECT_FALSE(air_distress_all_clear_hold(loop));
    ASSERT_EQ(sos_clear_send(loop), 0);
    pump();
    // The hold lasts while the all clear is being sent, and ends with it.
    EXPECT_TRUE(air_distress_all_clear_hold(loop));
    // Each pass airs (the fixture plays the ready burst), then the ticks bring the next.
    std::vector<uint64_t> pass_at{platform_time_ms()};
    for (int n = 0; n < 3 && ev_count("sos_all_clear_ended") == 0; n++) {
        air_ready_burst();
        const size_t had = ev_count("sos_all_clear_pass");
        for (int i = 0; i < 2000 && ev_count("sos_all_clear_pass") == had; i++) tick_for(100);
        if (ev_count("sos_all_clear_pass") > had) pass_at.push_back(platform_time_ms());
    }
    EXPECT_TRUE(ev_seen("sos_all_clear_pass", {{"pass", "3"}, {"of", "3"}}));
    EXPECT_TRUE(ev_seen("sos_all_clear_ended", {{"seq", "92"}, {"reason", "three_passes"}}));
    EXPECT_EQ(ev_count("sos_all_clear_pass"), 3u);
    EXPECT_FALSE(air_distress_all_clear_hold(loop));
    ASSERT_EQ(pass_at.size(), 3u);
    for (size_t i = 1; i < pass_at.size(); i++) {
        // ZEVRA_SOS_REPEAT_MIN_MS + U[0, 15 s], at least 15 s after the pass aired
        EXPECT_GE(pass_at[i] - pass_at[i - 1], sos_repeat_min_ms()) << i;
        EXPECT_LE(pass_at[i] - pass_at[i - 1], sos_repeat_min_ms() + 15000u + 40000u) << i;
    }
}

// A burst of the station's that has just finished keeps the next HF all-clear pass at least 15 s
// away, as it does for the own call's passes.
TEST_F(DistressAnswers, AFinishedBurstPushesTheNextAllClearPass) {
    const built_burst b = make_call(94, EMERG_KIND_REAL);
    sos_beacon_restore_last_own_incident(loop, b.seq, b.crc16, EMERG_KIND_REAL);
    ASSERT_EQ(sos_clear_send(loop), 0);
    pump();
    ASSERT_TRUE(air_distress_all_clear_hold(loop));
    sos_clear &c = channel()->clear;
    const uint64_t now = platform_time_ms();
    c.next_ms = now;  // the next pass would be due at once
    c.busy_seen = true;
    emergency_on_tx_complete(loop, now);
    EXPECT_GE(c.next_ms, now + 15000);
    EXPECT_LE(c.next_ms, now + 30000);
    EXPECT_FALSE(c.busy_seen);
}

// The end of a burst enters at the MAC, which hands it to the distress channel whether or not a
// send queue is installed: with the send queue away the next all-clear pass still waits 15 s.
TEST_F(DistressAnswers, ABurstsEndReachesTheChannelWithNoSendQueue) {
    const built_burst b = make_call(95, EMERG_KIND_REAL);
    sos_beacon_restore_last_own_incident(loop, b.seq, b.crc16, EMERG_KIND_REAL);
    ASSERT_EQ(sos_clear_send(loop), 0);
    pump();
    ASSERT_TRUE(air_distress_all_clear_hold(loop));
    sendq_uninstall(sq);
    ASSERT_EQ(sendq_of_loop(loop), nullptr);
    sos_clear &c = channel()->clear;
    const uint64_t now = platform_time_ms();
    c.next_ms = now;
    c.busy_seen = true;
    const loop_message m{LOOP_MSG_BURST_DONE, nullptr, 0, now};
    ASSERT_EQ(event_loop_post(loop, &m), 0);
    pump();
    EXPECT_GE(c.next_ms, now + 15000);
    EXPECT_FALSE(c.busy_seen);
    sendq_install(sq);
}

TEST_F(DistressAnswers, NoAllClearPassWhileInhibited) {
    const built_burst b = make_call(91, EMERG_KIND_REAL);
    sos_beacon_restore_last_own_incident(loop, b.seq, b.crc16, EMERG_KIND_REAL);
    set_inhibit(true);
    ASSERT_EQ(sos_clear_send(loop), 0);
    pump();
    tick_for(200000, 1000);
    EXPECT_EQ(ev_count("sos_all_clear_pass"), 0u);
    set_inhibit(false);
    tick_for(2000);
    EXPECT_EQ(ev_count("sos_all_clear_pass"), 1u);
}

}  // namespace

// The FM gate: a transmission waits while decodes are in flight, one quiet check more, and never
// longer than its cap.
TEST_F(DistressAnswers, TheFmGateWaitsForDecodesThenOneQuietCheck) {
    const uint64_t cap = emerg_fm_emerg_gate_cap_ms();
    EXPECT_GT(cap, 500u);
    fm_gate_hold g{};
    uint64_t now = 1000000;
    EXPECT_FALSE(emerg_fm_emerg_gate_hold(loop, &g, now, "test")) << "quiet: no hold";
    event_loop_rx_inflight_inc(loop);
    EXPECT_TRUE(emerg_fm_emerg_gate_hold(loop, &g, now, "test"));
    EXPECT_TRUE(ev_seen("emerg_fm_wait_started", {{"who", "test"}, {"cap_ms", std::to_string(cap)}}));
    EXPECT_TRUE(emerg_fm_emerg_gate_hold(loop, &g, now += 100, "test"));
    event_loop_rx_inflight_dec(loop);
    EXPECT_TRUE(emerg_fm_emerg_gate_hold(loop, &g, now += 100, "test"))
        << "the first quiet check still holds";
    EXPECT_FALSE(emerg_fm_emerg_gate_hold(loop, &g, now += 100, "test"));
    EXPECT_TRUE(ev_seen("emerg_fm_wait_end", {{"who", "test"}, {"capped", "false"}, {"held_ms", "300"}}));
    // Decodes that never end: the hold ends at the cap.
    event_loop_rx_inflight_inc(loop);
    const uint64_t start = now += 100;
    EXPECT_TRUE(emerg_fm_emerg_gate_hold(loop, &g, start, "test"));
    EXPECT_TRUE(emerg_fm_emerg_gate_hold(loop, &g, start + cap - 1, "test"));
    EXPECT_FALSE(emerg_fm_emerg_gate_hold(loop, &g, start + cap, "test"));
    EXPECT_TRUE(ev_seen("emerg_fm_wait_end", {{"who", "test"}, {"capped", "true"}}));
    event_loop_rx_inflight_dec(loop);
}

// On the FZevra channel the acknowledgement goes 300 ms after the pass plus a drawn offset under
// 1.3 s, and waits for the FM gate.
TEST_F(DistressAnswers, OnFzevraTheAcknowledgementFollowsThePassAfterTheGate) {
    const built_burst b = make_call(7, EMERG_KIND_REAL);
    hear(b, 1000000);
    ASSERT_EQ(emergency_acknowledge(loop, 7, b.crc16, "", EMERG_KIND_REAL), 0);
    pump();
    ASSERT_TRUE(ev_seen("emerg_ack_ch0_armed", {{"seq", "7"}}));
    channel_plan_select(1);
    const uint64_t now = platform_time_ms();
    emergency_ack_ch0_note_fm_codeword(loop, 7, EMERG_KIND_REAL, 0, now);
    const uint64_t due = channel()->ch0.fm_due_ms;
    EXPECT_GE(due, now + 300);
    EXPECT_LT(due, now + 1600);
    EXPECT_TRUE(ev_seen("emerg_fm_ack_scheduled", {{"seq", "7"}, {"in_ms", std::to_string(due - now)}}));
    // A second codeword while one is scheduled changes nothing.
    emergency_ack_ch0_note_fm_codeword(loop, 7, EMERG_KIND_REAL, 0, now + 50);
    EXPECT_EQ(channel()->ch0.fm_due_ms, due);
    // Something is still being decoded when it is due: it waits.
    event_loop_rx_inflight_inc(loop);
    while (platform_time_ms() + 200 < due) tick_for(100);
    tick_for(500);
    EXPECT_EQ(ev_count("emerg_ack_ch0_tx"), 0u);
    EXPECT_TRUE(ev_seen("emerg_fm_wait_started", {{"who", "ack"}}));
    event_loop_rx_inflight_dec(loop);
    tick_for(300);
    EXPECT_EQ(ev_count("emerg_ack_ch0_tx"), 1u);
    EXPECT_TRUE(ev_seen("emerg_fm_wait_end", {{"who", "ack"}, {"capped", "false"}}));
    EXPECT_EQ(channel()->ch0.fm_due_ms, 0u);
    channel_plan_select(0);
}

// The own all-clear starting ends a running tune as an emergency, before its first pass.
TEST_F(DistressAnswers, TheOwnAllClearEndsARunningTune) {
    const built_burst b = make_call(93, EMERG_KIND_REAL);
    sos_beacon_restore_last_own_incident(loop, b.seq, b.crc16, EMERG_KIND_REAL);
    event_loop_set_operator_id(loop, "N0AAA", nullptr);  // the fixture's is a placeholder
    air_set_tx_inhibit(loop, false, "operator");
    ASSERT_EQ(tune_run_post(loop, true, 20, false), 0);
    pump();
    ASSERT_STREQ(tune_run_status(calibration_of(loop)).state, "waiting")
        << tune_run_status(calibration_of(loop)).block_name;
    ASSERT_EQ(sos_clear_send(loop), 0);
    pump();
    EXPECT_TRUE(ev_seen("tune_emergency", {{"why", "all_clear"}}));
    EXPECT_TRUE(ev_seen("tune_ended", {{"end", "emergency"}, {"aired", "false"}}));
    EXPECT_STREQ(tune_run_status(calibration_of(loop)).end_name, "emergency");
    EXPECT_TRUE(ev_seen("sos_all_clear_pass", {{"pass", "1"}, {"of", "3"}}));
}
