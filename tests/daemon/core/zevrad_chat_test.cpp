// Two real zevrad processes on the simulated air (hub program, sample clock on): a chat line sent
// by A's client reaches B's client and is acknowledged, on the frames air and on the audio air
// (rendered, detected and demodulated; also under white noise); a broadcast; ten lines each way;
// a lost acknowledgement retried, or settled by a QSL probe for a bulk message; a station killed
// while its line airs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <string>
#include <utility>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

constexpr const char *kHelloB64 = "aGVsbG8gZnJvbSBB";  // "hello from A"

// True when every step is found after the one before it.
::testing::AssertionResult road_in_order(const std::string &out, const std::vector<std::vector<std::string>> &steps) {
    size_t at = 0;
    for (const auto &step : steps) {
        const size_t hit = station_output_line(out, step, at);
        if (hit == std::string::npos) return ::testing::AssertionFailure() << "missing in order: " << step[0];
        at = hit + 1;
    }
    return ::testing::AssertionSuccess();
}

// The first send was queued while a hold drawn before it still ran: the release listen after the
// transmit inhibit was lifted (at the start), or a release draw (a hold that ended just before,
// such as a beacon heard, drew it). The send waits that hold out instead of drawing again, and
// leaves at once when the hold ends within the gate's tick.
bool queued_while_held(const std::string &out) {
    const size_t queued = station_output_line(out, {"tx_send_queued"});
    if (queued == std::string::npos) return false;
    const double at = station_line_seconds(out, queued);
    const std::pair<const char *, const char *> holds[] = {{"drain_release_draw", "hold_ms"},
                                                           {"tx_inhibit_released", "listen_ms"}};
    for (const auto &[event, member] : holds) {
        size_t last = std::string::npos;
        for (size_t l = station_output_line(out, {event}); l < queued; l = station_output_line(out, {event}, l + 1))
            last = l;
        const double held_ms = station_line_number(out, last, member);
        if (held_ms >= 0 && station_line_seconds(out, last) * 1000.0 + held_ms >= at * 1000.0) return true;
    }
    return false;
}

// Two stations N0AAA and N0BBB on the simulated air, each with a signed-in client.
class ZevradChat : public ::testing::Test {
protected:
    static AirHubOptions frames_air() {
        AirHubOptions o;
        o.air = "frames";
        return o;
    }

    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;

    // Starts both on the frames air unless the options name the audio air, and subscribes each
    // client.
    void start(const std::vector<const char *> &a_streams, const std::vector<const char *> &b_streams,
               AirHubOptions o = frames_air()) {
        ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
        for (const char *s : a_streams) a.subscribe(s);
        for (const char *s : b_streams) b.subscribe(s);
    }

