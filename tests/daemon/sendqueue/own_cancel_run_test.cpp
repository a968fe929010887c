// The operator's cancel (loop message 14) on a real loop, send queue, MAC table and transmitter
// (its audio-thread calls made by the test): where the message is decides what a cancel does.
#include <gtest/gtest.h>

#include "daemon/frames/payload_kind.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/sendqueue/own_cancel_run.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_playback.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

// Puts a real transmitter behind the send queue and records the operator notes that the loop
// emits. The helpers pump the loop before they return, so a test can check the row, the events and
// the MAC state straight after send_now() or cancel().
class OwnCancelTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
        el_control_ops ops{};
        ops.ctx = this;
        // A lambda without captures converts to a plain function pointer, so the fixture has to
        // come in through ctx. The unnamed int is dropped; code and text are joined as
        // "code|text", the form noted() compares with.
        ops.notify = [](void *ctx, int, const char *code, const char *text) {
            static_cast<OwnCancelTest *>(ctx)->notes.push_back(std::string(code) + "|" + text);
        };
        event_loop_set_control_ops(loop, &ops);
    }
    // Where the message stands on return depends on the inhibit: with the queue inhibited it is
    // still queued, otherwise the pump has already started its transmission.
    int64_t send_now(const char *dst, const std::string &body) {
        const int64_t id = submit(dst, body, PAYLOAD_KIND_TEXT, false);
        pump();
        return id;
    }
    // A failed ASSERT here leaves this helper but not the calling test, which goes on with its own
    // checks.
    void cancel(int64_t id, bool graceful) {
        ASSERT_EQ(event_loop_request_tx_abort(loop, id, graceful), 0);
        pump();
    }
    // Compares the whole string, so a change in the wording of a note fails the test as much as a
    // changed code.
    bool noted(const std::string &code_and_text) {
        for (const auto &n : notes)
            if (n == code_and_text) return true;
        return false;
    }
    uint32_t mac() { return event_loop_mac_state(loop); }

    std::vector<std::string> notes;
};

TEST_F(OwnCancelTest, RowOnlyInTheSendQueueLeavesItForDrafts) {
    set_inhibit(true);  // the gatekeeper keeps it queued
    const int64_t id = send_now("K1ABC", "still queued");
    // Proves the row has not left the queue; without this the cancel might meet a transmission and
    // test another path.
    ASSERT_EQ(depth(), 1u);
    cancel(id, true);
    EXPECT_EQ(depth(), 0u);
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_DRAFT);
    EXPECT_EQ(error, "operator-canceled");
    EXPECT_TRUE(status_seen(uint64_t(id), "draft", "operator-canceled"));
    EXPECT_TRUE(ev_seen("tx_abort_requested", {{"id", std::to_string(id)}, {"mode", "graceful"}}));
    // This event does not mean the cancel failed. It says that nothing on the air matched the id,
    // while the queued row was still taken out and turned into a draft.
    EXPECT_TRUE(ev_seen("tx_abort_no_inflight_match", {{"id", std::to_string(id)}}));
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
}

TEST_F(OwnCancelTest, DeferredRowHandedToARelayDropsItsRowsAndSaysItMayArrive) {
    set_inhibit(true);
    // Both rows have a seek record; the first also has a defer record naming the relay. That one
    // record decides whether the operator is warned of a possible delivery.
    const struct {
        const char *what;
        bool deferred_row, may_deliver;
    } rows[] = {{"handed to a relay", true, true}, {"only seeking", false, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Notes and events outlive a pass, so the warning from the first case would otherwise be
        // found again in the second, where it must be absent.
        notes.clear();
        log_events_clear();
        const int64_t id = send_now("K1ABC", std::string("far away ") + r.what);
        // Takes the message out of the send queue but leaves its outbox row, so the cancel has to
        // find it through the relay records instead.
        ASSERT_EQ(air_send_queue_drop(loop, uint32_t(id)), 1);
        // Whatever the note says, a deferred row is what tells a relay has it.
        ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_DEFERRED, "still seeking a relay"));
        const int64_t deadline = int64_t(platform_time_ms()) + 600000;
        if (r.deferred_row) {
            ASSERT_GT(station_manager_relay_pending_defer(sm, 0x5151, "R1LAY", "K1ABC", id, deadline, 0, false, 0, 0),
                      0);
        }
        ASSERT_GT(station_manager_relay_pending_seek(sm, 0x5151, "K1ABC", id, deadline, 0, false, 0, 0), 0);
        cancel(id, true);
        EXPECT_EQ(row_state(id), OUTBOX_DRAFT);
        // The count covers both kinds of record: defer plus seek gives 2 in the first case, the
        // seek alone gives 1 in the second.
        EXPECT_TRUE(ev_seen("tx_aborted", {{"where", "set_aside"},
                                           {"records", r.deferred_row ? "2" : "1"}}));
        relay_pending_row left[8];
        EXPECT_EQ(station_manager_list_relay_pending(sm, left, 8), 0);
        // Comparing with may_deliver checks both directions: the note must appear for the relayed
        // message and must not appear for the one still seeking.
        EXPECT_EQ(noted("cancel_relay_may_deliver|Stopped here. A relay station already had it, so it may still "
                        "be delivered."),
                  r.may_deliver);
    }
}

