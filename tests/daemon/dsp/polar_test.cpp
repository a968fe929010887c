// Short polar codes: worked examples of the fixed codes, construction, decoding and fits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemon/dsp/polar.h"
#include "daemon/dsp/polar_internal.h"

namespace {

// Lower-case digits, high nibble first, so results can be compared directly with the expected
// strings.
std::string hex(const uint8_t *b, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

// Reads two digits per byte. A trailing odd digit is dropped, and std::stoi throws on a pair such
// as "zz".
std::vector<uint8_t> unhex(const std::string &s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
    return v;
}

// Air bits of a block as LLRs of +-a.
void bits_to_llrs(const uint8_t *bits, float a, float *llr) {
    for (int i = 0; i < POLAR_SHORT_E; ++i) llr[i] = bits[i] ? -a : a;
}

// BPSK over AWGN at the given Eb/N0 (dB) for 88 data bits in 184 coded bits.
void noisy_llrs(const uint8_t *bits, double ebn0_db, std::mt19937 &rng, float *llr) {
    // Only the 88 data bits count as information, so the CRC bits are charged as overhead. At 5
    // dB, sigma2 is about 0.33 and a received value of exactly 1 becomes an LLR of about 6.05.
    double rate = 88.0 / 184.0;
    double sigma2 = 1.0 / (2.0 * rate * std::pow(10.0, ebn0_db / 10.0));
    std::normal_distribution<double> n(0.0, std::sqrt(sigma2));
    for (int i = 0; i < POLAR_SHORT_E; ++i) {
        double y = (bits[i] ? -1.0 : 1.0) + n(rng);
        llr[i] = (float)(2.0 * y / sigma2);
    }
}

void random_data(std::mt19937 &rng, uint8_t *d) {
    for (int i = 0; i < POLAR_SHORT_DATA_BYTES; ++i) d[i] = (uint8_t)(rng() & 0xFF);
}

struct EncodeCase {
    bool emergency;
    const char *data;
    const char *air;
};

TEST(PolarEncode, WorkedExamples) {
    // Zero data does not give a zero block, since its CRC is f4c9ce, visible right after the 11
    // data bytes in the first case.
    const EncodeCase cases[] = {
        {false, "0000000000000000000000", "0000000000000000000000f4c9ce281699fff7560001b5"},
        {false, "0102030405060708090a0b", "0102030405060708090a0b0ae2bd854a6915db8ce5851e"},
        {true, "0000000000000000000000", "20158000384c45465801025251044cd9100c2208485200"},
    };
    for (const auto &c : cases) {
        const polar_short_code *code = c.emergency ? polar_short_emergency() : polar_short_announce();
        auto data = unhex(c.data);
        uint8_t air[POLAR_SHORT_AIR_BYTES];
        // The filler pattern would show up in the comparison if the encoder left a byte unwritten
        // or only set bits on top of what was there.
        std::memset(air, 0x5A, sizeof air);
        polar_short_encode_bytes(code, data.data(), air);
        EXPECT_EQ(hex(air, sizeof air), c.air) << c.data << (c.emergency ? " emergency" : " announce");
    }
}

TEST(PolarEncode, EmergencyIsAnnounceReordered) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        uint8_t data[11];
        random_data(rng, data);
        // The all-zero block is put in after the random draw, so the later trials see the same
        // data with or without it.
        if (trial == 0) std::memset(data, 0, sizeof data);
        uint8_t a[POLAR_SHORT_E], e[POLAR_SHORT_E];
        polar_short_encode(polar_short_announce(), data, a);
        polar_short_encode(polar_short_emergency(), data, e);
        const uint16_t *perm = polar_short_emergency()->air_perm;
        ASSERT_NE(perm, nullptr);
        uint8_t back[POLAR_SHORT_E];
        // Bit j on air is announce bit perm[j], so writing e[j] to back[perm[j]] undoes the order.
        // back has no initial values and relies on perm reaching each index, which
        // FixedCodeRecords checks.
        for (int j = 0; j < POLAR_SHORT_E; ++j) back[perm[j]] = e[j];
        ASSERT_EQ(0, std::memcmp(back, a, sizeof a));
    }
}

