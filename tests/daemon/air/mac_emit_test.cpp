
#include "daemon/air/air_record.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/tx_inhibit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/platform.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/air/nav_book.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_render.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "tests/daemon/loop/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace mac_emit_test {

namespace {

struct Submitted {
    const char *how;
    int32_t channel;
    uint64_t when;
    uint32_t tag;
};

struct FakeTx {
    std::vector<Submitted> subs;
    tx_announce last{};
};

FakeTx *fake(transmitter *t) {
    return reinterpret_cast<FakeTx *>(t);
}

class MacEmit : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        channel_plan_select(0);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
        el_transmitter_ops ops{};
        // Each submission is noted by how it goes: a reply (with a sense deadline or not), an
        // announce at a time, a beacon (answering a poll or not).
        ops.submit = [](transmitter *t, const tx_submit_request *q) {
            const char *how = q->kind == TX_SUBMIT_REPLY    ? (q->sense_after_ms ? "reply_by" : "reply")
                              : q->kind == TX_SUBMIT_BEACON ? (q->answer ? "beacon_at" : "beacon")
                                                            : "announce_at";
            if (q->kind == TX_SUBMIT_REPLY) fake(t)->last = *q->announce;
            const uint64_t when = q->kind == TX_SUBMIT_REPLY ? q->sense_after_ms : q->at_ms;
            fake(t)->subs.push_back({how, q->channel, when, uint32_t(q->kind_tag)});
            return 0;
        };
        ops.last_submit_seq = [](transmitter *t) { return uint64_t(fake(t)->subs.size()); };
        event_loop_set_transmitter_ops(loop, &ops);
        air_inhibit_set_phase(loop, 0);
    }
    void TearDown() override {
        channel_plan_select(0);
        RxLoopTest::TearDown();
    }
    FakeTx tx;
};

TEST_F(MacEmit, FdmPickAmongFreeLanes) {
    nav_apply_announce(&air_record_of(loop)->nav, 1, 10000);
    bool seen[3] = {};
    for (int i = 0; i < 64; ++i) {
        uint32_t mask = 0;
        int32_t lane = announce_pick_free(loop, 1000, false, &mask);
        EXPECT_EQ(mask, 5u);
        ASSERT_TRUE(lane == 0 || lane == 2) << lane;
        seen[lane] = true;
    }
    EXPECT_TRUE(seen[0] && seen[2]);
    // A bound chain or a gate detect also takes a lane out.
    el_rx_route_of(loop)->lanes[0].chain_state = 1;
    announce_gate_note_lane_detect(&air_record_of(loop)->gate, 2, 900);
    uint32_t mask = 0;
    EXPECT_EQ(announce_pick_free(loop, 1000, true, &mask), -1);
    EXPECT_EQ(announce_pick_free(loop, 1000, false, &mask), 2);
    EXPECT_EQ(air_announce_lane_free(loop, 1000), 1);
    EXPECT_EQ(air_announce_pick_free_protocol(loop, 1000), -1);
    EXPECT_EQ(logged("announce_pick ch=none free_0=0 free_1=0 free_2=0 protocol=1"), 1u);
}

TEST_F(MacEmit, FzevraOneBusyLaneFallsBackToSlotOne) {
    channel_plan_select(1);
    nav_apply_announce(&air_record_of(loop)->nav, 0, 5000);
    EXPECT_EQ(announce_pick_free(loop, 1000, false, nullptr), -1);
    EXPECT_EQ(announce_pick_or_default(loop, 1000), 1);
    EXPECT_EQ(logged("announce_pick_default ch=ANNOUNCE_0 busy_ms=4000 mask=1"), 1u);
    EXPECT_EQ(air_announce_lane_free(loop, 1000), 0);
}

