// FEC chain, interleaver and bit utilities: payload round trips at every rate and length edge,
// the padding pattern, rate changes and a noisy channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/arena.h"
#include "common/byte_array.h"
#include "daemon/dsp/fec_chain.h"

namespace {

// Owns one arena for the length of a test, so a chain or payload made from it needs no freeing of
// its own and must not be used once the holder is gone. A copy of a holder would destroy the same
// arena twice.
struct arena_holder {
    arena *a = arena_create(0);
    ~arena_holder() { arena_destroy(a); }
};

// Coded bytes as the strongest channel values a demodulator could give.
std::vector<int8_t> strong_soft(const byte_array &coded) {
    std::vector<uint8_t> bits(FEC_CODEWORD_BITS);
    std::vector<int8_t> soft(FEC_CODEWORD_BITS);
    unpack_bits(coded.data, bits.data(), FEC_CODEWORD_BITS);
    // A 1 bit becomes -127 and a 0 bit +127, as the bit utilities test pins, so the decoder gets
    // full confidence and the right sign for each bit.
    soft_bits_to_llr(bits.data(), soft.data(), FEC_CODEWORD_BITS);
    return soft;
}

// Random bytes fixed by the seed, the last trailing_zeros of them zero. With n = 100 and 40 zeros,
// bytes 60 to 99 are zero; with n = 1 and one zero the payload is a single zero byte.
byte_array payload_of(arena *a, size_t n, uint32_t seed, size_t trailing_zeros) {
    byte_array p{};
    // An empty payload still gets room for one byte, so that no array of size zero is asked for;
    // its length stays 0.
    byte_array_create(&p, a, n > 0 ? n : 1);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = i + trailing_zeros >= n ? 0 : (uint8_t)rng();
        byte_array_append(&p, &b, 1);
    }
    return p;
}

// What each code rate can carry in the k data bits of its codeword. At k = 4860, 16 bits for the
// mark leave 4844, which is 605 whole bytes (room), while 4860 / 8 = 607.5 rounds up to 608
// (capacity).
struct rate_row {
    int rate;
    size_t k;
    size_t room;      // largest payload that leaves 16 bits for the zero mark
    size_t capacity;  // ceil(k / 8)
};

const rate_row RATES[] = {
    {.rate = LDPC_RATE_1_2, .k = 4860, .room = 605, .capacity = 608},
    {.rate = LDPC_RATE_3_4, .k = 7290, .room = 909, .capacity = 912},
    {.rate = LDPC_RATE_5_6, .k = 8100, .room = 1010, .capacity = 1013},
};

class FecChainRate : public ::testing::TestWithParam<rate_row> {};

// Up to the room limit the exact length must come back, since the decoder finds it from the
// padding and is never told it. Zero bytes at the end are the hard case: they run straight into
// the 16 zero bits of the mark, so a payload with 40 of them has 336 zero bits in a row, and only
// the last 16 may be taken off.
TEST_P(FecChainRate, PayloadsThatLeaveRoomComeBackExactly) {
    const rate_row &r = GetParam();
    arena_holder ar, work;
    fec_chain *chain = fec_chain_create(r.rate, ar.a);
    ASSERT_NE(chain, nullptr);
    fec_chain_set_work_arena(chain, work.a);
    // Empty, one byte, the largest that leaves room, and ones ending in zero bytes.
    const struct {
        size_t length, zeros;
    } cases[] = {{0, 0}, {1, 0}, {1, 1}, {r.room, 0}, {r.room, 3}, {100, 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " zeros " << c.zeros);
        // The work arena is emptied before each case. The payload lives in the other arena and the
        // two output arrays start anew each time, so nothing carried over from the last case
        // points into it.
        arena_reset(work.a);
        byte_array payload = payload_of(ar.a, c.length, (uint32_t)c.length, c.zeros);
        byte_array coded{}, back{};
        ASSERT_TRUE(fec_chain_encode(chain, &payload, &coded));
        ASSERT_EQ(coded.length, FEC_CODEWORD_BYTES);
        std::vector<int8_t> soft = strong_soft(coded);
        fec_decode_result res{};
        ASSERT_TRUE(fec_chain_decode_q(chain, soft.data(), soft.size(), &back, &res));
        EXPECT_EQ(res.converged, 1);
        // Clean input has nothing to correct, so a second iteration would mean the channel values
        // or the bit order do not fit the code.
        EXPECT_EQ(res.iterations, 1);
        EXPECT_EQ(res.padding_found, 1);
        ASSERT_EQ(back.length, c.length);
        EXPECT_EQ(0, std::memcmp(back.data, payload.data, c.length));
    }
}