// The first 14 air bytes are the data and then the CRC, high byte first: for zero data, bytes 11
// to 13 are f4, c9, ce. This is checked on the announce code, which has no air permutation.
TEST(PolarEncode, SystematicBytesCarryDataAndCrc) {
    std::mt19937 rng(11);
    const polar_short_code *code = polar_short_announce();
    for (int trial = 0; trial < 200; ++trial) {
        uint8_t data[11], air[23];
        random_data(rng, data);
        polar_short_encode_bytes(code, data, air);
        ASSERT_EQ(0, std::memcmp(air, data, 11));
        uint32_t crc = polar_short_crc(code, data);
        ASSERT_EQ(air[11], (crc >> 16) & 0xFF);
        ASSERT_EQ(air[12], (crc >> 8) & 0xFF);
        ASSERT_EQ(air[13], crc & 0xFF);
    }
}

TEST(PolarCrc, CheckValues) {
    uint8_t abc[24];
    const char *t = "abc";
    // crc_bits takes one bit per array element, most significant bit first: 'a' is 0x61 and fills
    // 0, 1, 1, 0, 0, 0, 0, 1.
    for (int i = 0; i < 24; ++i) abc[i] = (uint8_t)((t[i / 8] >> (7 - i % 8)) & 1);
    EXPECT_EQ(polar_detail::crc_bits(24, abc, 24), 0x720B97u);
    uint8_t zeros[11] = {};
    // A nonzero CRC for zero data means that the all-zero codeword, whose CRC bits are zero, is
    // not a valid block.
    EXPECT_EQ(polar_short_crc(polar_short_announce(), zeros), 0xF4C9CEu);
    // The 16-bit length is CRC-16/CCITT-FALSE: "123456789" gives 0x29B1.
    const char *check = "123456789";
    uint8_t bits[72];
    for (int i = 0; i < 72; ++i) bits[i] = (uint8_t)((check[i / 8] >> (7 - i % 8)) & 1);
    EXPECT_EQ(polar_detail::crc_bits(16, bits, 72), 0x29B1u);
    // Length 0 means no CRC, and the result must be 0 whatever the bits.
    EXPECT_EQ(polar_detail::crc_bits(0, bits, 72), 0u);
}

TEST(PolarCodes, FixedCodeRecords) {
    const polar_short_code *a = polar_short_announce();
    const polar_short_code *e = polar_short_emergency();
    EXPECT_EQ(a->crc_bits, 24);
    EXPECT_EQ(a->k, 112);
    EXPECT_EQ(a->air_perm, nullptr);
    EXPECT_EQ(a->info_pos[0], 31);
    EXPECT_EQ(a->info_pos[111], 183);
    EXPECT_EQ(a->parity_pos[71], 160);
    // Both codes share the same positions and differ in air order, so these tables must be
    // byte-identical.
    EXPECT_EQ(0, std::memcmp(a->frozen, e->frozen, sizeof a->frozen));
    EXPECT_EQ(0, std::memcmp(a->info_pos, e->info_pos, sizeof a->info_pos));
    EXPECT_EQ(0, std::memcmp(a->parity_pos, e->parity_pos, sizeof a->parity_pos));
    // Info and parity together list 0..183 once; 184..255 frozen.
    std::vector<int> seen(POLAR_SHORT_E, 0);
    for (int j = 0; j < a->k; ++j) seen[a->info_pos[j]]++;
    for (int j = 0; j < POLAR_SHORT_E - a->k; ++j) seen[a->parity_pos[j]]++;
    for (int i = 0; i < POLAR_SHORT_E; ++i) EXPECT_EQ(seen[i], 1) << i;
    for (int i = POLAR_SHORT_E; i < POLAR_SHORT_N; ++i) EXPECT_EQ(a->frozen[i], 1) << i;
    // The emergency permutation is a permutation.
    std::vector<int> hit(POLAR_SHORT_E, 0);
    for (int j = 0; j < POLAR_SHORT_E; ++j) hit[e->air_perm[j]]++;
    for (int i = 0; i < POLAR_SHORT_E; ++i) EXPECT_EQ(hit[i], 1) << i;
}

