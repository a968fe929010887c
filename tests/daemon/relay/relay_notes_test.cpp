// Relay result notes and listen windows: done records with oldest-first reuse, the armed result
// answer (skipped on keep, drawn into one of two 2000-ms slots, aired or failed), handed records
// found through the relay-pending store and the client send queue, and the listen window that
// ends 6841 ms after it opened, later while the loop's listen hold runs, at once when the search
// lost its carrier.
#include "daemon/relay/relay_notes.h"

#include <gtest/gtest.h>

#include "daemon/air/reply_holds.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/air/tx_kind.h"
#include "daemon/rules/relay_answer_table.h"
#include "daemon/stationdb/relay_pending.h"
#include "tests/daemon/relay/relay_station.h"

namespace {

// One simulated station per test; SetUp stops the test if it did not come up, since all helpers
// reach through it to the loop and the relay engine.
struct RelayNotes : ::testing::Test {
    RelayStation v{"V1VVV"};
    void SetUp() override { ASSERT_TRUE(v.ok); }
    event_loop *loop() { return v.st.loop; }
    // A decision of the answer table for a delivered message with an idle slot.
    relay_answer_out result_decision(uint8_t slot = RA_SLOT_IDLE) {
        // Facts not set here stay 0. The slot alone picks the effect the tests need: idle gives
        // RA_EFFECT_ARM, an active transfer gives RA_EFFECT_KEEP, and each test asserts its effect
        // before using it.
        relay_answer_facts f{};
        f.v[RAF_HAVE_STORE] = 1;
        f.v[RAF_POLICY] = 3;
        f.v[RAF_DONE_FOUND] = 1;
        f.v[RAF_SLOT] = slot;
        f.v[RAF_SAME_REQUESTER] = 1;
        relay_answer_out o{};
        relay_answer_decide(&f, &o);
        return o;
    }
    relay_heard_request request(uint16_t crc, uint64_t t) {
        relay_heard_request r{};
        std::strcpy(r.requester, "A1AAA");
        std::strcpy(r.dest, "D1DDD");
        r.crc16 = crc;
        r.lane = 1;
        r.frame_ms = t;
        return r;
    }
    // A search of ours bound to carrier V1VVV.
    void bound_search(uint16_t crc) {
        // A listen window opens for a search in this state; with chosen cleared it ends early, and
        // a new one does not open.
        relay_search &s = v.eng().search;
        s.active = true;
        s.chosen = true;
        s.crc16 = crc;
        std::strcpy(s.best, "V1VVV");
    }
};

TEST_F(RelayNotes, DoneRecordsRefreshAndReuseTheOldest) {
    relay_done_note(loop(), "A1AAA", "D1DDD", 0x10, 0);
    relay_done_note(loop(), "A1AAA", "D1DDD", 0x10, 500);
    int used = 0;
    // A non-zero noted_ms counts as a used record. Noting the same requester, addressee and CRC
    // twice must leave one record with the later time, 500.
    for (const relay_done_record &d : v.eng().done) used += d.noted_ms != 0;
    EXPECT_EQ(used, 1);
    EXPECT_EQ(v.eng().done[0].noted_ms, 500u);
    // Fills the remaining places with times from 1001 up, so the record refreshed at 500 is the
    // oldest when the next note needs room.
    for (uint16_t i = 1; i < RELAY_DONE_ENTRIES; i++) relay_done_note(loop(), "B1BBB", "D1DDD", i, 1000 + i);
    relay_done_note(loop(), "C1CCC", "D1DDD", 0x77, 5000);  // the seventeenth takes A1AAA's place
    EXPECT_FALSE(relay_done_has(loop(), "A1AAA", "D1DDD", 0x10));
    EXPECT_TRUE(relay_done_found(loop(), "C1CCC", "D1DDD", 0x77));
    // The addressee is part of the key, so the same requester and CRC for E1EEE is another
    // message.
    EXPECT_FALSE(relay_done_has(loop(), "C1CCC", "E1EEE", 0x77));
    // A note without a requester leaves no record to find.
    relay_done_note(loop(), "", "D1DDD", 0x99, 1);
    EXPECT_FALSE(relay_done_has(loop(), "", "D1DDD", 0x99));
    LogSince log;
    relay_done_forget(loop(), "C1CCC", "D1DDD", 0x77, "new_carry");
    EXPECT_TRUE(log.has({"relay_done_forgotten", "for=C1CCC", "why=new_carry"}));
    EXPECT_FALSE(relay_done_has(loop(), "C1CCC", "D1DDD", 0x77));
}

TEST_F(RelayNotes, KeepDecisionLeavesThePlaceUntouched) {
    // The place is already busy with a transfer for another CRC, which arming an answer would
    // overwrite.
    relay_volunteer &p = v.eng().volunteer;
    p.active = true;
    p.crc16 = 0x5555;
    p.transfer = true;
    const relay_answer_out keep = result_decision(RA_SLOT_TRANSFER_ACTIVE);
    ASSERT_EQ(keep.effect, RA_EFFECT_KEEP);
    LogSince log;
    const relay_heard_request r = request(0x1234, 1000);
    // The 7 passed in comes back unchanged: a keep decision arms nothing and hands the caller its
    // own value.
    EXPECT_EQ(relay_done_arm_answer(loop(), 7, &r, &keep), 7);
    EXPECT_TRUE(log.has({"relay_done_answer_skipped", "for=A1AAA", "why=slot_held"})) << log.dump();
    EXPECT_EQ(p.crc16, 0x5555);
    EXPECT_TRUE(p.transfer);
}

TEST_F(RelayNotes, ResultAnswerLandsInOneOfTwoSlotsAndAirsAsAnOfferKind) {
    const relay_answer_out arm = result_decision();
    ASSERT_EQ(arm.effect, RA_EFFECT_ARM);
    // Every pass arms the same place again, so 199 CRCs sample the delay drawn from the frame
    // time. A delay of 150 or 2150 ms would pass, one of 1000 ms would not. After the loop the
    // place holds the last request, CRC 199.
    for (uint16_t crc = 1; crc < 200; crc++) {
        const relay_heard_request r = request(crc, 100000 + crc);
        relay_done_arm_answer(loop(), 0, &r, &arm);
        const uint64_t in = v.eng().volunteer.offer_due - r.frame_ms;
        EXPECT_TRUE(in < 400 || (in >= 2000 && in < 2400)) << in;
    }
    const relay_volunteer &p = v.eng().volunteer;
    EXPECT_TRUE(p.active && p.answer_delivered && p.offer_armed);
    EXPECT_STREQ(p.requester, "A1AAA");
    // The done record is noted so that its removal can be seen: once the answer has aired, the
    // result is forgotten for this requester.
    relay_done_note(loop(), "A1AAA", "D1DDD", p.crc16, 1);
    LogSince log;
    EXPECT_EQ(relay_done_answer_fire(loop(), 100000, p.offer_due), 1);
    ASSERT_EQ(v.tx.aired.size(), 1u);
    EXPECT_EQ(v.tx.aired[0].tag, uint32_t(TX_KIND_RELAY_OFFER + 1));
    EXPECT_EQ(v.tx.aired[0].at_ms, p.offer_due);
    EXPECT_TRUE(log.has({"tx_relay_result", "to=A1AAA", "status=0", "held=false", "again=true"})) << log.dump();
    EXPECT_FALSE(relay_done_has(loop(), "A1AAA", "D1DDD", p.crc16)) << "answered";

    // The place still names A1AAA, so the answer can be fired again without arming it. When the
    // transmitter refuses, the call returns 0 and the place is given up.
    v.tx.refuse = true;
    LogSince log2;
    EXPECT_EQ(relay_done_answer_fire(loop(), 100000, 100100), 0);
    EXPECT_TRUE(log2.has({"relay_done_answer_failed", "for=A1AAA"}));
    EXPECT_FALSE(v.eng().volunteer.active);
}

TEST_F(RelayNotes, HandedRowsAreFoundInTheStoreAndTheSendQueue) {
    // Only the first note is complete. Id 0 can't stand for a message because the lookups return 0
    // for none, and an empty carrier leaves no record either.
    relay_handed_note(loop(), 42, 0xABCD, "R1RRR", 10);
    relay_handed_note(loop(), 0, 0xABCD, "R1RRR", 10);
    relay_handed_note(loop(), 43, 0xABCD, "", 10);
    EXPECT_TRUE(relay_handed_to(loop(), 42, "R1RRR"));
    EXPECT_FALSE(relay_handed_to(loop(), 42, "Q1QQQ"));
    EXPECT_FALSE(relay_handed_to(loop(), 43, ""));

    relay_pending_row row{};
    // The handed record alone is not enough: the store must also have a seeking row for the same
    // message, which the next step adds under id 42.
    EXPECT_EQ(relay_handed_seeking(loop(), 0xABCD, "R1RRR", &row), 0u);
    station_manager_relay_pending_seek_ex(v.sm(), 0xABCD, "D1DDD", 42, 900000, 1, false, 2, 7, false);
    EXPECT_EQ(relay_handed_seeking(loop(), 0xABCD, "R1RRR", &row), 42u);
    EXPECT_STREQ(row.dest_cs, "D1DDD");
    EXPECT_EQ(relay_handed_seeking(loop(), 0xABCD, "Q1QQQ", &row), 0u);

    client_send_queue *q = air_client_send_queue(loop());
    send_request *s = send_request_create("D1DDD", 0, "hi", 2);
    s->id = 42;
    ASSERT_EQ(csq_push(q, s, 0, 1, nullptr, nullptr), 0);
    // With a null out pointer the lookup only looks and the request stays queued. With a pointer,
    // as below, it takes the request out and the caller must free it.
    EXPECT_EQ(relay_handed_queued(loop(), 0xABCD, "R1RRR", nullptr), 42u);
    EXPECT_EQ(csq_depth(q), 1u);
    send_request *out = nullptr;
    EXPECT_EQ(relay_handed_queued(loop(), 0xABCD, "R1RRR", &out), 42u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->id, 42u);
    EXPECT_EQ(csq_depth(q), 0u);
    send_request_free(out);
    EXPECT_EQ(relay_handed_queued(loop(), 0xABCD, "R1RRR", nullptr), 0u);
}

TEST_F(RelayNotes, ListenWindowEndsBoundOrStretchedPastTheListenHold) {
    const uint64_t t = 50000;
    bound_search(0x4242);
    LogSince log;
    relay_result_listen_note(loop(), t, "relay_for");
    EXPECT_TRUE(log.has({"relay_result_listen", "state=start", "why=relay_for", "relay=V1VVV", "for_ms=6841"}));
    // The parts below read the window as the air's hold, which ends with it.
    EXPECT_TRUE(air_result_listen_hold(loop(), t + 6840));
    // Reading the air's hold past the end reports no hold, but the end is logged by
    // relay_result_listen_hold. After that call even time t, inside the old window, is no longer
    // held.
    EXPECT_FALSE(air_result_listen_hold(loop(), t + 6841));
    EXPECT_EQ(relay_result_listen_hold(loop(), t + 6840), 1);
    EXPECT_EQ(relay_result_listen_hold(loop(), t + 6841), 0);
    EXPECT_TRUE(log.has({"relay_result_listen", "state=end", "why=bound"}));
    EXPECT_FALSE(air_result_listen_hold(loop(), t));

    relay_result_listen_note(loop(), t, "data");
    // The listen hold runs to t + 5000 and moves the window's end from t + 6841 to t + 9850.
    // Clearing the hold does not pull the end back, so t + 9849 is still inside.
    air_overhear_listen_set(loop(), t + 5000);
    EXPECT_EQ(relay_result_listen_hold(loop(), t + 100), 1);
    air_overhear_listen_set(loop(), 0);  // the stretch outlives the listen hold it followed
    EXPECT_TRUE(air_result_listen_hold(loop(), t + 9849));
    EXPECT_FALSE(air_result_listen_hold(loop(), t + 9850));
    EXPECT_EQ(relay_result_listen_hold(loop(), t + 9849), 1);
    EXPECT_EQ(relay_result_listen_hold(loop(), t + 9850), 0);

    relay_result_listen_note(loop(), t, "data_opener");
    // Losing the carrier ends the window at t + 1, long before its time, and the log gives
    // wait_over where a window that ran out gave bound.
    v.eng().search.chosen = false;
    LogSince log2;
    EXPECT_EQ(relay_result_listen_hold(loop(), t + 1), 0);
    EXPECT_TRUE(log2.has({"relay_result_listen", "state=end", "why=wait_over"}));
    EXPECT_FALSE(air_result_listen_hold(loop(), t + 1));
    relay_result_listen_note(loop(), t, "data");  // unbound: no window opens
    EXPECT_EQ(v.eng().listen.until, 0u);
}

}  // namespace
