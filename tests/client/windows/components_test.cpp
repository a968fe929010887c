// The catalogue of built-in window kinds and the rows every window shares: the registration order,
// the desktop's limit, the role colours and the inline sign-in row's one shared buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vs_theme.h"
#include "client/windows/components.h"
#include "client/windows/ui_rows.h"

namespace {

const char *const kOrder[26] = {"emergency",    "messages",      "nets",     "forms",       "stations",
                                "map",          "waterfall",     "spectrum", "beacons",     "station",
                                "settings",     "organization",  "notifications", "notepad", "tracked_data",
                                "inet_sources", "help",          "about",    "feedback",    "connect",
                                "filepicker",   "notice",        "first_run", "android_welcome", "emerg_abort",
                                "time"};

void draw_nothing(vd_window *, client_state *, Rectangle) {}

}  // namespace

TEST(Components, RegistersTheTwentySixKindsInOrderAndTheDesktopIgnoresThe97th) {
    static vdesktop d;
    vdesktop_init(&d);
    EXPECT_EQ(components_register_all(&d), 26);
    ASSERT_EQ(d.n_components, 26);
    for (int i = 0; i < 26; i++) EXPECT_STREQ(d.components[i]->id, kOrder[i]) << i;

    const vcomponent *mail = vdesktop_lookup_component(&d, "messages");
    ASSERT_NE(mail, nullptr);
    EXPECT_STREQ(mail->title, "Mail");
    EXPECT_EQ(mail->default_w, 760);
    EXPECT_EQ(mail->default_h, 480);
    // Wide enough for the sort box and "Favorites only" beside the folder tree.
    EXPECT_EQ(mail->min_w, 590);
    EXPECT_EQ(mail->min_h, 380);
    EXPECT_STREQ(mail->menu_group, "Communicate");
    EXPECT_NE(mail->on_close, nullptr);
    EXPECT_NE(mail->status_line, nullptr);
    EXPECT_NE(mail->attn_badge, nullptr);
    // The emergency, net and beacon windows carry the toolkit's icons of their own.
    EXPECT_EQ(vdesktop_lookup_component(&d, "emergency")->icon, &icon_emergency);
    EXPECT_EQ(vdesktop_lookup_component(&d, "nets")->icon, &icon_nets);
    EXPECT_EQ(vdesktop_lookup_component(&d, "beacons")->icon, &icon_beacons);
    const vcomponent *connect = vdesktop_lookup_component(&d, "connect");
    ASSERT_NE(connect, nullptr);
    EXPECT_TRUE(connect->hidden);
    EXPECT_TRUE(connect->keeps_size_on_tablet);
    const vcomponent *first = vdesktop_lookup_component(&d, "first_run");
    EXPECT_TRUE(first->hidden && first->not_saved && first->keeps_size_on_tablet);
    // The Time window: its sizes, a clock icon and one picture a second while idle.
    const vcomponent *time = vdesktop_lookup_component(&d, "time");
    ASSERT_NE(time, nullptr);
    EXPECT_STREQ(time->title, "Time");
    EXPECT_EQ(time->default_w, 560);
    EXPECT_EQ(time->default_h, 620);
    EXPECT_EQ(time->min_w, 340);
    EXPECT_EQ(time->min_h, 300);
    EXPECT_STREQ(time->menu_group, "This station");
    EXPECT_TRUE(time->keeps_size_on_tablet);
    EXPECT_FALSE(time->hidden);
    EXPECT_NE(time->icon, nullptr);
    ASSERT_NE(time->idle_hz, nullptr);
    EXPECT_FLOAT_EQ(time->idle_hz(nullptr, nullptr), 1.0f);

    // The Waterfall in the Radio menu with an idle rate of its own; the hidden Spectrum kind hands
    // over to it and is never saved with the layout.
    const vcomponent *wf = vdesktop_lookup_component(&d, "waterfall");
    ASSERT_NE(wf, nullptr);
    EXPECT_STREQ(wf->title, "Waterfall");
    EXPECT_EQ(std::vector<int>({wf->default_w, wf->default_h, wf->min_w, wf->min_h}),
              (std::vector<int>{640, 360, 360, 160}));
    EXPECT_STREQ(wf->menu_group, "Radio");
    EXPECT_EQ(wf->icon, &icon_waterfall);
    EXPECT_NE(wf->idle_hz, nullptr);
    EXPECT_FALSE(wf->hidden);
    const vcomponent *sp = vdesktop_lookup_component(&d, "spectrum");
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(std::vector<int>({sp->default_w, sp->default_h, sp->min_w, sp->min_h}),
              (std::vector<int>{520, 200, 280, 100}));
    EXPECT_TRUE(sp->hidden && sp->not_saved && sp->keeps_size_on_tablet);
    EXPECT_EQ(sp->icon, &icon_spectrum);

    // Applet windows follow up to the desktop's 96; the 97th is ignored.
    static vcomponent applets[71];
    static char ids[71][16];
    for (int i = 0; i < 71; i++) {
        std::snprintf(ids[i], sizeof ids[i], "applet-%d", i);
        applets[i] = vcomponent{};
        applets[i].id = ids[i];
        applets[i].title = ids[i];
        applets[i].draw = draw_nothing;
    }
    for (int i = 0; i < 70; i++) EXPECT_EQ(vdesktop_register_component(&d, &applets[i]), 26 + i);
    EXPECT_EQ(vdesktop_register_component(&d, &applets[70]), VD_MAX_COMPONENTS);
    EXPECT_EQ(d.n_components, 96);
    EXPECT_EQ(vdesktop_lookup_component(&d, "applet-70"), nullptr);
}