// Each thread writes its own pointer, and both are joined before the pointers are read, so the
// test itself adds no data race. Later calls must return the same address, not a freshly built
// record.
TEST(PolarCodes, FirstUseFromTwoThreadsBuildsOnce) {
    const polar_short_code *pa = nullptr, *pe = nullptr;
    std::thread t1([&] { pa = polar_short_announce(); });
    std::thread t2([&] { pe = polar_short_emergency(); });
    t1.join();
    t2.join();
    EXPECT_EQ(pa, polar_short_announce());
    EXPECT_EQ(pe, polar_short_emergency());
    EXPECT_EQ(pa->k, 112);
    EXPECT_EQ(pe->k, 112);
}

TEST(PolarSetup, ConstructionGivesTheFixedSet) {
    const polar_short_code *a = polar_short_announce();
    // All four design values must select the same positions as the fixed code. Whole arrays are
    // compared, so any entries past the used part must match as well.
    for (float snr : {0.14f, 0.3f, 0.5f, 0.65f}) {
        polar_short_code c;
        // Prefilling with a nonzero pattern exposes fields that setup leaves unwritten, such as
        // air_perm, which must come back null.
        std::memset(&c, 0x77, sizeof c);
        ASSERT_EQ(0, polar_short_setup(&c, 24, snr));
        EXPECT_EQ(c.crc_bits, 24);
        EXPECT_EQ(c.k, 112);
        EXPECT_EQ(c.air_perm, nullptr);
        EXPECT_EQ(0, std::memcmp(c.frozen, a->frozen, sizeof c.frozen)) << snr;
        EXPECT_EQ(0, std::memcmp(c.info_pos, a->info_pos, sizeof c.info_pos)) << snr;
        EXPECT_EQ(0, std::memcmp(c.parity_pos, a->parity_pos, sizeof c.parity_pos)) << snr;
    }
}

TEST(PolarSetup, CrcLengths) {
    polar_short_code c;
    std::memset(&c, 0x33, sizeof c);
    polar_short_code before = c;
    // A rejected length must leave the caller's record byte for byte as it was, so the length has
    // to be checked before anything is written.
    for (int bad : {-1, 1, 12, 25, 32}) {
        EXPECT_EQ(-1, polar_short_setup(&c, bad, 0.5f)) << bad;
        EXPECT_EQ(0, std::memcmp(&c, &before, sizeof c));
    }
    EXPECT_EQ(-1, polar_short_setup(nullptr, 24, 0.5f));
    // The information count grows with the CRC: 11 gives k = 99 and 85 parity positions, while 0
    // gives k = 88 with no check bits.
    for (int crc : {0, 11, 16}) {
        ASSERT_EQ(0, polar_short_setup(&c, crc, 0.5f));
        EXPECT_EQ(c.k, 88 + crc);
        int info = 0;
        for (int i = 0; i < POLAR_SHORT_N; ++i) info += c.frozen[i] ? 0 : 1;
        EXPECT_EQ(info, 88 + crc);
        EXPECT_LT(c.info_pos[c.k - 1], POLAR_SHORT_E);
        // A constructed code round-trips like the fixed ones.
        std::mt19937 rng(crc);
        uint8_t data[11], bits[184], out[11];
        float llr[184];
        random_data(rng, data);
        polar_short_encode(&c, data, bits);
        bits_to_llrs(bits, 4.0f, llr);
        ASSERT_TRUE(polar_short_decode(&c, llr, 4, out));
        EXPECT_EQ(0, std::memcmp(out, data, 11));
    }
}

