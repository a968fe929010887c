// Soft-decision RS(23,11): the false-acceptance table, Chase and erasure search, acceptance and
// tie rules, the clamps and the errors-and-erasures decoder on bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "daemon/dsp/rs.h"
#include "daemon/dsp/rs_soft.h"

namespace {

// Eleven message bytes drawn from a seeded generator, followed by the twelve parity bytes
// rs_append computes. The same seed gives the same block, so a failure can be repeated. The check
// is EXPECT and not ASSERT because a fatal GoogleTest assertion needs a void function.
std::vector<uint8_t> codeword(uint32_t seed) {
    // Has to run before rs_append, which returns an error while the codec has no parity lengths
    // configured.
    rs_ensure_initialized();
    std::mt19937 rng(seed);
    std::vector<uint8_t> block(23);
    for (int i = 0; i < 11; ++i) block[i] = (uint8_t)rng();
    EXPECT_EQ(rs_append(block.data(), 11, 12), 0);
    return block;
}

// Soft values of a byte block, every bit with the given reliability.
std::vector<float> soft_of(const std::vector<uint8_t> &block, float reliability) {
    std::vector<float> soft(184);
    // Bits run from the most significant down and a set bit is negative: index 10 is byte 1, mask
    // 0x20. Tests that address single soft values rely on this order.
    for (int i = 0; i < 184; ++i) soft[i] = (block[i / 8] & (0x80 >> (i % 8))) ? -reliability : reliability;
    return soft;
}

// The expected values follow from counting: with e erasures, up to t errors can be placed in the
// other 23-e bytes, and 12-e parity bytes remain to expose a wrong word. For 10 erasures and 1
// error that is (1 + 13*255) / 256^2 = 0.0506. With 12 erasures no parity is left, so the estimate
// is 1, and it stays 1 with an error added although the count alone would exceed it.
TEST(RsSoft, FalseAcceptanceTable) {
    const struct {
        int e, t;
        double value;
    } rows[] = {{0, 0, 1.26e-29}, {0, 6, 3.5e-10},  {4, 4, 8.88e-07}, {8, 1, 8.91e-07},
                {10, 1, 0.0506},  {11, 0, 0.00391}, {12, 0, 1.0},     {12, 1, 1.0}};
    for (const auto &r : rows) {
        // Compared as a ratio within one percent, since the values run from 1e-29 to 1 and no
        // absolute tolerance would suit both ends.
        EXPECT_NEAR(rs_soft_false_accept(r.e, r.t) / r.value, 1.0, 0.01) << r.e << "," << r.t;
    }
}

TEST(RsSoft, CleanBlockDecodesToItself) {
    std::vector<uint8_t> block = codeword(1), out(23);
    EXPECT_EQ(rs_soft_is_codeword(block.data()), 1);
    const uint8_t zeros[23] = {};
    // The code is linear, so the all-zero block is a codeword too.
    EXPECT_EQ(rs_soft_is_codeword(zeros), 1);
    std::vector<float> soft = soft_of(block, 9.0f);
    rs_soft_config cfg{
        .chase_bits = 4, .max_erasures = 4, .max_distance_ratio = 0.5f, .max_false_accept = 1e-6};
    rs_soft_stats st{};
    ASSERT_TRUE(rs_soft_decode_23_11(soft.data(), &cfg, out.data(), &st));
    EXPECT_EQ(out, block);
    EXPECT_GE(st.accepted, 1);
    // Four Chase bits give 2^4 = 16 flip patterns, and each is tried with 0, 2 and 4 erasures.
    EXPECT_EQ(st.attempts, 16 * 3);
    EXPECT_EQ(st.best_distance, 0.0f);
    EXPECT_EQ(st.bit_flips, 0);
}

// Six wrong bytes are the most that twelve parity bytes can correct without erasures. The mask
// 0x41 flips two bits in each, so the right codeword differs from the hard decisions in 12 bits,
// each of reliability 3, which makes the distance 36.
TEST(RsSoft, SixWrongBytesWithAndWithoutAConfig) {
    std::vector<uint8_t> block = codeword(2), bad = block;
    for (int k : {0, 4, 9, 13, 17, 22}) bad[k] ^= 0x41;
    std::vector<float> soft = soft_of(bad, 3.0f);
    std::vector<uint8_t> out(23);
    rs_soft_stats st{};
    ASSERT_TRUE(rs_soft_decode_23_11(soft.data(), nullptr, out.data(), &st));
    EXPECT_EQ(out, block);
    // Without a config there is a single attempt: no flipped bits and no erasures.
    EXPECT_EQ(st.attempts, 1);
    EXPECT_EQ(st.bit_flips, 12);
    EXPECT_FLOAT_EQ(st.best_distance, 36.0f);
    rs_soft_config cfg{.chase_bits = 0, .max_erasures = 0, .max_distance_ratio = 0, .max_false_accept = 1e-6};
    // Cleared so that the comparison below can't pass on the bytes left by the first decode.
    std::fill(out.begin(), out.end(), 0);
    ASSERT_TRUE(rs_soft_decode_23_11(soft.data(), &cfg, out.data(), &st));
    EXPECT_EQ(out, block);
    // The distance limit rejects the same decoding when it asks for too little disagreement.
    cfg.max_distance_ratio = 0.05f;  // 36 > 0.05 * 552
    // A marker value that shows whether a refused decode writes to the output.
    std::vector<uint8_t> untouched(23, 0xEE);
    EXPECT_FALSE(rs_soft_decode_23_11(soft.data(), &cfg, untouched.data(), &st));
    EXPECT_EQ(untouched, std::vector<uint8_t>(23, 0xEE));
    // The candidate is counted and its statistics are kept even though the distance limit then
    // refuses it, so accepted can be 1 when the call returns false.
    EXPECT_EQ(st.accepted, 1);
    EXPECT_EQ(st.bit_flips, 12);
}

// Ten erasures and one error use up the parity exactly: 10 + 2*1 = 12. The block can therefore be
// recovered, but the estimated chance of a false result is 0.0506, far above one in a million.
TEST(RsSoft, TenErasuresAndOneErrorAreRejectedAtOneInAMillion) {
    std::vector<uint8_t> block = codeword(3), bad = block;
    std::vector<float> soft(184);
    for (int k = 0; k < 10; ++k) bad[k] ^= 0x3C;  // ten weak wrong bytes
    bad[20] ^= 0x01;                              // and one strong wrong byte
    soft = soft_of(bad, 8.0f);
    // The first 80 soft values are the ten damaged bytes. Keeping their sign but lowering them to
    // 0.5 makes them the weakest bytes, so the erasures fall on them and not on strong byte 20.
    for (int i = 0; i < 80; ++i) soft[i] = soft[i] > 0 ? 0.5f : -0.5f;
    // A limit of 0 turns a criterion off; it does not demand a perfect result.
    rs_soft_config cfg{.chase_bits = 0, .max_erasures = 10, .max_distance_ratio = 0, .max_false_accept = 0};
    std::vector<uint8_t> out(23);
    rs_soft_stats st{};
    ASSERT_TRUE(rs_soft_decode_23_11(soft.data(), &cfg, out.data(), &st));  // unjudged: accepted
    EXPECT_EQ(out, block);
    cfg.max_false_accept = 1e-6;
    EXPECT_FALSE(rs_soft_decode_23_11(soft.data(), &cfg, out.data(), &st));
    // Erasure counts 0, 2, 4, 6, 8 and 10. Below ten the right block is out of reach: with eight
    // erased, three errors remain and 8 + 2*3 = 14 exceeds 12.
    EXPECT_EQ(st.attempts, 6);
    EXPECT_EQ(st.accepted, 0);
}

// The attempt count reveals the limits in force: 2^chase patterns times erasures/2 + 1 even
// erasure counts. Chase bits are held to 0..16, so 20 gives 65536 and -3 gives 1. Erasures stop at
// 12, so 13 gives the same 7 attempts as 12. An odd limit rounds down: 3 tries only 0 and 2.
TEST(RsSoft, ClampsOnChaseBitsAndErasures) {
    std::vector<uint8_t> block = codeword(4), out(23);
    std::vector<float> soft = soft_of(block, 5.0f);
    const struct {
        int chase, erasures, attempts;
    } rows[] = {{20, 0, 65536}, {-3, 0, 1}, {2, 1, 4}, {0, 13, 7}, {0, 12, 7}, {0, 3, 2}, {1, 4, 6}};
    for (const auto &r : rows) {
        rs_soft_config cfg{.chase_bits = r.chase,
                           .max_erasures = r.erasures,
                           .max_distance_ratio = 0,
                           .max_false_accept = 0};
        rs_soft_stats st{};
        ASSERT_TRUE(rs_soft_decode_23_11(soft.data(), &cfg, out.data(), &st));
        EXPECT_EQ(st.attempts, r.attempts) << r.chase << " " << r.erasures;
    }
}

// Seven errors are one too many for hard decoding. Erasures cost half as much as errors, so
// erasing two of the wrong bytes is already enough: 2 + 2*5 = 12.
TEST(RsSoft, SevenWeakWrongBytesDecodeSoftButNotHard) {
    std::vector<uint8_t> block = codeword(5), bad = block;
    const int wrong[7] = {1, 3, 6, 10, 14, 18, 21};
    for (int k : wrong) bad[k] ^= 0x99;
    std::vector<float> soft = soft_of(bad, 6.0f);
    for (int k : wrong) {
        // Only the reliability drops, from 6 to 0.6. The signs stay, so the hard decisions are
        // still wrong in all seven bytes.
        for (int s = 0; s < 8; ++s) soft[8 * k + s] *= 0.1f;
    }
    std::vector<uint8_t> hard = bad;
    // Hard decoding may refuse or may land on a different codeword. Both are legitimate, so the
    // check rules out just success together with the right block.
    EXPECT_NE(rs_correct(hard.data(), 23, 12, 0) >= 0 && hard == block, true);
    std::vector<uint8_t> out(23);
    EXPECT_FALSE(rs_soft_decode_23_11(soft.data(), nullptr, out.data(), nullptr) && out == block);
    rs_soft_config cfg{.chase_bits = 0, .max_erasures = 8, .max_distance_ratio = 0, .max_false_accept = 1e-6};
    ASSERT_TRUE(rs_soft_decode_23_11(soft.data(), &cfg, out.data(), nullptr));
    EXPECT_EQ(out, block);
}

TEST(RsSoft, EqualDistancesKeepTheFirstCandidate) {
    // c2: a weight-13 codeword on bytes 0..12, scaled so byte 0 is 0x80 (bit 0 alone).
    std::vector<uint8_t> c2(23, 0);
    // One non-zero message byte, with bytes 13 to 22 left at zero, fixes the codeword once bytes 1
    // to 12 are declared erased and solved for.
    c2[0] = 1;
    int erased[12];
    for (int i = 0; i < 12; ++i) erased[i] = i + 1;
    // Two codewords differ in at least 13 bytes, so a non-zero one can't have fewer than 13
    // non-zero bytes. All twelve erased bytes must therefore change from zero.
    ASSERT_GE(rs_ea_decode_23_11(c2.data(), erased, 12), 12);
    // Scale by 0x80 / c2[0]: multiply every byte through the field by repeated doubling.
    auto gf_mul = [](uint8_t a, uint8_t b) {
        uint8_t p = 0;
        for (int i = 0; i < 8; ++i) {
            if (b & 1) p ^= a;
            b >>= 1;
            // Doubling in the field: a bit shifted out at the top is folded back in by the XOR, so
            // the product stays within one byte.
            a = (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1d : 0));
        }
        return p;
    };
    // The search ends because a non-zero byte has a factor for every target. Byte 0 is still 1, so
    // the factor found is 0x80 itself.
    uint8_t factor = 1;
    while (gf_mul(c2[0], factor) != 0x80) ++factor;
    // Multiplying every byte by the same factor turns a codeword of a linear code into another
    // codeword.
    for (auto &b : c2) b = gf_mul(b, factor);
    ASSERT_EQ(rs_soft_is_codeword(c2.data()), 1);
    // Received: bytes 1..6 of c2, zero elsewhere. Hard decoding gives the zero word (six errors);
    // flipping bit 0 gives c2 (six errors in bytes 7..12).
    std::vector<uint8_t> rx(23, 0);
    for (int k = 1; k <= 6; ++k) rx[k] = c2[k];
    // Reliability 2 everywhere, 1 on bit 0; one set bit of c2 on the side that is too near takes
    // up the difference so the zero word ends exactly `extra` farther than c2 (floats stay exact).
    auto build = [&](int extra) {
        std::vector<float> soft = soft_of(rx, 2.0f);
        // The lowest reliability of all, so the single Chase bit in the config below is this one.
        soft[0] = 1.0f;
        // The distance to c2 starts at 1 for bit 0, which c2 has set and the received word has
        // not.
        float d_zero = 0, d_c2 = 1.0f;
        int zero_side = -1, c2_side = -1;
        for (int i = 8; i < 104; ++i) {
            if (!(c2[i / 8] & (0x80 >> (i % 8)))) continue;
            // Bits 8 to 55 are bytes 1 to 6, which were copied from c2, so each set bit there
            // counts against the zero word. In bytes 7 to 12 the received word is zero and each
            // set bit counts against c2.
            if (i < 56) {
                d_zero += 2.0f;
                zero_side = i;
            } else {
                d_c2 += 2.0f;
                c2_side = i;
            }
        }
        // The reliability one bit needs to close the gap, after taking out the 2 it already
        // contributed. With distances 40 and 45 and no extra, that is 45 - 38 = 7. With 50 and 45
        // it would be -3, so the c2 side is raised instead, to 50 - 43 = 7. The lower bound of 1
        // keeps the adjusted bit from becoming weaker than bit 0.
        const float need_zero = d_c2 + (float)extra - (d_zero - 2.0f);
        if (need_zero >= 1.0f) {
            soft[zero_side] = soft[zero_side] < 0 ? -need_zero : need_zero;
        } else {
            const float need_c2 = d_zero - (float)extra - (d_c2 - 2.0f);
            soft[c2_side] = soft[c2_side] < 0 ? -need_c2 : need_c2;
        }
        return soft;
    };
    rs_soft_config cfg{.chase_bits = 1, .max_erasures = 0, .max_distance_ratio = 0, .max_false_accept = 0};
    std::vector<float> tie = build(0);
    std::vector<uint8_t> out(23);
    rs_soft_stats st{};
    ASSERT_TRUE(rs_soft_decode_23_11(tie.data(), &cfg, out.data(), &st));
    // Both candidates pass, and at equal distance the later one does not replace the earlier.
    EXPECT_EQ(st.accepted, 2);
    EXPECT_EQ(out, std::vector<uint8_t>(23, 0));  // found first
    std::vector<float> farther = build(1);
    // One unit more on the zero word is enough for c2 to win, although it is found second.
    ASSERT_TRUE(rs_soft_decode_23_11(farther.data(), &cfg, out.data(), &st));
    EXPECT_EQ(out, c2);
}