TEST_F(MacEmit, SlotNamesAndDnakCtsFrames) {
    const char *names[] = {"none", "ANNOUNCE_0", "ANNOUNCE_1", "ANNOUNCE_2", "BULK", "BULK_ANN", "CH?"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(air_slot_name(i), names[i]);
    EXPECT_EQ(air_dnak_cts_frames(0x7, 1, 0), 3);
    EXPECT_EQ(air_dnak_cts_frames(~0ull, 1, 0), 63);
    EXPECT_EQ(air_dnak_cts_frames(0, 1, 0), 1);
    EXPECT_EQ(air_dnak_cts_frames(0x7, 1, 9), 9);
    EXPECT_EQ(air_dnak_cts_frames(0x7, 0, 0), 1);
}

TEST_F(MacEmit, HeardCodeWithinFiveMinutes) {
    ASSERT_NE(station_manager_update(sm, "K1ABC", "FN42", 9.5f, true), nullptr);
    const station_record *rec = station_manager_get(sm, "K1ABC");
    ASSERT_NE(rec, nullptr);
    int64_t heard = rec->last_heard;
    int32_t level = -1, snr = -1;
    EXPECT_EQ(air_heard_code(loop, "K1ABC", heard + 300, &level, &snr), 1);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(snr, 10);
    EXPECT_EQ(air_heard_code(loop, "K1ABC", heard + 301, &level, &snr), 0);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(air_heard_code(loop, "N0NE", heard, &level, &snr), 0);
}

// The lane draw lives in the air record, seeded with the loop's entropy word: the same word gives
// the same lanes, and the state the distress passes draw from is the one the lane picks advance.
TEST_F(MacEmit, TheLaneDrawFollowsTheLoopsEntropyWord) {
    uint32_t *state = air_draw_state(loop);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(*state, event_loop_entropy_word(loop));
    EXPECT_EQ(air_draw_state(nullptr), nullptr);
    for (uint32_t seed : {1u, 0x9e3779b9u, 0xdeadbeefu, 0u}) {
        *state = seed;
        uint32_t x = seed ? seed : 0x9e3779b9u;  // a zero state draws as the constant
        for (int i = 0; i < 8; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            uint32_t mask = 0;
            const int32_t lane = announce_pick_free(loop, 1000, false, &mask);
            ASSERT_EQ(mask, 7u) << "all three lanes free";
            EXPECT_EQ(lane, int32_t(x % 3)) << "seed " << seed << " draw " << i;
            EXPECT_EQ(*state, x);
        }
    }
}

// The reply-to is taken by the one reply it was set for; the next reply without one answers nobody.
TEST_F(MacEmit, TheReplyToIsTakenOnce) {
    air_set_reply_to(loop, "K1ABCDEFGHIJKLMNOPQRST");  // longer than any callsign: cut, not overrun
    EXPECT_EQ(std::strlen(air_record_of(loop)->emit.reply_to), sizeof air_emit_state::reply_to - 1);
    air_set_reply_to(loop, "K1ABC");
    ASSERT_EQ(mac_emit_dnak(loop, 0x7, 0, 1, 0, 0, 1000), 0);
    EXPECT_EQ(logged("tx_reply_cts to=K1ABC reply=dnak frames=3 unit=bulk level=0"), 1u);
    EXPECT_EQ(air_record_of(loop)->emit.reply_to[0], '\0');
    air_set_reply_to(loop, nullptr);
    EXPECT_EQ(air_record_of(loop)->emit.reply_to[0], '\0');
}

TEST_F(MacEmit, ReplyDeadlinesKindsAndCounters) {
    air_set_reply_to(loop, "K1ABC");
    ASSERT_EQ(mac_emit_reply(loop, true, 0, 0, 1, 0x1234, 1, 1000), 0);
    ASSERT_EQ(tx.subs.size(), 1u);
    EXPECT_STREQ(tx.subs[0].how, "reply_by");
    EXPECT_EQ(tx.subs[0].channel, 2);
    EXPECT_EQ(tx.subs[0].when, 1000u + 3159);
    EXPECT_EQ(tx.subs[0].tag, uint32_t(TX_KIND_ARQ_REPLY + 1));
    EXPECT_EQ(air_record_of(loop)->emit.reply_to[0], '\0');
    EXPECT_EQ(station_manager_counter_get(sm, "acks_sent"), 1);
    ASSERT_EQ(mac_emit_ask_answer(loop, false, 0, 0x7, 0, 3, 0, 2000), 0);
    EXPECT_EQ(tx.subs[1].when, 2000u + 1159);
    EXPECT_EQ(tx.subs[1].channel, 5);
    EXPECT_EQ(station_manager_counter_get(sm, "acks_sent"), 1);
}

// The reply is owed to its peer until its deadline, kept by the air itself (no send queue here):
// the beacons keep back meanwhile and a late refusal finds it by its burst. The ring keeps the
// latest four.
TEST_F(MacEmit, AnEmittedReplyIsOwedUntilItsDeadline) {
    EXPECT_FALSE(air_answer_owed(loop, 0));
    air_set_reply_to(loop, "K1ABC");
    ASSERT_EQ(mac_emit_reply(loop, true, 0, 0, 1, 0x1234, 1, 1000), 0);
    const air_owed_reply *o = air_owed_reply_of(loop, 1);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->callsign, "K1ABC");
    EXPECT_EQ(o->ack, 1);
    EXPECT_EQ(o->lane_code, 1);  // the announce index of slot 2
    EXPECT_EQ(o->deadline_ms, 1000u + 3159);
    EXPECT_TRUE(air_answer_owed(loop, 1000 + 3158));
    EXPECT_FALSE(air_answer_owed(loop, 1000 + 3159));
    EXPECT_EQ(air_owed_reply_of(loop, 0), nullptr);
    EXPECT_EQ(air_owed_reply_of(loop, 2), nullptr);
    for (int i = 0; i < AIR_OWED_REPLIES; ++i) {
        air_set_reply_to(loop, "K2XYZ");
        ASSERT_EQ(mac_emit_reply(loop, false, 0, 0, 1, 0x1234, 1, 2000), 0);
    }
    EXPECT_EQ(air_owed_reply_of(loop, 1), nullptr) << "the oldest gives way";
    for (uint64_t seq = 2; seq <= 1 + AIR_OWED_REPLIES; ++seq) {
        ASSERT_NE(air_owed_reply_of(loop, seq), nullptr) << seq;
        EXPECT_STREQ(air_owed_reply_of(loop, seq)->callsign, "K2XYZ");
        EXPECT_EQ(air_owed_reply_of(loop, seq)->ack, 0);
    }
}

