// FZevra rendering and transmit leads: the lead rules by profile, repeater and slow hearer; carriage
// chains narrated per codeword and decoded back; the FZevra bulk burst with its OFDM frames decoded;
// the emergency burst; refusals and their log lines.
#include "daemon/tx/tx_fzevra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/tx/lair_tap.h"
#include "daemon/tx/tx_render.h"
#include "tests/support/log_events.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_log.h"

namespace {

// Owns the sample buffer a renderer hands back and releases it with free(). A test that renders
// again into the same burst must free and null samples first, or the earlier buffer is lost.
struct burst {
    float *samples = nullptr;
    size_t count = 0;
    ~burst() { std::free(samples); }
};

// Air blocks whose first byte names them (family 6: HELLO/STRONG) and the rest is seeded.
std::vector<std::array<uint8_t, TX_AIR_LEN>> blocks(size_t n, uint32_t seed) {
    std::vector<std::array<uint8_t, TX_AIR_LEN>> b(n);
    auto bytes = test_random_bytes(n * TX_AIR_LEN, seed);
    for (size_t i = 0; i < n; i++) {
        std::memcpy(b[i].data(), &bytes[i * TX_AIR_LEN], TX_AIR_LEN);
        // The first byte decides the frame name in the log events, so it is fixed while the rest
        // stays random.
        b[i][0] = 0x60;
    }
    return b;
}

// The plan, leads, repeater flag and tap are global to the process, so SetUp puts each into a
// known state and TearDown puts it back for later tests. Plan 1 is the FZevra profile and plan 0
// the FDM one.
class TxFzevra : public ::testing::Test {
protected:
    arena *a = nullptr;
    lair_tap tap;

    void SetUp() override {
        log_events_start();
        channel_plan_select(1);
        tx_render_set_vox_leader_ms(0);
        tx_render_set_fm_repeater(false);
        tx_render_set_fm_repeater_lead_ms(300);
        a = arena_create(4 << 20);
        lair_tap_enable(true);
        lair_tap_begin(&tap);
    }
    void TearDown() override {
        // The tap is ended before its storage is freed, so that no later render can write into a
        // freed tap.
        lair_tap_end();
        lair_tap_free(&tap);
        lair_tap_enable(false);
        channel_plan_select(0);
        tx_render_set_fm_repeater_lead_ms(300);
        tx_render_set_fm_repeater(false);
        tx_render_set_vox_leader_ms(0);
        arena_destroy(a);
    }

