#include "daemon/air/beacons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "daemon/air/reply_holds.h"
#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/air/air_record.h"
#include "daemon/air/announce_gate.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/tx_kind.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/tx/transmitter.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/air/loop_receiver.h"
#include "tests/daemon/loop/loop_pokes.h"
#include "tests/daemon/loop/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace beacons_test {

namespace {

// What the other subsystems answer, set by each test.
struct World {
    bool radio_tune = false, roll = false;
};


struct FakeTx {
    bool pending = false;
    int submits = 0;
    int32_t last_slot = 0;
    uint32_t last_tag = 0;
    bool refuse = false;
};

class Beacons : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        air_set_tx_inhibit(loop, false, "launch");
        air_record_of(loop)->inhibit.release_ms = 0;
        el_transmitter_ops tx_ops{};
        tx_ops.tx_pending = [](transmitter *t) { return reinterpret_cast<FakeTx *>(t)->pending; };
        tx_ops.submit = [](transmitter *t, const tx_submit_request *q) {
            auto *f = reinterpret_cast<FakeTx *>(t);
            if (f->refuse || q->kind != TX_SUBMIT_BEACON) return -1;
            f->submits++;
            f->last_slot = q->channel;
            f->last_tag = uint32_t(q->kind_tag);
            return 0;
        };
        event_loop_set_transmitter_ops(loop, &tx_ops);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
        lent = std::make_unique<LoopReceiver>(loop);
        rx = lent->rx;
        ASSERT_NE(rx, nullptr);
    }
    void TearDown() override {
        lent.reset();
        RxLoopTest::TearDown();
    }
    // A frame in the decoder makes the channel sensed; once it is gone the sense is cleared at once
    // (not left to linger), so the next check starts from a quiet channel.
    static void sense(event_loop *l, bool on) {
        loop_poke_rx_inflight(l, on ? 1 : 0);
        if (!on) air_record_of(l)->sense.last_ms = 0;
    }
    void sense(bool on) { sense(loop, on); }
    size_t since_mark(const char *needle) const { return lines_since_start(needle).size(); }
    std::string reason(uint64_t now) {
        if (air_voluntary_beacon_clear(loop, now)) return "clear";
        const char *r = air_beacon_block_reason(loop);
        return r ? r : "?";
    }
    // The hold checks alone, with tune's and the nets' answers as the world gives them.
    std::string hold(uint64_t now) {
        const char *r = air_beacon_hold_reason(loop, now, air_beacon_facts{.radio_tune = world.radio_tune,
                                                                          .roll_hold = world.roll});
        return r ? r : "clear";
    }
    // A converged convergence whose next beacon is minutes away, installed, the minute's quiet unset.
    void converged(beacon_convergence *conv, uint64_t t0) {
        *conv = beacon_convergence{};
        convergence_init(conv, 0, nullptr, nullptr);
        conv->phase = CONV_CONVERGED;
        conv->next_beacon_ms = t0 + 300000;
        air_set_convergence(loop, conv);
        air_record_of(loop)->beacons.soon_ms = 0;
    }
    // The rest of cs's transmission after its frame at first: frames 680 ms apart to last, each
    // sensed and noted on the gate, ticked every 100 ms with each(t) before the tick; the tick the
    // driver found a beacon due, 0 within a minute none.
    template <typename Each>
    uint64_t key_after_frames(const char *cs, uint64_t first, uint64_t last, Each each) {
        for (uint64_t t = first + 100; t < first + 60000; t += 100) {
            const uint64_t at = t - (t - first) % 680;  // the frame heard in this tick, if any
            sense(t < last + 100);
            if ((t - first) % 680 < 100 && at <= last) {
                announce_gate_note_lane_detect(air_announce_gate(loop), 2, at);
                air_presence_sender_heard(loop, cs, at);
            }
            each(t);
            if (beacon_driver_tick_at(loop, t) != CONV_DUE_NONE) {
                sense(false);
                return t;
            }
        }
        sense(false);
        return 0;
    }
    World world;
    FakeTx tx;
    std::unique_ptr<LoopReceiver> lent;
    receiver *rx = nullptr;
};

