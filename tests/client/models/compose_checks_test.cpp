// The composer's checks and the mail view's preferences: fitting a text without splitting a
// character, the size messages at the limits, the route sentence around its hour and day edges,
// and the preferences file written through its temporary file, read back, and its favourites
// kept to 1,024.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "client/core/client_platform.h"
#include "client/models/compose_checks.h"
#include "client/models/mail_model.h"
#include "client/models/mail_view_prefs.h"
#include "common/text.h"
#include "tests/support/test_temp.h"

namespace {

// Calls the composer's and the mail view's helpers directly with buffers and structures the tests
// own, so no station or client state is needed. The cases sit at the limits and compare whole
// sentences, so a changed word or rounding fails as well as a changed number. Results come back
// both as return values and through out parameters. Only the preferences test writes files, in its
// own temporary folder; there mv_init resets a structure before it is filled or loaded afresh.
TEST(ComposeChecks, FittingNeverSplitsACharacter) {
    struct Case {
        // The capacity includes the terminating NUL. With 8 there is room for 7 bytes: "abcdef"
        // takes 6, and the two-byte character would need 8.
        size_t capacity;
        const char *text, *tail;
        // Both count bytes, not characters, and together they make the length of text plus tail: 6
        // + 3 = 9 in the first row.
        size_t copied, left_out;
        bool fitted;
        // Null skips the comparison: with capacity 0 there is no room even for a terminator, so
        // dst holds no result to compare.
        const char *out;
    };
    const Case cases[] = {
        // Room 7, the two-byte character would be split: only the text goes in.
        {.capacity = 8, .text = "abcdef", .tail = "\xC3\xA9x", .copied = 6, .left_out = 3, .fitted = false,
         .out = "abcdef"},
        {.capacity = 10, .text = "abcdef", .tail = "\xC3\xA9x", .copied = 9, .left_out = 0, .fitted = true,
         .out = "abcdef\xC3\xA9x"},
        {.capacity = 4, .text = "a\xE2\x82\xAC", .tail = "", .copied = 1, .left_out = 3, .fitted = false, .out = "a"},
        {.capacity = 0, .text = "", .tail = "", .copied = 0, .left_out = 0, .fitted = true, .out = nullptr},
        {.capacity = 0, .text = "a", .tail = "", .copied = 0, .left_out = 1, .fitted = false, .out = nullptr},
    };
    for (const Case &k : cases) {
        // Filled beforehand, so that a call which writes nothing cannot pass the string comparison
        // by chance.
        char dst[16] = "zzz";
        fit_result r;
        cs_fit_text(&r, dst, k.capacity, k.text, k.tail);
        EXPECT_EQ(r.copied, k.copied) << k.capacity << k.text;
        EXPECT_EQ(r.left_out, k.left_out) << k.capacity << k.text;
        EXPECT_EQ(r.fitted, k.fitted) << k.capacity << k.text;
        if (k.out) {
            EXPECT_STREQ(dst, k.out);
        }
    }
    fit_result r;
    char dst[8];
    // The first row again. The notice takes its numbers from this result alone, 3 left out and 6
    // copied, and never sees the text.
    cs_fit_text(&r, dst, sizeof dst, "abcdef", "\xC3\xA9x");
    char notice[256];
    EXPECT_EQ(cs_fit_notice(&r, "", notice, sizeof notice), 1);
    EXPECT_STREQ(notice,
                 "The text is longer than the editor holds: the last 3 bytes were left out (6 bytes are here). Edit it, "
                 "or cut what you do not need.");
}

TEST(ComposeChecks, OneMailHoldsOneByteLessThanAMebibyte) {
    char buf[256];
    // The return value is the number of bytes beyond the limit, so exactly at the limit it is 0
    // and one byte more gives 1.
    EXPECT_EQ(cs_body_over(1048575, CS_BODY_LIMIT), 0u);
    // Within the limit the text must be written as empty, because buf has no content of its own
    // yet.
    cs_body_over_text(1048575, CS_BODY_LIMIT, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(cs_body_over(1048576, CS_BODY_LIMIT), 1u);
    cs_body_over_text(1048576, CS_BODY_LIMIT, buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "The text is 1,048,576 bytes; one mail holds 1,048,575. Cut 1 bytes to send it, or send the text as an "
                 "attachment.");
    // The excess is worked out from the two sizes: 7,000 - 6,028 = 972.
    cs_burst_over_text(7000, 6028, buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "The mail is 7,000 bytes after compression; one transmission carries at most 6,028 (972 bytes over). "
                 "Cut the text or drop an attachment.");
    // An address line of separators and spaces names nobody, so it needs the confirmation just as
    // an empty one would. One real callsign is enough to do without it.
    EXPECT_TRUE(cs_send_needs_everyone_ok(", ;", "", false));
    EXPECT_TRUE(cs_send_needs_everyone_ok("", "0CQCQCQ", false));
    EXPECT_FALSE(cs_send_needs_everyone_ok("N0AAA", "", false));
    // With the last argument true the question is not asked, even though no address is given.
    EXPECT_FALSE(cs_send_needs_everyone_ok("", "", true));
    EXPECT_EQ(cs_send_after(true, true), 2);
}

TEST(ComposeChecks, RouteWordsAroundTheHourAndTheDay) {
    struct Case {
        int64_t age_s;
        bool size_known;
        float airtime;
        int cls;
        const char *text;
    };
    // An age of exactly one hour still counts as heard; one second more changes the class. Ages
    // round down, so 3601 s is still "1 h", and 172800 s is 2 x 86400, "2 d". Airtime rounds to
    // the nearest: 89.4 gives 89 s, while from 90 s it is told in minutes, 1.5 becoming 2.
    const Case cases[] = {
        {.age_s = 3600, .size_known = false, .airtime = 0, .cls = 0, .text = "N0BBB heard 1 h ago at +7 dB: goes direct."},
        {.age_s = 3601, .size_known = false, .airtime = 0, .cls = 1,
         .text = "N0BBB not heard for 1 h: your station will ask for a relay or wait for a gateway. Mail never expires."},
        {.age_s = 172800, .size_known = false, .airtime = 0, .cls = 1,
         .text = "N0BBB not heard for 2 d: your station will ask for a relay or wait for a gateway. Mail never expires."},
        {.age_s = 30, .size_known = true, .airtime = 89.4f, .cls = 0,
         .text = "N0BBB heard just now at +7 dB: goes direct, about 89 s."},
        {.age_s = 30, .size_known = true, .airtime = 90, .cls = 0,
         .text = "N0BBB heard just now at +7 dB: goes direct, about 2 min."},
    };
    for (const Case &k : cases) {
        route_facts f;
        f.addressee = "N0BBB";
        f.heard_age_s = k.age_s;
        f.has_snr = true;
        f.snr_db = 7;
        f.size_known = k.size_known;
        // Both are true so that the size never decides the sentence; the age and the airtime are
        // what the rows vary.
        f.fits_at_all = f.fits_path_now = true;
        f.airtime_s = k.airtime;
        char buf[300];
        // No row expects -1, so a call that leaves the class unwritten is noticed. The same class
        // must come back as the return value.
        int cls = -1;
        EXPECT_EQ(cpath_words(&f, buf, sizeof buf, &cls), k.cls) << k.age_s;
        EXPECT_EQ(cls, k.cls);
        EXPECT_STREQ(buf, k.text);
    }
    char ago[32];
    cpath_heard_ago(3600, ago, sizeof ago);
    EXPECT_STREQ(ago, "1 h ago");
}

TEST(MailView, PreferencesAreWrittenThroughATemporaryFileAndReadBack) {
    TestTempDir dir{"zevra-mailview"};
    const std::string path = dir.path + "/mail_view.txt";
    // Static storage keeps these two structures, with their long favourites lists, off the test's
    // stack.
    static mail_view_prefs p, back;
    mv_init(&p);
    char key[32];
    // The sender loses its spaces and becomes upper case, and 42 is written as four hex digits,
    // 002a. The 7 is used only when the number before it is negative, and then follows a "#".
    mv_key(key, "n0 aaa", 42, 7);
    EXPECT_STREQ(key, "N0AAA:002a");
    mv_key(key, "n0aaa", -1, 7);
    EXPECT_STREQ(key, "N0AAA:#7");
    p.sort = 2;
    p.favourites_only = true;
    // The return value says whether the list changed: a key already present and an empty key both
    // give 0.
    EXPECT_EQ(mv_set_fav(&p, "A:0001", true), 1);
    EXPECT_EQ(mv_set_fav(&p, "A:0001", true), 0);
    EXPECT_EQ(mv_set_fav(&p, "B:0002", true), 1);
    EXPECT_EQ(mv_set_fav(&p, "", true), 0);
    ASSERT_EQ(mv_save(&p, path.c_str()), 1);
    EXPECT_EQ(test_read_file(path), "sort 2\nfavonly 1\nfav A:0001\nfav B:0002\n");
    struct stat st;
    // After a successful save the temporary file must be gone, having taken the real file's place.
    EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0);
    mv_init(&back);
    ASSERT_EQ(mv_load(&back, path.c_str()), 1);
    EXPECT_EQ(back.sort, 2);
    EXPECT_TRUE(back.favourites_only);
    ASSERT_EQ(back.fav_count, 2);
    EXPECT_TRUE(mv_is_fav(&back, "B:0002"));
    // A missing file reports 0 and leaves the structure as it was, so the two favourites loaded
    // before are still there.
    EXPECT_EQ(mv_load(&back, (dir.path + "/none.txt").c_str()), 0);
    EXPECT_EQ(back.fav_count, 2);
    char where[512];
    ASSERT_TRUE(mv_file_path(where, sizeof where));
    EXPECT_EQ(std::string(where), std::string(client_data_dir()) + "/mail_view.txt");
    // Four bytes cannot hold the path, and it is refused rather than cut short.
    EXPECT_FALSE(mv_file_path(where, 4));
    // A folder in the way: nothing written, no temporary file left.
    EXPECT_EQ(mv_save(&p, dir.path.c_str()), 0);
    // The temporary name is the target's name plus ".tmp", so here it would lie beside the folder
    // and not in it.
    EXPECT_NE(stat((dir.path + ".tmp").c_str(), &st), 0);

    // 1,025 favourites keep the last 1,024; a file with 1,025 lines reads the same.
    mv_init(&p);
    // The loop includes MV_FAVS_MAX itself, which makes one key too many; the oldest, K:0, is
    // dropped and K:1 moves to the front.
    for (int i = 0; i <= MV_FAVS_MAX; i++) mv_set_fav(&p, ("K:" + std::to_string(i)).c_str(), true);
    EXPECT_EQ(p.fav_count, MV_FAVS_MAX);
    EXPECT_FALSE(mv_is_fav(&p, "K:0"));
    EXPECT_STREQ(p.favs[0], "K:1");
    // 9 is not a known order and must end up as 0. The lines below end in a carriage return and
    // newline, and the return must not become part of the key.
    std::string many = "sort 9\n";
    for (int i = 0; i <= MV_FAVS_MAX; i++) many += "fav K:" + std::to_string(i) + "\r\n";
    test_write_file(path, many);
    mv_init(&back);
    ASSERT_EQ(mv_load(&back, path.c_str()), 1);
    EXPECT_EQ(back.sort, 0);
    EXPECT_EQ(back.fav_count, MV_FAVS_MAX);
    EXPECT_STREQ(back.favs[0], "K:1");
    // Taking one off keeps the others' order.
    EXPECT_EQ(mv_set_fav(&back, "K:5", false), 1);
    // K:5 stood at index 4, after K:1 to K:4, so K:6 moves down into its place.
    EXPECT_STREQ(back.favs[3], "K:4");
    EXPECT_STREQ(back.favs[4], "K:6");
}

TEST(MailView, OrderAndPick) {
    const mv_row rows[] = {{.sender = "zed", .received_ms = 1, .favourite = false},
                           {.sender = "Amy", .received_ms = 2, .favourite = true},
                           {.sender = "amy", .received_ms = 3, .favourite = false}};
    int out[3];
    // The result is a list of indexes into rows, which stay where they are. The two spellings of
    // Amy come out together, the newer first.
    ASSERT_EQ(mv_order(rows, 3, 1, false, out), 3);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{2, 1, 0}));
    // Here the favourite, row 1, goes ahead of row 2 although that one is newer.
    ASSERT_EQ(mv_order(rows, 3, 2, false, out), 3);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{1, 2, 0}));
    // With favourites only, the count is 1 and just out[0] belongs to this answer; the rest of out
    // is left from before.
    ASSERT_EQ(mv_order(rows, 3, 0, true, out), 1);
    EXPECT_EQ(out[0], 1);
    cs_mail_row mail[3];
    mail[0].id = 10;
    text_copy(mail[0].from, sizeof mail[0].from, "N0AAA");
    mail[0].read = true;
    mail[1].id = 11;
    text_copy(mail[1].from, sizeof mail[1].from, "n0aaa");
    text_copy(mail[1].folder, sizeof mail[1].folder, "inbox");
    mail[2].id = 12;
    // The sender matches whatever its case, and the unread mail 11 wins over the read mail 10 that
    // stands before it. Once both are read, 10 is picked.
    EXPECT_EQ(mv_pick_from(mail, 3, "N0AAA"), 11);
    mail[1].read = true;
    EXPECT_EQ(mv_pick_from(mail, 3, "N0AAA"), 10);
    // An empty sender picks nothing, not even mail 12, whose sender was never filled in.
    EXPECT_EQ(mv_pick_from(mail, 3, ""), 0);
}

}  // namespace
