/*
 * Checks the pure arithmetic and choices behind couriering a mail: the correlation id that carries
 * a slot number, the random delays before sending, and the relay policy. Each test feeds fixed
 * draws through a table, so no loop, clock or radio is needed and the expected times are exact.
 */
#include "daemon/sendqueue/mail_courier.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MailCourier, CorrelationIdsNameTheirSlotAndNothingElse) {
    // The low twelve bits of the first argument (0x123) sit between a fixed prefix and the slot in
    // the low byte; higher bits are dropped.
    EXPECT_EQ(sendq_courier_corr_id(0xABCDE123u, 5), 0x4D612305u);
    for (int slot = 0; slot < SENDQ_COURIER_SLOTS; ++slot)
        EXPECT_EQ(sendq_courier_slot_of(sendq_courier_corr_id(0x1234u, slot)), slot);
    // An id with another prefix, or a low byte beyond the slots, must give -1 so that a foreign
    // result is never matched to a slot.
    struct Case {
        uint32_t id;
        int slot;
    } cases[] = {
        {0x4D600007u, 7},  {0x4D6FFF00u, 0},  {0x4D600009u, -1}, {0x4D600010u, -1},
        {0x4D5FFF07u, -1}, {0x4D700007u, -1}, {0x4D000007u, -1}, {0u, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(sendq_courier_slot_of(c.id), c.slot) << std::hex << c.id;
}

TEST(MailCourier, TheDrawSpreadsOverEightToSixteenSlots) {
    struct Case {
        int heard;
        uint32_t slots;
    } cases[] = {{-1, 8}, {0, 8}, {3, 8}, {8, 8}, {12, 12}, {16, 16}, {20, 16}};
    for (const Case &c : cases) EXPECT_EQ(sendq_courier_draw_slots(c.heard), c.slots) << c.heard;
}

TEST(MailCourier, TheNetsMembersHaveTheFirstHalfOfTheDraw) {
    struct Case {
        uint32_t d, slots;
        int help;
        // Slot times 6000 ms, plus the quotient modulo 3000 as jitter: 100000 over 8 slots gives
        // slot 0 and 12500 % 3000 = 500 ms.
        uint64_t ms;
    } cases[] = {
        {35, 16, 0, 3 * 6000 + 2},          // 35 mod 16, 35 / 16
        {35, 16, 1, 3 * 6000 + 4},          // half the slots: 35 mod 8, 35 / 8
        {35, 16, 2, 3 * 6000 + 4 + 48000},  // the second half
        {100000, 8, 0, 0 * 6000 + 12500 % 3000},
        {7, 1, 1, 0 + 7},  // fewer than two slots draws over one
    };
    for (const Case &c : cases)
        EXPECT_EQ(sendq_courier_draw_ms(c.d, c.slots, c.help), c.ms)
            << c.d << "/" << c.slots << " help " << c.help;
}

TEST(MailCourier, TheEchoWaitsLongerForAWeakerAuthor) {
    struct Case {
        bool known;
        double snr;
        uint32_t drawn;
        // From 18 dB down, each dB adds 700 ms, so 8 dB gives 3000 + 7000; the wait stops growing
        // at -10 dB, which an unknown SNR also gets. The draw adds 900 ms per step modulo 8: 15
        // counts as 7.
        uint64_t ms;
    } cases[] = {
        {true, 25.0, 0, 3000},   {true, 18.0, 0, 3000},         {true, 18.0, 3, 3000 + 2700},
        {true, 8.0, 0, 10000},   {true, -10.0, 0, 22600},       {true, -10.0, 15, 22600 + 6300},
        {true, -25.0, 0, 22600}, {false, 25.0, 1, 22600 + 900},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sendq_courier_echo_delay_ms(c.known, c.snr, c.drawn), c.ms)
            << c.snr << " dB, drawn " << c.drawn;
}

TEST(MailCourier, OnlyAFullRelayPolicyLetsTheCourierCarry) {
    struct Case {
        int policy;
        int answer;
        const char *word;
    } cases[] = {
        {3, COURIER_CARRIES, nullptr},       {0, COURIER_SILENT, nullptr},   {1, COURIER_SKIPS, "relay_off"},
        {2, COURIER_SKIPS, "announce_only"}, {-1, COURIER_SKIPS, "unknown"},
    };
    for (const Case &c : cases) {
        // Starts non-null to prove that carrying and silence clear the word.
        const char *word = "x";
        EXPECT_EQ(sendq_courier_policy(c.policy, &word), c.answer) << c.policy;
        EXPECT_EQ(word ? std::string(word) : "", c.word ? std::string(c.word) : "") << c.policy;
    }
}

}  // namespace