    // A's line to B where B's first acknowledgement is lost: B delivers it, and A's row is settled
    // sent once a repeat is acknowledged. The line goes into a settled air, so that its first
    // burst arrives whole as the hub's drops expect: sent at once, it met B's first beacon, keyed
    // a tick before it, lost its opener, and B delivered the line only from a copy past the drops.
    void hello_settled_by_a_repeat(const AirHubOptions &o) {
        start({"notifications", "tx_status"}, {"messages"}, o);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(run.wait_timeline([&](const std::vector<AirTimelineEntry> &) {
            return station_air_settled(run, {{1, "N0BBB"}, {2, "N0AAA"}});
        }, test_wait_ms(120000))) << station_pair_output(run);
        EXPECT_EQ(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\""),
                  "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
        ASSERT_TRUE(b.wait_event({"\"sender\":\"N0AAA\"", kHelloB64}, test_wait_ms(45000)))
            << b.all_seen() << station_pair_output(run);
        ASSERT_TRUE(a.wait_event({"message_acked"}, test_wait_ms(90000)))
            << a.all_seen() << station_pair_output(run);
        ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"sent\""}, test_wait_ms(15000)))
            << a.all_seen();
        EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"),
                  std::vector<std::string>{"3"});
    }

    // A's line to B: queued, aired, delivered on B with its SNR, acknowledged, both MACs idle,
    // and each station's road in order in its run log.
    void chat_line_reaches_b(const AirHubOptions &o) {
        start({"notifications", "tx_status", "mac_state", "messages"}, {"messages", "mac_state"}, o);
        if (HasFatalFailure()) return;
        // The line goes into a settled air: sent while B's first beacon or its answer to hearing A
        // was due, it met that beacon keyed in the same tick, and A rightly refused to key over its
        // front and sent the line on its next try.
        ASSERT_TRUE(run.wait_timeline([&](const std::vector<AirTimelineEntry> &) {
            return station_air_settled(run, {{1, "N0BBB"}, {2, "N0AAA"}});
        }, test_wait_ms(120000))) << station_pair_output(run);
        EXPECT_EQ(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\""),
                  "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
        ASSERT_TRUE(b.wait_event({"\"stream\":\"messages\"", "\"sender\":\"N0AAA\"", kHelloB64}, test_wait_ms(45000)))
            << b.all_seen() << station_pair_output(run);
        ASSERT_TRUE(a.wait_event({"message_acked"}, test_wait_ms(30000))) << a.all_seen() << station_pair_output(run);
        // Both MACs come back to idle after the line's exchange (a presence beacon's return to idle
        // before it does not count): A once the acknowledgement is in, B once it has the line.
        const size_t a_acked = a.position({"message_acked"});
        const size_t b_heard = b.position({"\"stream\":\"messages\"", "\"sender\":\"N0AAA\"", kHelloB64});
        EXPECT_TRUE(a.wait_event_after(a_acked + 1, {"\"stream\":\"mac_state\"", "\"to\":\"IDLE\""}, test_wait_ms(15000)))
            << a.all_seen();
        EXPECT_TRUE(b.wait_event_after(b_heard + 1, {"\"stream\":\"mac_state\"", "\"to\":\"IDLE\""}, test_wait_ms(15000)))
            << b.all_seen();

        // A's tx_status: queued, airing, sent, in that order.
        std::vector<std::string> states;
        for (const std::string &e : a.seen)
            if (e.find("\"stream\":\"tx_status\"") != std::string::npos) states.push_back(station_json_text(e, "state"));
        EXPECT_EQ(states, (std::vector<std::string>{"queued", "airing", "sent"}))
            << a.all_seen() << station_pair_output(run);
        EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"), std::vector<std::string>{"3"});
        // A's own line on its messages stream: recorded, then following its row to sent.
        EXPECT_EQ(a.count({"\"stream\":\"messages\"", "\"mine\":true", "\"dst\":\"N0BBB\"", kHelloB64}), 1u)
            << a.all_seen();
        EXPECT_TRUE(a.wait_event({"\"stream\":\"messages\",\"change\":\"state\"", "\"state\":\"sent\""}, test_wait_ms(15000)))
            << a.all_seen();

        // B's stored row and its listing.
        EXPECT_EQ(station_db_query(station_db_path(run, 2),
                                   "SELECT sender || '>' || receiver || ':' || CAST(body AS TEXT) FROM messages "
                                   "WHERE sender = 'N0AAA'"),
                  std::vector<std::string>{"N0AAA>N0BBB:hello from A"});

        // B's message log: the heard line, complete, with its SNR and text.
        const std::string log = b.cmd("\"command\":\"get_messages\",\"mine\":false,\"include_body\":true");
        EXPECT_NE(log.find("\"count\":1"), std::string::npos) << log;
        for (const char *member : {"\"sender\":\"N0AAA\"", "\"kind_name\":\"TEXT\"", "\"snr_db\":", "\"complete\":true",
                                   "\"text\":\"hello from A\""})
            EXPECT_NE(log.find(member), std::string::npos) << member << " in " << log;

        // The road of both stations, in order.
        const std::string out_a = run.nodes[0]->output(), out_b = run.nodes[1]->output();

        // The line leaves after a release draw (why "fresh_submit" on a quiet air, "detector" when
        // it came while a presence beacon was still being heard), or, when it came while A's own
        // beacon was on the air, as soon as A's MAC is free again, or, when it came while a hold
        // drawn before it still ran, once that hold ends.
        if (out_a.find("tx_send_queue_hold gate=mac_state") == std::string::npos && !queued_while_held(out_a)) {
            EXPECT_TRUE(road_in_order(out_a, {{"tx_send_queued"}, {"drain_release_draw"}, {"send_queue_decision", "released"}}))
                << out_a;
        }
        EXPECT_TRUE(road_in_order(out_a, {{"tx_send_queued"},
                                          {"send_queue_decision", "released"},
                                          {"mac_decision", "BEGIN_TRANSMISSION"},
                                          {"tx_mode_chosen", "SHORTBURST"},
                                          {"tx_frame"},
                                          {"tx_burst_keyed"},
                                          {"mac_decision", "START_REPLY_WINDOW"},
                                          {"mac_decision", "ACK_SUCCESS_DELIVER"},
                                          {"tx_bulk_ack_delivered"}}))
            << out_a;
        EXPECT_TRUE(road_in_order(out_b, {{"audio_air"},
                                          {"rx_dispatch"},
                                          {"rx_frame_decoded"},
                                          {"mac_decision", "OPEN_RX_SHORTBURST"},
                                          {"mac_decision", "SB_COMPLETE_DELIVER"},
                                          {"rx_message_delivered", "from=N0AAA"},
                                          {"rx_sb_complete_ack_keyed"},
                                          {"tx_burst_keyed"}}))
            << out_b;
    }
};

}  // namespace

