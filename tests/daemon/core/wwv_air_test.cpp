// A whole WWV check on a real zevrad with the test radio, on the hub's audio air with the sample
// clock: the hub plays WWV whose time runs a known amount ahead of the station's clock while the
// radio sits on a WWV dial, with the radio's dial reading a known amount high. The check takes the
// time code at 10 MHz, then the carriers at 5 and 15 MHz, sets the station clock by its offset,
// fits the frequency correction and hands it to the radio, and brings the radio back. A station
// killed while listening puts the radio back by CAT when it starts again. A second check tunes the
// corrected dial and keeps the correction.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "daemon/rig/freq_cal.h"
#include "tests/daemon/core/wwv_station.h"
#include "tests/support/test_env.h"

namespace {

constexpr int64_t DELTA_MS = 2500;  // WWV's time minus the station's clock
constexpr double RADIO_PPM = 0.5;   // the radio's dial reads this much high

// The station reads the test radio's dial every other poll, and the test radio settles at once.
TestEnv quick_radio() { return TestEnv{{"ZEVRA_RIG_STATUS_EVERY_POLLS", "2"}, {"ZEVRA_WWV_SETTLE_MS", "100"}}; }

size_t count_lines(const std::string &out, const std::string &text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
    return n;
}

// Waits until the daemon's output holds text n times.
bool wait_lines(ZevradChild &z, const std::string &text, size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(600000));
    while (std::chrono::steady_clock::now() < until) {
        if (count_lines(z.output(), text) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(WwvAir, ACatCheckSetsTheClockAndTheFrequencyCorrection) {
    const TestEnv env = quick_radio();
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator op;
    ASSERT_TRUE(wwv_station_start(run, op, DELTA_MS, RADIO_PPM))
        << run.hub.output() << station_pair_output(run);
    ZevradChild &z = *run.nodes[0];

    const std::string first = op.cmd("\"command\":\"wwv_check\"");
    EXPECT_NE(first.find("\"type\":\"wwv_check\""), std::string::npos) << first;
    EXPECT_NE(first.find("\"running\":true"), std::string::npos) << first;
    ASSERT_TRUE(z.wait_for_output("wwv_check_end", test_wait_ms(600000))) << z.output() << run.hub.output();

    const std::string out = z.output();
    const size_t end = station_output_line(out, {"wwv_check_end"});
    EXPECT_NE(station_output_line(out, {"wwv_check_end", "end=done"}), std::string::npos) << out;
    const size_t time_set = station_output_line(out, {"wwv_time_set", "ok=true"});
    ASSERT_NE(time_set, std::string::npos) << out;
    EXPECT_NEAR(station_line_number(out, time_set, "step_ms"), double(DELTA_MS), 50.0)
        << out.substr(time_set, 200);
    EXPECT_NE(station_output_line(out, {"station_clock_set", "source=wwv", "how=offset"}), std::string::npos)
        << out;
    const size_t cal = station_output_line(out, {"freq_cal_set"});
    ASSERT_NE(cal, std::string::npos) << out;
    EXPECT_NEAR(station_line_number(out, cal, "ppm"), RADIO_PPM, 0.01) << out.substr(cal, 300);
    EXPECT_EQ(station_line_number(out, cal, "points"), 3.0) << out.substr(cal, 300);
    EXPECT_LT(cal, end);

    // The radio has the correction, the station keeps it, and the radio is back where it was.
    const std::string status = op.cmd("\"command\":\"get_wwv_check\"");
    EXPECT_NE(status.find("\"correction_on\":true"), std::string::npos) << status;
    EXPECT_NEAR(json_get_double(status.c_str(), "correction_ppm", 0.0), RADIO_PPM, 0.01) << status;
    EXPECT_NE(status.find("\"end\":\"done\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"bands\":\"10 MHz heard; 5 MHz carrier measured; 15 MHz carrier measured\""),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"message\":\"Done: the time from WWV"), std::string::npos) << status;
    const std::vector<std::string> kept =
        station_db_query(station_db_path(run, 1), "SELECT value FROM settings WHERE key = 'freq_cal'");
    ASSERT_EQ(kept.size(), 1u);
    freq_cal stored{};
    ASSERT_TRUE(freq_cal_parse(kept[0].c_str(), &stored)) << kept[0];
    EXPECT_NEAR(stored.ppm, RADIO_PPM, 0.01);
    EXPECT_EQ(
        station_db_query(station_db_path(run, 1), "SELECT value FROM settings WHERE key = 'wwv_check_away'"),
        std::vector<std::string>{""});

    // A second check writes the corrected dial (5 Hz above 9,999 kHz), hears the carrier where it
    // should be, and keeps the correction.
    const size_t ends = count_lines(z.output(), "wwv_check_end");
    EXPECT_NE(op.cmd("\"command\":\"wwv_check\"").find("\"running\":true"), std::string::npos);
    ASSERT_TRUE(wait_lines(z, "wwv_check_end", ends + 1)) << z.output();
    const std::string out2 = z.output();
    EXPECT_NE(station_output_line(out2, {"rig_dummy_set_freq", "hz=9999005"}), std::string::npos) << out2;
    const size_t cal2 = station_output_line(out2, {"freq_cal_set"}, cal + 1);
    ASSERT_NE(cal2, std::string::npos) << out2;
    EXPECT_NEAR(station_line_number(out2, cal2, "ppm"), RADIO_PPM, 0.01) << out2;
    EXPECT_NEAR(station_line_number(out2, cal2, "prev_ppm"), RADIO_PPM, 0.01) << out2.substr(cal2, 300);
}

// Killed (SIGKILL) while listening on WWV: the away record stays. Started again, with the radio
// read on the WWV dial (the test radio forgets its dial with the process: the test sets it back),
// the station puts the radio back by CAT and tells the operator.
TEST(WwvAir, KilledWhileListeningTheRestartPutsTheRadioBackByCat) {
    const TestEnv env = quick_radio();
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator op;
    ASSERT_TRUE(wwv_station_start(run, op, DELTA_MS, RADIO_PPM))
        << run.hub.output() << station_pair_output(run);
    ZevradChild &z = *run.nodes[0];
    op.cmd("\"command\":\"wwv_check\"");
    ASSERT_TRUE(z.wait_for_output("wwv_check_listen", test_wait_ms(60000))) << z.output();
    z.stop(SIGKILL);
    const std::string db = station_db_path(run, 1);
    const std::vector<std::string> away =
        station_db_query(db, "SELECT value FROM settings WHERE key = 'wwv_check_away'");
    ASSERT_EQ(away.size(), 1u);
    EXPECT_NE(away[0].find("back_hz=7074000"), std::string::npos) << away[0];

    ASSERT_TRUE(run.restart(1)) << station_pair_output(run);
    StationOperator again;
    ASSERT_TRUE(again.sign_in(run.ports[0])) << again.sign_in_reply << station_pair_output(run);
    again.subscribe("notifications");
    EXPECT_NE(again.cmd("\"command\":\"wwv_check\"").find("\"code\":\"wwv_check_refused\""),
              std::string::npos)
        << "no new check while the radio is away";
    const std::string set = again.cmd("\"command\":\"set_rig_freq\",\"hz\":9999000");
    ASSERT_NE(set.find("\"type\":\"set_rig_freq\""), std::string::npos) << set;
    ASSERT_TRUE(z.wait_for_output("wwv_check_end", test_wait_ms(60000))) << z.output();
    const std::string out = z.output();
    EXPECT_NE(station_output_line(out, {"wwv_check_recover", "decision=cat"}), std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"wwv_check_end", "end=recovered", "how=cat"}), std::string::npos)
        << out;
    EXPECT_NE(station_output_line(out, {"rig_dummy_set_freq", "hz=7074000"}), std::string::npos) << out;
    EXPECT_TRUE(again.wait_event({"wwv_check_resumed", "Zevra put it back by CAT."}, test_wait_ms(30000)))
        << again.all_seen();
    EXPECT_EQ(station_db_query(db, "SELECT value FROM settings WHERE key = 'wwv_check_away'"),
              std::vector<std::string>{""});
}

}  // namespace
