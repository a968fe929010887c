// The reply slots of an own mail with the send side around them: a mail to several stations begun
// through the send queue and aired by a real transmitter, its recipients' confirmations, the ask
// of a silent recipient held behind the send side's holds, and the send side's waiting entries
// released once everyone confirmed. A real loop (not running), station database file, sample clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/relay/relay_exec.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/bcast_repair.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/beacon_convergence.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/daemon/rxsessions/mail_payload.h"

namespace {

// The transmitter calls the reply slots and the send queue make.
el_transmitter_ops tx_ops() {
    el_transmitter_ops o{};
    o.tx_pending = transmitter_tx_pending;
    o.submit = transmitter_submit;
    o.last_submit_seq = transmitter_last_submit_seq;
    o.keyed_ms = transmitter_keyed_ms;
    o.completed_seq = transmitter_completed_seq;
    return o;
}

class ReplySlotsSendTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(rx_sessions_attach(loop));
        sendq_install(sq);  // again, now that the sessions are there to take the send side's answers
        relay_send_side_install(sq);
        ASSERT_TRUE(attach_transmitter());
        const el_transmitter_ops o = tx_ops();
        event_loop_set_transmitter_ops(loop, &o);
        event_loop_set_relay_policy(loop, 3);
        air_inhibit_set_phase(loop, 0);  // past the start-up hold, as set_inhibit(false) has it
    }
    void TearDown() override {
        rx_sessions_detach(loop);
        SendqTest::TearDown();
    }
    static uint64_t now() { return platform_time_ms(); }
    // Sweeps every 100 ms for ms, airing whatever the transmitter was given.
    void run(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 100) {
            advance_ms(100);
            if (transmitter_tx_pending(tx)) air_ready_burst();
            sendq_reply_slots_sweep(sq, now());
        }
    }
    // A mail to B1BBB and C1CCC sent as a broadcast and aired; its slots are open.
    int64_t send_mail() {
        const std::vector<uint8_t> bytes = mail_to({"B1BBB", "C1CCC"});
        const std::string mail(bytes.begin(), bytes.end());
        EXPECT_FALSE(mail.empty());
        const int64_t id = submit("0CQCQCQ", mail, PAYLOAD_KIND_MAIL, false);
        EXPECT_GT(id, 0);
        pump();
        EXPECT_EQ(ev_count("mail_slots_staged"), 1u);
        event_loop_swap_mac_state(loop,
                                  MAC_STATE_IDLE);  // the executor's TX_TRANSMISSION: the air is the test's
        air_ready_burst();
        rx_reply_slots_sweep(loop, now());
        EXPECT_EQ(ev_count("mail_slots_open"), 1u);
        return id;
    }
    int waiting_for(int64_t id) const {
        int n = 0;
        for (const sendq_recent_mail &m : sq->recent_mails) n += m.in_use && m.tx_id == uint64_t(id);
        return n;
    }
};

TEST_F(ReplySlotsSendTest, EveryRecipientConfirmedReleasesTheWaitingEntriesAndSendsTheRow) {
    const int64_t id = send_mail();
    ASSERT_EQ(waiting_for(id), 1);
    const uint16_t crc = rx_sessions_of(loop)->slots.send[0].crc16;
    EXPECT_EQ(rx_reply_slots_ack_heard(loop, "B1BBB", crc, -1, now()), 1);
    run(1200);
    EXPECT_EQ(waiting_for(id), 1) << "one recipient still to confirm";
    EXPECT_EQ(rx_reply_slots_ack_heard(loop, "C1CCC", crc, -1, now()), 1);
    run(2000);
    EXPECT_TRUE(ev_seen("mail_slots_result", {{"confirmed", "2"}, {"all", "true"}}));
    EXPECT_EQ(waiting_for(id), 0);
    std::string note;
    EXPECT_EQ(row_state(id, &note), OUTBOX_SENT);
    EXPECT_EQ(note, "confirmed: B1BBB, C1CCC");
    EXPECT_TRUE(status_seen(uint64_t(id), "sent", "confirmed: B1BBB, C1CCC"));
}