// A payload of capacity bytes fills the data bits and leaves no place for mark or padding.
// Decoding still succeeds, but reports that no padding was found and returns the full capacity as
// the length, with the bits beyond k lost.
TEST_P(FecChainRate, FullPayloadKeepsOnlyKBitsAndLongerIsRefused) {
    const rate_row &r = GetParam();
    arena_holder ar;
    fec_chain *chain = fec_chain_create(r.rate, ar.a);
    ASSERT_NE(chain, nullptr);
    byte_array full = payload_of(ar.a, r.capacity, 3, 0);
    // All ones in the last byte, so that the bits cut off at k show up as zeros in the decoded
    // byte.
    full.data[r.capacity - 1] = 0xFF;
    byte_array coded{}, back{};
    ASSERT_TRUE(fec_chain_encode(chain, &full, &coded));
    std::vector<int8_t> soft = strong_soft(coded);
    fec_decode_result res{};
    ASSERT_TRUE(fec_chain_decode_q(chain, soft.data(), soft.size(), &back, &res));
    EXPECT_EQ(res.padding_found, 0);
    ASSERT_EQ(back.length, r.capacity);
    EXPECT_EQ(0, std::memcmp(back.data, full.data, r.capacity - 1));
    const unsigned kept = (unsigned)(r.k - 8 * (r.capacity - 1));  // bits of the last byte inside k
    // At k = 4860, 4860 - 8 * 607 = 4 bits are kept, and 0xFF00 >> 4 ends in 0xF0; at k = 7290
    // only 2 are kept, which gives 0xC0. The kept bits are the high ones, and the rest of the byte
    // is zero.
    EXPECT_EQ(back.data[r.capacity - 1], (uint8_t)(0xFF00u >> kept));

    // One byte over the capacity is refused outright instead of being cut, and the output array
    // keeps its length of 0.
    byte_array too_long = payload_of(ar.a, r.capacity + 1, 4, 0);
    byte_array untouched{};
    EXPECT_FALSE(fec_chain_encode(chain, &too_long, &untouched));
    EXPECT_EQ(untouched.length, 0u);
}

// The 500 bytes fit at every rate, the smallest room being 605. Noise is set per information bit,
// so a higher rate, which spends fewer coded bits on each, gets a smaller variance: about 0.355 at
// rate 1/2 and 0.213 at 5/6.
TEST_P(FecChainRate, RoundTripThroughNoiseAboveTheWaterfall) {
    const rate_row &r = GetParam();
    arena_holder ar;
    fec_chain *chain = fec_chain_create(r.rate, ar.a);
    byte_array payload = payload_of(ar.a, 500, 9, 0);
    byte_array coded{}, back{};
    ASSERT_TRUE(fec_chain_encode(chain, &payload, &coded));
    std::vector<uint8_t> bits(FEC_CODEWORD_BITS);
    unpack_bits(coded.data, bits.data(), FEC_CODEWORD_BITS);
    // BPSK at Eb/N0 4.5 dB, channel values trunc(8 LLR) limited to +-127.
    const double rate = (double)r.k / (double)FEC_CODEWORD_BITS,
                 sigma2 = 1.0 / (2.0 * rate * std::pow(10.0, 0.45));
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, std::sqrt(sigma2));
    // Ten values more than a codeword, left at zero: longer input must be accepted and the surplus
    // must not disturb the result.
    std::vector<int8_t> soft(FEC_CODEWORD_BITS + 10);
    int flipped = 0;
    for (size_t i = 0; i < FEC_CODEWORD_BITS; ++i) {
        double y = (bits[i] ? -1.0 : 1.0) + noise(rng);
        flipped += (y < 0) != (bits[i] != 0);
        // The LLR of a BPSK sample is 2y / sigma2. At rate 1/2 a noiseless y = 1 gives 5.64, times
        // 8 is 45.1, cut to 45. The limit is applied before the cast, which could not hold larger
        // values.
        soft[i] = (int8_t)std::max(-127.0, std::min(127.0, std::trunc(8.0 * 2.0 * y / sigma2)));
    }
    // Without real bit errors in the input the check for more than one iteration below would prove
    // nothing.
    ASSERT_GT(flipped, 10);
    fec_decode_result res{};
    ASSERT_TRUE(fec_chain_decode_q(chain, soft.data(), soft.size(), &back, &res));
    EXPECT_EQ(res.converged, 1);
    EXPECT_GT(res.iterations, 1);
    ASSERT_EQ(back.length, 500u);
    EXPECT_EQ(0, std::memcmp(back.data, payload.data, 500));
}

