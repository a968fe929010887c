// The Logbook and Friends tabs as the operator meets them: real clients signed in to real stations
// (A and B of a pair on the simulated air, each having heard the other), each client with its
// own home on the X server the program's cases share. "New" adds an entry stamped now and
// selects it; "Export ADIF" writes the file to the home folder with the ADIF header and toasts
// the count of records written (an entry without callsign left out; "-3" typed as frequency
// stores 0, so no FREQ); the edit reaches the station, where another signed-in client lists it;
// "Import ADIF" picks a file of another logger in the File window and its records reach the
// station one by one, and a file over 32 MiB is refused; "Log contact" on a heard station logs
// it with its grid; a mail to a station heard directly offers to log the contact, and the
// offer's click logs it; the Friends tab adds a friend once, shows a stored alert it does not know as "Notify", keeps the
// order of a delete, stops at 32 friends, and the alert set there decides a chat line's notice.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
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

// Where the tab's controls sit in the 1280x800 screen (the Stations window at its first place), and
// the File window's (PT_PICK_ROW, PT_FILE, PT_OPEN) at its first place over it.
constexpr int PT_NEW_X = 120, PT_EXPORT_X = 223, PT_IMPORT_X = 341, PT_PICK_ROW_X = 420, PT_PICK_ROW_Y = 239,
              PT_OPEN_X = 893, PT_OPEN_Y = 563, PT_BAR_Y = 157, PT_FIELD_X = 228, PT_CALL_Y = 351,
              PT_FREQ_Y = 389, PT_FRIENDS_X = 290, PT_TABS_Y = 115, PT_ADD_FIELD_X = 180, PT_ADD_X = 290,
              PT_ADD_Y = 157, PT_FILE_X = 540, PT_FILE_Y = 527, PT_FILTER_X = 50, PT_FILTER_Y = 126,
              PT_ROW_X = 40, PT_ROW_Y = 182, PT_ACTS_Y = 91, PT_LOG_CONTACT_X = 412, PT_MAIL_X = 98,
              PT_SUBJECT_X = 676, PT_SUBJECT_Y = 245, PT_BODY_X = 640, PT_BODY_Y = 410, PT_SEND_X = 843,
              PT_SEND_Y = 537, PT_BELL_X = 833, PT_BELL_Y = 780, PT_TRAY_X0 = 500, PT_NOTICE_X = 560,
              PT_NOTICE_BAR_X = 450, PT_FR_ROW_X = 100, PT_FR_ROW_Y = 222, PT_FR_ROW_STEP = 24,
              PT_FACE_X = 860, PT_FACE_Y = 545, PT_STATUS_X0 = 400, PT_STATUS_X1 = 880, PT_STATUS_Y0 = 476,
              PT_STATUS_Y1 = 514, PT_ALERT_X = 278, PT_ALERT_Y = 493, PT_FR_DELETE_X = 390,
              PT_FR_DELETE_Y = 535, PT_DESKTOP_X = 1100, PT_DESKTOP_Y = 300, PT_TASK_STATIONS_X = 180,
              PT_TASK_Y = 780, PT_TITLE_X = 400, PT_TITLE_Y = 78;

// Typed text is dark ink in the Friends tab's add field; once "Add" took it the field is empty.
bool add_field_has_ink(const XwdShot &sh) {
    for (int y = PT_ADD_Y - 8; y < PT_ADD_Y + 8; y++)
        for (int px = PT_ADD_FIELD_X - 55; px < PT_ADD_FIELD_X + 60; px++)
            if ((sh.at(px, y) & 0xff) < 0x50 && ((sh.at(px, y) >> 8) & 0xff) < 0x50) return true;
    return false;
}

// The shared X server and pair of stations of this program's cases: A and B have each heard the
// other directly (a chat line each way).
struct Road {
    TestTempDir dir{"zevra-people-road"};
    Xvfb x;
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
};
Road *g = nullptr;