// An acknowledgement to a station heard weakly goes twice in one burst, the same bits both times, so
// the sender that misses one adds the two up; a strong or unheard station gets one, and so do the
// negative reply and the answer to an ask, whose own rules say how they are repeated.
TEST_F(MacEmit, AnAcknowledgementToAWeaklyHeardStationGoesTwice) {
    struct Case {
        const char *to;
        float snr;  // as heard here; NAN: never heard
        int kind;   // 0 acknowledgement, 1 negative reply, 2 ask answer
        bool twice;
    } cases[] = {
        {"K1AAA", -9.5f, 0, true},  {"K1AAB", -7.0f, 0, true},  {"K1AAC", -6.0f, 0, false},
        {"K1AAD", 3.0f, 0, false},  {"K1AAE", NAN, 0, false},   {"K1AAF", -9.5f, 1, false},
        {"K1AAG", -9.5f, 2, false},
    };
    for (const Case &c : cases) {
        if (!std::isnan(c.snr)) {
            ASSERT_NE(station_manager_update(sm, c.to, "FN42", c.snr, true), nullptr);
        }
        air_set_reply_to(loop, c.to);
        tx.last = tx_announce{};
        const int rc = c.kind == 0   ? mac_emit_reply(loop, true, 0, 0, 1, 0x1234, 1, 1000)
                       : c.kind == 1 ? mac_emit_reply(loop, false, 0x3, 0, 1, 0, 1, 1000)
                                     : mac_emit_ask_answer(loop, true, 0x1234, 0, 0, 1, 0, 1000);
        ASSERT_EQ(rc, 0) << c.to;
        const bool copied = !tx.last.no_identity &&
                            std::memcmp(tx.last.identity_air, tx.last.announce_air, sizeof tx.last.announce_air) == 0;
        EXPECT_EQ(copied, c.twice) << c.to;
        if (c.kind != 1) {
            EXPECT_EQ(tx_render_reply_nframes(&tx.last), c.twice ? 2u : 1u) << c.to;
        }
    }
    EXPECT_EQ(logged("tx_ack_twice to=K1AAA heard_db=-10 below_db=-6.000"), 1u);
    EXPECT_EQ(logged("tx_ack_twice"), 2u);
}

