// The cancel decision table: facts about a cancel's target into a plan, row by row.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "daemon/loop/event_loop.h"
#include "daemon/rxsessions/own_cancel.h"
#include "daemon/stationdb/outbox.h"

namespace {

// Short names for the MAC states, so that a case fits on two lines of the table. The uint8_t base
// keeps them the same width as the plain 0 and 1 flags they share the columns with.
enum : uint8_t {
    IDLE = MAC_STATE_IDLE,
    RX = MAC_STATE_RX_TRANSMISSION,
    TX = MAC_STATE_TX_TRANSMISSION,
    WAIT = MAC_STATE_WAIT_REPLY,
    RELAY = MAC_STATE_RELAY,
};

// One case: the facts put in, the table row that has to decide, and the whole plan expected back.
// The initialisers are positional, so a new field in the middle shifts the later numbers and can
// still compile. "graceful while transmitting" reads: verdict 1, cut, clear the exchange, leave
// the relay, cancel the row and make it a draft, announce with a reply, move the MAC to IDLE.
struct Case {
    const char *what;
    own_cancel_facts f;
    // Checked as well as the plan, because different rows can give equal plans: the OC-1, OC-8 and
    // waiting OC-5 cases all expect nine zeros, and just the name tells them apart.
    const char *row;
    // new_mac counts when move is 1; the cases without a move expect 0 there. Verdict 2 belongs to
    // the one case where another station already has the row.
    uint8_t verdict, cut, clear, cancel_relay, cancel_row, to_draft, announce, move, new_mac;
};

// Facts: mac, any, emergency, graceful, exchange, ask_pending, relay_unbound, relay_bound,
// request_unkeyed, queued, row.
const Case kCases[] = {
    {"emergency without our exchange does nothing", {TX, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, "OC-1",
     0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"emergency keeps a reception running", {RX, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1}, "OC-2",
     1, 0, 1, 0, 0, 1, 0, 1, RX},
    {"emergency elsewhere goes idle, a finished row stays", {WAIT, 0, 1, 0, 1, 0, 0, 0, 0, 0, 3}, "OC-2",
     1, 0, 1, 0, 0, 0, 0, 1, IDLE},
    {"graceful while transmitting tells the partner", {TX, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}, "OC-3",
     1, 1, 1, 0, 1, 1, OC_ANNOUNCE_REPLY, 1, IDLE},
    {"graceful hand-off with a pending ask: after the request", {TX, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1}, "OC-3",
     1, 1, 1, 1, 1, 1, OC_ANNOUNCE_AFTER_REQUEST, 1, IDLE},
    {"graceful with a pending ask and no relay: no announce", {TX, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1}, "OC-3",
     1, 1, 1, 0, 1, 1, 0, 1, IDLE},
    {"hard while transmitting cuts without a word", {TX, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "OC-3",
     1, 1, 1, 0, 1, 1, 0, 1, IDLE},
    {"waiting for the reply goes idle", {WAIT, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}, "OC-4",
     1, 0, 1, 0, 1, 1, OC_ANNOUNCE_REPLY, 1, IDLE},
    {"a bound relay hand-off keeps the RELAY state", {RELAY, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "OC-4",
     1, 0, 1, 1, 1, 1, 0, 0, 0},
    {"an unbound relay hand-off goes idle", {RELAY, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}, "OC-4",
     1, 0, 1, 1, 1, 1, 0, 1, IDLE},
    {"anything of ours while idle cuts", {IDLE, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1}, "OC-4",
     1, 1, 1, 0, 1, 1, OC_ANNOUNCE_REPLY, 0, 0},
    {"nothing of ours, idle: cut the queue", {IDLE, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "OC-5",
     0, 1, 0, 0, 0, 0, 0, 0, 0},
    {"nothing of ours while waiting: nothing", {WAIT, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "OC-5",
     0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"a row another station has is too late", {IDLE, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2}, "OC-6",
     2, 0, 0, 0, 0, 0, 0, 0, 0},
    {"a row still to send becomes draft", {TX, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, "OC-7",
     1, 0, 0, 0, 1, 1, 0, 0, 0},
    {"a draft or failed row: nothing", {IDLE, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3}, "OC-8",
     0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"no such row: nothing", {IDLE, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "OC-8",
     0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"the queued broadcast is cut up to itself", {TX, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1}, "OC-9",
     1, 1, 0, 0, 1, 1, 0, 0, 0},
    {"our unbound relay request, graceful", {RELAY, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1}, "OC-9",
     1, 0, 0, 1, 1, 1, OC_ANNOUNCE_AFTER_REQUEST, 1, IDLE},
    {"our bound relay request, hard", {RELAY, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}, "OC-9",
     1, 0, 0, 1, 1, 1, 0, 0, 0},
    {"a relay request whose row is sent is still ours to stop", {IDLE, 1, 0, 1, 0, 0, 1, 0, 0, 0, 2}, "OC-9",
     1, 1, 0, 1, 1, 0, OC_ANNOUNCE_AFTER_REQUEST, 0, 0},
};

// Feeds each case to the decision by itself: no loop, queue or database takes part, so a failure
// here points at the table or at a wrong expectation.
TEST(OwnCancelDecide, EveryCaseGetsItsPlan) {
    std::set<std::string> rows_seen;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // A fresh zeroed plan for each case, so that nothing an earlier case set can pass for this
        // one's result.
        own_cancel_plan p{};
        own_cancel_decide(&p, &c.f);
        EXPECT_STREQ(p.row_name, c.row);
        EXPECT_EQ(p.verdict, c.verdict);
        EXPECT_EQ(p.cut, c.cut);
        EXPECT_EQ(p.clear_exchange, c.clear);
        EXPECT_EQ(p.cancel_relay, c.cancel_relay);
        EXPECT_EQ(p.cancel_row, c.cancel_row);
        EXPECT_EQ(p.to_draft, c.to_draft);
        EXPECT_EQ(p.announce, c.announce);
        EXPECT_EQ(p.move_mac, c.move);
        EXPECT_EQ(p.new_mac, c.new_mac);
        // Collects which rows have decided something; the check after the loop then fails for a
        // row added to the decision table without a case here.
        rows_seen.insert(p.row_name);
    }
    // Every row of the table decides at least one case.
    for (int i = 0; i < own_cancel_row_count(); i++) EXPECT_TRUE(rows_seen.count(own_cancel_row_name(i))) << i;
    // The index one past the end gives null instead of reading beyond the table.
    EXPECT_EQ(own_cancel_row_name(own_cancel_row_count()), nullptr);
}

// A null facts pointer is allowed and has to leave a plan that does nothing.
TEST(OwnCancelDecide, NoFactsGiveAnEmptyPlan) {
    own_cancel_plan p{};
    // A value the decision has to overwrite: it shows that the plan is reset, not merely left as
    // the caller had it.
    p.verdict = 7;
    own_cancel_decide(&p, nullptr);
    EXPECT_EQ(p.verdict, 0);
    EXPECT_EQ(p.cut, 0);
    EXPECT_EQ(p.move_mac, 0);
    // An empty name, not a null pointer: EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(p.row_name, "");
}

// Sorts the stored outbox states into the classes the cancel rows speak of: still to send, already
// with another station, and everything else. The bare 42 checks that a number outside the named
// states falls into OC_ROW_OTHER.
TEST(OwnCancelDecide, OutboxStatesSortIntoClasses) {
    const struct {
        int32_t state;
        uint8_t cls;
    } rows[] = {{OUTBOX_PENDING, OC_ROW_TO_SEND},    {OUTBOX_AIRING, OC_ROW_TO_SEND},
                {OUTBOX_DEFERRED, OC_ROW_TO_SEND},   {OUTBOX_SENT, OC_ROW_WITH_PEER},
                {OUTBOX_DEPOSITED, OC_ROW_WITH_PEER}, {OUTBOX_TRANSFERRED, OC_ROW_WITH_PEER},
                {OUTBOX_HELD, OC_ROW_WITH_PEER},     {OUTBOX_DRAFT, OC_ROW_OTHER},
                {OUTBOX_FAILED, OC_ROW_OTHER},       {OUTBOX_EXPIRED, OC_ROW_OTHER},
                {42, OC_ROW_OTHER}};
    for (const auto &r : rows) EXPECT_EQ(own_cancel_row_class_of(r.state), r.cls) << r.state;
}

}  // namespace