    // The carriage blocks of a burst rendered at params p, decoded (first 11 bytes of each block).
    std::vector<uint8_t> decode_carriage(const burst &b, const fzevra_render_params &p, size_t k) {
        fzevra_geom g;
        EXPECT_TRUE(fzevra_geom_init(&g, &p));
        // The carriage decoder expects input that starts after the lead and sync, so p must be the
        // parameters the burst was rendered with. A different lead would shift this cut.
        const size_t from = g.lead_len + g.sync_len;
        std::vector<cf32> in;
        for (size_t i = from; i < b.count; i++) in.push_back({b.samples[i], 0.0f});
        // The cut falls in the middle of the carrier, so the decoder is told the phase there. At
        // 1500 Hz and 12000 samples per second a cycle is 8 samples: a cut at sample 12 is 1.5
        // cycles, which leaves pi. The sum is done in double and reduced before it is narrowed to
        // float.
        const float phase =
            (float)std::fmod((double)from * 2 * M_PI * p.carrier_hz / p.sample_rate, 2 * M_PI);
        std::vector<uint8_t> out(FZEVRA_MAX_BLOCKS * FZEVRA_BLOCK_BYTES);
        // A private arena keeps the decoder's scratch memory out of the fixture's arena.
        arena *d = arena_create(1 << 20);
        size_t n =
            fzevra_carriage_decode_burst(in.data(), in.size(), &p, phase, out.data(), FZEVRA_MAX_BLOCKS, d);
        arena_destroy(d);
        // A non-fatal check, because ASSERT macros cannot be used in a function that returns a
        // value. Callers get n blocks, which may be fewer than k.
        EXPECT_EQ(n, k);
        out.resize(n * FZEVRA_BLOCK_BYTES);
        return out;
    }
};

TEST_F(TxFzevra, LeadsWithRepeaterAndSlowHearer) {
    tx_render_set_fm_repeater(true);
    // A slow hearer needs at least 450 ms, which beats the 300 ms repeater lead. Without one the
    // repeater lead stands.
    EXPECT_EQ(tx_render_listener_lead_ms(true), 450u);
    EXPECT_EQ(tx_render_effective_lead_ms(true), 450u);
    EXPECT_EQ(tx_render_listener_lead_ms(false), 300u);
    EXPECT_EQ(tx_render_effective_lead_ms(false), 300u);
    tx_render_set_fm_repeater_lead_ms(600);  // a long repeater lead is not cut to 450
    EXPECT_EQ(tx_render_listener_lead_ms(true), 600u);

    tx_render_set_fm_repeater(false);
    tx_render_set_vox_leader_ms(600);
    // The effective lead is the longer of the station's own lead and the listener's: 600 against
    // 450 here. With the VOX leader at 100 further down, the listener's 450 wins.
    EXPECT_EQ(tx_render_effective_lead_ms(true), 600u);
    EXPECT_EQ(tx_render_listener_lead_ms(true), 450u);
    // With the repeater off and no slow hearer, the listener asks for nothing; the 600 ms VOX
    // leader counts only as the station's own lead.
    EXPECT_EQ(tx_render_listener_lead_ms(false), 0u);
    EXPECT_EQ(tx_render_own_lead_ms(), 600u);
    fzevra_render_params p;
    tx_render_fzevra_params(&p);
    EXPECT_EQ(p.lead_ms, 600.0f);
    EXPECT_EQ(p.sample_rate, 12000.0f);
    EXPECT_EQ(p.symbol_rate, 1200.0f);
    EXPECT_EQ(p.carrier_hz, 1500.0f);
    tx_render_set_vox_leader_ms(100);
    tx_render_fzevra_params_for(&p, true);
    EXPECT_EQ(p.lead_ms, 450.0f);
}

TEST_F(TxFzevra, LeadsOutsideTheFzevraProfile) {
    channel_plan_select(0);
    tx_render_set_vox_leader_ms(700);
    tx_render_set_fm_repeater(true);
    tx_render_set_fm_repeater_lead_ms(900);
    // Outside the FZevra profile the configured values are kept and stay readable, while each lead
    // that would be applied to a burst reads 0.
    EXPECT_EQ(tx_render_vox_leader_configured_ms(), 700u);
    // The emergency leader ignores the profile. It takes the repeater lead of 900 over the VOX
    // leader of 700 while the repeater is on, and falls back to 700 once it is off.
    EXPECT_EQ(tx_render_fm_emergency_leader_ms(), 900u);
    EXPECT_EQ(tx_render_vox_leader_ms(), 0u);
    EXPECT_EQ(tx_render_own_lead_ms(), 0u);
    EXPECT_EQ(tx_render_listener_lead_ms(true), 0u);
    EXPECT_EQ(tx_render_effective_lead_ms(true), 0u);
    fzevra_render_params p;
    EXPECT_EQ(tx_render_fzevra_params(&p)->lead_ms, 0.0f);
    EXPECT_EQ(tx_render_fzevra_params_for(&p, true)->lead_ms, 0.0f);
    tx_render_set_fm_repeater(false);
    EXPECT_EQ(tx_render_fm_emergency_leader_ms(), 700u);
}

TEST_F(TxFzevra, SettersClamp) {
    // Both leads are held to 0 to 2000 ms: -5 becomes 0 and 2500 becomes 2000.
    tx_render_set_vox_leader_ms(-5);
    EXPECT_EQ(tx_render_vox_leader_configured_ms(), 0u);
    tx_render_set_vox_leader_ms(2500);
    EXPECT_EQ(tx_render_vox_leader_configured_ms(), 2000u);
    // The repeater lead stood at 300, so reading 0 shows that a negative value is stored as 0 and
    // not ignored.
    tx_render_set_fm_repeater_lead_ms(-5);
    EXPECT_EQ(tx_render_fm_repeater_lead_ms(), 0u);
    tx_render_set_fm_repeater_lead_ms(2500);
    EXPECT_EQ(tx_render_fm_repeater_lead_ms(), 2000u);
    tx_render_set_fm_repeater(true);
    EXPECT_TRUE(tx_render_fm_repeater());
}

TEST_F(TxFzevra, ChannelAccessProfileEvent) {
    tx_render_set_vox_leader_ms(250);
    tx_render_log_channel_access_profile(true, "boot");
    // The plan is still FZevra here, so the event's profile follows the flag passed in. With false
    // it also reports VOX off and a leader of 0, although 250 is configured.
    tx_render_log_channel_access_profile(false, "rig");
    auto ev = log_events_named("channel_access_profile");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(log_event_text(ev[0], "profile"), "FZEVRA");
    EXPECT_EQ(log_event_text(ev[0], "source"), "boot");
    EXPECT_NE(ev[0].find("\"vox\":true"), std::string::npos) << ev[0];
    EXPECT_EQ(log_event_int(ev[0], "vox_leader_ms"), 250);
    EXPECT_EQ(log_event_text(ev[1], "profile"), "FDM");
    EXPECT_NE(ev[1].find("\"vox\":false"), std::string::npos) << ev[1];
    EXPECT_EQ(log_event_int(ev[1], "vox_leader_ms"), 0);
}

TEST_F(TxFzevra, ChainNarratesByCodewordAndDecodes) {
    auto b = blocks(4, 1);
    burst out;
    // The cast views the vector of std::array as consecutive rows of TX_AIR_LEN bytes, which holds
    // because the blocks are contiguous in memory.
    ASSERT_EQ(
        render_fzevra_chain(RX_LANE_ANNOUNCE_0, reinterpret_cast<const uint8_t(*)[TX_AIR_LEN]>(b.data()), 4,
                            false, a, &out.samples, &out.count),
        0);
    fzevra_render_params p;
    tx_render_fzevra_params_for(&p, false);
    ASSERT_EQ(out.count, fzevra_carriage_render_samples(4, &p));
    // The length is pinned as a number as well, so a change in the geometry fails here even if the
    // renderer and the length function change together.
    ASSERT_EQ(out.count, 7606u);
    auto ev = log_events_named("tx_frame");
    ASSERT_EQ(ev.size(), 4u);
    // Codewords fill the end of the burst, 3402 samples each. Two of them leave 7606 - 6804 = 802
    // as the start of the first, and the second starts at 4204.
    const int64_t first = 7606 - 2 * 3402;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(log_event_int(ev[i], "seq"), i);
        EXPECT_EQ(log_event_int(ev[i], "n"), 4);
        EXPECT_EQ(log_event_text(ev[i], "frame"), "HELLO/STRONG");
        EXPECT_EQ(log_event_text(ev[i], "ch"), "ANNOUNCE_0");
        // One codeword holds three blocks, so frames 0 to 2 share an offset and frame 3 opens the
        // second codeword. Each event gives the length of the whole codeword, not a share of it.
        EXPECT_EQ(log_event_int(ev[i], "off"), i < 3 ? first : first + 3402) << i;
        EXPECT_EQ(log_event_int(ev[i], "len"), 3402);
        EXPECT_EQ(log_event_text(ev[i], "rate"), "");
    }
    // The tap must record the same frames and offsets as the log events.
    ASSERT_EQ(tap.count.load(), 4u);
    EXPECT_EQ(tap.entries[3].start, (uint32_t)(first + 3402));
    EXPECT_EQ(tap.entries[3].payload_len, 0u);
    auto carriage = log_events_named("tx_fzevra_carriage");
    ASSERT_EQ(carriage.size(), 1u);
    EXPECT_EQ(log_event_int(carriage[0], "frames"), 4);
    EXPECT_EQ(log_event_int(carriage[0], "codewords"), 2);
    EXPECT_EQ(log_event_int(carriage[0], "samples"), 7606);
    EXPECT_EQ(log_event_text(carriage[0], "kind"), "routine");

