// The Logbook and Friends tabs as the operator meets them: the real client signed in to a real
// station (B of a pair on the simulated air), opened on "stations:qso" under an X server of the
// test's own. "New" adds an entry stamped now and selects it; "Export ADIF" writes the file to the
// home folder with the ADIF header and toasts the count of records written (an entry without
// callsign left out; "-3" typed as frequency stores 0, so no FREQ); the edit reaches the station,
// where another signed-in client lists it; "Import ADIF" picks a file of
// another logger and its records reach the station one by one; the Friends tab adds a friend
// once, adding it again only selects it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace people_tabs_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// Where the tab's controls sit in the 1280x800 screen (the Stations window at its first place).
constexpr int PT_NEW_X = 120, PT_EXPORT_X = 223, PT_IMPORT_X = 341, PT_PICK_ROW_X = 400, PT_PICK_ROW_Y = 261,
              PT_OPEN_X = 859, PT_OPEN_Y = 535, PT_BAR_Y = 157, PT_FIELD_X = 228, PT_CALL_Y = 351,
              PT_FREQ_Y = 389, PT_FRIENDS_X = 290, PT_TABS_Y = 115, PT_ADD_FIELD_X = 180, PT_ADD_X = 290,
              PT_ADD_Y = 157;

}  // namespace