INSTANTIATE_TEST_SUITE_P(Rates, FecChainRate, ::testing::ValuesIn(RATES),
                         [](const ::testing::TestParamInfo<rate_row> &p) {
                             return "rate" + std::to_string(p.param.rate);
                         });

TEST(FecChain, EmptyPayloadIsTheZeroMarkThenThePattern) {
    arena_holder ar;
    fec_chain *chain = fec_chain_create(LDPC_RATE_1_2, ar.a);
    byte_array empty{}, coded{};
    ASSERT_TRUE(fec_chain_encode(chain, &empty, &coded));
    std::vector<uint8_t> spread(FEC_CODEWORD_BITS), cw(FEC_CODEWORD_BITS);
    unpack_bits(coded.data, spread.data(), FEC_CODEWORD_BITS);
    // The encoder's output is interleaved, so the order is undone before the data bits are looked
    // at. They are the last 4860 bits of the codeword, behind the parity bits.
    interleaver_deinterleave(chain->il, spread.data(), cw.data());
    const uint8_t *data = cw.data() + (FEC_CODEWORD_BITS - 4860);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(data[i], 0) << i;
    for (int i = 0; i < 4860 - 16; ++i) {
        // Padding takes the table's bits from the high end of each byte and starts over when the
        // table runs out. For i = 11 that is byte 1, 0x14, shifted right by 4, so the bit is 1.
        ASSERT_EQ(data[16 + i], (PI_DIGITS[(i / 8) % FEC_PI_DIGITS_LEN] >> (7 - i % 8)) & 1) << i;
    }
}

// Round trips use one table for both encoding and decoding, so they would still pass if a byte of
// it changed. Only fixed values show a change that would stop a receiver from recognising another
// build's padding.
TEST(FecChain, PaddingPatternIsPinned) {
    const uint8_t head[] = {0x03, 0x14, 0x15, 0x92, 0x65, 0x35, 0x89, 0x79, 0x32, 0x38};
    EXPECT_EQ(0, std::memcmp(PI_DIGITS, head, sizeof head));
    // Digits 283..293 of pi end the digit part; the fixed bytes follow.
    const uint8_t digits_end[] = {0x82, 0x13, 0x39, 0x36, 0x07, 0x26, 0x02};
    EXPECT_EQ(0, std::memcmp(PI_DIGITS + 140, digits_end, sizeof digits_end));
    const uint8_t tail_start[] = {0x44, 0x08, 0x44, 0x03, 0x51, 0x03};
    const uint8_t tail_end[] = {0x11, 0x32, 0x92, 0x59, 0x17, 0x46, 0x62, 0xe3};
    EXPECT_EQ(0, std::memcmp(PI_DIGITS + 147, tail_start, sizeof tail_start));
    EXPECT_EQ(0, std::memcmp(PI_DIGITS + 197, tail_end, sizeof tail_end));
    // Every byte of the digit part is two decimal digits.
    for (int i = 0; i < 147; ++i) {
        ASSERT_LE(PI_DIGITS[i] >> 4, 9) << i;
        ASSERT_LE(PI_DIGITS[i] & 15, 9) << i;
    }
}