TEST_F(Beacons, HoldReasonsAreCheckedInTheirOrder) {
    const uint64_t now = 500000;
    struct Env {
        event_loop *loop;
        FakeTx *tx;
        World *world;
        receiver *rx;
    };
    struct Row {
        const char *reason;
        void (*set)(const Env &e, uint64_t t, bool on);
    };
    const Row rows[] = {
        {"no_transmitter",
         [](const Env &e, uint64_t, bool on) {
             event_loop_set_transmitter(e.loop, on ? nullptr : reinterpret_cast<transmitter *>(e.tx));
         }},
        {"mac_busy",
         [](const Env &e, uint64_t, bool on) {
             event_loop_swap_mac_state(e.loop, on ? MAC_STATE_WAIT_REPLY : MAC_STATE_IDLE);
         }},
        {"own_tx", [](const Env &e, uint64_t, bool on) { e.tx->pending = on; }},
        {"radio_tune", [](const Env &e, uint64_t, bool on) { e.world->radio_tune = on; }},
        {"sos_return_guard", [](const Env &e, uint64_t, bool on) { air_distress_set_sos_armed(e.loop, on); }},
        {"sos_rx_hold",
         [](const Env &e, uint64_t t, bool on) {
             if (on)
                 air_emerg_rx_hold_note(e.loop, 1, 1, 0, 2, t);
             else
                 air_record_of(e.loop)->beacons.emerg.until_ms = t;  // ends at this very moment
         }},
        {"roll_hold", [](const Env &e, uint64_t, bool on) { e.world->roll = on; }},
        {"chain_listen",
         [](const Env &e, uint64_t t, bool on) { air_record_of(e.loop)->chain.release_ms = on ? t + 1 : 0; }},
        {"listen_hold",
         [](const Env &e, uint64_t t, bool on) { air_overhear_listen_set(e.loop, on ? t + 1 : 0); }},
        {"result_listen",
         [](const Env &e, uint64_t t, bool on) { air_result_listen_set(e.loop, on ? t + 1 : 0); }},
        {"answer_wait",
         [](const Env &e, uint64_t t, bool on) { air_answer_wait_set(e.loop, AIR_ANSWER_COURIER, on ? t + 1 : 0); }},
        {"owed_answer",
         [](const Env &e, uint64_t t, bool on) {
             if (on)
                 air_owed_reply_note(e.loop, 7, "K2XYZ", 0, true, t + 1);
             else
                 *air_owed_reply_of(e.loop, 7) = air_owed_reply{};
         }},
        {"lane_hold",
         [](const Env &e, uint64_t, bool on) {
             for (int lane = 0; lane < 3; ++lane)
                 el_rx_route_of(e.loop)->lanes[lane].chain_state = on ? FC_STATE_PRESENCE : FC_STATE_NONE;
         }},
        {"air_sense", [](const Env &e, uint64_t, bool on) { sense(e.loop, on); }},
        {"fm_voice_hold", [](const Env &e, uint64_t, bool on) { e.rx->squelch_busy.store(on); }},
        {"inhibit_release", [](const Env &e, uint64_t t,
                               bool on) { air_record_of(e.loop)->inhibit.release_ms = on ? t + 1 : 0; }},
    };
    const Env env{loop, &tx, &world, rx};
    for (const Row &r : rows) r.set(env, now, true);
    for (const Row &r : rows) {
        EXPECT_EQ(hold(now), r.reason);
        r.set(env, now, false);
    }
    EXPECT_EQ(hold(now), "clear");
    // The gate's slot after fresh activity holds last; the unslotted form does not wait for it.
    announce_gate_note_activity(&air_record_of(loop)->gate, now);
    ASSERT_GT(announce_gate_holdoff_until(&air_record_of(loop)->gate), now);
    EXPECT_EQ(reason(now), "announce_slot");
    EXPECT_TRUE(air_voluntary_beacon_clear_unslotted(loop, now));
    EXPECT_EQ(reason(announce_gate_holdoff_until(&air_record_of(loop)->gate)), "clear");
    EXPECT_EQ(since_mark("emerg_rx_hold_end"), 1u);
}

