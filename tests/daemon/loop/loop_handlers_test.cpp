#include "daemon/loop/event_loop_state.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/loop_handlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

// Cast to a transmitter for the loop; set_inhibit casts it back and keeps the level. Starting at
// -1 tells a call that never came from level 0.
struct TxLevel {
    int level = -1;
};

class LoopHandlers : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&txl));
        el_transmitter_ops ops{};
        ops.set_inhibit = [](transmitter *t, int level) { reinterpret_cast<TxLevel *>(t)->level = level; };
        event_loop_set_transmitter_ops(loop, &ops);
        air_set_inhibit_hook(loop, [](event_loop *, void *u) { ++*static_cast<int *>(u); }, &hooks);
    }
    // The handler takes over the payload, so callers pass calloc memory and leave it alone
    // afterwards. With no handler registered the assertion returns before the call.
    void deliver(uint32_t type, void *payload, uint64_t arg) {
        loop_message msg{type, payload, arg, 0};
        ASSERT_NE(loop->handlers[type].fn, nullptr) << type;
        loop->handlers[type].fn(loop, &msg, loop->handlers[type].user);
    }
    bool lifted_stored() {
        char v[32] = "";
        return station_manager_setting_get(sm, "tx_inhibit_lifted_unix", v, sizeof v);
    }
    TxLevel txl;
    int hooks = 0;
};

TEST_F(LoopHandlers, LaunchLiftStoresNothing) {
    air_set_tx_inhibit(loop, false, "launch");
    EXPECT_FALSE(event_loop_tx_inhibited(loop));
    EXPECT_EQ(event_loop_tx_inhibit_phase(loop), 0);
    EXPECT_EQ(txl.level, 0);
    EXPECT_EQ(logged("tx_inhibit_set inhibited=false why=launch"), 1u);
    EXPECT_EQ(logged("heard_group_opened why=release group="), 1u);
    EXPECT_FALSE(lifted_stored());
    EXPECT_EQ(hooks, 1);
    // Lifting again changes nothing: no hook.
    air_set_tx_inhibit(loop, false, nullptr);
    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(lifted_stored());
}

// The reason picks the level: tune holds at 2, a null reason stands for the operator and holds at
// 1. Of the two lifts, the operator's is the one that leaves a stored time.
TEST_F(LoopHandlers, OperatorLiftStoresTheTimeTuneDoesNot) {
    air_set_tx_inhibit(loop, true, "tune");
    EXPECT_EQ(txl.level, 2);
    EXPECT_EQ(air_inhibit(loop)->source, 3);
    air_set_tx_inhibit(loop, false, "tune");
    EXPECT_FALSE(lifted_stored());
    air_set_tx_inhibit(loop, true, nullptr);
    EXPECT_EQ(txl.level, 1);
    EXPECT_EQ(logged("tx_inhibit_set inhibited=true why=operator"), 1u);
    air_set_tx_inhibit(loop, false, nullptr);
    EXPECT_TRUE(lifted_stored());
    EXPECT_GT(air_inhibit_lifted_ms(loop), 0u);
}

TEST_F(LoopHandlers, RelayPolicyAndOperatorId) {
    deliver(LOOP_MSG_RELAY_POLICY, nullptr, 2);
    EXPECT_EQ(loop->relay_policy.load(), 2);
    EXPECT_EQ(loop->relay_policy_stored, 2);
    EXPECT_EQ(loop->relay_policy_restore, 2);
    // The payload is 25 bytes, callsign from 0 and grid from 16: 16 plus eight characters plus the
    // ending null is 25. calloc supplies the nulls.
    auto *p = static_cast<char *>(std::calloc(1, 25));
    std::strcpy(p, "K9NEW");
    std::strcpy(p + 16, "EM10");
    deliver(LOOP_MSG_OPERATOR_ID, p, 25);
    EXPECT_STREQ(loop->callsign, "K9NEW");
    EXPECT_STREQ(loop->grid, "EM10");
    EXPECT_EQ(logged("operator_id_synced callsign=K9NEW grid=EM10"), 1u);
    // An 8-character locator is carried whole.
    p = static_cast<char *>(std::calloc(1, 25));
    std::strcpy(p + 16, "EM10aa12");
    deliver(LOOP_MSG_OPERATOR_ID, p, 25);
    EXPECT_STREQ(loop->grid, "EM10aa12");
    // Empty fields keep what is there.
    p = static_cast<char *>(std::calloc(1, 25));
    deliver(LOOP_MSG_OPERATOR_ID, p, 25);
    EXPECT_STREQ(loop->callsign, "K9NEW");
    // A null payload must be survived; reaching the end of the test is the check.
    deliver(LOOP_MSG_OPERATOR_ID, nullptr, 0);
}

TEST_F(LoopHandlers, RelayRequestsBusyInhibitedOrBadDestination) {
    air_set_tx_inhibit(loop, false, "launch");
    loop->mac_state = MAC_STATE_TX_TRANSMISSION;
    auto post = [&](const char *dest, uint16_t crc) {
        auto *req = static_cast<el_relay_request *>(std::calloc(1, sizeof(el_relay_request)));
        std::strcpy(req->dest, dest);
        req->crc16 = crc;
        deliver(LOOP_MSG_RELAY_REQUEST, req, sizeof *req);
    };
    post("K1ABC", 0xbeef);
    EXPECT_EQ(logged("relay_request_busy dest=K1ABC crc16=0xbeef mac_state=TX_TRANSMISSION"), 1u);
    loop->mac_state = MAC_STATE_IDLE;
    post("bad call!", 0x1111);
    EXPECT_EQ(logged("relay_request_bad_dest dest="), 1u);
    // State and destination are good again here, so only the inhibit can hold the request.
    air_set_tx_inhibit(loop, true, nullptr);
    post("K1ABC", 0x2222);
    EXPECT_EQ(logged("relay_request_inhibit_held dest=K1ABC crc16=0x2222"), 1u);
    // Each call has one bad argument: an empty destination, a zero checksum, a 12-character
    // callsign.
    EXPECT_EQ(event_loop_request_relay(loop, "", 1), -1);
    EXPECT_EQ(event_loop_request_relay(loop, "K1ABC", 0), -1);
    EXPECT_EQ(event_loop_request_relay(loop, "K1ABCDEFGHIJ", 1), -1);
}

TEST_F(LoopHandlers, NetHeardTakesItsPayload) {
    deliver(LOOP_MSG_NET_HEARD, std::calloc(1, 8), 8);  // freed (checked by the sanitizer build)
}

}  // namespace
