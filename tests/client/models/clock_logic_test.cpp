// The station clock's rules: span words, when the clocks disagree, when the client sets the
// station's clock by itself, the leave-it note, typed dates and times, and the Date header.
#include "client/models/clock_logic.h"

#include <gtest/gtest.h>

#include <string>

namespace clock_logic_test {
namespace {

std::string span(int64_t ms) {
    char buf[64];
    stl_span_text(ms, buf, sizeof buf);
    return buf;
}

// A span shows its largest unit and the one below it, and drops the sign. 3661000 ms is 1 hour, 1
// minute and 1 second, and the second is left off; a next unit of zero is left off as well, as in
// "1 hour".
TEST(ClockLogic, SpansAndSentences) {
    EXPECT_EQ(span(999), "under 1 second");
    EXPECT_EQ(span(-999), "under 1 second");
    EXPECT_EQ(span(1000), "1 second");
    EXPECT_EQ(span(61000), "1 minute 1 second");
    EXPECT_EQ(span(3600000), "1 hour");
    EXPECT_EQ(span(3661000), "1 hour 1 minute");
    EXPECT_EQ(span(90061000), "1 day 1 hour");
    EXPECT_EQ(span(-5000), "5 seconds");
    char buf[128];
    stl_diff_sentence(2000, buf, sizeof buf);
    EXPECT_STREQ(buf, "The two clocks agree (within 2 seconds).");
    // The limit of 2000 ms still counts as agreement. One millisecond more changes the sentence,
    // although the span in it is cut down to whole seconds and reads 2.
    stl_diff_sentence(2001, buf, sizeof buf);
    EXPECT_STREQ(buf, "The station's clock is 2 seconds ahead of this computer's.");
    stl_notice_text_src(5000, "operator", buf, sizeof buf);
    EXPECT_STREQ(buf, "The station's clock was 5 seconds off; set to the time you entered.");
    stl_notice_text_src(5000, "internet", buf, sizeof buf);
    EXPECT_STREQ(buf, "The station's clock was 5 seconds off; set from this device.");
    stl_utc_text(784111777000, buf, sizeof buf);
    EXPECT_STREQ(buf, "1994-11-06 08:49:37 UTC");
    // A time before 1970 is rounded down to the second before. Plain integer division would round
    // -1 ms to 0 and show the first second of 1970.
    stl_utc_text(-1, buf, sizeof buf);
    EXPECT_STREQ(buf, "1969-12-31 23:59:59 UTC");
}

TEST(ClockLogic, DisagreementAndTheAutomaticSet) {
    EXPECT_FALSE(stl_disagree(2000, false));
    EXPECT_TRUE(stl_disagree(2001, false));
    EXPECT_TRUE(stl_disagree(-2001, false));
    // With the flag set, a difference over the limit is not reported as a disagreement.
    EXPECT_FALSE(stl_disagree(2001, true));
    struct Case {
        clock_auto_facts f;
        int decision;
    };
    // A set of facts for which the answer is 1, with the difference just over the limit. Most
    // cases below change a single fact, so each shows that this fact alone is enough to prevent
    // it.
    const clock_auto_facts base{true, true, true, false, 2001, false, 0, false};
    // Takes the base by copy, so one case cannot leak into the next.
    auto with = [&](auto change) {
        clock_auto_facts f = base;
        change(f);
        return f;
    };
    const Case cases[] = {
        {base, 1},
        {with([](clock_auto_facts &f) { f.diff_ms = 2000; }), 0},
        {with([](clock_auto_facts &f) { f.own_source = true; }), 0},
        {with([](clock_auto_facts &f) { f.net_checked = false; }), 0},
        {with([](clock_auto_facts &f) { f.failed = true; }), 0},
        {with([](clock_auto_facts &f) { f.connected = false; }), 0},
        {with([](clock_auto_facts &f) { f.tried = true, f.since_s = 600.0, f.diff_ms = 0; }), 2},
        {with([](clock_auto_facts &f) { f.tried = true, f.since_s = 599.9, f.diff_ms = 90000; }), 0},
    };
    // In the last two cases an attempt was already made, and then the time since counts instead of
    // the difference: at 600.0 s the answer is 2 even with no difference, at 599.9 s it is 0 even
    // with 90 s of it.
    for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(stl_auto_decide(&cases[i].f), cases[i].decision) << i;
    EXPECT_EQ(stl_auto_decide(nullptr), 0);
}

TEST(ClockLogic, TheLeaveItNoteCoversItsStationWithinItsTolerance) {
    clock_leave_note n{};
    // An empty note covers no station, not even one with a difference of 0.
    EXPECT_FALSE(stl_left_covers(&n, "h:8488", 0));
    stl_left_note(&n, "h:8488", 30000);
    // The tolerance is measured from the noted difference of 30000: both -30000 and 90000 are
    // exactly 60000 away and covered, and 90001 is not.
    EXPECT_TRUE(stl_left_covers(&n, "h:8488", -30000));
    EXPECT_TRUE(stl_left_covers(&n, "h:8488", 90000));
    EXPECT_FALSE(stl_left_covers(&n, "h:8488", 90001));
    // The port is part of the station's identity, so another port on the same host is not covered.
    EXPECT_FALSE(stl_left_covers(&n, "h:8489", 30000));
    stl_left_note(&n, "h:8488", 600000);  // ten minutes: within a minute
    EXPECT_TRUE(stl_left_covers(&n, "h:8488", 630000));
    EXPECT_FALSE(stl_left_covers(&n, "h:8488", 720000));
    stl_left_note(&n, "h:8488", 12000000);  // 200 minutes: within ten
    // The distance here is 600000, ten times what the smaller notes allow, so the tolerance grows
    // with the difference that was noted.
    EXPECT_TRUE(stl_left_covers(&n, "h:8488", 12600000));
    EXPECT_FALSE(stl_left_covers(&n, "h:8488", 12600001));
}

TEST(ClockLogic, TypedDatesAndHttpDates) {
    struct Typed {
        const char *date, *time;
        bool ok;
        int64_t ms;
    };
    // Spaces around the date and the time are ignored, and the seconds may be left out. The
    // refused rows cover 29 February in a common year, a year that is too early, a month of one
    // digit, second 60 and hour 24.
    const Typed typed[] = {
        {"2024-02-29", "12:00", true, 1709208000000},
        {"  2024-02-29 ", " 12:00:30  ", true, 1709208030000},
        {"2023-02-29", "12:00", false, 0},
        {"1999-12-31", "12:00", false, 0},
        {"2030-1-05", "12:00", false, 0},
        {"2024-02-28", "12:00:60", false, 0},
        {"2024-02-28", "24:00", false, 0},
    };
    for (const Typed &t : typed) {
        int64_t ms = 0;
        EXPECT_EQ(stl_parse_entered(t.date, t.time, nullptr, &ms), t.ok) << t.date << " " << t.time;
        // The value is compared after a success only; the test makes no demand on it after a
        // refusal.
        if (t.ok) {
            EXPECT_EQ(ms, t.ms) << t.date;
        }
    }
    int64_t ms = 0;
    // A zone one hour east: 12:00 there is 11:00 UTC.
    ASSERT_TRUE(stl_parse_entered("2024-02-29", "12:00", [](int64_t) -> int64_t { return 3600; }, &ms));
    // The zone function gives the offset in seconds and it is taken off the typed time:
    // 1709208000000 - 3600 * 1000. With a null function, as in the table, the typed time is read
    // as UTC.
    EXPECT_EQ(ms, 1709204400000);

    struct Http {
        const char *text;
        bool ok;
        int64_t ms;
    };
    // The header is found alone or inside a whole response, in any letter case, and must end in
    // GMT. Unlike in a typed time, second 60 is accepted here and runs on into the next minute:
    // 08:49:60 becomes 08:50:00.
    const Http http[] = {
        {"Date: Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777000},
        {"HTTP/1.1 200 OK\r\nServer: x\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", true, 784111777000},
        {"Date: Sun, 06 Nov 1994 08:49:37", false, 0},
        {"Date: Sun, 06 Nov 1994 08:49:60 GMT", true, 784111800000},
        {"Date: Sun, 06 Nov 1969 08:49:37 GMT", false, 0},
        {"Date: Sun, 06 Xyz 1994 08:49:37 GMT", false, 0},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", false, 0},
    };
    for (const Http &h : http) {
        ms = 0;
        EXPECT_EQ(stl_parse_http_date(h.text, &ms), h.ok) << h.text;
        if (h.ok) {
            EXPECT_EQ(ms, h.ms) << h.text;
        }
    }
    int64_t off = 0, unc = 0;
    // The Date header has whole seconds, so the middle of the second is used: 10000 + 500 - 9000 =
    // 1500, uncertain by 500 either way.
    EXPECT_EQ(stl_offset_from_date(10000, 0, 9000, &off, &unc), 1500);
    EXPECT_EQ(unc, 500);
    // Half of the 3000 ms passed second is added to both results: the offset becomes 1500 + 1500 =
    // 3000 and the uncertainty 500 + 1500 = 2000.
    stl_offset_from_date(10000, 3000, 9000, &off, &unc);
    EXPECT_EQ(unc, 2000);
    EXPECT_EQ(off, 3000);
}

}  // namespace
}  // namespace clock_logic_test
