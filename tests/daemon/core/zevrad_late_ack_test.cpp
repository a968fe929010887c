// Two real zevrad processes on the frames air (hub program, sample clock on). B receives A's
// long message whole and acknowledges it, but the hub drops B's first acknowledgements: A's
// waits run out and A turns to a relay search. B's acknowledgement heard after that still settles
// A's row as delivered, whatever state the row has reached, and is told as "message_acked".
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace zevrad_late_ack_test {

TEST(ZevradLateAck, AnAcknowledgementHeardAfterTheSenderGaveUpSettlesTheRowAsSent) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:10", "2:1:10"};
    for (int i = 1; i <= 3; i++) o.drops.push_back("2:PRESENCE/ACK:" + std::to_string(i));
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("tx_status");
    a.subscribe("log");
    a.subscribe("notifications");
    ASSERT_TRUE(a.wait_event({"rx_heard", "cs=N0BBB"}, test_wait_ms(180000))) << station_pair_output(run);
    const std::string text = station_letters(1200, 17);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    // A gives up waiting and asks for a relay; B then acknowledges once more.
    ASSERT_TRUE(a.wait_event({"tx_relay_request_broadcast", "to=N0BBB"}, test_wait_ms(180000)))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"sent\""}, test_wait_ms(60000)))
        << a.all_seen() << station_pair_output(run);
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"), std::vector<std::string>{"3"});
    // The late acknowledgement is told as any other.
    EXPECT_TRUE(a.wait_event({"message_acked"}, test_wait_ms(15000))) << a.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT count(*) FROM relay_pending"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(station_db_query(station_db_path(run, 2), "SELECT count(*) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"1"});
}

}  // namespace zevrad_late_ack_test
