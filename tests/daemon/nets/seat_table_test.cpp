// The seat table: its pinned shape (version letter, counts, row order), the walk's decisive cases
// (gate, claim with its checks, yield and adopt, step rows, first match), the seat order, the lists'
// limits and the packed fact text.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "daemon/nets/seat_rows.h"
#include "daemon/nets/seat_table.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace seat_table_test {

namespace {

// One fact and the value it takes, so that a test can list just the facts that matter to it and
// leave the rest at 0.
struct fact_value {
    seat_fact_id fact;
    uint8_t value;
};

// Starts from an all-zero record and writes the pairs in order, so an unlisted fact reads as 0 and
// a later pair for the same fact replaces an earlier one. Many cases rely on those zeros as much
// as on the listed values.
seat_facts facts_of(std::initializer_list<fact_value> values) {
    seat_facts f{};
    for (const fact_value &v : values) f.v[v.fact] = v.value;
    return f;
}

// Turns the action ids into names in the order they were put on the list, so that a failed
// comparison prints readable text. Only the first action_count entries are read. The positions
// printed by logs_of count along this same list.
std::vector<std::string> actions_of(const seat_outcome &o) {
    std::vector<std::string> names;
    for (int i = 0; i < o.action_count; i++) names.push_back(seat_action_name(o.actions[i]));
    return names;
}

// Logs as "key(arg)@pos".
std::vector<std::string> logs_of(const seat_outcome &o) {
    // A position is the number of actions that come before the log. With the actions SCORE_STAMP
    // and CLAIM_ARM, "ncv_candidate@2" therefore comes after both of them.
    std::vector<std::string> out;
    for (int i = 0; i < o.log_count; i++)
        out.push_back(std::string(o.logs[i].key) + (o.logs[i].arg ? "(" + std::string(o.logs[i].arg) + ")" : "") +
                      "@" + std::to_string(o.logs[i].pos));
    return out;
}

// Searches the ids from 1 up for an exact name match. An unknown name gives 0, which is also what
// table_row holds for a table that was not walked, so a row name in an expectation must be spelt
// exactly.
uint32_t row_id(const char *name) {
    for (uint32_t id = 1; id <= SEAT_ROW_COUNT; id++)
        if (std::strcmp(seat_row_name(id), name) == 0) return id;
    return 0;
}

// The expectations use literal numbers where a derived count would follow a change silently.
// Adding a fact, an action or a row moves a last index or a count and fails here, which forces a
// deliberate update of this test.
TEST(SeatTable, ShapeIsPinned) {
    EXPECT_EQ(seat_facts_version(), 'L');
    EXPECT_STRNE(seat_fact_name(SEAT_FACT_COUNT - 1), "?");
    EXPECT_STREQ(seat_fact_name(SEAT_FACT_COUNT), "?");
    EXPECT_STREQ(seat_fact_name(137), "edges_any");
    EXPECT_EQ(seat_fact_values(0), 3u);
    EXPECT_EQ(seat_fact_values(SEAT_FACT_COUNT), 0u);
    EXPECT_STREQ(seat_action_name(0), "NONE");
    EXPECT_STREQ(seat_action_name(105), "VOLUNTEER_ARM");
    EXPECT_STREQ(seat_action_name(106), "?");
    EXPECT_STREQ(seat_row_name(0), "-");
    EXPECT_STREQ(seat_row_name(201), "PR3");
    EXPECT_STREQ(seat_row_name(202), "?");
    // Row ids start at 1 and slot 0 holds the "-" name, so 201 rows need 202 names.
    EXPECT_EQ(sizeof(SEAT_ROW_NAMES) / sizeof(SEAT_ROW_NAMES[0]), 202u);
    // Every id once; a row's name is that of its id; walk order is id order except A57 before A56.
    std::set<uint32_t> ids;
    // Holds the id of the row walked before, to prove the ascending order. Around the exception
    // the walk goes 108, 110, 109, 111: 110 passes against 108, 109 is exempt, and 111 passes
    // against 109.
    uint32_t prev = 0;
    for (const seat_row &r : SEAT_ROWS) {
        EXPECT_TRUE(ids.insert(r.id).second) << r.id;
        EXPECT_LT(r.table, SEAT_TABLE_COUNT);
        if (r.id != 109) {
            EXPECT_GT(r.id, prev) << seat_row_name(r.id);
        }
        prev = r.id;
    }
    // The inserts above proved the ids unique, so this size also proves that the table has as many
    // rows as the count says.
    EXPECT_EQ(ids.size(), size_t(SEAT_ROW_COUNT));
    EXPECT_EQ(row_id("A56"), 109u);
    EXPECT_EQ(row_id("A57"), 110u);
    EXPECT_EQ(row_id("TS12s"), 35u);
    // Elsewhere a row with id n sits at index n - 1. These two are swapped: index 108 holds id 110
    // and index 109 holds id 109, so a row must not be looked up by its id as an index.
    EXPECT_EQ(SEAT_ROWS[108].id, 110u);
    EXPECT_EQ(SEAT_ROWS[109].id, 109u);
}

TEST(SeatTable, ZeroRecordPacksAsTheLetterAndZeros) {
    // The text is the version letter followed by one digit for each of the 138 facts, so the
    // length is 139 without the terminator.
    const seat_facts zero{};
    char text[200];
    EXPECT_EQ(seat_facts_pack(&zero, text, sizeof text), 139);
    EXPECT_EQ(std::string(text), "L" + std::string(138, '0'));
    // With no buffer the call still returns the length needed, so a caller can ask for the size
    // first. A size of 0 must also leave an existing buffer untouched, terminator included.
    EXPECT_EQ(seat_facts_pack(&zero, nullptr, 0), 139);
    char small[4] = "xyz";
    EXPECT_EQ(seat_facts_pack(&zero, small, 0), 139);
    EXPECT_STREQ(small, "xyz");
    // Starts with a fact set, so the comparison below fails unless unpacking really overwrites the
    // record with zeros.
    seat_facts back = facts_of({{SEAT_F_role, 2}});
    ASSERT_EQ(seat_facts_unpack(text, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &zero, sizeof zero), 0);
}

TEST(SeatTable, PackedTextRoundTripsAndMalformedTextIsRefused) {
    seat_facts f{};
    // The remainder keeps each digit inside its own fact's range while varying it along the
    // record. A fact with three values at index 4 would get 1, for example. A constant digit would
    // hide two facts that changed places.
    for (int i = 0; i < SEAT_FACT_COUNT; i++) f.v[i] = uint8_t(i % seat_fact_values(i));
    char text[SEAT_PACKED_LEN + 1];
    seat_facts_pack(&f, text, sizeof text);
    seat_facts back{};
    ASSERT_EQ(seat_facts_unpack(text, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);

    const std::string good = text;
    std::string role3 = good, bad_char = good, upper = good, other = good;
    // Index 0 is the version letter, so fact n stands at index n + 1 and role, fact 0, at index 1.
    role3[1] = '3';  // role has three values
    bad_char[5] = '!';
    upper[7] = 'A';
    // Only the letter changes and the digits stay valid, so the refusal comes from the version
    // alone. That is the one case seat_facts_other_version must tell apart from damaged text.
    other[0] = 'M';
    const std::string cases[] = {"", good.substr(0, 138), good + "0", role3, bad_char, upper, other};
    for (const std::string &c : cases) {
        // Refused text must not leave a half-filled record. The two nonzero facts make a cleared
        // or partly written record differ from the copy taken before the call.
        seat_facts untouched = facts_of({{SEAT_F_layer_on, 1}, {SEAT_F_alone, 3}});
        const seat_facts before = untouched;
        EXPECT_EQ(seat_facts_unpack(c.c_str(), &untouched), 0) << c;
        EXPECT_EQ(std::memcmp(&before, &untouched, sizeof before), 0) << c;
    }
    EXPECT_EQ(seat_facts_other_version(other.c_str()), 1);
    EXPECT_EQ(seat_facts_other_version(good.c_str()), 0);
    EXPECT_EQ(seat_facts_other_version(""), 0);
}

TEST(SeatTable, FactsFormatNamesEveryFact) {
    const seat_facts f = facts_of({{SEAT_F_role, 2}, {SEAT_F_edges_any, 1}});
    char buf[4096];
    const int n = seat_facts_format(&f, buf, sizeof buf);
    EXPECT_EQ(n, int(std::strlen(buf)));
    const std::string s = buf;
    // A search from the end limited to position 0 is a prefix test: it also pins that role comes
    // first and that one space separates the facts.
    EXPECT_EQ(s.rfind("role=2 recalling=0 ", 0), 0u);
    EXPECT_NE(s.find(" edges_any=1"), std::string::npos);
    char tiny[10];
    EXPECT_EQ(seat_facts_format(&f, tiny, sizeof tiny), n);  // the full length even when cut
}

// layer_on is not listed and so is 0, which together with role 2 selects the resigning row. Role 2
// is reported as ANCHORING before the decision and IDLE after it.
TEST(SeatTable, GateWithTheLayerOffWhileSeatedResigns) {
    const seat_facts f = facts_of({{SEAT_F_role, 2}});
    seat_outcome o;
    seat_decide(SEAT_EV_TICK_GATE, &f, &o);
    EXPECT_EQ(o.table_row[SEAT_TABLE_G], row_id("G1"));
    EXPECT_EQ(actions_of(o), std::vector<std::string>{"RESIGN_DISABLED"});
    ASSERT_NE(o.why, nullptr);
    EXPECT_STREQ(o.why, "disabled");
    EXPECT_EQ(o.state_before, SEAT_ST_ANCHORING);
    EXPECT_EQ(o.state_after, SEAT_ST_IDLE);
    EXPECT_FALSE(o.no_row);
    // A bystander with the layer off decides G2: nothing to do.
    const seat_facts idle{};
    // The outcome of the first decision is reused here. The count of 0 below therefore also shows
    // that seat_decide starts its action list afresh and does not append to the old one.
    seat_decide(SEAT_EV_TICK_GATE, &idle, &o);
    EXPECT_EQ(o.table_row[SEAT_TABLE_G], row_id("G2"));
    EXPECT_EQ(o.action_count, 0);
}

bool rank_yes(void *) { return true; }
bool rank_no(void *) { return false; }

// A step row adds its actions and lets the walk go on, while the first matching ordinary row ends
// it. Here TS12s adds SCORE_STAMP and is recorded in steps, then TS15 adds CLAIM_ARM and is
// recorded in table_row.
TEST(SeatTable, ScoreStepComesFirstAndMakesTheDecisionCostly) {
    // A numbered member of a named net with the seat vacant.
    seat_facts f = facts_of({{SEAT_F_layer_on, 1}, {SEAT_F_named, 1}, {SEAT_F_my_number, 1}, {SEAT_F_nc_vacant, 2}});
    seat_outcome o;
    seat_decide_costly(SEAT_EV_TICK, &f, rank_yes, nullptr, &o);
    EXPECT_EQ(actions_of(o), (std::vector<std::string>{"SCORE_STAMP", "CLAIM_ARM"}));
    EXPECT_EQ(logs_of(o), std::vector<std::string>{"ncv_candidate@2"});
    EXPECT_EQ(o.table_row[SEAT_TABLE_T], row_id("TS15"));
    ASSERT_EQ(o.step_count, 1);
    EXPECT_EQ(o.steps[0], row_id("TS12s"));
    EXPECT_TRUE(o.costly);
    EXPECT_EQ(o.state_after, SEAT_ST_CANDIDATE);
    // The answer of the ranking function is written back into the caller's facts, which is why the
    // record passed in cannot be const.
    EXPECT_EQ(f.v[SEAT_F_rank_ok], 1);
    EXPECT_EQ(o.claim_kind, 0u);

    // The copy carries rank_ok = 1 from the first decision. Reaching TS14b and not TS15 shows that
    // the new answer replaces the old value.
    seat_facts g = f;
    seat_decide_costly(SEAT_EV_TICK, &g, rank_no, nullptr, &o);
    EXPECT_EQ(o.table_row[SEAT_TABLE_T], row_id("TS14b"));
    EXPECT_EQ(actions_of(o), std::vector<std::string>{"SCORE_STAMP"});

    // A fresh score skips the step altogether.
    f.v[SEAT_F_score_wait] = 1;
    // The plain call is enough here: TS12 decides before the score is needed, so costly stays
    // false and no ranking function has to be supplied.
    seat_decide(SEAT_EV_TICK, &f, &o);
    EXPECT_EQ(o.table_row[SEAT_TABLE_T], row_id("TS12"));
    EXPECT_FALSE(o.costly);
}

TEST(SeatTable, ClaimKindsFollowSuccessorAndAlternates) {
    struct Case {
        std::initializer_list<fact_value> extra;
        // The kind tells on what ground the claim is made. The same base facts without extras gave
        // kind 0 in the test before, so each nonzero value here comes from the extra facts.
        uint32_t kind;
        uint8_t successor_mark;
    };
    const Case cases[] = {
        {{{SEAT_F_succ_cs_set, 1}, {SEAT_F_succ_us, 1}}, 1, 1},
        {{{SEAT_F_own_alt, 1}}, 2, 1},
        {{{SEAT_F_own_alt, 2}, {SEAT_F_succ_cs_set, 1}}, 2, 0},  // someone else is the successor
        {{{SEAT_F_roster_alts, 1}}, 3, 0},
    };
    for (const Case &c : cases) {
        seat_facts f = facts_of({{SEAT_F_layer_on, 1}, {SEAT_F_named, 1}, {SEAT_F_my_number, 1}, {SEAT_F_nc_vacant, 2}});
        for (const fact_value &v : c.extra) f.v[v.fact] = v.value;
        seat_outcome o;
        seat_decide_costly(SEAT_EV_TICK, &f, rank_yes, nullptr, &o);
        // The extras must not move the decision to another row. They change only the kind and the
        // successor mark that go with it.
        EXPECT_EQ(o.table_row[SEAT_TABLE_T], row_id("TS15"));
        EXPECT_EQ(o.claim_kind, c.kind);
        EXPECT_EQ(o.claim_successor, c.successor_mark);
    }
}

// Role 1 leads from the tick's own table into the CA rows, and CA3 leads on into the CD rows. The
// actions of the check rows come between SEAT_STAMP and KEY_CLAIM, so an owner is written or a
// delegation cleared before the claim is keyed.
TEST(SeatTable, ClaimsTakeTheirCheckRowsFirst) {
    struct Case {
        std::initializer_list<fact_value> extra;
        const char *ca;
        const char *cd;  // null: not walked
        std::vector<std::string> actions;
        std::vector<std::string> logs;
        // With sent = 0 the claim ends in CLAIM_RESTORE and the state stays as it was. With sent =
        // 1 it ends in CLAIM and PUBLISH, and the station is ANCHORING.
        uint32_t after;
    };
    const Case cases[] = {
        {{{SEAT_F_owner_set, 1}}, "CA3", "CD4", {"SEAT_STAMP", "KEY_CLAIM", "CLAIM_RESTORE"}, {}, SEAT_ST_SAME},
        {{{SEAT_F_owner_set, 1}, {SEAT_F_volunteering, 1}, {SEAT_F_sent, 1}},
         "CA3",
         "CD5",
         {"SEAT_STAMP", "KEY_CLAIM", "CLAIM", "PUBLISH"},
         {"ncv_claimed@3"},
         SEAT_ST_ANCHORING},
        {{{SEAT_F_sent, 1}},
         "CA8",
         nullptr,
         {"SEAT_STAMP", "OWNER_WRITE", "KEY_CLAIM", "CLAIM", "PUBLISH"},
         {"net_owner_known(claim)@2", "ncv_claimed@4"},
         SEAT_ST_ANCHORING},
        {{{SEAT_F_owner_set, 1}, {SEAT_F_owner_us, 1}, {SEAT_F_delegated_out, 1}, {SEAT_F_recalling, 1}},
         "CA5",
         nullptr,
         {"SEAT_STAMP", "DELEGATED_OUT_CLEAR", "KEY_CLAIM", "CLAIM_RESTORE"},
         {},
         SEAT_ST_SAME},
    };
    for (const Case &c : cases) {
        seat_facts f = facts_of({{SEAT_F_role, 1}, {SEAT_F_layer_on, 1}});
        for (const fact_value &v : c.extra) f.v[v.fact] = v.value;
        seat_outcome o;
        seat_decide(SEAT_EV_TICK, &f, &o);
        SCOPED_TRACE(c.ca);
        EXPECT_EQ(o.table_row[SEAT_TABLE_CA], row_id(c.ca));
        // Acting is marked exactly in the cases that walk the CD rows, those through CA3. CA5 and
        // CA8 settle the claim without them.
        EXPECT_EQ(o.check_acting, c.cd ? 1 : 0);
        EXPECT_EQ(o.table_row[SEAT_TABLE_CD], c.cd ? row_id(c.cd) : 0u);
        if (c.cd) {
            // CD4 leaves the claim undelegated, while CD5, reached when volunteering is set, marks
            // it delegated.
            EXPECT_EQ(o.check_delegated, std::strcmp(c.cd, "CD4") != 0 ? 1 : 0);
        }
        EXPECT_EQ(actions_of(o), c.actions);
        EXPECT_EQ(logs_of(o), c.logs);
        // True in the cases with sent = 0 as well: it tells that the decision orders a
        // transmission, not that one went out.
        EXPECT_TRUE(o.keys);
        EXPECT_EQ(o.prefix_mark, 0);
        EXPECT_EQ(o.state_after, c.after);
    }
    uint32_t tables[4];
    // The return value is the number of tables written. The assertion stops the test first, so
    // that tables[1] is not read before it was filled.
    ASSERT_EQ(seat_event_tables(SEAT_EV_TICK, tables, 4), 3);
    EXPECT_EQ(tables[1], uint32_t(SEAT_TABLE_CA));
    EXPECT_EQ(seat_event_tables(SEAT_EV_ANCHOR, tables, 4), 1);
    EXPECT_EQ(tables[0], uint32_t(SEAT_TABLE_A));
}

// This station holds the seat of a named net and hears another holder of it, directly.
seat_facts heard_holder(std::initializer_list<fact_value> extra) {
    seat_facts f = facts_of({{SEAT_F_role, 2}, {SEAT_F_layer_on, 1}, {SEAT_F_named, 1}, {SEAT_F_an_named, 1},
                             {SEAT_F_an_ours, 1}, {SEAT_F_from_roster_or_prev, 1}});
    // The extras are written last, so a case can override one of the base facts as well as add to
    // them.
    for (const fact_value &v : extra) f.v[v.fact] = v.value;
    return f;
}

TEST(SeatTable, YieldEndsWithGoodbyeClearAndAdoptsTheHolder) {
    for (uint8_t close_req : {0, 1}) {
        // A cnt_cmp of 2 means the heard holder counts more live members than we do, 1 means equal
        // and 0 means we count more. Running both values of close_req shows that it changes the
        // logs but neither the row nor the actions.
        const seat_facts f = heard_holder({{SEAT_F_cnt_cmp, 2}, {SEAT_F_close_req, close_req}});
        seat_outcome o;
        seat_decide(SEAT_EV_ANCHOR, &f, &o);
        EXPECT_EQ(o.table_row[SEAT_TABLE_A], row_id("A51"));
        EXPECT_TRUE(o.order_yield);
        EXPECT_EQ(o.order_reason, SEAT_ORDER_LIVE);
        EXPECT_EQ(actions_of(o), (std::vector<std::string>{"SEAT_LOST", "YIELD", "GOODBYE_CLEAR", "ADOPT",
                                                            "DECIDE_FOLLOW", "DECIDE_ADOPT_REPEAT", "PUBLISH"}));
        std::vector<std::string> logs = {"ncv_yield_smaller@0", "ncv_yield(live)@1"};
        // Position 2 falls after YIELD and before GOODBYE_CLEAR, so the pending close is logged
        // before it is cleared. The entry must be pushed between its neighbours because the
        // comparison is ordered.
        if (close_req) logs.push_back("ncv_resign(yield)@2");
        logs.push_back("ncv_adopt@4");
        EXPECT_EQ(logs_of(o), logs);
        EXPECT_EQ(o.adopt_kind, 1u);
        EXPECT_TRUE(o.adopt_clear_backoff && o.adopt_hold_clear && o.adopt_clear_handed_to && o.adopt_clear_set_aside);
        EXPECT_EQ(o.state_after, SEAT_ST_FOLLOWING);
    }
    // The bigger live count keeps the seat: a keep note, no yield.
    const seat_facts keep = heard_holder({{SEAT_F_cnt_cmp, 0}});
    // Only the count comparison differs from the yielding case, so it alone moves the decision
    // from A51 to A50.
    seat_outcome o;
    seat_decide(SEAT_EV_ANCHOR, &keep, &o);
    EXPECT_EQ(o.table_row[SEAT_TABLE_A], row_id("A50"));
    EXPECT_EQ(actions_of(o), std::vector<std::string>{"KEEP_REANCHOR"});
    EXPECT_EQ(logs_of(o), std::vector<std::string>{"ncv_claim_ignored_alive(live)@0"});
}

// Row A41 decides in each case, and the extras steer only how the holder is adopted. A sender that
// is not our net control gives kind 3. With from_nc set, a fresh direct reception gives kind 0 and
// keeps the state FOLLOWING, and without one the kind is 2.
TEST(SeatTable, AdoptThroughARelayPicksItsKind) {
    struct Case {
        std::initializer_list<fact_value> extra;
        uint32_t kind;
        // Whether the adoption is logged. For kind 2 an unchanged relay (via_eq_rx) silences the
        // log, while kind 3 is logged either way.
        uint8_t logged;
        uint32_t after;
    };
    // Our acting seat yields to the holder the owner's side names, heard through a relay.
    const Case cases[] = {
        {{}, 3, 1, SEAT_ST_FOLLOWING_VIA},
        {{{SEAT_F_via_eq_rx, 1}}, 3, 1, SEAT_ST_FOLLOWING_VIA},  // mark starts true
        {{{SEAT_F_from_nc, 1}, {SEAT_F_direct_fresh, 1}, {SEAT_F_term_same, 1}}, 0, 0, SEAT_ST_FOLLOWING},
        {{{SEAT_F_from_nc, 1}, {SEAT_F_term_same, 1}}, 2, 1, SEAT_ST_FOLLOWING_VIA},
        {{{SEAT_F_from_nc, 1}, {SEAT_F_term_same, 1}, {SEAT_F_via_eq_rx, 1}}, 2, 0, SEAT_ST_FOLLOWING_VIA},
    };
    for (const Case &c : cases) {
        seat_facts f = heard_holder({{SEAT_F_rx_via, 1}, {SEAT_F_our_acting, 1}, {SEAT_F_from_replaced, 1}});
        for (const fact_value &v : c.extra) f.v[v.fact] = v.value;
        seat_outcome o;
        seat_decide(SEAT_EV_ANCHOR, &f, &o);
        EXPECT_EQ(o.table_row[SEAT_TABLE_A], row_id("A41"));
        EXPECT_EQ(o.adopt_kind, c.kind);
        EXPECT_EQ(o.adopt_logged, c.logged);
        // Unlike the direct adoption in the test before, which clears the hold, an adoption
        // through a relay leaves it alone.
        EXPECT_EQ(o.adopt_hold_clear, 0);
        EXPECT_EQ(o.adopt_clear_set_aside, f.v[SEAT_F_from_nc] ? 0 : 1);
        EXPECT_EQ(o.state_after, c.after);
    }
}

TEST(SeatTable, NetChoiceRowStandsBeforeTheRestoredRow) {
    const seat_facts f = heard_holder({{SEAT_F_rx_via, 1}, {SEAT_F_an_acting, 1}, {SEAT_F_an_delegated, 1},
                                       {SEAT_F_term_cmp, 1}, {SEAT_F_from_member, 1}, {SEAT_F_seat_replaceable, 1},
                                       {SEAT_F_an_majority, 1}, {SEAT_F_our_restored, 1}});
    uint32_t ids[16];
    // Lists the matching rows in walk order, not by id, so 110 (A57) comes before 109 (A56). The
    // facts satisfy both rows, and only the order makes the net's choice win over the restored
    // seat.
    const int n = seat_matching_rows(SEAT_TABLE_A, &f, ids, 16);
    ASSERT_GE(n, 2);
    EXPECT_EQ(ids[0], row_id("A57"));
    EXPECT_EQ(ids[1], row_id("A56"));
    seat_outcome o;
    seat_decide(SEAT_EV_ANCHOR, &f, &o);
    EXPECT_EQ(o.table_row[SEAT_TABLE_A], row_id("A57"));
    EXPECT_TRUE(o.net_choice_yield);
    EXPECT_EQ(logs_of(o)[0], "ncv_yield_net_choice@0");
    const char *why = nullptr;
    // Shadowing has a direction: the earlier row may hide the later one, and the reverse is
    // refused below. Swapping the two rows in the table would break both expectations.
    EXPECT_TRUE(seat_row_may_shadow(row_id("A57"), row_id("A56"), &why));
    EXPECT_STREQ(why, "ladder: an early return of the code (first match)");
    EXPECT_FALSE(seat_row_may_shadow(row_id("A56"), row_id("A57"), &why));
}

TEST(SeatTable, TermsCompareModuloSixteen) {
    struct Case {
        uint32_t heard, ours;
        uint8_t cmp;
    };
    // The result depends on the heard term minus ours, modulo 16. Steps of 1 and 7 give 1 (newer),
    // 9 and 15 give 2 (older), and 8, exactly half way round, gives 0. Heard 0 against our 15 is a
    // step of 1, so the wrap counts as newer.
    const Case cases[] = {{4, 4, 0}, {5, 4, 1}, {11, 4, 1}, {12, 4, 0}, {13, 4, 2}, {3, 4, 2}, {0, 15, 1}, {15, 0, 2}};
    for (const Case &c : cases) EXPECT_EQ(seat_term_cmp(c.heard, c.ours), c.cmp) << c.heard << " vs " << c.ours;
    // Terms 95 and 129 are one value; term 20 is computed though no row tests it.
    bool t[SEAT_TERM_COUNT + 1];
    // The array is indexed by term number and has one slot more than there are terms. Slot 0 is no
    // term and must stay false.
    const seat_facts f = facts_of({{SEAT_F_presence_logged, 1}, {SEAT_F_cnt_cmp, 2}});
    seat_compute_terms(&f, t);
    EXPECT_TRUE(t[20]);
    EXPECT_FALSE(t[0]);
    EXPECT_EQ(t[95], t[129]);
    for (const seat_row &r : SEAT_ROWS)
        for (int i = 0; i < 9; i++) EXPECT_TRUE(r.req[i] != 20 && r.forb[i] != 20) << seat_row_name(r.id);
}

TEST(SeatTable, SeatOrderReasons) {
    struct Case {
        // The part before the first space is also the expected reason name, so "live kept" and
        // "live" both check for "live" while failures still tell the cases apart.
        const char *name;
        std::initializer_list<fact_value> facts;
        bool yield;
        uint8_t reason;
    };
    // Unlisted facts are 0, and an all-zero record means "live kept". Cases such as "owner" and
    // "restored" leave cnt_cmp at 0, so they also show that their reason is taken ahead of the
    // live count.
    const Case cases[] = {
        {"owner", {{SEAT_F_our_acting, 1}, {SEAT_F_from_owner, 1}}, true, SEAT_ORDER_OWNER},
        {"handed_over", {{SEAT_F_our_acting, 1}, {SEAT_F_our_delegated, 1}}, false, SEAT_ORDER_HANDED_OVER},
        {"delegated",
         {{SEAT_F_our_acting, 1}, {SEAT_F_an_named, 1}, {SEAT_F_an_acting, 1}, {SEAT_F_an_delegated, 1}, {SEAT_F_an_ours, 1}},
         true,
         SEAT_ORDER_DELEGATED},
        {"took_over", {{SEAT_F_taken, 2}}, true, SEAT_ORDER_TOOK_OVER},
        {"took_over kept", {{SEAT_F_taken, 1}}, false, SEAT_ORDER_TOOK_OVER},
        {"live", {{SEAT_F_cnt_cmp, 2}}, true, SEAT_ORDER_LIVE},
        {"live kept", {{SEAT_F_cnt_cmp, 0}}, false, SEAT_ORDER_LIVE},
        {"callsign", {{SEAT_F_cnt_cmp, 1}, {SEAT_F_from_lt_nc, 1}}, true, SEAT_ORDER_CALLSIGN},
        {"callsign kept", {{SEAT_F_cnt_cmp, 1}}, false, SEAT_ORDER_CALLSIGN},
        {"restored", {{SEAT_F_an_named, 1}, {SEAT_F_an_acting, 1}, {SEAT_F_our_restored, 1}}, true, SEAT_ORDER_RESTORED},
        {"net_choice",
         {{SEAT_F_an_named, 1}, {SEAT_F_an_acting, 1}, {SEAT_F_an_delegated, 1}, {SEAT_F_an_ours, 1}, {SEAT_F_term_cmp, 1},
          {SEAT_F_from_member, 1}, {SEAT_F_seat_replaceable, 1}, {SEAT_F_an_majority, 1}},
         true,
         SEAT_ORDER_NET_CHOICE},
    };
    for (const Case &c : cases) {
        const seat_facts f = facts_of(c.facts);
        const seat_order_result r = seat_order_of(&f);
        EXPECT_EQ(r.yield, c.yield) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
        EXPECT_STREQ(seat_order_reason_name(r.reason), std::string(c.name).substr(0, std::string(c.name).find(' ')).c_str());
    }
}

TEST(SeatTable, FullListsDropWhatDoesNotFit) {
    seat_row big{};
    // Not an id of the table: seat_apply_row works from the row it is handed and does not look the
    // id up.
    big.id = 999;
    big.step = 1;
    for (int i = 0; i < 7; i++) big.acts[i] = SEAT_A_PUBLISH;
    big.log1 = {"first", nullptr, 0};
    big.log2 = {"second", nullptr, 7};
    // Zeroed by hand because seat_apply_row appends to whatever the outcome already holds, while
    // seat_decide is given an uninitialised outcome elsewhere.
    seat_outcome o{};
    // Four rows offer 28 actions and 8 logs, which is more than either list takes. The four steps
    // still fit, so one full list does not stop the others.
    for (int i = 0; i < 4; i++) seat_apply_row(&o, big);
    EXPECT_EQ(o.action_count, SEAT_MAX_ACTIONS);
    EXPECT_EQ(o.log_count, SEAT_MAX_LOGS);
    EXPECT_EQ(o.step_count, 4);
    for (int i = 0; i < 6; i++) seat_apply_row(&o, big);
    EXPECT_EQ(o.step_count, SEAT_MAX_STEPS);
    EXPECT_EQ(o.action_count, SEAT_MAX_ACTIONS);
    // The logs alternate between "first" and "second", so index 5 belongs to the third row. What
    // was stored before the list filled up stays, and the late entries are dropped.
    EXPECT_STREQ(o.logs[5].key, "second");
}

TEST(SeatTable, EveryEventFindsARowOrSaysWhichTableHadNone) {
    for (uint32_t e = 0; e < SEAT_EVENT_COUNT; e++) {
        const seat_facts zero{};
        seat_outcome o;
        seat_decide(e, &zero, &o);
        EXPECT_FALSE(o.no_row) << seat_event_name(e);
        // A value that is no event, so the comparison below fails if the lookup succeeds without
        // writing its result.
        uint32_t back = 99;
        EXPECT_TRUE(seat_event_from_name(seat_event_name(e), &back));
        EXPECT_EQ(back, e);
    }
    seat_outcome o;
    const seat_facts zero{};
    // An event number past the end walks no table, so the outcome names SEAT_TABLE_NONE and not a
    // table that lacked a match.
    seat_decide(16, &zero, &o);
    EXPECT_TRUE(o.no_row);
    EXPECT_EQ(o.no_row_table, SEAT_TABLE_NONE);
    EXPECT_FALSE(seat_event_from_name("tock", nullptr));
}

TEST(SeatTable, RedecideAfterClearKeepsOnlyAMatchingPrefix) {
    // An overdue anchor whose line wait ran out: a wait row first; once the line is found clear
    // the anchor keys at once behind the same step prefix.
    seat_facts f = facts_of({{SEAT_F_role, 2}, {SEAT_F_layer_on, 1}, {SEAT_F_overdue, 1}, {SEAT_F_next_due, 1},
                             {SEAT_F_wait_armed, 1}, {SEAT_F_wait_due, 1}});
    seat_outcome o;
    seat_decide(SEAT_EV_TICK, &f, &o);
    EXPECT_EQ(o.table_row[SEAT_TABLE_T], row_id("TN3a"));
    EXPECT_EQ(actions_of(o), (std::vector<std::string>{"REANCHOR_CONSUME", "WAIT_DISARM"}));
    EXPECT_TRUE(o.line_wait_row);
    EXPECT_FALSE(o.keys);
    f.v[SEAT_F_clear_unslotted] = 1;
    // Decides again with the changed facts and replaces the outcome in place, but only if the step
    // rows are the same as before. The two leading actions stay and KEY_ANCHOR_UNSLOTTED follows
    // them, so keys turns true.
    EXPECT_TRUE(seat_redecide_after_clear(SEAT_EV_TICK, &f, &o));
    EXPECT_EQ(o.table_row[SEAT_TABLE_T], row_id("TN3e"));
    EXPECT_EQ(actions_of(o), (std::vector<std::string>{"REANCHOR_CONSUME", "WAIT_DISARM", "KEY_ANCHOR_UNSLOTTED"}));
    EXPECT_TRUE(o.keys);
    // A different step prefix keeps the first outcome.
    seat_outcome first;
    f.v[SEAT_F_clear_unslotted] = 0;
    seat_decide(SEAT_EV_TICK, &f, &first);
    seat_facts other = f;
    // Clearing next_due and changing the role alters the steps that match. The call then returns
    // false and the caller goes on with the first outcome, still at TN3a.
    other.v[SEAT_F_next_due] = 0;
    other.v[SEAT_F_role] = 1;
    seat_outcome kept = first;
    EXPECT_FALSE(seat_redecide_after_clear(SEAT_EV_TICK, &other, &kept));
    EXPECT_EQ(kept.table_row[SEAT_TABLE_T], row_id("TN3a"));
}

TEST(SeatTable, DescribeShowsTheRow) {
    char buf[512];
    seat_row_describe(row_id("TS12s"), buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "T step req=1 forb= acts=SCORE_STAMP log=/@0 log2=/@0 next=0 extra=0 bit=0 why=");
    seat_row_describe(row_id("A51"), buf, sizeof buf);
    EXPECT_NE(std::string(buf).find(" olog=yield"), std::string::npos);
    // Only step rows can qualify: TS15 has an action of its own but ends the walk, so the answer
    // for it is false.
    EXPECT_TRUE(seat_step_row_has_effect(row_id("TS12s")));
    EXPECT_FALSE(seat_step_row_has_effect(row_id("TS15")));
    EXPECT_TRUE(seat_rows_same_outcome(row_id("TK1a"), row_id("TK1a")));
    EXPECT_FALSE(seat_rows_same_outcome(row_id("TK1a"), row_id("TK1b")));
    EXPECT_EQ(seat_row_table(row_id("PR3")), uint32_t(SEAT_TABLE_PR));
    EXPECT_EQ(seat_row_table(0), SEAT_TABLE_NONE);
}

}  // namespace

}  // namespace seat_table_test
