// Mail reply slots on a real loop and station database file, with a transmitter that records what
// it is given (sequence numbers, key times and completion set by the test): the sender's slots,
// confirmations, asks and result, and the receiver's anchor, own slot and holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/arena.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "common/payloads/payload_mail.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/tx/transmitter.h"
#include "daemon/mac/mac_sm.h"
#include "tests/daemon/rxsessions/rx_test_util.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"
#include "tests/daemon/rxsessions/mail_payload.h"

namespace {

// Stands in for the transmitter behind the ops table. A sequence is finished once completed
// reaches it, and its entry in keyed tells whether it went on air: finished with 0 there means the
// mail was never sent.
struct SlotTx {
    uint64_t seq = 0;       // last submitted
    uint64_t completed = 0;
    std::vector<uint64_t> keyed;  // keyed_ms of each sequence (index seq - 1), 0 not keyed
    // Asks to silent recipients arrive as plain replies, this station's own slot answer as a slot
    // reply. Separate counts let a test show that one happened without the other.
    int replies = 0, slot_replies = 0;
    int32_t slot_channel = 0;
    // Key window of the last slot reply: the earliest and the latest time it may key.
    uint64_t slot_at = 0, slot_by = 0;
    uint32_t slot_tag = 0;
};

// The loop only carries the pointer and hands it back to the ops, so the cast is undone here
// before anything is read through it.
SlotTx *of(transmitter *t) { return reinterpret_cast<SlotTx *>(t); }

// Newest event of that name, or an empty string when there is none; tests that read several fields
// assert it is not empty first.
std::string last(const char *event) {
    auto all = log_events_named(event);
    return all.empty() ? std::string() : all.back();
}

class MailSlotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_events_start();
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        event_loop_set_station_manager(st.loop, sm);
        event_loop_set_tx_status_publisher(st.loop, on_status, this);
        event_loop_set_transmitter(st.loop, reinterpret_cast<transmitter *>(&tx));
        el_transmitter_ops o{};
        // The ops are plain function pointers, so the lambdas capture nothing and reach their
        // state through the transmitter argument.
        o.submit = [](transmitter *t, const tx_submit_request *q) {
            SlotTx *s = of(t);
            if (q->kind == TX_SUBMIT_SLOT_REPLY) {
                s->slot_replies++;
                s->slot_channel = q->channel;
                s->slot_at = q->at_ms;
                s->slot_by = q->by_ms;
                s->slot_tag = uint32_t(q->kind_tag);
            } else if (q->kind == TX_SUBMIT_REPLY) {
                s->replies++;
            } else {
                // Any other kind is refused before the sequence moves, so a refused request leaves
                // no entry in keyed.
                return -1;
            }
            s->seq++;
            // One entry for each sequence keeps keyed.size() equal to seq, which the lookup by seq
            // - 1 relies on.
            s->keyed.push_back(0);
            return 0;
        };
        o.last_submit_seq = [](transmitter *t) { return of(t)->seq; };
        o.completed_seq = [](transmitter *t) { return of(t)->completed; };
        o.keyed_ms = [](transmitter *t, uint64_t seq) {
            const SlotTx *s = of(t);
            // Sequences start at 1. Sequence 0 or one past the end reads as not keyed instead of
            // indexing outside the vector.
            return seq >= 1 && seq <= s->keyed.size() ? s->keyed[seq - 1] : uint64_t(0);
        };
        event_loop_set_transmitter_ops(st.loop, &o);
        event_loop_set_relay_policy(st.loop, 3);
        air_inhibit_hold_at_once(st.loop, false);
        air_inhibit_set_phase(st.loop, 0);
        // Drops what the set-up itself logged, so that the event counts in a test begin at zero.
        log_events_clear();
    }
    void TearDown() override {
        // The loop outlives this call, while the manager is destroyed below and tx goes before st
        // in member destruction. Both pointers are taken out of the loop first so it holds neither
        // after its target is gone.
        event_loop_set_transmitter(st.loop, nullptr);
        event_loop_set_station_manager(st.loop, nullptr);
        station_manager_destroy(sm);
    }
    static void on_status(void *ctx, uint64_t id, const char *state, const char *error) {
        static_cast<MailSlotsTest *>(ctx)->statuses.push_back(std::to_string(id) + "|" + state + "|" +
                                                              (error ? error : ""));
    }
    // An outbox row of the mail, in the given state.
    uint32_t row(const std::vector<uint8_t> &mail, int32_t state) {
        const int64_t id = station_manager_outbox_add(sm, nullptr, "0CQCQCQ", 0, mail.data(), mail.size(), 4, 1);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a method that returns one.
        EXPECT_GT(id, 0);
        station_manager_outbox_set_state(sm, id, state, nullptr);
        return uint32_t(id);
    }
    // Stages the mail as just submitted, airs it (keyed and completed) and opens its slots at t.
    void stage_and_air(uint32_t id, const std::vector<uint8_t> &mail, uint16_t crc, uint64_t t, bool bulk = true) {
        // The sequence is advanced before staging, so last_submit_seq already names this mail when
        // the stage call runs. Key time and completion are filled in only afterwards, and the
        // sweep at t then finds an aired mail and opens its slots.
        tx.seq++;
        tx.keyed.push_back(0);
        rx_reply_slots_stage(st.loop, id, crc, mail.data(), mail.size(), 1, bulk, t);
        tx.keyed.back() = t - 1000;
        tx.completed = tx.seq;
        rx_reply_slots_sweep(st.loop, t);
    }
    outbox_item outbox(uint32_t id, std::string *note) {
        arena *a = arena_create(8192);
        outbox_item item{};
        station_manager_outbox_get(sm, id, a, &item);
        // The note is copied before the arena is destroyed. Callers may use the plain values of
        // the returned item, such as state and delivered, but not its pointers.
        if (note) *note = item.error ? item.error : "";
        arena_destroy(a);
        return item;
    }
    void heard(const char *cs) { station_manager_update(sm, cs, nullptr, 0.0f, false); }
    // Sweeps from..to every 100 ms, keying each new ask at once (and completing it).
    void run(uint64_t from, uint64_t to) {
        for (uint64_t t = from; t <= to; t += 100) {
            rx_reply_slots_sweep(st.loop, t);
            for (size_t i = 0; i < tx.keyed.size(); i++)
                if (!tx.keyed[i]) tx.keyed[i] = t;
            tx.completed = tx.seq;
        }
    }

    TestTempDir dir{"zevra-slots"};
    RxLoop st{"A1AAA"};
    station_manager *sm = nullptr;
    SlotTx tx;
    std::vector<std::string> statuses;
};

