// The MAC table walk, its names and the fact string.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "daemon/mac/mac_sm.h"

namespace {

// Holds one input to the MAC decision table and the answer it must give. The walk test builds the
// facts from event and set, hands them over with state, and compares the row id, the action and
// the next state. Row 0 means that no row matched, and then the action is MAC_ACT_NONE and next
// repeats state, as in the case with the unknown state 9.
struct walk_case {
    const char *what;
    uint32_t state;
    uint32_t event;
    // Runs on facts that are zero except for the event, so a case names just the flags it raises.
    std::function<void(mac_facts &)> set;
    // This is the id carried by the row, not its position in the table: ids go up to 130 although
    // the table has 128 rows.
    uint32_t row;
    uint32_t action;
    uint32_t next;
};

// Stands for all facts zero. A std::function must hold something callable, because calling an
// empty one throws.
void none(mac_facts &) {}

TEST(MacSm, WalkPicksFirstMatchingRow) {
    // Several cases differ by a single fact and so pin which row wins. In WAIT_REPLY a bulk ack
    // with ack_matches_our_transmission gives row 43, and adding series_has_next gives row 42. Ids
    // do not tell precedence: adding ask_named_out to the facts of row 44 gives row 130.
    const walk_case cases[] = {
        {"client send, channel clear", MAC_STATE_IDLE, MAC_EV_CLIENT_SEND,
         [](mac_facts &f) { f.channel_clear = 1; }, 15, MAC_ACT_BEGIN_TRANSMISSION,
         MAC_STATE_TX_TRANSMISSION},
        {"client send, channel busy", MAC_STATE_IDLE, MAC_EV_CLIENT_SEND, none, 16, MAC_ACT_HOLD_CLIENT_SEND,
         MAC_STATE_IDLE},
        {"short-burst opener for us", MAC_STATE_IDLE, MAC_EV_RX_SB_OPENER, [](mac_facts &f) { f.for_us = 1; },
         3, MAC_ACT_OPEN_RX_SHORTBURST, MAC_STATE_RX_TRANSMISSION},
        {"short-burst segment in session", MAC_STATE_RX_TRANSMISSION, MAC_EV_RX_SHORTBURST,
         [](mac_facts &f) { f.belongs_active_session = 1; }, 27, MAC_ACT_SB_PLACE_FRAME,
         MAC_STATE_RX_TRANSMISSION},
        {"short-burst segment completing", MAC_STATE_RX_TRANSMISSION, MAC_EV_RX_SHORTBURST,
         [](mac_facts &f) { f.belongs_active_session = f.session_complete = 1; }, 26,
         MAC_ACT_SB_COMPLETE_DELIVER, MAC_STATE_TX_TRANSMISSION},
        {"tick after an ARQ burst", MAC_STATE_TX_TRANSMISSION, MAC_EV_TICK,
         [](mac_facts &f) { f.burst_sent = f.over_expects_arq = 1; }, 37, MAC_ACT_START_REPLY_WINDOW,
         MAC_STATE_WAIT_REPLY},
        {"ack with a next chunk before plain ack", MAC_STATE_WAIT_REPLY, MAC_EV_RX_BULK_ACK,
         [](mac_facts &f) { f.ack_matches_our_transmission = f.series_has_next = 1; }, 42,
         MAC_ACT_SERIES_ADVANCE, MAC_STATE_TX_TRANSMISSION},
        {"plain ack", MAC_STATE_WAIT_REPLY, MAC_EV_RX_BULK_ACK,
         [](mac_facts &f) { f.ack_matches_our_transmission = 1; }, 43, MAC_ACT_ACK_SUCCESS_DELIVER,
         MAC_STATE_IDLE},
        {"DNAK answering a named ask first", MAC_STATE_WAIT_REPLY, MAC_EV_RX_BULK_DNAK,
         [](mac_facts &f) { f.ack_matches_our_transmission = f.ask_named_out = f.dnak_is_bulk = 1; }, 130,
         MAC_ACT_ASK_DNAK_ANSWER, MAC_STATE_TX_TRANSMISSION},
        {"bulk DNAK", MAC_STATE_WAIT_REPLY, MAC_EV_RX_BULK_DNAK,
         [](mac_facts &f) { f.ack_matches_our_transmission = f.dnak_is_bulk = 1; }, 44,
         MAC_ACT_BULK_RETRANSMIT, MAC_STATE_TX_TRANSMISSION},
        {"time-out with nothing set", MAC_STATE_WAIT_REPLY, MAC_EV_TIMEOUT, none, 48, MAC_ACT_RELAY_ESCALATE,
         MAC_STATE_RELAY},
        {"time-out, ask without repeats", MAC_STATE_WAIT_REPLY, MAC_EV_TIMEOUT,
         [](mac_facts &f) { f.asking = 1; }, 77, MAC_ACT_RELAY_ESCALATE, MAC_STATE_RELAY},
        {"time-out, ask with a repeat left", MAC_STATE_WAIT_REPLY, MAC_EV_TIMEOUT,
         [](mac_facts &f) { f.asking = f.ask_repeat_left = 1; }, 76, MAC_ACT_ASK_PARK, MAC_STATE_IDLE},
        {"time-out, short burst with retries", MAC_STATE_WAIT_REPLY, MAC_EV_TIMEOUT,
         [](mac_facts &f) { f.tx_is_shortburst = f.retries_remaining = 1; }, 46, MAC_ACT_RETRY_REBUILD,
         MAC_STATE_IDLE},
        {"withdrawable own burst yields to an opener", MAC_STATE_TX_TRANSMISSION, MAC_EV_RX_BULK_OPENER,
         [](mac_facts &f) { f.for_us = f.own_burst_withdrawable = 1; }, 117, MAC_ACT_OPEN_RX_BULK,
         MAC_STATE_RX_TRANSMISSION},
        {"own burst not withdrawable", MAC_STATE_TX_TRANSMISSION, MAC_EV_RX_BULK_OPENER,
         [](mac_facts &f) { f.for_us = 1; }, 119, MAC_ACT_NONE, MAC_STATE_TX_TRANSMISSION},
        {"opener addressed elsewhere", MAC_STATE_IDLE, MAC_EV_RX_BULK_OPENER, none, 100, MAC_ACT_NONE,
         MAC_STATE_IDLE},
        {"broadcast opener we take in IDLE", MAC_STATE_IDLE, MAC_EV_RX_BULK_OPENER,
         [](mac_facts &f) { f.for_us = f.opener_broadcast = 1; }, 1, MAC_ACT_OPEN_RX_BULK,
         MAC_STATE_RX_TRANSMISSION},
        {"broadcast opener while waiting in RELAY", MAC_STATE_RELAY, MAC_EV_RX_BULK_OPENER,
         [](mac_facts &f) { f.for_us = f.opener_broadcast = 1; }, 98, MAC_ACT_RX_BROADCAST_PASSIVE,
         MAC_STATE_RELAY},
        {"tick in DEFER with a beacon due", MAC_STATE_DEFER, MAC_EV_TICK,
         [](mac_facts &f) { f.conv_auto_due = 1; }, 114, MAC_ACT_NONE, MAC_STATE_DEFER},
        {"tick in DEFER, nothing due", MAC_STATE_DEFER, MAC_EV_TICK, none, 0, MAC_ACT_NONE, MAC_STATE_DEFER},
        {"relay offer in IDLE", MAC_STATE_IDLE, MAC_EV_RX_RELAY_OFFER, none, 103, MAC_ACT_NONE,
         MAC_STATE_IDLE},
        {"CTS in RELAY", MAC_STATE_RELAY, MAC_EV_RX_CTS, none, 81, MAC_ACT_NONE, MAC_STATE_RELAY},
        {"crossing RTS we yield to", MAC_STATE_WAIT_REPLY, MAC_EV_RX_RTS,
         [](mac_facts &f) { f.rts_for_us = f.rts_from_addressee = f.asking = f.rts_crossing_yield = 1; }, 78,
         MAC_ACT_ANSWER_RTS, MAC_STATE_IDLE},
        {"RTS for someone else in WAIT_REPLY", MAC_STATE_WAIT_REPLY, MAC_EV_RX_RTS, none, 101, MAC_ACT_NONE,
         MAC_STATE_WAIT_REPLY},
        {"unknown state takes only any-state rows", 9, MAC_EV_CLIENT_SEND, none, 0, MAC_ACT_NONE, 9},
    };
    for (const walk_case &c : cases) {
        mac_facts f{};
        // The event travels inside the facts, while the state is an argument of its own.
        f.event = c.event;
        c.set(f);
        // No case expects 77 as the next state, so a decision that left next unwritten would fail
        // even where the state stays the same.
        uint32_t next = 77, row = 77;
        EXPECT_EQ(mac_sm_decide(c.state, &f, &next, &row), c.action) << c.what;
        EXPECT_EQ(row, c.row) << c.what;
        EXPECT_EQ(next, c.next) << c.what;
        // mac_sm_step_ex must agree with mac_sm_decide on action and next state, but it reports
        // whether a row matched instead of which one.
        int matched = -1;
        uint32_t next2 = 0;
        EXPECT_EQ(mac_sm_step_ex(c.state, &f, &next2, &matched), c.action) << c.what;
        // The flag separates a row that does nothing from no row at all. A tick in DEFER gives
        // MAC_ACT_NONE and DEFER either way, but with conv_auto_due set row 114 matched and the
        // flag is 1, and without it the flag is 0.
        EXPECT_EQ(matched, c.row != 0 ? 1 : 0) << c.what;
        EXPECT_EQ(next2, c.next) << c.what;
    }
}

// A refused call and a walk without a match both leave the row id at 0. They differ in next: a
// walk without a match writes the current state there, a refused call leaves it alone.
TEST(MacSm, NullArgumentsWriteNothingButTheRowId) {
    mac_facts f{};
    uint32_t next = 42, row = 42;
    EXPECT_EQ(mac_sm_decide(MAC_STATE_IDLE, nullptr, &next, &row), 0u);
    EXPECT_EQ(next, 42u);
    EXPECT_EQ(row, 0u);
    // The first call has already written 0, so row needs a new non-zero value for the second check
    // to mean anything.
    row = 42;
    EXPECT_EQ(mac_sm_decide(MAC_STATE_IDLE, &f, nullptr, &row), 0u);
    EXPECT_EQ(row, 0u);
}

// Checks rules that hold over the whole table, so adding or removing a row means changing the
// count here. With 128 distinct ids between 1 and 130, two ids have no row.
TEST(MacSm, TableShape) {
    ASSERT_EQ(mac_sm_row_count(), 128);
    std::set<uint32_t> ids;
    bool any_seen = false;
    for (int i = 0; i < mac_sm_row_count(); i++) {
        mac_sm_row r{};
        ASSERT_EQ(mac_sm_row_at(i, &r), 1);
        EXPECT_TRUE(ids.insert(r.id).second) << "duplicate row id " << r.id;
        EXPECT_GE(r.id, 1u);
        EXPECT_LE(r.id, 130u);
        // Each row carries its guard both as a number and as a name, and the two must not drift
        // apart.
        EXPECT_STREQ(r.guard_name, mac_guard_name(r.guard)) << "ZVR-" << r.id;
        EXPECT_LT(r.event, static_cast<uint32_t>(MAC_EVENT_COUNT));
        EXPECT_LT(r.action, static_cast<uint32_t>(MAC_ACTION_COUNT));
        // The any-state rows stand last.
        if (any_seen) {
            EXPECT_TRUE(r.any_state) << "state row after the any-state rows: ZVR-" << r.id;
        }
        // Stays true from the first any-state row on. In a first-match walk, an any-state row
        // placed ahead of a state's own row could take the event away from it.
        any_seen = any_seen || r.any_state;
        EXPECT_NE(r.state, static_cast<uint32_t>(MAC_STATE_DEFER)) << "no row acts in DEFER";
        // An any-state row may still end in DEFER when the MAC is already there, as row 114 does
        // in the walk, so the next state is checked for state rows alone.
        if (!r.any_state) {
            EXPECT_NE(r.next, static_cast<uint32_t>(MAC_STATE_DEFER)) << "no row enters DEFER";
        }
    }
    mac_sm_row r{};
    // An index one past the last row and a null output are both refused with 0.
    EXPECT_EQ(mac_sm_row_at(128, &r), 0);
    EXPECT_EQ(mac_sm_row_at(0, nullptr), 0);
    // The argument is a row id: 127 would be a valid index in a table of 128 rows, yet it finds
    // nothing.
    EXPECT_STREQ(mac_sm_row_guard(127), "?");
    EXPECT_STREQ(mac_sm_row_guard(129), "?");
    EXPECT_STREQ(mac_sm_row_guard(15), "G_CH_CLEAR");
}

// Pins the ends of the name tables. CANCEL is event 27 and 28 is already unknown; action 58 has a
// name and 59 has none. Event names are matched with their case.
TEST(MacSm, Names) {
    uint32_t ev = 0;
    EXPECT_EQ(mac_event_from_name("CANCEL", &ev), 1);
    EXPECT_EQ(ev, 27u);
    EXPECT_EQ(mac_event_from_name("cancel", &ev), 0);
    EXPECT_EQ(mac_event_from_name(nullptr, &ev), 0);
    // The round trip also shows that no two events share a name, since a shared one could come
    // back as just one of them.
    for (uint32_t e = 0; e < MAC_EVENT_COUNT; e++) {
        ASSERT_EQ(mac_event_from_name(mac_event_name(e), &ev), 1);
        EXPECT_EQ(ev, e);
    }
    EXPECT_STREQ(mac_event_name(28), "?");
    EXPECT_STREQ(mac_state_name(4), "WAIT_REPLY");
    // States answer an unknown number with a word, where events, actions and guards answer with a
    // question mark.
    EXPECT_STREQ(mac_state_name(6), "UNKNOWN");
    EXPECT_STREQ(mac_action_name(58), "SERIES_ADVANCE_PARKED");
    EXPECT_STREQ(mac_action_name(59), "?");
    EXPECT_STREQ(mac_guard_name(49), "?");
    const mac_facts zero{};
    // A guard number without a name does not hold.
    EXPECT_FALSE(mac_guard_holds(49, &zero));
}

// Which facts make a frame ours depends on the event, so the same flags can give different
// answers.
TEST(MacSm, ForUsByEvent) {
    EXPECT_EQ(mac_event_for_us(nullptr), 0);
    mac_facts f{};
    f.event = MAC_EV_RX_BULK_DNAK;
    EXPECT_EQ(mac_event_for_us(&f), 0);
    f.relay_dest_heard = 1;
    EXPECT_EQ(mac_event_for_us(&f), 1);
    // Clears relay_dest_heard, so that the next answers rest on the two flags set below.
    f = mac_facts{};
    f.event = MAC_EV_RX_SB_OPENER;
    // A broadcast short-burst opener does not count as ours here, even with for_us raised.
    f.for_us = f.opener_broadcast = 1;
    EXPECT_EQ(mac_event_for_us(&f), 0);
    f.event = MAC_EV_RX_APRS;
    EXPECT_EQ(mac_event_for_us(&f), 0);
}

// The packed text is the version letter and 43 flag digits, 44 characters in all, so a full copy
// needs 45 bytes with its terminator. The returned length is that of the full text, whatever
// fitted.
TEST(MacFacts, VersionAndPack) {
    EXPECT_EQ(mac_facts_version(), 'G');
    mac_facts f{};
    char buf[45];
    EXPECT_EQ(mac_facts_pack(&f, buf, sizeof buf), 44u);
    EXPECT_EQ(std::string(buf), "G" + std::string(43, '0'));
    // Five bytes hold the letter, three digits and the terminator. The return value of 44 tells
    // the caller that the text was cut.
    char small[5];
    EXPECT_EQ(mac_facts_pack(&f, small, sizeof small), 44u);
    EXPECT_STREQ(small, "G000");
    // A null buffer of size 0 just measures.
    EXPECT_EQ(mac_facts_pack(&f, nullptr, 0), 44u);

    f.for_us = 1;         // position 1
    f.ask_named_out = 1;  // position 43
    f.channel_clear = 1;  // position 5
    mac_facts_pack(&f, buf, sizeof buf);
    EXPECT_EQ(buf[1], '1');
    EXPECT_EQ(buf[5], '1');
    EXPECT_EQ(buf[43], '1');
    mac_facts back;
    // The garbage shows that unpacking also clears numeric fields such as event, which the flag
    // digits do not carry.
    std::memset(&back, 0xAB, sizeof back);
    ASSERT_EQ(mac_facts_unpack(buf, &back), 1);
    EXPECT_EQ(back.event, 0u);
    EXPECT_EQ(back.dnak_missing, 0u);
    char again[45];
    mac_facts_pack(&back, again, sizeof again);
    EXPECT_STREQ(again, buf);
}

// The rejected texts are one digit too long, one digit too short, of another version, with a digit
// other than 0 or 1, and empty.
TEST(MacFacts, UnpackRejects) {
    const std::string good = "G" + std::string(43, '0');
    mac_facts out{};
    // A successful unpack sets event to 0, so a 5 that survives shows that nothing was written
    // before the text was refused.
    out.event = 5;
    const std::string bad[] = {good + "0", good.substr(0, 43), "H" + good.substr(1),
                               good.substr(0, 10) + "2" + good.substr(11), ""};
    for (const std::string &t : bad) {
        EXPECT_EQ(mac_facts_unpack(t.c_str(), &out), 0) << t;
        EXPECT_EQ(out.event, 5u) << "output touched by a rejected text";
    }
    EXPECT_EQ(mac_facts_unpack(nullptr, &out), 0);
    // This looks at the version letter and not at the length, so a caller can tell a text of
    // another version from a malformed one. Empty and null texts count as neither.
    EXPECT_EQ(mac_facts_other_version("H01"), 1);
    EXPECT_EQ(mac_facts_other_version(good.c_str()), 0);
    EXPECT_EQ(mac_facts_other_version(""), 0);
    EXPECT_EQ(mac_facts_other_version(nullptr), 0);
}

TEST(MacObject, OperatorPresence) {
    mac *m = mac_create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mac_operator_present(m), 0);
    mac_set_operator_present(m, 1);
    EXPECT_EQ(mac_operator_present(m), 1);
    // Starting at 9 shows that both counters are really written.
    uint64_t a = 9, b = 9;
    mac_get_stats(m, &a, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    // A null object reads as operator absent, and setting or destroying it must simply return.
    EXPECT_EQ(mac_operator_present(nullptr), 0);
    mac_set_operator_present(nullptr, 1);
    mac_destroy(m);
    mac_destroy(nullptr);
}

}  // namespace