TEST_F(MacEmit, DnakPutsACtsInFront) {
    air_set_reply_to(loop, "K1ABC");
    ASSERT_EQ(mac_emit_dnak(loop, 0x7, 0, 1, 0, 0, 1000), 0);
    EXPECT_EQ(logged("tx_reply_cts to=K1ABC reply=dnak frames=3 unit=bulk level=0"), 1u);
}

TEST_F(MacEmit, PolicyRefusals) {
    struct Case {
        const char *what;
        int phase;
        int reply, ckpt, say_again, answer;
    } cases[] = {
        {"free", 0, 0, 0, 0, 0},
        {"soft", 1, 0, 0, -1, -1},
        {"hard", 2, -1, -1, -1, -1},
    };
    for (const Case &c : cases) {
        air_inhibit_set_phase(loop, c.phase);
        EXPECT_EQ(mac_emit_reply(loop, true, 0, 0, 1, 1, 0, 0), c.reply) << c.what;
        EXPECT_EQ(mac_emit_ckpt(loop, true, 0, 4, 0, 0, 0), c.ckpt) << c.what;
        EXPECT_EQ(mac_emit_repair_ask(loop, 0x3, 0, 1, 0, 500, "K1ABC", 0, 0), c.say_again) << c.what;
        EXPECT_EQ(emit_presence_answer(loop, 1, 0), c.answer) << c.what;
    }
    air_inhibit_set_phase(loop, 0);
    event_loop_set_relay_policy(loop, 0);  // listen only
    EXPECT_EQ(mac_emit_reply(loop, true, 0, 0, 1, 1, 0, 0), -1);
    EXPECT_EQ(logged("mac_listen_only_suppress_arq_reply"), 1u);
    EXPECT_EQ(emit_presence_beacon(loop, 0, -1, 0), -1);
    EXPECT_EQ(logged("mac_listen_only_suppress_presence subtype=0"), 1u);
}

