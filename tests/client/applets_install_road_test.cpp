// Installing applets from the Applets window's Available tab in the real zevra-client under the
// test's own X server, signed in to a real zevrad whose applet source is our own web source on
// 127.0.0.1: the station's list is shown with its source line, an install over a folder of the
// operator's own asks first and Cancel keeps the folder, Replace installs the listed package; an
// update over an edited copy, started from the Updates applet, brings the Applets window forward
// with "Replace your changes?", Cancel leaving every file as it was; Submit of an own applet waits
// for its line. One client, one station and one web source for the whole program, its steps in
// order.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "client/toolkit/vs_theme.h"
#include "tests/client/applet_packages.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace applets_install_road_test {

namespace {

using applet_packages::b64;
using applet_packages::main_lua;
using applet_packages::package;
using applet_packages::sha_hex;
using client_road::log_has;
using client_road::put_file;
using client_road::wait_for;

const char *const k_password = "applets-install-pass";

std::string quoted(const std::string &text) {
    char *e = json_escape_string(text.c_str());
    const std::string q = "\"" + std::string(e ? e : "") + "\"";
    std::free(e);
    return q;
}

struct listed {
    std::string name, title, summary;
    int version;
};

// The web source's script: the manifest listing the applets and each one's package.
std::string web_script(const std::vector<listed> &apps) {
    std::string rows, paths;
    for (const listed &a : apps) {
        const std::string pkg = package(a.name, main_lua(a.title, a.version));
        const std::string file = a.name + "-" + std::to_string(a.version) + ".zvapp";
        rows += std::string(rows.empty() ? "" : ",") + "{\"name\":\"" + a.name + "\",\"version\":" +
                std::to_string(a.version) + ",\"title\":\"" + a.title + "\",\"summary\":\"" + a.summary +
                "\",\"file\":\"" + file + "\",\"sha256\":\"" + sha_hex(pkg) + "\",\"bytes\":" +
                std::to_string(pkg.size()) + "}";
        paths += ",\"/cat/" + file + "\":{\"body_b64\":\"" + b64(pkg) + "\"}";
    }
    const std::string manifest = "{\"format\":1,\"generated_unix\":1700000000,\"applets\":[" + rows + "]}";
    return "{\"/cat/manifest.json\":{\"body\":" + quoted(manifest) + "}" + paths + "}";
}

}  // namespace

class AppletsInstallRoad : public ::testing::Test {
public:
    static inline TestTempDir *dir = nullptr;
    static inline InetFake *web = nullptr;
    static inline ZevradChild *station = nullptr;
    static inline Xvfb *x = nullptr;
    static inline TestChild *client = nullptr;
    static inline std::string log;
    static inline uint16_t port = 0;
    static void SetUpTestSuite() {
        dir = new TestTempDir("zevra-applets-install");
        web = new InetFake();
        ASSERT_TRUE(web->start(ZEVRA_SOURCE_DIR)) << web->child.errors();
        ASSERT_TRUE(web->script(web_script({{"wx-panel", "Weather panel", "Wind and rain at a glance", 1},
                                            {"net-log", "Net log", "Check-ins of the evening net", 1}})));
        port = test_free_udp_port();
        station = new ZevradChild();
        ASSERT_TRUE(station->start(ZEVRA_BIN_DIR "/zevrad", dir->path + "/station", port,
                                   {"--password", k_password, "--audio", "null", "--callsign", "N0AAA"}));
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << station->output();
        const std::string auth = probe.request(std::string("{\"command\":\"auth\",\"password\":\"") + k_password + "\"}", 5000);
        const std::string id = std::to_string(json_get_int64(auth.c_str(), "client_id", 0));
        const std::string moved = probe.request(
            "{\"client_id\":" + id + ",\"command\":\"set_inet_source\",\"source_id\":\"zevra_applets\",\"enabled\":1,"
            "\"url_template\":\"" + web->url("/cat/manifest.json") + "\"}",
            5000);
        ASSERT_NE(moved.find("source_updated"), std::string::npos) << moved;
        // The operator's own folder of a name the list offers, there before the install.
        put_file(own() + "/wx-panel/main.lua", main_lua("My weather", 0));
        x = new Xvfb();
        ASSERT_TRUE(x->start(dir->path, "1280x800x24"));
        log = dir->path + "/text.log";
        client = new TestChild();
        ASSERT_TRUE(client_road::start_client(client, *dir, x->name(),
                                              {"--open", "applets", "--solo", "--host", "127.0.0.1", "--port",
                                               std::to_string(port), "--password", k_password, "--text-log", log}));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Look again"); }, 60000)) << test_read_file(log) << client->errors();
    }
    static void TearDownTestSuite() {
        std::string errors;
        EXPECT_EQ(client_road::end_client(client, &errors), 0) << errors;
        delete x;
        if (station) {
            EXPECT_EQ(station->stop(), 0);
        }
        delete station;
        delete web;
        delete dir;
    }
    static std::string own() { return dir->path + "/data/client_data/applets"; }
    static bool click(int cx, int cy) { return client_road::click(x->name(), dir->path, cx, cy); }
    static bool shot(XwdShot *s) {
        return xwd_window_shot(x->name(), "Zevra Client", dir->path, s) && s->w == 1280 && s->h == 800;
    }
    static bool xdo(const std::vector<std::string> &a) { return client_road::xdo(x->name(), dir->path, a); }
    // Pixels of the theme's text colour in the rectangle: a label drawn enabled.
    static int text_pixels(int x0, int y0, int x1, int y1) {
        XwdShot s;
        if (!shot(&s)) return -1;
        int n = 0;
        for (int yy = y0; yy < y1; yy++)
            for (int xx = x0; xx < x1; xx++) n += s.at(xx, yy) == vst_classic.text;
        return n;
    }
    // A confirm dialog (440 wide at the centre) is open: its title bar in the selection colour, at
    // 297 for the questions 200 high, at 232 for the submit question 330 high.
    static bool dialog_open(int title_y = 297) {
        XwdShot s;
        return shot(&s) && s.at(640, title_y) == vst_classic.select;
    }
    static std::string store() { return test_read_file(dir->path + "/data/client_data/applets.json"); }
    static std::string history() { return test_read_file(dir->path + "/data/client_data/updates_log.txt"); }
    // The left of the front window's title bar (its title), to tell which window is in front.
    static std::vector<uint32_t> title_bar() {
        XwdShot s;
        std::vector<uint32_t> t;
        if (!shot(&s)) return t;
        for (int yy = 4; yy < 28; yy++)
            for (int xx = 4; xx < 300; xx++) t.push_back(s.at(xx, yy));
        return t;
    }
};