TEST_F(Beacons, AReactiveBeaconIsDueByItsHashAndStandsDownForEnoughPeers) {
    mac_reactive_beacon rb;
    mac_reactive_beacon_init(&rb);
    mac_reactive_beacon_schedule(&rb, 1, 10000, 20);
    EXPECT_TRUE(mac_reactive_beacon_pending(&rb));
    EXPECT_EQ(rb.due_ms, 10000u + 1700u);
    EXPECT_EQ(rb.lane, 2);
    // The same reason heard again before its due time keeps the first schedule.
    mac_reactive_beacon_schedule(&rb, 1, 10500, 0);
    EXPECT_EQ(rb.due_ms, 11700u);
    EXPECT_EQ(mac_reactive_beacon_maybe_fire(&rb, 11699), 0u);
    EXPECT_EQ(mac_reactive_beacon_maybe_fire(&rb, 11700), 1u);
    EXPECT_FALSE(mac_reactive_beacon_pending(&rb));

    for (int answers : {2, 3}) {
        mac_reactive_beacon_schedule(&rb, 1, 20000, 20);
        for (int i = 0; i < answers; ++i) mac_reactive_beacon_peer_response_heard(&rb, 1);
        mac_reactive_beacon_peer_response_heard(&rb, 7);  // another reason counts nothing
        EXPECT_EQ(mac_reactive_beacon_maybe_fire(&rb, 21700), answers < 3 ? 1u : 0u) << answers;
        EXPECT_FALSE(mac_reactive_beacon_pending(&rb));
    }
    mac_reactive_beacon_schedule(&rb, 0, 1, 1);
    EXPECT_FALSE(mac_reactive_beacon_pending(&rb));
}

TEST_F(Beacons, ADistressChainHoldsForItsRemainingFrames) {
    const uint64_t now = 100000;
    air_emerg_rx_hold_note(loop, 9, 2, 4, 5, now);  // the last frame: nothing remains
    EXPECT_FALSE(air_emerg_rx_hold(loop, now));
    air_emerg_rx_hold_note(loop, 9, 2, 2, 5, now);
    EXPECT_EQ(since_mark("emerg_rx_hold_set seq=9 drill=true idx=2 count=5 for_ms=21760"), 1u);
    EXPECT_TRUE(air_emerg_rx_hold(loop, now + 21759));
    // A later frame of a longer chain extends it without a new set.
    air_emerg_rx_hold_note(loop, 10, 1, 0, 4, now + 1000);
    EXPECT_EQ(air_record_of(loop)->beacons.emerg.until_ms, now + 1000 + 3 * 10880);
    EXPECT_EQ(since_mark("emerg_rx_hold_set"), 1u);
    el_hold_draw draw{};
    EXPECT_TRUE(air_emerg_rx_hold_drawn(loop, now + 2000, &draw, "net_turn"));
    EXPECT_TRUE(draw.needs_draw);
    const uint64_t end = air_record_of(loop)->beacons.emerg.until_ms;
    EXPECT_TRUE(air_emerg_rx_hold_slot(loop, now + 2000, end + 5000));  // the hold is running
    // At its end the caller draws its release once: now + draw + 150, below 4 slots of 450.
    EXPECT_TRUE(air_emerg_rx_hold_drawn(loop, end, &draw, "net_turn"));
    EXPECT_FALSE(draw.needs_draw);
    EXPECT_GE(draw.release_ms, end + 150);
    EXPECT_LT(draw.release_ms, end + 150 + 1800);
    EXPECT_EQ(since_mark("emerg_rx_hold_end seq=10 drill=false"), 1u);
    EXPECT_EQ(since_mark("emerg_rx_hold_release_draw what=net_turn"), 1u);
    EXPECT_FALSE(air_emerg_rx_hold_drawn(loop, draw.release_ms, &draw, "net_turn"));
    EXPECT_TRUE(air_emerg_rx_hold_slot(loop, end + 10, end - 1));
    EXPECT_FALSE(air_emerg_rx_hold_slot(loop, end + 10, end));
    // The FM form takes its hold as given.
    air_emerg_rx_hold_note_fm(loop, 11, 0, 3, 5000, end + 100);
    EXPECT_EQ(since_mark("emerg_rx_hold_set seq=11 drill=unset idx=2 count=3 for_ms=5000"), 1u);
}

