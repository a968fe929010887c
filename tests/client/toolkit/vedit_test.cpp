// The editing helpers as tables: the caption guessed from texts drawn near a field, the commit of
// an edited text into a single-line or multi-line field, the UTF-8 clean-up of a start text,
// offsets mapped through a commit and from UTF-16, the request's limits and keyboard, and the
// on-screen editor's panel above a keyboard.
#include <gtest/gtest.h>

#include <string>

#include "client/toolkit/vedit.h"

namespace vedit_test {

namespace {

TEST(VEdit, CaptionFromTheTextsDrawnNearTheField) {
    // The field at (100, 50) 200 x 24; body text 16 high.
    struct row {
        const char *name;
        vedit_note notes[2];
        int n;
        const char *fallback;
        const char *want;
    };
    const row rows[] = {
        {"left of it on its line", {{"Callsign:", 20, 54, 70, 16}}, 1, "N0CALL", "Callsign"},
        {"the nearer of two on the left", {{"Far", 0, 54, 20, 16}, {" Near :", 40, 54, 58, 16}}, 2, nullptr, "Near"},
        {"above within 1.5 heights", {{"Comment", 100, 20, 60, 16}}, 1, nullptr, "Comment"},
        {"above with more than 1.5 heights between", {{"Comment", 100, 9, 60, 16}}, 1, "Your note:", "Your note"},
        {"above but beside the field", {{"Comment", 320, 20, 60, 16}}, 1, nullptr, "Text"},
        {"right of the field is no caption", {{"Callsign", 310, 54, 70, 16}}, 1, "", "Text"},
        {"a caption of only a colon falls back", {{" : ", 20, 54, 20, 16}}, 1, "Name", "Name"},
    };
    for (const row &r : rows) {
        char out[64];
        vedit_pick_label(r.fallback, r.notes, r.n, 100, 50, 200, 24, out, sizeof out);
        EXPECT_STREQ(out, r.want) << r.name;
    }
}

TEST(VEdit, CommitIntoTheFieldsForm) {
    struct row {
        const char *name;
        const vchars_rule *rule;
        bool multiline, wide;
        const char *in;
        size_t size;
        const char *want;
        bool dropped;
    };
    const row rows[] = {
        {"CR LF into a single line", nullptr, false, false, "a\r\nb", 64, "ab", true},
        {"CR LF into a multi-line field", nullptr, true, false, "a\r\nb", 64, "a\nb", false},
        {"a lone CR is a line break", nullptr, true, false, "a\rb", 64, "a\nb", false},
        {"tab and non-ASCII dropped without wide", nullptr, false, false, "a\tb\xc3\xa9" "c", 64, "abc", true},
        {"tab and non-ASCII kept with wide", nullptr, false, true, "a\tb\xc3\xa9" "c", 64, "a\tb\xc3\xa9" "c", false},
        {"control bytes and DEL dropped", nullptr, true, true, "a\x01" "b\x7f", 64, "ab", true},
        {"cut at the size", nullptr, false, false, "abcdef", 4, "abc", true},
        {"a wide character is not split by the cut", nullptr, false, true, "ab\xc3\xa9", 4, "ab", true},
        {"through the rule as a paste", &vchars_callsign, false, false, " dl1abc ", 64, "DL1ABC", false},
        {"the rule refuses", &vchars_digits, false, false, "12a", 64, "12", true},
    };
    for (const row &r : rows) {
        char out[64];
        EXPECT_EQ(vedit_commit(r.rule, r.multiline, r.wide, r.in, out, r.size), r.dropped) << r.name;
        EXPECT_STREQ(out, r.want) << r.name;
    }
    char out[4] = "xyz";
    EXPECT_FALSE(vedit_commit(nullptr, false, false, nullptr, out, sizeof out));
    EXPECT_STREQ(out, "") << "a missing text empties the output";
}

TEST(VEdit, CleanUpKeepsCharactersOfUpToThreeBytes) {
    struct row {
        const char *name;
        const char *in;
        size_t size;
        const char *want;
    };
    const row rows[] = {
        {"a 4-byte character removed", "a\xf0\x9f\x98\x80" "b", 64, "ab"},
        {"2 and 3 bytes kept", "\xc3\xa9\xe2\x82\xac", 64, "\xc3\xa9\xe2\x82\xac"},
        {"overlong and surrogate forms removed", "a\xe0\x80\x80" "b\xed\xa0\x80" "c", 64, "abc"},
        {"stray continuation, C0 and C1 removed", "\x80" "a\xc0\xaf" "b\xc1\xbf", 64, "ab"},
        {"cut before a character that does not fit", "ab\xe2\x82\xac", 5, "ab"},
        {"a missing text is empty", nullptr, 8, ""},
    };
    for (const row &r : rows) {
        char out[64];
        vedit_utf8_clean(r.in, out, r.size);
        EXPECT_STREQ(out, r.want) << r.name;
    }
}

TEST(VEdit, OffsetsFollowTheCommit) {
    // "a\r\nb\x01" committed to one line: "ab"; anchor at b (3), caret at the end, 1 and beyond.
    const int64_t in[4] = {3, 5, 1, 99};
    int64_t got[4];
    char out[16];
    EXPECT_TRUE(vedit_shown(nullptr, false, false, "a\r\nb\x01", in, out, sizeof out, got));
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(got[2], 1);
    EXPECT_EQ(got[3], 2);
    // UTF-16: "e", U+00E9, a lone surrogate, U+20AC; offsets -1, 1, 2, 3 and one past the end.
    const uint16_t u[] = {'e', 0xE9, 0xD800, 0x20AC};
    const int64_t oin[5] = {-1, 1, 2, 3, 9};
    int64_t oout[5];
    char o8[16];
    EXPECT_EQ(vedit_utf16_to_utf8(u, 4, o8, sizeof o8, oin, oout, 5), 6u);
    EXPECT_STREQ(o8, "e\xc3\xa9\xe2\x82\xac");
    const int64_t want[5] = {0, 1, 3, 3, 6};
    for (int k = 0; k < 5; k++) EXPECT_EQ(oout[k], want[k]) << k;
    // Cut: the euro sign does not fit into 5 bytes; offsets past the cut map to its end.
    EXPECT_EQ(vedit_utf16_to_utf8(u, 4, o8, 5, oin, oout, 5), 3u);
    EXPECT_EQ(oout[4], 3);
}

TEST(VEdit, RequestLimitsAndKeyboard) {
    struct row {
        const char *name;
        const vchars_rule *rule;
        bool password;
        size_t capacity;
        size_t max_len;
        int keyboard;
        bool decimals, negatives;
    };
    const row rows[] = {
        {"plain text", nullptr, false, 64, 63, VEDIT_KB_TEXT, false, false},
        {"the rule's smaller limit; its '-' counts", &vchars_callsign, false, 64, 9, VEDIT_KB_UPPER, false, true},
        {"a number with sign and point", &vchars_signed_decimal, false, 64, 63, VEDIT_KB_NUMBER, true, true},
        {"a password", nullptr, true, 32, 31, VEDIT_KB_PASSWORD, false, false},
        {"no capacity", nullptr, false, 0, 0, VEDIT_KB_TEXT, false, false},
    };
    for (const row &r : rows) {
        vedit_request_rec req;
        char buf[32];
        vedit_request(&req, buf, sizeof buf, "x\xf0\x9f\x98\x80y", nullptr, r.rule, r.password, false, r.capacity);
        EXPECT_EQ(req.max_len, r.max_len) << r.name;
        EXPECT_EQ(req.keyboard, r.keyboard) << r.name;
        EXPECT_EQ(bool(req.decimals), r.decimals) << r.name;
        EXPECT_EQ(bool(req.negatives), r.negatives) << r.name;
        EXPECT_STREQ(req.title, "Edit text") << r.name;
        EXPECT_STREQ(buf, "xy") << r.name;
    }
}

TEST(VEdit, PanelRestsOnTheKeyboard) {
    // 800 units at scale 1, line 20, control 30; the keyboard covers the lower half (400 px).
    const vedit_panel one = vedit_panel_place(800, 800, 1, 400, 0, 20, 30, false, 1);
    EXPECT_FLOAT_EQ(one.bottom, 400);
    EXPECT_FLOAT_EQ(one.height, 20 + 30 + 34);
    EXPECT_EQ(one.visible_rows, 1);
    // A long multi-line text grows the panel to the room less one control height.
    const vedit_panel big = vedit_panel_place(800, 800, 1, 400, 0, 20, 30, true, 200);
    EXPECT_FLOAT_EQ(big.bottom, 400);
    EXPECT_FLOAT_EQ(big.height, 400 - 30);
    EXPECT_EQ(big.visible_rows, (370 - 64) / 20);
    // Keyboard height not known yet: the screen's bottom.
    const vedit_panel none = vedit_panel_place(800, 800, 1, 0, 0, 20, 30, true, 2);
    EXPECT_FLOAT_EQ(none.bottom, 800);
    EXPECT_FLOAT_EQ(none.height, 3 * 20 + 64);
    // So little room that the minimum wins over the limit.
    const vedit_panel tight = vedit_panel_place(800, 800, 1, 700, 0, 20, 30, true, 50);
    EXPECT_FLOAT_EQ(tight.height, 100);
}

}  // namespace

}  // namespace vedit_test
