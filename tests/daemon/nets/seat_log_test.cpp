// The seat's decision lines: quiet repeats of the frequent events are written once, the "anchor"
// decision always; the settled lines of a phase; the outcome's logs, an unknown one named.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/nets/net_state.h"
#include "daemon/nets/seat_log.h"
#include "daemon/nets/seat_player.h"
#include "daemon/nets/seat_table.h"
#include "tests/support/log_events.h"

namespace {

// Feeds hand-built seat outcomes to the seat's log functions and checks which lines come out and
// what they carry. Rows are given by name and turned into ids by row_id, which tries ids 1 to 1023
// and, if none fits, fails the test and returns 0. quiet() makes an outcome without a state change
// or log, and Fixture::lines() sends it through seat_log_line several times and counts the lines
// written. Whether a line is written depends on those before it, so the order of calls inside a
// test matters.
uint32_t row_id(const char *name) {
    for (uint32_t id = 1; id < 1024; id++)
        if (std::strcmp(seat_row_name(id), name) == 0) return id;
    ADD_FAILURE() << "no row " << name;
    return 0;
}

// An outcome deciding row in the event's own table, with count actions and no state change.
seat_outcome quiet(uint32_t event, const char *row, int actions = 0) {
    seat_outcome o{};
    o.event = event;
    uint32_t tables[SEAT_TABLE_COUNT];
    seat_event_tables(event, tables, SEAT_TABLE_COUNT);
    // The first table listed for the event is taken as its own; a row put in another table would
    // not be the deciding row meant here.
    o.table_row[tables[0]] = row_id(row);
    o.action_count = uint8_t(actions);
    // The count is not checked against the size of actions, so keep it small. Its use is to make
    // two outcomes of the same row differ.
    for (int i = 0; i < actions; i++) o.actions[i] = SEAT_A_PUBLISH;
    return o;
}

struct Fixture {
    net_state ns;
    seat_facts f{};
    seat_ev ev{};
    // Capturing starts with the fixture, so a test that reads log events must create it before it
    // logs.
    Fixture() {
        net_state_init(&ns);
        log_events_start();
    }
    size_t lines(uint32_t event, const seat_outcome &o, int times) {
        // The event's kind has to match the outcome's, so it is set from the same argument.
        ev.kind = event;
        size_t n = 0;
        for (int i = 0; i < times; i++) n += seat_log_line(&ns, &ev, &f, &o, nullptr) ? 1 : 0;
        return n;
    }
};

TEST(SeatLog, AQuietTickGateIsWrittenOnceUntilItsOutcomeChanges) {
    Fixture x;
    ASSERT_NE(row_id("G4"), 0u);
    EXPECT_EQ(x.lines(SEAT_EV_TICK_GATE, quiet(SEAT_EV_TICK_GATE, "G4"), 50), 1u);
    EXPECT_EQ(log_events_named("seat_decision").size(), 1u);
    // One added action is enough to make a new outcome: it is written once and its two repeats are
    // not.
    EXPECT_EQ(x.lines(SEAT_EV_TICK_GATE, quiet(SEAT_EV_TICK_GATE, "G4", 1), 3), 1u);
    // Going back to the first outcome is written again, so for this event a line is held back only
    // when it equals the one just before.
    EXPECT_EQ(x.lines(SEAT_EV_TICK_GATE, quiet(SEAT_EV_TICK_GATE, "G4"), 3), 1u);
    // A decision with a state change or a log is never quiet.
    seat_outcome loud = quiet(SEAT_EV_TICK_GATE, "G4");
    loud.state_after = SEAT_ST_ANCHORING;
    EXPECT_EQ(x.lines(SEAT_EV_TICK_GATE, loud, 3), 3u);
}

TEST(SeatLog, AlternatingQuietOutcomesAreSuppressedAboveTickButNotForTick) {
    Fixture x;
    const seat_outcome a = quiet(SEAT_EV_TX_COMPLETE, "X2"), b = quiet(SEAT_EV_TX_COMPLETE, "X2", 2);
    size_t n = 0;
    for (int i = 0; i < 6; i++) n += x.lines(SEAT_EV_TX_COMPLETE, i % 2 ? b : a, 1);
    // The first a and the first b are written; the four that follow are known already, although
    // each differs from its neighbour.
    EXPECT_EQ(n, 2u);
    const seat_outcome t1 = quiet(SEAT_EV_TICK, "TN1"), t2 = quiet(SEAT_EV_TICK, "TN1", 2);
    n = 0;
    for (int i = 0; i < 6; i++) n += x.lines(SEAT_EV_TICK, i % 2 ? t2 : t1, 1);
    // For a tick only the outcome just before counts, so in t1, t2, t1 and so on each of the six
    // is a change.
    EXPECT_EQ(n, 6u);
}

TEST(SeatLog, AnAnchorDecisionIsAlwaysWritten) {
    Fixture x;
    EXPECT_EQ(x.lines(SEAT_EV_ANCHOR, quiet(SEAT_EV_ANCHOR, "A1"), 4), 4u);
}

TEST(SeatLog, ASettledLineCarriesItsPhaseAndIsSuppressedPerPhase) {
    Fixture x;
    x.ev.kind = SEAT_EV_TICK;
    const seat_outcome o = quiet(SEAT_EV_TICK, "TN1");
    seat_fact_set(&x.f, SEAT_F_sent, 1);
    EXPECT_TRUE(seat_log_line(&x.ns, &x.ev, &x.f, &o, "emit"));
    EXPECT_FALSE(seat_log_line(&x.ns, &x.ev, &x.f, &o, "emit"));
    // A new phase is written even though the outcome and facts are unchanged.
    EXPECT_TRUE(seat_log_line(&x.ns, &x.ev, &x.f, &o, "air_check"));
    seat_fact_set(&x.f, SEAT_F_sent, 0);  // another sent mark is another line
    EXPECT_TRUE(seat_log_line(&x.ns, &x.ev, &x.f, &o, "emit"));
    const auto settled = log_events_named("seat_settled");
    // Four of the five calls returned true, but two phases and one change of the sent mark are
    // what the captured lines are checked against.
    ASSERT_EQ(settled.size(), 3u);
    EXPECT_EQ(log_event_text(settled[0], "phase"), "emit");
    EXPECT_EQ(log_event_field(settled[0], "sent"), "true");
    EXPECT_EQ(log_event_text(settled[1], "phase"), "air_check");
    EXPECT_EQ(log_event_text(settled[0], "facts").size(), size_t(SEAT_PACKED_LEN));
}

TEST(SeatLog, TheRowsAndActionsTextsNameDecidingAndStepRows) {
    seat_outcome o{};
    // Rows of different tables are joined by a slash and step rows follow a plus sign, which gives
    // "TC3/CA8+TS15".
    o.table_row[SEAT_TABLE_T] = row_id("TC3");
    o.table_row[SEAT_TABLE_CA] = row_id("CA8");
    o.steps[0] = row_id("TS15");
    o.step_count = 1;
    o.actions[0] = SEAT_A_KEY_CLAIM;
    o.actions[1] = SEAT_A_CLAIM;
    o.action_count = 2;
    // The second field of the log entry is the reason that comes back through why.
    o.logs[0] = {"ncv_resign", "alone", 0};
    o.log_count = 1;
    char rows[96], acts[256];
    const char *why = nullptr;
    seat_decision_format(&o, rows, sizeof rows, acts, sizeof acts, &why);
    EXPECT_STREQ(rows, "TC3/CA8+TS15");
    EXPECT_STREQ(acts, "KEY_CLAIM,CLAIM");
    EXPECT_STREQ(why, "alone");
}

TEST(SeatLog, OutcomeLogsAreWrittenWithTheirFieldsAndAnUnknownKeyIsNamed) {
    Fixture x;
    std::strcpy(x.ns.net_name, "TEST");
    x.ns.term = 3;
    std::strcpy(x.ns.owner, "N0AAA");
    const seat_log_ctx ctx{&x.ns, "N0AAA", 1'050'000, 300, 1};
    std::strcpy(x.ev.sender, "N0BBB");
    // The event's term differs from the record's 3 on purpose: ncv_claimed must report 3, so it
    // reads the record, while net_heard takes its sender and edition from the event.
    x.ev.anchor.term = 4;
    x.ev.anchor.edition = 2;
    seat_log_entry claimed{"ncv_claimed", nullptr, 0}, heard{"net_heard", nullptr, 0}, odd{"no_such_log", nullptr, 0};
    seat_old_log(&ctx, &x.ev, &claimed);
    seat_old_log(&ctx, &x.ev, &heard);
    seat_old_log(&ctx, &x.ev, &odd);
    const auto c = log_events_named("ncv_claimed");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(log_event_int(c[0], "term"), 3);
    EXPECT_EQ(log_event_text(c[0], "owner"), "N0AAA");
    const auto h = log_events_named("net_heard");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(log_event_text(h[0], "nc"), "N0BBB");
    EXPECT_EQ(log_event_int(h[0], "edition"), 2);
    // An unknown key is not dropped silently; it leaves a line that carries the key's name.
    const auto u = log_events_named("seat_log_unknown");
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(log_event_text(u[0], "name"), "no_such_log");
}

}  // namespace