// The station's own convergence record starts listening at the given time, and every interval it
// draws stays within a fifth of the interval asked for, spread over that range; the draws follow
// the seed the loop's creation gives (its time over its address entropy).
TEST_F(Beacons, TheOwnConvergenceListensFirstAndJittersWithinAFifth) {
    air_set_convergence(loop, nullptr);
    ASSERT_EQ(air_convergence(loop), nullptr);
    uint32_t phase = 7;
    EXPECT_FALSE(air_convergence_phase(loop, &phase));
    EXPECT_EQ(phase, 0u);
    EXPECT_EQ(air_recent_window_s(loop, 1800), 1800u) << "the floor without a convergence";
    air_start_convergence(loop, 5000);
    beacon_convergence *conv = air_convergence(loop);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->phase, uint32_t(CONV_LISTENING));
    EXPECT_EQ(conv->start_ms, 5000u);
    EXPECT_TRUE(air_convergence_phase(loop, &phase));
    EXPECT_EQ(phase, uint32_t(CONV_LISTENING));
    EXPECT_EQ(air_recent_window_s(loop, 1), convergence_recent_window_s(conv, 1));
    EXPECT_EQ(convergence_due(conv, 5000 + 19999), int(CONV_DUE_NONE));
    // The seed as the loop's creation gives it; its first draw is the first beacon's delay after
    // the listening spell (0 to 15,999 ms), and the next draw is the one after the draws so far.
    uint32_t x = uint32_t(event_loop_created_ms(loop)) ^ uint32_t(platform_addr_entropy(loop));
    x = x ? x : 0x9e3779b9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    EXPECT_EQ(air_record_of(loop)->beacons.conv_jitter_seed, x);
    EXPECT_EQ(conv->first_beacon_delay_ms, x % 16000u);
    EXPECT_EQ(convergence_due(conv, 5000 + 20000 + conv->first_beacon_delay_ms), int(CONV_DUE_BEACON));
    if (conv->first_beacon_delay_ms > 0) {
        EXPECT_EQ(convergence_due(conv, 5000 + 20000 + conv->first_beacon_delay_ms - 1), int(CONV_DUE_NONE));
    }
    uint32_t lo = ~0u, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t v = conv->jitter(conv->jitter_user, 90000);
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ASSERT_EQ(v, 72000u + x % 36001u) << "draw " << i;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GE(lo, 72000u);
    EXPECT_LE(hi, 108000u);
    EXPECT_LT(lo, 75000u) << "the draw covers the range";
    EXPECT_GT(hi, 105000u);
    EXPECT_EQ(conv->jitter(conv->jitter_user, 4), 4u) << "too short to move";
    air_start_convergence(nullptr, 0);  // harmless
    EXPECT_EQ(air_convergence(nullptr), nullptr);
    air_set_convergence(loop, nullptr);
}

// A frame from another station is noted on the MAC's word and settles a listening convergence.
TEST_F(Beacons, APeerFrameIsNotedAndHeardByTheConvergence) {
    air_start_convergence(loop, 5000);
    air_note_peer_frame(loop, 6000);
    EXPECT_EQ(el_rx_route_of(loop)->last_peer_frame_ms, 6000u);
    EXPECT_NE(air_convergence(loop)->phase, uint32_t(CONV_LISTENING));
    EXPECT_EQ(since_mark("mac_converged via=peer_frame"), 1u);
    air_note_peer_frame(loop, 7000);
    EXPECT_EQ(el_rx_route_of(loop)->last_peer_frame_ms, 7000u);
    EXPECT_EQ(since_mark("mac_converged"), 1u) << "converged once";
    air_set_convergence(loop, nullptr);
    air_note_peer_frame(loop, 8000);  // no convergence: only the word
    EXPECT_EQ(el_rx_route_of(loop)->last_peer_frame_ms, 8000u);
    air_note_peer_frame(nullptr, 9000);  // harmless
}

