// Checkpoints, QSL answers, ask lookups and the notice rate limit on a real loop.
#include "daemon/rxsessions/rx_qsl.h"

#include <gtest/gtest.h>

#include "common/platform.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "tests/daemon/rxsessions/rx_station.h"

namespace {

// The replies the loop hands to its transmitter, a stand-in that takes every submission: the
// acknowledgements apart from the checkpoints and dNAKs (neither of which acknowledges).
struct emitted {
    // One object for the whole program, so SetUp has to reset it or the counts of one test would
    // run into the next.
    int acks = 0, others = 0;
} g_emit;

// Anything other than a reply with an announce part is refused with -1 and not counted. The
// transmitter argument is ignored, which is why a fake handle will do.
int take_submit(transmitter *, const tx_submit_request *req) {
    if (req->kind != TX_SUBMIT_REPLY || !req->announce) return -1;
    (req->announce->ack ? g_emit.acks : g_emit.others)++;
    return 0;
}

// Joins a receiving station to a transmitter that merely counts, so a test can check both what was
// logged and how many replies went out.
struct RxQsl : ::testing::Test {
    RxStation s{"B1BBB", false};
    int handle = 0;  // the stand-in transmitter
    void SetUp() override {
        channel_plan_select(0);
        ASSERT_TRUE(s.ok);
        g_emit = emitted{};
        event_loop *loop = s.st.loop;
        // With the inhibit left on, replies would be held back and the counters would say nothing
        // about the code under test.
        air_inhibit_hold_at_once(loop, false);
        air_inhibit_set_phase(loop, 0);  // a loop starts inhibited until the operator lifts it
        // Static, so the table whose address the loop is given outlives every fixture.
        static const el_transmitter_ops ops = [] {
            el_transmitter_ops o{};
            o.submit = take_submit;
            return o;
        }();
        event_loop_set_transmitter_ops(loop, &ops);
        // Points at the fixture's own int, which serves as a non-null handle and is not read
        // through. TearDown takes it off the loop again before the fixture is destroyed.
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&handle));
    }
    void TearDown() override { event_loop_set_transmitter(s.st.loop, nullptr); }
    // Leaves a session as it stands when its first ten frames should be in and a checkpoint falls
    // due at 1000. With 11 frames one is still to come after the frontier; with 10 the frontier is
    // the end of the burst.
    rx_bulk_session *segmented(uint16_t frames) {
        rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", frames);
        b->frontier = std::min<uint16_t>(frames, 10);
        b->ckpt_due_ms = 1000;
        b->msg_crc16 = 0x7777;
        return b;
    }
};

TEST_F(RxQsl, ElevenFrameBurstGetsOneCheckpointTenFramesNone) {
    rx_bulk_session *b = segmented(11);
    const uint8_t frame[600] = {};
    for (uint32_t i = 0; i < 10; i++)
        if (i != 3) inflight_feed(s.st.rx()->inflight, b->sender, i, frame, sizeof frame, 900);
    LogSince log;
    // Three sweeps, one reply: 999 is too early, 1000 is due, and by 5000 the checkpoint has been
    // sent and is not repeated.
    rx_bulk_ckpt_sweep(s.st.loop, 999);
    EXPECT_EQ(g_emit.others, 0);
    rx_bulk_ckpt_sweep(s.st.loop, 1000);
    rx_bulk_ckpt_sweep(s.st.loop, 5000);
    EXPECT_EQ(log.count({"rx_seg_ckpt", "from=A1AAA", "frontier=10", "missing=0x8"}), 1) << log.dump();
    EXPECT_EQ(g_emit.others, 1);  // the checkpoint, with the missing mask logged above
    // A QSL probe in the middle of the burst asks for the checkpoint again.
    EXPECT_EQ(rx_qsl_answer(s.st.loop, b->sender, 0x7777, false, 1, 6000), 0);
    EXPECT_TRUE(log.has({"rx_qsl_reelicit_ckpt", "frontier=10"}));
    rx_bulk_ckpt_sweep(s.st.loop, 6000);
    EXPECT_EQ(g_emit.others, 2);
    // Wiping the slot by hand removes the sender as well, so the next line names the station by
    // its callsign to close the in-flight entry.
    s.st.rx()->bulk[0] = rx_bulk_session{};
    inflight_close(s.st.rx()->inflight, packed_cs("A1AAA"));
    segmented(10);
    // The due time of 1000 is long past, but no frames follow the frontier. The end of the burst
    // brings its own answer, so no checkpoint is sent and the count stays at 2.
    rx_bulk_ckpt_sweep(s.st.loop, 5000);
    EXPECT_EQ(g_emit.others, 2);
}

TEST_F(RxQsl, TerminalProbeForARecentDeliveryIsAcknowledgedAgain) {
    ASSERT_EQ(s.chat("A1AAA", "B1BBB", "hello"), RX_DIRECTED);
    // The probe names the message by sender and CRC, so this has to be computed from the same two
    // callsigns and body as the delivered chat.
    const uint16_t crc = message_crc("A1AAA", "B1BBB", B("hello"));
    LogSince log;
    // The delivery was stamped with the real clock, so the probe is placed 30 seconds after now to
    // fall among recent deliveries.
    EXPECT_EQ(rx_qsl_answer(s.st.loop, packed_cs("A1AAA"), crc, true, 2, platform_time_ms() + 30000), 0);
    EXPECT_TRUE(log.has({"rx_qsl_reack_delivered", "to=A1AAA"})) << log.dump();
    EXPECT_EQ(g_emit.acks, 1);
}

