/*
 * Drives the send queue through a real event loop that the test thread pumps by hand, from handing
 * in a send to the MAC being offered it. A submit writes the outbox row at once and posts a
 * message; pump() lets the queue take that message and runs a gatekeeper pass after each one, and
 * run_pass() runs one more. Most checks read the logged events, the outbox rows and the copies of
 * offered sends the fixture keeps. Time is moved with advance_ms, so limits can be tested to the
 * millisecond, and a test that needs several sends queued together sets the inhibit before it
 * pumps.
 */
#include "daemon/sendqueue/send_queue.h"
#include "daemon/air/send_submit.h"

#include <gtest/gtest.h>

#include <memory>

#include <thread>

#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/send_gate.h"
#include "daemon/nets/net_state.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

std::string mail_to(const char *to, const std::string &text) {
    payload_mail_record m{};
    m.version = 2;
    m.to_count = 1;
    callsign_compress(to, m.to[0]);
    m.body = reinterpret_cast<const uint8_t *>(text.data());
    m.body_len = uint32_t(text.size());
    std::string out(text.size() + 64, '\0');
    // The encoder returns the encoded length, and the 64 spare bytes leave room for what it adds
    // to the text. EXPECT is used because ASSERT cannot return from a function that has a result;
    // a failed encode then yields an empty string.
    int n = payload_mail_encode(&m, reinterpret_cast<uint8_t *>(out.data()), out.size());
    EXPECT_GT(n, 0);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

TEST_F(SendqTest, SubmitInsertsPendingRowAndQueues) {
    int64_t id = submit("K1ABC", "hello there", PAYLOAD_KIND_TEXT, true, 77);
    ASSERT_GT(id, 0);
    EXPECT_EQ(row_state(id), OUTBOX_PENDING);
    set_inhibit(true);  // keep it queued
    pump();
    EXPECT_TRUE(ev_seen("tx_send_queued",
                                {{"id", std::to_string(id)}, {"depth", "1"}, {"corr_id", "77"}}));
    EXPECT_EQ(depth(), 1u);

    // Each of these calls has one bad argument and is refused before a row is written, which is
    // why the outbox still counts only the first send at the end.
    const uint8_t b[] = {1};
    EXPECT_EQ(air_submit_operator_send(loop, "K1ABC", b, 1, 0, 0, 0, nullptr), -1);  // kind 0
    EXPECT_EQ(air_submit_operator_send(loop, "K1ABC", b, 0, 0, 0, 1, nullptr), -1);  // length 0
    EXPECT_EQ(air_submit_operator_send(loop, "K1ABC", nullptr, 1, 0, 0, 1, nullptr), -1);
    EXPECT_EQ(air_submit_operator_send(nullptr, "K1ABC", b, 1, 0, 0, 1, nullptr), -1);
    const char *why = nullptr;
    EXPECT_EQ(air_submit_operator_send_id(loop, "K1ABC", b, 0, 0, 0, 1, nullptr, nullptr, &why), -1);
    EXPECT_STREQ(why, "refused");
    EXPECT_EQ(station_manager_outbox_count(sm, -1), 1);
}

// A row that carries the mail server's mail to its addressee keeps its delivery's corr id when
// it is queued without one (a retry of the row), so the send is still known as that delivery;
// a slot that has run out, or holds another row, gives none.
TEST_F(SendqTest, ARowQueuedAgainKeepsItsLiveDeliveryCorrId) {
    set_inhibit(true);  // keep them queued
    struct Case {
        const char *what;
        int64_t expires_in_ms;
        bool other_row;
        uint32_t want;
    } cases[] = {{"live slot", 60000, false, 0x4D000042u},
                 {"run out", -1, false, 0},
                 {"another row's slot", 60000, true, 0}};
    for (const Case &c : cases) {
        const int64_t id = submit("K1ABC", std::string("delivered mail, ") + c.what, PAYLOAD_KIND_TEXT, false, 0);
        ASSERT_GT(id, 0) << c.what;
        // The slot is filled after the submit, because it must name the new row's id, and before
        // the pump, because the corr id is looked up when the queue takes the message. Starting
        // from an empty record keeps the previous case out.
        sendq_custody_delivery &d = sq->mail.pickup.deliveries[0];
        d = sendq_custody_delivery{};
        d.used = true;
        d.tag = 0x4D000042u;
        std::strcpy(d.target, "K1ABC");
        // Adding 100 names a row that does not exist in this test, so the live slot belongs to
        // something other than the send being queued.
        d.tx_id = c.other_row ? id + 100 : id;
        // An offset of -1 puts the expiry one millisecond in the past, while 60000 leaves the slot
        // live for a minute.
        d.expires_ms = uint64_t(int64_t(platform_time_ms()) + c.expires_in_ms);
        pump();
        EXPECT_TRUE(ev_seen("tx_send_queued", {{"id", std::to_string(id)}, {"corr_id", std::to_string(c.want)}}))
            << c.what << ": " << ev_last("tx_send_queued");
    }
    sq->mail.pickup.deliveries[0] = sendq_custody_delivery{};
}

// The loop has one send queue: it is found while installed, owns the send-side messages (a
// refusal among them), and a second record neither takes them nor clears them when it goes.
TEST_F(SendqTest, TheLoopHasOneSendQueueWhileItIsInstalled) {
    EXPECT_EQ(sendq_of_loop(loop), sq);
    // Creating a second record is allowed; only installing it is refused. Uninstalling it
    // afterwards must be harmless to the first, which still has to be found and still own its
    // handlers.
    sendq *other = sendq_create(loop);
    ASSERT_NE(other, nullptr);
    sendq_install(other);
    EXPECT_EQ(ev_count("sendq_install_refused"), 1u);
    EXPECT_EQ(sendq_of_loop(loop), sq);
    sendq_uninstall(other);
    sendq_destroy(other);
    EXPECT_EQ(sendq_of_loop(loop), sq);
    for (uint32_t type : {LOOP_MSG_TX_CANCEL, LOOP_MSG_TX_ABORT, LOOP_MSG_TX_REFUSED})
        EXPECT_TRUE(event_loop_has_handler(loop, type)) << loop_msg_type_name(type);
    sendq_uninstall(sq);
    EXPECT_EQ(sendq_of_loop(loop), nullptr);
    EXPECT_FALSE(event_loop_has_handler(loop, LOOP_MSG_TX_REFUSED));
    // A client's send and the end of a burst are the MAC's: they stay while the send queue is away.
    for (uint32_t type : {LOOP_MSG_CLIENT_SEND, LOOP_MSG_BURST_DONE})
        EXPECT_TRUE(event_loop_has_handler(loop, type)) << loop_msg_type_name(type);
    // Installing the same record again brings back both the lookup and the handlers, and leaves
    // the queue as SetUp did for TearDown to take down.
    sendq_install(sq);
    EXPECT_EQ(sendq_of_loop(loop), sq);
    EXPECT_TRUE(event_loop_has_handler(loop, LOOP_MSG_TX_REFUSED));
}

// The queue takes 16 sends, those still on their way to it counted: the seventeenth is refused
// when it is handed in, and leaves no row behind; once one has gone, a new one is taken.
TEST_F(SendqTest, SeventeenthSendIsRefusedWhenHandedIn) {
    set_inhibit(true);
    std::vector<int64_t> ids;
    // None of these has been pumped, so all sixteen are still messages on their way when the next
    // send is refused.
    for (int i = 0; i < 16; i++) ids.push_back(submit("K1ABC", "m" + std::to_string(i), 1, true, 100 + i));
    for (int64_t id : ids) EXPECT_GT(id, 0);
    const uint8_t b[] = {'x'};
    // Before the loop has taken any of them, and after.
    EXPECT_EQ(air_submit_operator_send(loop, "K1ABC", b, 1, 0, 116, 1, nullptr), SEND_QUEUE_FULL);
    pump();
    EXPECT_EQ(depth(), 16u);
    EXPECT_EQ(air_submit_client_send(loop, "K1ABC", b, 1, 0, 117, 1, nullptr), SEND_QUEUE_FULL);
    // Offering an existing outbox row again meets the same limit as a new send, and its refusal
    // leaves the row pending.
    EXPECT_EQ(air_submit_outbox_pending(loop, ids[0], "K1ABC", 0, b, 1, 1), SEND_QUEUE_FULL);
    EXPECT_TRUE(ev_seen("tx_send_queue_full", {{"cap", "16"}}));
    EXPECT_EQ(station_manager_outbox_count(sm, -1), 16);
    EXPECT_EQ(row_state(ids[15]), OUTBOX_PENDING);
    // Dropping one leaves fifteen, so the next submit is accepted and the depth returns to
    // sixteen.
    ASSERT_EQ(air_send_queue_drop(loop, uint32_t(ids[3])), 1);
    EXPECT_GT(submit("K1ABC", "again", 1, true, 118), 0);
    pump();
    EXPECT_EQ(depth(), 16u);
}

TEST_F(SendqTest, QueueCommandsListDropAndEdit) {
    set_inhibit(true);
    int64_t a = submit("K1ABC", mail_to("K1ABC", "first"), PAYLOAD_KIND_MAIL);
    int64_t b = submit(nullptr, "second", PAYLOAD_KIND_TEXT);
    pump();
    std::vector<std::string> seen;
    air_send_queue_foreach(
        loop,
        [](void *u, uint32_t id, const char *dst, uint64_t, const uint8_t *, uint32_t len) {
            static_cast<std::vector<std::string> *>(u)->push_back(std::to_string(id) + ":" + dst + ":" +
                                                                  std::to_string(len));
        },
        &seen);
    ASSERT_EQ(seen.size(), 2u);
    // A send without a destination is listed under the broadcast call 0CQCQCQ, and "second" is six
    // bytes long. It comes after the first submit, so the listing follows queue order.
    EXPECT_EQ(seen[1], std::to_string(b) + ":0CQCQCQ:6");

    const uint8_t text[] = {'n', 'e', 'w'};
    // Editing replaces the body and turns the mail into plain text, while the id stays and a null
    // destination keeps the old one. An unknown id or an empty body is refused.
    ASSERT_TRUE(air_send_queue_edit(loop, uint32_t(a), nullptr, text, 3));
    EXPECT_FALSE(air_send_queue_edit(loop, 9999, nullptr, text, 3));
    EXPECT_FALSE(air_send_queue_edit(loop, uint32_t(a), nullptr, text, 0));
    send_request *head = air_client_send_queue(loop)->items.front();
    EXPECT_EQ(head->kind, uint32_t(PAYLOAD_KIND_TEXT));
    EXPECT_EQ(head->id, uint32_t(a));
    EXPECT_STREQ(head->dst_call, "K1ABC");
    EXPECT_EQ(head->body_len, 3u);

    EXPECT_EQ(air_send_queue_drop(loop, uint32_t(b)), 1);
    EXPECT_EQ(air_send_queue_drop(loop, uint32_t(b)), 0);
    EXPECT_EQ(depth(), 1u);
    EXPECT_EQ(row_state(b), OUTBOX_PENDING);  // the row is not touched
}

TEST_F(SendqTest, InhibitHoldsWithOneHoldLineAndHeadChangeEndsIt) {
    set_inhibit(true);
    int64_t a = submit("K1ABC", "one");
    int64_t b = submit("K2ABC", "two");
    pump();
    // Several passes have now met the same hold with the same head, but the begin line is logged
    // once: it marks the start of a hold, not each pass.
    run_pass();
    EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", "SQG-5"}, {"gate", "tx_inhibit"}}));
    EXPECT_EQ(ev_count("tx_send_queue_hold"), 1u);
    EXPECT_TRUE(ev_seen("tx_send_queue_hold",
                                {{"gate", "tx_inhibit"}, {"state", "begin"}, {"head_id", std::to_string(a)}}));
    // Dropping the head ends its hold line even though the inhibit is still on, and the next send
    // opens a hold of its own.
    air_send_queue_drop(loop, uint32_t(a));
    run_pass();
    EXPECT_TRUE(ev_seen("tx_send_queue_hold", {{"state", "end"}, {"then", "head_changed"}}));
    EXPECT_TRUE(ev_seen("tx_send_queue_hold", {{"state", "begin"}, {"head_id", std::to_string(b)}}));
    EXPECT_EQ(mac.routed, 0);
}

TEST_F(SendqTest, BlockedWarningAtMostEvery30s) {
    set_inhibit(true);
    submit("K1ABC", "one");
    pump();
    EXPECT_EQ(ev_count("tx_send_queue_blocked"), 1u);
    // The first warning came in the pump's pass. At 29999 ms a second one is still held back, and
    // the one extra millisecond below allows it.
    advance_ms(29999);
    run_pass();
    EXPECT_EQ(ev_count("tx_send_queue_blocked"), 1u);
    advance_ms(1);
    run_pass();
    EXPECT_EQ(ev_count("tx_send_queue_blocked"), 2u);
    EXPECT_TRUE(ev_seen("tx_send_queue_blocked", {{"gate", "tx_inhibit"}, {"mac", "IDLE"}}));
}

TEST_F(SendqTest, FreshOperatorSendWaitsItsReleaseThenGoes) {
    int64_t id = submit("K1ABC", "hello");
    pump();
    ASSERT_TRUE(ev_seen("drain_release_draw", {{"why", "fresh_submit"}}));
    const std::string draw = ev_last("drain_release_draw");
    const long hold = std::stol(log_event_field(draw, "hold_ms"));
    // The draw starts from the 350 ms base of a fresh submit and stays below 350 + 12 * 450 = 5750
    // ms. Even the shortest one is longer than the 200 ms tick, so the pump's own pass cannot let
    // the send go.
    EXPECT_GE(hold, 350);
    EXPECT_LT(hold, 350 + 12 * 450);
    EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", "SQG-18"}, {"gate", "release_slot"}}));
    EXPECT_EQ(mac.routed, 0);
    advance_ms(uint64_t(hold) - 150);  // within the tick: it goes, woken at the release end
    run_pass();
    EXPECT_EQ(mac.routed, 1);
    EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", "SQG-24"}, {"gate", "released"}}));
    EXPECT_EQ(row_state(id), OUTBOX_AIRING);
    EXPECT_TRUE(status_seen(id, "airing"));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]->id, uint32_t(id));
}