// A command to station A (node 0) or B (node 1) and its answer; the operator signs in again when
// its session expired (the stations' clock runs ahead of the wall clock while the air is idle).
std::string ask(int node, const std::string &body) {
    StationOperator &op = node == 0 ? g->a : g->b;
    std::string r = op.cmd(body);
    if (r.find("\"code\":\"unauthorized\"") != std::string::npos && op.sign_in(g->run.ports[node]))
        r = op.cmd(body);
    return r;
}

// A station's heard list names the callsign.
bool heard(int node, const char *call) {
    return ask(node, R"("command":"get_recent_stations","req_id":3,"max_age_seconds":86400)")
               .find(std::string("\"") + call + "\"") != std::string::npos;
}

class PeopleTabsRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24")) << "Xvfb did not start";
        ASSERT_TRUE(station_pair_start(g->run, AirHubOptions{}, g->a, g->b))
            << g->run.hub.output() << station_pair_output(g->run);
        ASSERT_NE(ask(0, R"("command":"send","req_id":7,"dst":"N0BBB","message":"hello B")").find("queued"),
                  std::string::npos);
        ASSERT_NE(ask(1, R"("command":"send","req_id":7,"dst":"N0AAA","message":"hello A")").find("queued"),
                  std::string::npos);
        ASSERT_TRUE(wait_for([] { return heard(0, "N0BBB") && heard(1, "N0AAA"); }, 180000))
            << station_pair_output(g->run);
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }

    // A client of its own (home, configuration, text log) on the shared X server, signed in to the
    // station on port.
    struct Client {
        TestTempDir dir{"zevra-people-desk"};
        TestChild c;
        std::string log = dir.path + "/texts.log";
        XwdShot shot;
        bool start(uint16_t port, const std::vector<std::string> &more) {
            std::vector<std::string> args = {
                "--host", "127.0.0.1",  "--port", std::to_string(port), "--password", STATION_PAIR_PASSWORD,
                "--solo", "--text-log", log};
            args.insert(args.end(), more.begin(), more.end());
            return client_road::start_client(&c, dir, g->x.name(), args);
        }
        bool has(const std::string &text) const { return log_has(log, text); }
        bool xdo(const std::vector<std::string> &args) {
            return client_road::xdo(g->x.name(), dir.path, args);
        }
        bool click(int px, int py) { return client_road::click(g->x.name(), dir.path, px, py); }
        // A click, then its outcome waited for; clicked again only when a whole wait passed without it.
        bool click_until(int px, int py, const std::string &text) {
            for (int k = 0; k < 3 && !has(text); k++) {
                if (!click(px, py)) return false;
                if (wait_for([&] { return has(text); }, 15000)) break;
            }
            return has(text);
        }
        // The notification list opened from the tray's bell until it shows the text.
        bool open_notices(const std::string &text) {
            for (int k = 0; k < 3 && !has(text); k++) {
                if (!click(bell_x(), PT_BELL_Y)) return false;
                if (wait_for([&] { return has(text); }, 15000)) break;
            }
            return has(text);
        }
        bool type_into(int px, int py, const std::string &text) {
            return click(px, py) && xdo({"windowfocus", "--sync", "%1", "type", "--delay", "80", text});
        }
        bool take_shot() { return xwd_window_shot(g->x.name(), "Zevra Client", dir.path, &shot); }
        // Where the tray's notification bell is in the last shot: its red count badge moves left
        // as the tray gains items (unread mail, chat).
        int bell_x_in_shot() const {
            for (int px = PT_TRAY_X0; px < shot.w; px++) {
                const uint32_t ink = shot.at(px, PT_BELL_Y);
                if ((ink >> 16) > 0xb0 && ((ink >> 8) & 0xff) < 0x60 && (ink & 0xff) < 0x60) return px;
            }
            return PT_BELL_X;
        }
        // Where the bell is now.
        int bell_x() { return take_shot() ? bell_x_in_shot() : PT_BELL_X; }
        bool stop() {
            c.signal(SIGTERM);
            return c.wait_exit(test_wait_ms(30000)) == 0;
        }
    };
};

}  // namespace