TEST_F(Beacons, ABeaconHeldAtItsDueTimeIsRedrawnOncePerPeriod) {
    beacon_convergence conv{};
    convergence_init(&conv, 0, nullptr, nullptr);
    conv.phase = CONV_ALONE_FAST;
    const uint64_t due = 400000;
    conv.next_beacon_ms = due;
    air_set_convergence(loop, &conv);
    sense(true);
    beacon_driver_tick_at(loop, due);
    beacon_driver_tick_at(loop, due + 100);
    EXPECT_STREQ(air_beacon_block_reason(loop), "air_sense");
    EXPECT_EQ(since_mark("beacon_busy_redraw"), 0u);
    // Once the air clears the gate's slot is waited for, then a fresh slot is drawn.
    sense(false);
    uint64_t clear_at = due + 200;
    for (; clear_at < due + 60000 && since_mark("beacon_busy_redraw") == 0; clear_at += 100)
        beacon_driver_tick_at(loop, clear_at);
    clear_at -= 100;
    EXPECT_EQ(since_mark("beacon_busy_redraw what=presence"), 1u);
    EXPECT_EQ(since_mark("waited_on=air_sense"), 1u);
    const uint64_t redrawn = conv.next_beacon_ms;
    EXPECT_GE(redrawn, clear_at);
    EXPECT_EQ((redrawn - clear_at) % 500, 0u);
    EXPECT_LT(redrawn - clear_at, uint64_t(convergence_interval_ms(&conv)));
    // Held again in the same period: no second redraw.
    sense(true);
    beacon_driver_tick_at(loop, redrawn);
    sense(false);
    beacon_driver_tick_at(loop, redrawn + 100);
    EXPECT_EQ(since_mark("beacon_busy_redraw"), 1u);
    air_set_convergence(loop, nullptr);
}

TEST_F(Beacons, OneShotsReplaceEachOtherAndOnlyBeaconNowSkipsTheGate) {
    const uint64_t now = 700000;
    tx_beacon beacon{};
    air_beacon_oneshot_store(loop, &beacon, "released");
    ASSERT_EQ(air_send_beacon_oneshot(loop, &beacon, "beacon_now"), 0);
    loop_message msg{};
    ASSERT_EQ(mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 100), 0);
    ASSERT_EQ(msg.type, uint32_t(LOOP_MSG_BEACON_ONESHOT));
    EXPECT_TRUE(event_loop_call_handler(loop, &msg));
    EXPECT_EQ(since_mark("beacon_oneshot_superseded what=released"), 1u);
    EXPECT_STREQ(air_record_of(loop)->beacons.oneshot.label, "beacon_now");

    announce_gate_note_activity(&air_record_of(loop)->gate, now);
    ASSERT_GT(announce_gate_holdoff_until(&air_record_of(loop)->gate), now);
    beacon_oneshot_tick(loop, now);
    EXPECT_EQ(tx.submits, 1);
    EXPECT_EQ(tx.last_tag, uint32_t(TX_KIND_ONESHOT + 1));
    EXPECT_FALSE(air_record_of(loop)->beacons.oneshot.pending);
    EXPECT_EQ(since_mark("tx_beacon_oneshot what=beacon_now ch=ANNOUNCE_"), 1u);
    EXPECT_EQ(since_mark("beacon_now_sent ch=ANNOUNCE_"), 1u);

    air_beacon_oneshot_store(loop, &beacon, "released");
    beacon_oneshot_tick(loop, now + 1);
    EXPECT_EQ(tx.submits, 1);
    EXPECT_TRUE(air_record_of(loop)->beacons.oneshot.pending);
    // A busy transmitter keeps it; the gate's slot lets it go.
    const uint64_t slot = announce_gate_holdoff_until(&air_record_of(loop)->gate);
    tx.refuse = true;
    beacon_oneshot_tick(loop, slot);
    EXPECT_TRUE(air_record_of(loop)->beacons.oneshot.pending);
    EXPECT_EQ(since_mark("beacon_oneshot_submit_busy what=released"), 1u);
    tx.refuse = false;
    beacon_oneshot_tick(loop, slot);
    EXPECT_EQ(tx.submits, 2);
    // While listen-only a one-shot is dropped.
    air_beacon_oneshot_store(loop, &beacon, "beacon");
    event_loop_set_relay_policy(loop, 0);
    beacon_oneshot_tick(loop, slot + 10000);
    EXPECT_FALSE(air_record_of(loop)->beacons.oneshot.pending);
    EXPECT_EQ(since_mark("beacon_oneshot_dropped what=beacon"), 1u);
}

