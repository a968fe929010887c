// The diagnostics and status commands in a real zevrad over UDP: statistics and protocol counters
// from a seeded database, the diagnostics snapshot with its four announce lanes and busy times
// never below zero, the status snapshot with the caller's role and account, the station clock's
// facts after the clock is set, the own drill call while it repeats and after it stops, and the
// log tail limited by count and level. On the hub: the distress frames a second station decodes
// from a drill call, and the radio-offset members of a station that heard another.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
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

bool has_text(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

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

// The number after "key": in the text (-1 when absent).
int64_t number_of(const std::string &text, const std::string &key) {
    const std::vector<int64_t> v = numbers_after(text, key);
    return v.empty() ? -1 : v[0];
}

// Asks until the number after key is at least least; the last answer.
std::string ask_until_at_least(StationOperator &op, const std::string &body, const std::string &key, int64_t least,
                               int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(ms));
    for (;;) {
        std::string reply = op.cmd(body);
        if (number_of(reply, key) >= least || std::chrono::steady_clock::now() >= end) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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
    // A clock nobody has set.
    EXPECT_TRUE(has(status,
                    "\"time_quality\":\"none\",\"time_own_source\":false,\"time_set_by\":\"none\","
                    "\"time_offset_ms\":0,\"time_last_step_ms\":0,\"time_os_stepped\":false,"
                    "\"mac_state\":\"IDLE\",\"convergence_phase\":"))
        << status;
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
    // The radio-offset members follow: nothing heard, nothing to say.
    EXPECT_TRUE(has(status, "\"last_snr_db\":0.00,\"frames_rx\":0,\"frames_tx\":0,\"offc_state\":\"ok\","))
        << status;
    EXPECT_TRUE(has(status, "\"offc_heard\":0,")) << status;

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

// The clock says where its time came from and how far it can be trusted: the operator's word moves
// it but is no time source; a close internet time is.
TEST_F(CmdDiagnostics, TheClockSaysWhereItsTimeCameFromAndHowGoodItIs) {
    start();
    const std::string set = cmd("\"command\":\"set_station_time\",\"unix_ms\":" +
                                std::to_string(platform_wall_ms() + 2000) + ",\"time_source\":\"operator\"");
    ASSERT_TRUE(has(set, "\"type\":\"station_time_set\"")) << set;
    const int64_t step = number_of(set, "step_ms");
    EXPECT_GT(step, 1000) << set;
    const int64_t before = platform_wall_ms();
    const std::string status = cmd("\"command\":\"get_status\"");
    const int64_t after = platform_wall_ms();
    EXPECT_TRUE(has(status, "\"time_quality\":\"none\",\"time_own_source\":false,\"time_set_by\":\"operator\","))
        << status;
    EXPECT_TRUE(has(status, "\"time_last_step_ms\":" + std::to_string(step) + ",\"time_os_stepped\":false,"))
        << status;
    // The station's time is the computer's plus the offset the set left (one step from none).
    const int64_t offset = number_of(status, "time_offset_ms");
    EXPECT_LE(std::llabs(offset - step), 50) << status;
    const int64_t station_time = number_of(status, "station_time_ms");
    EXPECT_GE(station_time - offset, before - 5) << status;
    EXPECT_LE(station_time - offset, after + 5) << status;

    const std::string internet = cmd("\"command\":\"set_station_time\",\"unix_ms\":" +
                                     std::to_string(platform_wall_ms()) +
                                     ",\"time_source\":\"internet\",\"uncertainty_ms\":200");
    ASSERT_TRUE(has(internet, "\"counts_as_internet\":true")) << internet;
    const std::string good = cmd("\"command\":\"get_status\"");
    EXPECT_TRUE(has(good, "\"time_quality\":\"good\",\"time_own_source\":false,\"time_set_by\":\"internet\","))
        << good;
    EXPECT_LE(std::llabs(number_of(good, "time_offset_ms")), 50) << good;
}

// A station whose operator says the computer keeps good time has a time source of its own.
TEST_F(CmdDiagnostics, AClaimedTimeSourceIsTheStationsOwn) {
    start([](station_manager *sm) { station_manager_setting_set(sm, "time_source_claimed", "1"); });
    EXPECT_TRUE(has(cmd("\"command\":\"get_status\""),
                    "\"time_quality\":\"good\",\"time_own_source\":true,\"time_set_by\":\"none\","));
}

// The own drill call is in the status while it repeats: its kind, incident, CRC, passes and the
// time to its next pass; stopped, it is gone.
TEST_F(CmdDiagnostics, TheOwnCallIsReportedWhileItRepeats) {
    start(nullptr, {"--transmit-at-start"});
    const std::string drill =
        cmd("\"command\":\"send_emergency\",\"call_kind\":\"drill\",\"identity\":\"N0AAA\",\"detail\":\"TEST\"");
    ASSERT_TRUE(has(drill, "\"type\":\"emergency_armed\"")) << drill;
    const std::string seq = std::to_string(number_of(drill, "incident_seq"));
    ASSERT_TRUE(wait_output("sos_beacon_armed seq=" + seq + " crc16=")) << z.output();
    // The call's CRC as the loop logged it when it armed the call.
    const std::string out = z.output();
    const std::string armed = "sos_beacon_armed seq=" + seq + " crc16=";
    const std::string rest = out.substr(out.find(armed) + armed.size());
    const std::string crc16 = rest.substr(0, rest.find_first_not_of("0123456789"));

    const std::string status = op.cmd_until("\"command\":\"get_status\"", {"\"passes\":1,"}, 30000);
    EXPECT_TRUE(has(status, "\"sos_beacon_armed\":true,\"sos_beacon\":{\"call_kind\":\"drill\",\"incident_seq\":" +
                                seq + ",\"crc16\":" + crc16 + ",\"passes\":1,\"next_tx_in_ms\":"))
        << status << "\n" << out;
    // The next pass is due within the longest spacing of passes.
    const int64_t next = number_of(status, "next_tx_in_ms");
    EXPECT_GE(next, 0) << status;
    EXPECT_LE(next, 90000) << status;

    EXPECT_TRUE(has(cmd("\"command\":\"cancel_emergency\""), "\"was_armed\":true")) << z.output();
    const std::string stopped = op.cmd_until("\"command\":\"get_status\"", {"\"sos_beacon_armed\":false"}, 30000);
    EXPECT_TRUE(has(stopped, "\"sos_beacon_armed\":false,\"nav\":{")) << stopped;
    EXPECT_FALSE(has(stopped, "\"sos_beacon\":")) << stopped;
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

// Two stations on the frames air: A's drill call repeats; B decodes its distress frames and counts
// them in the protocol statistics and the diagnostics alike, while A reports its own call.
TEST(CmdDiagnosticsAir, TheDistressFramesAStationHearsAreCounted) {
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "frames";
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    const std::string idle = b.cmd("\"command\":\"get_protocol_stats\"");
    EXPECT_TRUE(has_text(idle, "\"emergency_channel\":{\"frames_decoded\":0,\"decode_failures\":0}")) << idle;

    const std::string drill =
        a.cmd("\"command\":\"send_emergency\",\"call_kind\":\"drill\",\"identity\":\"N0AAA\",\"detail\":\"TEST\"");
    ASSERT_TRUE(has_text(drill, "\"type\":\"emergency_armed\"")) << drill;
    const int64_t frames = number_of(drill, "frame_count");
    ASSERT_GT(frames, 0) << drill;

    const std::string stats = ask_until_at_least(b, "\"command\":\"get_protocol_stats\"", "frames_decoded", frames, 120000);
    EXPECT_GE(number_of(stats, "frames_decoded"), frames) << stats << station_pair_output(run);
    const std::string diag =
        ask_until_at_least(b, "\"command\":\"get_diagnostics\"", "frames_decoded", number_of(stats, "frames_decoded"), 20000);
    EXPECT_TRUE(has_text(diag, "\"emergency\":{\"frames_decoded\":")) << diag;
    EXPECT_GE(number_of(diag, "frames_decoded"), frames) << diag;
    EXPECT_TRUE(has_text(b.cmd("\"command\":\"get_status\""), "\"sos_beacon_armed\":false,"));
    const std::string own = a.cmd("\"command\":\"get_status\"");
    EXPECT_TRUE(has_text(own, "\"sos_beacon_armed\":true,\"sos_beacon\":{\"call_kind\":\"drill\",")) << own;
    EXPECT_GE(number_of(own, "passes"), 1) << own;
}

// Two stations on the audio air, B's radio 6 Hz off: once A has heard B's beacon, A's status
// carries the radio-offset members with B counted.
TEST(CmdDiagnosticsAir, TheStatusCarriesTheRadioOffsetOfTheStationsHeard) {
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "audio";
    o.offsets = {"2:6"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    const std::string heard_b = "rx_station_recorded cs=N0BBB";
    for (int attempt = 0; attempt < 3 && !run.nodes[0]->wait_for_output(heard_b, 1); attempt++) {
        b.cmd("\"command\":\"beacon_now\"");
        run.nodes[0]->wait_for_output(heard_b, test_wait_ms(60000));
    }
    ASSERT_TRUE(run.nodes[0]->wait_for_output(heard_b, 1)) << station_pair_output(run);
    const std::string status = a.cmd_until("\"command\":\"get_status\"", {"\"offc_heard\":1,"}, 30000);
    EXPECT_TRUE(has_text(status, "\"offc_state\":\"ok\",\"offc_hz\":")) << status;
    EXPECT_TRUE(has_text(status, "\"offc_heard\":1,")) << status << station_pair_output(run);
}

namespace {

// Where the station keeps its files is told to technicians: an operator's get_release_status names
// the run log's file alone.
TEST_F(CmdDiagnostics, TheRunLogsPlaceIsForTechnicians) {
    port = test_free_udp_port();
    db = tmp.path + "/zevra.db";
    const std::string log_path = tmp.path + "/zevrad-run.log";
    ASSERT_TRUE(z.start_with(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path,
                             {"--port", std::to_string(port), "--local-only", "--ws", "0", "--db", db, "--password",
                              STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA", "--log-file",
                              log_path}));
    ASSERT_TRUE(op.sign_in(port)) << z.output();
    split_roles();
    auto oper = session(STATION_PAIR_PASSWORD), tech = session(COMMAND_STATION_TECH_PASSWORD);
    const std::string seen = oper->cmd("\"command\":\"get_release_status\"");
    EXPECT_TRUE(has(seen, "\"log_path\":\"zevrad-run.log\"")) << seen;
    EXPECT_FALSE(has(seen, tmp.path)) << seen;
    for (StationOperator *who : {tech.get(), &op}) {
        const std::string full = who->cmd("\"command\":\"get_release_status\"");
        EXPECT_TRUE(has(full, "\"log_path\":\"" + log_path + "\"")) << full;
    }
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace
