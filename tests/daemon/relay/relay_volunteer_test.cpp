// Volunteering on a real loop with its station database: the main road's answer (holder, armed,
// all places) and its offer on the air with the overheard body's length, the offer's timing at
// its slot, a busy channel putting it off, relay off spending it, a transfer keeping its place,
// stale repeats, and the ranked place among five or more candidates.
#include "daemon/relay/relay_volunteer.h"

#include <gtest/gtest.h>

#include "daemon/air/tx_kind.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/relay/relay_station.h"

namespace {

// A heard request is put straight to do_relay_score_maybe_volunteer, which fills the engine's
// volunteer place and arms an offer with a due time. The tests then call relay_offer_fire with
// chosen times instead of waiting, so whether an offer airs, moves or is spent depends on the time
// passed in, the MAC state and the relay policy. Outcomes are read from the place, from the
// transmissions collected in v.tx.aired and from the log lines written since a LogSince was made.
// Requests count their time in milliseconds from T.
constexpr uint64_t T = 100000;

struct RelayVolunteer : ::testing::Test {
    RelayStation v{"V1VVV"};
    uint16_t crc = 0;
    // The order matters for the requests: the station first overhears the message, which gives it
    // the body, and crc is taken over the same sender, destination and text so that a request
    // names that message. The two updates make the destination and the requester known stations;
    // the 4.0 given for D1DDD is what the first test reads back as snr_to_dest.
    void SetUp() override {
        ASSERT_TRUE(v.ok);
        ASSERT_EQ(v.chat("A1AAA", "D1DDD", "hi", true), RX_OVERHEARD);
        crc = message_crc("A1AAA", "D1DDD", B("hi"));
        station_manager_update(v.sm(), "D1DDD", nullptr, 4.0f, true);
        station_manager_update(v.sm(), "A1AAA", nullptr, 6.0f, true);
    }
    // A crc of 0 stands for the overheard message, so this helper cannot build a request whose crc
    // really is 0.
    relay_volunteer_input request(uint64_t t = T, const char *requester = "A1AAA", uint16_t c = 0) {
        return relay_request_heard(c ? c : crc, t, requester);
    }
    relay_volunteer &place() { return v.eng().volunteer; }
};

TEST_F(RelayVolunteer, HolderTakesAPlaceAndAirsItsOfferWithTheBodyLength) {
    LogSince log;
    const relay_volunteer_input in = request();
    // The 7 handed in comes back as the result when the request arms an offer.
    EXPECT_EQ(do_relay_score_maybe_volunteer(v.st.loop, 7, &in), 7u);
    EXPECT_TRUE(log.has({"relay_answer", "row=R7", "role=holder", "effect=arm", "reach=volunteer",
                         "rows=X3/R7/M2/A11/G7"}))
        << log.dump();
    ASSERT_TRUE(place().active);
    ASSERT_TRUE(place().offer_armed);
    EXPECT_EQ(place().snr_to_dest, 4);
    EXPECT_EQ(place().place, 0) << "fewer than five candidates: the first draw stands";
    // The subtraction is unsigned, so a due time before T would wrap to a huge number and fail
    // here too.
    EXPECT_LT(place().offer_due - T, 16400u);
    relay_offer_fire(v.st.loop, place().offer_due);
    ASSERT_EQ(v.tx.aired.size(), 1u);
    // The tag on the air is the transmit kind plus one, not the kind itself.
    EXPECT_EQ(v.tx.aired[0].tag, uint32_t(TX_KIND_RELAY_OFFER + 1));
    EXPECT_NE(v.tx.aired[0].channel, 1) << "the offer goes on another lane than the request's";
    EXPECT_TRUE(log.has({"relay_offer_decision", "row=RLS-11", "facts=L00000010000"})) << log.dump();
    EXPECT_TRUE(log.has({"relay_offer_settled", "outcome=sent"}));
    EXPECT_TRUE(log.has({"tx_relay_offer", "to=A1AAA", "need_body=false", "body_len=2"}));
    EXPECT_FALSE(place().offer_armed);
    // After the offer is sent the place stays held for 5200 ms, counted here from the due time
    // because the offer was fired exactly then.
    EXPECT_EQ(place().offer_hold_end, place().offer_due + 5200);
    EXPECT_EQ(v.query("SELECT value FROM counters WHERE name='relay_volunteers_sent'"),
              std::vector<std::string>{"1"});
}

TEST_F(RelayVolunteer, OfferFiresWithinTwoHundredMsOfItsSlotAndLateOnesNow) {
    const relay_volunteer_input in = request();
    do_relay_score_maybe_volunteer(v.st.loop, 0, &in);
    const uint64_t due = place().offer_due;
    // At 201 ms early the call does nothing and the offer stays armed. At 150 ms early it is
    // handed over at once, but stamped with its slot time, so it still airs at due and not 150 ms
    // before.
    relay_offer_fire(v.st.loop, due - 201);
    EXPECT_TRUE(v.tx.aired.empty());
    relay_offer_fire(v.st.loop, due - 150);
    ASSERT_EQ(v.tx.aired.size(), 1u);
    EXPECT_EQ(v.tx.aired[0].at_ms, due);
    // Sending disarmed the offer, so it is armed again by hand to try the late case with the same
    // due time.
    place().offer_armed = true;
    relay_offer_fire(v.st.loop, due + 50);
    ASSERT_EQ(v.tx.aired.size(), 2u);
    EXPECT_EQ(v.tx.aired[1].at_ms, due + 50) << "a late offer airs now";
}

TEST_F(RelayVolunteer, BusyChannelPutsTheOfferOffAndRelayOffSpendsIt) {
    const relay_volunteer_input in = request();
    do_relay_score_maybe_volunteer(v.st.loop, 0, &in);
    const uint64_t due = place().offer_due;
    event_loop_swap_mac_state(v.st.loop, MAC_STATE_WAIT_REPLY);
    LogSince log;
    relay_offer_fire(v.st.loop, due);
    EXPECT_TRUE(v.tx.aired.empty());
    EXPECT_TRUE(log.has({"relay_offer_put_off", "why=WAIT_REPLY"})) << log.dump();
    EXPECT_TRUE(place().offer_armed);
    // The new due time lies 250 to 2049 ms after the old one. It is drawn anew, so the following
    // calls read offer_due again instead of using the saved due.
    EXPECT_GE(place().offer_due, due + 250);
    EXPECT_LE(place().offer_due, due + 2049);
    event_loop_swap_mac_state(v.st.loop, MAC_STATE_IDLE);
    // The MAC is idle again, which leaves the relay policy as the one thing that can stop the
    // offer at its new slot.
    event_loop_set_relay_policy(v.st.loop, 1);
    relay_offer_fire(v.st.loop, place().offer_due);
    EXPECT_TRUE(log.has({"relay_offer_decision", "row=RLS-5"}));
    EXPECT_TRUE(log.has({"mac_relay_policy_suppress_relay_offer", "policy=relay_off"}));
    EXPECT_FALSE(place().offer_armed);
    // With relaying allowed again and the slot passed by a second, an offer still armed would air
    // as a late one; the empty list shows that the policy spent it rather than put it off.
    event_loop_set_relay_policy(v.st.loop, 3);
    relay_offer_fire(v.st.loop, place().offer_due + 1000);
    EXPECT_TRUE(v.tx.aired.empty()) << "a spent offer never airs";
}

TEST_F(RelayVolunteer, PassedWindowAtABusySlotClearsThePlace) {
    const relay_volunteer_input in = request();
    do_relay_score_maybe_volunteer(v.st.loop, 0, &in);
    event_loop_swap_mac_state(v.st.loop, MAC_STATE_RX_TRANSMISSION);
    LogSince log;
    // An offer is due less than 16,400 ms after its request, so 24,000 ms is well past any slot. A
    // busy channel then ends the place, where inside the window it would only move the due time.
    relay_offer_fire(v.st.loop, T + 24000);
    EXPECT_TRUE(log.has({"relay_offer_decision", "row=RLS-2"}));
    EXPECT_FALSE(place().active);
}

TEST_F(RelayVolunteer, ATransferKeepsItsPlaceAgainstANewRequest) {
    relay_volunteer_input in = request();
    do_relay_score_maybe_volunteer(v.st.loop, 0, &in);
    // These two fields are set by hand to stand for an offer already sent and a transfer under
    // way, without running one.
    place().offer_armed = false;
    place().transfer = true;
    LogSince log;
    // The rival differs in requester and crc, so a replaced place would show in crc16 below.
    const relay_volunteer_input rival = request(T + 3000, "B1BBB", 0x4444);
    do_relay_score_maybe_volunteer(v.st.loop, 0, &rival);
    EXPECT_TRUE(log.has({"relay_volunteer_slot_held", "rival=B1BBB", "holding_for=A1AAA", "hold_left_ms=-1"}))
        << log.dump();
    EXPECT_EQ(place().crc16, crc);
    EXPECT_TRUE(place().transfer);
}

TEST_F(RelayVolunteer, UnansweredRepeatsGrowStaleAndReplaceTheArmedOffer) {
    // Requests arrive at T, T + 1000 and T + 2000 with no offer fired between them. The first has
    // no unanswered one before it, hence three repeats but a stale count of two.
    for (int i = 0; i < 3; i++) {
        const relay_volunteer_input in = request(T + uint64_t(i) * 1000);
        do_relay_score_maybe_volunteer(v.st.loop, 0, &in);
    }
    const relay_memo_entry *m = relay_memo_find(&v.eng(), "A1AAA", crc);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->repeats, 3);
    EXPECT_EQ(m->stale, 2);
    // The stale count sits above the 16 bits of the crc, so each unanswered repeat changes the
    // entropy even though the message is the same.
    EXPECT_EQ(place().entropy, (2u << 16) | crc);
    EXPECT_EQ(place().request_seen, T + 2000);
}