TEST_F(ZevradChat, ChatLineFromAReachesBOnTheFramesAir) { chat_line_reaches_b(frames_air()); }

// B detects and demodulates A's rendered audio; A hears B's acknowledgement the same way.
TEST_F(ZevradChat, ChatLineFromAReachesBOnTheAudioAir) {
    AirHubOptions o;
    o.air = "audio";
    chat_line_reaches_b(o);
}

// The same with white noise 3 dB below the signal in 2500 Hz on what each station hears.
TEST_F(ZevradChat, ChatLineFromAReachesBOnTheAudioAirAtPlus3Db) {
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = "3";
    chat_line_reaches_b(o);
}

// A line without a destination goes to every station: B delivers it unacknowledged, A's row is sent
// at key-up and A's MAC returns to idle without waiting for a reply.
TEST_F(ZevradChat, BroadcastLineIsDeliveredWithoutAnAcknowledgement) {
    start({"tx_status", "mac_state"}, {"messages"});
    if (HasFatalFailure()) return;
    // The broadcast goes into a settled air: B keying its converged beacon while the line airs hears
    // none of its opener, and a broadcast is neither acknowledged nor sent again.
    ASSERT_TRUE(run.wait_timeline([&](const std::vector<AirTimelineEntry> &) {
        return station_air_settled(run, {{1, "N0BBB"}, {2, "N0AAA"}});
    }, test_wait_ms(120000))) << station_pair_output(run);
    EXPECT_EQ(a.cmd("\"command\":\"send\",\"message\":\"hello from A\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    ASSERT_TRUE(b.wait_event({"\"sender\":\"N0AAA\"", "\"dst\":\"0CQCQCQ\"", kHelloB64}, test_wait_ms(45000)))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"\"state\":\"sent\""}, test_wait_ms(15000))) << a.all_seen();
    EXPECT_TRUE(a.wait_event({"\"stream\":\"mac_state\"", "\"to\":\"IDLE\""}, test_wait_ms(15000))) << a.all_seen();
    EXPECT_EQ(a.count({"\"to\":\"WAIT_REPLY\""}), 0u) << a.all_seen();
    EXPECT_EQ(run.nodes[1]->output().find("rx_sb_complete_ack_keyed"), std::string::npos);
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"), std::vector<std::string>{"3"});
}

// Ten lines each way, sent at once from both sides: every line arrives once, in its sender's
// order, and neither station is left stuck.
TEST_F(ZevradChat, TenLinesEachWayArriveOnceInOrder) {
    start({"notifications"}, {"notifications"});
    if (HasFatalFailure()) return;
    for (int i = 0; i < 10; i++) {
        a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"a line " + std::to_string(i) + "\"");
        b.cmd("\"command\":\"send\",\"dst\":\"N0AAA\",\"message\":\"b line " + std::to_string(i) + "\"");
    }
    EXPECT_TRUE(a.wait_event({"message_acked"}, test_wait_ms(54000), 10)) << station_pair_output(run);
    EXPECT_TRUE(b.wait_event({"message_acked"}, test_wait_ms(54000), 10)) << station_pair_output(run);
    // The lines each station heard from the other (its own lines are in the same table).
    const auto lines = [&](int node, const char *from) {
        const std::string sql =
            std::string("SELECT CAST(body AS TEXT) FROM messages WHERE sender = '") + from + "' ORDER BY id";
        return station_db_query(station_db_path(run, node), sql.c_str());
    };
    std::vector<std::string> want_a, want_b;
    for (int i = 0; i < 10; i++) {
        want_a.push_back("b line " + std::to_string(i));
        want_b.push_back("a line " + std::to_string(i));
    }
    EXPECT_EQ(lines(1, "N0BBB"), want_a) << a.all_seen() << station_pair_output(run);
    EXPECT_EQ(lines(2, "N0AAA"), want_b) << b.all_seen() << station_pair_output(run);
    for (int node = 1; node <= 2; node++)
        EXPECT_EQ(station_db_query(station_db_path(run, node), "SELECT count(*) FROM outbox WHERE state != 3"),
                  std::vector<std::string>{"0"})
            << (node == 1 ? a : b).all_seen() << station_pair_output(run);
}

