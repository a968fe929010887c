// The diagnostics and status commands in a real zevrad over UDP: statistics and protocol counters
// from a seeded database, the diagnostics snapshot with its four announce lanes and busy times
// never below zero, the status snapshot with the caller's role and account, and the log tail
// limited by count and level.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "common/json.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/core/command_station.h"

namespace {

using CmdDiagnostics = CommandStation;

// Three stations heard, two with a position (one from its grid) and one in emergency; counters above
// 32 bits.
void seed_stations(station_manager *sm) {
    station_manager_update(sm, "N1AAA", "FN31", 4.0f, true);
    station_manager_update(sm, "N2BBB", nullptr, -3.0f, true);
    station_manager_update(sm, "N3CCC", "JO62", 1.0f, true);
    station_position p{};
    p.lat = 52.5;
    p.lon = 13.4;
    p.pos_valid = true;
    p.pos_source = 1;
    station_manager_update_position(sm, "N1AAA", &p);
    station_manager_set_emergency(sm, "N2BBB", true);
    station_manager_counter_add(sm, "acks_sent", 4294967296LL + 5);
    station_manager_counter_add(sm, "relay_emergency_relayed", 2);
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Every number after "key": in the text.
std::vector<int64_t> numbers_after(const std::string &text, const std::string &key) {
    std::vector<int64_t> out;
    const std::string k = "\"" + key + "\":";
    for (size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + 1))
        out.push_back(std::stoll(text.substr(at + k.size())));
    return out;
}

}  // namespace

TEST_F(CmdDiagnostics, StatisticsCountersAndTheSnapshotAreRead) {
    start(seed_stations);
    // The station's own row counts among the stations.
    EXPECT_TRUE(has(cmd("\"command\":\"get_statistics\""),
                    "{\"type\":\"statistics\",\"total_stations\":4,\"stations_with_position\":2,"
                    "\"emergency_stations\":1,\"frames_received\":0,\"frames_transmitted\":0}"));
    EXPECT_EQ(
        cmd("\"command\":\"get_protocol_stats\""),
        "{\"type\":\"protocol_stats\",\"relay\":{\"requests_received\":0,\"volunteers_sent\":0,"
        "\"accepts_received\":0,\"frames_relayed\":0,\"emergency_relayed\":2},\"emergency_channel\":"
        "{\"frames_decoded\":0,\"decode_failures\":0},\"state_machine\":{\"state\":\"IDLE\",\"frames_tx\":0,"
        "\"frames_rx\":0,\"acks_sent\":4294967301,\"acks_received\":0}}");

    const std::string diag = cmd("\"command\":\"get_diagnostics\"");
    EXPECT_TRUE(has(diag, "{\"type\":\"diagnostics\",\"callsign\":\"N0AAA\",\"grid\":\"")) << diag;
    EXPECT_GT(json_get_int64(diag.c_str(), "uptime_ms", 0), 0) << diag;
    EXPECT_TRUE(has(diag, "\"status\":{\"mac_state\":\"IDLE\",\"convergence_phase\":\"")) << diag;
    EXPECT_TRUE(has(diag,
                    "\"operator_present\":true,\"tx_outstanding\":false,\"send_queue_depth\":0,"
                    "\"last_snr_db\":0.0,\"frames_rx\":0,\"frames_tx\":0,\"nav\":{\"ann0_busy_ms\":"))
        << diag;
    EXPECT_TRUE(has(diag, "\"stations\":{\"total\":4,\"with_position\":2,\"emergency\":1}")) << diag;
    EXPECT_TRUE(has(diag,
                    "\"relay\":{\"requests_received\":0,\"volunteers_sent\":0,\"accepts_received\":0,"
                    "\"frames_relayed\":0,\"emergency_relayed\":2},\"emergency\":{\"frames_decoded\":0,"
                    "\"decode_failures\":0},\"ann_lanes\":[{\"lane_hz\":"))
        << diag;
    EXPECT_EQ(occurrences(diag, "\"lane_hz\":"), 4u) << diag;
    EXPECT_EQ(occurrences(diag, "\"lane_saturated\":false,\"lane_fails\":0"), 4u) << diag;
    for (const char *lane : {"ann0_busy_ms", "ann1_busy_ms", "ann2_busy_ms", "bulk_busy_ms"}) {
        const std::vector<int64_t> busy = numbers_after(diag, lane);
        ASSERT_EQ(busy.size(), 1u) << lane;
        EXPECT_GE(busy[0], 0) << lane;
    }
}