TEST_F(OwnCancelTest, SentRowIsTooLate) {
    // A message another station acknowledged.
    set_inhibit(true);
    const int64_t id = send_now("K1ABC", "already there");
    ASSERT_EQ(air_send_queue_drop(loop, uint32_t(id)), 1);
    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_SENT, nullptr));
    // Lifts the inhibit before the cancel, so the refusal rests on the row being sent and not on a
    // closed gate.
    set_inhibit(false);
    cancel(id, true);
    EXPECT_TRUE(ev_seen("tx_abort_too_late", {{"id", std::to_string(id)}, {"state", "sent"}}));
    EXPECT_TRUE(noted("cancel_too_late|That message cannot be stopped: it is sent. Another station has it now."));
    EXPECT_EQ(row_state(id), OUTBOX_SENT);
}

TEST_F(OwnCancelTest, GracefulCancelOfOurTransmissionTellsThePartner) {
    const int64_t id = send_now("K1ABC", "hello K1ABC");
    ASSERT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
    // Has to be read before the cancel, which clears the outstanding exchange. It serves the
    // failure message below and is not itself checked.
    const uint16_t crc = air_outstanding(sq->loop)->crc16;
    cancel(id, true);
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
    EXPECT_EQ(sq->airing, nullptr);
    EXPECT_EQ(row_state(id), OUTBOX_DRAFT);
    // Four hex digits hold any 16-bit value, so the text takes 6 characters and a terminator, 7 of
    // the 8 bytes.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", crc);
    EXPECT_EQ(ev_count("tx_abort_announced"), 1u) << hex;
    EXPECT_TRUE(ev_seen("tx_aborted", {{"mode", "graceful"}, {"where", "exchange"}, {"told", "true"},
                                       {"tx_id", std::to_string(id)}}));
}

TEST_F(OwnCancelTest, HardCancelCutsWithoutAWord) {
    const int64_t id = send_now("K1ABC", "hello K1ABC");
    ASSERT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
    // The number of the last burst handed to the transmitter. If it is unchanged after the cancel,
    // no announcement was submitted, which the absence of an event alone would not prove.
    const uint64_t seq = transmitter_last_submit_seq(tx);
    cancel(id, false);
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(ev_count("tx_abort_announced"), 0u);
    EXPECT_TRUE(ev_seen("tx_aborted", {{"mode", "hard"}, {"told", "false"}}));
    EXPECT_EQ(transmitter_last_submit_seq(tx), seq);  // nothing new was queued
    EXPECT_EQ(row_state(id), OUTBOX_DRAFT);
}

TEST_F(OwnCancelTest, EmergencyQueuedBehindIsSpared) {
    // This inhibit sits on the transmitter, not on the send queue: bursts are still accepted and
    // numbered but stay pending, so both can be queued in a known order.
    transmitter_set_inhibit(tx, 1);  // nothing airs while the queue fills
    const int64_t id = send_now("K1ABC", "hello K1ABC");
    const uint64_t ours = transmitter_last_submit_seq(tx);
    ASSERT_GT(ours, 0u);
    tx_chain chain{};
    chain.count = 1;
    const tx_submit_request req{.kind = TX_SUBMIT_EMERG_CHAIN, .channel = 1, .chain = &chain};
    ASSERT_EQ(transmitter_submit(tx, &req), 0);
    const uint64_t emergency = transmitter_last_submit_seq(tx);
    (void)id;
    // Calls the cut directly, without a loop message, so that only the choice of bursts is under
    // test.
    own_cancel_cut(sq, true, 0);
    // The cut reaches up to the burst just before the emergency one: if the emergency has number
    // 2, it runs through burst 1.
    EXPECT_TRUE(ev_seen("tx_abort_spares_emergency", {{"through_burst", std::to_string(emergency - 1)}}));
    uint64_t pending[4];
    ASSERT_EQ(transmitter_emergency_pending(tx, pending, 4), 1);
    EXPECT_EQ(pending[0], emergency);
}

