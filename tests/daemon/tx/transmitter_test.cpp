// The transmitter against a real event loop's queue: submission and sequence numbers, the encoder
// thread's renders and drops, the playback calls driven by hand as the audio thread would, key-up
// refusals, cuts, streaming and pre-render, and the reports read back from the loop's main queue.
#include "daemon/tx/transmitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/lair_tap.h"
#include "daemon/tx/transmitter_internal.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_playback.h"
#include "daemon/tx/tx_render.h"
#include "daemon/tx/tx_render_kin.h"
#include "daemon/tx/tx_tune.h"
#include "daemon/tx/tx_stream.h"
#include "tests/support/log_events.h"
#include "tests/support/loop_lent.h"

namespace {

const tx_sender kMe{.callsign = "DL1ABC", .token = "JO62qn^7f", .operator_present = 1};

int submit(transmitter *t, const tx_submit_request &req) { return transmitter_submit(t, &req); }

// A stand-in bulk encoder: frame i is the constant 0.01 x (i + 1); frame g_fail_at fails; frame
// g_slow_at waits until g_slow_go is set (a render that falls behind playback).
std::atomic<int> g_fail_at{-1};
std::atomic<int> g_slow_at{-1};
std::atomic<bool> g_slow_go{false};
int fake_open(const bulk_plan *, const uint8_t *, size_t, arena *a, bulk_encoder **out) {
    *out = static_cast<bulk_encoder *>(arena_alloc(a, 8));
    return *out ? 0 : -2;
}
void fake_shaping(bulk_encoder *, int) {}
int fake_frame(bulk_encoder *, uint32_t i, float *out) {
    if (int(i) == g_fail_at.load()) return -2;
    while (int(i) == g_slow_at.load() && !g_slow_go.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (size_t k = 0; k < TX_BULK_FRAME_SAMPLES; k++) out[k] = 0.01f * float(i + 1);
    return 0;
}
int fake_lead_in(bulk_encoder *, float *s) {
    for (size_t k = 0; k < TX_BULK_LEAD_IN_SAMPLES; k++) s[k] += 0.5f;
    return 0;
}
// A stand-in FZevra carriage: 1000 samples a block.
int fake_chain(int32_t, const uint8_t (*)[TX_AIR_LEN], size_t n, bool, arena *, float **out, size_t *count) {
    *count = size_t(n) * 1000;
    *out = static_cast<float *>(std::calloc(*count, sizeof(float)));
    return 0;
}

struct loop_report {
    uint32_t type = 0;
    uint64_t arg = 0;
    tx_refusal refusal{};
};

class Transmitter : public ::testing::Test {
protected:
    event_loop *loop = nullptr;
    transmitter *t = nullptr;

    void SetUp() override {
        log_events_start();
        channel_plan_select(0);
        g_fail_at.store(-1);
        g_slow_at.store(-1);
        tx_render_kin k{};
        k.bulk_open = fake_open;
        k.bulk_set_shaping = fake_shaping;
        k.bulk_frame = fake_frame;
        k.bulk_lead_in = fake_lead_in;
        k.fzevra_chain = fake_chain;
        tx_render_set_kin(&k);
        event_loop_config lc{"N0CALL", "FN31", 0, 0};
        loop = event_loop_create(&lc);
        ASSERT_NE(loop, nullptr);
        start(16);
    }
    void TearDown() override {
        transmitter_destroy(t);
        event_loop_destroy(loop);
        tx_render_set_kin(nullptr);
        lair_tap_enable(false);
        channel_plan_select(0);
    }
    void start(uint64_t depth) {
        transmitter_destroy(t);
        transmitter_config c;
        c.settle_ms = 60;
        c.tail_ms = 40;
        c.queue_depth = depth;
        t = transmitter_create(loop, &c);
        ASSERT_NE(t, nullptr);
    }

    // The next report on the loop's queue (type 0 when none came in 5 s).
    loop_report report() {
        loop_message m{};
        loop_report r;
        if (mqueue_recv_timeout(event_loop_get_main_queue(loop), &m, 5000) != 0) return r;
        r.type = m.type;
        r.arg = m.arg;
        if (m.type == LOOP_MSG_TX_REFUSED && m.payload) r.refusal = *static_cast<tx_refusal *>(m.payload);
        loop_message_free_payload(&m);
        return r;
    }
    bool no_report() { return mqueue_is_empty(event_loop_get_main_queue(loop)); }

    bool wait_ready() {
        for (int i = 0; i < 5000 && !transmitter_burst_ready(t); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return transmitter_burst_ready(t);
    }
    bool wait_for(const std::function<bool()> &cond) {
        for (int i = 0; i < 5000 && !cond(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return cond();
    }
    // Keys the ready burst and pulls it to its end in blocks of 512; the samples aired.
    std::vector<float> play(bool end = true) {
        EXPECT_TRUE(wait_ready());
        EXPECT_TRUE(transmitter_begin_burst(t));
        return drain(end);
    }
    // Pulls the active burst to its end.
    std::vector<float> drain(bool end = true) {
        std::vector<float> aired;
        bool done = false;
        float block[512];
        while (!done) {
            const size_t n = transmitter_pull(t, block, 512, &done);
            aired.insert(aired.end(), block, block + n);
        }
        if (end) transmitter_end_burst(t);
        return aired;
    }

    static tx_announce reply() {
        tx_announce r{};
        EXPECT_EQ(tx_transmission_build_reply(&r, &kMe, true, 0, 0, 0, 0x1234), 0);
        return r;
    }
    static tx_announce announce() {
        tx_announce r = reply();
        r.no_identity = 0;
        EXPECT_EQ(build_identity_air(&kMe, 0, r.identity_air), 0);
        return r;
    }
    static tx_shortburst shortburst(int data_frames) {
        tx_shortburst sb{};
        EXPECT_EQ(build_identity_air(&kMe, 0, sb.identity_air), 0);
        sb.opener_air[0] = 0x25;
        sb.frame_count = uint16_t(data_frames);
        for (int i = 0; i < TX_SB_MAX_FRAMES; i++) sb.frame_air[i][0] = 0x30, sb.frame_air[i][1] = uint8_t(i);
        return sb;
    }
    static tx_transmission transmission(int bulk_frames, uint8_t *payload, uint32_t len) {
        tx_transmission tx{};
        EXPECT_EQ(build_identity_air(&kMe, 0, tx.identity_air), 0);
        tx.opener_air[0] = 0x21;
        tx.payload = payload;
        tx.payload_len = len;
        tx.plan.frame_count = uint16_t(bulk_frames);
        for (int i = 0; i < bulk_frames; i++)
            tx.plan.frames[i] = {.rung = 0, .offset = uint32_t(i) * 10, .capacity = 10};
        return tx;
    }
};

TEST_F(Transmitter, StartAndStopLines) {
    EXPECT_EQ(log_events_saying("Transmitter: started (settle=60 ms, tail=40 ms, queue=16)"), 1u);
    EXPECT_EQ(log_events_saying("Encoder thread started"), 1u);
    EXPECT_EQ(log_events_named("tx_encoder_priority").size(), 1u);
    transmitter_destroy(t);
    t = nullptr;
    EXPECT_EQ(log_events_saying("Encoder thread stopped"), 1u);
}

TEST_F(Transmitter, ReplyAiredAndReportedWithItsTag) {
    const tx_announce r = announce();
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_REPLY, .channel = 7, .announce = &r, .kind_tag = 9}),
              0);  // channel 7 becomes 1
    const uint64_t seq = transmitter_last_submit_seq(t);
    EXPECT_EQ(seq, 1u);
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(transmitter_burst_channel(t), 1u);
    EXPECT_EQ(transmitter_burst_priority(t), TX_PRIORITY_REPLY);
    const std::vector<float> aired = play();
    EXPECT_EQ(aired.size(), 16096u);
    EXPECT_EQ(aired.front(), 0.0f);
    EXPECT_EQ(aired.back(), 0.0f);
    const loop_report rep = report();
    EXPECT_EQ(rep.type, LOOP_MSG_BURST_DONE);
    EXPECT_EQ(rep.arg, 9u * 256 + 1);
    EXPECT_EQ(transmitter_completed_seq(t), seq);
    EXPECT_NE(transmitter_keyed_ms(t, seq), 0u);
    EXPECT_EQ(transmitter_get_frames_tx(t), 2u);
    ASSERT_EQ(log_events_named("tx_reply_encoded").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("tx_reply_encoded")[0], "kind"), "PRESENCE_ACK");
    EXPECT_EQ(log_events_named("tx_burst_keyed").size(), 1u);
    EXPECT_EQ(transmitter_burst_channel(t), 6u);
}

// Each reply or announce is logged with the kind of frame it carries, not only ACK or DNAK.
TEST_F(Transmitter, ReplyLoggedWithItsOwnKind) {
    const uint8_t to[6] = {'D', 'L', '2', 'X', 'Y', 'Z'};
    uint8_t req_frame[ANNOUNCE_FRAME_LEN]{};
    const relay_request req{.type = RELAY_TYPE_REQUEST, .dest = {'D', 'L', '2', 'X', 'Y', 'Z'},
                            .msg_crc = 0x4242, .want_fwd = 1, .for_held = 0, .clear_mail = 0, .mail_ok = 0};
    ASSERT_EQ(pack_relay_request(&req, req_frame), 0);
    struct row {
        const char *kind;
        tx_announce a;
    };
    std::vector<row> rows(5);
    rows[0].kind = "PRESENCE_ACK";
    ASSERT_EQ(tx_transmission_build_reply(&rows[0].a, &kMe, true, 0, 0, 0, 0x1234), 0);
    rows[1].kind = "BULK_DNAK";
    ASSERT_EQ(tx_transmission_build_reply(&rows[1].a, &kMe, false, 0x6, 1, 1, 0), 0);
    rows[2].kind = "PRESENCE_RTS";
    ASSERT_EQ(tx_transmission_build_rts(&rows[2].a, &kMe, to, 12, 0), 0);
    rows[3].kind = "PRESENCE_CTS";
    ASSERT_EQ(tx_transmission_build_cts(&rows[3].a, &kMe, to, 12, 0, 1, 0), 0);
    rows[4].kind = "RELAY_REQUEST";
    ASSERT_EQ(tx_transmission_build_control_announce(&rows[4].a, &kMe, req_frame), 0);
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].kind);
        ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_REPLY, .channel = 1, .announce = &rows[i].a}), 0);
        play();
        EXPECT_EQ(report().type, LOOP_MSG_BURST_DONE);
        const auto lines = log_events_named("tx_reply_encoded");
        ASSERT_EQ(lines.size(), i + 1);
        EXPECT_EQ(log_event_text(lines[i], "kind"), rows[i].kind);
    }
}

TEST_F(Transmitter, SubmissionChecks) {
    tx_shortburst sb = shortburst(0);
    EXPECT_EQ(submit(t, {.kind = TX_SUBMIT_SHORTBURST, .channel = 1, .shortburst = &sb}), -1);
    sb = shortburst(17);
    EXPECT_EQ(submit(t, {.kind = TX_SUBMIT_SHORTBURST, .channel = 1, .shortburst = &sb}), -1);
    tx_chain chain{};
    EXPECT_EQ(submit(t, {.kind = TX_SUBMIT_EMERG_CHAIN, .channel = 1, .chain = &chain}), -1);
    chain.count = 16;
    EXPECT_EQ(submit(t, {.kind = TX_SUBMIT_EMERG_CHAIN, .channel = 1, .chain = &chain}), -1);
    EXPECT_EQ(submit(t, {.kind = TX_SUBMIT_KEY_TEST, .channel = 1, .ms = 0}), -1);
    EXPECT_EQ(submit(t, {.kind = TX_SUBMIT_KEY_TEST, .channel = 1, .ms = 30001}), -1);
    tx_single_block empty{0, 1, nullptr, 0};
    EXPECT_EQ(submit(t, {.kind = TX_SUBMIT_SINGLE, .single = &empty}), -1);
    EXPECT_EQ(submit(nullptr, {.kind = TX_SUBMIT_REPLY, .channel = 1, .announce = nullptr}), -1);
    EXPECT_EQ(transmitter_last_submit_seq(t), 0u);

    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_KEY_TEST, .channel = 1, .ms = 30000}), 0);
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(play().size(), 360000u);
}

// A kind whose record is missing is refused before anything is queued; a key test needs none.
TEST_F(Transmitter, EveryKindRefusedWithoutItsRecord) {
    for (uint32_t k = 0; k <= TX_SUBMIT_KIND_COUNT; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(submit(t, {.kind = tx_submit_kind(k), .channel = 1, .seconds = 5, .ms = 10}),
                  k == TX_SUBMIT_KEY_TEST ? 0 : -1);
    }
    EXPECT_EQ(transmitter_submit(t, nullptr), -1);
    EXPECT_EQ(transmitter_last_submit_seq(t), 1u);
}

// Each announce kind keys with its own priority and reports its own tag.
TEST_F(Transmitter, AnnounceKindsKeyWithTheirPriority) {
    struct row {
        tx_submit_kind kind;
        int32_t priority;
    };
    const row rows[] = {
        {TX_SUBMIT_REPLY, TX_PRIORITY_REPLY},
        {TX_SUBMIT_SLOT_REPLY, TX_PRIORITY_REPLY},
        {TX_SUBMIT_ANNOUNCE, TX_PRIORITY_ORDINARY},
        {TX_SUBMIT_TURN_ANNOUNCE, TX_PRIORITY_ORDINARY},
    };
    const tx_announce a = announce();
    for (const row &r : rows) {
        SCOPED_TRACE(r.kind);
        ASSERT_EQ(submit(t, {.kind = r.kind, .channel = 2, .announce = &a, .kind_tag = int32_t(r.kind) + 1}),
                  0);
        ASSERT_TRUE(wait_ready());
        EXPECT_EQ(transmitter_burst_priority(t), r.priority);
        play();
        EXPECT_EQ(report().arg, (uint32_t(r.kind) + 1) * 256 + 1);
    }
}

// A listen hold keeps back an ordinary burst queued before the heard chain ends; a net turn keyed
// in the slot the net gave it is not kept back.
TEST_F(Transmitter, AListenHoldKeepsBackOrdinaryBurstsButNotANetTurn) {
    const uint8_t frame[11] = {0x72, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    tx_beacon lone{};
    ASSERT_EQ(tx_transmission_build_lone_announce(&lone, frame), TX_BUILD_OK);
    const uint64_t now = platform_time_ms();
    transmitter_set_listen_hold(t, now + 60000, now + 61000);
    for (const bool turn : {false, true}) {
        SCOPED_TRACE(turn);
        ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_BEACON, .channel = 1, .beacon = &lone, .turn = turn}), 0);
        ASSERT_TRUE(wait_ready());
        EXPECT_EQ(transmitter_ready_listen_held(t, platform_time_ms()), !turn);
        play();
        EXPECT_EQ(report().type, LOOP_MSG_BURST_DONE);
    }
}

TEST_F(Transmitter, FullQueueRefusesAndConsumesTheTag) {
    start(2);
    std::vector<uint64_t> observed;
    transmitter_set_submit_observer(
        t,
        [](void *user, uint64_t seq, uint8_t) { static_cast<std::vector<uint64_t> *>(user)->push_back(seq); },
        &observed);
    const tx_announce r = announce();
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    ASSERT_TRUE(wait_for([&] { return mqueue_is_empty(t->requests); }));  // the encoder holds it
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    EXPECT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r, .kind_tag = 5}), -1);
    EXPECT_EQ(transmitter_last_submit_seq(t), 4u);
    ASSERT_EQ(log_events_named("tx_request_queue_full").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("tx_request_queue_full")[0], "kind"), "announce");
    EXPECT_EQ(observed, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    // The tag went with the refused submission: every burst reports tag 0, in submission order.
    for (uint64_t seq = 1; seq <= 4; seq++) {
        play();
        EXPECT_EQ(report().arg, 1u);
        EXPECT_EQ(transmitter_completed_seq(t), seq);
    }
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    EXPECT_EQ(transmitter_last_submit_seq(t), 5u);
    play();
    EXPECT_EQ(report().arg, 1u);
}

TEST_F(Transmitter, WithdrawnRequestsAreDroppedInOrder) {
    const tx_announce r = announce();
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r, .kind_tag = 3}), 0);
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    transmitter_withdraw(t, 2);
    transmitter_withdraw(t, 2);  // a second withdrawal changes nothing
    play();
    EXPECT_EQ(report().arg, 1u);  // burst 1 aired
    // Burst 2 is dropped (where "encoder" or from the ready slot), burst 3 airs after it.
    ASSERT_TRUE(wait_ready());
    transmitter_drop_aborted_ready(t);
    const loop_report dropped = report();
    EXPECT_EQ(dropped.type, LOOP_MSG_BURST_DONE);
    EXPECT_EQ(dropped.arg, 3u * 256);
    EXPECT_GE(transmitter_completed_seq(t), 2u);
    play();
    EXPECT_EQ(report().arg, 1u);
    EXPECT_EQ(transmitter_completed_seq(t), 3u);
    EXPECT_EQ(transmitter_keyed_ms(t, 2), 0u);
    EXPECT_GE(log_events_named("tx_burst_truncated").size(), 1u);
}

TEST_F(Transmitter, QueuedCutRequestDroppedByTheEncoder) {
    // Hold the encoder on a ready burst, cut the next two, then free the slot.
    const tx_announce r = announce();
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    transmitter_abort_through(t, 1000);  // clamps to 3
    EXPECT_EQ(t->abort_through.load(), 3u);
    transmitter_abort_through(t, 0);
    EXPECT_EQ(t->abort_through.load(), 3u);
    EXPECT_TRUE(transmitter_drop_aborted_ready(t));  // burst 1, cut while ready
    EXPECT_EQ(report().arg, 0u);
    for (int i = 0; i < 2; i++) EXPECT_EQ(report().arg, 0u);
    EXPECT_EQ(transmitter_completed_seq(t), 3u);
    const auto truncated = log_events_named("tx_burst_truncated");
    ASSERT_EQ(truncated.size(), 3u);
    // The encoder drops the two queued requests on its own thread, before or after the ready
    // burst is dropped here.
    size_t by_encoder = 0;
    for (const auto &e : truncated) by_encoder += log_event_text(e, "where") == "encoder";
    EXPECT_EQ(by_encoder, 2u);
    EXPECT_FALSE(transmitter_tx_pending(t));
    // A request after the abort is not cut.
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &r}), 0);
    EXPECT_EQ(play().size(), 16096u);
}

TEST_F(Transmitter, KeyRingKeepsTheLastEight) {
    std::vector<uint64_t> seqs;
    for (int i = 0; i < 9; i++) {
        ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_KEY_TEST, .channel = 1, .ms = 1}), 0);
        seqs.push_back(transmitter_last_submit_seq(t));
        play();
        EXPECT_EQ(report().type, LOOP_MSG_BURST_DONE);
    }
    EXPECT_EQ(transmitter_keyed_ms(t, seqs[0]), 0u);
    for (int i = 1; i < 9; i++) EXPECT_NE(transmitter_keyed_ms(t, seqs[i]), 0u);
    EXPECT_EQ(transmitter_keyed_ms(t, 0), 0u);
}

// A burst refused the moment it becomes ready is freed by the loop thread while the encoder may
// still be finishing its log line: the encoder must read nothing of it after handing it over (the
// sanitizer build catches a late read).
TEST_F(Transmitter, ABurstRefusedAsSoonAsItIsReadyIsNotReadAfterward) {
    transmitter_set_inhibit(t, 1);
    const tx_announce a = announce();
    for (int i = 0; i < 50; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &a}), 0);
        const uint64_t seq = transmitter_last_submit_seq(t);
        for (long k = 0; k < 100000000L && !transmitter_burst_ready(t); k++) std::this_thread::yield();
        ASSERT_TRUE(transmitter_burst_ready(t));
        EXPECT_FALSE(transmitter_begin_burst(t));
        const loop_report rep = report();
        EXPECT_EQ(rep.type, LOOP_MSG_TX_REFUSED);
        EXPECT_EQ(rep.refusal.seq, seq);
    }
}

