// The relay facts the loop fills itself, on a loop with a station database (not running).
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/relay_facts.h"

#include <gtest/gtest.h>

#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/tx_fzevra.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

class RelayFacts : public RxLoopTest {};

}  // namespace

namespace {

// The relay policy as the answer tables see it: an FM repeater on the FZevra plan carries no
// relayed bulk, so "announce only" and "allow bulk" answer as relay off there, and only there.
TEST_F(RelayFacts, RelayPolicyFactFollowsTheFmRepeater) {
    const struct {
        int32_t profile;
        bool repeater;
        int32_t policy;
        uint8_t fact;
    } cases[] = {
        {1, false, 3, 3}, {1, true, 3, 1}, {1, true, 2, 1}, {1, true, 0, 0}, {0, true, 3, 3}, {0, true, 2, 2},
    };
    air_set_tx_inhibit(loop, false, "launch");
    for (const auto &c : cases) {
        channel_plan_select(c.profile);
        tx_render_set_fm_repeater(c.repeater);
        event_loop_set_relay_policy(loop, c.policy);
        EXPECT_EQ(el_relay_policy_fact(loop), c.fact) << c.profile << " " << c.repeater << " " << c.policy;
    }
    tx_render_set_fm_repeater(false);
    channel_plan_select(0);
}

}  // namespace