// Only an operator's fresh send draws a release wait. This one goes through the client submit, so
// the pass inside pump already offers it to the MAC.
TEST_F(SendqTest, ServiceSendDoesNotDrawAndLeavesAtOnce) {
    submit("K1ABC", "hello", 1, false);
    pump();
    EXPECT_EQ(ev_count("drain_release_draw"), 0u);
    EXPECT_EQ(mac.routed, 1);
}

TEST_F(SendqTest, AgedAfterMoreThan120s) {
    // The limit is strict: a send that waited exactly 120000 ms is not reported, one that waited a
    // millisecond more is. The log is cleared each round so that the count belongs to one wait.
    for (uint64_t wait : {120000ull, 120001ull}) {
        log_events_clear();
        set_inhibit(true);
        submit("K1ABC", "x", 1, false);
        pump();
        advance_ms(wait);
        set_inhibit(false);
        run_pass();
        EXPECT_EQ(ev_count("tx_send_queue_aged"), wait > 120000 ? 1u : 0u) << wait;
    }
}

// While pacing is shut, a body of 160 bytes may still leave and one of 161 may not. The shorter
// send overtakes the longer one, which stays queued, so a held head does not block what is behind
// it.
TEST_F(SendqTest, PacingCapPopsShortBurstSizesOnly) {
    shut_pacing(true);
    submit(nullptr, std::string(161, 'b'), 1, false);
    pump();
    EXPECT_EQ(mac.routed, 0);
    EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", "SQG-22"}, {"gate", "bulk_pacing"}}));
    EXPECT_EQ(ev_count("tx_pace_hold"), 1u);
    submit(nullptr, std::string(160, 'a'), 1, false);
    pump();
    ASSERT_EQ(mac.routed, 1);
    EXPECT_EQ(taken[0]->body_len, 160u);
    EXPECT_EQ(depth(), 1u);
}