// The hub drops B's first acknowledgement: A's reply wait runs out, A re-keys the line, B
// acknowledges again and delivers the line once, never twice.
TEST_F(ZevradChat, LostAcknowledgementIsRetriedAndDeliveredOnce) {
    AirHubOptions o = frames_air();
    o.drops = {"2:PRESENCE/ACK:1"};
    start({"notifications", "tx_status"}, {"messages"}, o);
    if (HasFatalFailure()) return;
    EXPECT_EQ(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    ASSERT_TRUE(a.wait_event({"message_acked"}, test_wait_ms(54000))) << a.all_seen() << station_pair_output(run);
    const std::string out_a = run.nodes[0]->output(), out_b = run.nodes[1]->output();
    EXPECT_TRUE(road_in_order(out_a, {{"mac_decision", "START_REPLY_WINDOW"},
                                      {"mac_decision", "TIMEOUT", "RETRY_REBUILD"},
                                      {"tx_retry_parked_fired"},
                                      {"mac_decision", "ACK_SUCCESS_DELIVER"}}))
        << out_a;
    // B keyed two acknowledgements but delivered the line once. The second answers A's repeat:
    // as the line completed again while its session is open, or, once it has closed, as the
    // answer to a repeat of a line B delivered.
    size_t acks = 0;
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"rx_sb_complete_ack_keyed"}, {"rx_repeat_of_delivered_tx_ack", "keyed=true"}})
        for (size_t at = station_output_line(out_b, words); at != std::string::npos;
             at = station_output_line(out_b, words, at + 1))
            acks++;
    EXPECT_GE(acks, 2u) << out_b;
    b.pump(200);
    EXPECT_EQ(b.count({"\"sender\":\"N0AAA\"", kHelloB64}), 1u) << b.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 2), "SELECT count(*) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"1"});
    // The row is marked sent just after the acknowledgement is announced.
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"sent\""}, test_wait_ms(15000))) << a.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"), std::vector<std::string>{"3"});
}


// The hub drops B's first acknowledgement and the data of every repeat A keys after it: B hears
// only the repeats' openers. B knows the line it already delivered and acknowledges it again, so
// A's row is settled sent and told as "message_acked"; B delivered the line once.
TEST_F(ZevradChat, ARepeatOfADeliveredLineIsAcknowledgedHoweverLittleOfItArrives) {
    AirHubOptions o = frames_air();
    o.drops = {"2:PRESENCE/ACK:1"};
    // The line goes in two segments: the first burst arrives whole, no later segment does.
    for (int nth = 3; nth <= 14; nth++) o.drops.push_back("1:SHORTBURST:" + std::to_string(nth));
    hello_settled_by_a_repeat(o);
    if (HasFatalFailure()) return;
    const std::string out_b = run.nodes[1]->output();
    EXPECT_NE(station_output_line(out_b, {"rx_repeat_of_delivered_tx_ack", "from=N0AAA"}), std::string::npos) << out_b;
    b.pump(200);
    EXPECT_EQ(b.count({"\"sender\":\"N0AAA\"", kHelloB64}), 1u) << b.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 2), "SELECT count(*) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"1"});
}