TEST(PolarDecode, NoiseFreeEveryListSizeBothCodes) {
    std::mt19937 rng(3);
    for (const polar_short_code *code : {polar_short_announce(), polar_short_emergency()}) {
        uint8_t data[11], bits[184], air[23];
        random_data(rng, data);
        polar_short_encode(code, data, bits);
        polar_short_encode_bytes(code, data, air);
        float llr[184];
        bits_to_llrs(bits, 4.0f, llr);
        for (int l = 1; l <= 32; ++l) {
            uint8_t out[11] = {};
            ASSERT_TRUE(polar_short_decode(code, llr, l, out)) << l;
            ASSERT_EQ(0, std::memcmp(out, data, 11)) << l;
        }
        uint8_t out[11] = {};
        ASSERT_TRUE(polar_short_decode_bytes(code, air, out));
        EXPECT_EQ(0, std::memcmp(out, data, 11));
    }
}

TEST(PolarDecode, RandomRoundTripsThroughNoise) {
    std::mt19937 rng(2024);
    const polar_short_code *code = polar_short_announce();
    int ok = 0;
    for (int trial = 0; trial < 300; ++trial) {
        uint8_t data[11], bits[184], out[11];
        float llr[184];
        random_data(rng, data);
        polar_short_encode(code, data, bits);
        noisy_llrs(bits, 5.0, rng, llr);
        // A wrong block that passes the CRC ends the test at once, while a plain decoding failure
        // only lowers the count checked at the end.
        if (polar_short_decode(code, llr, 8, out)) {
            ASSERT_EQ(0, std::memcmp(out, data, 11)) << "wrong data passed the CRC, trial " << trial;
            ++ok;
        }
    }
    EXPECT_EQ(ok, 300);
}

TEST(PolarDecode, HardBytesCorrectBitErrors) {
    std::mt19937 rng(99);
    for (const polar_short_code *code : {polar_short_announce(), polar_short_emergency()}) {
        for (int trial = 0; trial < 200; ++trial) {
            uint8_t data[11], air[23], out[11];
            random_data(rng, data);
            polar_short_encode_bytes(code, data, air);
            int b = (int)(rng() % 184);
            // Bits are numbered from the most significant bit of byte 0, so b = 10 flips mask 0x20
            // in byte 1.
            air[b / 8] ^= (uint8_t)(0x80 >> (b % 8));
            ASSERT_TRUE(polar_short_decode_bytes(code, air, out)) << "bit " << b;
            ASSERT_EQ(0, std::memcmp(out, data, 11)) << "bit " << b;
        }
    }
}

TEST(PolarDecode, ListSizeIsClamped) {
    std::mt19937 rng(5);
    const polar_short_code *code = polar_short_announce();
    for (int trial = 0; trial < 60; ++trial) {
        uint8_t data[11], bits[184];
        float llr[184];
        random_data(rng, data);
        polar_short_encode(code, data, bits);
        noisy_llrs(bits, 1.5, rng, llr);
        // The outputs start at zero because a failed decode does not write them; the comparisons
        // below then see equal bytes instead of leftovers.
        uint8_t o1[11] = {}, o0[11] = {}, om[11] = {}, o32[11] = {}, o100[11] = {};
        bool r1 = polar_short_decode(code, llr, 1, o1);
        // Sizes below 1 must act as 1 and sizes above 32 as 32, in the verdict as well as in the
        // data.
        EXPECT_EQ(r1, polar_short_decode(code, llr, 0, o0));
        EXPECT_EQ(r1, polar_short_decode(code, llr, -7, om));
        EXPECT_EQ(0, std::memcmp(o1, o0, 11));
        EXPECT_EQ(0, std::memcmp(o1, om, 11));
        bool r32 = polar_short_decode(code, llr, 32, o32);
        EXPECT_EQ(r32, polar_short_decode(code, llr, 100, o100));
        EXPECT_EQ(0, std::memcmp(o32, o100, 11));
    }
}

TEST(PolarDecode, FailureLeavesOutputUntouched) {
    std::mt19937 rng(17);
    std::normal_distribution<float> n(0.0f, 1.0f);
    const polar_short_code *code = polar_short_announce();
    int failures = 0;
    for (int trial = 0; trial < 20; ++trial) {
        float llr[184];
        for (float &v : llr) v = n(rng);
        uint8_t out[11];
        std::memset(out, 0xA5, sizeof out);
        if (!polar_short_decode(code, llr, 8, out)) {
            ++failures;
            for (uint8_t b : out) ASSERT_EQ(b, 0xA5);
        }
    }
    // With 8 paths and a 24-bit CRC, noise passes by chance about once in 2 million blocks (2^24 /
    // 8). One such pass in 20 is tolerated, and the output check applies to the failures alone.
    EXPECT_GE(failures, 19);
}