TEST_F(SendqTest, BusyPeerIsSkippedForTheNextSend) {
    overhear_busy_peer("K1ABC");
    // Both sends have to be in the queue before a pass may pick one, otherwise the first pass
    // would see the busy peer's send alone.
    set_inhibit(true);
    submit("K1ABC", "to the busy one", 1, false);
    submit("K2ABC", "to the free one", 1, false);
    pump();
    set_inhibit(false);
    run_pass();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_STREQ(taken[0]->dst_call, "K2ABC");
    // Only the busy peer's send is left now, so the pass finds nothing it can take and ends on row
    // 23 instead of offering it.
    run_pass();
    EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", "SQG-23"}, {"gate", "peer_busy"}}));
}

TEST_F(SendqTest, ThreeMailsToOneStationLeaveAsOneBundle) {
    // Without the inhibit, the pass after the first message would send that mail alone, before the
    // others could join it.
    set_inhibit(true);
    int64_t a = submit("K1ABC", mail_to("K1ABC", "one"), PAYLOAD_KIND_MAIL, false);
    int64_t b = submit("K1ABC", mail_to("K1ABC", "two"), PAYLOAD_KIND_MAIL, false);
    submit("K2ABC", mail_to("K2ABC", "other"), PAYLOAD_KIND_MAIL, false);
    int64_t c = submit("K1ABC", mail_to("K1ABC", "three"), PAYLOAD_KIND_MAIL, false);
    pump();
    set_inhibit(false);
    run_pass();
    ASSERT_EQ(taken.size(), 1u);
    send_request *bundle = taken[0];
    EXPECT_EQ(bundle->kind, uint32_t(PAYLOAD_KIND_MAIL_BUNDLE));
    EXPECT_EQ(bundle->id, uint32_t(a));
    // The bundle keeps the head's id as its own and lists only the mails that joined it. Three
    // mails therefore give a count of 2, while decoding the body gives 3. The mail to K2ABC in
    // between does not stop the third from joining.
    ASSERT_EQ(bundle->bundle_count, 2);
    EXPECT_EQ(bundle->bundle_ids[0], uint32_t(b));
    EXPECT_EQ(bundle->bundle_ids[1], uint32_t(c));
    const uint8_t *mails[8];
    size_t lens[8];
    EXPECT_EQ(payload_mail_bundle_decode(send_request_body(bundle), bundle->body_len, mails, lens, 8), 3);
    EXPECT_TRUE(ev_seen("tx_mail_bundled", {{"to", "K1ABC"}, {"mails", "3"}}));
    EXPECT_EQ(depth(), 1u);  // the mail to another station waits
    // The members follow the head's row.
    EXPECT_EQ(row_state(b), OUTBOX_AIRING);
}