    auto back = decode_carriage(out, p, 4);
    // Four blocks at 11 decoded bytes each.
    ASSERT_EQ(back.size(), 44u);
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(0, std::memcmp(&back[i * 11], b[i].data(), 11)) << i;
}

TEST_F(TxFzevra, SlowHearerLengthensTheLead) {
    auto b = blocks(1, 2);
    burst plain, slow;
    const auto *frames = reinterpret_cast<const uint8_t(*)[TX_AIR_LEN]>(b.data());
    ASSERT_EQ(render_fzevra_chain(RX_LANE_ANNOUNCE_0, frames, 1, false, a, &plain.samples, &plain.count), 0);
    ASSERT_EQ(render_fzevra_chain(RX_LANE_ANNOUNCE_0, frames, 1, true, a, &slow.samples, &slow.count), 0);
    // With no lead configured the plain burst has none, so the slow one is longer by the full 450
    // ms at 12 samples per millisecond, or 5400 samples.
    EXPECT_EQ(slow.count, plain.count + 450 * 12);
    fzevra_render_params p;
    // The decode needs the slow hearer's parameters too, otherwise it would cut the burst 5400
    // samples too early.
    tx_render_fzevra_params_for(&p, true);
    auto back = decode_carriage(slow, p, 1);
    EXPECT_EQ(0, std::memcmp(back.data(), b[0].data(), 11));
    auto carriage = log_events_named("tx_fzevra_carriage");
    ASSERT_EQ(carriage.size(), 2u);
    EXPECT_NE(carriage[1].find("\"slow_hear_addressee\":true"), std::string::npos) << carriage[1];

    burst one;  // the one-frame form: slow clear
    ASSERT_EQ(render_fzevra_chain_one(RX_LANE_ANNOUNCE_0, b[0].data(), a, &one.samples, &one.count), 0);
    EXPECT_EQ(one.count, plain.count);
}

