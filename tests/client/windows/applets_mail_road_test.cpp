// The Applets window's mail channel in the real zevra-client under the test's own X server,
// signed in to a real zevrad whose applet internet source is off. APPLETS' answers are mails in
// the station's inbox from its answering service, put into the station's database with the
// sqlite3 tool while the station is down (as they would have arrived): the list the client reads
// at start, then the answers to what the operator asked. Each ask is a mail in the station's
// outbox with its command; the answers' rows are listed; the mailed package installs. At the end,
// with the station gone, Submit stays unavailable. One client and one station data folder for
// the whole program, its steps in order.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/applet_packages.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace applets_mail_road_test {

namespace {

using applet_packages::main_lua;
using applet_packages::package;
using applet_packages::sha_hex;
using client_road::log_has;
using client_road::log_has_line;
using client_road::put_file;
using client_road::wait_for;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string hex(const std::string &b) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) out += {d[c >> 4], d[c & 15]};
    return out;
}

std::string sql_text(const std::string &t) {
    std::string out = "'";
    for (char c : t) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// One mail from APPLETS' answering service to N0AAA, with an optional attachment.
struct answer_mail {
    std::string subject, body, file, bytes;
};

// The SQL that files the mails in N0AAA's inbox, received now.
std::string inbox_sql(const std::vector<answer_mail> &mails) {
    std::string sql = "BEGIN;";
    const int64_t t = now_ms();
    for (const answer_mail &m : mails) {
        sql += "INSERT INTO mail (received_ms, written_ms, sender_cs, addressee_cs, version, flags, subject, body, "
               "body_len, attachment_count, zevra_channel, folder) VALUES (" +
               std::to_string(t) + ", " + std::to_string(t) + ", 'DEDIVIVED', 'N0AAA', 1, 0, " + sql_text(m.subject) +
               ", CAST(" + sql_text(m.body) + " AS BLOB), " + std::to_string(m.body.size()) + ", " +
               (m.file.empty() ? "0" : "1") + ", 0, 'inbox');";
        if (!m.file.empty())
            sql += "INSERT INTO mail_attachment (mail_id, idx, name, mime_code, data, data_len) VALUES "
                   "(last_insert_rowid(), 0, " + sql_text(m.file) + ", 0, X'" + hex(m.bytes) + "', " +
                   std::to_string(m.bytes.size()) + ");";
    }
    return sql + "COMMIT;";
}

// The package the repository offers, and the list naming it (its checksum's first 8 digits).
const std::string k_wx = package("wx-panel", main_lua("Weather panel", 1));

std::string row_line(const std::string &name, const std::string &pkg, const std::string &title) {
    return name + " 1 " + std::to_string(pkg.size()) + " " + sha_hex(pkg).substr(0, 8) + " " + title + "\n";
}

}  // namespace

class AppletsMailRoad : public ::testing::Test {
public:
    static inline TestTempDir *dir = nullptr;
    static inline std::unique_ptr<ZevradChild> station;
    static inline std::unique_ptr<StationOperator> op;  // signed in to the running station
    static inline Xvfb *x = nullptr;
    static inline TestChild *client = nullptr;
    static inline uint16_t port = 0;
    static inline std::string log;

