// The chat view's helpers: favourites toggled and dropped oldest first, mutes up to 64, the marks
// text read back, the filter and the reply prefix that never splits a character, and the marks of
// own lines from the same derivation the station uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/models/chat_view.h"
#include "common/text.h"

namespace {

// Time and text both depend on i, so no two of these favourites are equal and a toggle cannot
// remove one by mistake.
chat_fav fav_of(int i) {
    chat_fav f;
    f.time = 1000 + i;
    text_copy(f.sender, sizeof f.sender, "N0AAA");
    text_copy(f.text, sizeof f.text, ("line " + std::to_string(i)).c_str());
    return f;
}

// Copies the favourite into a static so that a temporary can be passed by address. The next call
// overwrites it, so the pointer must be used before then and two of them cannot be held at once.
const chat_fav *ptr(const chat_fav &f) {
    static chat_fav held;
    held = f;
    return &held;
}

TEST(ChatView, FavouritesAndMutesKeepTheirBounds) {
    static chat_marks m, before;
    chat_marks_load(&m, "");
    for (int i = 0; i < 3; i++) ASSERT_EQ(chat_fav_toggle(&m, ptr(fav_of(i))), 1);
    before = m;
    const chat_fav extra = fav_of(9);
    // A toggle returns 1 when it adds and 0 when it removes. Adding and removing the same
    // favourite must leave the others in their old order, which the copy in before is compared
    // with.
    EXPECT_EQ(chat_fav_toggle(&m, &extra), 1);
    EXPECT_EQ(chat_fav_toggle(&m, &extra), 0);
    ASSERT_EQ(m.fav_count, before.fav_count);
    for (int i = 0; i < m.fav_count; i++) EXPECT_STREQ(m.favs[i].text, before.favs[i].text);

    for (int i = 3; i <= CHAT_FAVS_MAX; i++) chat_fav_toggle(&m, ptr(fav_of(i)));
    EXPECT_EQ(m.fav_count, CHAT_FAVS_MAX);
    EXPECT_STREQ(m.favs[0].text, "line 1");

    for (int i = 0; i < CHAT_MUTES_MAX; i++) ASSERT_TRUE(chat_mute_set(&m, ("N" + std::to_string(i) + "AA").c_str(), true));
    // Mutes behave differently from favourites when full: a new one is refused and no old one is
    // dropped. Muting a station already on the list still succeeds, whatever its letter case, and
    // adds no entry.
    EXPECT_FALSE(chat_mute_set(&m, "N99ZZ", true));
    EXPECT_TRUE(chat_mute_set(&m, "n5aa", true));
    EXPECT_EQ(m.mute_count, CHAT_MUTES_MAX);
    EXPECT_TRUE(chat_mute_has(&m, "N5AA"));
    EXPECT_FALSE(chat_mute_set(&m, "", true));

    // The text form reads back the same; a kind out of range and a repeated favourite are skipped.
    static char text[65536];
    // The value returned is the length of the text without its terminating zero.
    const size_t n = chat_marks_save(&m, text, sizeof text);
    EXPECT_EQ(n, std::strlen(text));
    static chat_marks back;
    chat_marks_load(&back, text);
    EXPECT_EQ(back.fav_count, CHAT_FAVS_MAX);
    EXPECT_EQ(back.mute_count, CHAT_MUTES_MAX);
    // The second and third favourites differ in the B and C field alone and still count as the
    // same one, so that field is no part of the comparison. The extra field after the muted name,
    // the empty line and the unknown letter Q are passed over without spoiling the rest.
    chat_marks_load(&back, "F\t3\t5\tA\tB\tx\nF\t1\t5\tA\tB\tx\nF\t1\t5\tA\tC\tx\nM\tN0AAA\tjunk\n\nQ\tz");
    EXPECT_EQ(back.fav_count, 1);
    EXPECT_EQ(back.mute_count, 1);
    EXPECT_STREQ(back.mutes[0], "N0AAA");
    char small[8];
    // The favourite's line is longer still, so no whole line fits and nothing is counted as
    // written.
    EXPECT_EQ(chat_marks_save(&back, small, sizeof small), 0u);  // "M\tN0AAA\n" needs 9 with its end
}

TEST(ChatView, FilterOrderAndStations) {
    static chat_marks m;
    chat_marks_load(&m, "M\tN0MUT\n");
    chat_filter f;
    // This line is recent and the filter is still at its defaults, so the mute alone hides it.
    // N0MUT matches n0mut because case does not matter.
    const chat_line muted{.time_ms = 5, .sender = "n0mut", .receiver = "N0ME", .text = "hi", .ident = 0, .own = false};
    EXPECT_FALSE(chat_line_shows(&f, &m, &muted, 10));
    text_copy(f.words, sizeof f.words, "HELLO");
    // Range 1 reaches back 15 minutes, or 900000 ms, with the limit included: a line from time 1
    // shows at 900001 and is gone at 900002. The search words ignore case too.
    f.range = 1;
    const chat_line old{.time_ms = 1, .sender = "N0A", .receiver = nullptr, .text = "well hello", .ident = 0, .own = false};
    EXPECT_TRUE(chat_line_shows(&f, &m, &old, 900001));
    EXPECT_FALSE(chat_line_shows(&f, &m, &old, 900002));
    EXPECT_TRUE(chat_filter_active(&f));

    // Order 1 sorts by sender. The line without a sender comes first, and b and B count as one
    // sender, whose line from time 1 goes ahead of the one from time 3. The result holds indices
    // into lines, which itself stays unsorted.
    const chat_line lines[] = {{.time_ms = 3, .sender = "b"}, {.time_ms = 1, .sender = "B"}, {.time_ms = 2, .sender = nullptr}};
    int out[3];
    f.order = 1;
    ASSERT_EQ(chat_order(&f, lines, 3, out), 3);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 0);

