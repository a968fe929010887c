// The editor's Lua lexer: spans over texts of each construct, states carried across lines and the
// cache of line-start states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/applets/editor/lua_lex.h"

namespace lua_lex_test {

// The end is one past the last byte, so "ui" at the start of a text is 0 to 2.
struct span_want {
    size_t start, end;
    int32_t kind;
};

// The offsets select a part to scan while the lexer is still handed the whole text. Without a
// state the scan starts as plain code and the state at its end is dropped; with one, the caller
// can go on from where the scan stopped.
std::vector<lualex_span> scan(const std::string &t, lualex_state *st = nullptr, size_t from = 0,
                              size_t to = std::string::npos) {
    lualex_state zero{};
    std::vector<lualex_span> out(256);
    const int n = lualex_scan(t.data(), t.size(), from, to == std::string::npos ? t.size() : to, st ? st : &zero,
                              out.data(), 256);
    // The vector is cut down from its 256 slots to the number of spans reported.
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(LuaLex, SpansOfEachConstruct) {
    struct Case {
        const char *text;
        std::vector<span_want> want;
    };
    // A library name counts only before a dot and not after a dot or colon, so "ui = 1" and
    // "x.ui.button" give no library span. In "0x1e+5" the e is a hexadecimal digit, so the number
    // ends at 8 and the 5 is a second one, while "1e+5" is a single number. A long bracket closes
    // only at the same count of equals signs, which is why "]]" does not end "[==[". A first line
    // beginning with "#" is a comment, but "#t" further on is the length operator.
    const Case cases[] = {
        {"x = [==[ a ]] b ]==] y", {{4, 20, LUALEX_STRING}}},
        {"ui.button(1)", {{0, 2, LUALEX_LIBRARY}, {10, 11, LUALEX_NUMBER}}},
        {"x.ui.button", {}},
        {"ui = 1", {{5, 6, LUALEX_NUMBER}}},
        {"a:ui.b", {}},
        {"y = 0x1p-4", {{4, 10, LUALEX_NUMBER}}},
        {"y = 1e+5", {{4, 8, LUALEX_NUMBER}}},
        {"y = 0x1e+5", {{4, 8, LUALEX_NUMBER}, {9, 10, LUALEX_NUMBER}}},
        {"n-1", {{2, 3, LUALEX_NUMBER}}},
        {"s = 'abc\nx = 1", {{4, 8, LUALEX_STRING}, {13, 14, LUALEX_NUMBER}}},
        {"#!/usr/bin/lua\nn = #t", {{0, 14, LUALEX_COMMENT}}},
        {"n = #t -- the length", {{7, 20, LUALEX_COMMENT}}},
        {"local t = \"a\\\"b\" .. 'c'", {{0, 5, LUALEX_KEYWORD}, {10, 16, LUALEX_STRING}, {20, 23, LUALEX_STRING}}},
        {"--[[ long\ncomment ]] end", {{0, 20, LUALEX_COMMENT}, {21, 24, LUALEX_KEYWORD}}},
        {"--[==[ x ]] ]==]", {{0, 16, LUALEX_COMMENT}}},
        {"a = .5 + 3.25", {{4, 6, LUALEX_NUMBER}, {9, 13, LUALEX_NUMBER}}},
        {"zevra.on applet.x fs.read rl.DrawText", {{0, 5, LUALEX_LIBRARY}, {9, 15, LUALEX_LIBRARY}, {18, 20, LUALEX_LIBRARY}, {26, 28, LUALEX_LIBRARY}}},
        {"s = \"a\\z\n   b\"", {{4, 14, LUALEX_STRING}}},
    };
    for (const Case &c : cases) {
        const std::vector<lualex_span> got = scan(c.text);
        // The sizes must agree before the loop indexes both lists with one counter.
        ASSERT_EQ(got.size(), c.want.size()) << c.text;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].start, c.want[i].start) << c.text << " span " << i;
            EXPECT_EQ(got[i].end, c.want[i].end) << c.text << " span " << i;
            EXPECT_EQ(got[i].kind, c.want[i].kind) << c.text << " span " << i;
        }
    }
}

