// Two real zevrad processes on the simulated frames air (hub program, sample clock on): a directed
// line of about 400 bytes on a weak HF link goes as a long-burst series. A asks for the chunks,
// B grants them, A sends them chunk by chunk on B's acknowledgements, and B delivers the whole
// message once.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/station_pair.h"

namespace {


TEST(ZevradLongburst, AWeakLinkLineGoesAsASeriesAndIsDeliveredOnce) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:0", "2:1:0"};  // each hears the other at 0 dB: a weak link
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("log");
    a.subscribe("tx_status");
    b.subscribe("log");
    const std::string text = station_letters(400, 777);
    const std::string reply = a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"");
    ASSERT_NE(reply.find("queued"), std::string::npos) << reply;

    ASSERT_TRUE(a.wait_event({"tx_longburst_series_opened", "to=N0BBB"}, 15000))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"tx_rts", "to=N0BBB", "unit=longburst"}, 5000)) << a.all_seen();
    ASSERT_TRUE(a.wait_event({"rx_cts", "from=N0BBB", "verdict=go"}, 15000))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"tx_longburst_chunk_acked", "from=N0BBB", "chunk_idx=0"}, 20000))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"tx_longburst_series_done", "from=N0BBB"}, 30000))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"rx_message_delivered", "from=N0AAA"}, 5000)) << b.all_seen();
    ASSERT_TRUE(a.wait_event({"\"state\":\"sent\""}, 5000)) << a.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 2),
                               "SELECT sender || '>' || receiver || ':' || CAST(body AS TEXT) FROM messages "
                               "WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"N0AAA>N0BBB:" + text});
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"),
              std::vector<std::string>{"3"});
}

}  // namespace
