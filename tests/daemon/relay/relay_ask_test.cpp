// Asking for a relay: an unanswered send becomes a relay request on the air, a seeking row when
// nobody else is heard, a parked exchange while transmitting is inhibited, or a failed row under
// listen only; the operator's request; deferring to the chosen relay and giving up; the hand-off
// that is pre-empted or goes unanswered; and the operator notes with their message snippet.
#include "daemon/relay/relay_ask.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/tx_kind.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/relay/relay_station.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

constexpr uint64_t k_now = 5000;             // well inside the first listening window: never alone
// Reads as 48879 in the pending rows, which hold it in decimal, and as 0xbeef in the log.
constexpr uint16_t k_crc = 0xBEEF;

// One station, A1AAA, with an outbox row for D1DDD and the matching description of the unanswered
// send. The row's id is carried in tx_id, which is how a search finds the row to update later. The
// tests read an outbox row as "state|note" and a pending row as state, CRC, relay, destination and
// outbox id, followed by one more number.
struct RelayAsk : ::testing::Test {
    RelayStation a{"A1AAA"};
    // Taken from the platform clock, unlike k_now, so that a full 30 minutes have passed since the
    // station was set up.
    const uint64_t k_late = platform_time_ms() + 1800 * 1000;  // a whole listening window later
    relay_ask_input in{};
    uint32_t row = 0;
    void SetUp() override {
        ASSERT_TRUE(a.ok);
        row = a.outbox_row("D1DDD", "hi");
        std::strcpy(in.dest, "D1DDD");
        in.crc16 = k_crc;
        in.tx_id = row;
        in.corr_id = 77;
        in.body_len = 2;
        in.shortburst = true;
        in.outbox_kind = 1;
    }
    // The search as A opened it after an answered request and a chosen relay.
    void chosen_search(bool handoff_due) {
        int32_t lane = 0;
        uint64_t seq = 0;
        // Arming comes first because it fills the search from the input; the choice of V1VVV is
        // then written in by hand, as no volunteer is heard here. Arming over a search that
        // already has a chosen relay would first settle the older message.
        relay_orig_arm(a.st.loop, &in, lane, seq, k_now, k_now + 900000, 0);
        relay_search &s = a.eng().search;
        s.chosen = true;
        std::strcpy(s.best, "V1VVV");
        // Decides how the message is settled later: when true the relay is still owed the message,
        // when false it is treated as having it.
        s.handoff_due = handoff_due;
    }
};

TEST_F(RelayAsk, UnansweredSendAirsARequestAndOpensTheSearch) {
    LogSince log;
    const relay_escalation e = do_relay_escalate(a.st.loop, &in, k_now);
    EXPECT_EQ(e.state, uint32_t(MAC_STATE_RELAY));
    EXPECT_FALSE(e.keep_exchange);
    ASSERT_EQ(a.tx.aired.size(), 1u);
    // Transmissions are tagged with their kind plus one.
    EXPECT_EQ(a.tx.aired[0].tag, uint32_t(TX_KIND_RELAY_SEARCH + 1));
    const relay_search &s = a.eng().search;
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.crc16, k_crc);
    EXPECT_STREQ(s.dest, "D1DDD");
    EXPECT_EQ(s.tx_id, row);
    // Volunteers have 24 seconds to answer, so with k_now at 5000 the window closes at 29000.
    EXPECT_EQ(s.window_end, k_now + 24000);
    EXPECT_EQ(s.request_seq, 1u);
    EXPECT_GT(s.deadline, k_now);
    EXPECT_TRUE(log.has({"tx_relay_request_broadcast", "to=D1DDD", "bulk=false", "want_fwd=false", "origin=first"}))
        << log.dump();
    // The failed send also leaves a note that D1DDD was not reached.
    EXPECT_GT(relay_unreached_at(&a.eng(), "D1DDD"), 0);
    // While the search is running it lives in the engine only; a pending row appears once the
    // message is deferred or left seeking.
    EXPECT_TRUE(a.pending().empty());
}

TEST_F(RelayAsk, PartAiredAsksForForwardingAndADnakKeepsNoUnreachedNote) {
    // The two flags act separately: part_aired turns want_fwd to true in the request, and
    // dnak_heard keeps the destination from being noted as unreached.
    in.part_aired = true;
    in.dnak_heard = true;
    LogSince log;
    do_relay_escalate(a.st.loop, &in, k_now);
    EXPECT_TRUE(log.has({"tx_relay_request_broadcast", "want_fwd=true"})) << log.dump();
    EXPECT_EQ(relay_unreached_at(&a.eng(), "D1DDD"), 0);
}

TEST_F(RelayAsk, ListenOnlyFailsTheRowAndAsksNobody) {
    // Policy 0 is listen only. The send then ends as failed, with a note telling the operator
    // which setting to change, and neither a search nor a pending row remains.
    event_loop_set_relay_policy(a.st.loop, 0);
    LogSince log;
    const relay_escalation e = do_relay_escalate(a.st.loop, &in, k_now);
    EXPECT_EQ(e.state, uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(a.tx.aired.empty());
    EXPECT_TRUE(log.has({"mac_listen_only_suppress_relay_request", "origin=no_reply", "why=listen_only"}));
    EXPECT_EQ(a.row(row), "4|no reply, and no relay asked for: the relay policy is listen only: change it in "
                          "Settings > Radio > Relay policy");
    EXPECT_TRUE(a.pending().empty());
    EXPECT_FALSE(a.eng().search.active);
}

TEST_F(RelayAsk, InhibitKeepsTheExchangeParkedAndAirsNothing) {
    air_inhibit_hold_at_once(a.st.loop, true);
    const relay_escalation e = do_relay_escalate(a.st.loop, &in, k_now);
    // The caller must keep its exchange here, since nothing was asked and nothing recorded: the
    // outbox row still has state 1 and no note.
    EXPECT_TRUE(e.keep_exchange);
    EXPECT_TRUE(a.tx.aired.empty());
    EXPECT_EQ(a.row(row), "1|NULL");
}

TEST_F(RelayAsk, AloneAfterAWholeWindowKeepsASeekingRowWithTheNote) {
    LogSince log;
    // The input is the same as in the first test; only the time differs. After a whole listening
    // window with nobody heard, a request would have no one to answer it, so the message is kept
    // for later.
    const relay_escalation e = do_relay_escalate(a.st.loop, &in, k_late);
    EXPECT_EQ(e.state, uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(a.tx.aired.empty());
    EXPECT_TRUE(log.has({"relay_search_skipped_alone", "dest=D1DDD", "dest_heard=false"})) << log.dump();
    const auto rows = a.pending();
    ASSERT_EQ(rows.size(), 1u);
    // State 2 is a seeking row, and its relay field is empty because none has been chosen.
    EXPECT_EQ(rows[0], "2|48879||D1DDD|" + std::to_string(row) + "|0");
    const std::string r = a.row(row);
    // Only the start of the note is compared, since the text goes on after it.
    EXPECT_EQ(r.rfind("5|D1DDD did not answer. No other station has been heard for 30 min", 0), 0u) << r;
    EXPECT_NE(a.wait_event("notifications", "tx_deferred_alone"), "");
}

TEST_F(RelayAsk, AnotherStationHeardLatelyIsAskedEvenAfterAWholeWindow) {
    // The one difference from the previous test: a single other station on record is enough for
    // the request to go out at the same late time.
    station_manager_update(a.sm(), "V1VVV", nullptr, 12.0f, true);
    const relay_escalation e = do_relay_escalate(a.st.loop, &in, k_late);
    EXPECT_EQ(e.state, uint32_t(MAC_STATE_RELAY));
    EXPECT_EQ(a.tx.aired.size(), 1u);
}

TEST_F(RelayAsk, RefusedRequestFailsTheRow) {
    a.tx.refuse = true;
    LogSince log;
    EXPECT_EQ(do_relay_escalate(a.st.loop, &in, k_now).state, uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(log.has({"tx_relay_request_failed", "to=D1DDD"}));
    EXPECT_EQ(a.row(row), "4|no reply; relay request failed");
    // A request that never aired must not leave a search waiting for volunteers.
    EXPECT_FALSE(a.eng().search.active);
}

TEST_F(RelayAsk, OperatorRequestIsRefusedUnderListenOnlyAndInhibit) {
    struct Case {
        int32_t policy;
        bool inhibited, audio_gone;
        // The last two cases use policy 3, so the only thing that can refuse them is the inhibit
        // or the missing audio.
        const char *why;
    } cases[] = {{0, false, false, "why=listen_only"}, {3, true, false, "why=inhibit"}, {3, false, true, "why=no_audio"}};
    for (const Case &c : cases) {
        // Each pass sets all three switches, so no case inherits a block from the one before.
        event_loop_set_relay_policy(a.st.loop, c.policy);
        air_inhibit_hold_at_once(a.st.loop, c.inhibited);
        event_loop_set_audio_gone(a.st.loop, c.audio_gone);
        LogSince log;
        EXPECT_EQ(do_relay_request_broadcast(a.st.loop, MAC_STATE_RELAY, "D1DDD", k_crc, k_now), 0u) << c.why;
        EXPECT_TRUE(log.has({"mac_listen_only_suppress_relay_request", "origin=operator", c.why})) << log.dump();
    }
    EXPECT_TRUE(a.tx.aired.empty());
    event_loop_set_relay_policy(a.st.loop, 1);  // relay off still lets the station ask for itself
    air_inhibit_hold_at_once(a.st.loop, false);
    event_loop_set_audio_gone(a.st.loop, false);
    LogSince log;
    EXPECT_EQ(do_relay_request_broadcast(a.st.loop, MAC_STATE_RELAY, "D1DDD", k_crc, k_now), uint32_t(MAC_STATE_RELAY));
    EXPECT_TRUE(log.has({"tx_relay_request_broadcast", "origin=operator", "want_fwd=false"}));
    EXPECT_TRUE(a.eng().search.active);
    // A request made by the operator belongs to no outbox row, so there is none to update when it
    // ends.
    EXPECT_EQ(a.eng().search.tx_id, 0u);
}

TEST_F(RelayAsk, DeferHandsTheMessageToTheChosenRelay) {
    chosen_search(false);
    LogSince log;
    do_relay_defer(a.st.loop, k_now);
    EXPECT_TRUE(log.has({"relay_deferred", "relay=V1VVV", "dest=D1DDD"})) << log.dump();
    const auto rows = a.pending();
    ASSERT_EQ(rows.size(), 1u);
    // State 0 with V1VVV named: the message now rests with that relay, in contrast to a seeking
    // row, which names none.
    EXPECT_EQ(rows[0], "0|48879|V1VVV|D1DDD|" + std::to_string(row) + "|0");
    EXPECT_EQ(a.row(row), "5|relay handed off; awaiting confirmation on next contact");
    // The relay is recorded as the way the message went, but delivered stays 0 because reaching a
    // relay is not reaching D1DDD.
    EXPECT_EQ(a.query("SELECT via, via_role, delivered FROM outbox WHERE id=" + std::to_string(row))[0],
              "V1VVV|relay|0");
    EXPECT_NE(a.wait_event("notifications", "Message handed to a relay."), "");
    EXPECT_FALSE(a.eng().search.active);
}

TEST_F(RelayAsk, GiveUpFailsTheMessage) {
    chosen_search(false);
    do_relay_giveup(a.st.loop);
    // Giving up fails the row with this note even though a relay is marked as chosen, and keeps
    // nothing pending for a later try.
    EXPECT_EQ(a.row(row), "4|no relay volunteered");
    EXPECT_NE(a.wait_event("notifications", "tx_failed_no_relay"), "");
    EXPECT_FALSE(a.eng().search.active);
    EXPECT_TRUE(a.pending().empty());
}

TEST_F(RelayAsk, NewRequestPreemptsAnOwedHandOffIntoASeekingRow) {
    chosen_search(true);
    relay_ask_input next = in;
    next.crc16 = 0x1111;
    next.tx_id = a.outbox_row("E1EEE", "second");
    std::strcpy(next.dest, "E1EEE");
    LogSince log;
    // There is a single search, so the new request takes the place of the old one. The old message
    // has to be written out first, or its only record of being searched for would be lost.
    relay_orig_arm(a.st.loop, &next, 1, 2, k_now, 0, 0);
    EXPECT_TRUE(log.has({"relay_handoff_preempted", "relay=V1VVV", "dest=D1DDD"})) << log.dump();
    // V1VVV was chosen but never received the message, so it is not named and the message goes
    // back to seeking.
    EXPECT_EQ(a.pending().at(0), "2|48879||D1DDD|" + std::to_string(row) + "|0");
    EXPECT_EQ(a.row(row), "5|relay hand-off preempted; asking again after a growing wait");
    EXPECT_EQ(a.eng().search.crc16, 0x1111);
}

TEST_F(RelayAsk, NewRequestWithoutAnOwedHandOffDefersThePreviousMessage) {
    chosen_search(false);
    relay_ask_input next = in;
    next.crc16 = 0x1111;
    relay_orig_arm(a.st.loop, &next, 1, 2, k_now, 0, 0);
    // With no hand-off owed the same replacement defers the old message to V1VVV instead, exactly
    // as do_relay_defer would.
    EXPECT_EQ(a.pending().at(0), "0|48879|V1VVV|D1DDD|" + std::to_string(row) + "|0");
}

TEST_F(RelayAsk, UnansweredHandOffSeeksAgainInsteadOfClaimingTheRelayHasIt) {
    chosen_search(true);
    // Marks the unanswered transmission as the hand-off to V1VVV itself, not the first send to
    // D1DDD.
    a.eng().search.handoff_in_flight = true;
    LogSince log;
    // Checked before the escalation, which closes the search that this answer depends on.
    EXPECT_EQ(ask_send_kind(a.st.loop, &in), int32_t(RELAY_SEND_HANDOFF));
    do_relay_escalate(a.st.loop, &in, k_now);
    EXPECT_TRUE(log.has({"relay_handoff_failed", "relay=V1VVV"}));
    // A failed hand-off does not ask again at once; the message waits as a seeking row.
    EXPECT_TRUE(a.tx.aired.empty());
    EXPECT_EQ(a.pending().at(0), "2|48879||D1DDD|" + std::to_string(row) + "|0");
    EXPECT_EQ(a.row(row), "5|relay hand-off failed; asking again after a growing wait");
    EXPECT_FALSE(a.eng().search.active);
}

// Net control keeps mail for its members: an own mail it holds and its delivery of held mail are
// never searched for on the air. The held row stays held; an unanswered or refused delivery is
// recorded as failed with the held mail (it waits for the next hearing of its addressee).
TEST_F(RelayAsk, NetControlsHeldMailAsksNoRelay) {
    // Holding the row is enough to stop the search, before any net is attached.
    station_manager_outbox_set_state(a.sm(), row, OUTBOX_HELD, nullptr);
    LogSince log;
    relay_escalation e = do_relay_escalate(a.st.loop, &in, k_now);
    EXPECT_EQ(e.state, uint32_t(MAC_STATE_IDLE));
    EXPECT_FALSE(e.keep_exchange);
    const std::string held_row = "tx_id=" + std::to_string(row);
    EXPECT_TRUE(log.has({"relay_search_skipped_held", held_row.c_str(), "crc16=0xbeef"})) << log.dump();
    // Only the state is compared: the row must still be held, whatever its note says.
    EXPECT_EQ(a.row(row).rfind(std::to_string(OUTBOX_HELD) + "|", 0), 0u) << a.row(row);

    // A held mail's delivery in flight under its held-mail corr id.
    TestNets ns;
    net_state_init(ns.get());
    nets_attach(a.st.loop, ns.rec);
    struct Case {
        const char *what;
        bool set_aside;
        const char *note;
    } cases[] = {{"unanswered", false, "4|not answered; net control keeps the mail"},
                 {"member busy", true, "4|member busy; net control keeps the mail"}};
    for (const Case &c : cases) {
        // A fresh row for each pass, because the delivery before it has ended its own row as
        // failed.
        const uint32_t r = a.outbox_row("D1DDD", "held body");
        held_delivery &D = ns->held.delivery;
        D = held_delivery{};
        D.active = 1;
        D.corr_id = 0x4D700005u;
        D.crc16 = k_crc;
        std::strcpy(D.to, "D1DDD");
        std::strcpy(D.orig, "W1ORG");
        // The input now describes the same transmission as the delivery in flight, with equal corr
        // id, CRC and addressee.
        in.tx_id = r;
        in.corr_id = D.corr_id;
        LogSince seen;
        // A busy member is set aside through its own call, while silence goes through the usual
        // escalation. Both must end the delivery and differ only in the note.
        e = c.set_aside ? do_ask_set_aside(a.st.loop, &in, k_now) : do_relay_escalate(a.st.loop, &in, k_now);
        EXPECT_EQ(e.state, uint32_t(MAC_STATE_IDLE)) << c.what;
        EXPECT_EQ(a.row(r), c.note) << c.what;
        EXPECT_FALSE(D.active) << c.what;
        EXPECT_TRUE(seen.has({"mail_held_delivery_failed", "dest=D1DDD", "orig=W1ORG"})) << c.what << seen.dump();
    }
    // The nets are local to this test and are destroyed before the fixture's loop, so the loop
    // must let go of them first.
    nets_attach(a.st.loop, nullptr);
    EXPECT_TRUE(a.tx.aired.empty());
    EXPECT_FALSE(a.eng().search.active);
    EXPECT_TRUE(a.pending().empty());
}

// The snippet holds at most 24 bytes of text, and the three dots come on top of that. Runs of
// white space become one blank, and leading ones vanish. A longer body is cut at a late blank if
// there is one, otherwise at 24 bytes, or earlier if a character would be split: after 23 bytes a
// two-byte é would end at 25, so it is left out.
TEST(RelaySnippet, CutsAtABlankOrAWholeCharacter) {
    struct Case {
        std::string body, snippet;
    } cases[] = {
        {"short message", "short message"},
        {"exactly twenty-four byte", "exactly twenty-four byte"},
        {"  lead\t\tand\r\nruns  ", "lead and runs "},
        {"abcdefghijklmnopqrstuv wxyzabcdefgh", "abcdefghijklmnopqrstuv..."},  // blank at byte 23
        {"abcdefghijklmnopqrstuvwxyzabcdef", "abcdefghijklmnopqrstuvwx..."},   // no blank: 24 bytes
        {"abcdefghijklmnopqrstuvw\xc3\xa9zzz", "abcdefghijklmnopqrstuvw..."},  // é would not fit whole
        {"ab cdefghijklmnopqrstuvwxyzabcdef", "ab cdefghijklmnopqrstuvw..."},  // a blank before byte 13 is no cut
    };
    for (const Case &c : cases)
        EXPECT_EQ(relay_body_snippet(reinterpret_cast<const uint8_t *>(c.body.data()), c.body.size()), c.snippet)
            << c.body;
}

TEST_F(RelayAsk, NotDeliveredNoteNamesTheMessageAndTheReason) {
    // The snippet 'hi' is looked up from the outbox row; the call itself passes only the row's id.
    chat_not_delivered_notify(a.st.loop, row, "D1DDD", "tx_failed_relay", "relay could not deliver");
    EXPECT_NE(a.wait_event("notifications", "Not delivered to D1DDD: 'hi' (relay could not deliver). Send as mail?"), "");
    // With row 0, no callsign and no reason, the note leaves out the name and the snippet and
    // falls back to "no answer".
    chat_not_delivered_notify(a.st.loop, 0, "", "tx_failed_relay", nullptr);
    EXPECT_NE(a.wait_event("notifications", "Not delivered (no answer). Send as mail?"), "");
    // A missing reason reads "no answer in time" when the message is known, unlike the shorter
    // wording above.
    chat_not_delivered_notify(a.st.loop, row, "D1DDD", "tx_failed_relay", nullptr);
    EXPECT_NE(a.wait_event("notifications", "'hi' (no answer in time)"), "");
}

}  // namespace
