// Transmit rendering: the FDM layouts' sample counts, ramps, lanes, narration against the tap,
// the stop check, frame-by-frame rendering against the whole burst, and air blocks that decode.
#include "daemon/tx/tx_render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "daemon/frames/announce.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/lair_tap.h"
#include "tests/support/announce_rx.h"
#include "tests/support/log_events.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tx_render_test {

namespace {

// The sender behind every identity block in these tests.
const tx_sender kMe{.callsign = "DL1ABC", .token = "JO62qn^7f", .operator_present = 1};

// A stand-in bulk encoder: frame i is the constant 0.01 x (i + 1); the lead-in adds 0.5.
struct fake_encoder {
    int frames;
};
int fake_open(const bulk_plan *plan, const uint8_t *, size_t, arena *a, bulk_encoder **out) {
    auto *e = static_cast<fake_encoder *>(arena_alloc(a, sizeof(fake_encoder)));
    e->frames = plan->frame_count;
    *out = reinterpret_cast<bulk_encoder *>(e);
    return 0;
}
void fake_shaping(bulk_encoder *, int) {}
int fake_frame(bulk_encoder *e, uint32_t i, float *out) {
    if (int(i) >= reinterpret_cast<fake_encoder *>(e)->frames) return -1;
    for (size_t k = 0; k < TX_BULK_FRAME_SAMPLES; k++) out[k] = 0.01f * float(i + 1);
    return 0;
}
// It adds to the samples and doesn't overwrite them, so a reading of exactly 0.5 also proves that
// the lead was silent before.
int fake_lead_in(bulk_encoder *, float *s) {
    for (size_t k = 0; k < TX_BULK_LEAD_IN_SAMPLES; k++) s[k] += 0.5f;
    return 0;
}
int failing_frame(bulk_encoder *, uint32_t, float *) { return -2; }

// Owns the sample buffer a renderer hands out, which is released with free. Pass it by reference:
// a copy would free the same buffer twice.
struct burst {
    float *samples = nullptr;
    size_t count = 0;
    ~burst() { std::free(samples); }
};

class TxRender : public ::testing::Test {
protected:
    arena *a = nullptr;
    lair_tap tap;

    void SetUp() override {
        log_events_start();
        channel_plan_select(0);
        a = arena_create(4 << 20);
        // Only the four bulk slots are filled; the shaping slots stay null and fake_shaping does
        // nothing, so the constants from fake_frame can be looked for unchanged in the burst.
        tx_render_kin k{};
        k.bulk_open = fake_open;
        k.bulk_set_shaping = fake_shaping;
        k.bulk_frame = fake_frame;
        k.bulk_lead_in = fake_lead_in;
        tx_render_set_kin(&k);
        lair_tap_enable(true);
        lair_tap_begin(&tap);
    }
    void TearDown() override {
        lair_tap_end();
        lair_tap_free(&tap);
        lair_tap_enable(false);
        tx_render_set_kin(nullptr);
        arena_destroy(a);
    }