// One hold of the send side, set to last until then.
struct send_hold {
    const char *what;
    void (*hold)(sendq *sq, event_loop *loop, uint64_t now, uint64_t until);
};

const send_hold k_holds[] = {
    {"release_listen",
     [](sendq *, event_loop *loop, uint64_t, uint64_t until) { air_inhibit(loop)->release_ms = until; }},
    {"release_draw",
     [](sendq *sq, event_loop *, uint64_t, uint64_t until) {
         sq->gate.release_until_ms = until;
         sendq_holds_publish(sq);
     }},
    {"exchange_end_stagger",
     [](sendq *sq, event_loop *, uint64_t, uint64_t until) {
         sq->exchange_end_hold_ms = until;
         sendq_holds_publish(sq);
     }},
    {"emergency_reception",
     [](sendq *, event_loop *loop, uint64_t now, uint64_t until) {
         air_emerg_rx_hold_note_fm(loop, 7, 1, 1, until - now, now);
     }},
    {"own_repair_collecting",
     [](sendq *sq, event_loop *, uint64_t, uint64_t until) {
         const uint8_t copy[] = {1, 2, 3, 4};
         bcast_repair_stage(sq, copy, sizeof copy, 0xBCA5, 0, 2, 4, true, nullptr, 0);
         bcast_repair_open_window(sq, until - 22000);  // a window of 22 s without slots
     }},
};

class ReplySlotsAskHoldTest : public ReplySlotsSendTest, public ::testing::WithParamInterface<send_hold> {};

TEST_P(ReplySlotsAskHoldTest, TheAskOfASilentRecipientWaitsForTheHold) {
    const uint64_t hold_ms = 5000;
    station_manager_update(sm, "C1CCC", nullptr, 0.0f, false);  // heard lately: asked when silent
    air_start_convergence(loop, now());
    ASSERT_EQ(convergence_on_peer_frame(air_convergence(loop), now()),
              1);  // converged: our key-downs move the next beacon
    // Its presence after converging has gone out (the one beacon at the fast interval that follows
    // it is drawn): later key-downs draw the converged interval.
    convergence_on_own_keydown(air_convergence(loop), now());
    send_mail();
    const uint16_t crc = rx_sessions_of(loop)->slots.send[0].crc16;
    ASSERT_EQ(rx_reply_slots_ack_heard(loop, "B1BBB", crc, -1, now()), 1);
    // A short burst's two slots end 500 + 2 x 1200 ms after the air; the first ask may go 22 s later.
    const mail_slots_sender &r = rx_sessions_of(loop)->slots.send[0];
    EXPECT_EQ(r.ask_after_ms, r.opened_ms + 500 + 2 * 1200 + 22000);
    run(r.ask_after_ms - now() - 100);
    ASSERT_EQ(ev_count("tx_mail_slot_ask"), 0u);
    GetParam().hold(sq, loop, now(), now() + hold_ms);
    const uint64_t beacon_before = air_convergence(loop)->next_beacon_ms;
    run(hold_ms - 200);
    EXPECT_EQ(ev_count("tx_mail_slot_ask"), 0u);
    run(400);
    ASSERT_EQ(ev_count("tx_mail_slot_ask"), 1u);
    EXPECT_EQ(log_event_field(ev_last("tx_mail_slot_ask"), "to"), "C1CCC");
    // The ask's key-down is noted for convergence: the next beacon is drawn afresh from it.
    const uint64_t interval = convergence_interval_ms(air_convergence(loop));
    EXPECT_NE(air_convergence(loop)->next_beacon_ms, beacon_before);
    EXPECT_GE(air_convergence(loop)->next_beacon_ms, now() - 400 + interval - interval / 5);
}

INSTANTIATE_TEST_SUITE_P(Holds, ReplySlotsAskHoldTest, ::testing::ValuesIn(k_holds),
                         [](const ::testing::TestParamInfo<send_hold> &p) { return std::string(p.param.what); });

}  // namespace