// Key-up refusals by local condition: which kinds pass, the log line, and the report.
TEST_F(Transmitter, KeyUpRefusalTable) {
    struct row {
        const char *name;
        int inhibit;
        bool vox, radio_tune, audio_lost;
        bool key_test_keys, announce_keys;
        const char *event;
        bool type12;
    } rows[] = {
        {"inhibit 2", 2, false, false, false, true, false, "tx_refused_inhibit", true},
        {"inhibit 1", 1, false, false, false, false, false, "tx_refused_inhibit", true},
        {"radio tune", 0, false, true, false, true, false, "tx_refused_radio_tune", true},
        {"no audio", 0, false, false, true, true, false, "tx_refused_no_audio", true},
        {"vox", 0, true, false, false, false, false, "tx_refused_vox_keying", false},
    };
    const tx_announce a = announce();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        log_events_clear();
        transmitter_set_inhibit(t, r.inhibit);
        transmitter_set_vox_unsupported(t, r.vox);
        transmitter_set_radio_tune_hold(t, r.radio_tune);
        transmitter_set_audio_lost(t, r.audio_lost);
        for (bool key_test : {true, false}) {
            ASSERT_EQ(key_test ? submit(t, {.kind = TX_SUBMIT_KEY_TEST, .channel = 1, .ms = 10})
                               : submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &a}),
                      0);
            const uint64_t seq = transmitter_last_submit_seq(t);
            ASSERT_TRUE(wait_ready());
            const bool keys = key_test ? r.key_test_keys : r.announce_keys;
            EXPECT_EQ(transmitter_begin_burst(t), keys);
            if (keys) {
                drain();
                EXPECT_EQ(report().arg, 1u);
                continue;
            }
            const loop_report rep = report();
            if (r.type12) {
                EXPECT_EQ(rep.type, LOOP_MSG_TX_REFUSED);
                EXPECT_EQ(rep.refusal.seq, seq);
                EXPECT_EQ(rep.refusal.inhibit, r.inhibit != 0);
                EXPECT_EQ(rep.refusal.radio_tune, r.radio_tune);
                EXPECT_EQ(rep.refusal.no_audio, r.audio_lost);
                EXPECT_EQ(rep.refusal.tune, key_test);
            } else {
                EXPECT_EQ(rep.type, LOOP_MSG_BURST_DONE);
                EXPECT_EQ(rep.arg, 0u);
            }
            EXPECT_TRUE(no_report());
            EXPECT_EQ(transmitter_completed_seq(t), seq);
            EXPECT_EQ(transmitter_keyed_ms(t, seq), 0u);
        }
        EXPECT_FALSE(log_events_named(r.event).empty());
    }
}

TEST_F(Transmitter, VoxLetsEmergencyThrough) {
    transmitter_set_vox_unsupported(t, true);
    uint8_t frames[22];
    for (size_t i = 0; i < sizeof frames; i++) frames[i] = uint8_t(i * 7);
    const tx_single_block block{RX_LANE_EMERGENCY, TX_PRIORITY_EMERGENCY, frames, sizeof frames};
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_SINGLE, .single = &block}), 0);
    const std::vector<float> aired = play();
    EXPECT_EQ(aired.size() % 2, 0u);
    EXPECT_GT(aired.size(), 2u * 62 * 1920);
    EXPECT_EQ(report().arg, 1u);
}

TEST_F(Transmitter, LateReplyRefusedWithModeFive) {
    const tx_announce r = reply();
    const uint64_t past = platform_time_ms() - 1;
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_REPLY, .channel = 2, .announce = &r, .sense_after_ms = past}), 0);
    ASSERT_TRUE(wait_ready());
    const uint64_t eff =
        transmitter_keyup_effective(transmitter_burst_priority(t), transmitter_burst_keyup_sense(t),
                                    transmitter_burst_sense_after_ms(t), platform_time_ms());
    EXPECT_EQ(uint32_t(eff), 0u);
    EXPECT_EQ(uint32_t(eff >> 32), 5u);
    EXPECT_TRUE(transmitter_refuse_ready(t));
    const loop_report rep = report();
    ASSERT_EQ(rep.type, LOOP_MSG_TX_REFUSED);
    EXPECT_EQ(rep.refusal.mode, 5u);
    EXPECT_EQ(rep.refusal.priority, TX_PRIORITY_REPLY);
    EXPECT_TRUE(no_report());
    EXPECT_FALSE(transmitter_refuse_ready(t));
}

TEST_F(Transmitter, KeyUpHelpers) {
    EXPECT_TRUE(transmitter_keyup_late(100, 101));
    EXPECT_FALSE(transmitter_keyup_late(0, 101));
    EXPECT_FALSE(transmitter_keyup_late(101, 101));
    EXPECT_TRUE(transmitter_keyup_refuse(1, 0, true, 1, true));
    EXPECT_FALSE(transmitter_keyup_refuse(0x100, 0, true, 1, true));
    EXPECT_FALSE(transmitter_keyup_refuse(1, 2, true, 1, true));
    EXPECT_FALSE(transmitter_keyup_refuse(1, 0, false, 1, true));
    EXPECT_EQ(transmitter_keyup_effective(2, 1, 50, 40), (uint64_t(1) << 32) | 2u);
    EXPECT_EQ(transmitter_keyup_effective(0, 1, 50, 60), (uint64_t(1) << 32));
    int32_t tag = 7;
    EXPECT_EQ(transmitter_cut_on_air(t, &tag), 0u);
    EXPECT_EQ(tag, 0);
}