    // Builds a short burst with a valid identity and the given count, which may be out of range on
    // purpose.
    static tx_shortburst shortburst(int data_frames) {
        tx_shortburst sb{};
        EXPECT_EQ(build_identity_air(&kMe, 0, sb.identity_air), 0);
        sb.opener_air[0] = 0x25;
        sb.frame_count = static_cast<uint16_t>(data_frames);
        // All slots are filled whatever the count says, so asking for 17 frames writes nothing
        // outside the array. The second byte holds the index, which makes every frame's block
        // different.
        for (int i = 0; i < TX_SB_MAX_FRAMES; i++) sb.frame_air[i][0] = 0x30, sb.frame_air[i][1] = uint8_t(i);
        return sb;
    }
    // The plan is written by hand, without the planner: frame i has code rate i % 3 and covers
    // payload bytes i * 100 to i * 100 + 99. The payload is only pointed to, so the caller's array
    // must outlive the result.
    static tx_transmission transmission(int bulk_frames, uint8_t *payload, uint32_t len) {
        tx_transmission tx{};
        EXPECT_EQ(build_identity_air(&kMe, 0, tx.identity_air), 0);
        tx.opener_air[0] = 0x21;
        tx.payload = payload;
        tx.payload_len = len;
        tx.plan.frame_count = static_cast<uint16_t>(bulk_frames);
        for (int i = 0; i < bulk_frames; i++)
            tx.plan.frames[i] = {.rung = i % 3, .offset = uint32_t(i) * 100, .capacity = 100};
        return tx;
    }
};

// A burst that began or ended off zero would click. The count is asserted first because count - 1
// would wrap round on an empty burst.
void expect_zero_ends(const burst &b) {
    ASSERT_GT(b.count, 0u);
    EXPECT_EQ(b.samples[0], 0.0f);
    EXPECT_EQ(b.samples[b.count - 1], 0.0f);
}

TEST_F(TxRender, ReplyLayouts) {
    // A frame is 7920 samples and a guard of 256 stands between two frames: 2 * 7920 + 256 = 16096
    // and 3 * 7920 + 2 * 256 = 24272. The second row shows that without an identity the extra
    // frame is left out too, even when it is marked present.
    struct row {
        uint8_t no_identity, extra_present;
        size_t samples;
        uint32_t frames;
    } rows[] = {{1, 0, 7920, 1}, {1, 1, 7920, 1}, {0, 0, 16096, 2}, {0, 1, 24272, 3}};
    for (const row &r : rows) {
        tx_announce reply{};
        ASSERT_EQ(tx_transmission_build_reply(&reply, &kMe, true, 0, 0, 0, 0), 0);
        reply.no_identity = r.no_identity;
        reply.extra_present = r.extra_present;
        burst b;
        ASSERT_EQ(tx_render_reply(&reply, RX_LANE_ANNOUNCE_1, a, &b.samples, &b.count), 0);
        EXPECT_EQ(b.count, r.samples);
        EXPECT_EQ(tx_render_reply_nframes(&reply), r.frames);
        expect_zero_ends(b);
    }
}

TEST_F(TxRender, ShortBurstSizesAndRefusals) {
    for (int k : {1, 5, 16}) {
        tx_shortburst sb = shortburst(k);
        burst b;
        ASSERT_EQ(tx_render_shortburst(&sb, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), 0);
        // Two frames come on top of the data frames, the identity and the opener. One data frame
        // thus gives 3 * 7920 + 2 * 256 = 24272 samples.
        const size_t frames = size_t(k) + 2;
        EXPECT_EQ(b.count, frames * 7920 + (frames - 1) * 256);
        EXPECT_EQ(tx_render_shortburst_nframes(&sb), frames);
        expect_zero_ends(b);
    }
    // The counts just outside the accepted 1 to 16. A refusal leaves the outputs at null and zero,
    // so burst has nothing to free.
    for (int k : {0, 17}) {
        tx_shortburst sb = shortburst(k);
        burst b;
        EXPECT_EQ(tx_render_shortburst(&sb, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), TX_RENDER_BAD_ARG);
        EXPECT_EQ(b.samples, nullptr);
        EXPECT_EQ(b.count, 0u);
    }
}

TEST_F(TxRender, LanesZeroAndFourRefusedEverywhere) {
    tx_shortburst sb = shortburst(2);
    tx_announce reply{};
    tx_chain chain{};
    // An empty chain is refused on any lane; with one frame the lane is what decides.
    chain.count = 1;
    uint8_t payload[300] = {};
    tx_transmission tx = transmission(1, payload, sizeof payload);
    for (int32_t lane : {0, 4, 6, -1}) {
        burst b;
        EXPECT_EQ(tx_render_shortburst(&sb, lane, a, &b.samples, &b.count), -1);
        EXPECT_EQ(tx_render_reply(&reply, lane, a, &b.samples, &b.count), -1);
        EXPECT_EQ(tx_render_beacon(sb.identity_air, lane, a, &b.samples, &b.count), -1);
        EXPECT_EQ(tx_render_emerg_chain(&chain, lane, a, &b.samples, &b.count), -1);
        EXPECT_EQ(tx_render_transmission(&tx, lane, a, &b.samples, &b.count), -1);
        EXPECT_EQ(tx_render_transmission_front(&tx, lane, a, &b.samples, &b.count), -1);
        // Room for one guard and one frame, 256 + 7920 samples.
        std::vector<float> dst(8176);
        EXPECT_EQ(tx_render_shortburst_frame(&sb, lane, 0, a, dst.data()), -1);
        EXPECT_EQ(b.samples, nullptr);
    }
}

TEST_F(TxRender, BulkTransmissionLayoutNarrationAndTap) {
    uint8_t payload[300];
    // Each byte holds its own index, so a tapped payload shows which offset it was cut from.
    for (size_t i = 0; i < sizeof payload; i++) payload[i] = uint8_t(i);
    tx_transmission tx = transmission(2, payload, sizeof payload);
    burst b;
    ASSERT_EQ(tx_render_transmission(&tx, RX_LANE_ANNOUNCE_2, a, &b.samples, &b.count), 0);
    // Two announce frames with their guard take 16096 samples, the lead 1800 and the two bulk
    // frames 71808 each: 16096 + 1800 + 143616 = 161512. No guard stands between bulk frames.
    EXPECT_EQ(b.count, 161512u);
    expect_zero_ends(b);
    const size_t front = 7920 + 256 + 7920 + 1800;
    // The lead: 776 silent samples, then the encoder's lead-in in the last 1024.
    EXPECT_EQ(b.samples[7920 + 256 + 7920 + 10], 0.0f);
    // The first sample of the lead-in, which ends right where the first bulk frame begins.
    EXPECT_FLOAT_EQ(b.samples[front - 1024], 0.5f);
    EXPECT_FLOAT_EQ(b.samples[front + 5], 0.01f);
    EXPECT_FLOAT_EQ(b.samples[front + 71808 + 5], 0.02f);

    const auto events = log_events_named("tx_frame");
    ASSERT_EQ(events.size(), 4u);
    const char *names[] = {"PRESENCE/BEACON", "BULK/OPENER", "BULK", "BULK"};
    const char *rates[] = {"", "", "1/2", "3/4"};
    // Start samples in the burst: 0, 8176, 17896 and 89704. The log and the tap must both give
    // these, so a change to the layout has to reach both.
    const uint64_t offs[] = {0, 8176, front, front + 71808};
    ASSERT_EQ(tap.count.load(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(log_event_int(events[i], "seq"), int64_t(i));
        EXPECT_EQ(log_event_int(events[i], "n"), 4);
        EXPECT_EQ(log_event_text(events[i], "frame"), names[i]);
        EXPECT_EQ(log_event_text(events[i], "rate"), rates[i]);
        EXPECT_EQ(log_event_int(events[i], "off"), int64_t(offs[i]));
        const lair_tap_entry &e = tap.entries[i];
        EXPECT_EQ(e.seq, i);
        EXPECT_EQ(e.start, offs[i]);
        EXPECT_EQ(int64_t(e.length), log_event_int(events[i], "len"));
        EXPECT_STREQ(e.name, names[i]);
        EXPECT_EQ(rx_lane_name(e.lane), log_event_text(events[i], "ch"));
    }
    // The tap holds the bytes that went into a frame, not its samples: the whole air block for an
    // announce frame and the planned slice of the payload for a bulk frame.
    EXPECT_EQ(tap.entries[0].payload_len, TX_AIR_LEN);
    EXPECT_EQ(0, std::memcmp(tap.entries[0].payload, tx.identity_air, TX_AIR_LEN));
    EXPECT_EQ(tap.entries[3].payload_len, 100);
    // Bulk frame 1 starts at payload offset 100, and the byte there is 100.
    EXPECT_EQ(tap.entries[3].payload[0], 100);
    EXPECT_EQ(tap.entries[3].slot, 2);  // rung 1 + 1
}

TEST_F(TxRender, HellosCountAtMostThree) {
    uint8_t payload[100] = {};
    tx_transmission tx = transmission(1, payload, sizeof payload);
    tx.extra.hello_count = 5;
    // Five hellos are cut to three; identity, opener and one bulk frame make six.
    EXPECT_EQ(tx_render_transmission_nframes(&tx), 3u + 2u + 1u);
    burst b;
    ASSERT_EQ(tx_render_transmission_front(&tx, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), 0);
    // The front stops where the bulk frames would start: five announce frames, four guards and the
    // lead, 39600 + 1024 + 1800 = 42424 samples.
    EXPECT_EQ(b.count, 5 * 7920 + 4 * 256 + 1800u);
}

TEST_F(TxRender, BulkEncoderFailureGivesNothing) {
    // Starts from the table in use and swaps one slot, so opening the encoder still works and the
    // failure comes in the middle of rendering.
    tx_render_kin k = *tx_render_kin_get();
    k.bulk_frame = failing_frame;
    tx_render_set_kin(&k);
    uint8_t payload[100] = {};
    tx_transmission tx = transmission(1, payload, sizeof payload);
    burst b;
    // The encoder's own -2 is not passed on; the caller sees the renderer's code and gets no
    // partly rendered burst.
    EXPECT_EQ(tx_render_transmission(&tx, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), TX_RENDER_FAILED);
    EXPECT_EQ(b.samples, nullptr);
    EXPECT_EQ(b.count, 0u);
}

// Answers yes from its first call on and counts the calls through the user pointer.
bool stop_on_second(void *user) { return ++*static_cast<int *>(user) >= 1; }

TEST_F(TxRender, StopCheckBeforeSecondFrameStops) {
    int calls = 0;
    const tx_stop_check stop{stop_on_second, &calls};
    tx_shortburst sb = shortburst(3);
    burst b;
    EXPECT_EQ(tx_render_shortburst_stop(&sb, RX_LANE_ANNOUNCE_0, a, &stop, &b.samples, &b.count), -3);
    EXPECT_EQ(b.samples, nullptr);
    // One call and no more: the render gives up at the first yes.
    EXPECT_EQ(calls, 1);
    uint8_t payload[100] = {};
    tx_transmission tx = transmission(1, payload, sizeof payload);
    calls = 0;
    EXPECT_EQ(tx_render_transmission_front_stop(&tx, RX_LANE_ANNOUNCE_0, a, &stop, &b.samples, &b.count), -3);
    EXPECT_EQ(b.samples, nullptr);
    // Neither stopped render logged a frame, so the narration never reports something that was not
    // produced.
    EXPECT_TRUE(log_events_named("tx_frame").empty());
}

// Frame-by-frame rendering (the streamed form) gives exactly the samples of the whole burst.
TEST_F(TxRender, FramesByIndexEqualTheWholeShortBurst) {
    tx_shortburst sb = shortburst(4);
    sb.manifest_present = 1;
    sb.manifest_air[0] = 0x24;
    burst whole;
    ASSERT_EQ(tx_render_shortburst(&sb, RX_LANE_BULK_ANN, a, &whole.samples, &whole.count), 0);
    const uint32_t n = tx_render_shortburst_nframes(&sb);
    std::vector<float> joined;
    for (uint32_t i = 0; i < n; i++) {
        // The flag asks for room for the guard in front of the frame. The first frame has none, so
        // its slot is 7920 samples and each later one 8176.
        std::vector<float> slot(tx_render_shortburst_slot_samples(i > 0));
        const uint64_t used = arena_used(a);
        ASSERT_EQ(tx_render_shortburst_frame(&sb, RX_LANE_BULK_ANN, i, a, slot.data()), 0);
        // Each call gives back the scratch memory it took, so a long stream can be rendered from
        // one arena without filling it up.
        EXPECT_EQ(arena_used(a), used);
        joined.insert(joined.end(), slot.begin(), slot.end());
    }
    // The index one past the last frame is refused, which also leaves the joined samples untouched
    // for the comparison below.
    EXPECT_EQ(tx_render_shortburst_frame(&sb, RX_LANE_BULK_ANN, n, a, joined.data()), -1);
    ASSERT_EQ(joined.size(), whole.count);
    // Compares bits, not values: a different order of summing, or -0.0 in place of 0.0, would fail
    // here.
    EXPECT_EQ(0, std::memcmp(joined.data(), whole.samples, whole.count * sizeof(float)));
    EXPECT_EQ(joined.front(), 0.0f);
    EXPECT_EQ(joined.back(), 0.0f);

    // The streamed narration matches the whole render's.
    const auto whole_events = log_events_named("tx_frame");
    // Drops the whole render's events, already fetched above, so the next query sees only those of
    // the narrate call.
    log_events_clear();
    tx_render_shortburst_narrate(&sb, RX_LANE_BULK_ANN);
    const auto streamed = log_events_named("tx_frame");
    // Equal counts also show that the frame-by-frame calls logged no tx_frame of their own; a
    // streaming caller has to narrate once itself.
    ASSERT_EQ(streamed.size(), whole_events.size());
    for (size_t i = 0; i < streamed.size(); i++)
        for (const char *key : {"seq", "n", "off", "len"})
            EXPECT_EQ(log_event_int(streamed[i], key), log_event_int(whole_events[i], key)) << key;
}

// A chain carries 1 to 15 frames, and the identity goes out ahead of them.
TEST_F(TxRender, EmergencyChainCounts) {
    tx_chain chain{};
    ASSERT_EQ(build_identity_air(&kMe, 0, chain.identity_air), 0);
    for (int i = 0; i < TX_CHAIN_MAX; i++) chain.frame_air[i][0] = 0x16;
    for (uint8_t c : {uint8_t(0), uint8_t(16)}) {
        chain.count = c;
        burst b;
        EXPECT_EQ(tx_render_emerg_chain(&chain, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), -1);
    }
    chain.count = 15;
    burst b;
    ASSERT_EQ(tx_render_emerg_chain(&chain, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), 0);
    // Fifteen chain frames and the identity: 126720 + 3840 = 130560 samples.
    EXPECT_EQ(b.count, 16 * 7920 + 15 * 256u);
    EXPECT_EQ(log_events_named("tx_frame").size(), 16u);
    // Event 0 is the identity, so index 1 is the first frame of the chain.
    EXPECT_EQ(log_event_text(log_events_named("tx_frame")[1], "frame"), "RELAY/EMERG");
}

// What the renderer puts on the air is heard: each frame of a reply decodes back to its block.
TEST_F(TxRender, ReplyFramesDecode) {
    tx_announce reply{};
    ASSERT_EQ(tx_transmission_build_reply(&reply, &kMe, true, 0, 0, 0, 0x1234), 0);
    // The identity is switched on and its block built here, so the test knows the exact bytes that
    // must come back.
    reply.no_identity = 0;
    ASSERT_EQ(build_identity_air(&kMe, 0, reply.identity_air), 0);
    burst b;
    ASSERT_EQ(tx_render_reply(&reply, RX_LANE_ANNOUNCE_1, a, &b.samples, &b.count), 0);
    const float hz = channel_plan_center_hz(RX_LANE_ANNOUNCE_1);
    // In the order they are sent: identity at sample 0, announce one slot later at 8176.
    const uint8_t *blocks[] = {reply.identity_air, reply.announce_air};
    for (int i = 0; i < 2; i++) {
        ann_rx_result r;
        ASSERT_TRUE(ann_rx_decode_at(b.samples, b.count, hz, i * 8176, &r)) << i;
        uint8_t air[TX_AIR_LEN];
        // The receiver returns a parsed frame, so it is encoded again to compare it with the
        // transmitted block byte by byte.
        ASSERT_EQ(announce_air_encode(r.frame, air), 0);
        EXPECT_EQ(0, std::memcmp(air, blocks[i], TX_AIR_LEN)) << i;
    }
}

TEST(TxRenderNames, BulkRateNames) {
    EXPECT_STREQ(tx_bulk_rate_name(2), "5/6");
    EXPECT_STREQ(tx_bulk_rate_name(3), "?");
}

// With an empty kin table the FZevra plan has no renderer to go to. Rendering must then refuse
// with -1 and not call through a null slot or fall back to the FDM layout.
TEST(TxRenderProfile, FzevraWithoutItsRendererRefuses) {
    log_events_start();
    const tx_render_kin none{};
    tx_render_set_kin(&none);
    channel_plan_select(1);
    arena *a = arena_create(1 << 20);
    tx_announce reply{};
    burst b;
    EXPECT_EQ(tx_render_reply(&reply, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), -1);
    // Whether a transmission can be streamed frame by frame follows the selected channel plan: no
    // under plan 1, yes again under plan 0 below.
    EXPECT_FALSE(tx_render_transmission_streamable());
    uint8_t payload[10] = {};
    tx_transmission tx{};
    tx.payload = payload;
    tx.payload_len = 10;
    tx.plan.frame_count = 1;
    EXPECT_EQ(tx_render_transmission_front(&tx, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), -1);
    // This test has no fixture, so it puts the shared plan and kin table back itself. Its checks
    // are all EXPECT, which lets a failed one still get here.
    channel_plan_select(0);
    EXPECT_TRUE(tx_render_transmission_streamable());
    tx_render_set_kin(nullptr);
    arena_destroy(a);
}

}  // namespace

}  // namespace tx_render_test