TEST_F(PeopleTabsRoad, TheLogbookAddsEditsExportsAndTheFriendsListAddsOnce) {
    Client cl;
    // A file from another logger in the home folder: two records with a callsign, one without; and
    // one over 32 MiB.
    std::ofstream(cl.dir.path + "/other-logger.adi")
        << "exported by another program\n<adif_ver:5>3.1.4 <eoh>\n"
           "<call:5>K1IMP <qso_date:8>20240102 <time_on:6>123000 <mode:3>FT8 <eor>\n"
           "<CALL:5>K2IMP <QSO_DATE:8>20240103 <FREQ:6>7.0740 <EOR>\n"
           "<COMMENT:7>no call <QSO_DATE:8>20240104 <EOR>\n";
    {
        std::ofstream big(cl.dir.path + "/zz-huge.adi", std::ios::binary);
        big << "<CALL:5>K3BIG <QSO_DATE:8>20240105 <EOR>\n";
        const std::string block(1 << 20, ' ');
        for (int i = 0; i < 32; i++) big << block;
    }
    ASSERT_TRUE(cl.start(g->run.ports[1], {"--nav", "stations:qso"}));
    // The text log takes each text as it is drawn: the count first, then the list's columns, then
    // the editor's note. Read once the note is there, the log holds the tab's whole frame, not a
    // frame the client was halfway through.
    ASSERT_TRUE(wait_for([&] { return cl.has("\n0 QSOs logged\n") && cl.has("No QSO selected."); }, 60000))
        << test_read_file(cl.log) << cl.c.errors();
    for (const char *col : {"WHEN", "CALLSIGN", "GRID", "FREQ", "MODE", "SENT", "RCVD", "COMMENT"})
        EXPECT_TRUE(cl.has(std::string("\n") + col)) << col;
    EXPECT_TRUE(cl.has("No QSO selected."));
    ASSERT_TRUE(wait_for([&] { return cl.take_shot() && cl.shot.w >= 640; }, 30000));
    // "New" adds an empty entry stamped now and selects it: the editor shows its fields.
    ASSERT_TRUE(cl.click_until(PT_NEW_X, PT_BAR_Y, "\n1 QSO logged\n")) << test_read_file(cl.log);
    EXPECT_TRUE(wait_for([&] { return cl.has("\nCall:\n") && cl.has("\nFreq MHz:\n"); }, 15000));
    // An entry without callsign is left out of the file and not counted.
    ASSERT_TRUE(cl.click_until(PT_EXPORT_X, PT_BAR_Y, "Exported 0 QSOs to")) << test_read_file(cl.log);
    // The Call field takes N0AAA; "-3" typed as frequency stores 0 (no FREQ in the file).
    ASSERT_TRUE(cl.type_into(PT_FIELD_X, PT_CALL_Y, "N0AAA"));
    ASSERT_TRUE(cl.click(PT_FIELD_X, PT_FREQ_Y));
    ASSERT_TRUE(cl.xdo({"windowfocus", "--sync", "%1", "key", "--delay", "80", "minus", "3"}));
    ASSERT_TRUE(wait_for([&] { return cl.has("\nN0AAA\n"); }, 15000)) << test_read_file(cl.log);
    // The edit reaches the station: another client signed in to it lists the contact.
    std::string listed;
    EXPECT_TRUE(wait_for(
        [&] {
            listed = ask(1, R"("command":"list_qsos","req_id":8)");
            return listed.find("\"callsign\":\"N0AAA\"") != std::string::npos;
        },
        30000))
        << listed;
    ASSERT_TRUE(cl.click_until(PT_EXPORT_X, PT_BAR_Y, "Exported 1 QSO to")) << test_read_file(cl.log);
    std::string adi;
    for (const auto &e : std::filesystem::directory_iterator(cl.dir.path))
        if (e.path().filename().string().rfind("zevra-qso-", 0) == 0 && e.path().extension() == ".adi") {
            const std::string t = test_read_file(e.path().string());
            if (t.find("N0AAA") != std::string::npos) adi = t;
        }
    EXPECT_EQ(adi.rfind("Zevra QSO log\n<ADIF_VER:5>3.1.4 <PROGRAMID:5>Zevra <EOH>\n<CALL:5>N0AAA ", 0), 0u)
        << adi;
    EXPECT_EQ(adi.find("FREQ"), std::string::npos) << adi;
    EXPECT_NE(adi.find("<MODE:5>ZEVRA "), std::string::npos) << adi;
    // Import: the file is picked in the File window, which the button opens asking for .adi files;
    // each record with a callsign goes to the station, which lists them, and tells how many it stored.
    ASSERT_TRUE(cl.click_until(PT_IMPORT_X, PT_BAR_Y, "\nother-logger.adi")) << test_read_file(cl.log);
    EXPECT_TRUE(cl.has("\nLogbook \xe2\x80\x94 Import ADIF\n")) << test_read_file(cl.log);
    EXPECT_FALSE(cl.has("\ntexts.log\n")) << test_read_file(cl.log);  // only .adi files listed
    ASSERT_TRUE(cl.click(PT_PICK_ROW_X, PT_PICK_ROW_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("\nother-logger.adi\n"); }, 15000));
    ASSERT_TRUE(cl.click(PT_OPEN_X, PT_OPEN_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("The station stored 2 of 2 contacts"); }, 30000))
        << test_read_file(cl.log);
    listed = ask(1, R"("command":"list_qsos","req_id":9)");
    EXPECT_NE(listed.find("K1IMP"), std::string::npos) << listed;
    EXPECT_NE(listed.find("K2IMP"), std::string::npos) << listed;
    EXPECT_NE(listed.find("N0AAA"), std::string::npos) << listed;
    // A file over 32 MiB is not read: the import cannot start and says so.
    ASSERT_TRUE(wait_for([&] { return cl.has("\n3 QSOs logged\n"); }, 30000)) << test_read_file(cl.log);
    // The File window is open once its light File field covers the desktop; the name is typed.
    auto picker_open = [&] {
        if (!cl.take_shot()) return false;
        const uint32_t p = cl.shot.at(PT_FILE_X, PT_FILE_Y);
        return (p >> 16) > 0xe8 && ((p >> 8) & 0xff) > 0xe8 && (p & 0xff) > 0xd8;
    };
    ASSERT_FALSE(picker_open());
    ASSERT_TRUE(cl.click(PT_IMPORT_X, PT_BAR_Y));
    ASSERT_TRUE(wait_for(picker_open, 30000)) << test_read_file(cl.log);
    ASSERT_TRUE(cl.type_into(PT_FILE_X, PT_FILE_Y, "zz-huge.adi"));
    ASSERT_TRUE(cl.click(PT_OPEN_X, PT_OPEN_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("ADIF import failed (cannot read file)"); }, 30000))
        << test_read_file(cl.log);
    EXPECT_EQ(ask(1, R"("command":"list_qsos","req_id":9)").find("K3BIG"), std::string::npos);
    // Friends: N0CCC added once; adding it again selects it and the count stays.
    ASSERT_TRUE(cl.click_until(PT_FRIENDS_X, PT_TABS_Y, "\n0 / 32\n")) << test_read_file(cl.log);
    for (int k = 0; k < 2; k++) {
        ASSERT_TRUE(cl.type_into(PT_ADD_FIELD_X, PT_ADD_Y, "N0CCC"));
        ASSERT_TRUE(wait_for([&] { return cl.take_shot() && add_field_has_ink(cl.shot); }, 30000));
        ASSERT_TRUE(cl.click(PT_ADD_X, PT_ADD_Y));
        ASSERT_TRUE(wait_for([&] { return cl.take_shot() && !add_field_has_ink(cl.shot); }, 30000));
        ASSERT_TRUE(wait_for([&] { return cl.has("\nCallsign:\n"); }, 15000)) << test_read_file(cl.log);
    }
    EXPECT_TRUE(cl.has("\n1 / 32\n"));
    EXPECT_FALSE(cl.has("\n2 / 32\n"));
    EXPECT_TRUE(cl.stop()) << cl.c.errors();
}