TEST_F(MailSlotsTest, SlotCountOfAMail) {
    const struct {
        // One addressee gets no slots, two to eight get one each, and twelve are cut to the limit
        // of eight.
        int addressees, slots;
    } rows[] = {{1, 0}, {2, 2}, {5, 5}, {8, 8}, {12, 8}};
    const char *calls[] = {"B1BBB", "C1CCC", "D1DDD", "E1EEE", "F1FFF", "G1GGG",
                           "H1HHH", "J1JJJ", "K1KKK", "L1LLL", "M1MMM", "N1NNN"};
    for (const auto &r : rows) {
        std::vector<std::string> to(calls, calls + r.addressees);
        const auto mail = mail_to(to);
        ASSERT_FALSE(mail.empty());
        EXPECT_EQ(rx_reply_slots_for_send(mail.data(), mail.size()), r.slots) << r.addressees;
    }
    // Bytes that are no mail, and a null payload of length 0, count as zero slots.
    const uint8_t junk[] = {0xff, 0x01, 0x02};
    EXPECT_EQ(rx_reply_slots_for_send(junk, sizeof junk), 0);
    EXPECT_EQ(rx_reply_slots_for_send(nullptr, 0), 0);
}

TEST_F(MailSlotsTest, SlotsOpenAtTheEndOfAirAndTheReceiverKeysInItsOwn) {
    const auto mail = mail_to({"B1BBB", "C1CCC", "D1DDD"});
    const uint32_t id = row(mail, OUTBOX_SENT);
    const uint64_t t = 100000;
    stage_and_air(id, mail, 0x1111, t);
    const std::string open = last("mail_slots_open");
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(log_event_field(open, "first_in_ms"), "650");
    EXPECT_EQ(log_event_field(open, "end_in_ms"), "4250");  // 650 + 3 x 1200
    const mail_slots_sender &r = st.rx()->slots.send[0];
    EXPECT_EQ(r.slots_end_ms, t + 4250);
    // The slots end at 4250 and a further 22000 ms must pass before the first ask: 4250 + 22000 =
    // 26250.
    EXPECT_EQ(r.ask_after_ms, t + 26250);
    EXPECT_EQ(rx_reply_slots_hold_until(st.loop, t), t + 4250);

    // D1DDD, third on the list, hears the same mail end at t: its slot 2 keys at t + 3050.
    RxLoop d{"D1DDD"};
    // The anchor goes in before the mail, since the own slot's times are counted from it.
    rx_reply_slots_anchor(d.loop, t, true, 0, 0, 3);
    payload_mail_record m{};
    ASSERT_EQ(payload_mail_decode(mail.data(), mail.size(), &m), 0);
    rx_reply_slots_rx_mail(d.loop, &m, "A1AAA", 0x1111, t);
    const mail_slots_own &own = d.rx()->slots.own;
    ASSERT_TRUE(own.armed);
    EXPECT_EQ(own.position, 2);
    // Position counts from 0, so the third name keys at 650 + 2 x 1200 = 3050. The window opens
    // 150 ms earlier, at 2900, and closes 500 ms later, at 3550.
    EXPECT_EQ(own.key_ms, t + 3050);
    EXPECT_EQ(own.open_ms, t + 2900);
    EXPECT_EQ(own.key_by_ms, t + 3550);
    // Slot 0 of a short burst starts at the end of air (the receiver passes its end less 500 ms).
    rx_reply_slots_anchor(d.loop, t - 500, false, 0, 0, 3);
    EXPECT_EQ(d.rx()->slots.anchor.anchor_ms, t);
}

TEST_F(MailSlotsTest, TwoConfirmationsInTheirSlotsSendTheRow) {
    const auto mail = mail_to({"B1BBB", "C1CCC"});
    const uint32_t id = row(mail, OUTBOX_SENT);
    const uint64_t t = 200000;
    stage_and_air(id, mail, 0x2222, t);
    // The -1 stands for a confirmation that names no asker; it is accepted for whichever send
    // matches the CRC and the list.
    EXPECT_EQ(rx_reply_slots_ack_heard(st.loop, "B1BBB", 0x2222, -1, t + 1000), 1);
    // The callsign is matched without regard to case, and the note below still shows it in
    // capitals.
    EXPECT_EQ(rx_reply_slots_ack_heard(st.loop, "c1ccc", 0x2222, -1, t + 2000), 1);
    EXPECT_EQ(rx_reply_slots_ack_heard(st.loop, "Z1ZZZ", 0x2222, -1, t + 2000), 0);  // not on the list
    EXPECT_TRUE(rx_reply_slots_all_confirmed(st.loop, id));
    // Two slots end at 650 + 2 x 1200 = 3050, so this run passes their end. With everyone
    // confirmed the result comes without the 22 s wait for asks.
    run(t + 2100, t + 3200);
    const std::string result = last("mail_slots_result");
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(log_event_field(result, "confirmed"), "2");
    EXPECT_EQ(log_event_field(result, "all"), "true");
    std::string note;
    const outbox_item item = outbox(id, &note);
    EXPECT_EQ(item.state, OUTBOX_SENT);
    EXPECT_EQ(note, "confirmed: B1BBB, C1CCC");
    EXPECT_EQ(item.delivered, 1);
    EXPECT_EQ(tx.replies, 0);  // nobody was asked
}

