// The relay commands in a real zevrad over UDP: candidates by SNR and age, the relay overview,
// routes and queue read from a seeded database, and request_relay held while transmit is
// inhibited (four at most), posted at once in listen-only, refused for bad arguments and below
// the technician role.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "common/platform.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/core/command_station.h"

namespace {

using CmdRelay = CommandStation;

// Thirty queue rows (deferred, held and seeking), two routes, the handshake counters and three
// stations heard at different strengths.
void seed_relay_state(station_manager *sm) {
    // Deadlines lie an hour (3600000 ms) ahead, so that the rows are still pending when the tests
    // read them.
    const int64_t later = platform_time_ms() + 3600000;
    for (int i = 0; i < 28; i++) {
        // The last letter moves on with each row, so no two deferred peers share a name. For i = 0
        // the row has peer N0RA, crc16 100 and tx_id 500, which the queue test looks up as id 1.
        const std::string peer = "N" + std::to_string(i % 10) + "R" + std::string(1, char('A' + i));
        station_manager_relay_pending_defer(sm, uint16_t(100 + i), peer.c_str(), "N9DST", 500 + i, later, 0,
                                            false, 10, 1);
    }
    // Added after the 28 deferred rows, this one gets id 29; its status 1 is shown as "failed".
    station_manager_relay_pending_hold(sm, 7777, "N1REQ", 1, later);
    // The last row added, id 30, so it must lead the "recent" list of the overview. The addressee
    // N2FAR is shown as both peer and dest.
    station_manager_relay_pending_seek_ex(sm, 8888, "N2FAR", 0, later, 0, false, 5, 2, true);
    station_manager_record_relay_route(sm, "N2FAR", "N3MID");
    station_manager_record_relay_route(sm, "N4END", "N3MID");
    // Only three of the four counters shown are seeded; accepts_received is left out and must read
    // 0.
    station_manager_counter_add(sm, "relay_requests_received", 3);
    station_manager_counter_add(sm, "relay_volunteers_sent", 2);
    // Five billion does not fit in 32 bits, so a counter narrowed anywhere on the way to the JSON
    // would show a different number.
    station_manager_counter_add(sm, "relay_frames_relayed", 5000000000LL);
    // The three strengths straddle the limits used below: -20 lets all three through, the default
    // of -9 drops N6WEAK at -12, and 10.5 drops even N5GOOD at 6.
    station_manager_update(sm, "N5GOOD", "FN31", 6.0f, true);
    station_manager_update(sm, "N6WEAK", "FN32", -12.0f, true);
    station_manager_update(sm, "N7OK", "FN33", -2.5f, true);
}

}  // namespace

