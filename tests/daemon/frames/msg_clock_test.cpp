#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "daemon/frames/msg_clock.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace msg_clock_test {

namespace {

struct call {
    uint8_t b[6];
};

call station(int n) {
    call c{};
    c.b[0] = 0x10;
    c.b[5] = uint8_t(n);
    return c;
}

constexpr uint64_t T0 = 10'000'000;

}  // namespace

TEST(MsgSeen, RetryWindowAndRing) {
    auto ring = std::make_unique<msg_seen>();
    msg_seen_init(ring.get());
    call a = station(1);
    const msg_seen_entry *r = msg_seen_record(ring.get(), a.b, 0xBEEF, 7, T0);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(msg_seen_is_retry(ring.get(), a.b, 0xBEEF, 7, T0 + 959999));
    EXPECT_FALSE(msg_seen_is_retry(ring.get(), a.b, 0xBEEF, 7, T0 + 960000));
    EXPECT_FALSE(msg_seen_is_retry(ring.get(), a.b, 0xBEEF, 7, T0 - 1));  // heard "after" now
    EXPECT_FALSE(msg_seen_is_retry(ring.get(), a.b, 0xBEEF, 8, T0 + 1));
    EXPECT_FALSE(msg_seen_is_retry(ring.get(), a.b, 0xBEEE, 7, T0 + 1));
    // A repeat inside the window keeps the first record.
    EXPECT_EQ(msg_seen_record(ring.get(), a.b, 0xBEEF, 7, T0 + 5), r);
    EXPECT_EQ(ring->next, 1);
    // 256 other messages push it out of the ring.
    for (int i = 0; i < 256; i++) msg_seen_record(ring.get(), a.b, uint16_t(i), 9, T0 + 10);
    EXPECT_EQ(ring->next, 1);
    EXPECT_FALSE(msg_seen_is_retry(ring.get(), a.b, 0xBEEF, 7, T0 + 20));
    EXPECT_EQ(msg_seen_record(nullptr, a.b, 1, 1, T0), nullptr);
}

TEST(MsgClock, OffPairAndStationVerdicts) {
    msg_clock_entry e{};
    e.used = true;
    // Two large samples 120000 ms apart: off, by the later offset.
    e.large[0] = {120, T0, true};
    e.large[1] = {170, T0 + 120000, true};
    int32_t off = 0;
    EXPECT_EQ(msg_clock_station(&e, T0 + 120000, &off), 2);
    EXPECT_EQ(off, 170);
    e.large[1].t_ms = T0 + 119999;
    EXPECT_EQ(msg_clock_station(&e, T0 + 119999, &off), 0);
    // Offsets more than 60 s apart do not pair; offsets inside +-30 s never make a station off.
    e.large[1] = {181, T0 + 120000, true};
    EXPECT_EQ(msg_clock_station(&e, T0 + 120000, nullptr), 0);
    e.large[0] = {25, T0, true};
    e.large[1] = {-25, T0 + 200000, true};
    EXPECT_EQ(msg_clock_station(&e, T0 + 200000, nullptr), 0);
    // Stale samples (older than 3599999 ms) do not count.
    e.large[0] = {120, T0, true};
    e.large[1] = {170, T0 + 120000, true};
    EXPECT_EQ(msg_clock_station(&e, T0 + 3599999, nullptr), 2);
    EXPECT_EQ(msg_clock_station(&e, T0 + 3600000, nullptr), 0);

    // Two fresh small samples agree, unless an off pair is newer than both.
    e.small[0] = {1, T0 - 500000, true};
    e.small[1] = {-2, T0 - 400000, true};
    EXPECT_EQ(msg_clock_station(&e, T0 + 130000, nullptr), 2);  // pair (T0, T0+120000) is newer
    e.small[1] = {-2, T0 + 130000, true};
    EXPECT_EQ(msg_clock_station(&e, T0 + 130000, nullptr), 2);  // one small sample still older
    e.small[0].t_ms = T0 + 125000;
    EXPECT_EQ(msg_clock_station(&e, T0 + 130000, nullptr), 1);  // both small samples after the pair
    e.small[0].t_ms = T0 + 50000;
    e.small[1].t_ms = T0 + 60000;
    EXPECT_EQ(msg_clock_station(&e, T0 + 130000, nullptr), 1);  // small sample inside the pair

    msg_clock_sample a{10, T0, true}, b{70, T0 + 120000, true}, c{71, T0 + 120000, true};
    EXPECT_TRUE(msg_clock_off_pair(&a, &b, T0 + 120000));
    EXPECT_FALSE(msg_clock_off_pair(&a, &c, T0 + 120000));
    EXPECT_FALSE(msg_clock_off_pair(&a, nullptr, T0));
}