TEST_F(MailSlotsTest, SilentRecipientsHeardLatelyAreAskedUntilTwoLapse) {
    const auto mail = mail_to({"B1BBB", "C1CCC", "D1DDD", "E1EEE", "F1FFF"});
    const uint32_t id = row(mail, OUTBOX_SENT);
    // Being heard lately decides who may be asked; E1EEE is made eligible too, so that its missing
    // ask can be put down to the two lapses.
    for (const char *cs : {"C1CCC", "D1DDD", "E1EEE"}) heard(cs);  // F1FFF was not heard lately
    const uint64_t t = 300000;
    stage_and_air(id, mail, 0x3333, t);
    rx_reply_slots_ack_heard(st.loop, "B1BBB", 0x3333, -1, t + 900);
    // Five slots end at t + 6650; no ask before 22 s more.
    run(t + 1000, t + 28600);
    EXPECT_EQ(tx.replies, 0);
    // The sweep at 28700 asks C1CCC. Each ask gets 8000 ms, so two of them lapse one after the
    // other within this run, and the spare 1000 ms leaves room for the result.
    run(t + 28700, t + 28700 + 2 * 8000 + 1000);
    const auto asks = log_events_named("tx_mail_slot_ask");
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(log_event_field(asks[0], "to"), "C1CCC");
    EXPECT_EQ(log_event_field(asks[1], "to"), "D1DDD");
    EXPECT_EQ(log_events_named("mail_slot_ask_lapsed").size(), 2u);
    EXPECT_EQ(log_event_field(last("mail_slot_ask_lapsed"), "unanswered_run"), "2");
    std::string note;
    outbox(id, &note);
    // The note keeps apart those asked in vain and those not asked: E1EEE because two asks in a
    // row had lapsed, F1FFF because it was not heard lately.
    EXPECT_EQ(note, "confirmed: B1BBB; not confirmed: C1CCC, D1DDD; not confirmed, not asked: E1EEE, F1FFF; "
                    "the mailserver or a courier takes the rest");
    EXPECT_EQ(log_event_field(last("mail_slots_result"), "all"), "false");
}

TEST_F(MailSlotsTest, AnsweredAskConfirmsAndResultNamesTheRest) {
    const auto mail = mail_to({"B1BBB", "C1CCC"});
    const uint32_t id = row(mail, OUTBOX_SENT);
    heard("C1CCC");
    const uint64_t t = 400000;
    stage_and_air(id, mail, 0x4444, t);
    rx_reply_slots_ack_heard(st.loop, "B1BBB", 0x4444, -1, t + 900);
    // Slots end at 3050, so the ask is due at 25050 and goes out with the sweep at 25100. The run
    // stops well before its 8000 ms are over, which leaves the ask open for the answer at 28000.
    run(t + 1000, t + 26400);
    ASSERT_EQ(log_events_named("tx_mail_slot_ask").size(), 1u);
    EXPECT_EQ(rx_reply_slots_ack_heard(st.loop, "C1CCC", 0x4444, -1, t + 28000), 1);
    EXPECT_EQ(log_event_field(last("mail_slot_confirmed"), "asked"), "true");
    // The confirmation is only recorded when heard; these sweeps let the result be written to the
    // row.
    run(t + 28100, t + 28300);
    std::string note;
    EXPECT_EQ(outbox(id, &note).state, OUTBOX_SENT);
    EXPECT_EQ(note, "confirmed: B1BBB, C1CCC");
}