// "Log contact" on a heard station logs it now with its grid and shows the entry selected in the
// Logbook tab; the station keeps it.
TEST_F(PeopleTabsRoad, LogContactOnAHeardStationLogsItWithItsGrid) {
    const std::string before = ask(1, R"("command":"list_qsos","req_id":8)");
    const int held = int(json_get_int64(before.c_str(), "total", -1));
    ASSERT_GE(held, 0) << before;
    Client cl;
    ASSERT_TRUE(cl.start(g->run.ports[1], {"--open", "stations"}));
    ASSERT_TRUE(wait_for([&] { return cl.has("\nN0AAA\n") && cl.has("\nLAST HEARD\n"); }, 60000))
        << test_read_file(cl.log) << cl.c.errors();
    // The row of N0AAA alone, by its callsign typed in the CALLSIGN filter, then a click on it.
    ASSERT_TRUE(cl.type_into(PT_FILTER_X, PT_FILTER_Y, "N0AAA"));
    ASSERT_TRUE(cl.click(PT_ROW_X, PT_ROW_Y));
    // Its buttons: Chat, Mail, Show on map (its position is known), Add friend, Log contact.
    ASSERT_TRUE(wait_for([&] { return cl.has("\nLog contact\n") && cl.has("\nShow on map\n"); }, 30000))
        << test_read_file(cl.log);
    const std::string logged = std::to_string(held + 1) + " QSO" + (held + 1 == 1 ? "" : "s") + " logged";
    ASSERT_TRUE(cl.click_until(PT_LOG_CONTACT_X, PT_ACTS_Y, "\n" + logged + "\n")) << test_read_file(cl.log);
    std::string listed;
    EXPECT_TRUE(wait_for(
        [&] {
            listed = ask(1, R"("command":"list_qsos","req_id":8)");
            return listed.find("\"callsign\":\"N0AAA\",\"grid\":\"FN31") != std::string::npos;
        },
        30000))
        << listed;
    EXPECT_TRUE(cl.has("\nCall:\n")) << "the entry is selected in the editor";
    EXPECT_TRUE(cl.stop()) << cl.c.errors();
}