TEST(FecChain, RateChangesAndRefusals) {
    arena_holder ar;
    EXPECT_EQ(fec_chain_create(3, ar.a), nullptr);
    EXPECT_EQ(fec_chain_create(0, nullptr), nullptr);
    fec_chain *chain = fec_chain_create(LDPC_RATE_3_4, ar.a);
    ASSERT_NE(chain, nullptr);
    // Overhead is parity bits over data bits: 2430 / 7290 = 1/3 here, 1620 / 8100 = 0.2 at rate
    // 5/6 and 1 at rate 1/2.
    EXPECT_NEAR(fec_chain_get_overhead(chain), 1.0f / 3.0f, 1e-4);
    EXPECT_FALSE(fec_chain_set_rate(chain, 3));
    EXPECT_FALSE(fec_chain_set_rate(chain, -1));
    // A refused rate leaves the chain as it was, and no encoder is built for a rate that has not
    // been asked for.
    EXPECT_EQ(chain->rate, (uint32_t)LDPC_RATE_3_4);
    EXPECT_EQ(chain->encoders[LDPC_RATE_1_2], nullptr);
    EXPECT_TRUE(fec_chain_set_rate(chain, LDPC_RATE_3_4));
    EXPECT_EQ(chain->encoders[LDPC_RATE_1_2], nullptr);  // the current rate touches no cache
    ASSERT_TRUE(fec_chain_set_rate(chain, LDPC_RATE_5_6));
    EXPECT_NEAR(fec_chain_get_overhead(chain), 0.2f, 1e-4);
    // Kept to be compared after a detour through rate 1/2, since going back must find this same
    // decoder and not build a second one.
    ldpc_decoder *dec56 = chain->decoder;
    ASSERT_TRUE(fec_chain_set_rate(chain, LDPC_RATE_1_2));
    EXPECT_NEAR(fec_chain_get_overhead(chain), 1.0f, 1e-4);
    ASSERT_TRUE(fec_chain_set_rate(chain, LDPC_RATE_5_6));
    EXPECT_EQ(chain->decoder, dec56);  // taken back from the cache
    EXPECT_FALSE(fec_chain_set_rate(nullptr, 0));
    EXPECT_EQ(fec_chain_get_overhead(nullptr), 0.0f);
}

TEST(FecChain, DecodeRefusesShortInputAndResetsTheResult) {
    arena_holder ar;
    fec_chain *chain = fec_chain_create(LDPC_RATE_1_2, ar.a);
    std::vector<int8_t> soft(FEC_CODEWORD_BITS - 1, 100);
    byte_array out{};
    // Filled with the marks of a good decode, so the test sees that a refused call clears them and
    // a caller cannot take an old result for a new one. The input is one value short of a
    // codeword.
    fec_decode_result res{.converged = 1, .padding_found = 1, .iterations = 4};
    EXPECT_FALSE(fec_chain_decode_q(chain, soft.data(), soft.size(), &out, &res));
    EXPECT_EQ(res.converged, 0);
    EXPECT_EQ(res.padding_found, 0);
    EXPECT_EQ(res.iterations, -1);
    EXPECT_FALSE(fec_chain_decode(chain, nullptr, FEC_CODEWORD_BITS, &out));
    EXPECT_FALSE(fec_chain_encode(chain, nullptr, &out));
}

TEST(FecChain, WithoutAWorkArenaRepeatedJobsDoNotGrowTheChainArena) {
    arena_holder ar;
    fec_chain *chain = fec_chain_create(LDPC_RATE_1_2, ar.a);
    byte_array payload = payload_of(ar.a, 300, 1, 0), coded{}, back{};
    ASSERT_TRUE(fec_chain_encode(chain, &payload, &coded));
    std::vector<int8_t> soft = strong_soft(coded);
    ASSERT_TRUE(fec_chain_decode(chain, soft.data(), soft.size(), &back));
    // Measured after one full encode and decode, so that whatever the chain sets up on first use
    // is already counted and any later growth comes from repeated jobs.
    const uint64_t used = arena_used(ar.a);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(fec_chain_encode(chain, &payload, &coded));
        ASSERT_TRUE(fec_chain_decode(chain, soft.data(), soft.size(), &back));
    }
    EXPECT_EQ(arena_used(ar.a), used);
}