TEST_F(MacEmit, PresenceBeaconAndQsl) {
    EXPECT_EQ(emit_presence_beacon(loop, 0, -1, 0), 0);
    ASSERT_EQ(tx.subs.size(), 1u);
    EXPECT_STREQ(tx.subs[0].how, "beacon");
    EXPECT_EQ(tx.subs[0].tag, uint32_t(TX_KIND_BEACON + 1));
    EXPECT_EQ(emit_presence_beacon(loop, 1, 2, 0), 0);
    EXPECT_EQ(tx.subs[1].channel, 3);
    EXPECT_EQ(tx.subs[1].tag, uint32_t(TX_KIND_PRESENCE_ANSWER + 1));
    const uint8_t to[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(mac_emit_qsl(loop, 0xbeef, to, true, 0, 0), 0);
    EXPECT_EQ(air_outstanding(loop)->queued_kind, TX_KIND_QSL_PROBE);
    EXPECT_EQ(air_outstanding(loop)->queued_seq, 3u);
    EXPECT_EQ(logged("tx_qsl_probe"), 1u);
    // Without transmitter ops nothing is submitted.
    event_loop_set_transmitter_ops(loop, nullptr);
    EXPECT_EQ(emit_presence_beacon(loop, 0, -1, 0), -1);
}

// A control announce (a mail notice, a request for the internet) goes as an ordinary announce,
// which keys only once no frame is being received: at its time, or as soon as possible. Only a
// relay select goes as a reply, keyed at once.
TEST_F(MacEmit, AControlAnnounceWaitsForTheChannelAndARelaySelectKeysAtOnce) {
    const uint8_t frame[11] = {0x18, 1, 2, 3, 4, 5, 6, 0x12, 0x34};
    struct {
        uint64_t air_ms;
        int32_t kind;
    } cases[] = {{0, TX_KIND_COURIER}, {0, TX_KIND_ASK_NOW}, {5000, TX_KIND_MAIL_ASK}};
    for (const auto &c : cases) {
        int32_t slot = 0;
        ASSERT_EQ(air_emit_control_announce(loop, frame, c.kind, 0, 1000, c.air_ms, &slot, nullptr), 0);
        EXPECT_STREQ(tx.subs.back().how, "announce_at") << c.kind;
        EXPECT_EQ(tx.subs.back().when, c.air_ms) << c.kind;
        EXPECT_EQ(tx.subs.back().tag, uint32_t(c.kind + 1));
        EXPECT_EQ(tx.subs.back().channel, slot);
    }
    const uint8_t chosen[6] = {0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(air_relay_select_air(loop, chosen, 0xbeef, 2, TX_KIND_RELAY_SEARCH, 1000));
    EXPECT_STREQ(tx.subs.back().how, "reply");
    EXPECT_EQ(tx.subs.back().channel, 2);
    EXPECT_EQ(tx.subs.back().tag, uint32_t(TX_KIND_RELAY_SEARCH + 1));
}

// The CTS in front of a DNAK books its lane for this station and its peer and keeps the station
// quiet meanwhile, kept by the air itself (no send queue here); the acknowledgement that closes the
// exchange on that lane frees the pair's booking.
TEST_F(MacEmit, AReplysCtsBooksThePairAndYieldsUntilTheAcknowledgement) {
    const auto pair_held = [&](int lane, uint64_t t) {
        for (const nav_holder &h : air_nav(loop)->lanes[lane].holders)
            if (h.kind == NAV_HOLDER_PAIR && h.until > t) return true;
        return false;
    };
    const uint64_t now = platform_time_ms();
    EXPECT_EQ(air_reply_yield_until(loop), 0u);
    air_set_reply_to(loop, "K1ABC");
    ASSERT_EQ(mac_emit_dnak(loop, 0x7, 0, 1, 1, 3, now), 0);
    ASSERT_EQ(tx.subs.size(), 1u);
    const int lane = rx_lane_announce_index(tx.subs[0].channel);
    ASSERT_GE(lane, 0);
    EXPECT_TRUE(pair_held(lane, now));
    EXPECT_GE(air_reply_yield_until(loop), now + AIR_CTS_YIELD_SOS_MS);
    EXPECT_EQ(logged("rx_reply_yield why=reply_cts from=K1ABC ms=5514"), 1u);
    air_set_reply_to(loop, "K1ABC");
    ASSERT_EQ(mac_emit_reply(loop, true, 0, 0, 1, 0x1234, 1, now), 0);
    ASSERT_EQ(rx_lane_announce_index(tx.subs[1].channel), lane);
    EXPECT_FALSE(pair_held(lane, now));
    // A callsign that does not pack books nothing.
    EXPECT_FALSE(air_reply_cts_self_hold(loop, lane, "#?", 0, 3));
    EXPECT_TRUE(air_reply_cts_self_hold(loop, lane, "K1ABC", 0, 0)) << "no frames: nothing to book";
}

}  // namespace

}  // namespace mac_emit_test