// The notices the offer cases keep out of the notification list, so that only offers are in it.
const char *const k_offer_notices =
    "log_contact.list=1\nmessage_status.list=0\nmessage_status.popup=0\nmail_sent.list=0\n"
    "sound_off.list=0\nsound_off.popup=0\nclock_disagree.list=0\nclock_disagree.popup=0\n"
    // The world's chat from B and the stations' notices of its air (frames off frequency) may come
    // while a case runs: they stay out too.
    "applet_message.list=0\napplet_message.popup=0\nstation_notice.list=0\nstation_notice.popup=0\n";

// An applet's zevra.offer_contact_log("N0BBB") takes the offer's road: asked three times in one
// run, one offer waits in the notification list.
TEST_F(PeopleTabsRoad, AnAppletsOfferToLogAContactIsMadeOncePerRun) {
    Client cl;
    client_road::put_file(cl.dir.path + "/config/zevra/notifications.cfg", k_offer_notices);
    client_road::put_file(cl.dir.path + "/data/client_data/applets/offer/main.lua",
                          "applet.title = 'Offer'\n"
                          "local asked = 0\n"
                          "function applet.draw(w, h)\n"
                          "  local ok, list = pcall(zevra.stations)\n"
                          "  local heard = false\n"
                          "  if ok and type(list) == 'table' then\n"
                          "    for _, s in ipairs(list) do heard = heard or s.callsign == 'N0BBB' end\n"
                          "  end\n"
                          "  if heard and asked < 3 then\n"
                          "    local fine, r = pcall(zevra.offer_contact_log, 'N0BBB')\n"
                          "    if fine and r then asked = asked + 1 end\n"
                          "  end\n"
                          "  ui.label(8, 8, 'offers asked ' .. asked)\n"
                          "end\n");
    ASSERT_TRUE(cl.start(g->run.ports[0], {"--open", "lua-offer"}));
    ASSERT_TRUE(wait_for([&] { return cl.has("offers asked 3"); }, 90000))
        << test_read_file(cl.log) << cl.c.errors();
    ASSERT_TRUE(cl.open_notices("\nYou worked N0BBB directly.")) << test_read_file(cl.log);
    EXPECT_TRUE(cl.has("Notifications: 1 new of 1")) << test_read_file(cl.log);
    EXPECT_FALSE(cl.has("Notifications: 2 new of 2")) << test_read_file(cl.log);
    EXPECT_TRUE(cl.stop()) << cl.c.errors();
}