    static std::vector<std::string> options() {
        return {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"};
    }
    static std::string data() { return dir->path + "/station"; }
    // Starts the station on its data folder; true when it signed the test in.
    static bool start_station() {
        station = std::make_unique<ZevradChild>();
        if (!station->start(ZEVRA_BIN_DIR "/zevrad", data(), port, options())) return false;
        op = std::make_unique<StationOperator>();
        return op->sign_in(port);
    }
    static bool stop_station() {
        op.reset();
        const bool ok = !station || station->stop() == 0;
        station.reset();
        return ok;
    }
    // Files the mails in the stopped station's inbox.
    static bool put_mails(const std::vector<answer_mail> &mails) {
        TestChild sql;
        if (!sql.start("/usr/bin/sqlite3", {data() + "/zevra.db", inbox_sql(mails)}, dir->path)) return false;
        return sql.wait_exit(test_wait_ms(20000)) == 0;
    }
    static std::string outbox() { return op ? op->cmd("\"command\":\"get_outbox\"") : ""; }
    static bool outbox_has(const std::string &what) {
        return outbox().find("\"what\":\"" + what + "\"") != std::string::npos;
    }

    static void SetUpTestSuite() {
        dir = new TestTempDir("zevra-applets-mail");
        port = test_free_udp_port();
        // A first start makes the database and turns the applet internet source off.
        ASSERT_TRUE(start_station()) << station->output();
        const std::string off = op->cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_applets\",\"enabled\":0");
        ASSERT_NE(off.find("source_updated"), std::string::npos) << off;
        ASSERT_TRUE(stop_station());
        // The list APPLETS sent earlier, complete as of its date, answering the list this client
        // asked for by mail before (its open request kept in the client's mail catalogue).
        put_file(
            dir->path + "/data/client_data/applets_catalog.json",
            "{\"mail_ms\": 0, \"mail_asks\": [{\"what\": 1, \"asked\": 1, \"name\": \"\"}], \"format\": 1, "
            "\"generated_unix\": 0, \"applets\": []}");
        ASSERT_TRUE(put_mails({{"Zevra applets",
                                "Zevra applets: page 1 of 1, 2 applets, as of 1700000000\n" +
                                    row_line("net-log", package("net-log", main_lua("Net log", 1)), "Net log") +
                                    row_line("wx-panel", k_wx, "Weather panel"),
                                "", ""}}));
        ASSERT_TRUE(start_station()) << station->output();
        x = new Xvfb();
        ASSERT_TRUE(x->start(dir->path, "1280x800x24"));
        log = dir->path + "/text.log";
        client = new TestChild();
        ASSERT_TRUE(client_road::start_client(client, *dir, x->name(),
                                              {"--open", "applets", "--solo", "--host", "127.0.0.1", "--port",
                                               std::to_string(port), "--password", STATION_PAIR_PASSWORD,
                                               "--text-log", log}));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Look again"); }, 60000)) << test_read_file(log) << client->errors();
    }
    static void TearDownTestSuite() {
        std::string errors;
        EXPECT_EQ(client_road::end_client(client, &errors), 0) << errors;
        delete x;
        EXPECT_TRUE(stop_station());
        delete dir;
    }
    static std::string own() { return dir->path + "/data/client_data/applets"; }
    static bool click(int cx, int cy) { return client_road::click(x->name(), dir->path, cx, cy); }
    static bool shot(XwdShot *s) {
        return xwd_window_shot(x->name(), "Zevra Client", dir->path, s) && s->w == 1280 && s->h == 800;
    }
    static bool type(const std::string &t) {
        return client_road::xdo(x->name(), dir->path, {"windowfocus", "--sync", "%1", "type", "--delay", "30", t});
    }
    static bool has(const std::string &t) { return log_has(log, t); }
    // Pixels of the theme's text colour in the rectangle.
    static int text_pixels(int x0, int y0, int x1, int y1) {
        XwdShot s;
        if (!shot(&s)) return -1;
        int n = 0;
        for (int yy = y0; yy < y1; yy++)
            for (int xx = x0; xx < x1; xx++) n += s.at(xx, yy) == vst_classic.text;
        return n;
    }
};