// The steps share the one client and what the ones before left: they run in this order.
TEST_F(AppletsInstallRoad, InstallOverOwnFolderUpdateOverEditsAndSubmit) {
    const std::string wx = own() + "/wx-panel/main.lua";
    // The station's list, with its source line.
    {
        ASSERT_TRUE(click(155, 58));
        ASSERT_TRUE(wait_for([] { return log_has(log, "From the internet source, fetched") && log_has(log, "Weather panel"); },
                             60000))
            << test_read_file(log);
        EXPECT_TRUE(log_has(log, "wx-panel, version 1, 147 bytes")) << test_read_file(log);
        EXPECT_TRUE(log_has(log, "Check-ins of the evening net"));
    }
    // Installing over the operator's own folder asks first; Cancel keeps it, Replace installs.
    {
        // Net log's row, then Weather panel's (sorted by name), 108 high from 211: its Install.
        ASSERT_TRUE(click(45, 391));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Replace your own applet?"); })) << test_read_file(log);
        EXPECT_TRUE(log_has(log, "You already have an applet of your own called wx-panel.")) << test_read_file(log);
        ASSERT_TRUE(click(808, 454));  // Cancel
        ASSERT_TRUE(wait_for([] { return !dialog_open(); })) << "the dialog stays";
        EXPECT_EQ(test_read_file(wx), main_lua("My weather", 0));
        EXPECT_EQ(store().find("wx-panel"), std::string::npos) << store();
        ASSERT_TRUE(click(45, 391));
        ASSERT_TRUE(wait_for([] { return dialog_open(); })) << "no dialog";
        ASSERT_TRUE(click(724, 454));  // Replace
        ASSERT_TRUE(wait_for([&] { return test_read_file(wx) == main_lua("Weather panel", 1); }, 60000))
            << test_read_file(wx) << test_read_file(log);
        ASSERT_TRUE(wait_for([] { return log_has(log, "Installed wx-panel version 1."); })) << test_read_file(log);
        EXPECT_NE(store().find("\"wx-panel\": {\"version\": 1"), std::string::npos) << store();
        EXPECT_NE(history().find("\tupdated\tinternet\tInstalled wx-panel version 1."), std::string::npos) << history();
    }
    // An edited copy: the update, asked from the Updates applet, brings the Applets window forward
    // with its question; Cancel leaves the files, Replace and update puts version 2 in place.
    {
        put_file(wx, main_lua("Weather panel", 1) + "-- my change\n");
        const std::string edited = test_read_file(wx);
        ASSERT_TRUE(web->script(web_script({{"wx-panel", "Weather panel", "Wind and rain at a glance", 2},
                                            {"net-log", "Net log", "Check-ins of the evening net", 1}})));
        // The source off and on again: the station fetches the list anew.
        ASSERT_TRUE(click(225, 101));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Turn on the internet source"); })) << test_read_file(log);
        ASSERT_TRUE(click(225, 101));
        ASSERT_TRUE(wait_for([] { return log_has(log, "wx-panel, version 2, 147 bytes"); }, 60000)) << test_read_file(log);
        // Below the note of the install: the row's Update... leads to the Updates list.
        ASSERT_TRUE(wait_for([] { return log_has(log, "Update..."); })) << test_read_file(log);
        ASSERT_TRUE(click(55, 413));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Weather panel: version 1, version 2 is offered"); }, 60000))
            << test_read_file(log);
        EXPECT_TRUE(log_has(log, "Toolbox: version 1")) << test_read_file(log);
        std::vector<uint32_t> updates_title;  // the Updates window's title, now in front
        ASSERT_TRUE(wait_for([&] {
            const std::vector<uint32_t> a = title_bar(), b = title_bar();
            updates_title = a;
            return !a.empty() && a == b;
        }));
        ASSERT_TRUE(click(899, 399));  // its Update
        ASSERT_TRUE(wait_for([] { return log_has(log, "Replace your changes?"); })) << test_read_file(log);
        EXPECT_TRUE(log_has(log, "You edited wx-panel after installing it. Installing version")) << test_read_file(log);
        EXPECT_TRUE(log_has(log, "You changed your copy, so the Applets window asks first.")) << test_read_file(log);
        ASSERT_TRUE(wait_for([] { return dialog_open(); })) << "no dialog";
        ASSERT_TRUE(click(808, 454));  // Cancel
        ASSERT_TRUE(wait_for([] { return !dialog_open(); })) << "the dialog stays";
        EXPECT_EQ(test_read_file(wx), edited);
        EXPECT_NE(store().find("\"wx-panel\": {\"version\": 1"), std::string::npos) << store();
        // The Updates window again from the taskbar; its hint line moved the row's Update down. Its
        // slot raises it when another window has the focus, and minimises it when it has: which
        // one the question and its Cancel left in front is not the point here, so the slot is
        // pressed until the Updates window is in front.
        const auto updates_in_front = [&] { return title_bar() == updates_title; };
        ASSERT_TRUE(wait_for([&] {
            return updates_in_front() || (click(380, 780) && wait_for(updates_in_front, 3000));
        })) << "the Updates window does not come to the front";
        ASSERT_TRUE(wait_for([&] { return click(899, 423) && wait_for([] { return dialog_open(); }, 3000); })) << "no dialog";
        ASSERT_TRUE(click(682, 454));  // Replace and update
        ASSERT_TRUE(wait_for([&] { return test_read_file(wx) == main_lua("Weather panel", 2); }, 60000))
            << test_read_file(wx);
        ASSERT_TRUE(wait_for([] { return history().find("Updated wx-panel version 2.") != std::string::npos; }))
            << history();
        EXPECT_NE(store().find("\"wx-panel\": {\"version\": 2"), std::string::npos) << store();
    }
    // Submit of an own applet waits for its line, then mails the package.
    {
        put_file(own() + "/beacon-map/main.lua",
                 "applet.title = \"Beacon map\"\nfunction applet.draw(w, h) ui.label(8, 8, \"beacons\") end\n");
        ASSERT_TRUE(click(58, 58));  // Installed
        ASSERT_TRUE(wait_for([] { return log_has(log, "Look again"); }));
        ASSERT_TRUE(click(165, 101));  // Look again
        ASSERT_TRUE(wait_for([] { return log_has(log, "Beacon map"); })) << test_read_file(log);
        // Down to the end of the list: Beacon map's row is the last, Submit after Remove.
        std::vector<std::string> wheel = {"mousemove", "--window", "%1", "640", "400", "sleep", "0.2"};
        for (int i = 0; i < 10; i++) wheel.insert(wheel.end(), {"click", "5", "sleep", "0.05"});
        ASSERT_TRUE(xdo(wheel));
        ASSERT_TRUE(wait_for([&] { return click(368, 723) && wait_for([] { return dialog_open(232); }, 3000); })) << "no dialog";
        ASSERT_TRUE(wait_for([] { return log_has(log, "Submit this applet?"); })) << test_read_file(log);
        EXPECT_TRUE(log_has(log, "Type a line about what it does to enable Submit.")) << test_read_file(log);
        // The Submit button at the dialog's foot: its label greyed while the line is empty.
        EXPECT_EQ(text_pixels(694, 510, 762, 530), 0);
        ASSERT_TRUE(click(640, 425));
        ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "30", "Beacons on a map"}));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Beacons on a map"); })) << test_read_file(log);
        ASSERT_TRUE(wait_for([] { return text_pixels(694, 510, 762, 530) > 8; })) << "Submit stays greyed";
        ASSERT_TRUE(click(727, 519));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Sent beacon-map ("); })) << test_read_file(log);
        EXPECT_TRUE(log_has(log, "to APPLETS. Watch your inbox for the answer."));
        // The station's outbox holds the mail with its line and the package attached.
        ControlClient probe(port);
        const std::string auth = probe.request(std::string("{\"command\":\"auth\",\"password\":\"") + k_password + "\"}", 5000);
        const std::string outbox = probe.request(
            "{\"client_id\":" + std::to_string(json_get_int64(auth.c_str(), "client_id", 0)) + ",\"command\":\"get_outbox\"}", 5000);
        const size_t at = outbox.find("\"what\":\"submit Beacons on a map\"");
        ASSERT_NE(at, std::string::npos) << outbox;
        const size_t id_at = outbox.rfind("{\"id\":", at);
        ASSERT_NE(id_at, std::string::npos) << outbox;
        const std::string mail = client_road::outbox_mail(port, k_password, std::atoll(outbox.c_str() + id_at + 6));
        EXPECT_NE(mail.find("\"attachment_count\":1"), std::string::npos) << mail;
        EXPECT_NE(mail.find("beacon-map.zvapp"), std::string::npos) << mail;
        EXPECT_NE(mail.find("applets@"), std::string::npos) << mail;
    }
    // With forty applets held, an install of one more is refused.
    {
        for (int n = 1; n <= 34; n++) {
            char name[8];
            std::snprintf(name, sizeof name, "n%02d", n);
            put_file(own() + "/" + name + "/main.lua", "applet.title = \"" + std::string(name) + "\"\n");
        }
        // Look again reads the folders in the frame of its click; the tab's click comes after it.
        ASSERT_TRUE(click(165, 101));
        ASSERT_TRUE(click(155, 58));  // Available
        ASSERT_TRUE(wait_for([] { return log_has(log, "Search by mail"); }));
        // Below the last install's note: Net log's Install.
        ASSERT_TRUE(click(45, 305));
        ASSERT_TRUE(wait_for([] { return log_has(log, "This client already holds 40 applets; remove one first."); }))
            << test_read_file(log);
        EXPECT_FALSE(std::filesystem::exists(own() + "/net-log"));
    }
}

// The shipped-applet pass against the same kind of station and web source, in a client of its own
// that keeps pop-ups until they are clicked: a shipped applet the list has newer installs by itself
// and says so in a toast, which opens the Updates list when clicked; a damaged package of another
// is logged as failed.
class AppletsPassRoad : public ::testing::Test {
public:
    static inline TestTempDir *dir = nullptr;
    static inline InetFake *web = nullptr;
    static inline ZevradChild *station = nullptr;
    static inline Xvfb *x = nullptr;
    static inline TestChild *client = nullptr;
    static inline std::string log;
    static void SetUpTestSuite() {
        dir = new TestTempDir("zevra-applets-pass");
        web = new InetFake();
        ASSERT_TRUE(web->start(ZEVRA_SOURCE_DIR)) << web->child.errors();
        const std::string toolbox = package("toolbox", main_lua("Toolbox", 2));
        const std::string diag = package("diagnostics", main_lua("Diagnostics", 2));
        const std::string manifest =
            "{\"format\":1,\"generated_unix\":1700000000,\"applets\":["
            "{\"name\":\"toolbox\",\"version\":2,\"title\":\"Toolbox\",\"author\":\"Zevra\",\"builtin\":true,"
            "\"file\":\"toolbox-2.zvapp\",\"sha256\":\"" + sha_hex(toolbox) + "\",\"bytes\":" + std::to_string(toolbox.size()) +
            "},{\"name\":\"diagnostics\",\"version\":2,\"title\":\"Diagnostics\",\"author\":\"Zevra\",\"builtin\":true,"
            "\"file\":\"diagnostics-2.zvapp\",\"sha256\":\"" + sha_hex(diag + "x") + "\",\"bytes\":" +
            std::to_string(diag.size()) + "}]}";
        ASSERT_TRUE(web->script("{\"/cat/manifest.json\":{\"body\":" + quoted(manifest) +
                                "},\"/cat/toolbox-2.zvapp\":{\"body_b64\":\"" + b64(toolbox) +
                                "\"},\"/cat/diagnostics-2.zvapp\":{\"body_b64\":\"" + b64(diag) + "\"}}"));
        const uint16_t port = test_free_udp_port();
        station = new ZevradChild();
        ASSERT_TRUE(station->start(ZEVRA_BIN_DIR "/zevrad", dir->path + "/station", port,
                                   {"--password", k_password, "--audio", "null", "--callsign", "N0AAA"}));
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << station->output();
        const std::string auth = probe.request(std::string("{\"command\":\"auth\",\"password\":\"") + k_password + "\"}", 5000);
        const std::string id = std::to_string(json_get_int64(auth.c_str(), "client_id", 0));
        const std::string moved = probe.request(
            "{\"client_id\":" + id + ",\"command\":\"set_inet_source\",\"source_id\":\"zevra_applets\",\"enabled\":1,"
            "\"url_template\":\"" + web->url("/cat/manifest.json") + "\"}",
            5000);
        ASSERT_NE(moved.find("source_updated"), std::string::npos) << moved;
        x = new Xvfb();
        ASSERT_TRUE(x->start(dir->path, "1280x800x24"));
        log = dir->path + "/text.log";
        // The operator keeps pop-ups until they are clicked.
        put_file(dir->path + "/config/zevra/display.cfg", "toast_seconds=until_acknowledged\n");
        client = new TestChild();
        ASSERT_TRUE(client_road::start_client(client, *dir, x->name(),
                                              {"--open", "applets", "--solo", "--host", "127.0.0.1", "--port",
                                               std::to_string(port), "--password", k_password, "--text-log", log}));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Look again"); }, 60000)) << test_read_file(log) << client->errors();
    }
    static void TearDownTestSuite() {
        std::string errors;
        EXPECT_EQ(client_road::end_client(client, &errors), 0) << errors;
        delete x;
        if (station) {
            EXPECT_EQ(station->stop(), 0);
        }
        delete station;
        delete web;
        delete dir;
    }
    // The first pixel (top down) of a success toast's stripe, in the toasts' corner; false when none.
    static bool success_toast(int *tx, int *ty) {
        XwdShot s;
        if (!xwd_window_shot(x->name(), "Zevra Client", dir->path, &s) || s.w != 1280 || s.h != 800) return false;
        for (int yy = 400; yy < 760; yy++)
            for (int xx = 900; xx < 1280; xx++)
                if (s.at(xx, yy) == 0x40A040) return *tx = xx, *ty = yy, true;
        return false;
    }
    static std::string history() { return test_read_file(dir->path + "/data/client_data/updates_log.txt"); }
};

