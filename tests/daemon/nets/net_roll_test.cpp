// Roll-call arithmetic as tables: pass ends, check-in windows, the sequence, the slot length from
// the environment, the called range, the tally frames and the wait notes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/env_settings.h"
#include "daemon/frames/net_frame.h"
#include "daemon/nets/net_roll.h"
#include "daemon/nets/net_state.h"

namespace {

net_set set_of(std::initializer_list<int> numbers) {
    net_set s{};
    for (int n : numbers) net_set_add(&s, uint8_t(n));
    return s;
}

net_set range_set(int first, int last) {
    net_set s{};
    for (int n = first; n <= last; n++) net_set_add(&s, uint8_t(n));
    return s;
}

TEST(NetRoll, PassEndsAndRollEnds) {
    // Ten called members at 1200 ms: the first pass ends 12900 ms after the roll frame went.
    EXPECT_EQ(net_roll_pass_end_ms(5000, 10, 1200), 5000u + 12900u);
    // The ends are written as start, slots and allowance. Kind 0 with three members gives 1000 +
    // 3600 + 2323 = 6923. Kinds 1 and 3 count one slot more than n, so three members take 4800 and
    // kind 1 with none still takes 1200. Kind 4 adds nothing after the slots.
    struct Case {
        int kind;
        uint32_t n;
        uint64_t end;
    } cases[] = {
        {0, 3, 1000 + 3600 + 2323}, {1, 3, 1000 + 4800 + 2323}, {2, 3, 1000 + 3600 + 2043 + 800},
        {3, 3, 1000 + 4800 + 500},  {4, 3, 1000 + 3600},        {1, 0, 1000 + 1200 + 2323},
    };
    for (const Case &c : cases)
        EXPECT_EQ(net_roll_end_ms(c.kind, 1000, c.n, 1200, NET_ROLL_BURST_MS), c.end) << c.kind << " " << c.n;
}

TEST(NetRoll, AMemberKeysOnlyInsideItsSlot) {
    // Member first + 3 at 1200 ms: its slot starts at slot0 + 3600; it may key from 3450 and not
    // at or after 4100.
    const uint64_t slot0 = 100000, start = slot0 + 3 * 1200;
    // The answer is -1 before the window, 0 inside and 1 after it. The window opens 150 ms ahead
    // of the slot and closes 500 ms into it; the opening instant belongs to it, the closing one
    // does not.
    struct Case {
        uint64_t at;
        int window;
    } cases[] = {
        {slot0, -1}, {slot0 + 3449, -1}, {slot0 + 3450, 0}, {slot0 + 3600, 0}, {slot0 + 4099, 0}, {slot0 + 4100, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(net_slot_window(start, 1200, c.at), c.window) << c.at - slot0;
}

// After 255 comes 1, not 0, so 0 stays free as the value before a first roll.
TEST(NetRoll, TheSequenceRunsOneTo255AndTravelsModuloFour) {
    EXPECT_EQ(net_roll_seq_next(0), 1);
    EXPECT_EQ(net_roll_seq_next(1), 2);
    EXPECT_EQ(net_roll_seq_next(254), 255);
    EXPECT_EQ(net_roll_seq_next(255), 1);
    // The roll frame carries seq & 3: 4 and 8 go as 0.
    for (uint8_t seq : {4, 8, 5}) {
        ::net_roll rec{};
        rec.net_hash = 0x12345678;
        // The caller cuts the number to two bits before packing. 5 goes out as 1, so a receiver
        // can't tell rolls 1, 5 and 9 apart by this field.
        rec.seq = uint8_t(seq & 3);
        rec.first = 2;
        rec.last = 3;
        uint8_t frame[11] = {};
        ASSERT_EQ(pack_net_roll(&rec, frame), 0);
        ::net_roll back{};
        ASSERT_EQ(unpack_net_roll(frame, &back), 0);
        EXPECT_EQ(back.seq, seq % 4);
    }
}

// Both limits, 800 and 10000, are accepted. A value outside them is not moved to the nearer limit
// but gives the default of 1200, as text, an empty value and an unset variable do.
TEST(NetRoll, TheSlotLengthComesFromTheEnvironmentWithinItsRange) {
    struct Case {
        const char *value;
        uint32_t ms;
    } cases[] = {{"799", 1200}, {"10001", 1200}, {"800", 800}, {"10000", 10000}, {"", 1200}, {"abc", 1200}, {nullptr, 1200}};
    for (const Case &c : cases) {
        // A null value in the table means the variable is removed, which is a different case from
        // setting it empty. The last argument, 1, lets a row replace the value the row before it
        // left.
        if (c.value) setenv("ZEVRA_NET_SLOT_MS", c.value, 1);
        else unsetenv("ZEVRA_NET_SLOT_MS");
        env_settings_reload();
        EXPECT_EQ(net_slot_ms(), c.ms) << (c.value ? c.value : "(unset)");
    }
    // The environment belongs to the whole process, so the variable is removed and the settings
    // reloaded before other tests run.
    unsetenv("ZEVRA_NET_SLOT_MS");
    env_settings_reload();
}

TEST(NetRoll, TheCalledRange) {
    struct Row {
        int number;
        uint8_t flags;
    };
    // With no range asked for, the call starts at the lowest other member still in the net and
    // ends at the higher of the last such row and the roster top: rows 4 and 6 with top 9 give 4
    // to 9. With no such row it runs from 1 to the top. An asked range wins over the roster; its
    // last is raised to its first, and both are held to 127.
    struct Case {
        const char *what;
        std::vector<Row> rows;
        uint8_t own, top, req_first, req_last;
        uint8_t first, last;
    } cases[] = {
        {"members 2..3", {{1, 0}, {2, 0}, {3, 0}}, 1, 3, 0, 0, 2, 3},
        {"a left row is not called", {{1, 0}, {2, 0}, {3, NET_ROW_LEFT}}, 1, 0, 0, 0, 2, 2},
        {"no other rows, roster top 12", {{1, 0}}, 1, 12, 0, 0, 1, 12},
        {"no other rows", {{1, 0}}, 1, 1, 0, 0, 1, 1},
        {"the top above the rows", {{1, 0}, {4, 0}, {6, 0}}, 1, 9, 0, 0, 4, 9},
        {"asked", {{1, 0}, {2, 0}}, 1, 2, 5, 7, 5, 7},
        {"asked last below first", {{1, 0}}, 1, 1, 9, 3, 9, 9},
        {"asked past 127", {{1, 0}}, 1, 1, 130, 200, 127, 127},
    };
    for (const Case &c : cases) {
        net_state ns{};
        net_state_init(&ns);
        for (const Row &r : c.rows) {
            const std::string cs = "N0X" + std::string(1, char('A' + r.number));
            ASSERT_TRUE(net_roster_put(&ns, cs.c_str(), uint8_t(r.number), r.flags));
        }
        // Set after the rows are put, so the case's top is what the range sees, even a 0 below the
        // numbers in the roster.
        ns.own_number = c.own;
        ns.roster_top = c.top;
        uint8_t first = 0, last = 0;
        net_roll_range(&ns, c.req_first, c.req_last, &first, &last);
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }
}

TEST(NetRoll, TalliesListTheFewAndMaskTheMany) {
    // Up to 9 missing are listed. From 10 on, a short enough list of those present is sent
    // instead; if 10 are present too, or unknown numbers were heard, masks go out. A mask covers
    // one half of the numbers, so 2 to 11 needs one frame and 60 to 69 needs two.
    struct Case {
        const char *what;
        net_set missing, present;
        bool unknown;
        int frames;
        uint8_t kind;
    } cases[] = {
        {"nobody missing", {}, range_set(2, 5), false, 1, NET_TALLY_MISSING_LIST},
        {"9 missing", range_set(2, 10), range_set(11, 30), false, 1, NET_TALLY_MISSING_LIST},
        {"10 missing, 4 present", range_set(2, 11), range_set(12, 15), false, 1, NET_TALLY_PRESENT_LIST},
        {"10 missing, 10 present, one half", range_set(2, 11), range_set(12, 21), false, 1, NET_TALLY_MASK_LOW},
        {"10 missing across 64", range_set(60, 69), range_set(2, 11), false, 2, NET_TALLY_MASK_LOW},
        {"10 missing above 64", range_set(70, 79), range_set(2, 11), false, 1, NET_TALLY_MASK_HIGH},
        {"unknown numbers force masks", range_set(2, 11), range_set(12, 13), true, 1, NET_TALLY_MASK_LOW},
    };
    for (const Case &c : cases) {
        uint8_t frames[2][11] = {};
        uint8_t kind = 0;
        const int n = net_tally_frames(c.missing, c.present, c.unknown, 5, 6, false, 7, frames, &kind);
        ASSERT_EQ(n, c.frames) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
        // Read back, the frames name exactly the missing members of the called range.
        net_set back{};
        bool last_frame = false;
        // The set gathers the numbers of all frames, so a low and a high mask together give the
        // whole. The flag is overwritten on each pass, and the check after the loop sees the
        // answer for the final frame.
        for (int i = 0; i < n; i++) {
            net_tally t{};
            ASSERT_EQ(unpack_net_tally(frames[i], &t), 0) << c.what;
            // Here the full 6 was handed to the tally builder and comes back as 2, so the cut to
            // two bits is made on the way into the frame.
            EXPECT_EQ(t.seq, 6 & 3) << c.what;
            EXPECT_EQ(t.tail_slots, 7) << c.what;
            last_frame = net_tally_missing(&t, 2, 127, back.w);
        }
        EXPECT_TRUE(last_frame) << c.what;
        // A present list gives the missing only by what it leaves out of the called range. With 12
        // to 15 present and 2 to 127 called, 16 to 127 count as missing too, which is more than
        // the case's 2 to 11.
        if (c.kind != NET_TALLY_PRESENT_LIST) {
            EXPECT_EQ(back.w[0], c.missing.w[0]) << c.what;
            EXPECT_EQ(back.w[1], c.missing.w[1]) << c.what;
        }
    }
}

TEST(NetRoll, MemberSetsAndTheirText) {
    // 64 and 65 lie on either side of the boundary between the set's two words, and 127 is the
    // highest member number.
    net_set s = set_of({1, 64, 65, 127});
    EXPECT_EQ(net_set_count(&s), 4);
    EXPECT_EQ(net_set_lowest(&s), 1);
    net_set_del(&s, 1);
    EXPECT_EQ(net_set_lowest(&s), 64);
    net_set_add(&s, 0);    // not a member number
    net_set_add(&s, 128);  // nor this
    EXPECT_EQ(net_set_count(&s), 3);
    char text[16];
    net_set_text(&s, text, sizeof text);
    EXPECT_STREQ(text, "64,65,127");
    // Seven bytes hold "64,65" and its ending zero, but not ",127". The text stops after 65
    // without a stray comma or part of a number.
    net_set_text(&s, text, 7);  // cut at a whole number
    EXPECT_STREQ(text, "64,65");
    const net_set all = range_set(1, 127);
    // The full set needs exactly this much: 9 + 180 + 84 = 273 digits, 126 commas and the ending
    // zero make 400.
    char big[400];
    net_set_text(&all, big, sizeof big);
    EXPECT_LT(std::strlen(big), sizeof big);
    EXPECT_EQ(std::string(big).substr(0, 6), "1,2,3,");
    // The cast binds the returned temporary to a reference, so its address can be taken; it lives
    // until the whole expression is done.
    EXPECT_TRUE(net_set_empty(&(const net_set &)net_set_minus(all, all)));
}

TEST(NetRoll, WaitNotesAddTimeToTheirReason) {
    net_roll_wait w{};
    EXPECT_TRUE(net_roll_wait_note(&w, "own_tx_queued", 1000));
    EXPECT_FALSE(net_roll_wait_note(&w, "own_tx_queued", 1500));
    EXPECT_FALSE(net_roll_wait_note(&w, "mac", 1700));
    EXPECT_FALSE(net_roll_wait_note(&w, "mac", 1600));  // the clock went back: no time
    char text[192];
    net_roll_wait_text(&w, text, sizeof text);
    // The time since the previous note goes to the reason named by the new one: the 200 ms from
    // 1500 to 1700 count for "mac".
    EXPECT_STREQ(text, "own_tx_queued:500,mac:200");
    // A ninth reason adds its time to the eighth.
    net_roll_wait x{};
    uint64_t t = 0;
    // The first note only starts the clock. "r7" gets 10 ms at time 80, and "r8" at 90 brings
    // another 10, which makes the 20 checked in the last entry.
    for (int i = 0; i < 8; i++) net_roll_wait_note(&x, ("r" + std::to_string(i)).c_str(), t += 10);
    net_roll_wait_note(&x, "r8", t += 10);
    EXPECT_EQ(x.entries, 8);
    EXPECT_EQ(x.entry[7].ms, 20u);
}

}  // namespace

namespace {

// N0AAA is net control of members 2 to 11; "hears" is how many other live members each member's
// link reports name.
TEST(NetReach, TheMemberHearingMostIsNamedAndAdviceNeedsAPoorRoll) {
    struct Case {
        const char *name;
        int called, direct;
        int we_hear;    // members heard here
        int n0b_hears;  // reports by member 2
        int n0c_hears;  // reports by member 3
        bool c_left;    // member 3 has left
        const char *best;
        int best_hears;
        bool advise;
    };
    // Advice needs three things at once: enough members called, fewer than half of them answering
    // directly, and the best member hearing more than we do. The second to fourth rows each break
    // one of these, and the best member is still named.
    const Case cases[] = {
        {"a poor roll and a member hearing more", 10, 4, 6, 8, 3, false, "N0BBB", 8, true},
        {"half answered directly", 10, 5, 6, 8, 3, false, "N0BBB", 8, false},
        {"we hear as many", 10, 4, 8, 8, 3, false, "N0BBB", 8, false},
        {"too few called", 2, 0, 0, 8, 3, false, "N0BBB", 8, false},
        {"a tie goes to the lower number", 10, 1, 0, 3, 3, false, "N0BBB", 3, true},
        {"the higher count wins", 10, 1, 0, 2, 5, false, "N0CCC", 5, true},
        {"a member that left is not named", 10, 1, 0, 2, 5, true, "N0BBB", 2, true},
    };
    const char *members[] = {"N0BBB", "N0CCC", "N0DDD", "N0EEE", "N0FFF",
                             "N0GGG", "N0HHH", "N0III", "N0JJJ", "N0KKK"};
    for (const Case &c : cases) {
        net_state ns{};
        net_state_init(&ns);
        net_roster_put(&ns, "N0AAA", 1, 0);
        for (int i = 0; i < 10; i++) net_roster_put(&ns, members[i], uint8_t(i + 2), 0);
        net_roster_put(&ns, "N0OLD", 12, NET_ROW_LEFT);
        // The flag is added after the row is in the roster, so member 3 keeps its number and its
        // link reports; only its standing changes.
        if (c.c_left) net_roster_find(&ns, "N0CCC")->flags |= NET_ROW_LEFT;
        char heard[12][16] = {};
        int heard_n = 0;
        std::strcpy(heard[heard_n++], "N0AAA");  // the station itself never counts
        std::strcpy(heard[heard_n++], "N0OLD");  // nor a member that left
        // Starting at N0DDD leaves 8 names, the most a case may ask for here.
        for (int i = 0; i < c.we_hear; i++) std::strcpy(heard[heard_n++], members[i + 2]);
        std::vector<net_reach_link> links;
        // The count must not exceed the list passed in: 8 names for member 2 and 5 for member 3.
        // Two more links are added to each report that must not raise the count.
        const auto report = [&links](const char *reporter, int n, const char *const *subjects) {
            for (int i = 0; i < n; i++) {
                net_reach_link k{};
                std::strcpy(k.reporter, reporter);
                std::strcpy(k.subject, subjects[i]);
                links.push_back(k);
            }
            net_reach_link self{}, gone{};
            std::strcpy(self.reporter, reporter);  // itself and a stranger never count
            std::strcpy(self.subject, reporter);
            std::strcpy(gone.reporter, reporter);
            std::strcpy(gone.subject, "N0ZZZ");
            links.push_back(self);
            links.push_back(gone);
        };
        const char *from_b[] = {"N0AAA", "N0DDD", "N0EEE", "N0FFF", "N0GGG", "N0HHH", "N0III", "N0JJJ"};
        const char *from_c[] = {"N0AAA", "N0BBB", "N0DDD", "N0EEE", "N0FFF"};
        report("N0BBB", c.n0b_hears, from_b);
        report("N0CCC", c.n0c_hears, from_c);
        // The direct answers and the two numbers after them add up to those called: 4 + 5 + 1 = 10
        // in the first case.
        const net_reach r = net_reach_judge(&ns, "N0AAA", c.called, c.direct, c.called - c.direct - 1, 1,
                                            heard, heard_n, links.data(), int(links.size()));
        EXPECT_EQ(r.called, c.called) << c.name;
        EXPECT_EQ(r.we_hear, c.we_hear) << c.name;
        EXPECT_STREQ(r.better, c.best) << c.name;
        EXPECT_EQ(r.better_hears, c.best_hears) << c.name;
        EXPECT_EQ(r.advise, c.advise) << c.name;
    }
}

}  // namespace
