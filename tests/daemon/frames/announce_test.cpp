// Announce air blocks: encoding, hard and soft decoding with recovery, fit and rewrites.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/dsp/polar.h"
#include "daemon/frames/announce.h"

namespace {

std::string hex(const uint8_t *b, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

void random_frame(std::mt19937 &rng, uint8_t *f) {
    for (int i = 0; i < ANNOUNCE_FRAME_LEN; ++i) f[i] = (uint8_t)rng();
}

// Ideal soft values of an air block: +a for bit 0, -a for bit 1, in air order.
void ideal_soft(const uint8_t *air, float a, float *soft) {
    for (int i = 0; i < ANNOUNCE_SOFT_VALUES; ++i) soft[i] = ((air[i / 8] >> (7 - i % 8)) & 1) ? -a : a;
}

// Turns pairs [from, 92) by c quarter turns; one quarter turn maps (a, b) to (-b, a).
void turn(float *soft, int from, int c) {
    for (int k = from; k < ANNOUNCE_SOFT_PAIRS; ++k) {
        float a = soft[2 * k], b = soft[2 * k + 1];
        for (int i = 0; i < (c & 3); ++i) {
            float t = a;
            a = -b;
            b = t;
        }
        soft[2 * k] = a;
        soft[2 * k + 1] = b;
    }
}

TEST(AnnounceAir, EncodeWorkedExamples) {
    struct Case {
        uint8_t frame[11];
        const char *air;
    } cases[] = {
        {{0}, "0000000000000000000000f4c9ce281699fff7560001b5"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "0102030405060708090a0b0ae2bd854a6915db8ce5851e"},
    };
    for (const auto &c : cases) {
        uint8_t air[23];
        ASSERT_EQ(0, announce_air_encode(c.frame, air));
        EXPECT_EQ(hex(air, 23), c.air);
        uint8_t back[11];
        ASSERT_EQ(0, announce_air_decode(air, 23, back));
        EXPECT_EQ(0, std::memcmp(back, c.frame, 11));
    }
    uint8_t air[23], f[11] = {};
    EXPECT_EQ(-1, announce_air_encode(nullptr, air));
    EXPECT_EQ(-1, announce_air_encode(f, nullptr));
}

// True when the newest error-level log line is text.
bool last_error_is(const std::string &text) {
    log_record rec[1];
    if (log_get_history(rec, 1, LOG_ERROR) != 1) return false;
    return text == rec[0].text && rec[0].category == LOG_CAT_GENERAL;
}

TEST(AnnounceAir, HardDecodeRefusals) {
    log_init(0);
    log_set_stdout_suppressed(true);
    uint8_t frame[11] = {0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, air[24] = {}, out[11];
    ASSERT_EQ(0, announce_air_encode(frame, air));
    EXPECT_EQ(-1, announce_air_decode(air, 22, out));
    EXPECT_TRUE(last_error_is("Invalid announce OTA length: 22 (expected 23)"));
    EXPECT_EQ(-1, announce_air_decode(air, 24, out));
    EXPECT_TRUE(last_error_is("Invalid announce OTA length: 24 (expected 23)"));
    EXPECT_EQ(-1, announce_air_decode(air, 0, out));
    EXPECT_EQ(-1, announce_air_decode(nullptr, 23, out));
    EXPECT_EQ(-1, announce_air_decode(air, 23, nullptr));
    // Random bytes are not a block: the CRC refuses them.
    std::mt19937 rng(23);
    int refused = 0;
    for (int trial = 0; trial < 50; ++trial) {
        uint8_t junk[23];
        for (auto &b : junk) b = (uint8_t)rng();
        refused += announce_air_decode(junk, 23, out) == -1;
        EXPECT_TRUE(last_error_is("Announce frame failed its CRC"));
    }
    EXPECT_EQ(refused, 50);
}

TEST(AnnounceAir, HardDecodeCorrectsACorruptedCrcByte) {
    // The list decoder corrects a block whose CRC bytes were hit rather than refusing it.
    std::mt19937 rng(1113);
    for (int trial = 0; trial < 30; ++trial) {
        uint8_t frame[11], air[23], out[11];
        random_frame(rng, frame);
        ASSERT_EQ(0, announce_air_encode(frame, air));
        // One CRC byte replaced by another value (one to eight of its bits wrong).
        air[11 + trial % 3] ^= (uint8_t)(1 + rng() % 255);
        ASSERT_EQ(0, announce_air_decode(air, 23, out)) << trial;
        EXPECT_EQ(0, std::memcmp(out, frame, 11));
    }
}

TEST(AnnounceAir, RandomRoundTrips) {
    std::mt19937 rng(5102);
    for (int trial = 0; trial < 500; ++trial) {
        uint8_t frame[11], air[23], out[11];
        random_frame(rng, frame);
        ASSERT_EQ(0, announce_air_encode(frame, air));
        ASSERT_EQ(0, std::memcmp(air, frame, 11));
        ASSERT_EQ(0, announce_air_decode(air, 23, out));
        ASSERT_EQ(0, std::memcmp(out, frame, 11));
        float soft[184];
        ideal_soft(air, 1.0f + (float)(trial % 7), soft);
        int rec = -1;
        std::memset(out, 0, sizeof out);
        ASSERT_TRUE(announce_air_decode_soft(soft, out, &rec));
        EXPECT_EQ(rec, ANNOUNCE_RECOVERY_DIRECT);
        ASSERT_EQ(0, std::memcmp(out, frame, 11));
    }
}

// Recovery code = the decoder's correcting turn; the input was turned the other way.
TEST(AnnounceAir, SoftWholeBlockTurns) {
    struct Case {
        int input_turn;  // quarter turns applied to the sent block
        int recovery;    // quarter turns the decoder applied to undo it
    } cases[] = {
        {3, ANNOUNCE_RECOVERY_TURN_1},
        {1, ANNOUNCE_RECOVERY_TURN_3},
        {2, ANNOUNCE_RECOVERY_TURN_2},
    };
    std::mt19937 rng(91);
    for (const auto &c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            uint8_t frame[11], air[23], out[11];
            random_frame(rng, frame);
            announce_air_encode(frame, air);
            float soft[184];
            ideal_soft(air, 3.0f, soft);
            turn(soft, 0, c.input_turn);
            int rec = -1;
            ASSERT_TRUE(announce_air_decode_soft(soft, out, &rec)) << c.input_turn;
            EXPECT_EQ(rec, c.recovery) << "input turned by " << c.input_turn << " quarter turns";
            EXPECT_EQ(0, std::memcmp(out, frame, 11));
        }
    }
}

TEST(AnnounceAir, SoftPhaseJump) {
    struct Case {
        int input_turn;  // quarter turns applied to the tail from the jump on
        int recovery;
    } cases[] = {
        {3, ANNOUNCE_RECOVERY_JUMP_1},
        {1, ANNOUNCE_RECOVERY_JUMP_3},
    };
    std::mt19937 rng(77);
    for (const auto &c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            uint8_t frame[11], air[23], out[11];
            random_frame(rng, frame);
            announce_air_encode(frame, air);
            float soft[184];
            ideal_soft(air, 4.0f, soft);
            int jump = 10 + (int)(rng() % 70);
            turn(soft, jump, c.input_turn);
            for (int k = jump - 2; k <= jump + 2; ++k) {  // the fade around the slip
                soft[2 * k] *= 0.05f;
                soft[2 * k + 1] *= 0.05f;
            }
            int rec = -1;
            ASSERT_TRUE(announce_air_decode_soft(soft, out, &rec)) << "jump at " << jump;
            EXPECT_EQ(rec, c.recovery) << "tail turned by " << c.input_turn << " at " << jump;
            EXPECT_EQ(0, std::memcmp(out, frame, 11));
        }
    }
}

TEST(AnnounceAir, SoftNoiseFails) {
    std::mt19937 rng(404);
    std::normal_distribution<float> n(0.0f, 2.0f);
    for (int trial = 0; trial < 20; ++trial) {
        float soft[184];
        for (float &v : soft) v = n(rng);
        EXPECT_LT(announce_quadrant_coherence(soft), 0.5f);
        uint8_t out[11];
        std::memset(out, 0xEE, sizeof out);
        int rec = 9;
        EXPECT_FALSE(announce_air_decode_soft(soft, out, &rec));
        EXPECT_EQ(rec, 0);
    }
    float zeros[184] = {};
    uint8_t out[11];
    int rec = 9;
    EXPECT_FALSE(announce_air_decode_soft(zeros, out, &rec));
    EXPECT_EQ(rec, 0);
    EXPECT_FALSE(announce_air_decode_soft(nullptr, out, &rec));
    EXPECT_FALSE(announce_air_decode_soft(zeros, nullptr, nullptr));
}

TEST(AnnounceAir, Coherence) {
    uint8_t frame[11] = {0x21, 9, 8, 7}, air[23];
    announce_air_encode(frame, air);
    float soft[184];
    ideal_soft(air, 2.0f, soft);
    EXPECT_NEAR(announce_quadrant_coherence(soft), 1.0f, 1e-6f);
    turn(soft, 30, 1);  // quarter turns do not change it
    EXPECT_NEAR(announce_quadrant_coherence(soft), 1.0f, 1e-6f);
    float zeros[184] = {};
    EXPECT_EQ(announce_quadrant_coherence(zeros), 0.0f);
    EXPECT_EQ(announce_quadrant_coherence(nullptr), 0.0f);
    // Pairs on the axes (BPSK-like, z^4 = +1) against diagonal pairs (z^4 = -1) cancel.
    float mixed[184];
    for (int k = 0; k < 92; ++k) {
        mixed[2 * k] = 1.0f;
        mixed[2 * k + 1] = (k % 2) ? 1.0f : 0.0f;
    }
    EXPECT_NEAR(announce_quadrant_coherence(mixed), 0.0f, 1e-6f);
}

TEST(AnnounceAir, CodeFit) {
    uint8_t frame[11] = {0x00, 0x11, 0x22}, air[23];
    announce_air_encode(frame, air);
    float soft[184];
    ideal_soft(air, 1.5f, soft);
    const float full = 184.0f * 1.5f;
    EXPECT_EQ(announce_code_fit(soft, 92, true, 0.0f), full);
    EXPECT_EQ(announce_code_fit(soft, 92, false, full), full);
    EXPECT_EQ(announce_code_fit(soft, 200, false, -INFINITY), full);
    EXPECT_EQ(announce_code_fit(soft, 91, true, 0.0f), -INFINITY);
    EXPECT_EQ(announce_code_fit(soft, 91, false, 0.0f), -INFINITY);
    EXPECT_EQ(announce_code_fit(nullptr, 92, true, 0.0f), -INFINITY);
    EXPECT_EQ(announce_code_fit(soft, 92, false, 2.0f * full), -INFINITY);
    EXPECT_EQ(announce_code_fit(soft, 92, true, 0.0f), polar_short_sc_fit(polar_short_announce(), soft));
}

int set_byte5(uint8_t *frame, void *ctx) {
    if (frame[0] != 0x04) return 0;
    frame[5] = *static_cast<uint8_t *>(ctx);
    return 1;
}

int refuse(uint8_t *, void *) { return -1; }

TEST(AnnounceAir, RewriteInPlace) {
    uint8_t frame[11] = {0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, air[23];
    announce_air_encode(frame, air);
    uint8_t v = 0xAB;
    ASSERT_EQ(0, announce_air_rewrite(air, set_byte5, &v));
    frame[5] = 0xAB;
    uint8_t expect[23];
    announce_air_encode(frame, expect);
    EXPECT_EQ(0, std::memcmp(air, expect, 23));
    // Not its kind: unchanged.
    uint8_t beacon[11] = {0x00, 1, 2, 3}, bair[23], before[23];
    announce_air_encode(beacon, bair);
    std::memcpy(before, bair, 23);
    EXPECT_EQ(0, announce_air_rewrite(bair, set_byte5, &v));
    EXPECT_EQ(0, std::memcmp(bair, before, 23));
    EXPECT_EQ(-1, announce_air_rewrite(bair, refuse, nullptr));
    EXPECT_EQ(0, std::memcmp(bair, before, 23));
    // A broken block: refused, unchanged.
    uint8_t junk[23];
    for (int i = 0; i < 23; ++i) junk[i] = (uint8_t)(i * 37 + 1);
    std::memcpy(before, junk, 23);
    EXPECT_EQ(-1, announce_air_rewrite(junk, set_byte5, &v));
    EXPECT_EQ(0, std::memcmp(junk, before, 23));
    EXPECT_EQ(-1, announce_air_rewrite(nullptr, set_byte5, &v));
    EXPECT_EQ(-1, announce_air_rewrite(air, nullptr, &v));
}

TEST(AnnounceAir, NonFiniteSoftValuesAreSafe) {
    const float specials[] = {NAN, INFINITY, -INFINITY, 3.4e38f, -3.4e38f, 1e30f, 0.0f};
    std::mt19937 rng(9);
    uint8_t frame[11] = {0x70}, air[23];
    announce_air_encode(frame, air);
    for (int trial = 0; trial < 60; ++trial) {
        float soft[184];
        ideal_soft(air, 2.0f, soft);
        int hits = trial < 7 ? 184 : (int)(rng() % 40);
        for (int h = 0; h < hits; ++h) {
            int i = trial < 7 ? h : (int)(rng() % 184);
            soft[i] = specials[trial < 7 ? trial : rng() % 7];
        }
        uint8_t out[11];
        int rec = -1;
        announce_air_decode_soft(soft, out, &rec);
        EXPECT_TRUE(rec == 0 || rec == 1 || rec == 2 || rec == 3 || rec == 5 || rec == 7);
        announce_code_fit(soft, 92, true, 0.0f);
        announce_code_fit(soft, 92, false, 10.0f);
        float c = announce_quadrant_coherence(soft);
        EXPECT_TRUE(c >= 0.0f && c <= 1.0001f) << c;
    }
}

TEST(AnnounceNames, FrameNamesByTypeByte) {
    struct row {
        uint8_t b;
        const char *name;
    } rows[] = {{0x00, "PRESENCE/BEACON"},
                {0x04, "PRESENCE/ACK"},
                {0x07, "PRESENCE"},
                {0x13, "RELAY/FOR"},
                {0x1D, "RELAY/EMERG_CLEAR"},
                {0x1F, "RELAY"},
                {0x22, "BULK"},
                {0x25, "BULK/SB_OPENER"},
                {0x2C, "BULK/ASK"},
                {0x2D, "BULK"},
                {0x3A, "SHORTBURST"},
                {0x41, "APRS"},
                {0x51, "GEO/GEOPOLL"},
                {0x52, "GEO"},
                {0x61, "HELLO/WEAK"},
                {0x7C, "NET/INSTRUCT"},
                {0x7D, "NET"},
                {0x80, "ANNOUNCE"},
                {0xFF, "ANNOUNCE"}};
    for (const row &r : rows) EXPECT_STREQ(announce_frame_name(r.b), r.name) << int(r.b);
}

}  // namespace
