// The WWV commands over UDP against a real zevrad without CAT (null audio, held at launch): the
// answer's members, the operator's two settings, the refusals with their codes, and a check by
// hand from its start to the radio's return, the receiver paused meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/daemon/core/command_station.h"
#include "tests/support/test_time.h"

namespace {

using CmdWwv = CommandStation;

// Asks get_wwv_check until the answer holds part; the last answer.
std::string wait_answer(CommandStation *s, StationOperator &op, const std::string &part) {
    std::string r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
    while (std::chrono::steady_clock::now() < end) {
        r = op.cmd("\"command\":\"get_wwv_check\"");
        if (r.find(part) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    (void)s;
    return r;
}

TEST_F(CmdWwv, SettingsAndRefusals) {
    start([](station_manager *sm) { station_manager_setting_set(sm, "wwv_hourly", "1 "); });
    run_cases(op, {
        {"\"command\":\"get_wwv_check\"",
         {"{\"type\":\"wwv_check\",\"correction_on\":false,", "\"hourly_on\":false", "\"start_check\":\"not_asked\"",
          "\"hourly_every_h\":1", "\"state\":\"idle\"", "\"running\":false", "\"bits_total\":31"}},
        {"\"command\":\"wwv_check\",\"action\":\"hourly\"", {"\"code\":\"missing_required\"", "on: true or false"}},
        {"\"command\":\"wwv_check\",\"action\":\"dance\"", {"\"code\":\"bad_enum_value\""}},
        {"\"command\":\"wwv_check\",\"action\":\"hourly\",\"on\":true",
         {"\"code\":\"wwv_check_refused\"", "The hourly correction needs a radio Zevra can tune by CAT."}},
        {"\"command\":\"wwv_check\",\"action\":\"hourly\",\"on\":false", {"\"type\":\"wwv_check\"", "\"hourly_on\":false"}},
        {"\"command\":\"wwv_check\",\"action\":\"start_check\",\"on\":true", {"\"start_check\":\"yes\""}},
        {"\"command\":\"wwv_check\",\"action\":\"start_check\",\"on\":false", {"\"start_check\":\"no\""}},
        {"\"command\":\"wwv_check\",\"action\":\"set_year\"",
         {"\"code\":\"wwv_check_refused\"", "No time has been heard."}},
        {"\"command\":\"wwv_check\",\"action\":\"clear_correction\"", {"\"type\":\"wwv_check\"", "\"correction_on\":false"}},
        {"\"command\":\"wwv_check\",\"action\":\"not_now\"", {"\"offer_open\":false"}},
    });
    EXPECT_TRUE(wait_output("freq_cal_cleared"));
}

TEST_F(CmdWwv, ACheckByHandFromStartToTheRadiosReturn) {
    start();
    const std::string first = cmd("\"command\":\"wwv_check\"");
    EXPECT_TRUE(has(first, "\"type\":\"wwv_check\"")) << first;
    EXPECT_TRUE(has(first, "\"state\":\"waiting_air\",\"running\":true,\"cat\":false")) << first;
    const std::string second = cmd("\"command\":\"wwv_check\",\"action\":\"start\"");
    EXPECT_TRUE(has(second, "\"code\":\"wwv_check_refused\"")) << second;
    EXPECT_TRUE(has(second, "A WWV check is already running.")) << second;
    EXPECT_TRUE(wait_output("cmd_wwv_check"));

    std::string r = wait_answer(this, op, "\"state\":\"tune_by_hand\"");
    EXPECT_TRUE(has(r, "Tune the radio to 9,999.000 kHz in USB (1 kHz below WWV's 10 MHz), then press "
                       "\\\"I have tuned it\\\".")) << r;
    // Away from the station's frequency the receiver hears noise instead of the capture.
    EXPECT_TRUE(wait_output("rx_paused_wwv_check"));
    cmd("\"command\":\"wwv_check\",\"action\":\"cancel\"");
    r = wait_answer(this, op, "\"state\":\"return_by_hand\"");
    EXPECT_TRUE(has(r, "Tune the radio back to your frequency")) << r;
    cmd("\"command\":\"wwv_check\",\"action\":\"back\"");
    r = wait_answer(this, op, "\"state\":\"done\"");
    EXPECT_TRUE(has(r, "\"end\":\"canceled\"")) << r;
    // The station was inhibited at launch: the check leaves that inhibit as it found it.
    EXPECT_TRUE(has(r, "\"message\":\"Stopped; the radio is back.\"")) << r;
    EXPECT_TRUE(has(r, "\"running\":false")) << r;
    EXPECT_TRUE(wait_output("wwv_check_end"));
    EXPECT_TRUE(wait_output("rx_resumed_wwv_check"));
}

// Lifting the inhibit while the radio is away for the check waits for the radio to be back.
TEST_F(CmdWwv, TheInhibitLiftsOnceTheRadioIsBack) {
    start();
    EXPECT_TRUE(has(cmd("\"command\":\"wwv_check\""), "\"running\":true"));
    wait_answer(this, op, "\"state\":\"tune_by_hand\"");
    cmd("\"command\":\"wwv_check\",\"action\":\"cancel\"");
    wait_answer(this, op, "\"state\":\"return_by_hand\"");
    EXPECT_EQ(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false"),
              "{\"type\":\"set_tx_inhibit\",\"message\":\"The radio is coming back from the WWV check; Transmit "
              "Inhibit lifts as soon as it is back on its frequency (by CAT in a few seconds, or once you have tuned "
              "it back: the Time window says which).\"}");
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""), "\"tx_inhibited\":true")) << "not before the radio is back";
    cmd("\"command\":\"wwv_check\",\"action\":\"back\"");
    wait_answer(this, op, "\"state\":\"done\"");
    std::string c;
    for (int i = 0; i < 200; i++) {
        c = cmd("\"command\":\"get_config\"");
        if (has(c, "\"tx_inhibited\":false")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(has(c, "\"tx_inhibited\":false")) << c << z.output();
}

TEST_F(CmdWwv, OperatorsMayUseBoth) {
    start();
    check_roles({{"\"command\":\"get_wwv_check\"", 1}, {"\"command\":\"wwv_check\",\"action\":\"not_now\"", 1}});
}

}  // namespace
