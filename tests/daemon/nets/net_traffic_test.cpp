// Net messages at a member, on a loop (not running; handlers called directly): W1AW is member 3
// of net EVENING, run by K7NC (1), and N0BBB's row is not known at first. Which copies of a
// message raise the operator's notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/air/reply_holds.h"
#include "daemon/nets/net_msg.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_state.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/nets/nets.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace net_traffic_test {

namespace {

class NetTrafficLoop : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        ns.evening(false);  // N0BBB's row not known here yet
        std::strcpy(ns->followed_nc, "K7NC");
        nets_attach(loop, ns.rec);
    }
    void TearDown() override {
        nets_attach(loop, nullptr);
        RxLoopTest::TearDown();
    }
    // A bulletin to the net heard from sender, in the said-again form for origin when given.
    void bulletin(const char *sender, const char *text, const char *origin = nullptr) {
        std::vector<uint8_t> body(text, text + std::strlen(text));
        if (origin) {
            uint8_t again[512];
            const size_t n = net_msg_said_again_form(origin, body.data(), body.size(), again, sizeof again);
            ASSERT_GT(n, 0u);
            body.assign(again, again + n);
        }
        net_on_message(nets_of(loop), sender, "0EVENING", 0x1234, body.data(), body.size(), true, true);
    }
    size_t bulletins_from(const char *origin) const {
        const std::string want = std::string("net_message|1|Net EVENING: BULLETIN from ") + origin;
        return size_t(std::count(cap.notices.begin(), cap.notices.end(), want));
    }
    TestNets ns;
};

// A member's bulletin heard before the member's row is known here raises nothing; net control's
// copy of it, said again, still tells the operator, once.
TEST_F(NetTrafficLoop, ACopyThatToldNothingLeavesTheNextToTell) {
    bulletin("N0BBB", "water at the school");
    EXPECT_EQ(bulletins_from("N0BBB"), 0u) << "N0BBB is no member known here yet";
    net_roster_put(ns.get(), "N0BBB", 2, 0);
    bulletin("K7NC", "water at the school", "N0BBB");
    EXPECT_EQ(bulletins_from("N0BBB"), 1u);
    bulletin("K7NC", "water at the school", "N0BBB");
    bulletin("N0BBB", "water at the school");
    EXPECT_EQ(bulletins_from("N0BBB"), 1u) << "a repeat of what the operator was told";
}

// A member's own message to its safety-critical net: once it has aired the member keeps off the
// air while net control says it again (about a second later), so that a beacon of its own cannot
// key over that repeat unheard. Other sends, and a net that repeats nothing, hold nothing.
TEST_F(NetTrafficLoop, AMemberKeepsStillForNetControlsRepeatOfItsOwnMessage) {
    struct Case {
        const char *name;
        const char *dst;
        bool safety_critical;
        bool yields;
    };
    const Case cases[] = {
        {.name = "to its safety-critical net", .dst = "0EVENING", .safety_critical = true, .yields = true},
        {.name = "to a station", .dst = "N0BBB", .safety_critical = true, .yields = false},
        {.name = "to another net", .dst = "0MORNING", .safety_critical = true, .yields = false},
        {.name = "to a net that repeats nothing", .dst = "0EVENING", .safety_critical = false, .yields = false},
    };
    uint64_t now = platform_time_ms();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        now += 10000;
        ns->safety_critical = c.safety_critical;
        net_on_own_send_keyed(nets_of(loop), 7, 0x2c10, c.dst);
        ncv_on_tx_complete(nets_of(loop), true, now);
        const uint64_t until = air_reply_yield_until(loop);
        if (c.yields) {
            EXPECT_GE(until, platform_time_ms() + 1500);
            EXPECT_FALSE(lines_since_start("rx_reply_yield why=net_say_again from=K7NC").empty());
        } else {
            EXPECT_LT(until, platform_time_ms() + 1000);
        }
        // Only the airing of that message: the next one holds nothing.
        air_reply_yield(loop, 0, "test", "");
        ncv_on_tx_complete(nets_of(loop), true, now + 5000);
        EXPECT_LT(air_reply_yield_until(loop), platform_time_ms() + 1000);
    }
}

}  // namespace

}  // namespace net_traffic_test