TEST(PeopleTabsRoad, TheLogbookAddsEditsExportsAndTheFriendsListAddsOnce) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, a, b))
        << run.hub.output() << station_pair_output(run);

    TestTempDir dir("zevra-people-road");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/texts.log";
    // A file from another logger in the home folder: two records with a callsign, one without.
    std::ofstream(dir.path + "/other-logger.adi")
        << "exported by another program\n<adif_ver:5>3.1.4 <eoh>\n"
           "<call:5>K1IMP <qso_date:8>20240102 <time_on:6>123000 <mode:3>FT8 <eor>\n"
           "<CALL:5>K2IMP <QSO_DATE:8>20240103 <FREQ:6>7.0740 <EOR>\n"
           "<COMMENT:7>no call <QSO_DATE:8>20240104 <EOR>\n";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(
        &client, dir, x.name(),
        {"--host", "127.0.0.1", "--port", std::to_string(run.ports[1]), "--password", STATION_PAIR_PASSWORD,
         "--nav", "stations:qso", "--solo", "--text-log", log}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\n0 QSOs logged\n"); }, 60000))
        << test_read_file(log) << client.errors();
    for (const char *col : {"WHEN", "CALLSIGN", "GRID", "FREQ", "MODE", "SENT", "RCVD", "COMMENT"})
        EXPECT_TRUE(log_has(log, std::string("\n") + col)) << col;
    EXPECT_TRUE(log_has(log, "No QSO selected."));

    auto xdo = [&](const std::vector<std::string> &args) {
        return client_road::xdo(x.name(), dir.path, args);
    };
    auto click = [&](int px, int py) { ASSERT_TRUE(client_road::click(x.name(), dir.path, px, py)); };
    auto click_until = [&](int px, int py, const std::string &text) {
        for (int k = 0; k < 3 && !log_has(log, text); k++) {
            click(px, py);
            if (wait_for([&] { return log_has(log, text); }, 15000)) break;
        }
        return log_has(log, text);
    };
    XwdShot shot;
    ASSERT_TRUE(wait_for(
        [&] { return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w >= 640; }, 30000));
    // "New" adds an empty entry stamped now and selects it: the editor shows its fields.
    ASSERT_TRUE(click_until(PT_NEW_X, PT_BAR_Y, "\n1 QSO logged\n")) << test_read_file(log);
    EXPECT_TRUE(wait_for([&] { return log_has(log, "\nCall:\n") && log_has(log, "\nFreq MHz:\n"); }, 15000));
    // An entry without callsign is left out of the file and not counted.
    ASSERT_TRUE(click_until(PT_EXPORT_X, PT_BAR_Y, "Exported 0 QSOs to")) << test_read_file(log);
    // The Call field takes N0AAA; "-3" typed as frequency stores 0 (no FREQ in the file).
    auto type_into = [&](int px, int py, const std::string &text) {
        click(px, py);
        ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "80", text}));
    };
    type_into(PT_FIELD_X, PT_CALL_Y, "N0AAA");
    click(PT_FIELD_X, PT_FREQ_Y);
    ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "key", "--delay", "80", "minus", "3"}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\nN0AAA\n"); }, 15000)) << test_read_file(log);
    // The edit reaches the station: another client signed in to it lists the contact.
    std::string listed;
    EXPECT_TRUE(wait_for(
        [&] {
            listed = b.cmd(R"("command":"list_qsos","req_id":8)");
            return listed.find("\"callsign\":\"N0AAA\"") != std::string::npos;
        },
        30000))
        << listed;
    ASSERT_TRUE(click_until(PT_EXPORT_X, PT_BAR_Y, "Exported 1 QSO to")) << test_read_file(log);
    std::string adi;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        if (e.path().filename().string().rfind("zevra-qso-", 0) == 0 && e.path().extension() == ".adi") {
            const std::string t = test_read_file(e.path().string());
            if (t.find("N0AAA") != std::string::npos) adi = t;
        }
    EXPECT_EQ(adi.rfind("Zevra QSO log\n<ADIF_VER:5>3.1.4 <PROGRAMID:5>Zevra <EOH>\n<CALL:5>N0AAA ", 0), 0u)
        << adi;
    EXPECT_EQ(adi.find("FREQ"), std::string::npos) << adi;
    EXPECT_NE(adi.find("<MODE:5>ZEVRA "), std::string::npos) << adi;
    // Import: the file is picked in the dialog over the tab; each record with a callsign goes to
    // the station, which lists them, and tells how many it stored.
    ASSERT_TRUE(click_until(PT_IMPORT_X, PT_BAR_Y, "\nother-logger.adi")) << test_read_file(log);
    click(PT_PICK_ROW_X, PT_PICK_ROW_Y);
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\nother-logger.adi\n"); }, 15000));
    click(PT_OPEN_X, PT_OPEN_Y);
    ASSERT_TRUE(wait_for([&] { return log_has(log, "The station stored 2 of 2 contacts"); }, 30000))
        << test_read_file(log);
    listed = b.cmd(R"("command":"list_qsos","req_id":9)");
    EXPECT_NE(listed.find("K1IMP"), std::string::npos) << listed;
    EXPECT_NE(listed.find("K2IMP"), std::string::npos) << listed;
    EXPECT_NE(listed.find("N0AAA"), std::string::npos) << listed;
    // Friends: N0CCC added once; adding it again selects it and the count stays.
    ASSERT_TRUE(click_until(PT_FRIENDS_X, PT_TABS_Y, "\n0 / 32\n")) << test_read_file(log);
    // Typed text is dark ink in the add field; once "Add" took it the field is empty again.
    auto field_has_ink = [&](const XwdShot &sh) {
        for (int y = PT_ADD_Y - 8; y < PT_ADD_Y + 8; y++)
            for (int px = PT_ADD_FIELD_X - 55; px < PT_ADD_FIELD_X + 60; px++)
                if ((sh.at(px, y) & 0xff) < 0x50 && ((sh.at(px, y) >> 8) & 0xff) < 0x50) return true;
        return false;
    };
    for (int k = 0; k < 2; k++) {
        type_into(PT_ADD_FIELD_X, PT_ADD_Y, "N0CCC");
        ASSERT_TRUE(wait_for(
            [&] { return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && field_has_ink(shot); },
            30000));
        click(PT_ADD_X, PT_ADD_Y);
        ASSERT_TRUE(wait_for(
            [&] {
                return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && !field_has_ink(shot);
            },
            30000));
        ASSERT_TRUE(wait_for([&] { return log_has(log, "\nCallsign:\n"); }, 15000)) << test_read_file(log);
    }
    EXPECT_TRUE(log_has(log, "\n1 / 32\n"));
    EXPECT_FALSE(log_has(log, "\n2 / 32\n"));
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace people_tabs_road_test