// With a 5600-byte broadcast mail at the head, the 10-byte one behind it does not join: the head
// goes out with its kind unchanged and no bundle is logged.
TEST_F(SendqTest, LargeBroadcastMailLeavesAlone) {
    set_inhibit(true);
    submit(nullptr, std::string(5600, 'm'), PAYLOAD_KIND_MAIL, false);
    submit(nullptr, std::string(10, 'n'), PAYLOAD_KIND_MAIL, false);
    pump();
    set_inhibit(false);
    run_pass();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]->kind, uint32_t(PAYLOAD_KIND_MAIL));
    EXPECT_EQ(ev_count("tx_mail_bundled"), 0u);
}

TEST_F(SendqTest, ClearingFailsQueuedRows) {
    set_inhibit(true);
    int64_t a = submit("K1ABC", "one");
    int64_t b = submit(nullptr, "two");
    pump();
    // The cancel travels through the main queue like any other message, so nothing is dropped
    // until the pump dispatches it. Unlike dropping a single send, it also marks the rows as
    // failed, with a reason that reaches the status listener.
    loop_message cancel{LOOP_MSG_TX_CANCEL, nullptr, 0, 0};
    ASSERT_EQ(event_loop_post(loop, &cancel), 0);
    pump();
    EXPECT_EQ(depth(), 0u);
    std::string error;
    EXPECT_EQ(row_state(a, &error), OUTBOX_FAILED);
    EXPECT_EQ(error, "operator-canceled");
    EXPECT_EQ(row_state(b), OUTBOX_FAILED);
    EXPECT_TRUE(status_seen(uint64_t(b), "failed", "operator-canceled"));
    EXPECT_EQ(ev_count("tx_cancel_requested"), 1u);
    EXPECT_TRUE(ev_seen("tx_canceled", {{"dropped", "2"}}));
}