// Fit of the announce codeword of data against air-order LLRs (systematic order = air order).
float fit_of(const uint8_t *data, const float *llr) {
    uint8_t bits[184];
    polar_short_encode(polar_short_announce(), data, bits);
    float f = 0.0f;
    // Agreement adds |llr| and disagreement subtracts it, so a perfect match gives the sum of the
    // magnitudes and each mismatch lowers that by 2 * |llr|.
    for (int i = 0; i < 184; ++i) f += bits[i] ? -llr[i] : llr[i];
    return f;
}

TEST(PolarDecode, LaterPathPassesWhenTheBestFailsItsCrc) {
    // Among noisy blocks, find ones where the decoded codeword is not the best-fitting path:
    // the lowest-metric path failed the CRC and a later one was taken.
    std::mt19937 rng(4242);
    const polar_short_code *code = polar_short_announce();
    int seen = 0;
    for (int trial = 0; trial < 3000 && seen < 3; ++trial) {
        uint8_t data[11], bits[184], out[11];
        float llr[184];
        random_data(rng, data);
        polar_short_encode(code, data, bits);
        noisy_llrs(bits, 1.0, rng, llr);
        if (!polar_short_decode(code, llr, 8, out)) continue;
        float best = polar_short_best_fit(code, llr, 8);
        float got = fit_of(out, llr);
        // got comes from re-encoding the decoded data, so it is the fit of the accepted path. The
        // margin keeps summation rounding from counting as a find: with best = 200, got must be
        // below 199.799.
        if (got < best - 1e-3f * std::fabs(best) - 1e-3f) ++seen;
    }
    EXPECT_GT(seen, 0);
}

// Any codeword of the code, CRC or not: random bits on the information positions.
void any_codeword(std::mt19937 &rng, const polar_short_code *code, uint8_t *air_bits) {
    uint8_t u[POLAR_SHORT_N] = {};
    // The random bits go in before the transform, with the frozen inputs left at 0, so the result
    // is a true codeword. Random values placed on the code bits instead would still need matching
    // parity.
    for (int j = 0; j < code->k; ++j) u[code->info_pos[j]] = (uint8_t)(rng() & 1);
    polar_detail::transform(u);
    uint8_t y[POLAR_SHORT_E];
    for (int j = 0; j < code->k; ++j) y[j] = u[code->info_pos[j]];
    for (int j = 0; j < POLAR_SHORT_E - code->k; ++j) y[code->k + j] = u[code->parity_pos[j]];
    for (int j = 0; j < POLAR_SHORT_E; ++j) air_bits[j] = code->air_perm ? y[code->air_perm[j]] : y[j];
}

TEST(PolarFit, NoiseFreeGivesFullFitWithoutCrc) {
    std::mt19937 rng(8);
    const float a = 2.5f;
    for (const polar_short_code *code : {polar_short_announce(), polar_short_emergency()}) {
        for (int trial = 0; trial < 10; ++trial) {
            uint8_t bits[184];
            // Even trials use codewords with arbitrary CRC bits, so a fit that turned paths away
            // by CRC would be caught here.
            if (trial % 2) {
                uint8_t data[11];
                random_data(rng, data);
                polar_short_encode(code, data, bits);
            } else {
                any_codeword(rng, code, bits);  // CRC bits hold whatever
            }
            float llr[184];
            bits_to_llrs(bits, a, llr);
            // This is 184 * 2.5 = 460, and the partial sums are multiples of 2.5 small enough for
            // a float to hold exactly, which is why plain equality works.
            const float full = 184.0f * a;
            EXPECT_EQ(polar_short_sc_fit(code, llr), full);
            EXPECT_EQ(polar_short_best_fit(code, llr, 8), full);
            EXPECT_EQ(polar_short_list_fit(code, llr, 8), full);
            // The last bar equals the fit itself, so reaching the bar exactly has to count as
            // success.
            for (float bar : {-INFINITY, 0.0f, 100.0f, full})
                EXPECT_EQ(polar_short_list_fit_bar(code, llr, 8, bar), full) << bar;
            EXPECT_EQ(polar_short_list_fit_bar(code, llr, 32, full), full);
        }
    }
}