// A presence brought forward for a station first heard at the head of a longer transmission (a
// line to another station: its presence, then its chain frames) waits the transmission out and
// goes in the quiet after it: past the answer the station may await (over within 2 s of its last
// frame), before its earliest retry (5 s after), whatever slot the announce gate drew from that
// transmission. Air heard after the transmission's tail gates it again, and so does our own
// transmission in the quiet (an answer to the station, which may answer it in turn); a lone
// presence heard keeps the ordinary draw.
TEST_F(Beacons, APresenceForAStationMidTransmissionGoesInTheQuietAfterIt) {
    struct Row {
        const char *cs;
        int frames;           // the station's frames, 680 ms apart
        int64_t other_at_ms;  // another station's announce after its last frame (-1: none)
        bool ours = false;    // we transmit from 400 to 1400 ms after its last frame
    };
    const Row rows[] = {
        {"X1AAA", 7, -1}, {"X2BBB", 7, -1}, {"X3CCC", 7, -1}, {"X4DDD", 7, -1}, {"X5EEE", 7, -1},
        {"X6FFF", 7, -1}, {"X7GGG", 4, -1}, {"X8HHH", 7, 1700}, {"X9JJJ", 1, -1},
        {"Y1AAA", 7, -1, true}, {"Y2BBB", 7, -1, true}, {"Y3CCC", 7, -1, true}, {"Y4DDD", 4, -1, true},
    };
    announce_gate *gate = air_announce_gate(loop);
    uint64_t t0 = 1000000;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cs);
        t0 += 400000;
        beacon_convergence conv;
        converged(&conv, t0);
        announce_gate_note_lane_detect(gate, 2, t0);
        ASSERT_TRUE(air_presence_soon(loop, t0, "first_heard", r.cs));
        const uint64_t last = t0 + uint64_t(r.frames - 1) * 680;
        const uint64_t other = r.other_at_ms < 0 ? 0 : last + uint64_t(r.other_at_ms);
        const uint64_t keyed = key_after_frames(r.cs, t0, last, [&](uint64_t t) {
            if (other && t >= other && t < other + 700) sense(true);
            if (other && t >= other && t < other + 100) announce_gate_note_lane_detect(gate, 0, t);
            tx.pending = r.ours && t >= last + 400 && t < last + 1400;
            if (r.ours && t >= last + 1400 && t < last + 1500) announce_gate_note_activity(gate, t);  // our airing
        });
        const uint64_t slot = announce_gate_holdoff_until(gate);  // the gate's slot when it keyed
        ASSERT_NE(keyed, 0u);
        if (r.frames == 1) {
            EXPECT_GE(keyed, t0 + 2000);
            EXPECT_EQ(since_mark(std::string("presence_soon_gap cs=").append(r.cs).c_str()), 0u);
        } else if (other) {
            EXPECT_GE(keyed, slot) << "the later air gates it again";
            EXPECT_GT(slot, other) << "anchored on the later air";
        } else if (r.ours) {
            EXPECT_GE(keyed, slot) << "our own airing gates it again";
            EXPECT_GT(slot, last + 1400) << "anchored on our airing";
        } else {
            EXPECT_GE(keyed, last + 2000) << "keyed " << int64_t(keyed - last) << " ms after the last frame";
            EXPECT_LE(keyed, last + 3600) << "keyed " << int64_t(keyed - last) << " ms after the last frame";
        }
    }
    air_set_convergence(loop, nullptr);
}

