// The relay-pending sweep in the real daemon, run as a child process with a short message
// lifetime: seeking rows whose lifetime ran out while it was down are settled on its first ticks
// (the chat line gives up, the mail keeps trying and comes round again one short lifetime later).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

TEST(RelaySweepZevrad, LapsedRowsAreSettledByKindOnTheFirstTicks) {
    log_init(0);
    log_set_stdout_suppressed(true);
    TempDir dir;
    const std::string db = dir.file("zevra.db");
    {
        station_manager *sm = station_manager_create(db.c_str(), 0);
        ASSERT_NE(sm, nullptr);
        const uint8_t body[] = {'h', 'i'};
        ASSERT_EQ(station_manager_outbox_add(sm, nullptr, "K1ABC", 0, body, sizeof body, OUTBOX_DEFERRED,
                                             OUTBOX_KIND_TEXT),
                  1);
        ASSERT_EQ(station_manager_outbox_add(sm, nullptr, "K2ABC", 0, body, sizeof body, OUTBOX_DEFERRED,
                                             OUTBOX_KIND_MAIL),
                  2);
        station_manager_destroy(sm);
        // Rows are kept on the wall clock: both lapsed a second ago on the daemon's, the system's
        // (this process's sample clock, on for the send-queue fixtures, runs ahead by what the
        // tests before this one advanced it).
        const std::string wall = std::to_string(platform_os_wall_ms());
        RawDb raw(db);
        ASSERT_TRUE(raw.exec(("INSERT INTO relay_pending(role,crc16,peer_cs,dest_cs,tx_id,status,deadline_ms,"
                              "created_ms) VALUES(2,4660,'','K1ABC',1,0," + wall + "-1000," + wall + "-100000),"
                              "(2,22136,'','K2ABC',2,0," + wall + "-1000," + wall + "-100000)")
                                 .c_str()));
    }
    // The daemon keeps the wall clock its rows were written on; the send-queue fixtures of this
    // program turn the sample clock on for the whole process, and a child inherits that.
    unsetenv("ZEVRA_SAMPLE_CLOCK");
    ZevradChild d;
    TestChildOptions options;
    options.env = {"ZEVRA_MSG_LIFETIME_MS=1500"};
    ASSERT_TRUE(d.start_with(kZevrad, dir.path,
                             {"--port", std::to_string(test_free_udp_port()), "--local-only", "--ws", "0",
                              "--no-log-file", "--audio", "null", "--callsign", "W1AW"},
                             options));
    ASSERT_TRUE(d.wait_for_output("chat_gave_up dest=K1ABC tx_id=1 crc16=0x1234 role=seeking", 15000)) << d.output();
    ASSERT_TRUE(d.wait_for_output("relay_lifetime_stale dest=K2ABC crc16=0x5678 role=seeking", 5000)) << d.output();
    // Renewed for one short lifetime, the mail comes round again.
    const std::string stale = "relay_lifetime_stale dest=K2ABC";
    auto count = [&] {
        const std::string out = d.output();
        size_t n = 0;
        for (size_t at = out.find(stale); at != std::string::npos; at = out.find(stale, at + 1)) ++n;
        return n;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(count(), 2u) << d.output();
    EXPECT_EQ(d.stop(), 0) << d.output();

    RawDb raw(db);
    EXPECT_EQ(raw.text("SELECT state||'|'||error FROM outbox WHERE id=1"),
              "6|chat message not delivered: no answer within its lifetime; not retried");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM relay_pending WHERE tx_id=2 AND role=2"), 1) << "the mail keeps trying";
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM relay_pending WHERE tx_id=1"), 0);
}

}  // namespace