// An operator cut 100 samples into an announce frame lets that frame finish.
TEST_F(Transmitter, FdmCutFinishesTheCurrentFrame) {
    const tx_shortburst sb = shortburst(3);
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_SHORTBURST, .channel = 1, .shortburst = &sb, .kind_tag = 4}), 0);
    ASSERT_TRUE(wait_ready());
    ASSERT_TRUE(transmitter_begin_burst(t));
    float block[512];
    bool done = false;
    size_t aired = transmitter_pull(t, block, 100, &done);
    int32_t tag = 0;
    EXPECT_EQ(transmitter_cut_on_air(t, &tag), 1u);
    EXPECT_EQ(tag, 4);
    while (!done) aired += transmitter_pull(t, block, 512, &done);
    EXPECT_EQ(aired, 7920u);
    transmitter_end_burst(t);
    EXPECT_EQ(report().arg, 4u * 256 + 1);
}

TEST_F(Transmitter, FzevraCutEndsAtOnce) {
    channel_plan_select(1);
    const tx_announce a = announce();
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &a}), 0);
    ASSERT_TRUE(wait_ready());
    ASSERT_TRUE(transmitter_begin_burst(t));
    float block[512];
    bool done = false;
    size_t aired = transmitter_pull(t, block, 100, &done);
    transmitter_cut_on_air(t, nullptr);
    while (!done) aired += transmitter_pull(t, block, 512, &done);
    EXPECT_EQ(aired, 100u);
    transmitter_end_burst(t);
    EXPECT_EQ(report().arg, 1u);
}

// A streamed burst plays exactly the samples of the same burst rendered whole.
template <typename F>
void expect_whole_render(const std::vector<float> &aired, F render) {
    arena *a = arena_create(4 << 20);
    float *whole = nullptr;
    size_t n = 0;
    ASSERT_EQ(render(a, &whole, &n), 0);
    ASSERT_EQ(aired.size(), n);
    EXPECT_EQ(0, std::memcmp(aired.data(), whole, n * sizeof(float)));
    std::free(whole);
    arena_destroy(a);
}

TEST_F(Transmitter, StreamedShortBurstEqualsTheWholeRender) {
    const tx_shortburst sb = shortburst(6);
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_SHORTBURST, .channel = 3, .shortburst = &sb}), 0);
    expect_whole_render(
        play(), [&](arena *a, float **out, size_t *n) { return tx_render_shortburst(&sb, 3, a, out, n); });
    EXPECT_EQ(report().arg, 1u);
}

TEST_F(Transmitter, StreamedBulkEqualsTheWholeRender) {
    uint8_t payload[100] = {};
    const tx_transmission tx = transmission(5, payload, sizeof payload);
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_TRANSMISSION, .channel = 2, .transmission = &tx}), 0);
    expect_whole_render(
        play(), [&](arena *a, float **out, size_t *n) { return tx_render_transmission(&tx, 2, a, out, n); });
    EXPECT_EQ(report().arg, 1u);
}

// Playback that reaches a frame not yet rendered waits for it (logged as an underrun) and never plays
// stale ring contents. The late frame is let go once playback has finished the frame before it; the
// scenario is repeated until playback got there first (it nearly always does at once).
TEST_F(Transmitter, UnderrunWaitsForTheLateFrame) {
    uint8_t payload[100] = {};
    const tx_transmission tx = transmission(5, payload, sizeof payload);
    for (int attempt = 0; attempt < 5 && log_events_named("tx_stream_underrun").empty(); attempt++) {
        g_slow_at.store(3);
        g_slow_go.store(false);
        ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_TRANSMISSION, .channel = 2, .transmission = &tx}), 0);
        ASSERT_TRUE(wait_ready());
        ASSERT_TRUE(transmitter_begin_burst(t));
        std::thread release([&] {
            wait_for([&] { return t->active && t->active->frames_consumed.load() >= 3; });
            g_slow_go.store(true);
        });
        const std::vector<float> aired = drain();
        release.join();
        expect_whole_render(aired, [&](arena *a, float **out, size_t *n) {
            return tx_render_transmission(&tx, 2, a, out, n);
        });
        EXPECT_EQ(report().arg, 1u);
    }
    const auto underruns = log_events_named("tx_stream_underrun");
    ASSERT_FALSE(underruns.empty());
    EXPECT_EQ(log_event_int(underruns[0], "frame"), 3);
    EXPECT_TRUE(log_events_named("tx_burst_truncated").empty());
}

TEST_F(Transmitter, FrameFailingMidBurstTruncatesButAirs) {
    g_fail_at.store(4);
    uint8_t payload[100] = {};
    const tx_transmission tx = transmission(6, payload, sizeof payload);
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_TRANSMISSION, .channel = 1, .transmission = &tx}), 0);
    const std::vector<float> aired = play();
    const size_t front = 2 * 7920 + 256 + 1800;
    EXPECT_EQ(aired.size(), front + 4 * TX_BULK_FRAME_SAMPLES);
    EXPECT_EQ(report().arg, 1u);
    EXPECT_FALSE(log_events_named("tx_burst_truncated").empty());
}