TEST(Interleaver, ShapeLimitsAndInverse) {
    arena_holder ar;
    interleaver *il = interleaver_create(40, 10, ar.a);
    ASSERT_NE(il, nullptr);
    // 40 rows are cut to the limit of 32, and the size follows the cut number: 32 * 10 = 320.
    EXPECT_EQ(il->rows, 32);
    EXPECT_EQ(il->size, 320);
    EXPECT_EQ(interleaver_create(0, 10, ar.a), nullptr);
    EXPECT_EQ(interleaver_create(5, 0, ar.a), nullptr);
    EXPECT_EQ(interleaver_create(5, 10, nullptr), nullptr);
    EXPECT_EQ(interleaver_create(32, 2048, ar.a), nullptr);  // 65536 cells do not fit the size
    EXPECT_NE(interleaver_create(5, 13107, ar.a), nullptr);  // 65535 do

    interleaver *small = interleaver_create(2, 3, ar.a);
    const uint8_t in[6] = {0, 1, 2, 3, 4, 5};
    uint8_t out[6], back[6];
    interleaver_interleave(small, in, out);
    // Written by rows of three and read by columns: 0 1 2 over 3 4 5 comes out as 0 3, 1 4, 2 5.
    const uint8_t by_columns[6] = {0, 3, 1, 4, 2, 5};
    EXPECT_EQ(0, std::memcmp(out, by_columns, 6));
    interleaver_deinterleave(small, out, back);
    EXPECT_EQ(0, std::memcmp(back, in, 6));
    const int8_t sin[6] = {-1, 2, -3, 4, -5, 6};
    int8_t sout[6], sback[6];
    interleaver_interleave_soft(small, sin, sout);
    interleaver_deinterleave_soft(small, sout, sback);
    EXPECT_EQ(0, std::memcmp(sback, sin, 6));
    // An inverse pair would also pass the round trip if it moved nothing, so one place is checked
    // too: position 1 must hold input 3, as in the hard version.
    EXPECT_EQ(sout[1], 4);
}

// Each row fits the largest divisor of n that is no more than 8, so the block fills without a
// remainder: 30 gives 6 although 10 divides it too, and 11, a prime, gives 1.
TEST(Interleaver, DepthForLength) {
    const struct {
        uint32_t n, depth;
    } rows[] = {{9720, 8}, {14, 7}, {30, 6}, {25, 5}, {9, 3}, {22, 2}, {11, 1}};
    for (const auto &r : rows) EXPECT_EQ(interleaver_depth_for_n(r.n), r.depth) << r.n;
}

TEST(BitUtilities, PackUnpackXorHardDecisionAndBer) {
    const uint8_t bits[11] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0};
    // Set to ones beforehand, because packing 11 bits must also clear the 5 unused low bits of the
    // second byte: 110 becomes 0xC0.
    uint8_t bytes[2] = {0xFF, 0xFF}, back[11];
    pack_bits(bits, bytes, 11);
    EXPECT_EQ(bytes[0], 0xB1);
    EXPECT_EQ(bytes[1], 0xC0);
    unpack_bits(bytes, back, 11);
    EXPECT_EQ(0, std::memcmp(back, bits, 11));
    int8_t soft[11];
    soft_bits_to_llr(bits, soft, 11);
    EXPECT_EQ(soft[0], -127);
    EXPECT_EQ(soft[1], 127);
    uint8_t hard[11];
    soft_hard_decision(soft, hard, 11);
    EXPECT_EQ(0, std::memcmp(hard, bits, 11));
    uint8_t x[11];
    xor_bits(bits, hard, x, 11);
    for (uint8_t v : x) EXPECT_EQ(v, 0);
    hard[3] ^= 1;
    hard[9] ^= 1;
    EXPECT_FLOAT_EQ(calculate_ber(bits, hard, 11), 2.0f / 11.0f);
    // Missing input or a length of zero gives a rate of 0, without a division by zero.
    EXPECT_EQ(calculate_ber(bits, nullptr, 11), 0.0f);
    EXPECT_EQ(calculate_ber(bits, hard, 0), 0.0f);
}

}  // namespace
