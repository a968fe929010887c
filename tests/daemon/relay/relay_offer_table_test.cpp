// The relay offer table: the rows decide in order, the walk fetches facts lazily in the order the
// rows need them (a busy channel never asks the policy), the packed facts and their version.
#include "daemon/relay/relay_offer_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace relay_offer_table_test {

namespace {

// Starts with no fact known and sets those listed. In rls_decide_all a fact left out works as 0:
// the empty list ends in RLS_SUPPRESSED_POLICY, the same as relays_others=0.
rls_facts facts_of(std::initializer_list<std::pair<int, uint8_t>> set) {
    rls_facts f;
    rls_facts_init(&f);
    for (auto [i, v] : set) rls_fact_set(&f, i, v);
    return f;
}

TEST(RelayOfferTable, RowsDecideInOrder) {
    struct Case {
        std::initializer_list<std::pair<int, uint8_t>> facts;
        uint32_t outcome;
    };
    // Neighbouring cases often differ by one fact to show which row wins. With busy, request_seen
    // and window_passed set, inflight turns a reset into a drop, while answer_delivered passes
    // both rows by and leaves put_off. Likewise answer_delivered wins over a via_cms request that
    // would otherwise be dropped.
    const Case cases[] = {
        {{{RLS_BUSY, 1}, {RLS_REQUEST_SEEN, 1}, {RLS_WINDOW_PASSED, 1}, {RLS_INFLIGHT, 1}}, RLS_DROPPED_WINDOW_PASSED},
        {{{RLS_BUSY, 1}, {RLS_REQUEST_SEEN, 1}, {RLS_WINDOW_PASSED, 1}}, RLS_RESET_WINDOW_PASSED},
        {{{RLS_BUSY, 1}, {RLS_ANSWER_DELIVERED, 1}, {RLS_REQUEST_SEEN, 1}, {RLS_WINDOW_PASSED, 1}}, RLS_PUT_OFF},
        {{{RLS_LISTEN_ONLY, 1}, {RLS_RELAYS_OTHERS, 1}}, RLS_DROPPED_LISTEN_ONLY},
        {{}, RLS_SUPPRESSED_POLICY},
        {{{RLS_RELAYS_OTHERS, 1}, {RLS_ANSWER_DELIVERED, 1}, {RLS_VIA_CMS, 1}}, RLS_RESULT_ANSWER},
        {{{RLS_RELAYS_OTHERS, 1}, {RLS_VIA_CMS, 1}}, RLS_DROPPED_VIA_CMS},
        {{{RLS_RELAYS_OTHERS, 1}, {RLS_VIA_CMS, 1}, {RLS_CMS_READY, 1}}, RLS_SEND},
        {{{RLS_RELAYS_OTHERS, 1}, {RLS_FOR_HELD, 1}, {RLS_HELD_REFUSED, 1}}, RLS_DROPPED_FOR_HELD},
        {{{RLS_RELAYS_OTHERS, 1}, {RLS_FOR_HELD, 1}}, RLS_SEND},
        {{{RLS_RELAYS_OTHERS, 1}}, RLS_SEND},
    };
    for (const Case &c : cases) {
        const rls_facts f = facts_of(c.facts);
        EXPECT_EQ(rls_decide_all(&f), c.outcome) << rls_row_name(c.outcome);
    }
}

TEST(RelayOfferTable, BusyChannelIsPutOffWithoutAskingThePolicy) {
    rls_facts f;
    rls_facts_init(&f);
    std::vector<int> asked;
    // The walk calls back when a row needs a fact it lacks, and the callback records the order.
    // Request_seen answers 0, which rules out the window rows, so window_passed and inflight are
    // never asked.
    const uint32_t out = rls_walk(
        &f,
        [](void *user, int fact) -> uint8_t {
            static_cast<std::vector<int> *>(user)->push_back(fact);
            return fact == RLS_BUSY ? 1 : 0;
        },
        &asked);
    EXPECT_EQ(out, uint32_t(RLS_PUT_OFF));
    EXPECT_EQ(asked, (std::vector<int>{RLS_BUSY, RLS_ANSWER_DELIVERED, RLS_REQUEST_SEEN}));
    char packed[16];
    // Twelve characters are the version letter and one digit for each of the 11 facts.
    EXPECT_EQ(rls_facts_pack(&f, packed, sizeof packed), 12u);
    EXPECT_STREQ(packed, "L10000000000") << "answer_delivered and request_seen fetched as 0";
}

TEST(RelayOfferTable, FreeChannelWalkSendsAndPacksWhatItFetched) {
    rls_facts f;
    rls_facts_init(&f);
    const uint32_t out = rls_walk(
        &f, [](void *, int fact) -> uint8_t { return fact == RLS_RELAYS_OTHERS ? 1 : 0; }, nullptr);
    EXPECT_EQ(out, uint32_t(RLS_SEND));
    // Five of the 11 facts stay unknown because the fact before them was 0: request_seen,
    // window_passed and inflight hang on busy, cms_ready on via_cms, held_refused on for_held.
    EXPECT_EQ(f.known, 0x7ffu & ~(1u << RLS_REQUEST_SEEN | 1u << RLS_WINDOW_PASSED | 1u << RLS_INFLIGHT |
                                  1u << RLS_CMS_READY | 1u << RLS_HELD_REFUSED));
    char packed[16];
    rls_facts_pack(&f, packed, sizeof packed);
    EXPECT_STREQ(packed, "L00000010000");
}

TEST(RelayOfferTable, DecideStopsAtTheFirstUnknownFact) {
    rls_facts f;
    rls_facts_init(&f);
    uint32_t out = 99;
    // While undecided, rls_decide returns the fact it needs next and writes 0 as the outcome; the
    // 99 beforehand shows that it does write.
    EXPECT_EQ(rls_decide(&f, &out), RLS_BUSY);
    EXPECT_EQ(out, 0u);
    rls_fact_set(&f, RLS_BUSY, 0);
    EXPECT_EQ(rls_decide(&f, &out), RLS_LISTEN_ONLY) << "rows 1 to 3 fail on busy=0 alone";
    // With no callback to fetch the missing fact the walk can't go on and returns 0, which is no
    // row's outcome.
    EXPECT_EQ(rls_walk(&f, nullptr, nullptr), 0u);
}

TEST(RelayOfferTable, PackedFactsRoundTripAndRefuseOtherTexts) {
    EXPECT_EQ(rls_facts_version(), 'L');
    const rls_facts busy = facts_of({{RLS_BUSY, 1}});
    char packed[16];
    rls_facts_pack(&busy, packed, sizeof packed);
    EXPECT_STREQ(packed, "L10000000000");
    char small[2];
    // The return value is the full length, 12, even when the buffer holds one character and the
    // closing zero, so a caller can detect the cut.
    EXPECT_EQ(rls_facts_pack(&busy, small, sizeof small), 12u);
    EXPECT_STREQ(small, "L");
    rls_facts f;
    rls_facts_init(&f);
    ASSERT_EQ(rls_facts_unpack("L10000000000", &f), 1);
    // Unpacking marks all 11 facts known. The text does not tell a fact fetched as 0 from one
    // never fetched, so that difference is lost on the way.
    EXPECT_EQ(f.known, 0x7ffu);
    EXPECT_EQ(f.v[RLS_BUSY], 1);
    EXPECT_EQ(f.v[RLS_RELAYS_OTHERS], 0);
    // Another version letter, ten digits instead of eleven, a digit other than 0 or 1, and an
    // empty text are each refused with no fact marked known.
    for (const char *bad : {"M10000000000", "L1000000000", "L20000000000", ""}) {
        rls_facts g;
        rls_facts_init(&g);
        EXPECT_EQ(rls_facts_unpack(bad, &g), 0) << bad;
        EXPECT_EQ(g.known, 0u);
    }
    // The first letter decides: L1 is too short to unpack but not of another version, and an empty
    // or null text has no version to differ.
    EXPECT_TRUE(rls_facts_other_version("M1"));
    EXPECT_FALSE(rls_facts_other_version("L1"));
    EXPECT_FALSE(rls_facts_other_version(""));
    EXPECT_FALSE(rls_facts_other_version(nullptr));
}

TEST(RelayOfferTable, RowsAreNamedAndDescribed) {
    EXPECT_EQ(rls_row_count(), 9);
    for (int i = 0; i < rls_row_count(); i++) {
        const rls_row *r = rls_row_at(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r->name), "RLS-" + std::to_string(r->outcome)) << "a row's code is its number";
        EXPECT_EQ(rls_row_info(r->outcome), r);
    }
    // Positions run from 0 to 8, while rls_row_info takes an outcome number. Outcome 9 has no row
    // although there are nine rows, so the numbers have gaps and a position must not be worked out
    // from an outcome.
    EXPECT_EQ(rls_row_at(9), nullptr);
    EXPECT_EQ(rls_row_info(9), nullptr);
    EXPECT_STREQ(rls_row_name(0), "");
    EXPECT_STREQ(rls_row_name(10), "");
    EXPECT_STREQ(rls_fact_name(10), "held_refused");
    EXPECT_STREQ(rls_fact_name(11), "?");
    char buf[128];
    // The result is the text length: 6 for always, 1 for the tab, 4 for send. An outcome without a
    // row and a buffer of size 0 both give -1.
    EXPECT_EQ(rls_row_describe(RLS_SEND, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "always\tsend");
    rls_row_describe(RLS_PUT_OFF, buf, sizeof buf);
    EXPECT_STREQ(buf, "busy=1\tput_off");
    EXPECT_EQ(rls_row_describe(0, buf, sizeof buf), -1);
    EXPECT_EQ(rls_row_describe(RLS_SEND, buf, 0), -1);
}

}  // namespace

}  // namespace relay_offer_table_test