TEST_F(AppletsPassRoad, ANewerShippedAppletInstallsByItselfAndADamagedOneIsLoggedAsFailed) {
    const std::string main = dir->path + "/data/client_data/applets/toolbox/main.lua";
    ASSERT_TRUE(wait_for([&] { return test_read_file(main) == main_lua("Toolbox", 2); }, 90000))
        << test_read_file(log) << history();
    ASSERT_TRUE(wait_for([] { return history().find("\ttoolbox\tToolbox\tupdated_automatically\tinternet\t") != std::string::npos; }))
        << history();
    // Its toast says so (the toast wraps its sentence: its first words are a line of the log).
    ASSERT_TRUE(wait_for([] { return log_has(log, "Updated toolbox (from Zevra) to"); })) << test_read_file(log);
    // Clicked, the toast opens the Updates list.
    int tx = 0, ty = 0;
    ASSERT_TRUE(wait_for([&] { return success_toast(&tx, &ty); })) << "no success toast";
    EXPECT_FALSE(log_has(log, "Check now"));
    ASSERT_TRUE(client_road::click(x->name(), dir->path, tx + 120, ty + 10));
    ASSERT_TRUE(wait_for([] { return log_has(log, "Check now"); })) << test_read_file(log);
    ASSERT_TRUE(wait_for([] {
        return history().find("\tdiagnostics\tDiagnostics\tfailed\tinternet\tDiagnostics not installed: download failed: "
                              "the file is damaged") != std::string::npos;
    })) << history();
    EXPECT_FALSE(std::filesystem::exists(dir->path + "/data/client_data/applets/diagnostics"));
    const std::string store = test_read_file(dir->path + "/data/client_data/applets.json");
    EXPECT_NE(store.find("\"toolbox\": {\"version\": 2"), std::string::npos) << store;
}

}  // namespace applets_install_road_test