TEST(RsSoft, ErasureDecoderOnBytes) {
    std::vector<uint8_t> block = codeword(6);
    std::vector<uint8_t> bad = block;
    int erased[13];
    for (int i = 0; i < 13; ++i) {
        // Steps of 5 modulo 23 scatter the positions without repeating one, because 23 is prime;
        // the thirteenth is 60 % 23 = 14.
        erased[i] = (i * 5) % 23;
        bad[erased[i]] = 0;
    }
    std::vector<uint8_t> copy = bad;
    // Thirteen erasures exceed the twelve parity bytes. The call must refuse and leave the buffer
    // as it was.
    EXPECT_EQ(rs_ea_decode_23_11(copy.data(), erased, 13), -1);
    EXPECT_EQ(copy, bad);
    // Twelve erasures restore the block; the thirteenth zeroed byte is put back first.
    bad[erased[12]] = block[erased[12]];
    int changed = rs_ea_decode_23_11(bad.data(), erased, 12);
    // Not an exact count, because a block byte that happens to be zero already is not changed by
    // the repair.
    EXPECT_GE(changed, 1);
    EXPECT_EQ(bad, block);
    EXPECT_EQ(rs_ea_decode_23_11(bad.data(), erased, 0), 0);
    // One error and ten erasures fit the code; positions out of range or repeated do not.
    bad[erased[0]] ^= 0x10;
    bad[22] ^= 0x22;
    // The result is the number of bytes whose value changed, here 0 and 22, and not the number of
    // positions passed in.
    EXPECT_EQ(rs_ea_decode_23_11(bad.data(), erased, 10), 2);
    EXPECT_EQ(bad, block);
    const struct { std::vector<int> positions; } refused[] = {{{0, 23}}, {{-1}}, {{4, 4}}};
    for (const auto &r : refused) {
        // Byte 0 is made wrong first, so a call that went on to correct despite the bad position
        // list would show up as a changed buffer.
        bad[0] ^= 1;
        std::vector<uint8_t> before = bad;
        EXPECT_EQ(rs_ea_decode_23_11(bad.data(), r.positions.data(), (int)r.positions.size()), -1);
        EXPECT_EQ(bad, before);
        bad[0] ^= 1;
    }
    EXPECT_EQ(rs_ea_decode_23_11(nullptr, erased, 1), -1);
    EXPECT_EQ(rs_ea_decode_23_11(bad.data(), erased, -1), -1);
}

TEST(RsSoft, NonFiniteSoftValuesNeverDecodeWrongly) {
    std::vector<uint8_t> block = codeword(7), out(23);
    std::vector<float> soft = soft_of(block, 4.0f);
    // Soft value 3 lies in byte 0, 50 and 51 in byte 6. The two infinities assert a clear and a
    // set bit with unlimited reliability, whatever the block really holds there.
    soft[3] = NAN;
    soft[50] = INFINITY;
    soft[51] = -INFINITY;
    rs_soft_config cfg{
        .chase_bits = 6, .max_erasures = 6, .max_distance_ratio = 0.3f, .max_false_accept = 1e-6};
    // Refusing is an acceptable answer here. If the decoder does accept, its output must at least
    // be a codeword.
    if (rs_soft_decode_23_11(soft.data(), &cfg, out.data(), nullptr)) {
        EXPECT_EQ(rs_soft_is_codeword(out.data()), 1);
    }
    EXPECT_FALSE(rs_soft_decode_23_11(nullptr, &cfg, out.data(), nullptr));
}

}  // namespace
