/*
 * Checks that el_mac_exec answers false and leaves its output alone while a loop has no executor,
 * and otherwise hands back the state the executor returns.
 */
#include "daemon/loop/mac_route.h"

#include <gtest/gtest.h>

#include "daemon/tx/mac_input.h"
#include "daemon/tx/mac_sm.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

class MacRoute : public RxLoopTest {};

uint32_t exec_to_relay(event_loop *, uint32_t, uint32_t, const mac_facts *, mac_input *, void *user) {
    ++*static_cast<int *>(user);
    return MAC_STATE_RELAY;
}

TEST_F(MacRoute, ExecutorSeamAnswersNoExecutorUntilOneIsInstalled) {
    mac_facts facts{};
    // The 77 is a marker: a write to reached on the path without an executor would show.
    uint32_t reached = 77;
    EXPECT_FALSE(el_mac_exec(loop, MAC_ACT_NONE, MAC_STATE_IDLE, &facts, nullptr, &reached));
    EXPECT_EQ(reached, 77u);
    int calls = 0;
    event_loop_set_mac_executor(loop, exec_to_relay, &calls);
    EXPECT_TRUE(el_mac_exec(loop, MAC_ACT_NONE, MAC_STATE_IDLE, &facts, nullptr, &reached));
    EXPECT_EQ(reached, uint32_t(MAC_STATE_RELAY));
    EXPECT_EQ(calls, 1);
    // Installing null takes the executor out again, so the seam must answer false as before.
    event_loop_set_mac_executor(loop, nullptr, nullptr);
    EXPECT_FALSE(el_mac_exec(loop, MAC_ACT_NONE, MAC_STATE_IDLE, &facts, nullptr, &reached));
}

}  // namespace
