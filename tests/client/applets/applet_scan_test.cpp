// Finding applets in real folders: the name rule, the full table, own folders over shipped ones,
// and the start refusals of applet.needs and applet.asks.
#include <gtest/gtest.h>

#include <string>

#include "client/applets/host/applet_host.h"
#include "tests/client/applets/applet_fixture.h"

// The folders all get the same main.lua, so the name alone decides. con, aux, com1 and lpt9 are
// device names on Windows, and Aux.lua and lpt9.x show that neither case nor an extension makes
// them acceptable; com10 is not such a name. The last two long rows sit on the length limit: 27
// characters pass, 28 do not.
TEST(AppletScan, FolderNamesFollowTheNameRule) {
    AppletTree t;
    struct row {
        const char *name;
        bool applet;
    };
    const row rows[] = {{"a", true},       {"com10", true},  {"con", false},
                        {"Aux.lua", false}, {"com1", false},  {"lpt9.x", false},
                        {".dot", false},    {"abcdefghijklmnopqrstuvwxyz1", true},
                        {"abcdefghijklmnopqrstuvwxyz12", false}};
    for (const row &r : rows) AppletTree::put(t.shipped, r.name, "applet.title = 'x'\n");
    host_over(t);
    for (const row &r : rows) {
        // The scan and applet_name_ok must agree on each row, or a name could pass one check and
        // fail the other.
        EXPECT_EQ(applet_find(r.name) != nullptr, r.applet) << r.name;
        EXPECT_EQ(applet_name_ok(r.name), r.applet) << r.name;
    }
    // A folder without a plain main.lua is no applet.
    mkdir((t.shipped + "/empty").c_str(), 0755);
    mkdir((t.shipped + "/dirmain").c_str(), 0755);
    mkdir((t.shipped + "/dirmain/main.lua").c_str(), 0755);
    // These folders were made after host_over scanned, so it takes a second scan to meet them at
    // all; without it the checks below would pass without testing anything.
    applet_host_rescan();
    EXPECT_EQ(applet_find("empty"), nullptr);
    EXPECT_EQ(applet_find("dirmain"), nullptr);
    applet_host_shutdown();
}

TEST(AppletScan, TheFortyFirstNewNameEndsTheScan) {
    AppletTree t;
    for (int i = 0; i < 41; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "a%02d", i);
        AppletTree::put(t.shipped, name, "");
    }
    AppletTree::put(t.user, "a05", "");  // a known name still gets its own folder
    AppletTree::put(t.user, "b", "");
    host_over(t);
    // The 41 shipped names fill the 40 places with a00 to a39; a40 is left out, and so is b, which
    // would be new as well. a05 takes no new place, so its own folder still replaces the shipped
    // one.
    EXPECT_EQ(applet_count(), 40);
    EXPECT_NE(applet_find("a39"), nullptr);
    EXPECT_EQ(applet_find("a40"), nullptr);
    EXPECT_EQ(applet_find("b"), nullptr);
    ASSERT_NE(applet_find("a05"), nullptr);
    EXPECT_EQ(std::string(applet_dir(applet_find("a05"))), t.user + "/a05");
    applet_host_shutdown();
}

TEST(AppletScan, AnOwnFolderOfAShippedNameRunsInstead) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo", "applet.title = 'Shipped'\nprint('shipped copy')\n");
    AppletTree::put(t.user, "demo", "applet.title = 'Mine'\nprint('own copy')\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(applet_count(), 1);
    EXPECT_TRUE(applet_has_shipped(a));
    EXPECT_FALSE(applet_shipped(a));
    EXPECT_STREQ(applet_title(a), "Mine");
    ASSERT_TRUE(applet_start(a));
    // The log holds this one line, so the shipped main.lua did not run as well.
    EXPECT_STREQ(applet_log(a), "own copy");
    EXPECT_EQ(std::string(applet_main(a)), t.user + "/demo/main.lua");
    applet_host_shutdown();
}

TEST(AppletScan, StartRefusalsOfNeedsAndAsks) {
    struct row {
        const char *main_lua;
        bool starts;
        const char *error;
    };
    // The client's API is 5, so 6 is refused and 5 starts. A needs value that is not a number is
    // passed over, but one unknown word in asks stops the start, even beside a known one.
    const row rows[] = {
        {"applet.needs = 6\n", false, "this applet needs a newer Zevra: it asks for applet API 6, this client has 5"},
        {"applet.needs = 5\n", true, ""},
        {"-- applet.needs = 9 (not at a line start)\n", true, ""},
        {"applet.needs = \"later\"\n", true, ""},
        {"applet.asks = {\"background\", \"sound\"}\n", false,
         "applet.asks holds \"sound\"; the words it knows are: background, station_chat, rig_control"},
        {"applet.asks = {\"background\", \"rig_control\"}\n", true, ""},
    };
    for (const row &r : rows) {
        AppletTree t;
        AppletTree::put(t.user, "demo", r.main_lua);
        host_over(t);
        applet_rec *a = applet_find("demo");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(applet_start(a), r.starts) << r.main_lua;
        EXPECT_EQ(applet_run(a), r.starts ? APPLET_RUNNING : APPLET_FAILED) << r.main_lua;
        EXPECT_STREQ(applet_error(a), r.error) << r.main_lua;
        applet_host_shutdown();
    }
}

TEST(AppletScan, TextSettingsAreReadWithoutRunning) {
    AppletTree t;
    AppletTree::put(t.user, "demo",
                    "-- applet.title = \"From a comment\"\n"
                    "applet.menu = 'Games'\n"
                    "applet.asks = { \"rig_control\", 'oops' }\n"
                    "error('never runs')\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_NE(a, nullptr);
    // The title is taken from a commented line, unlike applet.needs, which counts only at a line
    // start.
    EXPECT_STREQ(applet_title(a), "From a comment");
    EXPECT_STREQ(applet_menu(a), "Games");
    // Reading the text drops the unknown word and keeps the bit of the known one; the refusal of
    // unknown words comes at applet_start, which is not called here.
    EXPECT_EQ(applet_asks(a), static_cast<uint32_t>(APPLET_ASK_RIG_CONTROL));
    EXPECT_EQ(applet_run(a), APPLET_STOPPED);
    applet_host_shutdown();
}
