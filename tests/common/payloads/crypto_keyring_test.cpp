/*
 * Checks authenticated sealing and opening, and the random bytes that feed them. Fixed vectors are
 * turned from hex into bytes, sealed, compared exactly and opened again, which ties the output to
 * known AES-256-GCM results. The fixture tests use a fresh random key and nonce instead, and cover
 * round trips, altered input, missing arguments and tight buffers. A last test runs both kinds of
 * work on eight threads at once. Sealed data is the ciphertext followed by a 16-byte tag
 * throughout.
 */
#include "common/payloads/crypto_keyring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Two digits make one byte, so "530f" gives 0x53, 0x0f. Writing the bound as i + 1 < size keeps an
// empty string from wrapping around, and an odd last digit is ignored.
std::vector<uint8_t> hex(const std::string &s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        v.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return v;
}

// Ciphertext followed by the tag, as sealing writes them.
std::vector<uint8_t> sealed_bytes(const char *cipher, const char *tag) {
    std::vector<uint8_t> v = hex(cipher), t = hex(tag);
    v.insert(v.end(), t.begin(), t.end());
    return v;
}

// The AES-256 cases of the published GCM test vectors (McGrew and Viega, cases 13 to 16).
struct GcmVector {
    // Everything is kept as hex text, so the lengths passed to the calls follow from the strings
    // and need no fields of their own.
    const char *name, *key, *iv, *ad, *plain, *cipher, *tag;
};
// The threaded test picks its vector by index 3, so reordering or inserting entries changes what
// it runs. Designated initialisers must follow the member order.
const GcmVector kVectors[] = {
    {.name = "case13",
     .key = "0000000000000000000000000000000000000000000000000000000000000000",
     .iv = "000000000000000000000000",
     .ad = "",
     .plain = "",
     .cipher = "",
     .tag = "530f8afbc74536b9a963b4f1c4cb738b"},
    {.name = "case14",
     .key = "0000000000000000000000000000000000000000000000000000000000000000",
     .iv = "000000000000000000000000",
     .ad = "",
     .plain = "00000000000000000000000000000000",
     .cipher = "cea7403d4d606b6e074ec5d3baf39d18",
     .tag = "d0d1c8a799996bf0265b98b5d48ab919"},
    {.name = "case15",
     .key = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     .iv = "cafebabefacedbaddecaf888",
     .ad = "",
     .plain = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
              "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     .cipher = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
               "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     .tag = "b094dac5d93471bdec1a502270e3cc6c"},
    {.name = "case16",
     .key = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     .iv = "cafebabefacedbaddecaf888",
     .ad = "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     .plain = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
              "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     .cipher = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
               "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     .tag = "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(CryptoAead, PublishedVectorsSealAndOpen) {
    for (const GcmVector &v : kVectors) {
        SCOPED_TRACE(v.name);
        auto key = hex(v.key), iv = hex(v.iv), ad = hex(v.ad), plain = hex(v.plain);
        auto expect = sealed_bytes(v.cipher, v.tag);
        // The room is exactly the plaintext plus the 16-byte tag, so sealing must manage without a
        // spare byte.
        std::vector<uint8_t> out(plain.size() + 16);
        // The start value 99 matches no expected length, so a call that left n unwritten would be
        // noticed.
        size_t n = 99;
        ASSERT_EQ(crypto_aead_seal(key.data(), iv.data(), ad.data(), ad.size(), plain.data(), plain.size(),
                                   out.data(), out.size(), &n),
                  0);
        ASSERT_EQ(n, expect.size());
        EXPECT_EQ(out, expect);
        // One spare byte gives the vector real storage even for an empty plaintext. The resize to
        // n below removes it again before the comparison.
        std::vector<uint8_t> back(plain.size() + 1);
        ASSERT_EQ(crypto_aead_open(key.data(), iv.data(), ad.data(), ad.size(), out.data(), n, back.data(),
                                   back.size(), &n),
                  0);
        back.resize(n);
        EXPECT_EQ(back, plain);
    }
}

// Each test gets its own random key and nonce. If either fill fails, the fatal assertion in SetUp
// keeps the test body from running on unset bytes.
class CryptoAeadRoundTrip : public ::testing::Test {
protected:
    uint8_t key[32], nonce[12];
    void SetUp() override {
        ASSERT_EQ(crypto_random_bytes(key, sizeof key), 0);
        ASSERT_EQ(crypto_random_bytes(nonce, sizeof nonce), 0);
    }
};

TEST_F(CryptoAeadRoundTrip, EmptyPlaintextSealsToTagAlone) {
    uint8_t out[16];
    size_t n = 0;
    // Null pointers are accepted for the associated data and the plaintext because their lengths
    // are 0.
    ASSERT_EQ(crypto_aead_seal(key, nonce, nullptr, 0, nullptr, 0, out, sizeof out, &n), 0);
    EXPECT_EQ(n, 16u);
    // Starting at 7 shows that opening really writes the length 0.
    size_t m = 7;
    EXPECT_EQ(crypto_aead_open(key, nonce, nullptr, 0, out, n, nullptr, 0, &m), 0);
    EXPECT_EQ(m, 0u);
}

TEST_F(CryptoAeadRoundTrip, TamperingAndShortInputFail) {
    const uint8_t ad[] = {1, 2, 3, 4};
    // The array includes the terminating zero, so sizeof plain is 17 and the sealed length n is
    // 33.
    const uint8_t plain[] = "seventeen bytes!";
    uint8_t sealed[64], back[64];
    size_t n = 0, m = 5;
    ASSERT_EQ(crypto_aead_seal(key, nonce, ad, sizeof ad, plain, sizeof plain, sealed, sizeof sealed, &n), 0);
    ASSERT_EQ(n, sizeof plain + 16);

    // Fifteen bytes cannot even hold a tag.
    EXPECT_EQ(crypto_aead_open(key, nonce, ad, sizeof ad, sealed, 15, back, sizeof back, &m), -1);
    // A refused open must reset the length, here from 5 to 0, so a caller who misses the error
    // finds no bytes to use.
    EXPECT_EQ(m, 0u);
    // Changed associated data fails on the tag.
    const uint8_t ad2[] = {1, 2, 3, 5};
    EXPECT_EQ(crypto_aead_open(key, nonce, ad2, sizeof ad2, sealed, n, back, sizeof back, &m), -1);
    // Leaving the associated data out counts as changing it, so the tag must not match.
    EXPECT_EQ(crypto_aead_open(key, nonce, nullptr, 0, sealed, n, back, sizeof back, &m), -1);
    // A flipped ciphertext bit, a flipped tag bit and a wrong nonce all fail.
    for (size_t at : {size_t{0}, n - 1}) {
        sealed[at] ^= 0x01;
        EXPECT_EQ(crypto_aead_open(key, nonce, ad, sizeof ad, sealed, n, back, sizeof back, &m), -1);
        sealed[at] ^= 0x01;
    }
    uint8_t nonce2[12];
    memcpy(nonce2, nonce, 12);
    nonce2[11] ^= 0x80;
    EXPECT_EQ(crypto_aead_open(key, nonce2, ad, sizeof ad, sealed, n, back, sizeof back, &m), -1);
    // Too little room for the plaintext is refused, not overrun.
    EXPECT_EQ(crypto_aead_open(key, nonce, ad, sizeof ad, sealed, n, back, sizeof plain - 1, &m), -1);
    // The untouched input still opens.
    ASSERT_EQ(crypto_aead_open(key, nonce, ad, sizeof ad, sealed, n, back, sizeof back, &m), 0);
    EXPECT_EQ(m, sizeof plain);
    EXPECT_EQ(memcmp(back, plain, m), 0);
}

TEST_F(CryptoAeadRoundTrip, SealRefusesMissingArgumentsAndShortRoom) {
    const uint8_t plain[4] = {9, 8, 7, 6};
    uint8_t out[32];
    size_t n = 0;
    EXPECT_EQ(crypto_aead_seal(nullptr, nonce, nullptr, 0, plain, 4, out, sizeof out, &n), -1);
    EXPECT_EQ(crypto_aead_seal(key, nullptr, nullptr, 0, plain, 4, out, sizeof out, &n), -1);
    // A null plaintext is refused here because its length is 4; with length 0 it is allowed.
    EXPECT_EQ(crypto_aead_seal(key, nonce, nullptr, 0, nullptr, 4, out, sizeof out, &n), -1);
    EXPECT_EQ(crypto_aead_seal(key, nonce, nullptr, 0, plain, 4, nullptr, sizeof out, &n), -1);
    EXPECT_EQ(crypto_aead_seal(key, nonce, nullptr, 0, plain, 4, out, sizeof out, nullptr), -1);
    // Four bytes of plaintext need 20 bytes of room, so 19 is refused and 20 is just enough. The
    // stated capacity decides, although out really holds 32.
    EXPECT_EQ(crypto_aead_seal(key, nonce, nullptr, 0, plain, 4, out, 4 + 15, &n), -1);
    EXPECT_EQ(crypto_aead_seal(key, nonce, nullptr, 0, plain, 4, out, 4 + 16, &n), 0);
    EXPECT_EQ(n, 20u);
}

TEST(CryptoRandom, FillsAndDiffers) {
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_EQ(crypto_random_bytes(a, sizeof a), 0);
    ASSERT_EQ(crypto_random_bytes(b, sizeof b), 0);
    // Two independent 32-byte fills are equal with a chance of 1 in 2^256, so a match means that
    // the generator repeats itself or writes nothing.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(crypto_random_bytes(nullptr, 4), -1);
    EXPECT_EQ(crypto_random_bytes(a, 0), 0);
}

// Many threads seal and open at once, each with its own key and its own data; every result
// must open to what it sealed, and the published vector must still come out exactly.
TEST(CryptoAead, SeveralThreadsStayCorrect) {
    const GcmVector &v = kVectors[3];
    auto vkey = hex(v.key), viv = hex(v.iv), vad = hex(v.ad), vplain = hex(v.plain);
    auto vexpect = sealed_bytes(v.cipher, v.tag);
    // The workers only count failures in this atomic, and the single check happens after all
    // threads have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, and the joins below keep it alive long enough; the shared vectors are only
        // read.
        threads.emplace_back([&, t] {
            uint8_t key[32], nonce[12];
            // Plaintext lengths run from 100 to 359 bytes, a different one for each thread, so
            // results mixed up between threads are more likely to show.
            std::vector<uint8_t> plain(100 + t * 37), sealed(plain.size() + 16), back(plain.size());
            for (int i = 0; i < 300; i++) {
                if (crypto_random_bytes(key, 32) || crypto_random_bytes(nonce, 12) ||
                    crypto_random_bytes(plain.data(), plain.size())) {
                    failures++;
                    continue;
                }
                size_t n = 0, m = 0;
                // The order of the conditions matters: opening runs only after sealing has set n,
                // and the comparison only after opening has filled back. The nonce also serves as
                // the associated data.
                if (crypto_aead_seal(key, nonce, nonce, 12, plain.data(), plain.size(), sealed.data(),
                                     sealed.size(), &n) ||
                    crypto_aead_open(key, nonce, nonce, 12, sealed.data(), n, back.data(), back.size(), &m) ||
                    back != plain)
                    failures++;
                // A new buffer each round keeps a correct result from an earlier round from hiding
                // a failed one.
                std::vector<uint8_t> out(vexpect.size());
                if (crypto_aead_seal(vkey.data(), viv.data(), vad.data(), vad.size(), vplain.data(),
                                     vplain.size(), out.data(), out.size(), &n) ||
                    out != vexpect)
                    failures++;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