TEST_F(TxFzevra, ChainRefusals) {
    auto b = blocks(17, 3);
    const auto *frames = reinterpret_cast<const uint8_t(*)[TX_AIR_LEN]>(b.data());
    burst out;
    // Takes any error already logged, so that the next take returns only the one this test causes.
    test_log_take(LOG_ERROR);
    EXPECT_EQ(render_fzevra_chain(RX_LANE_ANNOUNCE_0, frames, 17, false, a, &out.samples, &out.count), -1);
    EXPECT_EQ(test_log_take(LOG_ERROR),
              "tx_render(fzevra): chain of 17 frames exceeds the 16-frame carriage burst -- refusing to "
              "render (the "
              "RX window cannot carry it)");
    EXPECT_EQ(out.samples, nullptr);
    EXPECT_EQ(render_fzevra_chain(RX_LANE_ANNOUNCE_0, frames, 16, false, a, &out.samples, &out.count), 0);
    // Freed and nulled by hand because the next calls use the same burst and its destructor frees
    // whatever pointer is left.
    std::free(out.samples);
    out.samples = nullptr;
    EXPECT_EQ(render_fzevra_chain(RX_LANE_ANNOUNCE_1, frames, 1, false, a, &out.samples, &out.count), -1);
    EXPECT_EQ(test_log_take(LOG_ERROR),
              "tx_render(fzevra): channel 2 is not the FZEVRA carriage slot (pick folded wrong?)");
    channel_plan_select(0);  // in the FDM plan no slot carries FZevra
    EXPECT_EQ(render_fzevra_chain(RX_LANE_ANNOUNCE_0, frames, 1, false, a, &out.samples, &out.count), -1);
    // The 16-frame render had set a count, so 0 here shows that a refusal clears it.
    EXPECT_EQ(out.count, 0u);
}

// Adds a whole bulk transmission to the fixture. tx points into payload, which lives as long as
// the test object.
struct TxFzevraBulk : TxFzevra {
    std::vector<uint8_t> payload = test_random_bytes(5000, 9);
    tx_transmission tx{};
    void make(const std::vector<int> &rungs) {
        auto b = blocks(3, 4);
        std::memcpy(tx.identity_air, b[0].data(), TX_AIR_LEN);
        // First bytes 0x00 and 0x21 make these two blocks narrate as PRESENCE/BEACON and
        // BULK/OPENER.
        tx.identity_air[0] = 0x00;
        std::memcpy(tx.opener_air, b[1].data(), TX_AIR_LEN);
        tx.opener_air[0] = 0x21;
        tx.extra.hello_count = 5;  // counts as 3
        for (int i = 0; i < 3; i++) std::memcpy(tx.extra.hello_air[i], b[2].data(), TX_AIR_LEN);
        tx.payload = payload.data();
        tx.payload_len = (uint32_t)payload.size();
        uint32_t off = 0;
        // Starting again from 0 lets a test call make() twice, as the refusal test does.
        tx.plan.frame_count = 0;
        for (int r : rungs) {
            // Frames are laid end to end, 600 bytes at rung 0 and 1000 at the others. {0, 2}
            // covers bytes 0 to 600 and 600 to 1600.
            const uint32_t cap = r == 0 ? 600 : 1000;
            tx.plan.frames[tx.plan.frame_count++] = {.rung = r, .offset = off, .capacity = cap};
            off += cap;
        }
    }
};

