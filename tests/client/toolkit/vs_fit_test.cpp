// Fitting, callsign shapes, word wrapping and the baked character set, driven by a fixed-width
// measure: every character (not byte) is 10 units wide, so expected results can be counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/toolkit/vs_fit.h"

namespace vs_fit_test {

namespace {

constexpr int k_w = 10;  // units per character

int chars(const char *s) {
    int n = 0;
    for (; *s; s++) n += (static_cast<unsigned char>(*s) & 0xC0) != 0x80;
    return n;
}

int fixed_measure(const char *text, void *ctx) {
    if (ctx) ++*static_cast<int *>(ctx);
    return chars(text) * k_w;
}

std::string fit(const char *text, int max_w, size_t cap = 64, int *width = nullptr) {
    std::vector<char> out(cap + 1, '#');
    const int w = vs_fit_text(text, max_w, fixed_measure, nullptr, out.data(), cap);
    if (width) *width = w;
    return std::string(out.data());
}

#define ELL "\xE2\x80\xA6"

struct fit_case {
    const char *text;
    int max_w;
    size_t cap;
    const char *expect;
};

const fit_case k_fits[] = {
    // Fits whole.
    {"Hello", 50, 64, "Hello"},
    {"", 0, 64, ""},
    // Two words: room for the first and the ellipsis, not for the first letter of the second.
    {"Hello World", 60, 64, "Hello" ELL},
    {"Hello World", 69, 64, "Hello" ELL},
    {"Hello World", 79, 64, "Hello" ELL},
    {"Hello World", 80, 64, "Hello W" ELL},
    {"Hello World", 20, 64, "H" ELL},
    {"Hello World", 10, 64, ELL},
    {"Hello World", 9, 64, ""},
    // The buffer limits the kept start (capacity minus the ellipsis and the zero).
    {"Hello World", 1000, 8, "Hell" ELL},
    {"Hello", 1000, 3, ""},
    {"Hello", 1000, 5, "H" ELL},
    // Never cut inside a character: each "é" is two bytes.
    {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 30, 64, "\xC3\xA9\xC3\xA9" ELL},
    {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 1000, 8, "\xC3\xA9\xC3\xA9" ELL},
    // Callsigns keep their end: the station number first, growing leftwards while it fits.
    {"DL1ABC-5", 80, 64, "DL1ABC-5"},
    {"DL1ABC-5", 70, 64, ELL "1ABC-5"},
    {"DL1ABC-5", 30, 64, ELL "-5"},
    {"DL1ABC-5", 29, 64, "-5"},
    {"DL1ABC-5", 20, 64, "-5"},
    {"DL1ABC-5", 10, 64, "5"},
    {"DL1ABC-5", 9, 64, ""},
    {"DL1ABC-5", 1000, 6, ELL "-5"},
    {"DL1ABC-5", 1000, 3, "-5"},
    {"DL1ABC/P", 40, 64, ELL "C/P"},
    {"DL1ABC", 30, 64, ELL "BC"},
    {"DL1ABC", 10, 64, "C"},
};

TEST(VsFit, Table) {
    for (const fit_case &c : k_fits) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.max_w) + " cap " + std::to_string(c.cap));
        int w = -1;
        const std::string got = fit(c.text, c.max_w, c.cap, &w);
        EXPECT_EQ(got, c.expect);
        EXPECT_EQ(w, chars(got.c_str()) * k_w);
        EXPECT_LT(got.size(), c.cap);
    }
}