TEST_F(CmdDiagnostics, StatusNamesTheCallersRoleAndAccount) {
    start(seed_stations);
    // A fresh station is solo: the station password gives an administrator session without an account.
    cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"waits at launch\"");
    std::string status;
    for (int i = 0; i < 200 && !has(status, "\"outbox_pending\":1"); i++)
        status = cmd("\"command\":\"get_status\"");
    EXPECT_TRUE(has(status, "{\"type\":\"status\",\"callsign\":\"N0AAA\",\"grid\":\"")) << status;
    EXPECT_TRUE(has(status,
                    "\"operator_present\":true,\"posture\":\"solo\",\"role\":\"administrator\","
                    "\"station_time_ms\":"))
        << status;
    EXPECT_FALSE(has(status, "\"account\"")) << status;
    EXPECT_TRUE(has(status,
                    "\"time_quality\":\"none\",\"time_own_source\":false,\"time_set_by\":\"none\","
                    "\"mac_state\":\"IDLE\",\"convergence_phase\":"))
        << status;
    EXPECT_FALSE(has(status, "time_offset_ms")) << status;
    EXPECT_TRUE(has(status,
                    "\"relay_policy\":\"allow_bulk\",\"heard_total\":4,\"messages_total\":0,"
                    "\"outbox_pending\":1,\"outbox_airing\":0,\"tx_audio_backend\":\"null\","
                    "\"tx_audio_device\":\"\",\"station_host\":\""))
        << status;
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    EXPECT_TRUE(
        has(status, std::string("\"station_host\":\"") + host + "\",\"sos_beacon_armed\":false,\"nav\":{"))
        << status;
    EXPECT_TRUE(has(status, "\"last_snr_db\":0.00,\"frames_rx\":0,\"frames_tx\":0}")) << status;

    // With an operator account the answer names it; the posture is org.
    ASSERT_TRUE(has(cmd("\"command\":\"account_set\",\"name\":\"chief\",\"password\":\"chief-pw-1\",\"role\":"
                        "\"administrator\""),
                    "account_updated"));
    auto chief = session("chief-pw-1", "chief");
    chief->cmd(
        "\"command\":\"account_set\",\"name\":\"alpha\",\"password\":\"alpha-pw-1\",\"role\":\"operator\"");
    auto alpha = session("alpha-pw-1", "alpha");
    EXPECT_TRUE(has(alpha->cmd("\"command\":\"get_status\""),
                    "\"posture\":\"org\",\"account\":\"alpha\",\"role\":\"operator\",\"station_time_ms\":"));
    EXPECT_TRUE(has(without_session("\"command\":\"get_status\""), "\"code\":\"unauthorized\""));
}

TEST_F(CmdDiagnostics, TheLogTailIsLimitedByCountAndLevel) {
    start();
    const std::string one = cmd("\"command\":\"get_log\",\"max_lines\":0");
    EXPECT_TRUE(has(one, "{\"type\":\"log_history\",\"count\":1,\"latest_ms\":")) << one;
    EXPECT_EQ(occurrences(one, "\"t_ms\":"), 1u) << one;
    const std::string all = cmd("\"command\":\"get_log\",\"max_lines\":10000,\"min_level\":\"trace\"");
    EXPECT_LE(json_get_int64(all.c_str(), "count", 0), 512) << all;
    EXPECT_GT(json_get_int64(all.c_str(), "count", 0), 5) << all;
    EXPECT_TRUE(has(all, "\"level\":\"info\",\"cat\":\"")) << all;
    EXPECT_GE(json_get_int64(all.c_str(), "now_ms", 0), json_get_int64(all.c_str(), "latest_ms", 0)) << all;
    // A refused sign-in writes a warning; the tail at warn holds it and no line below.
    StationOperator stranger;
    stranger.sign_in(port, "wrong-password");
    const std::string warn = cmd("\"command\":\"get_log\",\"max_lines\":512,\"min_level\":\"warn\"");
    EXPECT_TRUE(has(warn, "\"level\":\"warn\"")) << warn;
    EXPECT_FALSE(has(warn, "\"level\":\"info\"")) << warn;
    EXPECT_FALSE(has(warn, "\"level\":\"debug\"")) << warn;
    run_cases(op, {{"\"command\":\"get_log\",\"min_level\":\"loud\"", {"\"code\":\"bad_enum_value\""}},
                   {"\"command\":\"get_log\",\"max_lines\":\"many\"", {"\"code\":\"wrong_type\""}}});
}

TEST_F(CmdDiagnostics, EveryCommandKeepsItsRole) {
    start();
    check_roles({
        {"\"command\":\"get_statistics\"", 1},
        {"\"command\":\"get_protocol_stats\"", 1},
        {"\"command\":\"get_diagnostics\"", 1},
        {"\"command\":\"get_status\"", 1},
        {"\"command\":\"get_log\",\"max_lines\":2", 1},
    });
}
