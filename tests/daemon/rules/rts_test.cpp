// The RTS answer table and the RTS/CTS timing and verdict helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/rules/rts_answer.h"
#include "daemon/rules/rts_timing.h"

namespace {

// Gathers from a fixed table of values, recording which facts were asked for.
struct gatherer {
    // All facts start at 0, so a case sets only those that are not clear.
    uint8_t values[RTA_FACT_COUNT] = {};
    std::vector<int> asked;
    // Static because the walk takes a plain function pointer; the gatherer itself comes back
    // through the user pointer.
    static uint8_t fn(void *user, int fact, int) {
        auto *g = static_cast<gatherer *>(user);
        // Noted on every call without looking for repeats, so a fact gathered twice raises the
        // count and fails the case.
        g->asked.push_back(fact);
        return g->values[fact];
    }
};

// Gathering a fact may cost work, so the walk asks for one only when a row it has reached needs
// it. When transmitting is impossible, a single fact settles row 1. With all clear, 10 of the 12
// facts are asked before row 12; bulk that is heard well costs one more, because the signal fact
// then matters.
TEST(RtsAnswer, WalkGathersOnlyWhatTheRowsNeed) {
    struct walk_case {
        const char *what;
        std::vector<std::pair<int, uint8_t>> set;
        uint32_t row;
        size_t gathers;
    } cases[] = {
        {"all clear: a row stops at its first failing condition", {}, 12, 10},
        {"cannot transmit", {{RTA_NO_TX, 1}}, 1, 1},
        {"crossing, we are higher", {{RTA_CROSSING, 1}, {RTA_ID_HIGHER, 1}}, 4, 5},
        {"crossing, we are lower", {{RTA_CROSSING, 1}}, 5, 5},
        {"bulk heard too weakly", {{RTA_UNIT_BULK, 1}, {RTA_HEARD_BELOW_BULK, 1}}, 3, 4},
        {"bulk heard well goes on to crossing", {{RTA_UNIT_BULK, 1}}, 12, 11},
        {"reserved air", {{RTA_AIR_RESERVED, 1}}, 11, 10},
    };
    for (const auto &c : cases) {
        gatherer g;
        for (auto [f, v] : c.set) g.values[f] = v;
        rta_facts facts;
        rta_facts_init(&facts);
        EXPECT_EQ(rta_walk(&facts, gatherer::fn, &g), c.row) << c.what;
        EXPECT_EQ(g.asked.size(), c.gathers) << c.what;
        // Deciding over the facts the walk left behind must give the same row, which shows that
        // the facts it skipped could not have changed the answer.
        EXPECT_EQ(rta_decide_all(&facts), c.row) << c.what;
    }
}

// A single decision step either names the next fact it needs or finds a row. While it still needs
// a fact it leaves the row alone, which is why the 77 survives. With transmitting and asking clear
// and the bulk check passed, the next question is the crossing.
TEST(RtsAnswer, DecideStepsReportTheNeededFact) {
    rta_facts f;
    rta_facts_init(&f);
    uint32_t row = 77;
    EXPECT_EQ(rta_decide(&f, &row), RTA_NO_TX);
    EXPECT_EQ(row, 77u);
    rta_fact_set(&f, RTA_NO_TX, 0);
    rta_fact_set(&f, RTA_NO_ASK, 0);
    rta_fact_set(&f, RTA_UNIT_BULK, 1);
    rta_fact_set(&f, RTA_HEARD_BELOW_BULK, 0);
    EXPECT_EQ(rta_decide(&f, &row), RTA_CROSSING);
    // No fact is marked as known here, yet the full decision takes the zeros as they stand and
    // reaches row 12, whose answer is go.
    rta_facts zero{};
    EXPECT_EQ(rta_decide_all(&zero), 12u);
    EXPECT_STREQ(rta_answer_name(rta_row_info(12)->answer), "go");
}

// Packing is lenient and unpacking is strict. An out-of-range 2 packs as 0, but the same digit in
// a string is refused, as is a string one digit short. A refused string leaves the facts untouched
// (known stays 0), while a good one marks all 12 as known, giving 0xFFF.
TEST(RtsAnswer, FactStringsAndDescriptions) {
    EXPECT_EQ(rta_facts_version(), 'H');
    rta_facts f;
    rta_facts_init(&f);
    char buf[32];
    EXPECT_EQ(rta_facts_pack(&f, buf, sizeof buf), 13u);
    EXPECT_STREQ(buf, "H000000000000");
    rta_fact_set(&f, RTA_REGRANT, 1);
    rta_fact_set(&f, RTA_CROSSING, 2);  // out of range packs as 0
    rta_facts_pack(&f, buf, sizeof buf);
    EXPECT_STREQ(buf, "H000000000010");
    rta_facts back;
    rta_facts_init(&back);
    EXPECT_EQ(rta_facts_unpack("H00000000000", &back), 0);
    EXPECT_EQ(rta_facts_unpack("H000020000000", &back), 0);
    EXPECT_EQ(back.known, 0u);
    ASSERT_EQ(rta_facts_unpack("H100000000001", &back), 1);
    EXPECT_EQ(back.known, 0xFFFu);
    EXPECT_EQ(back.v[RTA_AIR_RESERVED], 1);
    // Another version is recognised by its letter, so that an older string can be told from a
    // damaged one; an empty string has no letter and is not counted.
    EXPECT_EQ(rta_facts_other_version("G1"), 1);
    EXPECT_EQ(rta_facts_other_version(""), 0);

    // A description has three fields split by tabs: the conditions, the answer and the reason. A
    // row without conditions says always. The return value is the length of the text, 15 here, or
    // -1 for an unknown row or a buffer of size 0.
    EXPECT_EQ(rta_row_describe(12, buf, sizeof buf), static_cast<int>(std::strlen("always\tgo\tclear")));
    EXPECT_STREQ(buf, "always\tgo\tclear");
    char wide[128];
    rta_row_describe(3, wide, sizeof wide);
    EXPECT_STREQ(wide, "unit_bulk=1 heard_below_bulk=1\ttoo_weak\ttoo_weak");
    EXPECT_EQ(rta_row_describe(13, wide, sizeof wide), -1);
    EXPECT_EQ(rta_row_describe(1, wide, 0), -1);
    EXPECT_STREQ(rta_row_name(10), "RTA-10");
    EXPECT_STREQ(rta_row_name(0), "");
    EXPECT_STREQ(rta_fact_name(12), "?");
    EXPECT_STREQ(rta_answer_name(7), "silent");
    EXPECT_EQ(rta_row_count(), 12);
    // rta_row_at counts from 0 while rta_row_info counts from 1, so 12 is past the end here but
    // names the last row there.
    EXPECT_EQ(rta_row_at(12), nullptr);
}

// A failed ASSERT returns from this helper only, not from the test that called it, so the test
// goes on with out unfilled and may report more failures after the first.
void packed(const char *call, uint8_t *out) { ASSERT_TRUE(callsign_compress(call, out)) << call; }

// Bulk to one station is worth asking for from 2 units; with the fifth argument set the threshold
// is 3, and a long burst of 2 is then not asked for either. A broadcast or a null peer has nobody
// who could answer, so even 5 units go without asking, and the fourth or the sixth argument alone
// also rules it out.
TEST(RtsTiming, AskFirst) {
    uint8_t peer[6], cq[6];
    packed("DL1ABC", peer);
    ASSERT_TRUE(callsign_compress_token("0CQCQCQ", cq));
    EXPECT_TRUE(rts_wanted(ASK_MODE_BULK, 2, peer, false, false, false));
    EXPECT_FALSE(rts_wanted(ASK_MODE_BULK, 2, peer, false, true, false));
    EXPECT_TRUE(rts_wanted(ASK_MODE_BULK, 3, peer, false, true, false));
    EXPECT_FALSE(rts_wanted(ASK_MODE_BULK, 1, peer, false, false, false));
    EXPECT_TRUE(rts_wanted(ASK_MODE_LONGBURST, 2, peer, false, false, false));
    EXPECT_FALSE(rts_wanted(ASK_MODE_LONGBURST, 2, peer, false, true, false));
    EXPECT_FALSE(rts_wanted(ASK_MODE_BULK, 5, cq, false, false, false));
    EXPECT_FALSE(rts_wanted(ASK_MODE_BULK, 5, peer, true, false, false));
    EXPECT_FALSE(rts_wanted(ASK_MODE_BULK, 5, peer, false, false, true));
    EXPECT_FALSE(rts_wanted(ASK_MODE_BULK, 5, nullptr, false, false, false));
}

// A CTS counts only if it matches the open ask in sender, asker, amount and lane. The ask is for 6
// units on lane 2, so a grant of 4 is rejected as a wrong echo and not taken as a smaller
// permission. A grant of 0 is a proper answer, and its level says why: 1 is too weak, 2 is not
// now.
TEST(RtsTiming, CtsVerdicts) {
    rts_own_ask ask{};
    ask.active = 1;
    packed("DL1ABC", ask.asked);
    ask.own_crc = 0x1234;
    ask.count = 6;
    ask.unit = ASK_UNIT_BULK_FRAMES;
    ask.lane = 2;
    // Builds the CTS that fits the ask, coming from the very station that was asked. It reads ask
    // by reference, so the fields above must be set before it is called.
    auto cts_of = [&](uint8_t granted, uint8_t level) {
        rts_heard_cts c{};
        std::memcpy(c.sender, ask.asked, 6);
        c.asker_crc = 0x1234;
        c.granted = granted;
        c.level = level;
        c.unit = ask.unit;
        return c;
    };
    struct verdict_case {
        const char *what;
        rts_heard_cts cts;
        int32_t lane;
        uint32_t verdict;
        const char *reason;
    } cases[] = {
        {"granted all", cts_of(6, 3), 2, CTS_GO, ""},
        {"granted 4 of 6", cts_of(4, 3), 2, CTS_REJECT, "echo"},
        {"other lane", cts_of(6, 3), 1, CTS_REJECT, "lane"},
        {"bulk, 0 at level 1", cts_of(0, 1), 2, CTS_TOO_WEAK, ""},
        {"bulk, 0 at level 2", cts_of(0, 2), 2, CTS_NOT_NOW, ""},
        {"another asker",
         [&] {
             // Starts from the CTS that would be accepted and changes one field, so nothing else
             // can explain the verdict.
             auto c = cts_of(6, 3);
             c.asker_crc = 1;
             return c;
         }(),
         2, CTS_REJECT, "echo"},
        {"from someone else",
         [&] {
             auto c = cts_of(6, 3);
             // Flipping one bit is certain to make the sender differ, whatever the callsign packs
             // to.
             c.sender[0] ^= 1;
             return c;
         }(),
         2, CTS_REJECT, "not_addressee"},
    };
    for (const auto &c : cases) {
        // A marker that no verdict uses: verdicts other than a rejection must write an empty
        // reason, not leave the old text.
        const char *reason = "unset";
        EXPECT_EQ(cts_verdict(&ask, &c.cts, c.lane, &reason), c.verdict) << c.what;
        EXPECT_STREQ(reason, c.reason) << c.what;
    }
    const char *reason = nullptr;
    // With no ask open, even a full grant is rejected, so a CTS that arrives after an ask has
    // ended cannot start anything.
    rts_own_ask idle{};
    const rts_heard_cts any = cts_of(6, 3);
    EXPECT_EQ(cts_verdict(&idle, &any, 2, &reason), CTS_REJECT);
    EXPECT_STREQ(reason, "not_asking");
    EXPECT_EQ(cts_count0_reason(ASK_UNIT_CHUNKS, 0), CTS_NOT_NOW);
    EXPECT_STREQ(cts_verdict_name(9), "reject");
}

// When two stations ask each other at once, each works out alone who gives way. Both compare the
// same two callsigns with the places swapped, so the answers must be opposite, or both would send
// or both stay silent. The station with the higher CRC yields, and a null callsign never does.
TEST(RtsTiming, CrossingYield) {
    uint8_t a[6], b[6];
    packed("DL1ABC", a);
    packed("G4XYZ", b);
    const bool a_yields = rts_crossing_we_yield(a, b);
    EXPECT_NE(a_yields, rts_crossing_we_yield(b, a));
    EXPECT_EQ(a_yields, crc16(b, 6) < crc16(a, 6));
    // Equal CRC ids: find two packed values that collide; the greater bytes yield.
    uint8_t x[6] = {0, 0, 0, 0, 0, 1}, y[6] = {0, 0, 0, 0, 0, 0};
    const uint16_t want = crc16(x, 6);
    bool found = false;
    // Tries values for the last three bytes until the CRC matches: 16 million candidates against
    // 65536 possible results, so a match is certain to exist. x itself lies in that range and is
    // ruled out by the byte comparison. The loop stops before y is changed again, so y still holds
    // the match.
    for (uint32_t n = 0; n < (1u << 24) && !found; n++) {
        y[3] = static_cast<uint8_t>(n >> 16);
        y[4] = static_cast<uint8_t>(n >> 8);
        y[5] = static_cast<uint8_t>(n);
        found = std::memcmp(x, y, 6) != 0 && crc16(y, 6) == want;
    }
    ASSERT_TRUE(found);
    const bool x_greater = std::memcmp(x, y, 6) > 0;
    EXPECT_EQ(rts_crossing_we_yield(x, y), x_greater);
    EXPECT_EQ(rts_crossing_we_yield(y, x), !x_greater);
    EXPECT_FALSE(rts_crossing_we_yield(nullptr, y));
}

// Checks fixed figures and their limits. An ask for 0 units holds the air for 0 ms, not for the
// fixed part alone, and 3 chunks hold it for 10730 + 6696 = 17426 ms.
TEST(RtsTiming, HoldsStaggerAndGrants) {
    EXPECT_EQ(cts_hold_ms(ASK_UNIT_BULK_FRAMES, 2), 18632u);
    EXPECT_EQ(cts_hold_ms(ASK_UNIT_BULK_FRAMES, 0), 0u);
    EXPECT_EQ(cts_hold_ms(ASK_UNIT_CHUNKS, 3), 10730u + 6696u);
    EXPECT_EQ(rts_hold_ms(), 7023u);
    EXPECT_EQ(chunk_ack_peer_busy_ms(), 14894u);
    // Sweeps many draws, with and without yielding, to show that the stagger stays under its
    // ceiling.
    uint32_t top = 0;
    for (uint32_t d = 0; d < 5000; d++)
        for (bool y : {false, true}) top = std::max(top, rts_repeat_stagger_ms(d * 7919u, y));
    EXPECT_LE(top, 13154u);
    // Here the draw is 1349: the remainder by 3 is 2 and gives two steps of 5082, yielding adds
    // 2541, and the quotient 449 is added as it is. The sum is 13154, exactly the ceiling above.
    EXPECT_EQ(rts_repeat_stagger_ms(2 + 3 * 449, true), 2 * 5082u + 2541u + 449u);

    // The number of frames is held between 1 and 63: 200 left is cut to 63, and nothing left still
    // gives 1.
    EXPECT_EQ(reply_cts_ckpt_frames(20, 10, 0, 0b111), 10u);
    EXPECT_EQ(reply_cts_ckpt_frames(200, 0, 0, ~0ull), 63u);
    EXPECT_EQ(reply_cts_ckpt_frames(5, 0, 5, 0), 1u);
    EXPECT_EQ(reply_cts_ckpt_frames(5, 0, 5, 0b1110110), 3u);
    EXPECT_EQ(ask_grant_held(ASK_UNIT_CHUNKS, 5, 9), 9u);
    EXPECT_EQ(ask_grant_held(ASK_UNIT_BULK_FRAMES, 5, 9), 5u);
}

// Only some lapses count towards giving up. The busy air noted first adds nothing, so it takes
// three missed deadlines after it to return true; had it counted, the second would have done so.
TEST(RtsTiming, Lapses) {
    EXPECT_EQ(ask_lapse_due_ms(ASK_LAPSE_NAV_BUSY, 1000, 50), 1000u);
    EXPECT_EQ(ask_lapse_due_ms(ASK_LAPSE_HELD_PAST, 1000, 50), 1050u);
    uint8_t counter = 0;
    EXPECT_FALSE(ask_lapse_note(&counter, ASK_LAPSE_NAV_BUSY));
    EXPECT_FALSE(ask_lapse_note(&counter, ASK_LAPSE_DEADLINE));
    EXPECT_FALSE(ask_lapse_note(&counter, ASK_LAPSE_DEADLINE));
    EXPECT_TRUE(ask_lapse_note(&counter, ASK_LAPSE_DEADLINE));
    // The counter is a single byte and must stay at 255. Wrapping to 0 would make a long run of
    // failures look like a new start.
    counter = 255;
    EXPECT_TRUE(ask_lapse_note(&counter, ASK_LAPSE_DEADLINE));
    EXPECT_EQ(counter, 255);
    EXPECT_TRUE(ask_lapse_gives_up(ASK_LAPSE_DEADLINE, 3));
    EXPECT_FALSE(ask_lapse_gives_up(ASK_LAPSE_KEYUP_REFUSED, 9));
    EXPECT_STREQ(ask_lapse_name(7), "nav_busy");
    EXPECT_STREQ(ask_lapse_name(2), "keyup_refused");
}

// The figure packs two values into 64 bits, the number of usable samples on top and the time in ms
// below. Of the four samples the 0 is empty and the 400 is 300001 ms old, so 900 and 700 remain.
// The second smallest is taken, giving 2 samples and 900 ms; a single sample of 500 stands for
// itself.
TEST(RtsTiming, RenderJudgement) {
    const uint64_t now = 1000000;
    const uint32_t times[4] = {900, 0, 400, 700};
    const uint64_t stamps[4] = {now, now, now - 300001, now - 10};
    const uint64_t fig = render_figure(times, stamps, 4, now);
    EXPECT_EQ(fig >> 32, 2u);
    EXPECT_EQ(static_cast<uint32_t>(fig), 900u);  // second smallest of 900 and 700
    const uint32_t one[4] = {500, 0, 0, 0};
    EXPECT_EQ(render_figure(one, stamps, 4, now), (1ull << 32) | 500u);
    EXPECT_EQ(render_floor_ms(fig, true), 0u);
    EXPECT_EQ(render_floor_ms(fig, false), 900u);
    EXPECT_TRUE(ask_render_too_slow(700, ASK_UNIT_CHUNKS));
    EXPECT_FALSE(ask_render_too_slow(700, ASK_UNIT_BULK_FRAMES));
    // A time of 0 means that nothing has been measured, and so must not count as too slow.
    EXPECT_FALSE(ask_render_too_slow(0, ASK_UNIT_CHUNKS));
    // Streaming needs the time to fit twice: 2 times 340 is 680 and fits in 681, while 2 times 341
    // is 682 and does not.
    EXPECT_TRUE(render_streams(340, 681));
    EXPECT_FALSE(render_streams(341, 681));

    char buf[600];
    ask_too_slow_note(buf, sizeof buf, 2, 3);
    EXPECT_STREQ(buf, "this computer was too slow to start it in time (3 tries); trying again later");
    // Without a callsign the text speaks of the other station, and the limit of 120 appears in the
    // advice on shorter messages. The comparison looks at the start of the text only, so the rest
    // may be reworded without touching it.
    ask_too_slow_notice(buf, sizeof buf, nullptr, 2, 1, 1, 120);
    const std::string n = buf;
    EXPECT_EQ(
        n.rfind("The other station said go, but once this computer could not start the message in time, even "
                "prepared while asking.",
                0),
        0u)
        << n;
    EXPECT_NE(n.find("shorter messages (up to about 120 characters), which"), std::string::npos) << n;
    ask_too_slow_notice(buf, sizeof buf, "DL1ABC", 0, 0, 0, 0);
    EXPECT_NE(std::string(buf).find("The message to DL1ABC is kept"), std::string::npos);
}

}  // namespace