TEST(VsFit, MissingArgumentsGiveNothing) {
    char out[16] = "xx";
    EXPECT_EQ(vs_fit_text(nullptr, 100, fixed_measure, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "xx");
    EXPECT_EQ(vs_fit_text("Hello", 100, nullptr, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "xx");
    EXPECT_EQ(vs_fit_text("Hello", 100, fixed_measure, nullptr, out, 0), 0);
    EXPECT_STREQ(out, "xx") << "a zero-size buffer is never written";
    EXPECT_EQ(vs_fit_text("Hello", 100, fixed_measure, nullptr, nullptr, 8), 0);
}

// The search measures a handful of candidates, not every prefix.
TEST(VsFit, LongTextsAreSearchedNotWalked) {
    const std::string text(400, 'a');
    char out[512];
    int calls = 0;
    EXPECT_EQ(vs_fit_text(text.c_str(), 1000, fixed_measure, &calls, out, sizeof out), 1000);
    EXPECT_EQ(std::string(out), std::string(99, 'a') + ELL);
    EXPECT_LE(calls, 14);
}

struct call_case {
    const char *text;
    bool call;
};

const call_case k_calls[] = {
    {"K1AB", true},          // letter, digit, two letters
    {"2E0AB", true},         // digit, letter, digit, two letters
    {"DL1ABC", true},
    {"EA/DL1ABC", true},     // two letters, '/', a base call
    {"DL1ABC/P", true},      // a base call, '/', one letter
    {"DL1ABC/MM", true},
    {"DL1ABC/MM-12", true},  // and a two-digit station number
    {"DL1ABC-5", true},
    {"EA/DL1ABC/P", true},
    {"0AB12", true},         // a leading zero, then letters and digits with a letter
    {"ABCD", false},         // four letters
    {"AB", false},           // too short
    {"DL1ABC-123", false},   // three-digit station number
    {"DL1ABC-", false},
    {"DL1ABC-X", false},
    {"DL1", false},          // ends in a digit
    {"DL1ABCDE", false},     // five letters after the digit
    {"0123", false},         // a leading zero with no letter
    {"0ABCDEFGHI", false},   // a leading zero, ten long
    {"Hello World", false},
    {"EA/DL1ABC/PORTA", false},
    {"DL1ABC/", false},
    {"ABCDEFGHIJKLMNOPQ", false},
    {"", false},
};

TEST(VsFit, CallsignShapes) {
    for (const call_case &c : k_calls) EXPECT_EQ(vs_looks_like_call(c.text), c.call) << c.text;
    EXPECT_FALSE(vs_looks_like_call(nullptr));
}

struct drawn_line {
    std::string text;
    int y;
};

void collect(const char *line, int y, void *ctx) { static_cast<std::vector<drawn_line> *>(ctx)->push_back({line, y}); }

struct wrap_case {
    const char *text;
    int width;
    std::vector<drawn_line> lines;
    int height;
};

const int k_lh = 20;

const wrap_case k_wraps[] = {
    // A line, an empty line and a line: the second is a line and a half below the first.
    {"one\n\ntwo", 100, {{"one", 0}, {"two", 30}}, 50},
    {"one\ntwo", 100, {{"one", 0}, {"two", 20}}, 40},
    {"one two three", 70, {{"one two", 0}, {"three", 20}}, 40},
    {"  one   two  ", 100, {{"one two", 0}}, 20},
    {"", 100, {}, 0},
    {"\n", 100, {}, 10},
    // A word wider than the width breaks between characters.
    {"abcdefghij", 30, {{"abc", 0}, {"def", 20}, {"ghi", 40}, {"j", 60}}, 80},
    {"ab abcdefg xy", 30, {{"ab", 0}, {"abc", 20}, {"def", 40}, {"g", 60}, {"xy", 80}}, 100},
    // Never inside a UTF-8 sequence: "é" is two bytes, "€" three.
    {"\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC",
     20,
     {{"\xC3\xA9\xC3\xA9", 0}, {"\xC3\xA9\xE2\x82\xAC", 20}, {"\xE2\x82\xAC", 40}},
     60},
    // A width narrower than one character still keeps one character per line.
    {"ab", 5, {{"a", 0}, {"b", 20}}, 40},
};

TEST(VsFit, WrapTable) {
    for (const wrap_case &c : k_wraps) {
        SCOPED_TRACE(c.text);
        std::vector<drawn_line> got;
        EXPECT_EQ(vs_wrap(c.text, c.width, k_lh, fixed_measure, nullptr, collect, &got), c.height);
        ASSERT_EQ(got.size(), c.lines.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].text, c.lines[i].text) << i;
            EXPECT_EQ(got[i].y, c.lines[i].y) << i;
        }
        EXPECT_EQ(vs_wrap(c.text, c.width, k_lh, fixed_measure, nullptr, nullptr, nullptr), c.height)
            << "the height alone";
    }
    EXPECT_EQ(vs_wrap(nullptr, 100, k_lh, fixed_measure, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vs_wrap("abc", 0, k_lh, fixed_measure, nullptr, nullptr, nullptr), 0);
}

// A word of 600 two-byte characters breaks into whole characters in lines of at most 511 bytes.
TEST(VsFit, OverlongWordsBreakAtCharacters) {
    std::string word;
    for (int i = 0; i < 600; i++) word += "\xC3\xA9";
    std::vector<drawn_line> got;
    vs_wrap(word.c_str(), 100000, k_lh, fixed_measure, nullptr, collect, &got);
    size_t total = 0;
    for (const drawn_line &l : got) {
        EXPECT_LE(l.text.size(), 511u);
        EXPECT_EQ(l.text.size() % 2, 0u) << "cut inside a character";
        total += l.text.size();
    }
    EXPECT_EQ(total, word.size());
}

TEST(VsFit, BakedCharacters) {
    int cps[400];
    ASSERT_EQ(vs_baked_codepoints(cps, 400), VS_BAKED_COUNT);
    EXPECT_EQ(cps[0], 32);
    EXPECT_EQ(cps[94], 126);
    EXPECT_EQ(cps[95], 0x2010);
    EXPECT_EQ(cps[95 + 13], 0x2026);
    EXPECT_EQ(cps[95 + 34], 0x02BC);
    EXPECT_EQ(cps[130], 160);
    EXPECT_EQ(cps[353], 383);
    EXPECT_EQ(vs_baked_codepoints(cps, 10), 10);
    for (int i = 0; i < VS_BAKED_COUNT; i++) EXPECT_TRUE(vs_codepoint_baked(cps[i])) << cps[i];
    for (int cp : {0, 31, 127, 159, 384, 0x2012, 0x20AC, 0x1F600}) EXPECT_FALSE(vs_codepoint_baked(cp)) << cp;

    const struct {
        const char *text;
        bool all;
    } texts[] = {
        {"Hello, World!", true},
        {"Gr\xC3\xBC\xC3\x9F" "e " ELL " \xE2\x86\x92", true},  // ü ß … →
        {"price \xE2\x82\xAC", false},                             // € is not baked
        {"line\nbreak", false},
        {"tab\there", false},
        {"\xC3", false},          // cut short
        {"\xC3\x41", false},      // bad continuation
        {"\x80", false},          // stray continuation
        {"", true},
    };
    for (const auto &t : texts) EXPECT_EQ(vs_text_all_baked(t.text), t.all) << t.text;
    EXPECT_TRUE(vs_text_all_baked(nullptr));
}

TEST(VsFit, Contrast) {
    EXPECT_NEAR(vs_contrast(0x000000, 0xFFFFFF), 21.0, 1e-9);
    EXPECT_NEAR(vs_contrast(0xFFFFFF, 0x000000), 21.0, 1e-9);
    EXPECT_NEAR(vs_contrast(0x808080, 0x808080), 1.0, 1e-12);
    EXPECT_NEAR(vs_contrast(0x000080, 0xFFFFFF), 16.0, 0.1);
}

}  // namespace

}  // namespace vs_fit_test
