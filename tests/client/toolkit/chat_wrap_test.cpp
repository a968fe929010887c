// Chat line wrapping as a table: segments for widths, hanging indents and segment limits, and the
// segment that holds a byte offset.
#include <gtest/gtest.h>

#include <string>

#include "client/toolkit/chat_wrap.h"

namespace chat_wrap_test {

namespace {

// Every character 10 wide.
float mono(const char *, int, void *) { return 10; }

std::string segs_of(const char *text, float width, float indent, int max) {
    chat_seg s[16];
    const int n = chat_wrap(text, width, indent, mono, nullptr, s, max);
    std::string out;
    for (int i = 0; i < n; i++) out += "[" + std::string(text + s[i].start, text + s[i].end) + "]";
    return out;
}

}  // namespace

TEST(ChatWrap, SegmentsTable) {
    struct Case {
        const char *text;
        float width, indent;
        int max;
        const char *want;
    } cases[] = {
        {"", 100, 0, 8, ""},
        {"hello", 100, 0, 8, "[hello]"},
        {"aaa bbb ccc", 70, 0, 8, "[aaa bbb][ccc]"},
        // Later segments are narrower by the indent.
        {"aaa bbb ccc ddd", 70, 30, 8, "[aaa bbb][ccc][ddd]"},
        // A word longer than the width is cut.
        {"abcdefgh", 30, 0, 8, "[abc][def][gh]"},
        // The last segment allowed takes the rest of the text.
        {"aaa bbb ccc ddd", 30, 0, 2, "[aaa][bbb ccc ddd]"},
        // A width below one character still advances one character at a time.
        {"abc", 0, 0, 8, "[a][b][c]"},
        // An indent wider than the width still advances.
        {"abcd", 20, 50, 8, "[ab][c][d]"},
        // Line breaks end segments; an empty line is an empty segment.
        {"ab\n\ncd", 100, 0, 8, "[ab][][cd]"},
        // UTF-8 characters are never split.
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 20, 0, 8, "[\xc3\xa9\xc3\xa9][\xc3\xa9]"},
        {"abc", 100, 0, 0, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(segs_of(c.text, c.width, c.indent, c.max), c.want) << c.text << " w=" << c.width;
}

TEST(ChatWrap, SegmentOfOffsetTable) {
    const chat_seg segs[] = {{0, 3}, {4, 7}, {8, 11}};
    struct Case {
        int count;
        uint64_t off;
        int want;
    } cases[] = {
        {3, 0, 0}, {3, 2, 0},
        {3, 3, 0},  // the blank between segments 0 and 1
        {3, 4, 1}, {3, 6, 1}, {3, 7, 1}, {3, 8, 2}, {3, 10, 2},
        {3, 11, 2}, {3, 50, 2}, {1, 9, 0}, {0, 5, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(chat_seg_of(segs, c.count, c.off), c.want) << c.count << " " << c.off;
}

}  // namespace chat_wrap_test
