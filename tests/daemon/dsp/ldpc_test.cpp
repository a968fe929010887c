// LDPC codes: the committed matrices proved and pinned, encoding, decoding and the queries.
#include <gtest/gtest.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/ldpc.h"
#include "daemon/dsp/ldpc_check.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace ldpc_test {

namespace {

// SHA-256 of each stored entry list, rows and columns as little-endian 16-bit pairs. The matrices
// are an on-air constant: a changed hash means stations no longer understand each other.
const char *const TABLE_SHA256[LDPC_MATRIX_COUNT] = {
    "f0f76616f23a0e1e59a8bc88ba45fd3fbfedb071fb355879c7e6bb30bc6de145",
    "2500bdee0975ef2e6ef0a535fb4e1226b9eda7b079a6dbbe11178889c75911fa",
    "08a988d5847663619c100d82047a5a01f00be8fa0c1992e1d88c07ac26469f74",
    "0926d2cce601ba333aa7898529394a551c3c66d6e00ab61c3fdff297cd48ad71",
    "1cd8d2bc55418df321c213e920ebdc5f4186d5918a9af803f93e810fef43accb",
    "91fddf8f50c1259d9a6279803ce407deec14ba6bac5cfcb5072ee987d0d52a36",
    "916c80f86dd1c1bfdd248e0d6b03db2725851d7944ae0db1cd3d3b10f3cf0d6f",
    "0bc24fae91e8c8ffb2f419ccd0c6b5c47af14b08a201a5a267a1b8a46e25540f",
};

std::string sha256_hex(const ldpc_matrix *mx) {
    std::vector<uint8_t> bytes;
    for (uint32_t e = 0; e < mx->nnz; ++e) {
        // Splitting each value by arithmetic fixes the byte order, so the hash is the same on any
        // host: 0x0123 becomes 23 01. The order of the entries counts too, so the same matrix
        // stored in another order gives another hash.
        for (uint16_t v : {mx->entries[e].row, mx->entries[e].col}) {
            bytes.push_back((uint8_t)(v & 0xFF));
            bytes.push_back((uint8_t)(v >> 8));
        }
    }
    unsigned char digest[32];
    // The final 0 selects SHA-256; 1 would select SHA-224.
    mbedtls_sha256_ret(bytes.data(), bytes.size(), digest, 0);
    std::string hex;
    for (unsigned char d : digest) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", d);
        hex += b;
    }
    return hex;
}

// Ties the arena to the scope, so it is released even when a failed ASSERT leaves the test early.
// Decoders and encoders made in it are not released one by one and must not be used after the
// holder is gone.
struct arena_holder {
    arena *a = arena_create(0);
    ~arena_holder() { arena_destroy(a); }
};

// The parameter is an index into LDPC_SHAPES and also into TABLE_SHA256, so both tables must keep
// the same order.
class LdpcCode : public ::testing::TestWithParam<int> {
protected:
    const ldpc_shape &shape() const { return LDPC_SHAPES[GetParam()]; }
    const ldpc_matrix *matrix() const { return ldpc_get_matrix_sz(shape().size, shape().rate); }
};

TEST_P(LdpcCode, CommittedTablePassesEveryCheckAndKeepsItsHash) {
    ldpc_check_report report;
    // This has to stop the test on failure, because the lines below rely on the report and on a
    // usable matrix.
    ASSERT_TRUE(ldpc_matrix_check(matrix(), &shape(), &report)) << report.failure;
    // The expected rank is two short of the m rows: two of the checks follow from the others. The
    // same shortfall of two is expected in the gap part on the next line.
    EXPECT_EQ(report.rank_h, matrix()->m - 2u);
    EXPECT_EQ(report.phi_rank, report.gap - 2);
    EXPECT_EQ(sha256_hex(matrix()), TABLE_SHA256[GetParam()]) << shape().name;
    std::printf("%s: t %u g %u\n", shape().name, report.triangular, report.gap);
}

TEST_P(LdpcCode, RandomDataEncodesToCodewordsThatDecodeInOneIteration) {
    arena_holder ar;
    const ldpc_matrix *mx = matrix();
    const ldpc_ru *ru = ldpc_ru_get_sz(shape().size, shape().rate);
    ASSERT_NE(ru, nullptr);
    ldpc_decoder *dec = ldpc_decoder_create_for_matrix(mx, 9, ar.a);
    ASSERT_NE(dec, nullptr);
    std::mt19937 rng(GetParam() + 1);
    std::vector<uint8_t> data(mx->k), cw(mx->n), out(mx->k);
    std::vector<int8_t> soft(mx->n);
    for (int trial = 0; trial < 3; ++trial) {
        for (auto &d : data) d = rng() & 1;
        // The first trial uses all-zero data, the later ones random bits.
        if (trial == 0) std::fill(data.begin(), data.end(), 0);
        ASSERT_TRUE(ldpc_ru_encode(ru, data.data(), cw.data()));
        EXPECT_TRUE(ldpc_check_syndrome(dec, cw.data()));
        // The code is systematic: the m parity bits come first and the data follows unchanged.
        // With n = 9720 and k = 7290, the data starts at bit 2430.
        EXPECT_EQ(0, std::memcmp(cw.data() + mx->m, data.data(), mx->k));
        // The sign carries the bit, positive for 0 and negative for 1, and the size carries the
        // confidence. These values are free of noise, so the decoder must report success after
        // iteration 1.
        for (uint32_t i = 0; i < mx->n; ++i) soft[i] = cw[i] ? -100 : 100;
        EXPECT_EQ(ldpc_decode(dec, soft.data(), out.data()), 1);
        EXPECT_EQ(out, data);
    }
    // One wrong bit breaks a check.
    cw[mx->m / 2] ^= 1;
    EXPECT_FALSE(ldpc_check_syndrome(dec, cw.data()));
}