// A mail to N0BBB, a station heard directly moments ago, offers once to log the contact (the
// "log_contact" kind's list channel on); the offer in the notification list logs it when clicked.
TEST_F(PeopleTabsRoad, AMailToAStationHeardDirectlyOffersToLogTheContact) {
    Client cl;
    client_road::put_file(cl.dir.path + "/config/zevra/notifications.cfg", k_offer_notices);
    ASSERT_TRUE(cl.start(g->run.ports[0], {"--open", "stations"}));
    ASSERT_TRUE(wait_for([&] { return cl.has("\nN0BBB\n") && cl.has("\nLAST HEARD\n"); }, 60000))
        << test_read_file(cl.log) << cl.c.errors();
    ASSERT_TRUE(cl.type_into(PT_FILTER_X, PT_FILTER_Y, "N0BBB"));
    ASSERT_TRUE(cl.click(PT_ROW_X, PT_ROW_Y));
    // Its buttons: Chat, Mail, Show on map (its position is known), Add friend, Log contact.
    ASSERT_TRUE(wait_for([&] { return cl.has("\nLog contact\n") && cl.has("\nShow on map\n"); }, 30000))
        << test_read_file(cl.log);
    ASSERT_TRUE(cl.click_until(PT_MAIL_X, PT_ACTS_Y, "New mail")) << test_read_file(cl.log);
    ASSERT_TRUE(cl.type_into(PT_SUBJECT_X, PT_SUBJECT_Y, "Field day"));
    ASSERT_TRUE(cl.type_into(PT_BODY_X, PT_BODY_Y, "See you at the mast."));
    ASSERT_TRUE(wait_for([&] { return cl.has("See you at the mast."); }, 15000)) << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(PT_SEND_X, PT_SEND_Y));
    // The mail is queued at the station; the offer waits in the notification list.
    std::string queue;
    ASSERT_TRUE(wait_for(
        [&] {
            queue = ask(0, R"("command":"get_outbox","req_id":5)");
            return queue.find("N0BBB") != std::string::npos;
        },
        30000))
        << queue << test_read_file(cl.log);
    ASSERT_TRUE(cl.open_notices("\nYou worked N0BBB directly.")) << test_read_file(cl.log);
    // The offer is the only notice; its click logs the contact with the heard grid.
    EXPECT_TRUE(cl.has("Notifications: 1 new of 1")) << test_read_file(cl.log);
    // The list grows upwards from the tray; the top entry's blue level bar shows where it is. The
    // list hangs from the bell, so it stands as far left of its first place as the bell does (B's
    // chat line counted in the tray moves both).
    int top_y = -1, shift = 0;
    ASSERT_TRUE(wait_for([&] {
        if (!cl.take_shot()) return false;
        shift = cl.bell_x_in_shot() - PT_BELL_X;
        for (int y = 300; y < PT_BELL_Y - 20 && top_y < 0; y++)
            for (int px = PT_NOTICE_BAR_X + shift - 4; px <= PT_NOTICE_BAR_X + shift + 4; px++) {
                const uint32_t c = cl.shot.at(px, y);
                if ((c & 0xff) > 0xa0 && (c >> 16) < 0x80 && ((c >> 8) & 0xff) < 0xa0) top_y = y;
            }
        return top_y > 0;
    }));
    ASSERT_TRUE(cl.click_until(PT_NOTICE_X + shift, top_y + 8, "\n1 QSO logged\n")) << test_read_file(cl.log);
    std::string listed;
    EXPECT_TRUE(wait_for(
        [&] {
            listed = ask(0, R"("command":"list_qsos","req_id":8)");
            return listed.find("\"callsign\":\"N0BBB\",\"grid\":\"FN31") != std::string::npos;
        },
        30000))
        << listed;
    EXPECT_EQ(int(json_get_int64(listed.c_str(), "total", -1)), 1) << listed;
    EXPECT_TRUE(cl.stop()) << cl.c.errors();
}

