// The relay answer the loop acts on, from the facts of a heard request.
#include "daemon/relay/relay_loop_ops.h"

#include <gtest/gtest.h>

#include "daemon/loop/relay_route_ask.h"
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

const char *test_table_word(const uint8_t *) { return "test_table"; }

// The held mail asks the answer table through the relay engine's one table: without it no row
// decides; another table is refused while it is in, the same one again changes nothing.
TEST_F(RelayAnswerAsk, TheLoopAsksTheHeldRefusalThroughOneTableInstalledOnce) {
    const uint8_t no_store[RF_COUNT] = {};
    relay_detach(loop);
    EXPECT_STREQ(el_relay_held_refusal(loop, no_store), "relay_answer_no_row");
    ASSERT_TRUE(relay_attach(loop));
    EXPECT_STREQ(el_relay_held_refusal(loop, no_store), "no_store");

    el_relay_route_ops other{};
    other.held_refusal = test_table_word;
    const size_t refused = logged("loop_table_taken table=relay_route");
    EXPECT_FALSE(event_loop_set_relay_route_ops(loop, &other));
    EXPECT_EQ(logged("loop_table_taken table=relay_route"), refused + 1);
    EXPECT_TRUE(relay_attach(loop));
    EXPECT_STREQ(el_relay_held_refusal(loop, no_store), "no_store");

    relay_detach(loop);
    EXPECT_STREQ(el_relay_held_refusal(loop, no_store), "relay_answer_no_row");
    EXPECT_TRUE(event_loop_set_relay_route_ops(loop, &other));
    EXPECT_FALSE(relay_attach(loop));
    EXPECT_STREQ(el_relay_held_refusal(loop, no_store), "test_table");
    event_loop_set_relay_route_ops(loop, nullptr);
}

}  // namespace
