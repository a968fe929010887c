// The cancel decision table: facts about a cancel's target into a plan, row by row, and a relay
// requester's abort releasing our volunteer place.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "daemon/loop/event_loop.h"
#include "daemon/rxsessions/own_cancel.h"
#include "daemon/relay/relay_state.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/outbox.h"
#include "tests/daemon/rxsessions/rx_test_util.h"

namespace {

enum : uint8_t {
    IDLE = MAC_STATE_IDLE,
    RX = MAC_STATE_RX_TRANSMISSION,
    TX = MAC_STATE_TX_TRANSMISSION,
    WAIT = MAC_STATE_WAIT_REPLY,
    RELAY = MAC_STATE_RELAY,
};

struct Case {
    const char *what;
    own_cancel_facts f;
    const char *row;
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

TEST(OwnCancelDecide, EveryCaseGetsItsPlan) {
    std::set<std::string> rows_seen;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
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
        rows_seen.insert(p.row_name);
    }
    // Every row of the table decides at least one case.
    for (int i = 0; i < own_cancel_row_count(); i++) EXPECT_TRUE(rows_seen.count(own_cancel_row_name(i))) << i;
    EXPECT_EQ(own_cancel_row_name(own_cancel_row_count()), nullptr);
}

TEST(OwnCancelDecide, NoFactsGiveAnEmptyPlan) {
    own_cancel_plan p{};
    p.verdict = 7;
    own_cancel_decide(&p, nullptr);
    EXPECT_EQ(p.verdict, 0);
    EXPECT_EQ(p.cut, 0);
    EXPECT_EQ(p.move_mac, 0);
    EXPECT_STREQ(p.row_name, "");
}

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

// A volunteer place for requester A1AAA's message 0x1234.
void take_place(event_loop *loop, bool transfer) {
    relay_volunteer &v = relay_engine_of(loop)->volunteer;
    v = relay_volunteer{};
    v.active = true;
    v.crc16 = 0x1234;
    std::strcpy(v.requester, "A1AAA");
    std::strcpy(v.dest, "C1CCC");
    v.transfer = transfer;
}

TEST(OwnCancelAbortHeard, RequesterAbortReleasesOnlyItsOwnPlaceBeforeTheTransfer) {
    RxLoop st;
    ASSERT_NE(st.rx(), nullptr);
    // A send queue whose custody of A1AAA's mail 0x1234 is being considered.
    const std::unique_ptr<sendq, void (*)(sendq *)> sq(sendq_create(st.loop), sendq_destroy);
    ASSERT_NE(sq, nullptr);
    sendq_install_executor(sq.get());
    sendq_custody_consideration &cms = sq->mail.custody.cms;
    const relay_volunteer &v = relay_engine_of(st.loop)->volunteer;

    const struct {
        const char *what, *requester;
        uint16_t crc;
        bool transfer, released, ceded;
    } rows[] = {
        {"another requester", "D1DDD", 0x1234, false, false, false},
        {"another message", "A1AAA", 0x4321, false, false, false},
        {"a transfer already runs", "A1AAA", 0x1234, true, false, true},
        {"empty callsign", "", 0x1234, false, false, false},
        {"CRC 0", "A1AAA", 0, false, false, false},
        {"our requester, same message", "a1aaa", 0x1234, false, true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        take_place(st.loop, r.transfer);
        cms = sendq_custody_consideration{};
        cms.active = true;
        cms.crc16 = 0x1234;
        std::strcpy(cms.orig, "A1AAA");
        LogSince log;
        rx_relay_abort_heard(st.loop, r.requester, r.crc);
        EXPECT_EQ(!v.active, r.released);
        EXPECT_EQ(!cms.active, r.ceded);
        if (r.released) {
            EXPECT_TRUE(log.has({"requester_aborted"})) << log.dump();
        }
    }
}

}  // namespace
