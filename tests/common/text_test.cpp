#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST(TextCopy, CutsToTheLimitAndTheBufferAlwaysTerminated) {
    struct row {
        const char *src;
        size_t size, max;
        text_cut cut;
        const char *want;
    } rows[] = {
        {"W1AW", 16, SIZE_MAX, TEXT_CUT_BYTES, "W1AW"},
        {"W1AW", 4, SIZE_MAX, TEXT_CUT_BYTES, "W1A"},      // the buffer cuts
        {"W1AW", 5, SIZE_MAX, TEXT_CUT_BYTES, "W1AW"},     // exactly fits
        {"ABCDEFGHIJ", 16, 7, TEXT_CUT_BYTES, "ABCDEFG"},  // the limit cuts
        {"ABCDEFGHIJ", 4, 7, TEXT_CUT_BYTES, "ABC"},       // the smaller of the two
        {nullptr, 8, SIZE_MAX, TEXT_CUT_BYTES, ""},
        {"", 8, 3, TEXT_CUT_BYTES, ""},
        {"x", 1, SIZE_MAX, TEXT_CUT_BYTES, ""},               // room for the terminator only
        {"ab\xc3\xa9z", 16, 3, TEXT_CUT_BYTES, "ab\xc3"},     // byte cut may split a sequence
        {"ab\xc3\xa9z", 16, 3, TEXT_CUT_UTF8, "ab"},          // UTF-8 cut steps back
        {"ab\xc3\xa9z", 4, SIZE_MAX, TEXT_CUT_UTF8, "ab"},    // also when the buffer cuts
        {"ab\xc3\xa9z", 16, 4, TEXT_CUT_UTF8, "ab\xc3\xa9"},  // a whole sequence stays
        {"\xe2\x82\xac\xe2\x82\xac", 16, 5, TEXT_CUT_UTF8, "\xe2\x82\xac"},
        {"\xe2\x82\xac", 16, 2, TEXT_CUT_UTF8, ""},
        {"ab\xc3\xa9", 16, 4, TEXT_CUT_UTF8, "ab\xc3\xa9"},  // no cut: copied whole
    };
    for (const auto &r : rows) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        size_t n = text_copy(buf, r.size, r.src, r.max, r.cut);
        EXPECT_EQ(std::string(buf), r.want)
            << (r.src ? r.src : "(null)") << " size " << r.size << " max " << r.max;
        EXPECT_EQ(n, std::strlen(r.want));
        if (r.size < sizeof buf) {
            EXPECT_EQ(buf[r.size], '#') << "wrote past the buffer";
        }
    }
}

TEST(TextCopy, NothingWrittenWithoutRoom) {
    char buf[2] = {'#', '#'};
    EXPECT_EQ(text_copy(buf, 0, "abc"), 0u);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(text_copy(nullptr, 8, "abc"), 0u);
}

// A piece of a larger buffer with no terminator inside it: a byte cut reads only the piece (the
// sanitizer build would see a read past it).
TEST(TextCopy, APieceOfAnUnterminatedBuffer) {
    const std::string page = "name=value;rest";
    std::vector<char> piece(page.begin() + 5, page.begin() + 10);  // "value", heap-allocated exactly
    char buf[16];
    EXPECT_EQ(text_copy(buf, sizeof buf, piece.data(), piece.size()), 5u);
    EXPECT_STREQ(buf, "value");
    char small[4];
    EXPECT_EQ(text_copy(small, sizeof small, piece.data(), piece.size()), 3u);
    EXPECT_STREQ(small, "val");
}

// Reads a whole text the way a cleaner does: every character re-encoded, bad sequences as U+FFFD.
static std::string repaired(const std::string &in) {
    std::string out;
    for (size_t i = 0; i < in.size();) {
        uint32_t cp = 0;
        const size_t n = text_utf8_next(in.data() + i, in.size() - i, &cp);
        EXPECT_GE(n, 1u);
        i += n;
        char enc[4];
        out.append(enc, text_utf8_put(cp, enc));
    }
    return out;
}

TEST(TextUtf8, BadSequencesBecomeOneReplacementEach) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct row {
        const char *why;
        std::string in, want;
    } rows[] = {
        {"ASCII", "desk 7", "desk 7"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xBB",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xBB"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"stray continuation byte", "a\x80z", "a" + fffd + "z"},
        {"lead byte 0xFF", "\xFF", fffd},
        {"overlong two-byte slash", "\xC0\xAF", fffd + fffd},
        {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"cut short at the end", "ok\xE2\x82", "ok" + fffd},
        {"cut short before ASCII", "\xF0\x9F\x93x", fffd + "x"},
        {"lead byte then lead byte", "\xC3\xC3\xA9", fffd + "\xC3\xA9"},
    };
    for (const auto &r : rows) EXPECT_EQ(repaired(r.in), r.want) << r.why;
}
