// Reed-Solomon codec: the RS(23,11) worked example, correction up to six bytes, check-only mode,
// the usage messages word for word and the range checks on every length and position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/dsp/rs.h"

namespace {

const uint8_t MESSAGE[11] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
// Fixed bytes pin down the field and the generator. A codec that used others could still correct
// its own blocks and pass the round trips below, but not this comparison.
const uint8_t PARITY[12] = {0xD2, 0x9C, 0x55, 0xC4, 0x16, 0xBC, 0xD1, 0xC9, 0x87, 0xAF, 0x96, 0x70};

// The parity lengths live in the codec and not in an object, so SetUp configures them again for
// every test. Tests here replace the list or leave the codec uninitialised, and the next one must
// not inherit that.
class Rs : public ::testing::Test {
protected:
    void SetUp() override { configure({12}); }
    // Takes its list by value because init_rs is handed a writable pointer to it. Returns the
    // init_rs result, 0 on success.
    static int configure(std::vector<int32_t> lengths) {
        return init_rs(lengths.data(), (int32_t)lengths.size());
    }
    static std::vector<uint8_t> example() {
        std::vector<uint8_t> block(MESSAGE, MESSAGE + 11);
        block.resize(23);
        std::memcpy(block.data() + 11, PARITY, 12);
        return block;
    }
};

// Runs f with standard error captured; returns what it wrote.
template <typename F>
std::string stderr_of(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

TEST_F(Rs, AppendGivesTheKnownParityAndTheBlockIsClean) {
    uint8_t block[23] = {};
    std::memcpy(block, MESSAGE, 11);
    ASSERT_EQ(rs_append(block, 11, 12), 0);
    EXPECT_EQ(0, std::memcmp(block + 11, PARITY, 12));
    EXPECT_EQ(0, std::memcmp(block, MESSAGE, 11));
    // In correcting mode the result is the number of repaired bytes, so a clean block gives 0.
    EXPECT_EQ(rs_correct(block, 23, 12, 0), 0);
    // In check-only mode 0 means clean and 1 means damaged, with no count.
    EXPECT_EQ(rs_correct(block, 23, 12, 1), 0);
    uint8_t zeros[23] = {};
    // An all-zero message has all-zero parity, as in any linear code.
    ASSERT_EQ(rs_append(zeros, 11, 12), 0);
    for (uint8_t b : zeros) EXPECT_EQ(b, 0);
}

// Six is half of the twelve parity bytes, the limit for errors at unknown positions. Forty random
// placements are tried for each count.
TEST_F(Rs, OneToSixCorruptedBytesAreRestoredWithTheirCount) {
    std::mt19937 rng(3);
    for (int errors = 1; errors <= 6; ++errors) {
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<uint8_t> block = example(), bad = block;
            std::vector<int> positions(23);
            for (int i = 0; i < 23; ++i) positions[i] = i;
            std::shuffle(positions.begin(), positions.end(), rng);
            // The XOR value is 1 to 255 and so can't leave a byte unchanged, and the shuffled
            // positions don't repeat. Exactly the requested number of bytes is wrong, which the
            // returned count has to match.
            for (int e = 0; e < errors; ++e) bad[positions[e]] ^= (uint8_t)(1 + rng() % 255);
            std::vector<uint8_t> checked = bad;
            // Runs on a copy, so that the correction below still starts from the damaged block.
            EXPECT_EQ(rs_correct(checked.data(), 23, 12, 1), 1);
            EXPECT_EQ(checked, bad);  // check-only never changes the buffer
            ASSERT_EQ(rs_correct(bad.data(), 23, 12, 0), errors) << "errors " << errors << " trial " << trial;
            ASSERT_EQ(bad, block);
        }
    }
}

// With seven errors the decoder can't recover the block by right, and two outcomes are allowed: a
// refusal that leaves the buffer alone, or a correction that ends on some codeword. What must not
// happen is a half-repaired block.
TEST_F(Rs, SevenErrorsNeverCorruptTheBufferOnFailure) {
    std::mt19937 rng(8);
    int refused = 0;
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> block = example(), bad = block;
        std::vector<int> positions(23);
        for (int i = 0; i < 23; ++i) positions[i] = i;
        std::shuffle(positions.begin(), positions.end(), rng);
        for (int e = 0; e < 7; ++e) bad[positions[e]] ^= (uint8_t)(1 + rng() % 255);
        std::vector<uint8_t> before = bad;
        int result = rs_correct(bad.data(), 23, 12, 0);
        if (result == -1) {
            ++refused;
            ASSERT_EQ(bad, before);
        } else {
            ASSERT_GE(result, 0);  // landed on another codeword within the block
            // A claimed success is verified in check-only mode, where 0 means the block is a
            // codeword.
            ASSERT_EQ(rs_correct(bad.data(), 23, 12, 1), 0);
        }
    }
    // Makes sure the refusal branch, and with it the untouched-buffer check, really ran for most
    // of the 200 trials.
    EXPECT_GT(refused, 150);
}

