// The relay answer the loop acts on, from the facts of a heard request.
#include "daemon/relay/relay_loop_ops.h"

#include <gtest/gtest.h>

#include "daemon/loop/relay_route_ask.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/nets/nets.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

constexpr uint8_t k_allow_bulk = 3;

// A held-mail fetch names only the author and CRC: a holder that keeps the mail offers its body.
TEST(RelayAnswerOf, AFetchHolderOffersTheBodyItKeeps) {
    const struct {
        const char *name;
        bool body, asker_heard;
        bool candidate, need_body;
    } cases[] = {
        {"holds the mail", true, true, true, false},
        {"no body here", false, true, false, false},
        {"asker not heard", true, false, false, false},
    };
    for (const auto &c : cases) {
        uint8_t f[RF_COUNT] = {};
        f[RF_POLICY] = k_allow_bulk;
        f[RF_HAVE_STORE] = 1;
        f[RF_FETCH] = 1;
        f[RF_FETCH_BODY] = c.body ? 1 : 0;
        f[RF_ASKER_HEARD_HELPER] = c.asker_heard ? 1 : 0;
        el_relay_answer a{};
        ASSERT_TRUE(relay_answer_of(f, &a)) << c.name;
        EXPECT_EQ(a.candidate, c.candidate) << c.name;
        EXPECT_EQ(a.need_body, c.need_body) << c.name;
    }
}

class RelayAnswerAsk : public RxLoopTest {};

// The held mail decides over the answer table's held-mail rows only while the relay engine is
// attached: its attach sets that hold and its detach clears it, so without it nothing is held.
TEST_F(RelayAnswerAsk, TheHeldMailDecidesOnlyWhileTheRelayEngineIsAttached) {
    relay_detach(loop);
    EXPECT_FALSE(el_relay_answers(loop));
    EXPECT_STREQ(mail_held_refusal(loop, "N0AAA", "N0CCC", 0x1234), "relay_answer_no_row");
    ASSERT_TRUE(relay_attach(loop));
    EXPECT_TRUE(el_relay_answers(loop));
    EXPECT_TRUE(relay_attach(loop)) << "attaching again changes nothing";
    EXPECT_STREQ(mail_held_refusal(loop, "N0AAA", "N0CCC", 0x1234), "not_net_control");
    relay_detach(loop);
    EXPECT_FALSE(el_relay_answers(loop));
    EXPECT_STREQ(mail_held_refusal(loop, "N0AAA", "N0CCC", 0x1234), "relay_answer_no_row");
    ASSERT_TRUE(relay_attach(loop));
}

}  // namespace
