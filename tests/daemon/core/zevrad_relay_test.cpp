// Three real zevrad processes on the frames air (hub program, sample clock on): A cannot hear D
// (the hub turns that link off both ways), V hears both and has heard D. A's chat line to D gets
// no answer, becomes a relay request, V (which overheard the line) offers, A selects V, V carries
// the line to D with a relay-for frame naming A, D's acknowledgement closes the carry and V's
// result makes A's row sent. With V's relay policy off nobody offers and A keeps the line to ask
// again later.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

constexpr double kTickMs = 512.0 * 1000.0 / 12000.0;  // one hub tick of air

struct Step {
    uint32_t node;
    std::string event;
    std::vector<std::string> parts;
};

class ZevradRelay : public ::testing::Test {
protected:
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, v, d;

    // drops: frames the hub takes off the air ("NODE:NAME:N").
    void start(const std::vector<std::string> &drops = {}) {
        AirHubOptions o;
        o.drops = drops;
        o.air = "frames";
        o.nodes = 3;
        o.callsigns = {"N0AAA", "N0VVV", "N0DDD"};
        o.links = {"1:3:off", "3:1:off"};
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        ASSERT_TRUE(run.start(o)) << run.hub.output();
        ASSERT_TRUE(a.sign_in(run.ports[0]) && v.sign_in(run.ports[1]) && d.sign_in(run.ports[2]))
            << station_pair_output(run);
        a.subscribe("notifications");
        a.subscribe("tx_status");
        v.subscribe("messages");
        d.subscribe("messages");
        // The first beacons go out about 20 s in: a send keyed then can meet V's beacon, which V
        // cannot hear while it transmits. V and D each hear the other's first.
        v.subscribe("log");
        d.subscribe("log");
        ASSERT_TRUE(v.wait_event({"rx_heard", "cs=N0DDD"}, test_wait_ms(60000)) &&
                    d.wait_event({"rx_heard", "cs=N0VVV"}, test_wait_ms(60000)))
            << outputs();
        // D speaks first, so that V has heard it. A broadcast is not repeated, and the presences
        // the stations give on hearing each other may cover it at V: D says it again until V has it.
        // Both ask their station every second while they wait, as clients do: the free-paced air
        // runs far ahead of the wall clock, and a session silent for half an hour of it has ended.
        bool heard = false;
        for (int i = 0; i < 3 && !heard; i++) {
            d.cmd("\"command\":\"send\",\"message\":\"qrv\"");
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(20000));
            while (!(heard = v.wait_event_active({"\"sender\":\"N0DDD\""}, 1000)) &&
                   std::chrono::steady_clock::now() < end) {
                d.cmd("\"command\":\"get_status\"");
                a.cmd("\"command\":\"get_status\"");
            }
        }
        ASSERT_TRUE(heard) << v.all_seen() << outputs();
        // A sends into a settled air: a presence V or D still owes, keyed as A's relay request
        // goes, meets it at V (D cannot hear A), and the request is asked again half a minute on.
        ASSERT_TRUE(run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &) {
                return station_air_settled(run, {{1, "N0VVV"}, {2, "N0AAA"}, {2, "N0DDD"}, {3, "N0VVV"}});
            },
            test_wait_ms(120000)))
            << outputs();
    }
    std::string outputs() { return station_pair_output(run); }
    std::string timeline_text() {
        std::string s;
        for (const AirTimelineEntry &e : run.timeline()) s += e.text + "\n";
        return s;
    }
    std::vector<std::string> db(int node, const char *sql) { return station_db_query(station_db_path(run, node), sql); }

    // The entries of the steps, found in order on the merged timeline; empty when one is missing.
    std::vector<AirTimelineEntry> in_order(const std::vector<Step> &steps, std::string *missing) {
        const std::vector<AirTimelineEntry> all = run.timeline();
        std::vector<AirTimelineEntry> found;
        size_t at = 0;
        for (const Step &s : steps) {
            bool hit = false;
            for (; at < all.size() && !hit; at++) {
                const AirTimelineEntry &e = all[at];
                if (e.node != s.node || e.event != s.event) continue;
                bool every = true;
                for (const std::string &p : s.parts) every = every && e.text.find(p) != std::string::npos;
                if (every) {
                    found.push_back(e);
                    hit = true;
                }
            }
            if (!hit) {
                *missing = std::to_string(s.node) + " " + s.event;
                return {};
            }
        }
        return found;
    }
};

