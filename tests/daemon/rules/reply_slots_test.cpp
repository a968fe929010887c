// Reply slots: placement, tidying, timing, the key pick and the sender's table.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "daemon/frames/callsign.h"
#include "daemon/rules/reply_slots.h"

namespace {

// Builds a version 2 record from callsigns in text form, first the To list and then the copies.
// The count rises even if a callsign cannot be packed, so a misspelt one fails the test but still
// takes up a place. Nothing here checks the room in the record, so callers keep their lists short.
payload_mail_record lists(std::initializer_list<const char *> to,
                          std::initializer_list<const char *> copy = {}) {
    payload_mail_record m{};
    m.version = 2;
    for (const char *c : to) EXPECT_TRUE(callsign_compress_token(c, m.to[m.to_count++])) << c;
    for (const char *c : copy) EXPECT_TRUE(callsign_compress_token(c, m.cc[m.cc_count++])) << c;
    return m;
}

// Placement counts entries, not stations: three To entries and one copy make 4 even though DL1ABC
// stands in both lists. Own callsigns are matched whatever their case, and slots count from 0, so
// g4xyz finds itself in slot 1. Tidying drops the repeated entry (4 to 3), and when given the own
// callsign drops that too (3 to 2).
TEST(ReplySlots, PlacementAndTidy) {
    payload_mail_record m = lists({"DL1ABC", "G4XYZ", "OK1AAA"}, {"DL1ABC"});
    mail_list_placement p;
    mail_list_place(&p, &m, "g4xyz");
    EXPECT_EQ(p.recipients, 4);
    EXPECT_EQ(p.own_slot, 1);
    EXPECT_EQ(p.own_mailbox, 1);
    EXPECT_EQ(p.others, 1);
    payload_mail_record_tidy(&m, nullptr);
    mail_list_place(&p, &m, nullptr);
    EXPECT_EQ(p.recipients, 3);
    // The own callsign leaves a list that names others too.
    payload_mail_record_tidy(&m, "G4XYZ");
    mail_list_place(&p, &m, "G4XYZ");
    EXPECT_EQ(p.recipients, 2);
    // After the own callsign is gone there is no slot to answer in, which is reported as -1, since
    // 0 is a real slot.
    EXPECT_EQ(p.own_slot, -1);
    char text[16];
    // The list closes up after a removal: OK1AAA moves from index 2 to index 1, so slot numbers
    // worked out before tidying no longer hold.
    callsign_decompress(m.to[1], text, sizeof text);
    EXPECT_STREQ(text, "OK1AAA");
    // A broadcast entry is noted but not counted.
    payload_mail_record b = lists({"0CQCQCQ", "DL1ABC"});
    mail_list_place(&p, &b, "DL1ABC");
    EXPECT_EQ(p.broadcast, 1);
    EXPECT_EQ(p.recipients, 1);
    EXPECT_EQ(mail_file_pick(&p, false), 0);
    // A null record must still overwrite the placement, as p holds the result of the call before.
    mail_list_place(&p, nullptr, "DL1ABC");
    EXPECT_EQ(p.own_slot, -1);
}

// This works on the encoded bytes rather than the record. The same callsign in To and in copy
// counts as two, as no tidying has been done, while a broadcast entry adds nothing. Input cut to 2
// bytes, or null, answers 0 instead of being read further.
TEST(ReplySlots, EncodedMailToSeveral) {
    struct several_case {
        payload_mail_record m;
        int several;
    } cases[] = {{lists({"DL1ABC", "G4XYZ"}), 1},
                 {lists({"DL1ABC"}, {"DL1ABC"}), 1},
                 {lists({"DL1ABC"}), 0},
                 {lists({"DL1ABC", "0CQCQCQ"}), 0}};
    for (auto &c : cases) {
        uint8_t buf[256];
        const int n = payload_mail_encode(&c.m, buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(reply_slots_mail_to_several(buf, static_cast<size_t>(n)), c.several);
        EXPECT_EQ(reply_slots_mail_to_several(buf, 2), 0);
    }
    EXPECT_EQ(reply_slots_mail_to_several(nullptr, 10), 0);
}

// With two recipients, no address, an empty one, the broadcast call and a callsign from the list
// each mean everyone; a callsign outside the list and another name starting with 0 do not. With a
// single recipient its own callsign is an ordinary address, so the answer is 0.
TEST(ReplySlots, SendToEveryone) {
    payload_mail_record m = lists({"DL1ABC", "G4XYZ"});
    EXPECT_EQ(mail_send_to_everyone(&m, ""), 1);
    EXPECT_EQ(mail_send_to_everyone(&m, nullptr), 1);
    EXPECT_EQ(mail_send_to_everyone(&m, "0CQCQCQ"), 1);
    EXPECT_EQ(mail_send_to_everyone(&m, "0NETX"), 0);
    EXPECT_EQ(mail_send_to_everyone(&m, "G4XYZ"), 1);
    EXPECT_EQ(mail_send_to_everyone(&m, "OK1AAA"), 0);
    payload_mail_record one = lists({"G4XYZ"});
    EXPECT_EQ(mail_send_to_everyone(&one, "G4XYZ"), 0);
}

// The latest heard goes first and a time of 0 goes last. Equal times keep their given order: G4XYZ
// and F5ABC were both heard at 100, and G4XYZ stays ahead as it was listed first.
TEST(ReplySlots, HeardFirstOrder) {
    payload_mail_record m = lists({"DL1ABC", "G4XYZ", "OK1AAA", "F5ABC"});
    // The times are matched to the list by position and are not moved with it, so after the sort
    // heard no longer lines up with m.to.
    const int64_t heard[4] = {0, 100, 300, 100};
    reply_order_heard_first(m.to, heard, 4);
    const char *want[4] = {"OK1AAA", "G4XYZ", "F5ABC", "DL1ABC"};
    for (int i = 0; i < 4; i++) {
        char text[16];
        callsign_decompress(m.to[i], text, sizeof text);
        EXPECT_STREQ(text, want[i]) << i;
    }
}

// A slot is 1200 ms long. For base 50000 and slot 2 the keying time is 52400; the window opens 150
// ms earlier at 52250, keying is allowed until 52900, and the slot ends at 53600.
TEST(ReplySlots, Timing) {
    EXPECT_EQ(reply_slots_span_ms(false, 3), 4100u);
    EXPECT_EQ(reply_slots_span_ms(true, 3), 4250u);
    EXPECT_EQ(reply_slots_span_ms(true, 0), 0u);
    EXPECT_EQ(reply_slots_count(9), 8);
    EXPECT_EQ(reply_slots_rx_count(true, 3, 9), 3);
    EXPECT_EQ(reply_slots_rx_count(false, 3, 9), 8);
    EXPECT_EQ(reply_slots_apply(true, true, 1), 0);
    const uint64_t base = 50000;
    reply_slot_window w;
    reply_slot_window_at(&w, base, 2, REPLY_SLOT_MS);
    EXPECT_EQ(w.key, base + 2400);
    EXPECT_EQ(w.open, base + 2400 - 150);
    EXPECT_EQ(w.key_by, base + 2400 + 500);
    EXPECT_EQ(w.end, base + 3600);
    // A base of 100 leaves less than the 150 ms lead, and the times are unsigned, so the opening
    // must stop at 0 instead of wrapping to a huge number. A 600 ms slot also leaves no slack: the
    // last keying time is the keying time itself.
    reply_slot_window_at(&w, 100, 0, 600);
    EXPECT_EQ(w.open, 0u);
    EXPECT_EQ(w.key_by, 100u);
    EXPECT_EQ(reply_slots_say_again_due_ms(1000, 2, 50), 1000u + 50 + 2400 + 1000);

    // Builds the window again, because the short one above overwrote it and the cases below read
    // its times as the array is filled.
    reply_slot_window_at(&w, base, 2, REPLY_SLOT_MS);
    // Covers the order and edges of the pick. An own emergency stops a reply that could otherwise
    // be keyed, and one that is too long is refused at the very moment it is due. The last keying
    // time still counts, so only 1 ms later is late. Before the opening, or without permission
    // inside the window, the answer is to wait.
    struct key_case {
        uint64_t now;
        uint8_t emergency, fits, may;
        int key;
    } cases[] = {
        {w.key, 1, 1, 1, SLOT_KEY_OWN_EMERGENCY}, {w.key, 0, 0, 1, SLOT_KEY_AIR_TOO_LONG},
        {w.key_by + 1, 0, 1, 1, SLOT_KEY_LATE},   {w.key_by, 0, 1, 1, SLOT_KEY},
        {w.open - 1, 0, 1, 1, SLOT_KEY_WAIT},     {w.open, 0, 1, 0, SLOT_KEY_WAIT},
    };
    for (const auto &c : cases) {
        const reply_slot_key_input in{c.now, w.open, w.key, w.key_by, c.emergency, c.fits, c.may};
        EXPECT_EQ(reply_slot_key_pick(&in), c.key) << reply_slot_key_name(c.key) << " at " << c.now;
    }
    EXPECT_EQ(reply_slot_air_fits(700), 1);
    EXPECT_EQ(reply_slot_air_fits(701), 0);
    EXPECT_EQ(reply_slots_airing(0, false, 0), 1);
    EXPECT_EQ(reply_slots_airing(5, false, 4), 0);
    EXPECT_EQ(reply_slots_airing(5, false, 5), 2);
    EXPECT_EQ(reply_slots_holds_broadcast(true, true, false, 10, 100), 0);
    EXPECT_EQ(reply_slots_holds_broadcast(true, false, false, 99, 100), 1);
    // The hold lasts 22000 ms from its start at 100: it stands at 22099 and is over at 22100.
    EXPECT_EQ(reply_slots_holds_broadcast(true, true, true, 100 + 21999, 100), 1);
    EXPECT_EQ(reply_slots_holds_broadcast(true, true, true, 100 + 22000, 100), 0);
    EXPECT_EQ(reply_slots_holds_broadcast(false, false, true, 0, 100), 0);
}

TEST(ReplySlots, TableBuildCapsAtEight) {
    payload_mail_record m =
        lists({"DL1AA", "DL2AA", "DL3AA", "DL4AA", "DL5AA", "DL6AA", "DL7AA", "DL8AA"}, {"DL9AA"});
    reply_slot_table t;
    EXPECT_EQ(reply_slots_table_build(&t, &m, "dl2aa"), 9);
    EXPECT_EQ(t.count, 8);
    EXPECT_STREQ(t.callsigns[7], "DL8AA");
    EXPECT_EQ(t.states[1], SLOT_CONFIRMED);
    EXPECT_EQ(reply_slots_table_build(&t, nullptr, nullptr), 0);
    EXPECT_EQ(t.count, 0);
    // An empty table counts as fully confirmed, as no slot is left open.
    EXPECT_EQ(reply_slots_all_confirmed(&t), 1);
}

// Walks the sender through its asks: slot 0 has confirmed, so slot 1 is asked first, then slot 2,
// and two lapses in a row end the asking before slot 3 gets its turn.
TEST(ReplySlots, AskingTheSilentOnes) {
    reply_slot_table t;
    reply_slots_table_init(&t, 4);
    for (int i = 0; i < 4; i++) {
        std::snprintf(t.callsigns[i], sizeof t.callsigns[i], "DL%dAA", i + 1);
        t.heard[i] = 1;
    }
    EXPECT_EQ(reply_slots_ack(&t, "dl1aa", false), 1);  // confirmed in its slot: a reason to ask the rest
    EXPECT_EQ(reply_slots_ack(&t, "XX9XX", false), -1);
    reply_slots_slots_over(&t);
    t.reason_say_again = 1;
    int s = reply_slots_next_ask(&t);
    ASSERT_EQ(s, 1);
    reply_slots_asked(&t, s);
    // A result of -1 has two meanings, and reply_slots_done_asking tells them apart: here an ask
    // is still open and it returns 0, while after the second lapse it returns 1.
    EXPECT_EQ(reply_slots_next_ask(&t), -1) << "one ask at a time";
    EXPECT_EQ(reply_slots_done_asking(&t), 0);
    reply_slots_ask_lapsed(&t, s);
    s = reply_slots_next_ask(&t);
    ASSERT_EQ(s, 2);
    reply_slots_asked(&t, s);
    reply_slots_ask_lapsed(&t, s);
    EXPECT_EQ(t.lapsed_run, 2);
    EXPECT_EQ(reply_slots_next_ask(&t), -1) << "two lapsed asks stop asking";
    EXPECT_EQ(reply_slots_done_asking(&t), 1);
    EXPECT_EQ(reply_slots_finish(&t), 4);
    // Finishing keeps apart a station that was asked and stayed silent (slot 1, not_confirmed) and
    // one that was never asked (slot 3).
    EXPECT_EQ(t.states[3], SLOT_NOT_ASKED);
    EXPECT_EQ(reply_slots_reair_everyone(&t), 1);
    EXPECT_STREQ(reply_slot_state_name(t.states[1]), "not_confirmed");
}

// An ask that never went out must not use up a number, but only the latest number can be given
// back. Once slot 2 has gone out as number 3, taking back slot 1 clears its own number and leaves
// asks_made at 3; lowering it would hand number 3 out twice.
TEST(ReplySlots, UnairedAsksAndLateConfirmations) {
    reply_slot_table t;
    reply_slots_table_init(&t, 3);
    for (int i = 0; i < 3; i++) t.heard[i] = 1;
    t.reason_confirmed = 1;
    reply_slots_slots_over(&t);
    reply_slots_asked(&t, 0);
    reply_slots_ask_lapsed(&t, 0);
    reply_slots_asked(&t, 1);
    EXPECT_EQ(t.asks_made, 2);
    reply_slots_ask_unaired(&t, 1);  // the latest ask: its number is given back
    EXPECT_EQ(t.asks_made, 1);
    EXPECT_EQ(t.states[1], SLOT_SILENT);
    reply_slots_asked(&t, 1);
    reply_slots_asked(&t, 2);  // asked as number 3
    EXPECT_EQ(t.ask_numbers[2], 3);
    reply_slots_ask_unaired(&t, 1);  // an earlier ask: only its number is cleared
    EXPECT_EQ(t.asks_made, 3);
    EXPECT_EQ(t.ask_numbers[1], 0);

    reply_slot_table late;
    reply_slots_table_init(&late, 2);
    late.heard[1] = 1;
    late.reason_confirmed = 1;
    // The table is finished first, so the confirmation below arrives late. It returns 1 only when
    // it changes something: a repeat and a slot outside the table both return 0.
    reply_slots_finish(&late);
    EXPECT_EQ(reply_slots_confirm(&late, 0, false), 1);
    EXPECT_EQ(reply_slots_confirm(&late, 0, false), 0);
    EXPECT_EQ(reply_slots_confirm(&late, 5, false), 0);
    // Reopening puts the heard slot 1 back to silent so that it can be asked, and reports 1. A
    // second call finds nothing to change, so calling it again does no harm.
    EXPECT_EQ(reply_slots_late(&late), 1);
    EXPECT_EQ(late.states[1], SLOT_SILENT);
    EXPECT_EQ(reply_slots_late(&late), 0) << "nothing left to reopen";
}

// The arguments are judged in turn. For a repeat, a first argument of false means everyone at
// once; if it is true and the second is false, the third chooses between the gateway and waiting.
// For a broadcast, a first argument of true goes on the air, and with the first false and the
// second true the third chooses between the gateway and a hold.
TEST(ReplySlots, Routes) {
    EXPECT_EQ(mail_reair_route(true, true, true), REAIR_EVERYONE);
    EXPECT_EQ(mail_reair_route(true, false, true), REAIR_GATEWAY);
    EXPECT_EQ(mail_reair_route(true, false, false), REAIR_WAIT);
    EXPECT_EQ(mail_reair_route(false, false, false), REAIR_EVERYONE);
    EXPECT_EQ(mail_bcast_route(true, true, true), BCAST_AIR);
    EXPECT_EQ(mail_bcast_route(false, false, true), BCAST_ORDINARY);
    EXPECT_EQ(mail_bcast_route(false, true, true), BCAST_TO_GATEWAY);
    EXPECT_STREQ(mail_bcast_route_name(mail_bcast_route(false, true, false)), "hold");
    EXPECT_STREQ(mail_reair_route_name(3), "?");
    EXPECT_EQ(reply_slots_mail_done(false, true), 1);
}

}  // namespace