TEST_F(SendqTest, SendTheMacDoesNotTakeWaitsAgainAtTheHead) {
    // The fixture's decision table now answers a client send with no action and an unchanged
    // state, so the MAC is offered the send but does not take it.
    mac.take_sends = false;
    int64_t id = submit("K1ABC", "hello", 1, false);
    pump();
    mac_drain_client_sends(loop, nullptr);
    ASSERT_GE(mac.routed, 1);
    EXPECT_TRUE(ev_seen("tx_send_queue_not_consumed", {{"corr_id", "0"}}));
    // The refused send must be back in the queue and no longer pending. Its row and status return
    // to queued, so it is neither lost nor shown as airing.
    EXPECT_EQ(sq->pending, nullptr);
    EXPECT_EQ(depth(), 1u);
    EXPECT_EQ(row_state(id), OUTBOX_PENDING);
    EXPECT_TRUE(status_seen(id, "queued"));
    // It does not bounce straight back: a release wait comes first. A release that ends within the
    // pass's tick offers the send again at once, timed for the release's end (the draw is seeded
    // by the clock, so both happen); never at the time of the refusal.
    mac_drain_client_sends(loop, nullptr);
    EXPECT_TRUE(ev_seen("drain_release_draw", {{"why", "not_consumed"}}));
    const int64_t hold = log_event_int(ev_last("drain_release_draw"), "hold_ms");
    ASSERT_GE(hold, 150);
    const std::vector<uint64_t> offers = refused_offer_times();
    // Each offer to the MAC was refused and logged, so the two counts must agree before the times
    // are compared.
    ASSERT_EQ(offers.size(), size_t(mac.routed));
    const uint64_t refused_at = offers.front();
    for (size_t i = 1; i < offers.size(); i++)
        EXPECT_GE(offers[i], refused_at + 150) << "offer " << i << " hold_ms=" << hold;
    // A release longer than the 200 ms tick cannot end within a pass while the clock stands still,
    // so there is one offer only. With a hold of 150 ms a second offer is possible.
    if (hold > 200) {
        EXPECT_EQ(mac.routed, 1) << "hold_ms=" << hold;
    }
}

}  // namespace

