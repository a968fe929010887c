// Clip admission policy and the pacing buckets: the hourly, daily, spacing and byte rules, the
// saved "v4" line and the two token buckets.
#include <gtest/gtest.h>

#include <string>

#include "daemon/audio/clip_policy.h"

namespace {

constexpr int64_t kHour = 3600000;
constexpr int64_t kMin = 60000;
constexpr int64_t kDay0 = 1765670400000;  // 2025-12-14 00:00:00 UTC

TEST(ClipPolicy, FamiliesAndFloors) {
    const struct {
        // Families 0 to 3 have names of their own; any other number, negative ones too, reads
        // "unknown". Family 3 shares the 1000 dB floor of the unknown ones.
        int family;
        const char *name;
        double floor;
    } rows[] = {{0, "announce", -9.0}, {1, "bulk", 3.0}, {2, "emergency", -15.0}, {3, "fzevra", 1000.0},
                {4, "unknown", 1000.0}, {-1, "unknown", 1000.0}};
    for (const auto &r : rows) {
        EXPECT_STREQ(cl_family_name(r.family), r.name);
        EXPECT_EQ(cl_floor_db(r.family), r.floor);
    }
}

// Admissions spaced apart enough for every rule but the one under test.
TEST(ClipPolicy, AdmissionRules) {
    struct Try {
        int64_t t;
        int family, kind;
        bool ok;
    };
    // The day allows hour + 2 clips so far, so 00:30 takes two and refuses the third, and 01:00
    // has room for one more. Kind 0 spacing is ten minutes within one family, which lets families
    // 0 and 1 follow a minute apart; kind 1 spacing is thirty minutes across families, so family 1
    // has to wait for family 0's clip.
    struct Case {
        const char *name;
        std::vector<Try> tries;
    } cases[] = {
        {"00:30 allows two clips today",
         {{kDay0 + 30 * kMin, 0, 0, true}, {kDay0 + 31 * kMin, 1, 0, true}, {kDay0 + 32 * kMin, 2, 0, false},
          {kDay0 + 33 * kMin, 3, 0, false}, {kDay0 + 60 * kMin, 3, 0, true}}},
        {"spacing to the millisecond",
         {{kDay0 + 5 * kHour, 1, 0, true}, {kDay0 + 5 * kHour + 599999, 1, 0, false},
          {kDay0 + 5 * kHour + 600000, 1, 0, true}}},
        {"third in an hour",
         {{kDay0 + 5 * kHour, 0, 0, true}, {kDay0 + 5 * kHour + 10 * kMin, 0, 0, true},
          {kDay0 + 5 * kHour + 20 * kMin, 0, 0, false}, {kDay0 + 6 * kHour, 0, 0, true}}},
        {"kind 1 thirty minutes apart",
         {{kDay0 + 10 * kHour, 0, 1, true}, {kDay0 + 10 * kHour + 1799999, 1, 1, false},
          {kDay0 + 10 * kHour + 1800000, 1, 1, true}}},
        {"unknown family", {{kDay0 + 10 * kHour, 4, 0, false}}},
    };
    for (const Case &c : cases) {
        cl_policy p{};
        int refused = 0;
        for (const Try &t : c.tries) {
            EXPECT_EQ(cl_admit(&p, t.t, t.family, t.kind), t.ok) << c.name << " at " << t.t - kDay0;
            // The policy counts a refusal for a known family; family 4 is turned away without
            // touching the counter.
            refused += !t.ok && t.family <= 3;
        }
        EXPECT_EQ(p.refused, refused) << c.name;
    }
}

TEST(ClipPolicy, DailyLimits) {
    // One (f, k) cell: eight a day, two an hour.
    cl_policy p{};
    int admitted = 0;
    // Starting at noon keeps the hour + 2 allowance, already 14, above the twelve tries, so the
    // cell's own limit is what stops them at eight.
    for (int h = 12; h < 24; h++) admitted += cl_admit(&p, kDay0 + h * kHour, 1, 0);
    EXPECT_EQ(admitted, 8);
    // Kind 1 over all families: six a day.
    cl_policy q{};
    admitted = 0;
    // h % 4 spreads the twelve tries over four families, three each, so no cell gets near eight
    // and the shared kind 1 limit shows.
    for (int h = 12; h < 24; h++) admitted += cl_admit(&q, kDay0 + h * kHour, h % 4, 1);
    EXPECT_EQ(admitted, 6);
    // Every cell tried once an hour all day: the day allows hour + 2 clips by each hour, 24 in all.
    cl_policy r{};
    admitted = 0;
    for (int h = 0; h < 24; h++) {
        // A cell's number is family * 2 + kind, as in the policy's arrays: cell 5 is family 2,
        // kind 1.
        for (int cell = 0; cell < 8; cell++) admitted += cl_admit(&r, kDay0 + h * kHour + cell * kMin, cell / 2, cell % 2);
        EXPECT_LE(admitted, h + 2) << h;
    }
    EXPECT_EQ(admitted, 24);
    EXPECT_EQ(r.clips_today, 24);
}

TEST(ClipPolicy, BytesAndRefunds) {
    cl_policy p{};
    ASSERT_TRUE(cl_admit(&p, kDay0 + 12 * kHour, 0, 0));
    // One byte short of 6 MiB (6291456) still admits. The single byte charged below reaches the
    // limit, which is enough to refuse, and it refuses families that have sent nothing that day.
    cl_charge_bytes(&p, kDay0 + 12 * kHour, 6291455);
    EXPECT_TRUE(cl_admit(&p, kDay0 + 13 * kHour, 1, 0));
    cl_charge_bytes(&p, kDay0 + 13 * kHour, 1);
    EXPECT_FALSE(cl_admit(&p, kDay0 + 14 * kHour, 2, 0));
    EXPECT_FALSE(cl_admit(&p, kDay0 + 23 * kHour, 3, 0));
    EXPECT_TRUE(cl_admit(&p, kDay0 + 24 * kHour + 5 * kHour, 2, 0)) << "a new UTC day";
    EXPECT_EQ(p.bytes_today, 0);
    // A refund after the day changed leaves the new day's counts at 0.
    cl_refund(&p, kDay0 + 48 * kHour + kHour, 2, 0);
    // The admission was made on the 15th and the refund comes on the 16th at 01:00; taking it from
    // the new day's zeroed counts would give -1. Index 4 is family 2, kind 0.
    EXPECT_EQ(p.clips_today, 0);
    EXPECT_EQ(p.daily[4], 0);
    EXPECT_EQ(p.last_ms[4], kDay0 + 29 * kHour) << "last admissions survive";
    // Refund of today's admission gives it back.
    cl_policy q{};
    ASSERT_TRUE(cl_admit(&q, kDay0 + 12 * kHour, 3, 1));
    cl_refund(&q, kDay0 + 12 * kHour, 3, 1);
    EXPECT_EQ(q.clips_today, 0);
    EXPECT_EQ(q.kind1_today, 0);
    EXPECT_EQ(q.hourly[7], 0);
}

TEST(ClipPolicy, SavedLineRestoresAllButRefused) {
    cl_policy p{};
    cl_admit(&p, kDay0 + 12 * kHour, 0, 1);
    cl_admit(&p, kDay0 + 12 * kHour + 5, 3, 0);
    cl_admit(&p, kDay0 + 12 * kHour + 6, 3, 0);
    cl_charge_bytes(&p, kDay0 + 12 * kHour, 123456789012);
    char line[512];
    const int n = cl_policy_save(&p, line, sizeof line);
    ASSERT_EQ(n, static_cast<int>(std::strlen(line)));
    // Two clips, not three: the last try came 1 ms after its cell's previous clip and was refused.
    // 1765713600000 is the time of the kind 1 clip, 12:00, and the byte total needs more than 32
    // bits.
    EXPECT_EQ(std::string(line).rfind("v4 20251214 2 123456789012 1 1765713600000 2025121412 0 1 0 0", 0), 0u)
        << line;
    EXPECT_EQ(cl_policy_save(&p, line, 4), n) << "the length as formatted";
    cl_policy_save(&p, line, sizeof line);
    cl_policy q{};
    q.refused = 9;
    EXPECT_TRUE(cl_policy_load(&q, line));
    p.refused = 0;
    // memcmp compares whole structs, padding included, so both start zeroed with {}, and
    // p.refused, which is not saved, is cleared first.
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
    for (const char *bad : {"v3 20251214 2", "v4 1 2 3", "", "v4"}) {
        EXPECT_FALSE(cl_policy_load(&q, bad)) << bad;
        EXPECT_EQ(q.day, 0);
        EXPECT_EQ(q.clips_today, 0);
    }
}

TEST(ClipPolicy, TokenBuckets) {
    cl_bucket b{};
    const int64_t t = kDay0;
    // A zeroed bucket starts full: ten takes at one instant, then one token back after 120000 ms
    // and not a millisecond sooner.
    for (int i = 0; i < 10; i++) EXPECT_TRUE(cl_tokens_take(&b, t, 10, 120000)) << i;
    EXPECT_FALSE(cl_tokens_take(&b, t, 10, 120000));
    EXPECT_FALSE(cl_tokens_take(&b, t + 119999, 10, 120000));
    EXPECT_TRUE(cl_tokens_take(&b, t + 120000, 10, 120000));

    cl_meta m{};
    EXPECT_TRUE(cl_meta_take(&m, t, -3.0f));
    EXPECT_EQ(m.tokens, 9.0);
    for (int i = 0; i < 9; i++) EXPECT_TRUE(cl_meta_take(&m, t, -3.0f)) << i;
    EXPECT_FALSE(cl_meta_take(&m, t, -8.0f));
    EXPECT_FALSE(cl_meta_take(&m, t + 10, -2.5f));
    int32_t count = 0;
    float best = 0;
    EXPECT_FALSE(cl_meta_summary_due(&m, t + 59999, &count, &best));
    // The minute runs from the first refusal at t, not from the one at t + 10. The summary gives
    // both refusals and the higher value, -2.5 over -8, then starts afresh, so the later call
    // finds nothing to report.
    EXPECT_TRUE(cl_meta_summary_due(&m, t + 60000, &count, &best));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(best, -2.5f);
    EXPECT_FALSE(cl_meta_summary_due(&m, t + 200000, &count, &best));
    EXPECT_TRUE(cl_meta_take(&m, t + 3600000, 0.0f)) << "an idle hour refills it";
    EXPECT_EQ(m.tokens, 9.0);
}

}  // namespace