TEST_F(Transmitter, EmergencyBurstsStreamAndLongOnesAreRefused) {
    uint8_t frames[176] = {};
    for (uint64_t n : {1u, 3u, 15u}) {
        const tx_single_block block{RX_LANE_EMERGENCY, TX_PRIORITY_EMERGENCY, frames, n * 11};
        ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_SINGLE, .single = &block}), 0);
        ASSERT_TRUE(wait_ready());
        {
            platform_lock hold(t->mutex);
            EXPECT_EQ(t->ready->slots, 2u);
            EXPECT_EQ(t->ready->stream_frames, n);
            EXPECT_EQ(t->ready->streaming, n > 2 || t->ready->frames_rendered.load() < n);
        }
        const std::vector<float> aired = play();
        EXPECT_EQ(aired.size() % n, 0u);
        EXPECT_EQ(report().arg, 1u);
    }
    const tx_single_block too_long{RX_LANE_EMERGENCY, TX_PRIORITY_EMERGENCY, frames, 176};
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_SINGLE, .single = &too_long}), 0);
    EXPECT_EQ(report().arg, 0u);
    const tx_single_block bulk{RX_LANE_BULK, 0, frames, 11};
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_SINGLE, .single = &bulk}), 0);
    EXPECT_EQ(report().arg, 0u);
    EXPECT_FALSE(transmitter_burst_ready(t));
}

TEST_F(Transmitter, ActiveFramesAreThoseStartingInTheSpan) {
    lair_tap_enable(true);
    const tx_shortburst sb = shortburst(2);
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_SHORTBURST, .channel = 1, .shortburst = &sb}), 0);
    ASSERT_TRUE(wait_ready());
    ASSERT_TRUE(transmitter_begin_burst(t));
    std::vector<std::pair<uint32_t, uint64_t>> seen;
    auto fn = [](void *user, const lair_tap_entry *f, uint64_t pos) {
        static_cast<std::vector<std::pair<uint32_t, uint64_t>> *>(user)->emplace_back(f->seq, pos);
    };
    EXPECT_EQ(transmitter_active_frames(t, 0, 8176, fn, &seen), 1);
    EXPECT_EQ(transmitter_active_frames(t, 8176, 8177, fn, &seen), 1);
    EXPECT_EQ(transmitter_active_frames(t, 8177, 16352, fn, &seen), 0);
    EXPECT_EQ(transmitter_active_frames(t, 100, 40000, fn, &seen), 3);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], std::make_pair(0u, uint64_t(0)));
    EXPECT_EQ(seen[1], std::make_pair(1u, uint64_t(0)));
    EXPECT_EQ(seen[2], std::make_pair(1u, uint64_t(8076)));
    EXPECT_EQ(seen[4], std::make_pair(3u, uint64_t(3 * 8176 - 100)));
    // The tap holds what the "tx_frame" narration said.
    const auto events = log_events_named("tx_frame");
    ASSERT_EQ(events.size(), t->active->tap.count.load());
    for (size_t i = 0; i < events.size(); i++) {
        const lair_tap_entry &e = t->active->tap.entries[i];
        EXPECT_EQ(int64_t(e.seq), log_event_int(events[i], "seq"));
        EXPECT_EQ(int64_t(e.start), log_event_int(events[i], "off"));
        EXPECT_EQ(int64_t(e.length), log_event_int(events[i], "len"));
        EXPECT_EQ(e.name, log_event_text(events[i], "frame"));
        EXPECT_EQ(rx_lane_name(e.lane), log_event_text(events[i], "ch"));
    }
    bool done = false;
    float block[512];
    while (!done) transmitter_pull(t, block, 512, &done);
    transmitter_end_burst(t);
    EXPECT_EQ(transmitter_active_frames(t, 0, 100000, fn, &seen), 0);
}

TEST_F(Transmitter, PrerenderStates) {
    const tx_shortburst sb = shortburst(3);
    EXPECT_EQ(transmitter_prerender_state(t, 0), 0);
    ASSERT_EQ(transmitter_prerender_shortburst(t, &sb, 1, 77), 0);
    const int first = transmitter_prerender_state(t, 77);
    EXPECT_TRUE(first == 1 || first == 2);
    ASSERT_TRUE(wait_for([&] { return transmitter_prerender_state(t, 77) == 2; }));
    EXPECT_EQ(transmitter_prerender_state(t, 78), 0);
    EXPECT_EQ(transmitter_last_submit_seq(t), 0u);
    // A matching submission uses it; the burst is the same.
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_SHORTBURST, .channel = 1, .shortburst = &sb, .prerendered = 77}),
              0);
    ASSERT_TRUE(wait_ready());
    {
        platform_lock hold(t->mutex);
        EXPECT_EQ(t->ready->from_prerender, 1);
    }
    const std::vector<float> aired = play();
    EXPECT_EQ(aired.size(), 5 * 7920 + 4 * 256u);
    // A record differing in its second air frame does not match.
    tx_shortburst other = sb;
    other.opener_air[1] = 0x55;
    ASSERT_EQ(
        submit(t, {.kind = TX_SUBMIT_SHORTBURST, .channel = 1, .shortburst = &other, .prerendered = 77}), 0);
    ASSERT_TRUE(wait_ready());
    {
        platform_lock hold(t->mutex);
        EXPECT_EQ(t->ready->from_prerender, 0);
    }
    play();
    transmitter_prerender_drop(t, 0);
    EXPECT_EQ(transmitter_prerender_state(t, 77), 0);
}

TEST_F(Transmitter, EmergencyPendingKeepsThirtyTwo) {
    tx_chain chain{};
    chain.count = 1;
    start(64);
    const tx_announce a = announce();
    transmitter_set_inhibit(t, 1);  // nothing airs while the list fills
    for (int i = 0; i < 33; i++)
        ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_EMERG_CHAIN, .channel = 1, .chain = &chain}), 0);
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_ANNOUNCE, .channel = 1, .announce = &a}), 0);
    uint64_t out[40];
    ASSERT_EQ(transmitter_emergency_pending(t, out, 40), 32);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(out[31], 33u);
}

}  // namespace