TEST(LuaLex, UnclosedStringEndsAtTheLineFeedAndTheNextLineIsCode) {
    const std::string t = "s = \"open\nlocal x";
    lualex_state st{};
    // Offset 10 is just past the line feed at 9, so the first scan takes in the feed. The span
    // stops before it, and the state is back to code for the second scan.
    const std::vector<lualex_span> first = scan(t, &st, 0, 10);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].end, 9u);
    EXPECT_EQ(st.mode, LUALEX_CODE);
    const std::vector<lualex_span> second = scan(t, &st, 10);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].kind, LUALEX_KEYWORD);
}

TEST(LuaLex, LongCommentAcrossFortyLinesFromTheCache) {
    std::string t = "--[=[ first line\n";
    std::vector<size_t> starts{0};
    for (int i = 2; i < 40; i++) {
        starts.push_back(t.size());
        t += "inside the comment, line " + std::to_string(i) + " with a fairly long tail to cross the gaps " +
             std::string(40, 'x') + "\n";
    }
    starts.push_back(t.size());
    t += "]=] local after = 1\n";
    lualex_cache cache{};
    const size_t line20 = starts[19];
    // The cache is empty at this point, so the lexer has to work its way from the start of the
    // text and leaves checkpoints behind.
    lualex_state st = lualex_state_at(&cache, t.data(), t.size(), line20);
    EXPECT_EQ(st.mode, LUALEX_LONG_COMMENT);
    // The level is the number of equals signs in the opening bracket, here one, and it must be
    // carried along so that only "]=]" ends the comment.
    EXPECT_EQ(st.level, 1);
    EXPECT_GT(cache.count, 1u);
    const size_t line21 = starts[20];
    const std::vector<lualex_span> spans = scan(t, &st, line20, line21);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].start, line20);
    EXPECT_EQ(spans[0].end, line21);
    EXPECT_EQ(spans[0].kind, LUALEX_COMMENT);
    // The same state again comes from the kept checkpoints; after the close the code is plain.
    const size_t kept = cache.count;
    EXPECT_EQ(lualex_state_at(&cache, t.data(), t.size(), line20).mode, LUALEX_LONG_COMMENT);
    EXPECT_EQ(cache.count, kept);
    EXPECT_EQ(lualex_state_at(&cache, t.data(), t.size(), t.size()).mode, LUALEX_CODE);
    // A reset forgets the checkpoints, while the free after it also gives up the array and leaves
    // the pointer null.
    lualex_cache_reset(&cache);
    EXPECT_EQ(cache.count, 0u);
    lualex_cache_free(&cache);
    EXPECT_EQ(cache.points, nullptr);
}

TEST(LuaLex, CapacityZeroStoresNothingButCarriesTheState) {
    const std::string t = "x = [[ open";
    lualex_span one{};
    // Drawing spans and tracking state are separate jobs: with no room for spans, or a null array
    // as below, the scan returns 0 but must still end inside the long string.
    for (int cap : {0, -1}) {
        lualex_state st{};
        EXPECT_EQ(lualex_scan(t.data(), t.size(), 0, t.size(), &st, &one, cap), 0);
        EXPECT_EQ(st.mode, LUALEX_LONG_STRING);
        EXPECT_EQ(st.level, 0);
    }
    lualex_state st{};
    EXPECT_EQ(lualex_scan(t.data(), t.size(), 0, t.size(), &st, nullptr, 8), 0);
    EXPECT_EQ(st.mode, LUALEX_LONG_STRING);
}

TEST(LuaLex, BackslashZSkippingCarriesIntoTheNextScan) {
    const std::string t = "s = 'a\\z\n\n   b' .. 1";
    lualex_state st{};
    // These ten bytes end after both line feeds. An open short string would normally end at the
    // first, but "\z" skips white space including feeds, and the skipping flag tells the next scan
    // that this is still going on.
    scan(t, &st, 0, 10);
    EXPECT_EQ(st.mode, LUALEX_SHORT_STRING);
    EXPECT_EQ(st.skipping, 1);
    const std::vector<lualex_span> rest = scan(t, &st, 10);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].kind, LUALEX_STRING);
    // The string closes at the quote at offset 14, so the three spaces, the "b" and the quote all
    // belong to it.
    EXPECT_EQ(rest[0].end, 15u);
    EXPECT_EQ(rest[1].kind, LUALEX_NUMBER);
}

}  // namespace lua_lex_test