// The quiet after the station's transmission is taken by other air, so the presence is redrawn. The
// station itself keys again as its reply wait ends, 5 s after its last frame: a presence redrawn
// onto that moment meets its frame, and neither hears the other. It follows the station on into
// the quiet after that frame instead.
// Rows 40 to 79: we answer the station first (our acknowledgement right after its last frame, which
// it may miss and then probe for as its wait ends).
TEST_F(Beacons, APresenceRedrawnPastTheQuietAfterAStationDoesNotMeetItsNextKey) {
    announce_gate *gate = air_announce_gate(loop);
    uint64_t t0 = 1000000;
    for (int i = 0; i < 80; i++) {
        const bool answered = i >= 40;
        char cs[8];
        std::snprintf(cs, sizeof cs, "X%dQ%c%c", i % 10, 'A' + i / 10, 'A' + i % 7);
        SCOPED_TRACE(cs);
        t0 += 400000;
        beacon_convergence conv;
        converged(&conv, t0);
        announce_gate_note_lane_detect(gate, 2, t0);
        ASSERT_TRUE(air_presence_soon(loop, t0, "first_heard", cs));
        const uint64_t last = t0 + 6 * 680;
        // Other air over the quiet (sensed, not an announce frame that sets the gate), ending at
        // one of five moments.
        const uint64_t other = last + 1900, other_end = last + 3300 + uint64_t(i % 5) * 200;
        const uint64_t next_key = last + 5080, next_end = next_key + 680;  // its beacon as its wait ends
        const uint64_t keyed = key_after_frames(cs, t0, last, [&](uint64_t t) {
            tx.pending = answered && t >= last + 300 && t < last + 1100;
            if (t >= other && t < other_end) sense(true);
            if (t >= next_key && t < next_end) sense(true);
            if (t >= next_end && t < next_end + 100) {
                announce_gate_note_lane_detect(gate, 2, next_end);
                air_presence_sender_heard(loop, cs, next_end);
            }
        });
        ASSERT_NE(keyed, 0u);
        EXPECT_TRUE(keyed + 800 <= next_key || keyed >= next_key + 200)
            << "keyed " << int64_t(keyed - next_key) << " ms from the station's next key";
    }
    air_set_convergence(loop, nullptr);
}

// Our presence brought forward for a station went out; the station's next transmission shows
// whether it could hear it. One that began while ours was on the air (or within the moment a
// station keying after another's start does not yet sense it) could not: the presence is owed once
// more, whatever the minute's quiet, and waits that transmission out. One that began after ours
// had ended, or another station's, owes nothing; the judgement is made once.
TEST_F(Beacons, APresenceMetByTheStationsNextTransmissionIsOwedOnceMoreAfterIt) {
    const struct {
        const char *name;
        const char *heard;  // the station whose frame is heard next
        int64_t decoded_after_ms;  // that frame's decode after our presence was admitted
        bool head;                 // the frame heads its transmission (else one before it was missed)
        bool owed;
    } rows[] = {
        {"its_head_began_before_ours", "X1AAA", 300, true, true},
        {"its_head_began_while_ours_was_on", "X1AAA", 1200, true, true},
        {"a_frame_after_a_head_lost_under_ours", "X1AAA", 2000, false, true},
        {"its_head_began_after_ours_ended", "X1AAA", 1800, true, false},
        {"a_frame_after_a_head_it_could_hear", "X1AAA", 2600, false, false},
        {"another_station", "X2BBB", 300, true, false},
    };
    uint64_t t0 = 1000000;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        t0 += 400000;
        beacon_convergence conv;
        converged(&conv, t0);
        ASSERT_TRUE(air_presence_soon(loop, t0, "first_heard", "X1AAA"));
        uint64_t keyed = 0;
        for (uint64_t t = t0 + 100; t < t0 + 30000 && !keyed; t += 100)
            if (beacon_driver_tick_at(loop, t) != CONV_DUE_NONE) keyed = t;
        ASSERT_NE(keyed, 0u);
        convergence_on_own_keydown(&conv, keyed);
        const uint64_t heard = keyed + uint64_t(r.decoded_after_ms);
        const size_t before = since_mark("presence_soon why=met_transmission cs=X1AAA");
        EXPECT_EQ(air_presence_met_transmission(loop, r.heard, heard, r.head), r.owed);
        EXPECT_EQ(since_mark("presence_soon why=met_transmission cs=X1AAA"), before + (r.owed ? 1 : 0));
        if (std::strcmp(r.heard, "X1AAA") == 0) {
            EXPECT_FALSE(air_presence_met_transmission(loop, "X1AAA", heard + 700, r.head)) << "judged once";
        }
        if (!r.owed) continue;
        // The rest of that transmission: the presence owed again goes 2 to 3.5 s after its last frame.
        const uint64_t last = heard + 4 * 680;
        const uint64_t again = key_after_frames("X1AAA", heard, last, [](uint64_t) {});
        EXPECT_GE(again, last + 2000);
        EXPECT_LE(again, last + 3600);
    }
    air_set_convergence(loop, nullptr);
}

}  // namespace

}  // namespace beacons_test