TEST_F(AppletsMailRoad, AsksByMailListTheAnswersAndInstallTheMailedPackage) {
    // The list read from the inbox: two rows without descriptions, each to be asked for by mail.
    ASSERT_TRUE(click(155, 58));  // Available
    ASSERT_TRUE(wait_for([] { return has("Your list is complete up to") && has("Get by mail"); }, 60000))
        << test_read_file(log);
    EXPECT_TRUE(has("net-log, version 1, 142 bytes")) << test_read_file(log);
    EXPECT_TRUE(has("No description yet. Details asks APPLETS for it."));
    // Each ask is a mail to APPLETS with its command.
    {
        ASSERT_TRUE(click(65, 413));  // Weather panel's Get by mail
        ASSERT_TRUE(wait_for([] { return outbox_has("get wx-panel"); })) << outbox();
        ASSERT_TRUE(wait_for([] { return has("asked by mail") && has("Ask again"); })) << test_read_file(log);
        ASSERT_TRUE(click(162, 305));  // Net log's Details
        ASSERT_TRUE(wait_for([] { return outbox_has("info net-log"); })) << outbox();
        ASSERT_TRUE(wait_for([] { return has("details asked"); })) << test_read_file(log);
        ASSERT_TRUE(click(448, 101));  // Check for updates by mail
        ASSERT_TRUE(wait_for([] { return outbox_has("since 1700000000"); })) << outbox();
        ASSERT_TRUE(wait_for([] { return has("Asked APPLETS what changed since your list. The answer arrives as mail."); }))
            << test_read_file(log);
        // Two words of the filter, in other letter cases: only the row holding both.
        ASSERT_TRUE(click(500, 159));
        ASSERT_TRUE(type("PANEL weaTHER"));
        // No second row below the first (moved down by the note).
        ASSERT_TRUE(wait_for([] { return has("PANEL weaTHER") && text_pixels(65, 355, 300, 372) == 0; }))
            << test_read_file(log);
        ASSERT_TRUE(click(1203, 159));  // Search by mail
        ASSERT_TRUE(wait_for([] { return outbox_has("find panel weather"); })) << outbox();
        ASSERT_TRUE(wait_for([] { return has("Asked APPLETS to search. The answer arrives as mail."); })) << test_read_file(log);
        // Addressed to the repository's mailbox.
        EXPECT_NE(client_road::outbox_mail(port, STATION_PAIR_PASSWORD, 1).find("applets@"), std::string::npos);
    }
    // The answers arrive while the station is down; started again, it serves them.
    {
        ASSERT_TRUE(stop_station());
        const std::string info = "Zevra applets: info, as of 1700000100\n" +
                                 row_line("net-log", package("net-log", main_lua("Net log", 1)), "Net log") +
                                 "by N0XYZ, listed 2023-11-14\nCheck-ins of the evening net\n";
        const std::string radar = package("wx-radar", main_lua("Weather radar", 1));
        const std::string find = "Zevra applets: find panel weather: page 1 of 2, 3 found, as of 1700000100\n" +
                                 row_line("wx-panel", k_wx, "Weather panel") +
                                 row_line("wx-radar", radar, "Weather radar panel") + "more: find panel weather page 2\n";
        const std::string got = "wx-panel 1 " + std::to_string(k_wx.size()) + " " + sha_hex(k_wx) +
                                " N0XYZ Weather panel | Wind and rain at a glance\n";
        ASSERT_TRUE(put_mails({{"Zevra applets", info, "", ""},
                               {"Zevra applets", find, "", ""},
                               {"Zevra applets", "Zevra applets: since 1700000000, as of 1700000200, 300 changes, too "
                                                 "many for one answer\n", "", ""},
                               {"applet wx-panel", got, "wx-panel.zvapp", k_wx}}));
        ASSERT_TRUE(start_station()) << station->output();
    }
    // The search's rows join the list, the too-many answer offers the check of installed applets
    // (nothing is installed from the repository yet) and the search its next page; the package
    // mail turns Get by mail into Install.
    ASSERT_TRUE(wait_for([] { return has("Weather radar panel") && has("Next page") && log_has_line(log, "Install"); },
                         90000))
        << test_read_file(log);
    EXPECT_TRUE(has("Too many changes since your list for one answer. Check my installed applets asks only about what "
                    "you have installed."));
    EXPECT_EQ(text_pixels(20, 185, 220, 205), 0) << "Check my installed applets is enabled";
    ASSERT_TRUE(click(286, 195));  // Next page
    ASSERT_TRUE(wait_for([] { return outbox_has("find panel weather page 2"); })) << outbox();
    // Installing the package the mail brought.
    {
        ASSERT_TRUE(click(45, 363));
        const std::string main = own() + "/wx-panel/main.lua";
        ASSERT_TRUE(wait_for([&] { return test_read_file(main) == main_lua("Weather panel", 1); }, 60000))
            << test_read_file(log);
        ASSERT_TRUE(wait_for([] { return has("Installed wx-panel version 1."); })) << test_read_file(log);
        const std::string store = test_read_file(dir->path + "/data/client_data/applets.json");
        EXPECT_NE(store.find("\"wx-panel\": {\"version\": 1"), std::string::npos) << store;
    }
    // With an applet installed from the repository, the check asks about it.
    ASSERT_TRUE(wait_for([] { return text_pixels(20, 185, 220, 205) > 8; })) << "Check my installed applets stays greyed";
    ASSERT_TRUE(click(120, 195));
    ASSERT_TRUE(wait_for([] { return outbox_has("check wx-panel 1"); })) << outbox();
    ASSERT_TRUE(wait_for([] { return has("Asked APPLETS about your installed applets. The answer arrives as mail."); }))
        << test_read_file(log);
    // The filter cleared, the details answered for Net log show in its row.
    ASSERT_TRUE(click(500, 159));
    ASSERT_TRUE(client_road::xdo(x->name(), dir->path, {"key", "--repeat", "13", "BackSpace"}));
    ASSERT_TRUE(wait_for([] { return has("Check-ins of the evening net"); })) << test_read_file(log);
    // On the Installed tab the mailed applet names its maker, never "from Zevra".
    ASSERT_TRUE(click(58, 58));
    ASSERT_TRUE(wait_for([] { return has("by N0XYZ, version 1"); })) << test_read_file(log);
    // With the station gone, Submit of an own applet says why it cannot send and stays disabled
    // with its line typed.
    {
        ASSERT_TRUE(stop_station());
        put_file(own() + "/beacon-map/main.lua",
                 "applet.title = \"Beacon map\"\nfunction applet.draw(w, h) ui.label(8, 8, \"beacons\") end\n");
        ASSERT_TRUE(click(173, 101));  // Look again
        ASSERT_TRUE(wait_for([] { return has("Beacon map"); })) << test_read_file(log);
        std::vector<std::string> wheel = {"mousemove", "--window", "%1", "640", "400", "sleep", "0.2"};
        for (int i = 0; i < 10; i++) wheel.insert(wheel.end(), {"click", "5", "sleep", "0.05"});
        ASSERT_TRUE(client_road::xdo(x->name(), dir->path, wheel));
        // Its row is the last one: Submit after Remove.
        ASSERT_TRUE(wait_for([] { return click(368, 723) && wait_for([] { return has("Submit this applet?"); }, 3000); }))
            << test_read_file(log);
        // The client notices the lost station when its link goes quiet.
        ASSERT_TRUE(wait_for([] { return has("Submit is unavailable: connect to a station first, it sends the mail."); },
                             180000))
            << test_read_file(log);
        ASSERT_TRUE(click(640, 425));
        ASSERT_TRUE(type("Beacons on a map"));
        ASSERT_TRUE(wait_for([] { return has("Beacons on a map"); })) << test_read_file(log);
        // The Submit button at the dialog's foot keeps its label greyed; pressed, it sends nothing.
        EXPECT_EQ(text_pixels(694, 510, 762, 530), 0);
        ASSERT_TRUE(click(727, 519));
        ASSERT_TRUE(click(808, 519));  // Cancel
        ASSERT_TRUE(wait_for([] {
            XwdShot s;
            return shot(&s) && s.at(640, 232) != vst_classic.select;
        })) << "the dialog stays";
        EXPECT_FALSE(has("Sent beacon-map")) << test_read_file(log);
        EXPECT_FALSE(has("Not sent:")) << test_read_file(log);
    }
}

}  // namespace applets_mail_road_test
