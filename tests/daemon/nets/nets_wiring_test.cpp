// The nets' wiring to the loop: their attach installs the net's three message handlers, a net
// report handed over by the mail server is taken only by an attached nets part, and detach takes
// the handlers back. (The MAC calls the nets directly with what it hears.)
#include <gtest/gtest.h>

#include <cstdint>

#include "common/mqueue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint32_t kNetMessages[] = {LOOP_MSG_NET_HEARD, LOOP_MSG_NET_CLOSE, LOOP_MSG_NET_OP};

struct BareLoop {
    event_loop *loop = nullptr;
    BareLoop() {
        event_loop_config cfg{"W1AW", "FN31pr", 16, 16};
        loop = event_loop_create(&cfg);
    }
    ~BareLoop() { event_loop_destroy(loop); }
};

// Posts a net report's sender and hands the message to the loop's handler: true when one took it.
bool report_taken(event_loop *loop) {
    if (net_post_report_sender(loop, "K7NC") != 0) return false;
    loop_message msg{};
    if (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 1000) != 0) return false;
    const bool taken = event_loop_call_handler(loop, &msg);
    if (!taken) loop_message_free_payload(&msg);
    return taken;
}

TEST(NetsWiring, AttachInstallsTheHandlersAndDetachTakesThemBack) {
    BareLoop b;
    ASSERT_NE(b.loop, nullptr);
    for (uint32_t type : kNetMessages) EXPECT_FALSE(event_loop_has_handler(b.loop, type)) << type;
    EXPECT_FALSE(net_traffic_is_net(nets_of(b.loop), "K7NC", nullptr, 1000))
        << "no net: nothing is net traffic";

    ASSERT_TRUE(nets_handlers_install(b.loop));
    for (uint32_t type : kNetMessages) EXPECT_TRUE(event_loop_has_handler(b.loop, type)) << type;
    EXPECT_TRUE(nets_handlers_install(b.loop)) << "attaching again changes nothing";

    nets_handlers_remove(b.loop);
    for (uint32_t type : kNetMessages) EXPECT_FALSE(event_loop_has_handler(b.loop, type)) << type;
}

TEST(NetsWiring, ANetReportFromTheMailServerIsTakenOnlyByAnAttachedNetsPart) {
    BareLoop b;
    ASSERT_NE(b.loop, nullptr);
    EXPECT_FALSE(report_taken(b.loop));
    ASSERT_TRUE(nets_handlers_install(b.loop));
    EXPECT_TRUE(report_taken(b.loop));
    nets_handlers_remove(b.loop);
    EXPECT_FALSE(report_taken(b.loop));
}

}  // namespace