// The hub drops B's first acknowledgement and the opener of every repeat A keys after it: B hears
// each repeat's presence and segments but no opener, so no session takes them. B knows the
// segments for those of the line it delivered and acknowledges the repeat at its end; A's row is
// settled sent and told once as "message_acked" before A ever turns to a relay search (without
// the answer, the search was what settled it); B delivered the line once.
TEST_F(ZevradChat, ARepeatWhoseOpenerIsLostIsAcknowledgedByItsSegments) {
    AirHubOptions o = frames_air();
    o.drops = {"2:PRESENCE/ACK:1"};
    for (int nth = 2; nth <= 8; nth++) o.drops.push_back("1:BULK/SB_OPENER:" + std::to_string(nth));
    hello_settled_by_a_repeat(o);
    if (HasFatalFailure()) return;
    const std::string out_b = run.nodes[1]->output();
    EXPECT_NE(station_output_line(out_b, {"rx_repeat_of_delivered_heard", "from=N0AAA", "by=segment"}),
              std::string::npos)
        << out_b;
    EXPECT_NE(station_output_line(out_b, {"rx_repeat_of_delivered_tx_ack", "from=N0AAA", "keyed=true"}),
              std::string::npos)
        << out_b;
    const std::string out_a = run.nodes[0]->output();
    EXPECT_EQ(station_output_line(out_a, {"tx_relay_request_broadcast"}), std::string::npos) << out_a;
    a.pump(200);
    b.pump(200);
    EXPECT_EQ(a.count({"message_acked"}), 1u) << a.all_seen();
    EXPECT_EQ(b.count({"\"sender\":\"N0AAA\"", kHelloB64}), 1u) << b.all_seen();
    EXPECT_EQ(
        station_db_query(station_db_path(run, 2), "SELECT count(*) FROM messages WHERE sender = 'N0AAA'"),
        std::vector<std::string>{"1"});
}