TEST_F(MailSlotsTest, TwelveAddresseesGetEightSlotsAndTheResultSaysSo) {
    const auto mail = mail_to({"B1BBB", "C1CCC", "D1DDD", "E1EEE", "F1FFF", "G1GGG", "H1HHH", "J1JJJ", "K1KKK",
                               "L1LLL", "M1MMM", "N1NNN"});
    const uint32_t id = row(mail, OUTBOX_SENT);
    const uint64_t t = 500000;
    stage_and_air(id, mail, 0x5555, t);
    EXPECT_EQ(log_event_field(last("mail_slots_staged"), "count"), "8");
    EXPECT_EQ(log_event_field(last("mail_slots_staged"), "named"), "12");
    rx_reply_slots_taken(st.loop, id, "G4TEW");
    // Nobody here was heard lately, so no ask goes out. The run ends 100 ms past 650 + 8 x 1200 +
    // 22000 = 32250, when the result is due.
    run(t + 100, t + 650 + 8 * 1200 + 22000 + 100);
    std::string note;
    outbox(id, &note);
    // rfind with position 0 matches at the very start only, so the taker must come first in the
    // note.
    EXPECT_EQ(note.rfind("taken by G4TEW; ", 0), 0u) << note;
    EXPECT_NE(note.find("; 4 more with no reply slot"), std::string::npos) << note;
    // What follows the start of the phrase must be as long as the phrase itself, which proves that
    // it ends the note.
    EXPECT_EQ(note.size() - note.rfind("4 more with no reply slot"), std::string("4 more with no reply slot").size());
    EXPECT_EQ(log_event_field(last("mail_slots_result"), "left_out"), "4");
}

TEST_F(MailSlotsTest, ConfirmationForAnotherAskerIsIgnored) {
    const auto mail = mail_to({"B1BBB", "C1CCC"});
    const uint32_t id = row(mail, OUTBOX_SENT);
    stage_and_air(id, mail, 0x6666, 600000);
    uint8_t own[6];
    ASSERT_TRUE(callsign_compress("A1AAA", own));
    // The asker tag is the low byte of the CRC16 over the six packed callsign bytes. Adding 1 and
    // masking gives a tag that is sure to differ, even from 255, which wraps to 0.
    const int ours = crc16(own, 6) & 0xff;
    EXPECT_EQ(rx_reply_slots_ack_heard(st.loop, "B1BBB", 0x6666, (ours + 1) & 0xff, 600500), 0);
    EXPECT_EQ(log_events_named("mail_slot_confirmed").size(), 0u);
    EXPECT_EQ(rx_reply_slots_ack_heard(st.loop, "B1BBB", 0x6666, ours, 600600), 1);
    EXPECT_EQ(log_events_named("mail_slot_confirmed").size(), 1u);
}

TEST_F(MailSlotsTest, OpenerNamingFewerSlotsThanTheListWins) {
    // This station is fourth of five; the opener announced 3 slots.
    RxLoop d{"E1EEE"};
    const auto mail = mail_to({"B1BBB", "C1CCC", "D1DDD", "E1EEE", "F1FFF"});
    payload_mail_record m{};
    ASSERT_EQ(payload_mail_decode(mail.data(), mail.size(), &m), 0);
    // The opener's 3 slots are numbers 0 to 2. This station is at position 3, so it arms no answer
    // although the list names five.
    rx_reply_slots_anchor(d.loop, 700000, true, 0, 0, 3);
    rx_reply_slots_rx_mail(d.loop, &m, "A1AAA", 0x7777, 700000);
    const std::string mismatch = last("rx_opener_slots_mismatch");
    ASSERT_FALSE(mismatch.empty());
    EXPECT_EQ(log_event_field(mismatch, "opener"), "3");
    EXPECT_EQ(log_event_field(mismatch, "named"), "5");
    EXPECT_FALSE(d.rx()->slots.own.armed);
    EXPECT_EQ(log_event_field(last("mail_slots_heard"), "position"), "3");
    EXPECT_TRUE(rx_reply_slots_running(d.loop, 700000 + 650 + 3 * 1200 - 1));
    // The end is exclusive: three slots run until 650 + 3 x 1200 = 4250, and at that millisecond
    // they are over. The release lies at least 150 ms beyond.
    EXPECT_FALSE(rx_reply_slots_running(d.loop, 700000 + 650 + 3 * 1200));
    EXPECT_GE(rx_reply_slots_release_ms(d.loop, 700000), 700000u + 650 + 3 * 1200 + 150);
}