TEST_F(OwnCancelTest, CtsAfterACancelledAskIsAnsweredOnlyWithinItsWatch) {
    // The watch lasts 3000 ms from the cancel, so 2000 falls inside it and 3500 outside.
    for (const uint64_t after : {2000u, 3500u}) {
        SCOPED_TRACE(after);
        log_events_clear();
        const int64_t id = send_now("K1ABC", "ask first " + std::to_string(after));
        ASSERT_TRUE(air_outstanding(sq->loop)->active);
        // Set by hand, so the cancel finds the exchange at its asking stage without a real request
        // and reply.
        air_outstanding(sq->loop)->ask_state = 1;  // the exchange still waits for its CTS
        const uint64_t at = platform_time_ms();
        // The time is passed in, so the watch starts at a known moment and the later calls can
        // name any time without moving the clock.
        ASSERT_EQ(sendq_own_cancel_run(sq, id, true, false, at), uint32_t(MAC_STATE_IDLE));
        EXPECT_TRUE(ev_seen("tx_aborted", {{"where", "asking"}}));
        // Another station's CTS is not ours to answer.
        sendq_own_cancel_cts_heard(sq, "W9ZZZ", 4, 1, at + 100);
        EXPECT_EQ(ev_count("tx_abort_answers_cts"), 0u);
        sendq_own_cancel_cts_heard(sq, "K1ABC", 4, 1, at + after);
        EXPECT_EQ(ev_count("tx_abort_answers_cts"), after <= 3000 ? 1u : 0u);
        // Used or lapsed, the watch is gone.
        sendq_own_cancel_cts_heard(sq, "K1ABC", 4, 1, at + 500);
        EXPECT_EQ(ev_count("tx_abort_answers_cts"), after <= 3000 ? 1u : 0u);
        // The direct call bypassed the loop, so the test itself returns the MAC to idle and stops
        // what is still airing; the next pass needs both to send its own message.
        event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
        transmitter_abort_active(tx, false);
    }
}

TEST_F(OwnCancelTest, EmergencyKeepsAReceptionAndNotesTheRow) {
    const int64_t id = send_now("K1ABC", "hello K1ABC");
    ASSERT_TRUE(air_outstanding(sq->loop)->active);
    // Our exchange is still open while the MAC shows a reception. The cancel must close the
    // exchange yet return the reception state unchanged.
    event_loop_swap_mac_state(loop, MAC_STATE_RX_TRANSMISSION);
    // Id 0 names no particular message; the run closes the exchange that is open and gives its row
    // the emergency wording instead of "operator-canceled".
    EXPECT_EQ(sendq_own_cancel_run(sq, 0, true, true, 0), uint32_t(MAC_STATE_RX_TRANSMISSION));
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_DRAFT);
    EXPECT_EQ(error, "interrupted by emergency broadcast");
    EXPECT_TRUE(ev_seen("tx_aborted", {{"emergency", "true"}, {"where", "exchange"}}));
}

TEST_F(OwnCancelTest, NothingOfOursIsLoggedAsNothing) {
    // With no exchange open, id 0 changes nothing, but the request still leaves an event.
    cancel(0, true);
    EXPECT_TRUE(ev_seen("tx_aborted", {{"where", "nothing"}, {"tx_id", "0"}}));
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    // A message without a record cancels gracefully whatever is ours.
    loop_message msg{LOOP_MSG_TX_ABORT, nullptr, 0, 0};
    ASSERT_EQ(event_loop_post(loop, &msg), 0);
    pump();
    // A null payload is logged as id -1, which sets it apart from a request that carried id 0.
    EXPECT_TRUE(ev_seen("tx_abort_requested", {{"id", "-1"}, {"mode", "graceful"}}));
}

}  // namespace