TEST_P(LdpcCode, HopelessNoiseFailsAfterFifteenIterationsButWritesTheData) {
    arena_holder ar;
    const ldpc_matrix *mx = matrix();
    ldpc_decoder *dec = ldpc_decoder_create_for_matrix(mx, 0, ar.a);
    ASSERT_NE(dec, nullptr);
    std::mt19937 rng(7);
    std::vector<int8_t> soft(mx->n);
    // Gives values from -30 to 30 unrelated to any codeword. The cast to int comes before the
    // subtraction because the generator's result is unsigned and would wrap below zero.
    for (auto &s : soft) s = (int8_t)((int)(rng() % 61) - 30);
    // The extra last byte guards against writing past k. The filler 0xAA is also above 1, so a
    // data byte the decoder left unwritten fails the range check, even though decoding itself
    // reports -1.
    std::vector<uint8_t> out(mx->k + 1, 0xAA);
    EXPECT_EQ(ldpc_decode(dec, soft.data(), out.data()), -1);
    for (uint32_t i = 0; i < mx->k; ++i) ASSERT_LE(out[i], 1) << i;
    EXPECT_EQ(out[mx->k], 0xAA);
}

TEST_P(LdpcCode, CorrectsNoisyChannelValuesAboveTheWaterfall) {
    arena_holder ar;
    const ldpc_matrix *mx = matrix();
    const ldpc_ru *ru = ldpc_ru_get_sz(shape().size, shape().rate);
    ldpc_decoder *dec = ldpc_decoder_create_for_matrix(mx, 0, ar.a);
    std::mt19937 rng(11);
    std::vector<uint8_t> data(mx->k), cw(mx->n), out(mx->k);
    std::vector<int8_t> soft(mx->n);
    // Eb/N0 4 dB is well past every code's waterfall; channel values as the modems give them.
    const double rate = (double)mx->k / mx->n, sigma2 = 1.0 / (2.0 * rate * std::pow(10.0, 0.4));
    // At 4 dB the energy ratio is 10^0.4 = 2.512, so a rate 1/2 code gets a variance of 1 / (2 *
    // 0.5 * 2.512) = 0.398. Including the rate gives all the codes the same energy per data bit.
    std::normal_distribution<double> noise(0.0, std::sqrt(sigma2));
    int wrong_bits = 0;
    for (auto &d : data) d = rng() & 1;
    ASSERT_TRUE(ldpc_ru_encode(ru, data.data(), cw.data()));
    for (uint32_t i = 0; i < mx->n; ++i) {
        double y = (cw[i] ? -1.0 : 1.0) + noise(rng);
        // Counts the bits whose sign the noise has flipped, which a plain threshold would get
        // wrong.
        wrong_bits += (y < 0) != (cw[i] != 0);
        // The log-likelihood ratio of a +1/-1 signal is 2y / sigma2, scaled here by 8. At rate
        // 1/2, y = 1 becomes 40 and values saturate from about y = 3.16. Clamping to 127 on both
        // sides keeps the range symmetric and the cast within int8_t.
        soft[i] = (int8_t)std::max(-127.0, std::min(127.0, std::trunc(16.0 * y / sigma2)));
    }
    // Without at least one flipped bit the decoder would have nothing to correct, and the demand
    // for more than one iteration below would not hold.
    ASSERT_GT(wrong_bits, 0);
    int it = ldpc_decode(dec, soft.data(), out.data());
    EXPECT_GT(it, 1);
    EXPECT_EQ(out, data);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, LdpcCode, ::testing::Range(0, (int)LDPC_MATRIX_COUNT),
                         [](const ::testing::TestParamInfo<int> &param) {
                             // GoogleTest accepts just letters, digits and underscores in these
                             // names and needs them to be unique, so the shape names must keep to
                             // that.
                             return std::string("m") + LDPC_SHAPES[param.param].name;
                         });

