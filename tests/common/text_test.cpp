#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(TextCopy, CutsToTheLimitAndTheBufferAlwaysTerminated) {
    struct row {
        const char *src;
        size_t size, max;
        text_cut cut;
        const char *want;
    } rows[] = {
        {"W1AW", 16, SIZE_MAX, TEXT_CUT_BYTES, "W1AW"},
        {"W1AW", 4, SIZE_MAX, TEXT_CUT_BYTES, "W1A"},             // the buffer cuts
        {"W1AW", 5, SIZE_MAX, TEXT_CUT_BYTES, "W1AW"},            // exactly fits
        {"ABCDEFGHIJ", 16, 7, TEXT_CUT_BYTES, "ABCDEFG"},        // the limit cuts
        {"ABCDEFGHIJ", 4, 7, TEXT_CUT_BYTES, "ABC"},             // the smaller of the two
        {nullptr, 8, SIZE_MAX, TEXT_CUT_BYTES, ""},
        {"", 8, 3, TEXT_CUT_BYTES, ""},
        {"x", 1, SIZE_MAX, TEXT_CUT_BYTES, ""},                  // room for the terminator only
        {"ab\xc3\xa9z", 16, 3, TEXT_CUT_BYTES, "ab\xc3"},        // byte cut may split a sequence
        {"ab\xc3\xa9z", 16, 3, TEXT_CUT_UTF8, "ab"},             // UTF-8 cut steps back
        {"ab\xc3\xa9z", 4, SIZE_MAX, TEXT_CUT_UTF8, "ab"},       // also when the buffer cuts
        {"ab\xc3\xa9z", 16, 4, TEXT_CUT_UTF8, "ab\xc3\xa9"},     // a whole sequence stays
        {"\xe2\x82\xac\xe2\x82\xac", 16, 5, TEXT_CUT_UTF8, "\xe2\x82\xac"},
        {"\xe2\x82\xac", 16, 2, TEXT_CUT_UTF8, ""},
        {"ab\xc3\xa9", 16, 4, TEXT_CUT_UTF8, "ab\xc3\xa9"},      // no cut: copied whole
    };
    for (const auto &r : rows) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        size_t n = text_copy(buf, r.size, r.src, r.max, r.cut);
        EXPECT_EQ(std::string(buf), r.want) << (r.src ? r.src : "(null)") << " size " << r.size << " max " << r.max;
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
