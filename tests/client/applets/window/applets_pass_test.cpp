// The shipped-applet pass without a station: installed copies of applets the client ships at the
// same version or newer are removed so the shipped ones run, one toast naming them all and leading
// to the Updates list, each logged as gone back to the shipped one; a copy newer than the shipped
// one stays. With a station signed in (our fake daemon) and the internet list offering a newer
// shipped applet, the pass starts its download; the same version is not tried again within the
// hour, a newer one is at once, and the same one again after the hour.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/applets/host/applet_host.h"
#include "client/applets/window/applet_windows.h"
#include "client/applets/window/applets_manager.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/client_clock.h"
#include "client/desktop/vdesktop.h"
#include "client/repository/applet_cat.h"
#include "client/repository/applet_repo.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/zvd_fetch.h"
#include "client/models/updates_log.h"
#include "client/toolkit/vui_toast.h"
#include "common/payloads/applet_pkg.h"
#include "common/payloads/crypto_keyring.h"
#include "common/text.h"
#include "tests/client/applets/applet_fixture.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"

namespace applets_pass_test {

namespace {

struct toast {
    std::string text, nav;
};
std::vector<toast> g_toasts;
void *keep_toast(void *, int, const char *text, const char *nav, int) {
    g_toasts.push_back({text, nav});
    return nullptr;
}

// Installs a one-file package of the name at the version into the store as an update of the
// shipped applet; true when the store took it.
bool install(applet_repo *r, const std::string &name, int version) {
    const std::string main = "applet.title = \"" + name + " " + std::to_string(version) + "\"\n";
    const applet_pkg_input f {"main.lua", reinterpret_cast<const uint8_t *>(main.data()), main.size()};
    size_t len = 0;
    char msg[300];
    uint8_t *pkg = applet_pkg_pack(name.c_str(), &f, 1, &len, msg, sizeof msg);
    if (!pkg) return false;
    applet_cat_row row {};
    std::snprintf(row.name, sizeof row.name, "%s", name.c_str());
    row.version = version;
    row.bytes = int64_t(len);
    row.builtin = true;
    map_packs_sha256_hex(pkg, len, row.sha256);
    const bool ok = applet_cat_row_check(&row, false);
    const applet_install_opts opts {false, true, true, APPLET_API_LEVEL, nullptr, APPLET_FROM_STATION};
    const bool done = ok && applet_repo_install(r, pkg, len, &row, &opts, msg, sizeof msg);
    std::free(pkg);
    return done;
}

}  // namespace

TEST(AppletsPass, CopiesTheClientShipsAtTheSameVersionOrNewerGoBackToTheShippedOnes) {
    client_clock_install();
    vui_toast_reset();
    applets_reset();
    g_toasts.clear();
    vui_toast_sink_set(keep_toast, nullptr);
    AppletTree t;
    for (const char *name : {"chat", "diagnostics", "toolbox"}) {
        std::string title = name;
        title[0] = char(title[0] - 'a' + 'A');
        AppletTree::put(t.shipped, name, "applet.title = \"" + title + "\"\n");
    }
    // The program folder holds the shipped applets and the catalogue of their versions.
    const std::string prog = t.tmp.path + "/prog";
    for (const std::string &d : {prog, prog + "/resources", prog + "/resources/catalog"}) mkdir(d.c_str(), 0755);
    ASSERT_EQ(symlink(t.shipped.c_str(), (prog + "/resources/applets").c_str()), 0);
    std::string rows;
    for (const auto &[name, version] : std::vector<std::pair<std::string, int>> {{"chat", 1}, {"diagnostics", 3}, {"toolbox", 3}})
        rows += std::string(rows.empty() ? "" : ",") + "{\"name\":\"" + name + "\",\"version\":" + std::to_string(version) +
                ",\"author\":\"Zevra\",\"bytes\":100,\"sha256\":\"" + std::string(64, 'a') + "\"}";
    test_write_file(prog + "/resources/catalog/applets.json",
                    "{\"format\":1,\"generated_unix\":1798416000,\"applets\":[" + rows + "]}");
    // Installed over them: chat at the shipped version, toolbox older, diagnostics newer.
    {
        const std::string own = t.data + "/applets";
        mkdir(own.c_str(), 0755);
        applet_repo r {};
        applet_repo_open(&r, own.c_str(), (t.data + "/applet_data").c_str(), (t.data + "/applets.json").c_str());
        ASSERT_TRUE(install(&r, "chat", 1));
        ASSERT_TRUE(install(&r, "toolbox", 2));
        ASSERT_TRUE(install(&r, "diagnostics", 4));
    }
    static vdesktop d;
    vdesktop_init(&d);
    applets_setup s {prog.c_str(), t.data.c_str(), test_clock};
    g_test_now = 100.0;
    applets_register_all(&d, &s);
    updates_log_open(updates_log(), (t.data + "/updates_log.txt").c_str());
    // The pass runs again when the internet list changed (the window's state lives for the process).
    dist_kind_applets()->state->inet.changes++;
    applets_frame(nullptr, 100.0);

    ASSERT_EQ(g_toasts.size(), 1u);
    EXPECT_EQ(g_toasts[0].text,
              "Chat, Toolbox: this Zevra came with the same versions or newer, so they run as the ones that came with it.");
    EXPECT_EQ(g_toasts[0].nav, "updates");
    EXPECT_FALSE(std::filesystem::exists(t.data + "/applets/chat"));
    EXPECT_FALSE(std::filesystem::exists(t.data + "/applets/toolbox"));
    EXPECT_TRUE(std::filesystem::exists(t.data + "/applets/diagnostics/main.lua"));
    for (const char *name : {"chat", "toolbox"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(applet_find(name), nullptr);
        EXPECT_TRUE(applet_shipped(applet_find(name)));
    }
    EXPECT_FALSE(applet_shipped(applet_find("diagnostics")));
    const std::string store = test_read_file(t.data + "/applets.json");
    EXPECT_EQ(store.find("\"chat\""), std::string::npos) << store;
    EXPECT_EQ(store.find("\"toolbox\""), std::string::npos) << store;
    EXPECT_NE(store.find("\"diagnostics\": {\"version\": 4"), std::string::npos) << store;
    ASSERT_EQ(updates_log()->count, 2);
    for (int i = 0; i < 2; i++) {
        const updates_log_entry &e = updates_log()->entries[i];
        EXPECT_STREQ(e.result, "back_to_shipped");
        EXPECT_STREQ(e.source, "bundled");
        EXPECT_STREQ(e.message, "This Zevra came with the same version or a newer one, so that one runs.");
    }
    // A second pass finds nothing more to do.
    g_test_now = 200.0;
    dist_kind_applets()->state->inet.changes++;
    applets_frame(nullptr, 200.0);
    EXPECT_EQ(g_toasts.size(), 1u);

    vui_toast_sink_set(nullptr, nullptr);
    applet_host_shutdown();
    applets_reset();
}

namespace {

// The station's internet list as the fetch engine keeps it after an automatic refresh: one row,
// the shipped toolbox at the version, marked as a newer shipped applet.
void list_offers_toolbox(int version) {
    zv_dist_state *st = dist_kind_applets()->state;
    st->list_busy = false;
    zv_dist_inet &in = st->inet;
    in.have = in.source_on = in.automatic = true;
    in.station_copy = false;
    text_copy(in.list_state, sizeof in.list_state, "ready");
    text_copy(in.list_url, sizeof in.list_url, "http://127.0.0.1:9/cat/manifest.json");
    in.cat = applet_cat {};
    applet_cat_row &r = in.cat.rows[0];
    text_copy(r.name, sizeof r.name, "toolbox");
    r.version = version;
    r.bytes = 100;
    r.builtin = true;
    text_copy(r.sha256, sizeof r.sha256, std::string(64, 'b').c_str());
    in.cat.count = 1;
    in.changes++;
}

}  // namespace

TEST(AppletsPass, AFailedVersionWaitsAnHourANewerOneGoesAtOnce) {
    client_clock_install();
    vui_toast_reset();
    applets_reset();
    client_state *cs = client_state_create();
    ASSERT_NE(cs, nullptr);
    zevra_client_set_wake_cb(cs->link, client_wake_cb);
    FakeDaemon fake;
    ASSERT_TRUE(client_sign_in(cs, fake, 5));
    AppletTree t;
    AppletTree::put(t.shipped, "toolbox", "applet.title = \"Toolbox\"\n");
    const std::string prog = t.tmp.path + "/prog";
    for (const std::string &d : {prog, prog + "/resources", prog + "/resources/catalog"}) mkdir(d.c_str(), 0755);
    ASSERT_EQ(symlink(t.shipped.c_str(), (prog + "/resources/applets").c_str()), 0);
    test_write_file(prog + "/resources/catalog/applets.json",
                    "{\"format\":1,\"generated_unix\":1798416000,\"applets\":[{\"name\":\"toolbox\",\"version\":1,"
                    "\"bytes\":100,\"sha256\":\"" + std::string(64, 'a') + "\"}]}");
    static vdesktop d;
    vdesktop_init(&d);
    applets_setup s {prog.c_str(), t.data.c_str(), test_clock};
    applets_register_all(&d, &s);
    updates_log_open(updates_log(), (t.data + "/updates_log.txt").c_str());
    // The pass keeps its tries for the life of the process: each run of this test starts later.
    static double base = 0;
    base += 100000;
    const zv_dist_kind *k = dist_kind_applets();
    auto frame = [&](double at) {
        g_test_now = at;
        applets_net_frame(cs, at);
        return std::string(zvd_fetch_current(k));
    };
    // Each download started is dropped, as a failed one leaves nothing running.
    auto drop = [&](int version) {
        zvd_fetch_reset(k);
        list_offers_toolbox(version);
    };

    list_offers_toolbox(2);
    EXPECT_EQ(frame(base), "toolbox") << "a newer shipped applet is fetched by itself";
    drop(2);
    EXPECT_EQ(frame(base + 100), "") << "the same version again within the hour";
    drop(3);
    EXPECT_EQ(frame(base + 200), "toolbox") << "a newer version at once";
    drop(3);
    EXPECT_EQ(frame(base + 200 + 3599), "");
    drop(3);
    EXPECT_EQ(frame(base + 200 + 3601), "toolbox") << "the same version after the hour";
    zvd_fetch_reset(k);

    applet_host_shutdown();
    applets_reset();
    client_state_destroy(cs);
}

// Who counts as the project's: an installed copy only while it came through the station, names
// the project or no author, is untouched, and its package is the one the internet list gives the
// project; a package that came by mail never counts, whatever it names.
TEST(AppletsPass, AnInstalledCopyCountsAsZevrasOnlyWhenItsPackageIsTheProjectsListedOne) {
    client_clock_install();
    vui_toast_reset();
    applets_reset();
    AppletTree t;
    AppletTree::put(t.shipped, "toolbox", "applet.title = \"Toolbox\"\n");
    const std::string prog = t.tmp.path + "/prog";
    for (const std::string &d : {prog, prog + "/resources"}) mkdir(d.c_str(), 0755);
    ASSERT_EQ(symlink(t.shipped.c_str(), (prog + "/resources/applets").c_str()), 0);
    static vdesktop d;
    vdesktop_init(&d);
    applets_setup s {prog.c_str(), t.data.c_str(), test_clock};
    g_test_now = 1000.0;
    applets_register_all(&d, &s);
    updates_log_open(updates_log(), (t.data + "/updates_log.txt").c_str());
    const std::string main = "applet.title = \"Weather\"\n";
    const applet_pkg_input f {"main.lua", reinterpret_cast<const uint8_t *>(main.data()), main.size()};
    size_t len = 0;
    char msg[300];
    uint8_t *pkg = applet_pkg_pack("wx-panel", &f, 1, &len, msg, sizeof msg);
    ASSERT_NE(pkg, nullptr) << msg;
    char sha[65];
    map_packs_sha256_hex(pkg, len, sha);
    struct cas {
        const char *what, *installed_author;
        int32_t source;
        const char *listed_author;
        bool listed_same, edit, counts;
    };
    const cas cases[] = {
        {"no author, the project's listed package", "", APPLET_FROM_STATION, "Zevra", true, false, true},
        {"the project named, its listed package", "Zevra", APPLET_FROM_STATION, "Zevra", true, false, true},
        {"the project named, another package listed", "Zevra", APPLET_FROM_STATION, "Zevra", false, false, false},
        {"listed under another author", "", APPLET_FROM_STATION, "N0AAA", true, false, false},
        {"another author installed", "N0AAA", APPLET_FROM_STATION, "Zevra", true, false, false},
        {"came by mail", "Zevra", APPLET_FROM_MAIL, "Zevra", true, false, false},
        {"edited since", "", APPLET_FROM_STATION, "Zevra", true, true, false},
    };
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        applet_cat_row row {};
        text_copy(row.name, sizeof row.name, "wx-panel");
        row.version = 1;
        row.bytes = int64_t(len);
        text_copy(row.sha256, sizeof row.sha256, sha);
        text_copy(row.author, sizeof row.author, c.installed_author);
        ASSERT_TRUE(applet_cat_row_check(&row, false));
        const applet_install_opts opts {true, false, false, APPLET_API_LEVEL, nullptr, c.source};
        ASSERT_TRUE(applet_repo_install(applets_manager_store(), pkg, len, &row, &opts, msg, sizeof msg)) << msg;
        if (c.edit) test_write_file(t.data + "/applets/wx-panel/main.lua", main + "-- mine\n");
        applets_rescan_and_register();
        zv_dist_inet &in = dist_kind_applets()->state->inet;
        in = zv_dist_inet {};
        in.have = in.source_on = true;
        text_copy(in.list_state, sizeof in.list_state, "ready");
        in.cat.rows[0] = row;
        text_copy(in.cat.rows[0].author, sizeof in.cat.rows[0].author, c.listed_author);
        if (!c.listed_same) text_copy(in.cat.rows[0].sha256, sizeof in.cat.rows[0].sha256, std::string(64, 'c').c_str());
        in.cat.count = 1;
        g_test_now += 3;  // past the judge's two seconds
        const applet_rec *a = applet_find("wx-panel");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(applet_from_zevra(a), c.counts);
    }
    std::free(pkg);
    zvd_fetch_reset(dist_kind_applets());
    applet_host_shutdown();
    applets_reset();
}

// The catalogue the build ships lists every applet it ships, and only those.
TEST(AppletsPass, TheShippedCatalogueListsEveryShippedApplet) {
    auto cat = std::make_unique<applet_cat>();
    ASSERT_TRUE(applet_cat_load_file(ZEVRA_SOURCE_DIR "/client/resources/catalog/applets.json", false, cat.get()));
    std::vector<std::string> listed, shipped;
    for (int i = 0; i < cat->count; i++) listed.push_back(cat->rows[i].name);
    for (const auto &e : std::filesystem::directory_iterator(ZEVRA_SOURCE_DIR "/client/resources/applets"))
        if (std::filesystem::exists(e.path() / "main.lua")) shipped.push_back(e.path().filename().string());
    std::sort(listed.begin(), listed.end());
    std::sort(shipped.begin(), shipped.end());
    EXPECT_EQ(listed, shipped);
}

}  // namespace applets_pass_test