TEST_F(ZevradRelay, ChatLineReachesItsDestinationThroughARelay) {
    start();
    if (HasFatalFailure()) return;
    a.cmd("\"command\":\"send\",\"dst\":\"N0DDD\",\"message\":\"hi\"");
    ASSERT_TRUE(d.wait_event({"\"sender\":\"N0AAA\""}, test_wait_ms(60000))) << d.all_seen() << outputs();
    ASSERT_TRUE(a.wait_event({"tx_relayed_ok", "Message delivered through a relay."}, test_wait_ms(30000)))
        << a.all_seen() << outputs();
    ASSERT_TRUE(a.wait_event({"\"state\":\"sent\""}, test_wait_ms(15000))) << a.all_seen();

    const std::vector<Step> road = {
        {1, "tx_relay_request_broadcast", {"to=N0DDD", "bulk=false", "want_fwd=false", "origin=first"}},
        {2, "relay_answer", {"row=R7", "role=holder", "effect=arm", "reach=volunteer", "rows=X3/R7/M2/A11/G7"}},
        {2, "relay_offer_decision", {"row=RLS-11", "facts=L00000010000"}},
        {2, "relay_offer_settled", {"outcome=sent"}},
        {2, "tx_relay_offer", {"to=N0AAA", "need_body=false", "body_len=2"}},
        {1, "relay_offer_recorded", {"relay=N0VVV", "better=true"}},
        {1, "tx_relay_select", {"relay=N0VVV", "dest=N0DDD"}},
        {2, "relay_transfer_begin", {"dest=N0DDD", "orig=N0AAA", "len=2"}},
        {3, "rx_relay_attributed", {"orig=N0AAA", "via=N0VVV", "to=N0DDD"}},
        {3, "rx_message_delivered", {"kind=1", "from=N0AAA", "to=N0DDD", "len=2"}},
        {2, "relay_done_noted", {}},
        {2, "tx_relay_result", {"to=N0AAA", "status=0", "held=false", "again=false"}},
        {1, "relay_result_resolved", {"relay=N0VVV", "delivered=true", "dest=N0DDD"}},
    };
    std::string missing;
    std::vector<AirTimelineEntry> seen;
    ASSERT_TRUE(run.wait_timeline([&](const std::vector<AirTimelineEntry> &) {
        seen = in_order(road, &missing);
        return !seen.empty();
    }, test_wait_ms(15000))) << "missing in order: " << missing << "\n" << timeline_text();
    // V offers within 16399 ms of the request; A selects 2000 ms after the offer it recorded, at the
    // first 100 ms tick after (the timeline counts whole hub ticks).
    const auto ms = [](const AirTimelineEntry &from, const AirTimelineEntry &to) {
        return double(to.tick - from.tick) * kTickMs;
    };
    EXPECT_LE(ms(seen[0], seen[4]), 16399.0 + 100 + 2 * kTickMs) << outputs();
    EXPECT_GE(ms(seen[5], seen[6]), 2000.0 - kTickMs) << outputs();
    EXPECT_LE(ms(seen[5], seen[6]), 2000.0 + 100 + 2 * kTickMs) << outputs();

    // D keeps A's line and the route through V.
    EXPECT_EQ(db(3, "SELECT sender || '|' || receiver || '|' || kind || '|' || CAST(body AS TEXT) FROM messages "
                    "WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"N0AAA|N0DDD|1|hi"});
    EXPECT_EQ(db(3, "SELECT dest_cs || '|' || via_cs || '|' || uses FROM relay_routes"),
              std::vector<std::string>{"N0AAA|N0VVV|1"});
    // A's row is sent through V.
    EXPECT_EQ(db(1, "SELECT state || '|' || via || '|' || via_role FROM outbox"),
              std::vector<std::string>{"3|N0VVV|relay"});
    // V carried the line as its own relay row, once, and kept one copy of the chat.
    EXPECT_EQ(db(2, "SELECT is_relay || '|' || state FROM outbox WHERE dst = 'N0DDD'"), std::vector<std::string>{"1|3"});
    for (const char *c : {"relay_volunteers_sent", "relay_accepts_received", "relay_frames_relayed"})
        EXPECT_EQ(db(2, (std::string("SELECT value FROM counters WHERE name = '") + c + "'").c_str()),
                  std::vector<std::string>{"1"})
            << c;
    EXPECT_EQ(db(2, "SELECT count(*) FROM messages WHERE sender = 'N0AAA' AND receiver = 'N0DDD'"),
              std::vector<std::string>{"1"});
    for (int node = 1; node <= 3; node++)
        EXPECT_EQ(db(node, "SELECT count(*) FROM relay_pending"), std::vector<std::string>{"0"}) << node;
}

// V's relay policy is turned off by its client while it runs: it answers the request without a place, nobody offers, and A keeps its
// line as a seeking row that asks again after a growing wait.
TEST_F(ZevradRelay, WithoutAVolunteerTheLineWaitsToAskAgain) {
    start();
    if (HasFatalFailure()) return;
    const std::string set = v.cmd("\"command\":\"set_relay_policy\",\"policy\":\"relay_off\"");
    ASSERT_NE(set.find("\"relay_policy_updated\""), std::string::npos) << set;
    a.cmd("\"command\":\"send\",\"dst\":\"N0DDD\",\"message\":\"hi\"");
    ASSERT_TRUE(a.wait_event({"tx_deferred"}, test_wait_ms(60000))) << a.all_seen() << outputs();
    std::string missing;
    const std::vector<Step> road = {
        {1, "tx_relay_request_broadcast", {"to=N0DDD"}},
        {2, "relay_answer", {"role=none", "why=relay_off"}},
        {1, "relay_search_deferred", {"dest=N0DDD", "status=0"}},
    };
    std::vector<AirTimelineEntry> seen;
    ASSERT_TRUE(run.wait_timeline([&](const std::vector<AirTimelineEntry> &) {
        seen = in_order(road, &missing);
        return !seen.empty();
    }, test_wait_ms(15000))) << "missing in order: " << missing << "\n" << timeline_text();
    // The search waited out its whole offer window.
    EXPECT_NEAR(double(seen[2].tick - seen[0].tick) * kTickMs, 24000.0, 100 + 2 * kTickMs);
    EXPECT_EQ(run.count("tx_relay_offer", 2), 0u);
    EXPECT_EQ(db(1, "SELECT state || '|' || error FROM outbox"),
              std::vector<std::string>{"5|no relay volunteered yet; asking again after a growing wait"});
    EXPECT_EQ(db(1, "SELECT dest_cs FROM relay_pending WHERE role = 2"), std::vector<std::string>{"N0DDD"});
}

// V's first carry burst is lost (the hub drops its relay-for frame and its opener): V's reply wait
// runs out and V keys the line again. The burst keyed again carries the relay-for frame too, so D
// keeps the line as A's, never as V's.
TEST_F(ZevradRelay, ACarryKeyedAgainStillNamesItsOrigin) {
    start({"2:RELAY/FOR:1", "2:BULK/SB_OPENER:1"});
    if (HasFatalFailure()) return;
    a.cmd("\"command\":\"send\",\"dst\":\"N0DDD\",\"message\":\"hi\"");
    ASSERT_TRUE(d.wait_event({"\"sender\":\"N0AAA\""}, test_wait_ms(120000))) << d.all_seen() << outputs();
    ASSERT_TRUE(a.wait_event({"tx_relayed_ok"}, test_wait_ms(60000))) << a.all_seen() << outputs();
    std::string missing;
    const std::vector<Step> road = {
        {2, "relay_transfer_begin", {"dest=N0DDD", "orig=N0AAA"}},
        {2, "tx_keying", {"SB_OPENER+SB", "N0DDD"}},
        {2, "tx_keying", {"SB_OPENER+SB", "N0DDD"}},
        {3, "rx_relay_attributed", {"orig=N0AAA", "via=N0VVV", "to=N0DDD"}},
        {3, "rx_message_delivered", {"kind=1", "from=N0AAA", "to=N0DDD", "len=2"}},
    };
    ASSERT_TRUE(run.wait_timeline([&](const std::vector<AirTimelineEntry> &) { return !in_order(road, &missing).empty(); },
                                  test_wait_ms(15000)))
        << "missing in order: " << missing << "\n" << timeline_text();
    EXPECT_EQ(run.count("rx_message_delivered", 3), 1u) << timeline_text();
    EXPECT_EQ(db(3, "SELECT sender || '|' || CAST(body AS TEXT) FROM messages WHERE CAST(body AS TEXT) = 'hi'"),
              std::vector<std::string>{"N0AAA|hi"});
    EXPECT_EQ(db(1, "SELECT state || '|' || via || '|' || via_role FROM outbox"),
              std::vector<std::string>{"3|N0VVV|relay"});
}

}  // namespace