// The station keeps this friends list for its operator: {callsign, alert} in order.
bool keep_friends(int node, const std::vector<std::pair<std::string, int>> &friends) {
    std::string doc = "{\"v\":1,\"friends\":[";
    for (size_t i = 0; i < friends.size(); i++)
        doc += std::string(i ? "," : "") + "{\"callsign\":\"" + friends[i].first +
               "\",\"note\":\"\",\"alert\":" + std::to_string(friends[i].second) + "}";
    doc += "]}";
    std::string b64(doc.size() * 2 + 8, '\0');
    b64.resize(size_t(base64_encode(doc.data(), doc.size(), b64.data(), b64.size())));
    return ask(node, "\"command\":\"set_friends\",\"req_id\":4,\"friends\":\"" + b64 + "\"")
               .find("friends_set") != std::string::npos;
}

// Friends kept at the station: a stored alert of 7 shows "Notify" (and is stored so once opened);
// "Sound" shows the alert sound's status; the alert set here makes a chat line from that friend
// raise its notice; deleting the first of three puts the third first; with 32, "Add" only empties
// the field.
TEST_F(PeopleTabsRoad, FriendsShowTheirAlertsKeepTheirOrderAndStopAtThirtyTwo) {
    ASSERT_TRUE(keep_friends(1, {{"N0AAA", 0}, {"N0DDD", 7}, {"N0EEE", 2}}));
    Client cl;
    ASSERT_TRUE(cl.start(g->run.ports[1], {"--nav", "stations:friends"}));
    ASSERT_TRUE(wait_for([&] { return cl.has("\n3 / 32\n") && cl.has("\nN0EEE\n"); }, 60000))
        << test_read_file(cl.log) << cl.c.errors();
    EXPECT_TRUE(cl.has("\nMute\n") && cl.has("\nSound\n"));
    EXPECT_TRUE(cl.has("\nNotify\n")) << "the stored 7 shows as Notify";
    auto friends_listed = [&](const std::string &part) {
        std::string listed;
        const bool ok = wait_for(
            [&] {
                listed = ask(1, R"("command":"list_friends","req_id":6)");
                return listed.find(part) != std::string::npos;
            },
            30000);
        EXPECT_TRUE(ok) << part << " not in " << listed;
        return listed;
    };
    auto row_y = [](int row) { return PT_FR_ROW_Y + row * PT_FR_ROW_STEP; };
    // Opened, the friend of alert 7 is stored as Notify.
    ASSERT_TRUE(cl.click(PT_FR_ROW_X, row_y(1)));
    ASSERT_TRUE(wait_for([&] { return cl.has("\nN0DDD\n") && cl.has("\nAlert:\n"); }, 30000))
        << test_read_file(cl.log);
    friends_listed(R"("callsign":"N0DDD","note":"","alert_level":1)");
    // "Sound" shows the alert sound's status under the drop-down; "Notify" does not.
    auto status_shown = [&] {
        if (!cl.take_shot()) return false;
        const uint32_t face = cl.shot.at(PT_FACE_X, PT_FACE_Y);
        for (int y = PT_STATUS_Y0; y < PT_STATUS_Y1; y++)
            for (int px = PT_STATUS_X0; px < PT_STATUS_X1; px++)
                if (std::abs(int(cl.shot.at(px, y) >> 16) - int(face >> 16)) > 0x30) return true;
        return false;
    };
    ASSERT_TRUE(cl.click(PT_FR_ROW_X, row_y(2)));
    EXPECT_TRUE(wait_for(status_shown, 30000));
    ASSERT_TRUE(cl.click(PT_FR_ROW_X, row_y(1)));
    EXPECT_TRUE(wait_for([&] { return cl.take_shot() && !status_shown(); }, 30000));
    // N0AAA, stored as Mute, is set to Notify here: its next chat line raises the notice.
    ASSERT_TRUE(cl.click(PT_FR_ROW_X, row_y(0)));
    ASSERT_TRUE(wait_for([&] { return cl.has("\nMute\n"); }, 30000));
    ASSERT_TRUE(cl.click(PT_ALERT_X, PT_ALERT_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("\nSound\n") && cl.take_shot(); }, 30000));
    ASSERT_TRUE(cl.click(PT_ALERT_X - 40, PT_ALERT_Y + 2 * PT_FR_ROW_STEP + 7));
    friends_listed(R"("callsign":"N0AAA","note":"","alert_level":1)");
    ASSERT_NE(ask(0, R"("command":"send","req_id":7,"dst":"N0BBB","message":"ping")").find("queued"),
              std::string::npos);
    ASSERT_TRUE(wait_for(
        [&] {
            return ask(1, R"("command":"get_messages","req_id":5,"include_body":true)").find("cGluZw") !=
                   std::string::npos;
        },
        120000))
        << station_pair_output(g->run);
    // The chat line's own tray item comes first (the bell moves left for it).
    ASSERT_TRUE(wait_for([&] { return cl.has("\n1 chat\n"); }, 30000)) << test_read_file(cl.log);
    ASSERT_TRUE(cl.open_notices("\nFriend N0AAA sent a chat message")) << test_read_file(cl.log);
    // A click on the empty desktop closes the list; the Stations window comes back to the front
    // by its taskbar button (the chat line may have brought Chat up).
    ASSERT_TRUE(cl.click(PT_DESKTOP_X, PT_DESKTOP_Y));
    ASSERT_TRUE(cl.click(PT_TASK_STATIONS_X, PT_TASK_Y));
    // In front, the Stations window's title bar is the active one's blue.
    ASSERT_TRUE(wait_for([&] {
        if (!cl.take_shot()) return false;
        const uint32_t title = cl.shot.at(PT_TITLE_X, PT_TITLE_Y);
        return (title & 0xff) > 0x60 && (title >> 16) < 0x40;
    }));
    // Deleting the first of three puts the third in its place.
    ASSERT_TRUE(cl.click(PT_FR_ROW_X, row_y(0)));
    ASSERT_TRUE(cl.click(PT_FR_DELETE_X, PT_FR_DELETE_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("\n2 / 32\n"); }, 30000)) << test_read_file(cl.log);
    const std::string two = friends_listed(R"("count":2)");
    EXPECT_EQ(two.find("N0AAA"), std::string::npos) << two;
    EXPECT_LT(two.find("N0EEE"), two.find("N0DDD")) << two;
    // With 32 friends "Add" only empties the field.
    std::vector<std::pair<std::string, int>> full;
    for (int i = 0; i < 32; i++) full.push_back({"N" + std::to_string(i) + "FR", 1});
    ASSERT_TRUE(keep_friends(1, full));
    ASSERT_TRUE(wait_for([&] { return cl.has("\n32 / 32\n"); }, 30000)) << test_read_file(cl.log);
    ASSERT_TRUE(cl.type_into(PT_ADD_FIELD_X, PT_ADD_Y, "N0ZZZ"));
    ASSERT_TRUE(wait_for([&] { return cl.take_shot() && add_field_has_ink(cl.shot); }, 30000));
    ASSERT_TRUE(cl.click(PT_ADD_X, PT_ADD_Y));
    ASSERT_TRUE(wait_for([&] { return cl.take_shot() && !add_field_has_ink(cl.shot); }, 30000));
    EXPECT_FALSE(cl.has("\n33 / 32\n"));
    EXPECT_EQ(ask(1, R"("command":"list_friends","req_id":6)").find("N0ZZZ"), std::string::npos);
    EXPECT_TRUE(cl.stop()) << cl.c.errors();
}

}  // namespace people_tabs_road_test
