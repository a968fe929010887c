/*
 * Checks how an OFDM parameter record is derived from sample rate, spacing and carrier count, and
 * how the setters change it. Most tests pass no arena, since geometry, pilot lists and the
 * modulation map live in the record itself; only those on buffers need one. Enabling the
 * interleaver comes after the pilot and modulation settings, as it turns them into block and
 * transform sizes. Bad arguments must leave either an empty record or the previous settings.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/arena.h"
#include "daemon/modem/ofdm.h"

namespace {

// Returns the pilots of symbol t and checks along the way that pilots and data carriers together
// add up to the carrier count.
std::vector<int32_t> pilots_of(const ofdm_params &p, uint64_t t) {
    int32_t pil[OFDM_MAX_PILOTS], dat[OFDM_MAX_CARRIERS], np = 0, nd = 0;
    ofdm_symbol_layout(&p, t, pil, &np, dat, &nd);
    EXPECT_EQ(np + nd, p.carrier_count);
    return std::vector<int32_t>(pil, pil + np);
}

TEST(OfdmParams, BulkRecordGeometryPilotsAndDataList) {
    ofdm_params p = ofdm_params_init(12000, 50, 28, nullptr);
    EXPECT_EQ(p.fft_len, 256u);
    EXPECT_EQ(p.cp_len, 96u);
    EXPECT_EQ(p.pilot_count, 4);
    EXPECT_EQ(std::vector<int32_t>(p.pilot_carriers, p.pilot_carriers + 4),
              (std::vector<int32_t>{3, 10, 17, 24}));
    std::vector<int32_t> want;
    for (int i = 0; i < 28; i++) {
        if (i != 3 && i != 10 && i != 17 && i != 24) want.push_back(i);
    }
    EXPECT_EQ(std::vector<int32_t>(p.data_carriers, p.data_carriers + p.data_count), want);
    EXPECT_EQ(p.scattered, 1);
    EXPECT_EQ(p.window_advance_on, 1);
    EXPECT_FLOAT_EQ(p.centre_hz, 2200.0f);
    EXPECT_EQ(p.sym_in, nullptr);  // no arena, no buffers
    EXPECT_EQ(ofdm_params_init(12000, 50, 30, nullptr).scattered, 0);
}

TEST(OfdmParams, TransformLengthFromSpacingAndRefusedCounts) {
    struct Case {
        float spacing;
        int32_t carriers;
        uint64_t n, cp;
    } cases[] = {
        {12000.0f / 128.0f, 28, 128, 32},
        {12000.0f / 129.5f, 28, 256, 96},
        {12000.0f / 600.0f, 28, 1024, 256},
        {12000.0f / 32.0f, 30, 32, 8},  // N - 2 carriers still fit
        {12000.0f / 32.0f, 31, 0, 0},   // beyond N - 2: empty record
        {50.0f, 65, 0, 0},              // beyond the tables
        {50.0f, -1, 0, 0},
        {12000.0f, 0, 0, 0},  // r = 1: N 1 holds no carrier
    };
    for (const Case &c : cases) {
        ofdm_params p = ofdm_params_init(12000, c.spacing, c.carriers, nullptr);
        EXPECT_EQ(p.fft_len, c.n) << c.spacing << " " << c.carriers;
        EXPECT_EQ(p.cp_len, c.cp) << c.spacing << " " << c.carriers;
        if (c.n == 0) {
            EXPECT_EQ(p.carrier_count, 0);
        }
    }
    // 126 carriers pass the N - 2 test but not the 64-entry tables.
    EXPECT_EQ(ofdm_params_init(12000, 12000.0f / 128.0f, 126, nullptr).fft_len, 0u);
}

TEST(OfdmParams, FzevraGeometry) {
    ofdm_params p = ofdm_params_init_fzevra_geom(12000, 24, 16, 1600, false, nullptr);
    EXPECT_EQ(p.fft_len, 128u);
    EXPECT_EQ(p.cp_len, 16u);
    EXPECT_FLOAT_EQ(p.symbol_rate, 12000.0f / 144.0f);
    // 24 carriers at 12000 / 128 = 93.75 Hz span 2250 Hz, so the band reaches 1125 Hz to either
    // side of 1600. The flat part begins 20 Hz further in.
    EXPECT_FLOAT_EQ(p.band_lo, 475.0f);
    EXPECT_FLOAT_EQ(p.band_lo_flat, 495.0f);
    EXPECT_FLOAT_EQ(p.band_hi_flat, 2705.0f);
    EXPECT_FLOAT_EQ(p.band_hi, 2725.0f);
    EXPECT_EQ(p.scattered, 0);
    EXPECT_EQ(p.window_advance_on, 0);
    // A prefix of 0 asks for the default, a quarter of the transform: 128 / 4 = 32.
    EXPECT_EQ(ofdm_params_init_fzevra_geom(12000, 24, 0, 1600, true, nullptr).cp_len, 32u);
    EXPECT_EQ(ofdm_params_init_fzevra_geom(12000, 24, 0, 1600, true, nullptr).scattered, 1);
    EXPECT_FLOAT_EQ(ofdm_params_init_fzevra(12000, 24, 0, nullptr).centre_hz, 1500.0f);
}

TEST(OfdmParams, PilotCountRefusesOutOfRangeAndScattersOnlyWhenEven) {
    ofdm_params p = ofdm_params_init(12000, 50, 28, nullptr);
    // A copy of the whole record, so the refused counts 9 and 1 can be shown to leave the pilot
    // list untouched.
    ofdm_params before = p;
    ofdm_set_pilot_count(&p, 9, true);
    ofdm_set_pilot_count(&p, 1, true);
    ofdm_set_pilot_count(nullptr, 4, true);
    EXPECT_EQ(std::vector<int32_t>(p.pilot_carriers, p.pilot_carriers + 8),
              std::vector<int32_t>(before.pilot_carriers, before.pilot_carriers + 8));
    EXPECT_EQ(p.pilot_count, 4);
    ofdm_set_pilot_count(&p, 5, true);
    // The step is 28 / 5 = 5 in whole numbers and the first pilot is at 5 / 2 = 2. Five steps of 5
    // cover only 25 carriers, so the pilots stay fixed although scattering was asked for.
    EXPECT_EQ(std::vector<int32_t>(p.pilot_carriers, p.pilot_carriers + 5),
              (std::vector<int32_t>{2, 7, 12, 17, 22}));
    EXPECT_EQ(p.data_count, 23);
    EXPECT_EQ(p.scattered, 0);  // 5 * 5 != 28
}

TEST(OfdmParams, ScatteredLayoutMovesOneCarrierPerSymbol) {
    ofdm_params bulk = ofdm_params_init(12000, 50, 28, nullptr);
    EXPECT_EQ(pilots_of(bulk, 0), (std::vector<int32_t>{3, 10, 17, 24}));
    EXPECT_EQ(pilots_of(bulk, 1), (std::vector<int32_t>{4, 11, 18, 25}));
    // The pilots start at (3 + t) mod 7 and repeat every 7 carriers. Symbol 4 wraps to 0, and
    // symbol 7 is back at the layout of symbol 0. The second geometry does the same with (4 + t)
    // mod 8.
    EXPECT_EQ(pilots_of(bulk, 4), (std::vector<int32_t>{0, 7, 14, 21}));
    EXPECT_EQ(pilots_of(bulk, 7), (std::vector<int32_t>{3, 10, 17, 24}));
    ofdm_params fz = ofdm_params_init_fzevra_geom(12000, 24, 16, 1600, true, nullptr);
    ofdm_set_pilot_count(&fz, 3, true);
    EXPECT_EQ(pilots_of(fz, 0), (std::vector<int32_t>{4, 12, 20}));
    EXPECT_EQ(pilots_of(fz, 4), (std::vector<int32_t>{0, 8, 16}));
    EXPECT_EQ(pilots_of(fz, 8), (std::vector<int32_t>{4, 12, 20}));
    fz.scattered = 0;  // fixed layout: the record's own lists
    EXPECT_EQ(pilots_of(fz, 5), (std::vector<int32_t>{4, 12, 20}));
}

TEST(OfdmParams, ModulationMapIgnoresBadCarriersAndCodes) {
    ofdm_params p = ofdm_params_init(12000, 50, 28, nullptr);
    ofdm_set_carrier_modulation(&p, 5, OFDM_MOD_16QAM);
    ofdm_set_carrier_modulation(&p, 28, OFDM_MOD_8PSK);
    ofdm_set_carrier_modulation(&p, -1, OFDM_MOD_8PSK);
    testing::internal::CaptureStderr();
    // An unsupported code must leave the carrier at its old modulation as well as print the
    // warning.
    ofdm_set_carrier_modulation(&p, 6, 3);
    ofdm_set_uniform_data_modulation(&p, 7);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.carrier_mod[5], (uint32_t)OFDM_MOD_16QAM);
    EXPECT_EQ(p.carrier_mod[6], (uint32_t)OFDM_MOD_QPSK);
    // Index 28 is the first past the carriers in use but still inside the table, so a missing
    // range check would show here.
    EXPECT_EQ(p.carrier_mod[28], 0u);
    const std::string line = "[OFDM] Warning: only QPSK, 8PSK and 16QAM modulation supported\n";
    size_t count = 0;
    // Moves on by one character after each hit, so every occurrence of the warning is counted.
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) count++;
    EXPECT_EQ(count, 1u + 24u);  // once for the carrier, once per data carrier
    ofdm_set_uniform_data_modulation(&p, OFDM_MOD_8PSK);
    EXPECT_EQ(p.carrier_mod[5], (uint32_t)OFDM_MOD_8PSK);
    EXPECT_EQ(p.carrier_mod[3], (uint32_t)OFDM_MOD_QPSK);  // a pilot keeps its code
}

TEST(OfdmParams, InterleaverBlockSizes) {
    arena *a = arena_create(0);
    struct Case {
        const char *name;
        ofdm_params p;
        uint64_t codeword;
        int32_t d, e;
        uint64_t block, l;
    } cases[] = {
        {"bulk encoder", ofdm_params_init(12000, 50, 28, a), 9720, 48, 203, 9744, 131072},
        {"bulk decoder", ofdm_params_init(12000, 50, 28, a), 9744, 48, 203, 9744, 131072},
        {"fzevra qpsk", ofdm_params_init_fzevra_geom(12000, 24, 16, 1600, true, a), 9720, 42, 232, 9744,
         65536},
        {"fzevra 8psk", ofdm_params_init_fzevra_geom(12000, 24, 16, 1600, true, a), 9720, 63, 155, 9765,
         32768},
    };
    for (Case &c : cases) {
        if (c.p.fft_len == 128) ofdm_set_pilot_count(&c.p, 3, true);
        // 63 bits a symbol marks the 8PSK case, whose modulation has to be set before the
        // interleaver computes its sizes.
        if (c.d == 63) {
            for (int k = 0; k < 24; k++) ofdm_set_carrier_modulation(&c.p, k, OFDM_MOD_8PSK);
        }
        ofdm_enable_bit_interleaver(&c.p, c.codeword);
        EXPECT_EQ(c.p.bits_per_symbol, c.d) << c.name;
        EXPECT_EQ(c.p.symbols_per_block, c.e) << c.name;
        EXPECT_EQ(c.p.block_bits, c.block) << c.name;
        EXPECT_EQ(c.p.burst_fft_len, c.l) << c.name;
        EXPECT_EQ(c.p.half_spectrum_len, c.l / 2 + 1) << c.name;
        EXPECT_NE(c.p.burst_b, nullptr) << c.name;
        EXPECT_NE(c.p.llr_scratch, nullptr) << c.name;
    }
    // Freeing the record clears its buffer pointers. The arena must still exist at this point and
    // is destroyed afterwards.
    ofdm_params_free(&cases[0].p);
    EXPECT_EQ(cases[0].p.burst_a, nullptr);
    arena_destroy(a);
}

TEST(OfdmParams, DeinterleaveInvertsTheAirOrder) {
    ofdm_params p = ofdm_params_init(12000, 50, 28, nullptr);
    ofdm_enable_bit_interleaver(&p, 9720);
    ASSERT_EQ(p.interleave_step, 2);
    const int64_t d = p.bits_per_symbol, e = p.symbols_per_block;
    // Air position of codeword bit i*e + j is symbol j, bit (i + 2j) mod d.
    std::vector<float> air(p.block_bits), cw(p.block_bits, -1.0f);
    for (int64_t i = 0; i < d; i++) {
        // Each air position holds the index of its codeword bit. For i = 47 and j = 1, bit 47 *
        // 203 + 1 = 9542 goes to position 48 + (47 + 2) mod 48 = 49. Neighbouring codeword bits
        // thus travel in different symbols, and floats hold these small indices exactly.
        for (int64_t j = 0; j < e; j++) air[j * d + (i + j * 2) % d] = (float)(i * e + j);
    }
    ofdm_deinterleave_llrs(&p, air.data(), cw.data());
    for (size_t k = 0; k < cw.size(); k++) ASSERT_EQ(cw[k], (float)k);
}

}  // namespace
