// Navigation tags: the window each tag opens and what that window is asked to show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/messages_model.h"
#include "client/models/models.h"
#include "client/models/nav_model.h"
#include "client/models/station_clock.h"
#include "client/desk.h"
#include "client/desktop/vdesktop.h"
#include "client/nav.h"
#include "tests/client/applets/applet_fixture.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace nav_test {

namespace {

// Shared by the tests of this file and never emptied between them, so a test that reads it must
// clear it first.
std::vector<std::string> g_toasts;
void on_toast(client_state *, int, const char *tag, const char *text) { g_toasts.push_back(std::string(tag) + "|" + text); }

// Every row gets a new client state, so a window or focus left by an earlier tag cannot make a
// later row pass.
TEST(Navigation, TagsOpenTheirWindowsWithTheirDetail) {
    TestTempDir dir("zevra-nav");
    // Set before the models are created, so that what they look up under this variable is in the
    // temporary folder and not in the user's own data.
    setenv("ZEVRA_DATA_DIR", dir.path.c_str(), 1);
    client_clock_install();
    client_seams s{};
    s.toast = on_toast;
    client_seams_install(nullptr);  // the test's own table replaces any other
    client_seams_install(&s);
    // In the focus columns -1 stands for no tab and no incident, and "" for no detail.
    struct Case {
        const char *tag;
        const char *window;  // the open request ("" none)
        int tab;
        const char *detail;
        int inc_a, inc_b;
    };
    // A detail the window does not know is dropped and the window still opens: "station:other"
    // falls to tab 0 and "messages:bogus" shows no detail. An incident needs both its numbers, so
    // "emergency:inc=3" acts like plain "emergency". Some tags lead to a window of another name,
    // as "spectrum" does to the waterfall and "settings:mappacks" to the map.
    const Case cases[] = {
        {.tag = "station:txq", .window = "station", .tab = 1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "station:queue", .window = "station", .tab = 1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "station:other", .window = "station", .tab = 0, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "emergency:inc=3,7", .window = "emergency", .tab = 1, .detail = "", .inc_a = 3, .inc_b = 7},
        {.tag = "emergency:inc=3", .window = "emergency", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "emergency", .window = "emergency", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "emergency:declare", .window = "emergency", .tab = 0, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "messages:drafts", .window = "messages", .tab = -1, .detail = "drafts", .inc_a = -1, .inc_b = -1},
        {.tag = "messages:bogus", .window = "messages", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "messages:chat", .window = "lua-chat", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "stations:friends", .window = "stations", .tab = 2, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "internet:sources", .window = "tracked_data", .tab = 1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "spectrum", .window = "waterfall", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "map_objects", .window = "map", .tab = -1, .detail = "objects", .inc_a = -1, .inc_b = -1},
        {.tag = "settings:mappacks", .window = "map", .tab = -1, .detail = "maps", .inc_a = -1, .inc_b = -1},
        {.tag = "settings:levels", .window = "settings", .tab = -1, .detail = "levels", .inc_a = -1, .inc_b = -1},
        {.tag = "rig", .window = "settings", .tab = -1, .detail = "rig", .inc_a = -1, .inc_b = -1},
        {.tag = "updates", .window = "lua-updates", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "connect", .window = "connect", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "android_welcome", .window = "", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "station_clock", .window = "", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "no_such_window", .window = "", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
        {.tag = "", .window = "", .tab = -1, .detail = "", .inc_a = -1, .inc_b = -1},
    };
    for (const Case &c : cases) {
        client_state *cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        client_navigate(cs, c.tag);
        EXPECT_STREQ(cs->nav->open_request, c.window) << c.tag;
        // This one tag opens a dialog kept in the clock model instead of asking for a window; the
        // comparison also proves that no other tag in the table opens it.
        EXPECT_EQ(cs->clock->dialog_open, std::string(c.tag) == "station_clock") << c.tag;
        // The focus is compared only where a window other than an applet's or "connect" was asked
        // for. In the remaining rows, such as "messages:chat", the tab, detail and incident
        // columns are not checked.
        if (c.window[0] && std::string(c.window).rfind("lua-", 0) != 0 && std::string(c.window) != "connect") {
            EXPECT_EQ(cs->nav->focus.tab, c.tab) << c.tag;
            EXPECT_STREQ(cs->nav->focus.detail, c.detail) << c.tag;
            EXPECT_EQ(cs->nav->focus.incident[0], c.inc_a) << c.tag;
            EXPECT_EQ(cs->nav->focus.incident[1], c.inc_b) << c.tag;
        }
        // The models are reached through the client state, so they have to go before it does.
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
    // The table is a local of this test, so it is taken out before it goes out of scope.
    client_seams_install(nullptr);
}

TEST(Navigation, MapPointsAndLongTags) {
    TestTempDir dir("zevra-nav");
    setenv("ZEVRA_DATA_DIR", dir.path.c_str(), 1);
    client_clock_install();
    client_seams_install(nullptr);
    // The coordinates of a row that moves nothing keep their zeros and are not compared.
    struct Case {
        const char *tag;
        bool moves;
        double lat = 0, lon = 0, span = 0;
    };
    // The tag holds latitude, longitude and an optional span in km. A missing or negative span
    // becomes 0 without spoiling the point. A latitude of 95, a longitude of 181, a lone number or
    // plain letters give no point at all.
    const Case cases[] = {
        {.tag = "map:39.74,-75.55,10", .moves = true, .lat = 39.74, .lon = -75.55, .span = 10},
        {.tag = "map:39.74,-75.55,-3", .moves = true, .lat = 39.74, .lon = -75.55, .span = 0},
        {.tag = "map:39.74,-75.55", .moves = true, .lat = 39.74, .lon = -75.55, .span = 0},
        {.tag = "map:95,10", .moves = false},
        {.tag = "map:10,181", .moves = false},
        {.tag = "map:39.74", .moves = false},
        {.tag = "map:abc", .moves = false},
    };
    for (const Case &c : cases) {
        client_state *cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        client_navigate(cs, c.tag);
        // The map opens even when its point is refused.
        EXPECT_STREQ(cs->nav->open_request, "map") << c.tag;
        // A token other than 0 marks that a point was set; on a new state it is still 0.
        EXPECT_EQ(cs->nav->map_point.token != 0, c.moves) << c.tag;
        if (c.moves) {
            EXPECT_DOUBLE_EQ(cs->nav->map_point.lat, c.lat) << c.tag;
            EXPECT_DOUBLE_EQ(cs->nav->map_point.lon, c.lon) << c.tag;
            EXPECT_DOUBLE_EQ(cs->nav->map_point.span_km, c.span) << c.tag;
        }
        client_models_destroy(cs);
        client_state_destroy(cs);
    }

    // A tag of 40 characters is cut to its first 31 before it is looked up; so is an argument.
    client_state *cs = client_state_create();
    client_models_create(cs);
    // This must be the first tag on this state: it expects an empty request, and the tags after it
    // leave one behind.
    client_navigate(cs, ("connect" + std::string(33, 'x')).c_str());
    EXPECT_STREQ(cs->nav->open_request, "");  // "connectxxx..." (31) is no known id
    const std::string page(40, 'p');
    // The argument has its own limit of 31. Were the whole tag cut to 31 first, the 9 characters
    // of "settings:" would leave only 22 of the page name.
    client_navigate(cs, ("settings:" + page).c_str());
    EXPECT_STREQ(cs->nav->open_request, "settings");
    EXPECT_EQ(std::string(cs->nav->focus.detail), page.substr(0, 31));
    // The sender's callsign is put in capitals and waits in the messages model, while the window
    // is sent to its inbox.
    client_navigate(cs, "messages:from=n0call");
    EXPECT_STREQ(cs->nav->open_request, "messages");
    EXPECT_STREQ(cs->nav->focus.detail, "inbox");
    EXPECT_STREQ(cs->messages->pending_from, "N0CALL");
    // The wait for that sender has an end, which must still lie ahead.
    EXPECT_GT(cs->messages->pending_from_deadline_ms, client_clock_now());
    client_models_destroy(cs);
    client_state_destroy(cs);
}

TEST(Navigation, AMissingDiagnosticsAppletSaysSo) {
    TestTempDir dir("zevra-nav");
    setenv("ZEVRA_DATA_DIR", dir.path.c_str(), 1);
    client_seams s{};
    s.toast = on_toast;
    client_seams_install(nullptr);  // the test's own table replaces any other
    client_seams_install(&s);
    // Toasts caught by an earlier test would upset the count below.
    g_toasts.clear();
    client_state *cs = client_state_create();
    client_models_create(cs);
    // This test sets up no applets, so the tag has nothing to open; it falls back to the Applets
    // window and explains itself in one toast.
    client_navigate(cs, "diagnostics:audio");
    EXPECT_STREQ(cs->nav->open_request, "applets");
    ASSERT_EQ(g_toasts.size(), 1u);
    EXPECT_EQ(g_toasts[0], "applets|Diagnostics is not on this client: the Applets window puts it back.");
    client_models_destroy(cs);
    client_state_destroy(cs);
    client_seams_install(nullptr);
}

void draw_nothing(vd_window *, client_state *, Rectangle) {}

// The first text argument queued for an applet's opening since it held `before` sets
// ("name|argument|text"), "" when none.
std::string handed(const char *name, int before) {
    const applet_rec *a = applet_find(name);
    // The count of sets only has to pass the earlier one for something to be new, and the newest
    // set sits one below the count: from 0 to 1, it is at index 0. A set without arguments counts
    // as nothing, so its first slot is not read.
    if (!a || a->queued_sets <= before || a->open_queue[a->queued_sets - 1].count < 1) return "";
    const applet_open_arg &arg = a->open_queue[a->queued_sets - 1].args[0];
    return std::string(name) + "|" + arg.name + "|" + arg.text;
}

// Tags that name an applet: the chat and diagnostics applets open on their argument, and
// "applet:NAME" opens that applet's window when it has one.
TEST(Navigation, AppletTagsHandTheirArgumentToTheApplet) {
    TestTempDir dir("zevra-nav");
    setenv("ZEVRA_DATA_DIR", dir.path.c_str(), 1);
    client_clock_install();
    client_seams s{};
    s.toast = on_toast;
    client_seams_install(nullptr);  // the test's own table replaces any other
    client_seams_install(&s);
    AppletTree tree;
    for (const char *name : {"chat", "diagnostics", "demo"}) AppletTree::put(tree.shipped, name, "");
    host_over(tree);
    // Static, because the desktop is given their addresses and this test never takes them off
    // again.
    static vcomponent diag{}, demo{};
    // An applet's window is known by "lua-" and the applet's name, which is how "applet:demo"
    // finds its own.
    diag.id = "lua-diagnostics";
    diag.draw = draw_nothing;
    demo.id = "lua-demo";
    demo.draw = draw_nothing;
    vdesktop_register_component(client_desktop(), &diag);
    vdesktop_register_component(client_desktop(), &demo);
    client_state *cs = client_state_create();
    client_models_create(cs);
    struct Case {
        const char *tag, *window, *handed;
    };
    // A tag without an argument opens the window and hands nothing over. After "applet:NAME:" the
    // rest reaches the applet as notify_key. An unknown applet opens nothing.
    const Case cases[] = {
        {"chat:N0BBB", "lua-chat", "chat|to|N0BBB"},
        {"diagnostics:audio", "lua-diagnostics", "diagnostics|tab|audio"},
        {"diagnostics", "lua-diagnostics", ""},
        {"applet:demo", "lua-demo", ""},
        {"applet:demo:k7", "lua-demo", "demo|notify_key|k7"},
        {"applet:nosuch", "", ""},
    };
    for (const Case &c : cases) {
        g_toasts.clear();
        // One client state serves the whole table here, so the last request is cleared first;
        // otherwise the "applet:nosuch" row would still see "lua-demo".
        nav_model_opened(cs->nav);
        const char *const names[3] = {"chat", "diagnostics", "demo"};
        int before[3];
        // Sets handed over by earlier rows may still be counted, so the counts are noted before
        // the tag is followed. Without this, plain "diagnostics" could be credited with the
        // "audio" of the row before.
        for (int i = 0; i < 3; i++) before[i] = applet_find(names[i]) ? applet_find(names[i])->queued_sets : 0;
        client_navigate(cs, c.tag);
        EXPECT_STREQ(cs->nav->open_request, c.window) << c.tag;
        std::string got;
        // All three applets are looked at, so an argument given to the wrong one shows up under
        // that one's name.
        for (int i = 0; i < 3; i++)
            if (got.empty()) got = handed(names[i], before[i]);
        EXPECT_EQ(got, c.handed) << c.tag;
        // Even the unknown applet is passed over without a toast, unlike a missing diagnostics
        // applet.
        EXPECT_TRUE(g_toasts.empty()) << c.tag;
    }
    client_models_destroy(cs);
    client_state_destroy(cs);
    applet_host_shutdown();
    client_seams_install(nullptr);
}

}  // namespace

namespace {

// A map pick: asked with a new token and the map opened; answered once; a newer ask makes an
// older token's answer count for nothing; taken, nothing is pending.
TEST(NavPick, AskAnswerAndTake) {
    // The nav model works without a client state here, and the pointer's deleter frees it however
    // the test ends.
    std::unique_ptr<cs_nav, void (*)(cs_nav *)> m(nav_model_create(), nav_model_destroy);
    const uint32_t first = nav_model_ask_pick(m.get(), "Compose", "click the center of the broadcast area");
    EXPECT_NE(first, 0u);
    EXPECT_STREQ(m->open_request, "map");
    EXPECT_TRUE(nav_model_pick_pending(m.get()));
    // Asked while the first is still pending, so it takes over both the token and the title.
    const uint32_t second = nav_model_ask_pick(m.get(), "Emergency", "click your position");
    EXPECT_NE(second, first);
    EXPECT_STREQ(m->map_pick.title, "Emergency");
    nav_model_answer_pick(m.get(), 1, 48.2, 16.4);
    // Answered is no longer pending, but the answer and its position stay readable until the pick
    // is marked done.
    EXPECT_FALSE(nav_model_pick_pending(m.get()));
    EXPECT_EQ(nav_model_pick_answer(m.get(), first), 0) << "the older ask was replaced";
    EXPECT_EQ(nav_model_pick_answer(m.get(), second), 1);
    EXPECT_DOUBLE_EQ(m->map_pick.lat, 48.2);
    // This late answer differs in its code and its place, so had it been taken the next line would
    // read 2.
    nav_model_answer_pick(m.get(), 2, 0, 0);
    EXPECT_EQ(nav_model_pick_answer(m.get(), second), 1) << "an answered pick is answered once";
    nav_model_pick_done(m.get());
    EXPECT_FALSE(nav_model_pick_pending(m.get()));
    // Once done, even the right token reads 0, the same as a token that was replaced.
    EXPECT_EQ(nav_model_pick_answer(m.get(), second), 0);
}

}  // namespace

}  // namespace nav_test
