// The SHA-256 digest in the text form packages are checked by: the published test messages,
// the buffer lengths around the last block's padding, and agreement with the system's own
// sha256sum over random buffers written to files; and the digest taken piece by piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/payloads/crypto_keyring.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

std::string hex_of(const std::string &bytes) {
    char out[65];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out), 0);
    EXPECT_EQ(out[64], 0);
    return out;
}

}  // namespace

// The published messages, and 55, 56 and 64 bytes: one final block up to 55 remaining bytes, two from 56.
TEST(Sha256Hex, PublishedMessagesAndPaddingLengths) {
    struct Case {
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(hex_of(c.message), c.digest);
    }
    char out[65] = "not touched";
    EXPECT_EQ(map_packs_sha256_hex(nullptr, 0, out), 0);
    EXPECT_STREQ(out, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(map_packs_sha256_hex(nullptr, 3, out), -1);
    EXPECT_STREQ(out, "");
}

// Random buffers of random lengths, each written to a file and digested by sha256sum too.
TEST(Sha256Hex, AgreesWithSha256sum) {
    TestTempDir dir("sha256-hex");
    ASSERT_FALSE(dir.path.empty());
    std::mt19937 rng(20261218);
    std::vector<std::string> paths, want;
    for (int i = 0; i < 24; i++) {
        size_t n = i < 4 ? (size_t)(63 + i) : rng() % (i < 16 ? 300 : 200000);
        std::string bytes(n, '\0');
        for (char &b : bytes) b = static_cast<char>(rng());
        std::string path = dir.path + "/b" + std::to_string(i);
        ASSERT_TRUE(test_write_file(path, bytes));
        paths.push_back(path);
        want.push_back(hex_of(bytes));
    }
    TestChild sum;
    ASSERT_TRUE(sum.start("/usr/bin/sha256sum", paths, dir.path));
    ASSERT_EQ(sum.wait_exit(), 0) << sum.output();
    std::string expected;
    for (size_t i = 0; i < paths.size(); i++) expected += want[i] + "  " + paths[i] + "\n";
    EXPECT_EQ(sum.output(), expected);
}

// A digest taken piece by piece is the one of the whole, however the bytes are cut (empty pieces,
// single bytes, pieces across the 64-byte blocks, one piece); a run gives its digest once.
TEST(Sha256Hex, PieceByPieceIsTheDigestOfTheWhole) {
    std::mt19937 rng(20261228);
    std::string bytes(200000, '\0');
    for (char &b : bytes) b = static_cast<char>(rng());
    const std::string whole = hex_of(bytes);
    for (const size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(45000), bytes.size()}) {
        SCOPED_TRACE(piece);
        crypto_sha256_run *run = crypto_sha256_run_create();
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(crypto_sha256_run_add(run, nullptr, 0), 0);
        for (size_t at = 0; at < bytes.size(); at += piece)
            ASSERT_EQ(crypto_sha256_run_add(run, reinterpret_cast<const uint8_t *>(bytes.data()) + at,
                                            std::min(piece, bytes.size() - at)),
                      0);
        char out[65];
        ASSERT_EQ(crypto_sha256_run_hex(run, out), 0);
        EXPECT_EQ(std::string(out), whole);
        EXPECT_EQ(crypto_sha256_run_hex(run, out), -1) << "a second digest of a finished run";
        EXPECT_STREQ(out, "");
        crypto_sha256_run_destroy(run);
    }
    EXPECT_EQ(crypto_sha256_run_add(nullptr, nullptr, 0), -1);
    crypto_sha256_run_destroy(nullptr);
}
