// Two real zevrad processes on the simulated frames air (hub program, sample clock on): a message
// too long for a short burst is asked for first. A keys an RTS, B answers it with a CTS granting
// the frames, A keys the granted bulk on the CTS, B sees its grant used by A's opener, receives
// the frames, stores and acknowledges the message, and A's row is sent.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {


TEST(ZevradAsk, ALongMessageIsAskedForGrantedKeyedOnTheGrantAndDelivered) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:10", "2:1:10"};  // each hears the other at 10 dB: a strong link for bulk
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("log");
    a.subscribe("notifications");
    a.subscribe("tx_status");
    b.subscribe("log");
    const std::string text = station_letters(1500, 424242);
    const std::string reply = a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"");
    ASSERT_NE(reply.find("queued"), std::string::npos) << reply;

    ASSERT_TRUE(a.wait_event({"tx_rts", "to=N0BBB", "unit=bulk"}, 15000)) << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"rts_answer_decision", "from=N0AAA", "answer=go"}, 15000))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"tx_cts", "to=N0AAA"}, 5000)) << b.all_seen();
    ASSERT_TRUE(a.wait_event({"rx_cts", "from=N0BBB", "verdict=go"}, 15000))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"tx_keying", "OPENER+BULK", "to=N0BBB"}, 5000)) << a.all_seen();
    EXPECT_TRUE(b.wait_event({"rx_cts_grant_used", "from=N0AAA"}, 15000)) << b.all_seen() << station_pair_output(run);

    ASSERT_TRUE(b.wait_event({"rx_opener", "from=N0AAA", "to=N0BBB", "passive=false"}, 5000)) << b.all_seen();
    ASSERT_TRUE(b.wait_event({"rx_message_delivered", "from=N0AAA"}, 20000))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"message_acked"}, 15000)) << a.all_seen() << station_pair_output(run);
    // The row is marked sent just after the acknowledgement is announced.
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"sent\""}, 5000)) << a.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 2),
                               "SELECT sender || '>' || receiver || ':' || CAST(body AS TEXT) FROM messages "
                               "WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"N0AAA>N0BBB:" + text});
    // "message_acked" goes out before the row is written sent: wait for the row's own change.
    EXPECT_TRUE(a.wait_event({"outbox_state", "id=1", "name=sent"}, 5000)) << a.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"), std::vector<std::string>{"3"});
}

// A asks B while B is busy with its own exchange (a line to a station nobody hears): B answers
// "not now". Once B is free it brings its presence forward, A hears it and asks again at once,
// and B gets the message within seconds of being free, not after a growing wait or B's next
// beacon minutes later.
TEST(ZevradAsk, AnAddresseeThatSaidNotNowIsAskedAgainWithinSecondsOfBeingFree) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.seed = 2;
    o.links = {"1:2:10", "2:1:10"};
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("log");
    b.subscribe("log");
    ASSERT_TRUE(a.wait_event({"rx_heard", "cs=N0BBB"}, test_wait_ms(120000))) << station_pair_output(run);
    ASSERT_NE(b.cmd("\"command\":\"send\",\"dst\":\"N0ZZZ\",\"message\":\"are you there\"").find("queued"),
              std::string::npos);
    // B's line goes unanswered; B turns to a relay search for it, and is busy with that.
    ASSERT_TRUE(b.wait_event({"tx_relay_request_broadcast", "to=N0ZZZ"}, test_wait_ms(120000)))
        << b.all_seen() << station_pair_output(run);
    const std::string text = station_letters(1500, 4242);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(b.wait_event({"rts_answer_decision", "from=N0AAA", "answer=not_now"}, test_wait_ms(60000)))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"rx_message_delivered", "from=N0AAA"}, test_wait_ms(300000)))
        << b.all_seen() << station_pair_output(run);
    // B was free once its search ended; A asked again within seconds, not after the growing wait
    // (a minute from the "not now" at the least) nor B's next beacon.
    const std::string out_b = run.nodes[1]->output();
    const size_t free_at = station_output_line(out_b, {"relay_search_deferred", "dest=N0ZZZ"});
    ASSERT_NE(free_at, std::string::npos) << out_b;
    const size_t asked_at = station_output_line(out_b, {"rts_answer_decision", "from=N0AAA", "answer=go"}, free_at);
    ASSERT_NE(asked_at, std::string::npos) << out_b;
    EXPECT_LT(station_line_seconds(out_b, asked_at) - station_line_seconds(out_b, free_at), 30.0) << out_b;
}

}  // namespace

namespace {

// A asks B for 1,500 characters and the hub drops B's grants to A's first ask and its three repeats:
// A's waits for them run out, and A's search for a relay is answered by B itself, which lacks the
// message and says so with its presence. That hearing of B ends the search, A asks B again within
// seconds, and B gets the message, not after a growing wait for a later hearing of B that would not
// come for minutes.
TEST(ZevradAsk, AnAddresseeThatAnswersTheRelaySearchIsAskedAgainWithinSeconds) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.seed = 3;
    o.links = {"1:2:10", "2:1:10"};
    // A asks four times before it turns to a relay (its first ask, then three repeats after
    // silence): none of those is granted; the asks after the search are.
    for (int nth = 1; nth <= 4; nth++) o.drops.push_back("2:PRESENCE/CTS:" + std::to_string(nth));
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("log");
    b.subscribe("log");
    ASSERT_TRUE(a.wait_event({"rx_heard", "cs=N0BBB"}, test_wait_ms(120000))) << station_pair_output(run);
    const std::string text = station_letters(1500, 4343);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(b.wait_event({"relay_answer", "addressee_lacks_it"}, test_wait_ms(180000)))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"relay_search_yielded", "dest=N0BBB", "why=dest_heard"}, test_wait_ms(60000)))
        << a.all_seen() << station_pair_output(run);
    const size_t yielded = a.position({"relay_search_yielded", "dest=N0BBB"});
    ASSERT_TRUE(a.wait_event_after(yielded, {"tx_rts", "to=N0BBB"}, test_wait_ms(300000)))
        << a.all_seen() << station_pair_output(run);
    const std::string out_a = run.nodes[0]->output();
    const size_t heard = station_output_line(out_a, {"relay_search_yielded", "why=dest_heard"});
    const size_t asked = station_output_line(out_a, {"tx_rts", "to=N0BBB"}, heard);
    ASSERT_NE(asked, std::string::npos) << out_a;
    EXPECT_LT(station_line_seconds(out_a, asked) - station_line_seconds(out_a, heard), 15.0)
        << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"rx_message_delivered", "from=N0AAA"}, test_wait_ms(300000)))
        << b.all_seen() << station_pair_output(run);
    const std::string out_b = run.nodes[1]->output();
    const size_t answered = station_output_line(out_b, {"relay_answer", "addressee_lacks_it"});
    const size_t delivered = station_output_line(out_b, {"rx_message_delivered", "from=N0AAA"}, answered);
    ASSERT_NE(delivered, std::string::npos) << out_b;
    EXPECT_LT(station_line_seconds(out_b, delivered) - station_line_seconds(out_b, answered), 60.0)
        << station_pair_output(run);
}

}  // namespace