TEST_F(MailSlotsTest, OwnSlotAnswerKeysInItsWindowOrIsLate) {
    const auto mail = mail_to({"A1AAA", "C1CCC"});  // this station answers in slot 0
    payload_mail_record m{};
    ASSERT_EQ(payload_mail_decode(mail.data(), mail.size(), &m), 0);
    const uint64_t t = 800000;
    const struct {
        const char *what;
        bool busy;
        uint64_t at;
        int replies;
        const char *why;
    } rows[] = {{"keys at its time", false, t + 650, 1, nullptr},
                {"a busy MAC past start + 500 is late", true, t + 650 + 501, 0, "late"}};
    // Convergence is started and given a peer frame a minute earlier, so that a key-down in the
    // rows shows as a changed next beacon time.
    air_start_convergence(st.loop, t - 60000);
    ASSERT_EQ(convergence_on_peer_frame(air_convergence(st.loop), t - 60000),
              1);  // converged: key-downs redraw the beacon
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Reset in place, because the loop holds the address of this same object.
        tx = SlotTx{};
        log_events_clear();
        const uint64_t beacon_before = air_convergence(st.loop)->next_beacon_ms;
        rx_reply_slots_anchor(st.loop, t, true, 1, 0, 2);
        rx_reply_slots_rx_mail(st.loop, &m, "B1BBB", 0x8888, t);
        ASSERT_TRUE(st.rx()->slots.own.armed);
        event_loop_swap_mac_state(st.loop, r.busy ? MAC_STATE_TX_TRANSMISSION : MAC_STATE_IDLE);
        // The window opens 150 ms before the key time of t + 650, that is at t + 500, so this
        // sweep must leave the slot armed.
        rx_reply_slots_sweep(st.loop, t + 400);  // before the window: waits
        EXPECT_TRUE(st.rx()->slots.own.armed);
        // The idle row sweeps at the key time itself. The busy row sweeps at t + 1151, one past
        // the last allowed t + 1150, and gives the slot up without submitting anything.
        rx_reply_slots_sweep(st.loop, r.at);
        EXPECT_FALSE(st.rx()->slots.own.armed);
        EXPECT_EQ(tx.slot_replies, r.replies);
        if (r.replies) {
            EXPECT_EQ(tx.slot_at, t + 650);
            EXPECT_EQ(tx.slot_by, t + 1150);
            EXPECT_EQ(tx.slot_channel, 2);  // the mail's lane 1 is ANNOUNCE_1
            EXPECT_EQ(log_event_field(last("tx_mail_slot_ack"), "position"), "0");
            EXPECT_NE(air_convergence(st.loop)->next_beacon_ms, beacon_before)
                << "our key-down is noted for convergence";
        } else {
            EXPECT_EQ(log_event_field(last("mail_slot_silent"), "why"), r.why);
            EXPECT_EQ(air_convergence(st.loop)->next_beacon_ms, beacon_before);
        }
        // Back to idle, so that a busy row does not carry its MAC state into what follows.
        event_loop_swap_mac_state(st.loop, MAC_STATE_IDLE);
    }
}

TEST_F(MailSlotsTest, UnairedMailOpensNoSlots) {
    const auto mail = mail_to({"B1BBB", "C1CCC"});
    const uint32_t id = row(mail, OUTBOX_SENT);
    // Done by hand and not through stage_and_air, which would set a key time; here the entry has
    // to stay 0.
    tx.seq++;
    tx.keyed.push_back(0);
    rx_reply_slots_stage(st.loop, id, 0x9999, mail.data(), mail.size(), 1, true, 900000);
    tx.completed = tx.seq;  // completed without keying
    rx_reply_slots_sweep(st.loop, 900100);
    EXPECT_EQ(log_events_named("mail_slots_unaired").size(), 1u);
    EXPECT_EQ(log_events_named("mail_slots_open").size(), 0u);
    // With no slots opened there is nothing to wait for, and the hold time is 0.
    EXPECT_EQ(rx_reply_slots_hold_until(st.loop, 900100), 0u);
}

}  // namespace