TEST_F(TxFzevraBulk, ControlChainGapAndOfdmFrames) {
    make({0, 2});
    burst out;
    ASSERT_EQ(render_fzevra_bulk_burst(&tx, RX_LANE_ANNOUNCE_0, a, &out.samples, &out.count), 0);
    fzevra_render_params p;
    tx_render_fzevra_params_for(&p, false);
    const size_t chain = fzevra_carriage_render_samples(5, &p);  // identity, 3 hellos, opener
    // The burst is the control chain, a gap of 2400 samples (200 ms), then one OFDM frame per plan
    // entry. Frame length depends on the rung: 33552 samples at rung 0 and 22464 at rung 2.
    ASSERT_EQ(out.count, chain + 2400 + 33552 + 22464);
    for (size_t i = chain; i < chain + 2400; i++) ASSERT_EQ(out.samples[i], 0.0f);
    auto ev = log_events_named("tx_frame");
    ASSERT_EQ(ev.size(), 7u);
    EXPECT_EQ(log_event_text(ev[0], "frame"), "PRESENCE/BEACON");
    EXPECT_EQ(log_event_text(ev[4], "frame"), "BULK/OPENER");
    EXPECT_EQ(log_event_int(ev[4], "n"), 5);
    // Sequence numbers run on from the chain into the OFDM frames. The chain's events count only
    // its own 5 frames, while the OFDM events count all 7.
    EXPECT_EQ(log_event_int(ev[5], "seq"), 5);
    EXPECT_EQ(log_event_int(ev[5], "n"), 7);
    EXPECT_EQ(log_event_text(ev[5], "ch"), "BULK");
    EXPECT_EQ(log_event_text(ev[5], "rate"), "qpsk_1_2");
    EXPECT_EQ(log_event_int(ev[5], "off"), (int64_t)(chain + 2400));
    EXPECT_EQ(log_event_int(ev[5], "len"), 33552);
    EXPECT_EQ(log_event_text(ev[6], "rate"), "8psk_5_6");
    EXPECT_EQ(log_event_int(ev[6], "off"), (int64_t)(chain + 2400 + 33552));
    EXPECT_EQ(tap.entries[6].lane, RX_LANE_BULK);
    auto ofdm = log_events_named("tx_fzevra_ofdm");
    ASSERT_EQ(ofdm.size(), 1u);
    EXPECT_EQ(log_event_int(ofdm[0], "frames"), 2);
    EXPECT_EQ(log_event_int(ofdm[0], "ctrl_frames"), 5);
    EXPECT_EQ(log_event_int(ofdm[0], "samples"), (int64_t)out.count);

    // The second OFDM frame decodes back to its slice of the payload.
    fzevra_ofdm_params op;
    fzevra_ofdm_params_default(&op, 0);
    std::vector<cf32> in;
    for (size_t i = chain + 2400 + 33552; i < out.count; i++) in.push_back({out.samples[i], 0.0f});
    // The buffer has 8 bytes to spare, and n then trims it to what was really decoded before the
    // comparison.
    std::vector<uint8_t> back(1008);
    size_t n = 0;
    int32_t rung = -1;
    // The rendered samples are heap memory owned by the burst, so resetting the arena for the
    // decoder does not touch them.
    arena_reset(a);
    ASSERT_TRUE(
        fzevra_ofdm_decode_frame(in.data(), in.size(), 2, -1, &op, back.data(), back.size(), &n, &rung, a));
    back.resize(n);
    EXPECT_EQ(back, std::vector<uint8_t>(payload.begin() + 600, payload.begin() + 1600));
}