TEST_F(RxQsl, TerminalProbeForOldMailIsSilentAndSaysTooOld) {
    const bytes m = mail_bytes("old", "two days");
    payload_mail_record rec;
    ASSERT_EQ(payload_mail_decode(m.data(), m.size(), &rec), 0);
    const uint16_t crc = 0x3131;
    // Goes straight into the store, dated 172800000 ms back on the wall clock. No session or
    // recent delivery knows of it, so the store is the one place it can be found.
    ASSERT_GT(station_manager_mail_insert(s.cs.sm, &rec, "A1AAA", "B1BBB", crc, m.data(), m.size(),
                                          platform_wall_ms() - 2 * 86400000LL, 4, nullptr, -1, nullptr),
              0);
    LogSince log;
    // The return value is 0 here too, just as for an answered probe. Whether anything was sent
    // shows in the log and the counters.
    EXPECT_EQ(rx_qsl_answer(s.st.loop, packed_cs("A1AAA"), crc, true, 2, platform_time_ms()), 0);
    EXPECT_TRUE(log.has({"rx_qsl_no_state", "from=A1AAA", "stored_too_old=true"})) << log.dump();
    // The same probe, but not terminal: the old mail is not reported, and the station stays silent
    // as before.
    EXPECT_EQ(rx_qsl_answer(s.st.loop, packed_cs("A1AAA"), crc, false, 2, platform_time_ms()), 0);
    EXPECT_TRUE(log.has({"rx_qsl_no_state", "stored_too_old=false"})) << log.dump();
    EXPECT_EQ(g_emit.acks, 0);
    EXPECT_EQ(g_emit.others, 0);
}

TEST_F(RxQsl, ProbeWithAKeptPartialReissuesTheDnakUnlessItsCrcDiffers) {
    rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", 2);
    b->msg_crc16 = 0x1234;
    const uint8_t frame[603] = {7};
    // Frame 0 of two is received, so the missing mask is 0x2. The partial remembers the CRC 0x1234
    // set on the session, and the probes below are compared with it.
    inflight_feed(s.st.rx()->inflight, b->sender, 0, frame, sizeof frame, 10);
    rx_retx_keep_partial(s.st.loop, b, inflight_get(s.st.rx()->inflight, b->sender), 0x2);
    inflight_close(s.st.rx()->inflight, b->sender);
    b->active = 0;
    LogSince log;
    EXPECT_EQ(rx_qsl_answer(s.st.loop, packed_cs("A1AAA"), 0x1234, true, 1, 100), 0);
    EXPECT_TRUE(log.has({"rx_qsl_reissue_dnak", "missing=0x2", "round=1"})) << log.dump();
    // Sender alone is not enough. With another CRC the probe concerns another message, and asking
    // for the ranges of the kept one would be a wrong answer.
    EXPECT_EQ(rx_qsl_answer(s.st.loop, packed_cs("A1AAA"), 0x4321, false, 1, 100), 0);
    EXPECT_TRUE(log.has({"rx_qsl_no_state"}));
    EXPECT_EQ(g_emit.others, 1);  // the dNAK, with the missing mask logged above
    EXPECT_EQ(g_emit.acks, 0);
    // The ask lookup finds the same partial with no relay-for details on either side.
    mac_input ask{};
    std::memcpy(ask.sender, packed_cs("A1AAA").b, 6);
    ask.msg_crc = 0x1234;
    ask_held_result r;
    rx_ask_held(s.st.loop, &ask, 100, &r);
    // The lookup reports several findings at once: it returns the partial and still looks in the
    // store, leaving the choice to its caller.
    EXPECT_EQ(r.partial, rx_retx_get(s.st.loop, packed_cs("A1AAA")));
    EXPECT_EQ(r.same_origin, 1);
    EXPECT_EQ(r.store_looked, 1);  // neither a session nor a recent delivery answers
}

TEST_F(RxQsl, AskLookupLooksInTheStoreWhenNothingElseAnswers) {
    mac_input ask{};
    std::memcpy(ask.sender, packed_cs("A1AAA").b, 6);
    ask.msg_crc = 0x5555;
    ask_held_result r;
    rx_ask_held(s.st.loop, &ask, 100, &r);
    EXPECT_EQ(r.session, nullptr);
    EXPECT_EQ(r.partial, nullptr);
    // Looked and holds are separate, so the caller can tell a store without the message from one
    // that was not asked.
    EXPECT_EQ(r.store_looked, 1);
    EXPECT_EQ(r.store_holds, 0);
}

TEST(RxNoticeLimit, SameKeyWithinTheIntervalIsDenied) {
    notice_limit t{};
    // The arguments are key, time and interval. The first use passes and is remembered at 1000, so
    // 1500 is refused with 500 of 1000 ms gone, while another key at 1500 has its own count.
    EXPECT_TRUE(notice_limit_allow(&t, "tx_deferred", 1000, 1000));
    EXPECT_FALSE(notice_limit_allow(&t, "tx_deferred", 1500, 1000));
    EXPECT_TRUE(notice_limit_allow(&t, "other", 1500, 1000));
    // An earlier time than the stored one passes and becomes the new start. Otherwise a clock set
    // back would silence the key for a long time. The next call at 1200 is 300 ms after 900 and is
    // refused.
    EXPECT_TRUE(notice_limit_allow(&t, "tx_deferred", 900, 1000));  // the clock went back
    EXPECT_FALSE(notice_limit_allow(&t, "tx_deferred", 1200, 1000));
    EXPECT_TRUE(notice_limit_allow(nullptr, "x", 0, 1000));
    // Forty different keys in a row all pass, so a new key is not refused because of the many
    // already seen.
    for (int i = 0; i < 40; i++) EXPECT_TRUE(notice_limit_allow(&t, ("k" + std::to_string(i)).c_str(), 2000 + i, 10));
}

}  // namespace