// B delivers A's line, then for a while none of B's frames reaches A: A's tries and its relay search
// go unanswered and it sends the line again minutes later, whole, once B is heard again. That
// repeat is the line B delivered, long past the minute its deliveries' memory keeps: B answers it
// and does not deliver it a second time. The stations' clocks stand before this build's time (a
// seeded run's fixed wall clock), as an unset clock does: the line carries no time of its own, so
// its time cannot tell the repeat either.
TEST_F(ZevradChat, AWholeRepeatMinutesAfterTheDeliveryIsAnsweredNotDeliveredAgain) {
    AirHubOptions o = frames_air();
    o.links = {"1:2:10", "2:1:10"};
    o.seed = 7;
    start({"notifications", "log"}, {"messages", "log"}, o);
    if (HasFatalFailure()) return;
    // B's frames stop reaching A before A sends, once each has heard the other: cut after B's
    // delivery, the cut would race B's first answer, which the free-paced air carries to A in a
    // few milliseconds of the test's wall time.
    ASSERT_TRUE(run.wait_timeline([&](const std::vector<AirTimelineEntry> &) {
        return station_air_settled(run, {{1, "N0BBB"}, {2, "N0AAA"}});
    }, test_wait_ms(120000))) << station_pair_output(run);
    ASSERT_TRUE(run.set_link("2:1:off"));
    EXPECT_EQ(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    ASSERT_TRUE(b.wait_event({"\"stream\":\"messages\"", "\"sender\":\"N0AAA\""}, test_wait_ms(45000)))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(station_wait_event_air(a, run, {"outbox_state", "name=deferred"}, 10 * 60 * 1000,
                                       test_wait_ms(60000)))
        << a.all_seen() << station_pair_output(run);
    // Two minutes of air on, B is heard again.
    ASSERT_TRUE(run.wait_tick(run.hub_tick() + uint64_t(120000 / kAirTickMs), test_wait_ms(60000)))
        << run.hub.output();
    ASSERT_TRUE(run.set_link("2:1:10"));
    ASSERT_TRUE(station_wait_event_air(a, run, {"message_acked"}, 30 * 60 * 1000, test_wait_ms(60000)))
        << a.all_seen() << station_pair_output(run);
    // B's log, not its listener's events: on the free-paced air the idle listener's session ends.
    const std::string out_b = run.nodes[1]->output();
    const size_t delivered = station_output_line(out_b, {"rx_message_delivered", "from=N0AAA"});
    ASSERT_NE(delivered, std::string::npos) << out_b;
    EXPECT_EQ(station_output_line(out_b, {"rx_message_delivered", "from=N0AAA"}, delivered + 1),
              std::string::npos)
        << station_pair_output(run);
    // The last repeat B answered came minutes after the delivery (the early ones within the minute).
    size_t repeat = std::string::npos;
    for (size_t at = station_output_line(out_b, {"rx_dup_suppressed", "from=N0AAA", "by=repeat"});
         at != std::string::npos;
         at = station_output_line(out_b, {"rx_dup_suppressed", "from=N0AAA", "by=repeat"}, at + 1))
        repeat = at;
    ASSERT_NE(repeat, std::string::npos) << station_pair_output(run);
    EXPECT_GT(station_line_seconds(out_b, repeat) - station_line_seconds(out_b, delivered), 60.0) << out_b;
    EXPECT_EQ(
        station_db_query(station_db_path(run, 2), "SELECT count(*) FROM messages WHERE sender = 'N0AAA'"),
        std::vector<std::string>{"1"})
        << station_pair_output(run);
}

// The same for a message sent by bulk after asking: B's first acknowledgement and every bulk
// frame after the first burst's two are lost, so B hears of A's repeats at most their openers; B
// acknowledges again and A's row is settled sent.
TEST_F(ZevradChat, ARepeatOfADeliveredBulkMessageIsAcknowledgedHoweverLittleOfItArrives) {
    AirHubOptions o = frames_air();
    o.links = {"1:2:10", "2:1:10"};
    o.drops = {"2:PRESENCE/ACK:1"};
    for (int nth = 3; nth <= 30; nth++) o.drops.push_back("1:BULK:" + std::to_string(nth));
    start({"notifications", "tx_status", "log"}, {"messages"}, o);
    if (HasFatalFailure()) return;
    const std::string text = station_letters(1500, 4242);
    EXPECT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(a.wait_event({"message_acked"}, test_wait_ms(120000))) << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"sent\""}, test_wait_ms(15000))) << a.all_seen();
    const std::string out_b = run.nodes[1]->output();
    EXPECT_NE(station_output_line(out_b, {"rx_repeat_of_delivered_tx_ack", "from=N0AAA"}), std::string::npos) << out_b;
    EXPECT_EQ(station_db_query(station_db_path(run, 2), "SELECT count(*) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"1"});
}

// The hub drops B's first acknowledgement of A's one-frame bulk message: A's reply wait runs out and A asks
// once with a QSL probe whether B has it; B, holding it, answers with an acknowledgement that
// settles A's row. The message is delivered once and not sent again.
TEST_F(ZevradChat, LostBulkAcknowledgementIsSettledByTheQslProbe) {
    AirHubOptions o = frames_air();
    o.links = {"1:2:10", "2:1:10"};
    o.drops = {"2:PRESENCE/ACK:1"};
    start({"notifications", "tx_status", "log"}, {"messages"}, o);
    if (HasFatalFailure()) return;
    // A has heard B (its presence beacon): the link is known good, and a one-frame bulk goes
    // without asking first.
    ASSERT_TRUE(a.wait_event({"rx_heard", "cs=N0BBB"}, test_wait_ms(180000))) << station_pair_output(run);
    const std::string text = station_letters(500, 91);
    EXPECT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(a.wait_event({"message_acked"}, test_wait_ms(90000))) << a.all_seen() << station_pair_output(run);
    const std::string out_a = run.nodes[0]->output(), out_b = run.nodes[1]->output();
    EXPECT_TRUE(road_in_order(out_a, {{"tx_keying", "OPENER+BULK"},
                                      {"mac_decision", "START_REPLY_WINDOW"},
                                      {"mac_decision", "TIMEOUT", "TX_QSL_PROBE"},
                                      {"tx_qsl_probe", "terminal"},
                                      {"tx_wait_reply_qsl_probe", "N0BBB"},
                                      {"mac_decision", "ACK_SUCCESS_DELIVER"},
                                      {"tx_bulk_ack_delivered"}}))
        << station_pair_output(run);
    EXPECT_EQ(station_output_line(out_a, {"tx_retry_parked_fired"}, 0), std::string::npos) << out_a;
    // The data went once: the probe's answer settled it.
    const size_t keyed = station_output_line(out_a, {"tx_keying", "OPENER+BULK"}, 0);
    ASSERT_NE(keyed, std::string::npos) << out_a;
    EXPECT_EQ(station_output_line(out_a, {"tx_keying", "OPENER+BULK"}, out_a.find('\n', keyed) + 1), std::string::npos) << out_a;
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"sent\""}, test_wait_ms(15000))) << a.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"), std::vector<std::string>{"3"});
    EXPECT_EQ(station_db_query(station_db_path(run, 2), "SELECT count(*) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"1"});
}

// A is killed (SIGKILL) while its line is airing: the database stays sound, the restart moves the
// half-sent row back to Drafts, and promoting the draft sends the line to B.
TEST_F(ZevradChat, KilledWhileAiringLosesNothing) {
    AirHubOptions o = frames_air();
    o.free_pacing = false;  // real time: the burst is still on the air when A is killed
    start({"tx_status"}, {"messages"}, o);
    if (HasFatalFailure()) return;
    a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\"");
    ASSERT_TRUE(a.wait_event({"\"state\":\"airing\""}, test_wait_ms(30000))) << a.all_seen() << station_pair_output(run);
    run.nodes[0]->stop(SIGKILL);
    const std::string db = station_db_path(run, 1);
    EXPECT_EQ(station_db_query(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(station_db_query(db, "SELECT state FROM outbox"), std::vector<std::string>{"2"});

    ASSERT_TRUE(run.restart(1)) << station_pair_output(run);
    StationOperator a2;
    ASSERT_TRUE(a2.sign_in(run.ports[0])) << station_pair_output(run);
    EXPECT_EQ(station_db_query(db, "SELECT state FROM outbox"), std::vector<std::string>{"0"});  // a draft again
    a2.subscribe("notifications");
    const std::string id = station_db_query(db, "SELECT id FROM outbox").at(0);
    EXPECT_EQ(a2.cmd("\"command\":\"promote_draft\",\"id\":" + id), "{\"type\":\"draft_promoted\",\"id\":" + id + "}");
    EXPECT_NE(a2.cmd("\"command\":\"promote_draft\",\"id\":" + id).find("not draft"), std::string::npos);
    ASSERT_TRUE(b.wait_event({"\"sender\":\"N0AAA\"", kHelloB64}, test_wait_ms(45000))) << b.all_seen() << station_pair_output(run);
    EXPECT_TRUE(a2.wait_event({"message_acked"}, test_wait_ms(30000))) << a2.all_seen();
    EXPECT_EQ(station_db_query(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// A's line is on its way (aired, waiting for an answer B never hears): cancel_transmission stops it
// through the loop, the row goes back to Drafts, nothing is retried and A's MAC comes back to idle.
TEST_F(ZevradChat, LineOnItsWayIsCancelledToDrafts) {
    AirHubOptions o = frames_air();
    o.free_pacing = false;     // real time: the reply wait lasts while the cancel arrives
    o.links = {"1:2:off"};     // B hears nothing of A
    start({"tx_status", "mac_state"}, {}, o);
    if (HasFatalFailure()) return;
    a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\"");
    ASSERT_TRUE(a.wait_event({"\"state\":\"airing\""}, test_wait_ms(30000))) << a.all_seen() << station_pair_output(run);
    const std::string id = station_db_query(station_db_path(run, 1), "SELECT id FROM outbox").at(0);
    EXPECT_EQ(a.cmd("\"command\":\"cancel_transmission\",\"id\":" + id),
              "{\"type\":\"transmission_aborting_graceful\",\"id\":" + id +
                  ",\"where\":\"in_flight\",\"note\":\"Stopping the message wherever it is (on the air, waiting for a "
                  "relay, set aside); it moves to Drafts\"}");
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"draft\"", "operator-canceled"}, test_wait_ms(15000)))
        << a.all_seen() << station_pair_output(run);
    EXPECT_TRUE(a.wait_event({"\"stream\":\"mac_state\"", "\"to\":\"IDLE\""}, test_wait_ms(15000))) << a.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"), std::vector<std::string>{"0"});
    const std::string out_a = run.nodes[0]->output();
    EXPECT_TRUE(road_in_order(out_a, {{"cmd_cancel_transmission", "graceful"}, {"tx_abort_requested"}, {"tx_aborted"}}))
        << out_a;
    EXPECT_EQ(out_a.find("tx_retry_parked_fired"), std::string::npos) << out_a;
    EXPECT_TRUE(a.cmd("\"command\":\"get_send_queue\"").find("\"depth\":0") != std::string::npos);
}

// Fresh stations started together draw their first beacon's time as they draw the later ones:
// each keys it after the 20 s listening spell and within 16 s more, the two apart rather than at
// one instant, so each records the other from its very first beacon.
TEST_F(ZevradChat, FreshStationsDrawTheirFirstBeaconsApart) {
    AirHubOptions o = frames_air();
    o.seed = 132;
    start({}, {}, o);
    if (HasFatalFailure()) return;
    double first[2];
    for (size_t i = 0; i < 2; i++) {
        ASSERT_TRUE(run.nodes[i]->wait_for_output("convergence_emit_presence", test_wait_ms(60000))) << station_pair_output(run);
        const std::string out = run.nodes[i]->output();
        first[i] = station_line_seconds(out, station_output_line(out, {"convergence_emit_presence"}));
        EXPECT_GE(first[i], 20.0) << out;
    }
    // The earlier one keys at its drawn time; the later station may answer the beacon it heard.
    EXPECT_LT(std::min(first[0], first[1]), 36.5) << station_pair_output(run);
    EXPECT_GT(std::fabs(first[0] - first[1]), 2.0) << first[0] << " " << first[1];
    for (size_t i = 0; i < 2; i++) {
        const std::string other = i == 0 ? "cs=N0BBB" : "cs=N0AAA";
        ASSERT_TRUE(run.nodes[i]->wait_for_output("rx_station_recorded " + other, test_wait_ms(60000))) << station_pair_output(run);
        const std::string out = run.nodes[1 - i]->output();
        // Recorded from the other's first beacon: before that station keyed a second one.
        const std::string heard = run.nodes[i]->output();
        const double recorded = station_line_seconds(heard, station_output_line(heard, {"rx_station_recorded", other}));
        const size_t second = station_output_line(out, {"convergence_emit_presence"},
                                                  station_output_line(out, {"convergence_emit_presence"}) + 1);
        if (second != std::string::npos) {
            EXPECT_LT(recorded, station_line_seconds(out, second)) << station_pair_output(run);
        }
    }
}

// B hears A's first beacon and answers with its presence, which the hub drops, as it drops A's
// later beacons: A, still alone, would not hear B for ten minutes. B, just converged, keys one more
// presence within the fast interval, and A records B within two and a half minutes of air.
TEST_F(ZevradChat, AFirstPresenceLostAfterConvergingIsFollowedByAnotherSoon) {
    AirHubOptions o = frames_air();
    o.seed = 132;
    o.drops = {"2:PRESENCE/BEACON:1", "1:PRESENCE/BEACON:2", "1:PRESENCE/BEACON:3", "1:PRESENCE/BEACON:4"};
    start({}, {}, o);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run.nodes[1]->wait_for_output("rx_station_recorded cs=N0AAA", test_wait_ms(60000)))
        << station_pair_output(run);
    const bool heard = run.wait_timeline_air(
        [](const std::vector<AirTimelineEntry> &all) {
            for (const AirTimelineEntry &e : all)
                if (e.node == 1 && e.event == "rx_station_recorded" && e.text.find("cs=N0BBB") != std::string::npos)
                    return true;
            return false;
        },
        150000, test_wait_ms(60000));
    EXPECT_TRUE(heard) << station_pair_output(run);
}

