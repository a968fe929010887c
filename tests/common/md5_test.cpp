/*
 * Compares MD5 digests with known values in hex, then checks that feeding the data in pieces
 * through init, update and finalize equals the single call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/md5.h"

namespace {

std::string hex_of(const std::string &text) {
    uint8_t d[16];
    md5_digest(text.data(), text.size(), d);
    // 16 bytes make 32 hex digits, plus the terminator.
    char hex[33];
    md5_hex(d, hex);
    return hex;
}

TEST(Md5, KnownDigests) {
    struct {
        const char *text, *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto c : cases) EXPECT_EQ(hex_of(c.text), c.digest) << c.text;
}

TEST(Md5, PiecesGiveTheSameDigestAsOneCall) {
    std::string text(1000, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = (char)('a' + i % 26);
    md5_context ctx;
    md5_init(&ctx);
    // 37 does not divide 64, so pieces straddle block boundaries and partial blocks must be
    // carried over. The last piece is a single byte, since 27 * 37 = 999.
    for (size_t at = 0; at < text.size(); at += 37)
        md5_update(&ctx, text.data() + at, std::min<size_t>(37, text.size() - at));
    uint8_t pieces[16], whole[16];
    md5_finalize(&ctx, pieces);
    md5_digest(text.data(), text.size(), whole);
    EXPECT_EQ(std::memcmp(pieces, whole, 16), 0);
}

}  // namespace