    char two[2][16];
    const chat_line own{.time_ms = 1, .sender = "N0ME", .receiver = "0CQCQCQ", .text = "", .ident = 0, .own = true};
    char st[16];
    // An own line sent to the general call 0CQCQCQ names no station, so the text is empty.
    chat_line_station(&own, st);
    EXPECT_STREQ(st, "");
    const chat_line other{.time_ms = 1, .sender = "N0B", .receiver = "n0me", .text = "", .ident = 0, .own = false};
    // The receiver is the user's own callsign in lower case. It is left out, which leaves the
    // sender as the one station.
    EXPECT_EQ(chat_line_stations(&other, "N0ME", two), 1);
    EXPECT_STREQ(two[0], "N0B");
}

TEST(ChatView, TheReplyPrefixCutsAtACharacterAndEndsInDots) {
    char buf[200];
    // With neither a usable sender nor a quote there is no prefix: the length is 0 and the buffer
    // is still set to an empty string.
    EXPECT_EQ(chat_reply_prefix("?", nullptr, 200, 0, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    chat_reply_prefix("N0AAA", "short", 200, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "Re N0AAA \"short\": ");
    // A quote of two-byte characters, 57 bytes allowed before the dots: never half a character.
    std::string quote;
    // Forty characters of two bytes make 80 bytes, well over the room for a quote.
    for (int i = 0; i < 40; i++) quote += "\xC3\xA9";
    chat_reply_prefix("N0AAA", quote.c_str(), 200, 0, buf, sizeof buf);
    const std::string got(buf);
    // The six closing bytes are cut off by subtraction below, which would wrap around on a shorter
    // string.
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(got.substr(got.size() - 6), "...\": ");
    const std::string inner = got.substr(std::strlen("Re N0AAA \""), got.size() - std::strlen("Re N0AAA \"") - 6);
    // Since 57 is odd, a cut by bytes alone would split a character. An even length of at most 56,
    // equal to the start of the quote, proves that whole characters were kept.
    EXPECT_EQ(inner.size() % 2, 0u);
    EXPECT_LE(inner.size(), 57u);
    EXPECT_EQ(inner, quote.substr(0, inner.size()));
    // No room for any quote: the name alone.
    chat_reply_prefix("N0AAA", "text", 12, 0, buf, sizeof buf);
    // The quoting form needs 13 bytes even with nothing in the quotes, one more than the 12
    // allowed, while the short form needs 7.
    EXPECT_STREQ(buf, "N0AAA: ");
}

TEST(ChatView, OwnLineMarksAsTheStationDerivesThem) {
    int count = -1;
    char label[32], tip[200];
    struct Case {
        const char *state;
        bool directed;
        int attempts;
        const char *label;
    };
    const Case cases[] = {{"pending", true, 0, "queued"}, {"sent", false, 0, "sent"}, {"failed", true, 2, "failed"}};
    for (const Case &k : cases) {
        // The mark and the count go straight from one helper to the next, the way a line gets its
        // label. A failed message is labelled "failed" even after two attempts, not as a retry.
        const int mark = chat_mark_for(k.state, k.directed, k.attempts, &count);
        chat_mark_label(mark, count, label, sizeof label);
        EXPECT_STREQ(label, k.label) << k.state;
    }
    // The number shown stops at 99, which keeps the label short when the count is 150.
    chat_mark_label(5, 150, label, sizeof label);
    EXPECT_STREQ(label, "retry 99");
    chat_mark_tip(5, 1, tip, sizeof tip);
    EXPECT_STREQ(tip, "Not acknowledged yet: 1 try so far. The station keeps trying until the message expires.");
    // A mark with no words of its own gives an empty label and does not leave "retry 99" in the
    // buffer.
    chat_mark_label(13, 0, label, sizeof label);
    EXPECT_STREQ(label, "");
}

}  // namespace