TEST_F(CmdRelay, OverviewRoutesQueueAndCandidatesAreRead) {
    start(seed_relay_state);
    const std::string relays = cmd("\"command\":\"get_relays\"");
    // The expected text stops at deadline_ms because that value depends on the clock at seeding.
    // The count covers all rows: 28 deferred, one held and one seeking make 30.
    EXPECT_TRUE(has(relays,
                    "{\"type\":\"relays\",\"pending_count\":30,\"route_count\":2,\"counters\":"
                    "{\"requests_received\":3,\"volunteers_sent\":2,\"accepts_received\":0,"
                    "\"frames_relayed\":5000000000},\"recent\":[{\"id\":30,\"role\":2,\"role_name\":"
                    "\"seeking\",\"waiting\":\"waiting to hear the addressee\",\"crc16\":8888,\"peer\":"
                    "\"N2FAR\",\"dest\":\"N2FAR\",\"deadline_ms\":"))
        << relays;
    // Each listed row carries one role_name key, so counting the keys counts the rows.
    size_t recent = 0;
    for (size_t at = relays.find("\"role_name\""); at != std::string::npos;
         at = relays.find("\"role_name\"", at + 1))
        recent++;
    // The overview lists ten rows at most, although pending_count still reports all 30.
    EXPECT_EQ(recent, 10u) << relays;
    // A held row shows its status and no tx_id; a deferred one its tx_id and no status.
    const std::string pending = cmd("\"command\":\"get_relay_pending\"");
    EXPECT_TRUE(has(pending, "\"count\":30,\"pending\":[")) << pending;
    EXPECT_TRUE(has(pending,
                    "{\"id\":29,\"role\":1,\"role_name\":\"held\",\"waiting\":\"owes the requester a "
                    "result\",\"crc16\":7777,\"peer\":\"N1REQ\",\"status\":1,\"status_name\":\"failed\","
                    "\"deadline_ms\":"))
        << pending;
    EXPECT_TRUE(has(pending,
                    "{\"id\":1,\"role\":0,\"role_name\":\"deferred\",\"waiting\":\"waiting for the "
                    "relay's result\",\"crc16\":100,\"peer\":\"N0RA\",\"dest\":\"N9DST\",\"tx_id\":500,"
                    "\"deadline_ms\":"))
        << pending;
    const std::string routes = cmd("\"command\":\"get_relay_routes\"");
    // Only the "N" shared by both destinations is matched here, so the check holds whichever route
    // is listed first.
    EXPECT_TRUE(has(routes, "{\"type\":\"relay_routes\",\"count\":2,\"routes\":[{\"dest\":\"N")) << routes;
    EXPECT_TRUE(has(routes, "{\"dest\":\"N4END\",\"via\":\"N3MID\",\"uses\":1,\"first_used_ms\":")) << routes;

    const std::string all = cmd("\"command\":\"get_relay_candidates\",\"min_snr\":-20");
    // N5GOOD, the strongest station, must come first, and the reply repeats the limits that were
    // applied, including the 600 seconds used when none is given.
    EXPECT_TRUE(has(all,
                    "{\"type\":\"relay_candidates\",\"count\":3,\"min_snr_db\":-20.00,\"within_seconds\":600,"
                    "\"candidates\":[{\"callsign\":\"N5GOOD\",\"grid\":\"FN31\",\"last_snr_db\":6.0,"))
        << all;
    EXPECT_TRUE(has(
        cmd("\"command\":\"get_relay_candidates\""),
        "\"count\":2,\"min_snr_db\":-9.00,\"within_seconds\":600,\"candidates\":[{\"callsign\":\"N5GOOD\""));
    // A limit above the strongest station gives an empty list with count 0, not an error.
    EXPECT_TRUE(has(cmd("\"command\":\"get_relay_candidates\",\"min_snr\":10.5"),
                    "\"count\":0,\"min_snr_db\":10.50"));
}

// The age limit of the candidates at the edges of its type: an age beyond now reaches every
// station, a negative one (down to the lowest int64) none; none of them wraps around.
TEST_F(CmdRelay, CandidateAgesAtTheLimitsDoNotWrap) {
    // Moving last_heard back by 100 seconds puts every station between the two ordinary limits of
    // the table: 600 still reaches them, 50 does not. The count is 2 and not 3 because the default
    // SNR limit drops N6WEAK.
    start([](station_manager *sm) {
        seed_relay_state(sm);
        ASSERT_EQ(sqlite3_exec(station_manager_db(sm), "UPDATE stations SET last_heard=last_heard-100;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    });
    // The ages are kept as text, so that values such as 1e300, which no int64 can hold, reach the
    // daemon exactly as written.
    const struct {
        const char *within;
        int count;  // -1: refused, not a whole 64-bit number
    } rows[] = {
        {"600", 2},    {"50", 0}, {"9223372036854775807", 2},  {"1e300", -1},
        {"0", 0},      {"-1", 0}, {"-9223372036854775807", 0}, {"-9223372036854775808", 0},
        {"-1e300", -1},
    };
    for (const auto &r : rows) {
        const std::string answer =
            cmd(std::string("\"command\":\"get_relay_candidates\",\"within_seconds\":") + r.within);
        // The comma after the count makes the match exact: a count of 2 cannot be satisfied by 20.
        const std::string want = r.count < 0 ? "\"code\":\"wrong_type\""
                                             : "{\"type\":\"relay_candidates\",\"count\":" + std::to_string(r.count) + ",";
        EXPECT_TRUE(has(answer, want)) << r.within << " -> " << answer;
    }
}

TEST_F(CmdRelay, RequestsAreHeldWhileInhibitedFourAtMost) {
    start();
    // The target stays the same and only the message id changes, so the limit of four counts
    // requests, not stations.
    for (int i = 1; i <= 4; i++)
        EXPECT_EQ(
            cmd("\"command\":\"request_relay\",\"target\":\"N0BBB\",\"crc16\":" + std::to_string(i)),
            "{\"type\":\"relay_requested\",\"target\":\"N0BBB\",\"crc16\":" + std::to_string(i) +
                ",\"held\":true,\"note\":\"held: transmit is inhibited; the relay request goes when Inhibit "
                "is lifted\"}");
    ASSERT_TRUE(wait_output("relay_request_inhibit_held", 4)) << z.output();
    EXPECT_EQ(cmd("\"command\":\"request_relay\",\"target\":\"N0BBB\",\"crc16\":5"),
              "{\"type\":\"error\",\"error\":\"Transmit is inhibited and four relay requests are already "
              "waiting for "
              "it to be lifted. Lift Inhibit, or ask again later.\"}");
    // The four places are still taken here, yet each bad request gets its own argument error, so
    // arguments are checked before the limit. The ids 0 and 65536 lie just outside the valid
    // range. An empty target is refused by the command itself, a missing one with the code
    // missing_required.
    run_cases(
        op, {
                {"\"command\":\"request_relay\",\"target\":\"N0BBB\",\"crc16\":0",
                 {"{\"type\":\"error\",\"error\":\"request_relay: 'crc16' (1..65535, the stored message id) "
                  "required\"}"}},
                {"\"command\":\"request_relay\",\"target\":\"N0BBB\",\"crc16\":65536",
                 {"request_relay: 'crc16' (1..65535, the stored message id) required"}},
                {"\"command\":\"request_relay\",\"target\":\"\",\"crc16\":9",
                 {"request_relay: 'target' (destination callsign) required"}},
                {"\"command\":\"request_relay\",\"crc16\":9", {"\"code\":\"missing_required\""}},
            });
    // Asking is a technician's: an operator is refused.
    split_roles();
    auto oper = session();
    EXPECT_TRUE(has(oper->cmd("\"command\":\"request_relay\",\"target\":\"N0BBB\",\"crc16\":9"),
                    "\"code\":\"insufficient_role\",\"required\":\"technician\",\"role\":\"operator\""));
    auto tech = session(COMMAND_STATION_TECH_PASSWORD);
    // The technician passes the role check and meets the full queue instead. The capital T
    // matters: the note of a held request spells "transmit" in lower case and would not match.
    EXPECT_TRUE(has(tech->cmd("\"command\":\"request_relay\",\"target\":\"N0BBB\",\"crc16\":9"),
                    "Transmit is inhibited"));
    // Reading the overview stays open to the operator who was just refused the request.
    EXPECT_TRUE(has(oper->cmd("\"command\":\"get_relays\""), "\"type\":\"relays\""));
}

TEST_F(CmdRelay, AListenOnlyStationPostsAtOnce) {
    // The policy is written to the database before the daemon runs, so it is in force from the
    // first command.
    start([](station_manager *sm) { station_manager_setting_set(sm, "relay_policy", "0"); });
    EXPECT_EQ(cmd("\"command\":\"request_relay\",\"target\":\"N0BBB\",\"crc16\":4660"),
              "{\"type\":\"relay_requested\",\"target\":\"N0BBB\",\"crc16\":4660,\"held\":false}");
    // Waiting for the posted request first gives the next check its meaning: by then the request
    // has been handled, and a hold would have left its mark in the output.
    EXPECT_TRUE(wait_output("CLIENT_FORCE_RELAY")) << z.output();
    EXPECT_FALSE(has(z.output(), "relay_request_inhibit_held"));
}

TEST_F(CmdRelay, EveryCommandKeepsItsRole) {
    start();
    // Level 2 is the technician's and belongs to request_relay alone; the four reading commands
    // need level 1.
    check_roles({
        {"\"command\":\"get_relay_candidates\"", 1},
        {"\"command\":\"request_relay\",\"target\":\"N0BBB\",\"crc16\":77", 2},
        {"\"command\":\"get_relays\"", 1},
        {"\"command\":\"get_relay_routes\"", 1},
        {"\"command\":\"get_relay_pending\"", 1},
    });
}