TEST_F(RelayVolunteer, FiveCandidatesDrawARankedPlace) {
    // These four and the station itself make the five candidates; the requester and the
    // destination, known since SetUp, do not count. A ranked place runs from 1 to 5, while 0 means
    // that no rank was drawn.
    for (const char *cs : {"E1EEE", "F1FFF", "G1GGG", "H1HHH"}) station_manager_update(v.sm(), cs, nullptr, 0.0f, true);
    LogSince log;
    const relay_volunteer_input in = request();
    do_relay_score_maybe_volunteer(v.st.loop, 0, &in);
    EXPECT_TRUE(log.has({"slot_draw", "kind=place"})) << log.dump();
    EXPECT_TRUE(log.has({"relay_offer_self_rank", "dest=D1DDD", "unknown=4", "group=all"})) << log.dump();
    EXPECT_GE(place().place, 1);
    EXPECT_LE(place().place, 5);
}

TEST_F(RelayVolunteer, ResetLogsTheDroppedOfferAndClearsThePlace) {
    const relay_volunteer_input in = request();
    do_relay_score_maybe_volunteer(v.st.loop, 0, &in);
    // Made after the offer is armed, so the checks see only what the reset logs.
    LogSince log;
    relay_volunteer_reset(v.st.loop, "newer_request", "wiped");
    EXPECT_TRUE(log.has({"relay_offer_dropped", "why=newer_request", "dest=D1DDD"}));
    EXPECT_FALSE(log.has({"relay_context_wiped"})) << "an armed offer with nothing in flight wipes nothing";
    EXPECT_FALSE(place().active);
}

}  // namespace
