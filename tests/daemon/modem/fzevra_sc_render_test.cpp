// FZevra single-carrier carriage: geometry, count byte, timing helpers and the rendered audio.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/fzevra_sc.h"

namespace {

// Burst geometry, the count byte, the parameter checks and the rendered waveform are tested on the
// transmit side, without decoding anything. The shared parameters give 10 samples per symbol, and
// a burst is an optional lead-in, an 802-sample sync and one 3402-sample slot for every three
// blocks begun. The expected lengths in all tests follow from that sum. Rendered samples are
// compared with a directly computed carrier, with mean power per segment and with the separately
// generated sync template.
fzevra_render_params params(float lead_ms = 0.0f) { return {12000.0f, 1200.0f, 1500.0f, lead_ms}; }

struct FzevraScRender : ::testing::Test {
    arena *a = arena_create(1 << 20);
    ~FzevraScRender() override { arena_destroy(a); }
};

TEST(FzevraScGeometry, SampleCountsByBlockCount) {
    // Four blocks need two slots, so the burst has 802 + 2 * 3402 = 7606 samples and the span,
    // which leaves out the sync, has 6804. Block counts 0 and 17 lie outside the range 1 to 16 and
    // give 0.
    const struct {
        size_t k;
        size_t samples;
        size_t span;
    } rows[] = {
        {1, 4204, 3402}, {3, 4204, 3402}, {4, 7606, 6804}, {16, 21214, 20412}, {0, 0, 0}, {17, 0, 0},
    };
    auto p = params();
    for (const auto &r : rows) {
        EXPECT_EQ(fzevra_carriage_render_samples(r.k, &p), r.samples) << r.k;
        EXPECT_EQ(fzevra_carriage_span_from_sync(r.k, &p), r.span) << r.k;
    }
    EXPECT_NEAR(fzevra_carriage_air_ms(1, &p), 350.33f, 0.01f);
    EXPECT_EQ(fzevra_carriage_dispatch_ms(1, &p), 350u);
    // The dispatch time counts slots, not blocks, and drops the fraction: six slots are 21214
    // samples or 1767.8 ms, giving 1767. Zero and seven slots are out of range and give 0.
    EXPECT_EQ(fzevra_carriage_dispatch_ms(6, &p), 1767u);
    EXPECT_EQ(fzevra_carriage_dispatch_ms(0, &p), 0u);
    EXPECT_EQ(fzevra_carriage_dispatch_ms(7, &p), 0u);
    EXPECT_EQ(fzevra_carriage_codeword_stride(&p), 3402u);
    EXPECT_EQ(fzevra_carriage_payload_offset(&p), 0u);
}

TEST(FzevraScGeometry, LeadInIsClamped) {
    const struct {
        float ms;
        uint64_t samples;
    } rows[] = {{0, 0}, {250, 3000}, {3000, 24000}, {-5, 0}, {NAN, 0}};
    for (const auto &r : rows) {
        auto p = params(r.ms);
        fzevra_geom g;
        ASSERT_TRUE(fzevra_geom_init(&g, &p));
        EXPECT_EQ(g.lead_len, r.samples) << r.ms;
        EXPECT_EQ(fzevra_carriage_render_samples(1, &p), r.samples + 4204);
    }
}

TEST(FzevraScGeometry, BadRatesMakeEveryFunctionFail) {
    // The rates fail by being zero, negative, not finite or, with 30000 symbols at 12000 samples a
    // second, by leaving less than one sample per symbol. Unlike a bad lead-in, a bad rate is
    // refused and not clamped.
    const fzevra_render_params bad[] = {
        {12000.0f, 30000.0f, 1500.0f, 0}, {12000.0f, 0.0f, 1500.0f, 0}, {0.0f, 1200.0f, 1500.0f, 0},
        {12000.0f, -1200.0f, 1500.0f, 0}, {12000.0f, NAN, 1500.0f, 0},  {INFINITY, 1200.0f, 1500.0f, 0},
    };
    arena *a = arena_create(0);
    // Both buffers are larger than a valid one-block burst or sync needs, so the zeros below are
    // due to the rates and not to missing room.
    std::vector<float> out(30000);
    std::vector<cf32> tpl(2000);
    uint8_t blocks[11] = {};
    for (const auto &p : bad) {
        fzevra_geom g;
        EXPECT_FALSE(fzevra_geom_init(&g, &p));
        EXPECT_EQ(fzevra_carriage_render_samples(1, &p), 0u);
        EXPECT_EQ(fzevra_carriage_air_ms(1, &p), 0.0f);
        EXPECT_EQ(fzevra_carriage_span_from_sync(1, &p), 0u);
        EXPECT_EQ(fzevra_carriage_dispatch_ms(1, &p), 0u);
        EXPECT_EQ(fzevra_carriage_codeword_stride(&p), 0u);
        EXPECT_EQ(fzevra_carriage_render(blocks, 1, &p, out.data(), out.size(), a), 0u);
        EXPECT_EQ(fzevra_sync_generate(&p, tpl.data(), tpl.size()), 0u);
    }
    arena_destroy(a);
}

TEST(FzevraScCountByte, PackAndUnpack) {
    // The slot count sits in the top three bits and the block count in the lowest two: 2 << 5 | 3
    // is 0x43.
    EXPECT_EQ(fzevra_count_byte_pack(2, 3), 0x43);
    EXPECT_EQ(fzevra_count_byte_pack(2, 2), 0x42);
    const struct {
        uint8_t byte;
        bool ok;
        unsigned slots, blocks;
    } rows[] = {
        {0x21, true, 1, 1},  {0x20, true, 1, 0},  {0xC3, true, 6, 3},
        {0x43, true, 2, 3},  {0xE1, false, 0, 0},  // 7 slots
        {0x24, false, 0, 0},                       // bit 2 set
        {0x30, false, 0, 0},                       // bit 4 set
        {0x01, false, 0, 0},                       // slot field 0
    };
    for (const auto &r : rows) {
        // The value 99 lies outside both fields. A rejected byte must leave it in place, so
        // callers may not use the outputs after a false return.
        unsigned s = 99, b = 99;
        EXPECT_EQ(fzevra_count_byte_unpack(r.byte, &s, &b), r.ok) << (int)r.byte;
        EXPECT_EQ(s, r.ok ? r.slots : 99u);
        EXPECT_EQ(b, r.ok ? r.blocks : 99u);
    }
    EXPECT_TRUE(fzevra_count_byte_unpack(0x21, nullptr, nullptr));
}

TEST(FzevraScGeometry, EmergencyParametersKeepAllButTheSymbolRate) {
    const fzevra_render_params in = {12000.0f, 600.0f, 1700.0f, 120.0f};
    fzevra_render_params out = {};
    EXPECT_EQ(fzevra_emergency_carriage_params(&out, &in), &out);
    EXPECT_EQ(out.sample_rate, 12000.0f);
    // The 600 baud passed in is replaced by 1200, whatever rate the normal carriage uses.
    EXPECT_EQ(out.symbol_rate, 1200.0f);
    EXPECT_EQ(out.carrier_hz, 1700.0f);
    EXPECT_EQ(out.lead_ms, 120.0f);
}

TEST_F(FzevraScRender, RenderRefusesBadArguments) {
    auto p = params();
    std::vector<uint8_t> blocks(16 * 11, 0x5A);
    std::vector<float> out(30000);
    EXPECT_EQ(fzevra_carriage_render(blocks.data(), 0, &p, out.data(), out.size(), a), 0u);
    EXPECT_EQ(fzevra_carriage_render(blocks.data(), 17, &p, out.data(), out.size(), a), 0u);
    EXPECT_EQ(fzevra_carriage_render(nullptr, 1, &p, out.data(), out.size(), a), 0u);
    EXPECT_EQ(fzevra_carriage_render(blocks.data(), 1, &p, nullptr, out.size(), a), 0u);
    EXPECT_EQ(fzevra_carriage_render(blocks.data(), 1, &p, out.data(), out.size(), nullptr), 0u);
    // Two slots need 7606 samples. With one fewer the render returns 0 rather than a shortened
    // burst.
    EXPECT_EQ(fzevra_carriage_render(blocks.data(), 4, &p, out.data(), 7605, a), 0u);
    EXPECT_EQ(fzevra_carriage_render(blocks.data(), 4, &p, out.data(), 7606, a), 7606u);
    // An emergency burst is limited to one slot, so three blocks are the most it takes and four
    // are refused.
    EXPECT_EQ(fzevra_carriage_render_emergency(blocks.data(), 4, &p, out.data(), out.size(), a), 0u);
    EXPECT_EQ(fzevra_carriage_render_emergency(blocks.data(), 3, &p, out.data(), out.size(), a), 4204u);
}

TEST_F(FzevraScRender, RenderedBurstHasItsLeadInAndSegmentPower) {
    auto p = params(250.0f);
    std::vector<uint8_t> blocks(5 * 11);
    for (size_t i = 0; i < blocks.size(); i++) blocks[i] = (uint8_t)(i * 37 + 1);
    // The filler 99 is far above the signal's level, so out[n] still holding it shows that the
    // render stopped at its returned length.
    std::vector<float> out(20000, 99.0f);
    const size_t n = fzevra_carriage_render(blocks.data(), 5, &p, out.data(), out.size(), a);
    ASSERT_EQ(n, 3000u + 802 + 2 * 3402);
    EXPECT_EQ(out[0], 0.0f);  // faded in from zero
    EXPECT_NEAR(out[30], 0.5f * std::cos(2 * M_PI * 1500.0 * 30 / 12000.0), 1e-5);
    // Sample 200 is past the fade and falls on exactly 25 carrier turns, so the expected value is
    // 1.
    EXPECT_NEAR(out[200], std::cos(2 * M_PI * 1500.0 * 200 / 12000.0), 1e-5);
    // Each segment carries a mean power of about 0.5 and the output holds nothing else.
    auto power = [&](size_t from, size_t len) {
        double s = 0;
        for (size_t i = from; i < from + len; i++) s += (double)out[i] * out[i];
        return s / (double)len;
    };
    // The fade covers the first 60 samples and is left out here, as it would pull the mean below
    // the 0.5 of a full-scale cosine. The other segments start at 3000, 3802 and 7204, each one
    // the previous start plus its length.
    EXPECT_NEAR(power(60, 2940), 0.5, 0.02);
    EXPECT_NEAR(power(3000, 802), 0.5, 0.1);
    EXPECT_NEAR(power(3802, 3402), 0.5, 0.05);
    EXPECT_NEAR(power(7204, 3402), 0.5, 0.05);
    EXPECT_EQ(out[n], 99.0f);
    for (size_t i = 0; i < n; i++) ASSERT_TRUE(std::isfinite(out[i]));
}

TEST_F(FzevraScRender, ShortLeadFadesOverHalfItsLength) {
    auto p = params(100.0f / 12.0f);  // 100 samples
    std::vector<uint8_t> blocks(11, 1);
    std::vector<float> out(5000);
    ASSERT_EQ(fzevra_carriage_render(blocks.data(), 1, &p, out.data(), out.size(), a), 4304u);
    const double th = 2 * M_PI * 1500.0 * 25 / 12000.0;
    // A lead of 100 samples is faded in over its first 50. At sample 25 the raised cosine stands
    // at 0.5 and the carrier at 3.125 turns, so the value is 0.5 * 0.707 = 0.354.
    EXPECT_NEAR(out[25], 0.5 * (1 - std::cos(M_PI * 25 / 50)) * std::cos(th), 1e-5);
    EXPECT_NEAR(out[50], std::cos(2 * M_PI * 1500.0 * 50 / 12000.0), 1e-5);
}

TEST(FzevraScSync, TemplateMatchesTheRenderedSync) {
    auto p = params();
    std::vector<cf32> tpl(802);
    // A buffer one sample short yields 0, not a cut template.
    EXPECT_EQ(fzevra_sync_generate(&p, tpl.data(), 801), 0u);
    ASSERT_EQ(fzevra_sync_generate(&p, tpl.data(), tpl.size()), 802u);
    arena *a = arena_create(0);
    std::vector<float> out(4204);
    uint8_t block[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_EQ(fzevra_carriage_render(block, 1, &p, out.data(), out.size(), a), 4204u);
    // Without lead-in the sync begins at out[0], so both arrays line up index by index. The audio
    // is real, hence only the template's real part is compared.
    for (size_t i = 0; i < 802; i++) ASSERT_NEAR(out[i], tpl[i].re, 1e-4) << i;
    arena_destroy(a);
}

}  // namespace
