// The owed named ask of an own send, through the seams the mail roles and the outbox fill.
#include <gtest/gtest.h>

#include "daemon/frames/payload_kind.h"
#include "daemon/tx/answer_picks.h"
#include "daemon/tx/send_ask.h"

namespace {

// What the roles answer in one case.
struct roles {
    bool delivery = false;
    uint64_t handoff = 0;
    bool courier = false;
    bool held = false;
    bool held_first = false;
    bool courier_open = false;
    bool aired = false;
    bool answered = false;
};

send_ask_seams seams_of(roles *r) {
    send_ask_seams s{};
    s.user = r;
    s.delivery_slot = [](void *u, uint64_t) { return static_cast<roles *>(u)->delivery; };
    s.handoff_awaiting = [](void *u) { return static_cast<roles *>(u)->handoff; };
    s.courier_carries = [](void *u, uint64_t) { return static_cast<roles *>(u)->courier; };
    s.held_holds = [](void *u, uint64_t) { return static_cast<roles *>(u)->held; };
    s.held_first_try = [](void *u, uint64_t) { return static_cast<roles *>(u)->held_first; };
    s.courier_open = [](void *u, uint64_t) { return static_cast<roles *>(u)->courier_open; };
    s.outbox_aired_crc16 = [](void *u, int64_t, uint16_t) { return static_cast<roles *>(u)->aired; };
    s.earlier_send_answers = [](void *u, const send_ask_input *) {
        return static_cast<roles *>(u)->answered;
    };
    return s;
}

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
        const send_ask_seams s = seams_of(&c.r);
        EXPECT_EQ(send_carry_class(&in, &s), c.carry) << c.what;
        EXPECT_EQ(send_asks_named(&in, &s), c.owed) << c.what;
    }
}

TEST(SendAsk, EmptySeamsCarryNothingAndAnswerNothing) {
    send_ask_input in = mail_send();
    EXPECT_EQ(send_carry_class(&in, nullptr), static_cast<uint32_t>(CARRY_NONE));
    EXPECT_FALSE(send_asks_named(&in, nullptr));
    roles r{.courier_open = true};
    const send_ask_seams s = seams_of(&r);
    in.courier_id = 3;
    EXPECT_EQ(send_carry_class(&in, &s), static_cast<uint32_t>(CARRY_CARRY));
    EXPECT_TRUE(send_asks_named(&in, &s));
    in.ask_kind = 0;
    EXPECT_FALSE(send_asks_named(&in, &s));
    in.ask_kind = 1;
    in.payload_kind = PAYLOAD_KIND_MAIL_BUNDLE;
    EXPECT_FALSE(send_asks_named(&in, &s));
}

}  // namespace