TEST(Components, RoleColoursAsATable) {
    vs_theme_set(0);
    struct row {
        const char *word;
        unsigned char r, g, b;
    };
    const uint32_t dim = vs_theme_cur()->text_dim, text = vs_theme_cur()->text;
    const row rows[] = {
        {"administrator", 16, 64, 160},
        {"technician", 96, 48, 0},
        {"operator", (unsigned char)(text >> 16), (unsigned char)(text >> 8), (unsigned char)text},
        {"", (unsigned char)(dim >> 16), (unsigned char)(dim >> 8), (unsigned char)dim},
        {nullptr, (unsigned char)(dim >> 16), (unsigned char)(dim >> 8), (unsigned char)dim},
    };
    for (const row &r : rows) {
        const Color c = ui_role_color(r.word);
        EXPECT_EQ(c.r, r.r) << (r.word ? r.word : "(null)");
        EXPECT_EQ(c.g, r.g) << (r.word ? r.word : "(null)");
        EXPECT_EQ(c.b, r.b) << (r.word ? r.word : "(null)");
        EXPECT_EQ(c.a, 255);
    }
    EXPECT_NE(dim, text);  // the empty word really reads dim
}

TEST(Components, GateFollowsPostureAndRole) {
    client_state *cs = client_state_create();
    ASSERT_NE(cs, nullptr);
    struct row {
        const char *posture, *role;
        int need, gate;
    };
    const row rows[] = {
        {"solo_split", "", 2, 1},          // an unknown role counts as operator: asks here
        {"solo_split", "operator", 3, 1},  {"solo_split", "technician", 2, 0},
        {"solo", "operator", 3, 0},        // every control is open on a solo station
        {"", "operator", 3, 0},            // and while the posture is not known
        {"org", "operator", 2, 2},         // ask the station's runner
    };
    for (const row &r : rows) {
        std::strcpy(cs->posture, r.posture);
        std::strcpy(cs->role, r.role);
        EXPECT_EQ(ui_gate(cs, r.need), r.gate) << r.posture << " " << r.role << " " << r.need;
    }
    EXPECT_EQ(ui_gate(nullptr, 3), 0);
    EXPECT_EQ(ui_posture(nullptr), 0);
    std::strcpy(cs->posture, "org");
    EXPECT_EQ(ui_posture(cs), 3);
    client_state_destroy(cs);
    EXPECT_STREQ(ui_role_gate_placeholder(2), "technician password");
    EXPECT_STREQ(ui_role_gate_placeholder(3), "administrator password");
}

TEST(Components, TwoGateRowsShareOneBufferZeroedOnTakeAndWipe) {
    ui_role_gate_wipe();
    ui_role_gate_type(101, "secret-one", 0);
    EXPECT_EQ(ui_role_gate_owner(), 101);
    EXPECT_STREQ(ui_role_gate_text(), "secret-one");
    ui_role_gate_type(101, "x", 2);  // typed then two backspaces
    EXPECT_STREQ(ui_role_gate_text(), "secret-on");

    // The second row takes focus: what the first typed is gone, every byte of it.
    ui_role_gate_take(202);
    EXPECT_EQ(ui_role_gate_owner(), 202);
    for (int i = 0; i < UI_GATE_PASSWORD; i++) ASSERT_EQ(ui_role_gate_text()[i], '\0') << i;
    ui_role_gate_type(202, "other", 0);
    EXPECT_STREQ(ui_role_gate_text(), "other");
    // The owner taking it again keeps its text.
    ui_role_gate_take(202);
    EXPECT_STREQ(ui_role_gate_text(), "other");

    // 63 characters at most.
    ui_role_gate_type(202, std::string(100, 'a').c_str(), 0);
    EXPECT_EQ(std::strlen(ui_role_gate_text()), size_t(UI_GATE_PASSWORD - 1));

    ui_role_gate_wipe();
    EXPECT_EQ(ui_role_gate_owner(), 0);
    for (int i = 0; i < UI_GATE_PASSWORD; i++) ASSERT_EQ(ui_role_gate_text()[i], '\0') << i;
}