// A new callsign goes out in the next presence beacon: B records the station under it.
TEST_F(ZevradChat, ANewCallsignIsHeardInTheNextPresence) {
    start({}, {});
    if (HasFatalFailure()) return;
    EXPECT_EQ(a.cmd("\"command\":\"set_callsign\",\"callsign\":\"n0zzz\""),
              "{\"type\":\"callsign_updated\",\"callsign\":\"N0ZZZ\"}")
        << station_pair_output(run);
    ASSERT_TRUE(run.nodes[0]->wait_for_output("operator_id_synced callsign=N0ZZZ", test_wait_ms(20000)))
        << station_pair_output(run);
    EXPECT_TRUE(run.nodes[1]->wait_for_output("rx_station_recorded cs=N0ZZZ", test_wait_ms(120000)))
        << station_pair_output(run);
}

// Idle stations make themselves known: after its first listening spell each keys a presence
// beacon, each at its own drawn time, and B records A as heard.
TEST_F(ZevradChat, IdleStationsBeaconTheirPresence) {
    start({}, {});
    if (HasFatalFailure()) return;
    for (size_t i = 0; i < 2; i++) {
        ASSERT_TRUE(run.nodes[i]->wait_for_output("convergence_emit_presence", test_wait_ms(45000))) << station_pair_output(run);
        EXPECT_TRUE(run.nodes[i]->wait_for_output("tx_frame seq=0 n=1 frame=PRESENCE/BEACON", test_wait_ms(15000)))
            << station_pair_output(run);
    }
    EXPECT_TRUE(run.nodes[1]->wait_for_output("rx_station_recorded cs=N0AAA", test_wait_ms(60000))) << station_pair_output(run);
}