namespace {

void note_off(msg_clock *t, int n, int32_t off) {
    call c = station(n);
    msg_clock_note(t, c.b, off, T0);
    msg_clock_note(t, c.b, off, T0 + 120000);
}

void note_agree(msg_clock *t, int n) {
    call c = station(n);
    msg_clock_note(t, c.b, 0, T0 + 1000);
    msg_clock_note(t, c.b, -1, T0 + 2000);
}

}  // namespace

TEST(MsgClock, JudgeGroupAgainstAgreeing) {
    auto t = std::make_unique<msg_clock>();
    msg_clock_init(t.get());
    note_off(t.get(), 1, 300);
    note_off(t.get(), 2, 350);
    note_off(t.get(), 3, 320);
    note_agree(t.get(), 4);
    note_agree(t.get(), 5);
    const uint64_t now = T0 + 120000;
    call s4 = station(4), s1 = station(1);
    EXPECT_TRUE(msg_clock_agrees(t.get(), s4.b, now));
    EXPECT_FALSE(msg_clock_agrees(t.get(), s1.b, now));

    msg_clock_verdict v;
    EXPECT_TRUE(msg_clock_judge(t.get(), now, false, &v));
    EXPECT_TRUE(v.clock_off);
    EXPECT_EQ(v.group_size, 3u);
    EXPECT_EQ(v.agreeing, 2u);
    EXPECT_EQ(v.offset_s, 320);
    EXPECT_EQ(0, std::memcmp(v.members[0], s1.b, 6));  // sorted by offset: 300 first

    note_agree(t.get(), 6);
    EXPECT_FALSE(msg_clock_judge(t.get(), now, false, &v));
    EXPECT_EQ(v.agreeing, 3u);
    EXPECT_TRUE(msg_clock_judge(t.get(), now, true, &v));  // a tie keeps an existing verdict

    // Two off stations are never enough.
    msg_clock_init(t.get());
    note_off(t.get(), 1, 300);
    note_off(t.get(), 2, 310);
    EXPECT_FALSE(msg_clock_judge(t.get(), now, true, &v));
    EXPECT_EQ(v.group_size, 2u);
    EXPECT_FALSE(msg_clock_judge(t.get(), now, false, nullptr));
}

TEST(MsgClock, NoteReusesSlotsAndEntries) {
    auto t = std::make_unique<msg_clock>();
    msg_clock_init(t.get());
    for (int i = 0; i < 64; i++) {
        call c = station(i);
        msg_clock_note(t.get(), c.b, 0, T0 + uint64_t(i));
    }
    // A 65th station takes the entry noted longest ago (station 0), cleared.
    call c = station(200);
    msg_clock_note(t.get(), c.b, 500, T0 + 100);
    EXPECT_EQ(0, std::memcmp(t->entry[0].callsign, c.b, 6));
    EXPECT_FALSE(t->entry[0].small[0].used);
    EXPECT_TRUE(t->entry[0].large[0].used);

    // Large samples fill four slots, then the oldest is replaced; a stale one is reused first.
    for (int i = 1; i <= 4; i++) msg_clock_note(t.get(), c.b, 500 + i, T0 + 100 + uint64_t(i));
    EXPECT_EQ(t->entry[0].large[0].offset_s, 504);          // replaced the sample at T0 + 100
    msg_clock_note(t.get(), c.b, 600, T0 + 101 + 3600000);  // slots 1.. are stale now
    EXPECT_EQ(t->entry[0].large[0].offset_s, 504);
    EXPECT_EQ(t->entry[0].large[1].offset_s, 600);
}

}  // namespace msg_clock_test