TEST(LdpcQueries, SizesAndRatesWithoutAMatrixGiveNothing) {
    struct row {
        int size, rate;
        int n, k;  // 0: no matrix
    };
    // An unknown rate is treated differently by size: at size 0, rate 7 falls back to the rate 1/2
    // code with k = 4860, while the smaller sizes give no matrix for a rate they lack.
    const row rows[] = {
        {.size = 0, .rate = 0, .n = 9720, .k = 4860}, {.size = 0, .rate = 1, .n = 9720, .k = 7290},
        {.size = 0, .rate = 2, .n = 9720, .k = 8100}, {.size = 0, .rate = 7, .n = 9720, .k = 4860},
        {.size = 1, .rate = 0, .n = 4860, .k = 2430}, {.size = 1, .rate = 2, .n = 4860, .k = 4050},
        {.size = 1, .rate = 3, .n = 0, .k = 0},       {.size = 2, .rate = 0, .n = 1944, .k = 972},
        {.size = 2, .rate = 1, .n = 0, .k = 0},       {.size = 3, .rate = 0, .n = 648, .k = 324},
        {.size = 3, .rate = 2, .n = 0, .k = 0},       {.size = 4, .rate = 0, .n = 0, .k = 0},
        {.size = -1, .rate = 0, .n = 0, .k = 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "size " << r.size << " rate " << r.rate);
        EXPECT_EQ(ldpc_get_matrix_sz(r.size, r.rate) != nullptr, r.n != 0);
        EXPECT_EQ(ldpc_get_n_sz(r.size, r.rate), r.n);
        EXPECT_EQ(ldpc_get_k_sz(r.size, r.rate), r.k);
    }
    EXPECT_EQ(ldpc_get_matrix(7), ldpc_get_matrix(LDPC_RATE_1_2));
    EXPECT_EQ(ldpc_get_k(LDPC_RATE_3_4), 7290);
    EXPECT_EQ(ldpc_get_k(-1), 4860);
    EXPECT_EQ(ldpc_get_n(2), 9720);
    // The encoder lookup does not share the fallback of the matrix lookup: an unknown rate gives
    // null here, where ldpc_get_matrix(7) returned the rate 1/2 matrix.
    EXPECT_EQ(ldpc_ru_get(3), nullptr);
    EXPECT_EQ(ldpc_ru_get_sz(4, 0), nullptr);
    EXPECT_EQ(ldpc_ru_get_sz(2, 1), nullptr);
    // Comparing pointers shows that both lookups lead to one shared record, not to equal copies.
    EXPECT_EQ(ldpc_ru_get_sz(0, 1), ldpc_ru_get(1));
    EXPECT_EQ(ldpc_ru_gap(nullptr), 0);
    EXPECT_EQ(ldpc_ru_phi_rank(nullptr), 0);
}

TEST(LdpcQueries, MissingArgumentsAreRefused) {
    arena_holder ar;
    // 9720 is the longest code length, so these buffers are large enough for the codes made below.
    uint8_t bits[9720] = {};
    int8_t soft[9720] = {};
    EXPECT_EQ(ldpc_encoder_create(0, nullptr), nullptr);
    EXPECT_EQ(ldpc_decoder_create(0, nullptr), nullptr);
    EXPECT_EQ(ldpc_decoder_create_for_matrix(nullptr, 0, ar.a), nullptr);
    ldpc_encoder *enc = ldpc_encoder_create(0, ar.a);
    ldpc_decoder *dec = ldpc_decoder_create(0, ar.a);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    EXPECT_FALSE(ldpc_encode(enc, nullptr, bits));
    EXPECT_FALSE(ldpc_encode(nullptr, bits, bits));
    EXPECT_FALSE(ldpc_ru_encode(nullptr, bits, bits));
    EXPECT_EQ(ldpc_decode(dec, nullptr, bits), -1);
    EXPECT_EQ(ldpc_decode(nullptr, soft, bits), -1);
    EXPECT_FALSE(ldpc_check_syndrome(dec, nullptr));
    uint8_t data[4860] = {};
    // The refused calls above must leave the encoder and decoder usable, so both are put to work
    // once more.
    EXPECT_TRUE(ldpc_encode(enc, data, bits));
    EXPECT_TRUE(ldpc_check_syndrome(dec, bits));
}

TEST(LdpcQueries, TwoThreadsAskingForOneEncoderTableGetOneRecord) {
    const ldpc_ru *seen[2] = {};
    std::atomic<int> ready{0};
    auto ask = [&](int i) {
        ready++;
        // Each thread waits until the other has arrived, so the two calls start close together;
        // otherwise the first thread could finish before the second began.
        while (ready.load() < 2) {}
        // Each thread writes its own slot, and the slots are read after both joins, so the array
        // needs no lock.
        seen[i] = ldpc_ru_get_sz(LDPC_SIZE_4860, LDPC_RATE_1_2);
    };
    std::thread a(ask, 0), b(ask, 1);
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], ldpc_ru_get_sz(LDPC_SIZE_4860, LDPC_RATE_1_2));
}

}  // namespace

}  // namespace ldpc_test