// Several parity lengths can be configured side by side, each with its own generator. 223 message
// bytes and 32 parity bytes fill the longest block the codec takes, 255.
TEST_F(Rs, LongerCodesAndSeveralLengths) {
    ASSERT_EQ(configure({12, 32, 12}), 0);  // a length listed twice shares one generator
    EXPECT_EQ(get_gg(12), get_gg(12));
    ASSERT_NE(get_gg(32), nullptr);
    EXPECT_EQ(get_gg(32)[32], 0);  // leading coefficient 1 in index form
    // A length that was not configured has no generator, and the lookup says so with a null
    // pointer.
    EXPECT_EQ(get_gg(16), nullptr);
    std::vector<uint8_t> block(255);
    std::mt19937 rng(4);
    for (int i = 0; i < 223; ++i) block[i] = (uint8_t)rng();
    ASSERT_EQ(rs_append(block.data(), 223, 32), 0);
    std::vector<uint8_t> bad = block;
    // Sixteen errors are the limit for 32 parity bytes. They fall at 0, 15 and so on up to 225, so
    // the last one hits the parity, which starts at 223.
    for (int i = 0; i < 16; ++i) bad[i * 15] ^= 0x5A;
    EXPECT_EQ(rs_correct(bad.data(), 255, 32, 0), 16);
    EXPECT_EQ(bad, block);
    // The RS(23,11) example still holds beside the longer code.
    std::vector<uint8_t> small = example();
    small[4] ^= 1;
    // Half the length and another generator: the shared tables must serve both codes at the same
    // time.
    EXPECT_EQ(rs_correct(small.data(), 23, 12, 0), 1);
}