TEST(PolarFit, BarAndListSizes) {
    std::mt19937 rng(12);
    const polar_short_code *code = polar_short_announce();
    for (int trial = 0; trial < 40; ++trial) {
        uint8_t data[11], bits[184];
        float llr[184];
        random_data(rng, data);
        polar_short_encode(code, data, bits);
        noisy_llrs(bits, 0.5 + 0.1 * trial, rng, llr);
        float s = 0.0f;
        for (float v : llr) s += std::fabs(v);
        // No codeword can fit better than s, so a bar of 2 * s is out of reach and must give
        // -INFINITY.
        EXPECT_EQ(polar_short_list_fit_bar(code, llr, 8, 2.0f * s), -INFINITY);
        float plain = polar_short_list_fit(code, llr, 8);
        EXPECT_EQ(polar_short_list_fit_bar(code, llr, 8, -INFINITY), plain);
        EXPECT_LE(plain, s * 1.0001f);
        // A bar that is reached keeps the fit; the fit never exceeds sum |llr|.
        EXPECT_EQ(polar_short_list_fit_bar(code, llr, 8, plain * 0.5f), plain);
        // List size 1 tries no flips: it is the plain SC decision.
        EXPECT_EQ(polar_short_list_fit(code, llr, 1), polar_short_sc_fit(code, llr));
        EXPECT_EQ(polar_short_list_fit(code, llr, 0), polar_short_list_fit(code, llr, 1));
        EXPECT_EQ(polar_short_list_fit(code, llr, -3), polar_short_list_fit(code, llr, 1));
        EXPECT_EQ(polar_short_list_fit(code, llr, 33), polar_short_list_fit(code, llr, 32));
        EXPECT_EQ(polar_short_best_fit(code, llr, 0), polar_short_best_fit(code, llr, 1));
        EXPECT_EQ(polar_short_best_fit(code, llr, 99), polar_short_best_fit(code, llr, 32));
        // A wider list never fits worse than plain SC.
        EXPECT_GE(polar_short_list_fit(code, llr, 8), polar_short_sc_fit(code, llr));
    }
}

TEST(PolarRobust, NonFiniteAndHugeValuesDoNotCrash) {
    std::mt19937 rng(1);
    const float specials[] = {NAN, INFINITY, -INFINITY, 3.0e38f, -3.0e38f, 1.0e30f, 0.0f, -0.0f};
    for (const polar_short_code *code : {polar_short_announce(), polar_short_emergency()}) {
        for (int trial = 0; trial < 40; ++trial) {
            float llr[184];
            for (float &v : llr) {
                // Eight of the ten outcomes pick a special value and the other two a whole number
                // from -100 to 99. The cast to int comes before the subtraction, as unsigned
                // arithmetic would wrap.
                unsigned r = rng() % 10;
                v = r < 8 ? specials[r] : (float)((int)(rng() % 200) - 100);
            }
            // The first eight trials fill the whole block with one special value, so each is also
            // tried without ordinary numbers beside it.
            if (trial < 8)
                for (float &v : llr) v = specials[trial];
            uint8_t out[11];
            // No result is checked, since NaN inputs have no meaningful fit; the test passes when
            // every call returns.
            for (int l : {1, 8, 32}) {
                polar_short_decode(code, llr, l, out);
                polar_short_best_fit(code, llr, l);
                polar_short_list_fit(code, llr, l);
                polar_short_list_fit_bar(code, llr, l, 10.0f);
            }
            polar_short_sc_fit(code, llr);
        }
    }
    SUCCEED();
}

}  // namespace
