// The editors' pure rules as tables: wrapping into lines with byte offsets and caret mapping,
// scroll ranges (nice steps, grid steps, paging, thumbs, row scrolling, fitting) and the
// character filters with number stepping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/toolkit/vchars.h"
#include "client/toolkit/vrange.h"
#include "client/toolkit/vtl.h"

namespace vtext_rules_test {

namespace {

// Every character 10 wide.
float mono(const char *, int, void *) { return 10; }

std::string lines_of(const char *text, float width, int max_lines = 32) {
    vtl_line l[32];
    const int n = vtl_wrap(text, width, mono, nullptr, l, max_lines);
    std::string s;
    for (int i = 0; i < n; i++) {
        s += "[" + std::string(text + l[i].start, text + l[i].end) + "]";
        // A word cut for width loses no byte, so end equals next and no "+" appears; a blank or
        // newline that ended the line shows as "+1".
        if (l[i].end != l[i].next) s += "+" + std::to_string(l[i].next - l[i].end);
    }
    return s;
}

TEST(Vtl, WrapsAsATable) {
    struct Case {
        const char *text;
        float width;
        int max_lines;
        const char *lines;
    };
    // Width 50 holds five characters of 10. In the row with two blanks the leading blank of the
    // second line is no place to break, so " world", six characters, is cut after five and leaves
    // "d" alone. With max_lines 0 there are no lines at all, not one empty line.
    const Case cases[] = {
        {"", 50, 8, "[]"},
        {"abc", 50, 8, "[abc]"},
        {"hello world", 50, 8, "[hello]+1[world]"},
        {"hello  world", 50, 8, "[hello]+1[ worl][d]"},  // the second blank starts the next line
        {"ab cd ef", 60, 8, "[ab cd]+1[ef]"},                 // the blank that first overflows ends the line
        {"abcdefghij", 40, 8, "[abcd][efgh][ij]"},           // a long word is cut, end = next
        {"a\nb\n", 50, 8, "[a]+1[b]+1[]"},                    // a final empty line for the caret
        {"one two three four", 30, 2, "[one]+1[two three four]"},  // the last line takes the rest
        {"x", 5, 8, "[x]"},                                   // the first character always stays
        {"ab", 50, 0, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(lines_of(c.text, c.width, c.max_lines), c.lines) << c.text;
}

TEST(Vtl, PreferEndOwnershipAndCaretMapping) {
    const char *text = "abcdefghij";
    vtl_line l[4];
    const int n = vtl_wrap(text, 40, mono, nullptr, l, 4);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(vtl_line_of(l, n, 4, true), 0) << "the end of a cut line, preferred";
    EXPECT_EQ(vtl_line_of(l, n, 4, false), 1) << "else the start of the next";
    EXPECT_EQ(vtl_line_of(l, n, 10, false), 2);
    bool at_end = false;
    // The nearer character boundary wins: 14 lies below the midpoint 15 between offsets 1 and 2,
    // 16 above it. An x beyond the line stops at its end.
    EXPECT_EQ(vtl_index_at_x(text, l, n, 0, 14, mono, nullptr, &at_end), 1u);
    EXPECT_EQ(vtl_index_at_x(text, l, n, 0, 16, mono, nullptr, &at_end), 2u);
    EXPECT_EQ(vtl_index_at_x(text, l, n, 0, 99, mono, nullptr, &at_end), 4u);
    EXPECT_TRUE(at_end) << "shown at the end of the cut line";
    EXPECT_EQ(vtl_index_at_point(text, l, n, 5, 25, 20, mono, nullptr, &at_end), 5u) << "line 1 at y 25";
    EXPECT_FLOAT_EQ(vtl_x_of(text, l[1], 6, mono, nullptr), 20);
    EXPECT_EQ(vtl_move_lines(text, l, n, 1, false, 1, 1, -1, mono, nullptr, &at_end), 5u) << "down keeps x";
    EXPECT_EQ(vtl_move_lines(text, l, n, 1, false, -1, 1, -1, mono, nullptr, &at_end), 0u) << "before the first";
    EXPECT_EQ(vtl_move_lines(text, l, n, 1, false, 1, 5, -1, mono, nullptr, &at_end), 10u) << "past the last";
    EXPECT_EQ(vtl_home(l, n, 6, false), 4u);
    EXPECT_EQ(vtl_end(l, n, 6, false, &at_end), 8u);
    EXPECT_TRUE(at_end);
    EXPECT_EQ(vtl_char_len("\xC3\xA4x", 0), 2);
    // A lead byte without its continuation counts as one byte, so a scan still moves on and
    // doesn't swallow the "x".
    EXPECT_EQ(vtl_char_len("\xC3x", 0), 1) << "a broken sequence";
    EXPECT_EQ(vtl_prev_char("a\xE2\x82\xAC", 4), 1u);
    // A selection over a broken line paints through its separator.
    const char *t2 = "hello world";
    // The first line is [0, 5) with its blank at 5. Selection [3, 8) is clipped to [3, 5), and
    // through is set because it runs on over the blank.
    vtl_line w[2];
    ASSERT_EQ(vtl_wrap(t2, 50, mono, nullptr, w, 2), 2);
    uint64_t from, to;
    bool through;
    EXPECT_TRUE(vtl_sel_span(w[0], 3, 8, &from, &to, &through));
    EXPECT_EQ(from, 3u);
    EXPECT_EQ(to, 5u);
    EXPECT_TRUE(through);
    EXPECT_FALSE(vtl_sel_span(w[0], 7, 9, &from, &to, &through)) << "wholly on the next line";
}

// 700 newlines make 701 lines, the last one empty. The wrap starts from a null array of capacity 0
// and allocates it itself; the caller owns the result and releases it with free.
TEST(Vtl, GrowingWrapTakesEveryLine) {
    std::string text;
    for (int i = 0; i < 700; i++) text += "ab\n";
    vtl_line *lines = nullptr;
    int cap = 0;
    const int n = vtl_wrap_grow(text.c_str(), 100, mono, nullptr, &lines, &cap);
    EXPECT_EQ(n, 701);
    EXPECT_EQ(cap, 1024);
    std::free(lines);
}

TEST(Vrange, NiceStepsGridStepsAndPaging) {
    struct Nice {
        double span, step;
    };
    // These steps fit the largest 1, 2 or 5 times a power of ten not above a fiftieth of the span:
    // 300 / 50 = 6 gives 5, and 7 / 50 = 0.14 gives 0.1. A zero or negative span has no step.
    for (const Nice &c : {Nice{1000, 20}, Nice{7, 0.1}, Nice{0, 0}, Nice{50, 1}, Nice{300, 5}, Nice{-3, 0}})
        EXPECT_NEAR(vrange_nice_step(c.span), c.step, 1e-12) << c.span;
    struct Step {
        double value;
        int steps;
        double result;
    };
    // From between two grid points a step goes to the neighbour on that side, not a whole step on:
    // 5.5 gives 6 or 5. Zero steps round to the nearest. The limits stand here as 10, 0 and in the
    // clamp check below as 0, 10, so either order must work.
    for (const Step &c : {Step{5.0, 1, 6}, Step{5.5, 1, 6}, Step{5.5, -1, 5}, Step{5.5, 0, 6}, Step{9.5, 3, 10},
                          Step{5.00005, 1, 6}, Step{0, -1, 0}})
        EXPECT_DOUBLE_EQ(vrange_step(c.value, 10, 0, 1, c.steps), c.result) << c.value << " " << c.steps;
    EXPECT_DOUBLE_EQ(vrange_step(12, 0, 10, 0, 1), 10) << "no step: clamped only";
    EXPECT_FLOAT_EQ(vrange_page(90, 50, 0, 1, 100), 100);
    EXPECT_FLOAT_EQ(vrange_page(10, 50, 0, -1, 100), 0);
    // The overlap of 10 comes off the page: 10 + 50 - 10 = 50.
    EXPECT_FLOAT_EQ(vrange_page(10, 50, 10, 1, 100), 50);
    EXPECT_FLOAT_EQ(vrange_page(10, 0.5f, 0, 1, 100), 11) << "at least one";
}

TEST(Vrange, ThumbsRowsAndFitting) {
    // The length is the visible share of the track, 100 * 50 / 200 = 25. The start covers the 75
    // left over in proportion to the scroll, 75 / 150, or half.
    vrange_span t = vrange_thumb(10, 100, 50, 200, 75, 150, 18);
    EXPECT_FLOAT_EQ(t.len, 25);
    EXPECT_FLOAT_EQ(t.start, 10 + 75 * 0.5f);
    t = vrange_thumb(10, 100, 5, 1000, 0, 995, 18);
    EXPECT_FLOAT_EQ(t.len, 18) << "at least the minimum";
    t = vrange_thumb(10, 100, 50, 40, 0, 0, 18);
    EXPECT_FLOAT_EQ(t.len, 100) << "nothing to scroll";
    EXPECT_EQ(vrange_track_side(5, vrange_span{10, 20}), -1);
    // 30 is the first position after a thumb of 20 starting at 10, so the end is exclusive.
    EXPECT_EQ(vrange_track_side(30, vrange_span{10, 20}), 1);
    EXPECT_EQ(vrange_track_side(15, vrange_span{10, 20}), 0);
    EXPECT_FLOAT_EQ(vrange_thumb_pos(60, 10, 100, vrange_span{0, 50}, 200), 200);
    // The inverse of placing the thumb: 50 of the track is free to travel, and 35 is 25 into it,
    // so half of 200.
    EXPECT_FLOAT_EQ(vrange_thumb_pos(35, 10, 100, vrange_span{0, 50}, 200), 100);

    // The calls below share rem and last, so their order matters. 30 pixels over rows of 20 move
    // one row and leave 10 in rem. last remembers the row returned; when the next call comes with
    // another top, as 5 after 2, the leftover pixels are dropped.
    float rem = 0;
    int last = 0;
    EXPECT_EQ(vrange_rowscroll(0, &rem, &last, 20, 10, 0, 30), 1);
    EXPECT_FLOAT_EQ(rem, 10);
    EXPECT_EQ(vrange_rowscroll(1, &rem, &last, 20, 10, 1, 0), 2);
    EXPECT_FLOAT_EQ(rem, 10) << "the pixels stay";
    EXPECT_EQ(vrange_rowscroll(5, &rem, &last, 20, 10, 0, 0), 5);
    EXPECT_FLOAT_EQ(rem, 0) << "the caller moved the top";
    EXPECT_EQ(vrange_rowscroll(9, &rem, &last, 20, 10, 0, 35), 10);
    EXPECT_FLOAT_EQ(rem, 0) << "none at the end";
    EXPECT_EQ(vrange_rowscroll(-3, &rem, &last, 20, 10, 0, -5), 0);

    // saved keeps the position a shrinking range pushed away, and seen the one the last call left.
    // seen starts equal to scroll, since a difference between them means the operator has scrolled
    // and saved must be forgotten.
    int32_t scroll = 300, saved = 0, seen = 300;
    vrange_scroll_fit(&scroll, &saved, &seen, 100);
    EXPECT_EQ(scroll, 100);
    EXPECT_EQ(saved, 300);
    vrange_scroll_fit(&scroll, &saved, &seen, 200);
    EXPECT_EQ(scroll, 200);
    vrange_scroll_fit(&scroll, &saved, &seen, 500);
    EXPECT_EQ(scroll, 300) << "back where it was";
    EXPECT_EQ(saved, 0);
    vrange_scroll_fit(&scroll, &saved, &seen, 100);
    scroll = 50;  // the operator scrolls
    vrange_scroll_fit(&scroll, &saved, &seen, 500);
    EXPECT_EQ(scroll, 50) << "nothing comes back after a scroll";
    // The same key leaves the scroll alone; a new key sends it to the top.
    uint64_t key = 1;
    EXPECT_FALSE(vrange_scroll_follow(&scroll, &saved, &seen, &key, 1));
    EXPECT_TRUE(vrange_scroll_follow(&scroll, &saved, &seen, &key, 2));
    EXPECT_EQ(scroll, 0);
}

TEST(Vchars, FiltersAsATable) {
    struct Case {
        const char *name;
        const vchars_rule *rule;
        const char *text;
        size_t s0, s1;
        const char *input;
        bool paste;
        const char *out;
        bool refused;
    };
    // The input replaces [s0, s1) of the text, and the length limit counts what remains:
    // "DL1ABC/P" has room for one more of nine, while selecting all nine makes room for "EA".
    // Typing keeps the good characters and reports the rest; a paste with a bad character yields
    // nothing. The split literal before "b" keeps that letter out of the hex escape.
    const Case cases[] = {
        {"paste a number with blanks", &vchars_decimal, "", 0, 0, "  12.5 ", true, "12.5", false},
        {"paste a number with a letter", &vchars_decimal, "", 0, 0, "12a", true, "", true},
        {"type the same", &vchars_decimal, "", 0, 0, "12a", false, "12", true},
        {"a second point", &vchars_decimal, "1.5", 3, 3, ".", false, "", true},
        {"minus only first", &vchars_signed_decimal, "5", 1, 1, "-", false, "", true},
        {"minus first", &vchars_signed_decimal, "5", 0, 0, "-", false, "-", false},
        {"grid prefix", &vchars_grid, "JO", 2, 2, "62", false, "62", false},
        {"grid: a third letter", &vchars_grid, "JO", 2, 2, "Q", false, "", true},
        {"grid: S is past R", &vchars_grid, "", 0, 0, "S", false, "", true},
        {"callsign folds up", &vchars_callsign, "", 0, 0, "dl1abc/p", false, "DL1ABC/P", false},
        {"callsign at most 9", &vchars_callsign, "DL1ABC/P", 8, 8, "MM", false, "M", true},
        {"replacing a selection", &vchars_callsign, "DL1ABC/PM", 0, 9, "EA", false, "EA", false},
        {"account name folds down", &vchars_account_name, "", 0, 0, "Ops_1", false, "ops_1", false},
        {"net name", &vchars_net_name, "", 0, 0, "ares9!", false, "ARES9", true},
        {"no set: printable ASCII", &vchars_letters, "", 0, 0, "ab1", false, "ab", true},
        {"not ASCII is refused", &vchars_base64, "", 0, 0, "a\xC3\xA4" "b", false, "ab", true},
        {"digits", &vchars_digits, "", 0, 0, "2947", false, "2947", false},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_EQ(vchars_filter(c.rule, c.text, c.s0, c.s1, c.input, c.paste, out, sizeof out), c.refused) << c.name;
        EXPECT_STREQ(out, c.out) << c.name;
    }
    // A line break is adapted to the rule, not refused: "\r\n" shrinks to "\n" where the set has a
    // newline, and a newline turns into a blank under the second rule.
    const vchars_rule lines = {"ab \n", "", 0, 0, false, 0}, blanks = {"ab ", "", 0, 0, true, 0};
    char out[16];
    EXPECT_FALSE(vchars_filter(&lines, "", 0, 0, "a\r\nb", false, out, sizeof out));
    EXPECT_STREQ(out, "a\nb");
    EXPECT_FALSE(vchars_filter(&blanks, "", 0, 0, "a\nb", false, out, sizeof out));
    EXPECT_STREQ(out, "a b");
    EXPECT_TRUE(vchars_active(&vchars_digits));
    EXPECT_FALSE(vchars_active(nullptr));
    EXPECT_STREQ(vchars_digits.note, "Digits only");
}

TEST(Vchars, NumberStepping) {
    struct Case {
        const vchars_rule *rule;
        const char *text;
        int delta;
        const char *out;
    };
    // The last decimal place shown is the unit, and the number of places is kept: "1.09" becomes
    // "1.10". An empty text counts as 0. A rule without a sign stops at 0, so "-3" less one gives
    // "0", where the signed rule gives "-4".
    const Case cases[] = {
        {&vchars_decimal, "1.25", 1, "1.26"},
        {&vchars_decimal, "9.", 1, "10."},
        {&vchars_decimal, "-3", -1, "0"},
        {&vchars_signed_int, "-3", -1, "-4"},
        {&vchars_signed_decimal, "0.01", -2, "-0.01"},
        {&vchars_digits, "", 1, "1"},
        {&vchars_digits, "99", 1, "100"},
        {&vchars_decimal, "1.09", 1, "1.10"},
    };
    for (const Case &c : cases) {
        char out[32];
        EXPECT_TRUE(vchars_number_step(c.rule, c.text, c.delta, out, sizeof out)) << c.text;
        EXPECT_STREQ(out, c.out) << c.text << " " << c.delta;
    }
    char out[32];
    EXPECT_FALSE(vchars_number_step(&vchars_callsign, "12", 1, out, sizeof out)) << "not a number field";
    EXPECT_FALSE(vchars_number_step(&vchars_digits, "999999999999999999", 1, out, sizeof out)) << "too large";
    // "100" needs four bytes with its terminator, so three are too few.
    char tiny[3];
    EXPECT_FALSE(vchars_number_step(&vchars_digits, "99", 1, tiny, sizeof tiny)) << "does not fit";
    // Four bytes for the longest UTF-8 sequence and one for the terminator. 0x110000 is one past
    // the last Unicode code point and gives length 0.
    char u[5];
    EXPECT_EQ(vchars_utf8(0xBB, u), 2);
    EXPECT_STREQ(u, "\xC2\xBB");
    EXPECT_EQ(vchars_utf8(0x110000, u), 0);
}

}  // namespace

}  // namespace vtext_rules_test