namespace {

TEST_F(SendqTest, HoldArmsTheReleaseWhichIsDrawnWhenTheHoldClears) {
    submit("K1ABC", "x", 1, false);
    // The state is changed before the pump, so the very first pass already finds the MAC receiving
    // and the send cannot slip out.
    event_loop_swap_mac_state(loop, MAC_STATE_RX_TRANSMISSION);
    pump();
    EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", "SQG-1"}, {"gate", "mac_state"}}));
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    // At exactly 2000 ms the arming still counts and the release is drawn; one millisecond more
    // and it is dropped, as StaleArmingIsDroppedWithoutADraw checks.
    advance_ms(2000);
    run_pass();
    EXPECT_TRUE(ev_seen("drain_release_draw", {{"why", "rx_session"}}));
    // The drawn release holds the send, unless the draw is its first slot: 150 ms ends within this
    // pass's 200 ms tick, and the send goes at once. The draw's seed is the clock, so both happen.
    const int64_t hold = log_event_int(ev_last("drain_release_draw"), "hold_ms");
    ASSERT_GE(hold, 150);
    EXPECT_EQ(mac.routed, hold > 200 ? 0 : 1) << "hold_ms=" << hold;
}

// The station's net calling the roll holds the queue; the send goes once the hold is over.
TEST_F(SendqTest, TheNetsRollCallHoldsTheQueueUntilItEnds) {
    TestNets net;
    net_state_init(net.get());
    net->own_number = 2;
    net->roll_hold_until = platform_time_ms() + 5000;
    nets_attach(loop, net.rec);
    submit("K1ABC", "x", 1, false);
    pump();
    EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", "SQG-12"}, {"gate", "net_roll_hold"}}));
    EXPECT_EQ(mac.routed, 0);
    // This leaves 200 ms of the 5000 ms roll hold, and the send must still not have gone.
    advance_ms(4800);
    run_pass();
    EXPECT_EQ(mac.routed, 0);
    // Over: the queue draws its release as after any hold and then sends.
    for (int i = 0; i < 60 && mac.routed == 0; i++) {
        advance_ms(200);
        run_pass();
    }
    EXPECT_EQ(mac.routed, 1);
    // The net is a local of this test, while the loop lives on until TearDown, so it is detached
    // before it goes out of scope.
    nets_attach(loop, nullptr);
}

TEST_F(SendqTest, StaleArmingIsDroppedWithoutADraw) {
    submit("K1ABC", "x", 1, false);
    event_loop_swap_mac_state(loop, MAC_STATE_RX_TRANSMISSION);
    pump();
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    // One millisecond past the 2000 ms limit, the reception is too old to call for a release wait,
    // and the send goes in this pass.
    advance_ms(2001);
    run_pass();
    EXPECT_EQ(ev_count("drain_release_draw"), 0u);
    EXPECT_EQ(mac.routed, 1);
}

TEST_F(SendqTest, BulkRegionHoldsLongSendsAndLogsOnce) {
    hold_bulk_lane(true);
    submit("K1ABC", std::string(300, 'x'), 1, false);
    pump();
    // A second pass meets the same busy lane, yet the hold is logged once. When the lane is
    // released below, the next pass sends at once, without a release wait.
    run_pass();
    EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", "SQG-20"}, {"gate", "bulk_region"}}));
    EXPECT_EQ(ev_count("tx_bulk_region_hold"), 1u);
    EXPECT_TRUE(ev_seen("tx_bulk_region_hold", {{"why", "busy"}}));
    hold_bulk_lane(false);
    run_pass();
    EXPECT_EQ(mac.routed, 1);
}

}  // namespace