namespace {

class TransmitterTune : public Transmitter {
protected:
    tx_beacon lead() {
        tx_beacon b{};
        EXPECT_EQ(build_identity_air(&kMe, 0, b.air), 0);
        return b;
    }
    void SetUp() override {
        Transmitter::SetUp();
        tx_render_kin k{};
        tx_render_set_kin(tx_render_kin_fill(&k));
    }
};

TEST_F(TransmitterTune, ToneAfterItsLeadingFrame) {
    const tx_beacon b = lead();
    ASSERT_EQ(
        submit(
            t,
            {.kind = TX_SUBMIT_TUNE, .channel = 1, .beacon = &b, .seconds = 45, .sense_mode = TX_SENSE_TUNE}),
        0);
    ASSERT_TRUE(wait_ready());
    uint64_t tone_start = 0;
    {
        platform_lock hold(t->mutex);
        tone_start = t->ready->tone_start;
        EXPECT_EQ(t->ready->total_samples - tone_start, 360000u);
    }
    const auto encoded = log_events_named("tx_tune_encoded");
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_EQ(log_event_int(encoded[0], "tone_n"), 360000);
    ASSERT_TRUE(transmitter_begin_burst(t));
    EXPECT_EQ(transmitter_tune_keyed_seq(t), 1u);
    float block[512];
    bool done = false;
    while (!done && transmitter_tune_hz_now(t) == 0.0f) transmitter_pull(t, block, 512, &done);
    EXPECT_EQ(transmitter_tune_hz_now(t), tx_render_tune_tone_hz());
    uint64_t seq = 0;
    int64_t pos = -1;
    EXPECT_TRUE(transmitter_tune_position(t, &seq, &pos));
    EXPECT_EQ(seq, 1u);
    EXPECT_GE(pos, 0);
    // Stopped during its tone: 240 more samples, ramped down.
    transmitter_tune_stop(t, 1, false);
    size_t after = 0;
    while (!done) after += transmitter_pull(t, block, 512, &done);
    EXPECT_EQ(after, 240u);
    EXPECT_EQ(block[239], 0.0f);
    transmitter_end_burst(t);
    EXPECT_EQ(report().arg, 1u);
    EXPECT_EQ(log_events_named("tx_tune_cut").size(), 1u);
}

TEST_F(TransmitterTune, StoppedBeforeItsToneOrWhileReady) {
    const tx_beacon b = lead();
    ASSERT_EQ(
        submit(
            t,
            {.kind = TX_SUBMIT_TUNE, .channel = 1, .beacon = &b, .seconds = 2, .sense_mode = TX_SENSE_TUNE}),
        0);
    ASSERT_TRUE(wait_ready());
    ASSERT_TRUE(transmitter_begin_burst(t));
    transmitter_tune_stop(t, 1, false);
    float block[512];
    bool done = false;
    size_t aired = 0;
    while (!done) aired += transmitter_pull(t, block, 512, &done);
    EXPECT_EQ(aired, 7920u);  // ends right after its leading frame
    transmitter_end_burst(t);
    EXPECT_EQ(report().arg, 1u);

    ASSERT_EQ(
        submit(
            t,
            {.kind = TX_SUBMIT_TUNE, .channel = 1, .beacon = &b, .seconds = 2, .sense_mode = TX_SENSE_TUNE}),
        0);
    ASSERT_TRUE(wait_ready());
    transmitter_tune_stop(t, 2, true);
    EXPECT_FALSE(transmitter_begin_burst(t));
    EXPECT_EQ(report().arg, 0u);
    EXPECT_EQ(transmitter_completed_seq(t), 2u);
}

TEST_F(TransmitterTune, SweepReadsBackEachTone) {
    const tx_beacon b = lead();
    tx_tune_sweep sweep{};
    sweep.tone_count = 2;
    sweep.tone_hz[0] = 700;
    sweep.tone_hz[1] = 1900;
    sweep.tone_ms = 200;
    sweep.gap_ms = 100;
    ASSERT_EQ(submit(t, {.kind = TX_SUBMIT_TUNE_SWEEP,
                         .channel = 1,
                         .beacon = &b,
                         .sweep = &sweep,
                         .sense_mode = TX_SENSE_TUNE}),
              0);
    ASSERT_TRUE(wait_ready());
    ASSERT_TRUE(transmitter_begin_burst(t));
    std::vector<float> seen;
    float block[240];
    bool done = false;
    while (!done) {
        transmitter_pull(t, block, 240, &done);
        const float hz = transmitter_tune_hz_now(t);
        if (hz != 0.0f && (seen.empty() || seen.back() != hz)) seen.push_back(hz);
    }
    EXPECT_EQ(seen, (std::vector<float>{700.0f, 1900.0f}));
    transmitter_end_burst(t);
    EXPECT_EQ(report().arg, 1u);
    tx_tune_sweep bad = sweep;
    bad.tone_count = 0;
    EXPECT_EQ(submit(t, {.kind = TX_SUBMIT_TUNE_SWEEP, .channel = 1, .beacon = &b, .sweep = &bad}), -1);
}

}  // namespace
