// The owed named ask of an own send, from what the mail roles and the outbox answer.
#include <gtest/gtest.h>

#include "daemon/frames/payload_kind.h"
#include "daemon/rules/answer_picks.h"
#include "daemon/rules/send_ask.h"

namespace {

// What the roles answer in one case.
struct roles {
    bool delivery = false;
    // Relay id of the awaited hand-off, 0 for none. The hand-off rows give it and the input's
    // relay_id the same 9, which yields CARRY_HANDOFF.
    uint64_t handoff = 0;
    bool courier = false;
    bool held = false;
    bool held_first = false;
    bool courier_open = false;
    bool aired = false;
    // Not one of the facts: facts_of leaves it out, and owed reads it when the need is
    // SEND_ASK_UNLESS_ANSWERED.
    bool answered = false;
};

send_ask_facts facts_of(const roles &r) {
    return send_ask_facts{.delivery_slot = r.delivery,
                          .handoff_awaiting = r.handoff,
                          .courier_carries = r.courier,
                          .held_holds = r.held,
                          .held_first_try = r.held_first,
                          .courier_open = r.courier_open,
                          .aired_crc16 = r.aired};
}

// Owed as the begin step decides it: a mail aired before is owed only when no earlier send of it
// answered; an owed ask is logged.
bool owed(const send_ask_input &in, const roles &r) {
    const send_ask_facts f = facts_of(r);
    const int need = send_ask_need(&in, &f);
    // Returns before the log call, so a send that owes nothing notes nothing.
    if (need == SEND_ASK_NONE || (need == SEND_ASK_UNLESS_ANSWERED && r.answered)) return false;
    send_ask_note_owed(&in, &f);
    return true;
}

// A named mail ask that passes the rule's gates. relay_id and courier_id stay 0 from the empty
// initialiser until a test sets them.
send_ask_input mail_send() {
    send_ask_input in{};
    in.ask_kind = 1;
    in.crc16 = 0x1234;
    in.corr_id = 77;
    in.outbox_row = 5;
    in.payload_kind = PAYLOAD_KIND_MAIL;
    return in;
}

TEST(SendAsk, CarryClassesAndAnswers) {
    // A row can set several answers at once: with a delivery slot and hand-off 9 together, the
    // hand-off names the class and no ask is owed.
    struct ask_case {
        const char *what;
        roles r;
        uint64_t relay_id;
        uint32_t carry;
        bool owed;
    } cases[] = {
        {"nothing carries, never aired", {}, 0, CARRY_NONE, false},
        {"aired before with this CRC", {.aired = true}, 0, CARRY_NONE, true},
        {"aired before, an earlier send answered", {.aired = true, .answered = true}, 0, CARRY_NONE, false},
        {"delivery slot", {.delivery = true}, 0, CARRY_DELIVERY, true},
        {"delivery slot of the hand-off", {.delivery = true, .handoff = 9}, 9, CARRY_HANDOFF, false},
        {"hand-off", {.handoff = 9}, 9, CARRY_HANDOFF, false},
        {"courier", {.courier = true}, 0, CARRY_COURIER, true},
        {"held, first try", {.held = true, .held_first = true}, 0, CARRY_HELD, false},
        {"held, later try", {.held = true}, 0, CARRY_HELD, true},
    };
    for (auto &c : cases) {
        send_ask_input in = mail_send();
        in.relay_id = c.relay_id;
        const send_ask_facts f = facts_of(c.r);
        // Class and need are checked apart because a carried mail may still owe an ask: a
        // courier's mail does, a first held try does not.
        EXPECT_EQ(send_carry_class(&in, &f), c.carry) << c.what;
        EXPECT_EQ(owed(in, c.r), c.owed) << c.what;
    }
}

TEST(SendAsk, NoFactsCarryNothingAndAnswerNothing) {
    send_ask_input in = mail_send();
    EXPECT_EQ(send_carry_class(&in, nullptr), static_cast<uint32_t>(CARRY_NONE));
    EXPECT_EQ(send_ask_need(&in, nullptr), int(SEND_ASK_NONE));
    roles r{.courier_open = true};
    const send_ask_facts f = facts_of(r);
    in.courier_id = 3;
    EXPECT_EQ(send_carry_class(&in, &f), static_cast<uint32_t>(CARRY_CARRY));
    EXPECT_TRUE(owed(in, r));
    in.ask_kind = 0;
    EXPECT_FALSE(owed(in, r));
    // Put back to 1 so that the next false comes from the bundle kind alone.
    in.ask_kind = 1;
    in.payload_kind = PAYLOAD_KIND_MAIL_BUNDLE;
    EXPECT_FALSE(owed(in, r));
}

}  // namespace