TEST_F(TxFzevraBulk, SixFramesRefusedAfterTheChain) {
    // Six rung 0 frames need 3600 of the 5000 payload bytes, so the refusal comes from the frame
    // count and not from the payload length.
    make({0, 0, 0, 0, 0, 0});
    burst out;
    test_log_take(LOG_ERROR);
    EXPECT_EQ(render_fzevra_bulk_burst(&tx, RX_LANE_ANNOUNCE_0, a, &out.samples, &out.count), -1);
    EXPECT_EQ(test_log_take(LOG_ERROR),
              "tx_render(fm-bulk): 6 frames exceeds the 5-frame segment (policy cap drifted?)");
    // Although the chain was already rendered, a refusal hands out no partial burst.
    EXPECT_EQ(out.samples, nullptr);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(log_events_named("tx_fzevra_carriage").size(), 1u);  // the chain was rendered first
    // A frame past the payload is never read.
    make({0});
    tx.plan.frames[0].capacity = 9999;
    EXPECT_EQ(render_fzevra_bulk_burst(&tx, RX_LANE_ANNOUNCE_0, a, &out.samples, &out.count), -1);
}

TEST_F(TxFzevra, EmergencyBurst) {
    auto frames = test_random_bytes(44, 5);
    burst out;
    // An emergency burst is a single codeword, so it takes at most three 11-byte frames and a
    // fourth is refused.
    EXPECT_EQ(tx_render_fm_emergency(frames.data(), 4, a, &out.samples, &out.count), -1);
    auto failed = log_events_named("tx_emergency_fm_render_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(log_event_int(failed[0], "frames"), 4);
    EXPECT_EQ(log_event_int(failed[0], "status"), -1);

    tx_render_set_vox_leader_ms(100);
    tx_render_set_fm_repeater(true);  // the repeater lead (300) is the longer one
    ASSERT_EQ(tx_render_fm_emergency(frames.data(), 3, a, &out.samples, &out.count), 0);
    // The parameters are written out by hand as 12000 samples/s, 1200 symbols/s, a 1500 Hz carrier
    // and a 300 ms lead, to check the lead the renderer chose. The emergency variant is then
    // derived from them.
    fzevra_render_params p{12000.0f, 1200.0f, 1500.0f, 300.0f}, ep;
    fzevra_emergency_carriage_params(&ep, &p);
    // One block is enough to work out the length, because one to three blocks fill the same single
    // codeword.
    ASSERT_EQ(out.count, fzevra_carriage_render_samples(1, &ep));
    auto ev = log_events_named("tx_frame");
    ASSERT_EQ(ev.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(log_event_text(ev[i], "frame"), "EMERG");
        EXPECT_EQ(log_event_text(ev[i], "ch"), "ANNOUNCE_0");
        // All three frames share the one codeword, which is the last 3402 samples of the burst.
        EXPECT_EQ(log_event_int(ev[i], "off"), (int64_t)(out.count - 3402));
        EXPECT_EQ(log_event_int(ev[i], "n"), 3);
    }
    auto carriage = log_events_named("tx_fzevra_carriage");
    ASSERT_EQ(carriage.size(), 1u);
    EXPECT_EQ(log_event_text(carriage[0], "kind"), "emergency");
    EXPECT_EQ(log_event_int(carriage[0], "codewords"), 1);

    // The emergency kind comes back with the frames.
    fzevra_geom g;
    ASSERT_TRUE(fzevra_geom_init(&g, &ep));
    const size_t from = g.lead_len + g.sync_len;
    std::vector<cf32> in;
    for (size_t i = from; i < out.count; i++) in.push_back({out.samples[i], 0.0f});
    // The same cut and carrier phase as in decode_carriage(), done here because this test needs
    // the decode call that also reports the emergency kind.
    const float phase = (float)std::fmod((double)from * 2 * M_PI * ep.carrier_hz / 12000.0, 2 * M_PI);
    std::vector<uint8_t> back(33);
    uint8_t emergency = 0;
    arena_reset(a);
    ASSERT_EQ(
        fzevra_carriage_decode_burst_kind(in.data(), in.size(), &ep, phase, back.data(), 3, a, &emergency),
        3u);
    EXPECT_EQ(emergency, 1);
    EXPECT_EQ(back, std::vector<uint8_t>(frames.begin(), frames.begin() + 33));

    channel_plan_select(0);  // only under the FZevra profile
    std::free(out.samples);
    out.samples = nullptr;
    EXPECT_EQ(tx_render_fm_emergency(frames.data(), 1, a, &out.samples, &out.count), -1);
    // A missing count pointer is answered with -1 as well.
    EXPECT_EQ(tx_render_fm_emergency(frames.data(), 1, a, &out.samples, nullptr), -1);
}

}  // namespace