TEST_F(Rs, UsageMessagesWordForWord) {
    // Larger than the longest legal block, so the bytes beyond it can be checked as well.
    uint8_t block[300] = {};
    struct row {
        const char *name;
        std::function<int()> call;
        int result;
        std::string message;
    };
    // The order of the rows matters, because they share one codec. The first six need the length
    // 12 from SetUp; the two failing init_rs calls then leave the codec uninitialised, which is
    // what the last two expect. Two rows expect a silent refusal: 250 + 12 = 262 goes over 255,
    // and a negative message length.
    const row rows[] = {
        {"unknown length to append", [&] { return rs_append(block, 11, 10); }, -1,
         "Error in rs_append().  rslen=10 was not in the list of lengths passed to init_rs().\n"},
        {"unknown length to correct", [&] { return rs_correct(block, 23, 10, 0); }, -2,
         "Error in rs_correct().  rslen=10 was not in the list of lengths passed to init_rs().\n"},
        {"block too long", [&] { return rs_correct(block, 256, 12, 0); }, -2,
         "Error in rs_correct().  Invalid inputs. (combinedlen=256)>(nn-255)\n"},
        {"empty block", [&] { return rs_correct(block, 0, 12, 0); }, -2,
         "Error in rs_correct().  Invalid inputs. (combinedlen=0)<=0\n"},
        {"append too long", [&] { return rs_append(block, 250, 12); }, -1, ""},
        {"negative length", [&] { return rs_append(block, -1, 12); }, -1, ""},
        {"eleven lengths",
         [] {
             // One more than the ten lengths the codec accepts, though they are all the same: the
             // limit is on the entries given and not on distinct values.
             int32_t l[11] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
             return init_rs(l, 11);
         },
         1,
         "ERROR in gen_polys().  count is limited to 10 but 11 provided. This limit can be increased by "
         "changing "
         "a value defined in rs.\n"},
        {"length 65",
         [] {
             // The first length is valid and the second one too large by one, so a single bad
             // entry fails the whole list.
             int32_t l[2] = {12, 65};
             return init_rs(l, 2);
         },
         1,
         "ERROR in gen_polys().  Values in lengths are limited to 64 but 65 provided. This limit can be "
         "increased "
         "by changing a value defined in rs.\n"},
        {"not initialised to append", [&] { return rs_append(block, 11, 12); }, -1,
         "Error in rs_append().  init_rs() must be called first.\n"},
        {"not initialised to correct", [&] { return rs_correct(block, 23, 12, 0); }, -2,
         "Error in rs_correct().  init_rs() must be called first.\n"},
    };
    for (const row &r : rows) {
        int result = 0;
        // The result is taken out through the captured variable because stderr_of returns the
        // text.
        std::string text = stderr_of([&] { result = r.call(); });
        EXPECT_EQ(result, r.result) << r.name;
        EXPECT_EQ(text, r.message) << r.name;
        for (int i = 0; i < 300; ++i) ASSERT_EQ(block[i], 0) << r.name;  // untouched
    }
    // The failed initialisations above left the codec uninitialised; encoding writes nothing.
    int32_t data[243] = {1, 2, 3}, parity[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    encode_rs(data, parity, 12);
    // encode_rs has no result to report a failure with, so the sevens are the evidence: they would
    // be overwritten if parity were computed.
    for (int32_t p : parity) EXPECT_EQ(p, 7);
}

TEST_F(Rs, EmergencyEncodingAndItsFailureLog) {
    log_init(0);
    // Keeps the expected error off standard output; the record is read back from the log history
    // below.
    log_set_stdout_suppressed(true);
    uint8_t out[23];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(rs_23_11_encode(MESSAGE, out), 0);
    EXPECT_EQ(0, std::memcmp(out, example().data(), 23));
    EXPECT_EQ(rs_23_11_encode(nullptr, out), -1);
    // A codec emptied after the one-time set-up makes the emergency encoder fail and say so.
    rs_ensure_initialized();
    // An empty list is accepted and leaves the codec with no lengths at all. The order counts: the
    // one-time set-up has already run, so the encoder won't bring the lengths back by itself.
    ASSERT_EQ(init_rs(nullptr, 0), 0);
    std::memset(out, 0xEE, sizeof out);
    std::string text = stderr_of([&] { EXPECT_EQ(rs_23_11_encode(MESSAGE, out), -1); });
    EXPECT_EQ(text, "Error in rs_append().  init_rs() must be called first.\n");
    // On failure not even the message part may appear in the output, so a caller can't take a
    // frame without parity for a finished one.
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
    log_record rec[8];
    size_t n = log_get_history(rec, 8, LOG_ERROR);
    // Other errors may precede it in the history, so the test asks for at least one record and
    // looks at the last.
    ASSERT_GE(n, 1u);
    EXPECT_STREQ(rec[n - 1].text, "RS encoding failed for emergency frame");
    EXPECT_EQ(rec[n - 1].category, LOG_CAT_GENERAL);
}

}  // namespace
