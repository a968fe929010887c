// The window manager's record: registering kinds, opening, raising, closing, focusing,
// minimising and maximising windows, each window's own record made and freed with it, their
// cascade places in a real window under an X server of the test's own, and the chrome's pieces
// and hit tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/desktop/vdesktop.h"
#include "client/rl/rl.h"
#include "client/toolkit/vs_style.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace vdesktop_test {

namespace {

int g_hides = 0, g_closes = 0;
bool g_may_close = true;

void draw_nothing(vd_window *, client_state *, Rectangle) {}
void count_hide(vd_window *) { g_hides++; }
void count_close(vd_window *, client_state *) { g_closes++; }
bool ask_close(vd_window *, client_state *) { return g_may_close; }
void no_status(vd_window *, client_state *, char *, int) {}

const char *const k_ids[] = {"k00", "k01", "k02", "k03", "k04", "k05", "k06", "k07", "k08", "k09", "k10", "k11",
                             "k12", "k13", "k14", "k15", "k16", "k17", "k18", "k19", "k20", "k21", "k22", "k23",
                             "k24", "k25", "k26", "k27", "k28", "k29", "k30", "k31", "k32"};

vcomponent g_kinds[33];

void make_kinds() {
    for (int i = 0; i < 33; i++) {
        g_kinds[i] = vcomponent{};
        g_kinds[i].id = k_ids[i];
        g_kinds[i].title = k_ids[i];
        g_kinds[i].draw = draw_nothing;
        g_kinds[i].on_hide = count_hide;
        g_kinds[i].on_close = count_close;
    }
    g_hides = g_closes = 0;
    g_may_close = true;
}

// A kind's record: which kind made it; made and freed counted.
int g_made = 0, g_freed = 0;
struct kind_rec {
    int kind;
};
template <int I>
void *make_rec(client_state *) {
    g_made++;
    return new kind_rec{I};
}
void free_rec(void *r) {
    g_freed++;
    delete static_cast<kind_rec *>(r);
}
int kind_of(const vd_window &w) { return w.record ? static_cast<const kind_rec *>(w.record)->kind : -1; }

void expect_rect(Rectangle got, Rectangle want, const char *what) {
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.width, want.width) << what;
    EXPECT_FLOAT_EQ(got.height, want.height) << what;
}

}  // namespace

TEST(VDesktop, RegistryAndWindowTable) {
    make_kinds();
    static vdesktop d;
    vdesktop_init(&d);
    EXPECT_EQ(d.focus, -1);
    for (int i = 0; i < 33; i++) EXPECT_EQ(vdesktop_register_component(&d, &g_kinds[i]), i);
    EXPECT_EQ(vdesktop_lookup_component(&d, "k05"), &g_kinds[5]);
    EXPECT_EQ(vdesktop_lookup_component(&d, "k5"), nullptr);
    EXPECT_EQ(vdesktop_lookup_component(&d, nullptr), nullptr);
    EXPECT_STREQ(vdesktop_current_id("chat"), "lua-chat");
    EXPECT_STREQ(vdesktop_current_id("messages"), "messages");

    for (int i = 0; i < 32; i++) EXPECT_EQ(vdesktop_open(&d, &g_kinds[i]), i);
    EXPECT_EQ(vdesktop_open(&d, &g_kinds[32]), -1) << "the 33rd window";
    EXPECT_EQ(d.count, 32);
    EXPECT_EQ(vdesktop_open(&d, nullptr), -1);

    // An open kind is raised (and un-minimised) in place.
    vdesktop_minimize(&d, 3);
    int z = d.z_top;
    EXPECT_EQ(vdesktop_open(&d, &g_kinds[3]), 3);
    EXPECT_FALSE(d.windows[3].minimized);
    EXPECT_EQ(d.windows[3].z, z + 1);
    EXPECT_EQ(d.focus, 3);
    EXPECT_EQ(d.count, 32);

    // Closing a middle window that is not focused: the last moves into its slot, focus stays on
    // the same window.
    vdesktop_focus(&d, 10);
    g_closes = g_hides = 0;
    vdesktop_close(&d, 5);
    EXPECT_EQ(d.count, 31);
    EXPECT_EQ(d.windows[5].component, &g_kinds[31]);
    EXPECT_EQ(d.focus, 10);
    EXPECT_EQ(g_hides, 1);
    EXPECT_EQ(g_closes, 0) << "on_close waits for a client state";
    // The moved last window keeps its focus at its new index.
    vdesktop_focus(&d, 30);
    const vcomponent *last = d.windows[30].component;
    vdesktop_close(&d, 7);
    EXPECT_EQ(d.windows[7].component, last);
    EXPECT_EQ(d.focus, 7);
    // Closing the focused window moves focus to window 0.
    vdesktop_close(&d, 7);
    EXPECT_EQ(d.focus, 0);
    vdesktop_close(&d, 99);
    vdesktop_close(&d, -1);
    EXPECT_EQ(d.count, 29);
    while (d.count) vdesktop_close(&d, 0);
    EXPECT_EQ(d.focus, -1);

    // Minimising twice hides once and drops the focus.
    int a = vdesktop_open(&d, &g_kinds[0]);
    g_hides = 0;
    vdesktop_minimize(&d, a);
    vdesktop_minimize(&d, a);
    EXPECT_EQ(g_hides, 1);
    EXPECT_EQ(d.focus, -1);

    // A kind that refuses closing is kept, raised and focused.
    g_kinds[1].may_close = ask_close;
    d.cs = reinterpret_cast<client_state *>(&d);  // only passed through to the kind's callbacks
    int b = vdesktop_open(&d, &g_kinds[1]);
    vdesktop_focus(&d, a);
    g_may_close = false;
    vdesktop_close_by_operator(&d, b);
    EXPECT_EQ(d.count, 2);
    EXPECT_EQ(d.focus, b);
    g_may_close = true;
    g_closes = 0;
    vdesktop_close_by_operator(&d, b);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(g_closes, 1);
    vdesktop_close_component(&d, "k00");
    EXPECT_EQ(d.count, 0);
    d.cs = nullptr;

    vdesktop full;
    vdesktop_init(&full);
    for (int i = 0; i < VD_MAX_COMPONENTS; i++) vdesktop_register_component(&full, &g_kinds[0]);
    EXPECT_EQ(vdesktop_register_component(&full, &g_kinds[1]), VD_MAX_COMPONENTS);
    EXPECT_EQ(full.n_components, VD_MAX_COMPONENTS);
}

// A kind's record is made as its window opens and freed as it closes; it follows its window when
// the last one fills a closed one's place and stays through raising and minimising; a layout keeps
// the record of a kind open before and after it and frees the others'.
TEST(VDesktop, AWindowsRecordIsMadeAndFreedWithIt) {
    make_kinds();
    g_made = g_freed = 0;
    g_kinds[0].make = make_rec<0>;
    g_kinds[1].make = make_rec<1>;
    g_kinds[2].make = make_rec<2>;
    for (int i = 0; i < 3; i++) g_kinds[i].free = free_rec;
    static vdesktop d;
    vdesktop_init(&d);
    for (int i = 0; i < 4; i++) vdesktop_register_component(&d, &g_kinds[i]);
    for (int i = 0; i < 4; i++) ASSERT_EQ(vdesktop_open(&d, &g_kinds[i]), i);
    EXPECT_EQ(g_made, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(kind_of(d.windows[i]), i);
    EXPECT_EQ(d.windows[3].record, nullptr) << "a kind without a record";
    EXPECT_EQ(vdesktop_record(&d, &g_kinds[1]), d.windows[1].record);
    EXPECT_EQ(vdesktop_record(&d, &g_kinds[4]), nullptr) << "not open";
    void *kept = d.windows[1].record;
    EXPECT_EQ(vdesktop_open(&d, &g_kinds[1]), 1) << "raised";
    vdesktop_minimize(&d, 1);
    EXPECT_EQ(d.windows[1].record, kept);
    EXPECT_EQ(g_made, 3);
    vdesktop_close(&d, 0);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(d.windows[0].component, &g_kinds[3]) << "the last window fills the place";
    EXPECT_EQ(d.windows[0].record, nullptr);
    EXPECT_EQ(kind_of(d.windows[1]), 1);
    EXPECT_EQ(kind_of(d.windows[2]), 2);
    void *k2 = d.windows[2].record;
    vdesktop_apply_layout(&d, "{\"windows\":[{\"id\":\"k02\"},{\"id\":\"k00\"}],\"icons\":[]}");
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.windows[0].record, k2) << "open before and after: the same record";
    EXPECT_EQ(kind_of(d.windows[1]), 0);
    EXPECT_EQ(g_made, 4);
    EXPECT_EQ(g_freed, 2) << "k01's record went with its window";
    vdesktop_free_records(&d);
    EXPECT_EQ(g_freed, 4);
    EXPECT_EQ(d.count, 2) << "the windows stay";
    EXPECT_EQ(d.windows[0].record, nullptr);
    for (int i = 0; i < 3; i++) g_kinds[i].make = nullptr, g_kinds[i].free = nullptr;
}

TEST(VDesktop, NoScreenSizeOpensAtTheDefaultSize) {
    make_kinds();
    static vdesktop d;
    vdesktop_init(&d);
    ASSERT_EQ(vs_screen_w(), 0) << "no window in this test";
    int i = vdesktop_open(&d, &g_kinds[0]);
    const int line = vs_line_h(VS_BODY);
    EXPECT_FLOAT_EQ(d.windows[i].rect.width, float(vs_window_grow_w() + 360 * line / 18));
    EXPECT_FLOAT_EQ(d.windows[i].rect.height, float(vs_window_grow_h() + 240 * line / 18));
    g_kinds[1].default_w = 180;
    g_kinds[1].default_h = 90;
    i = vdesktop_open(&d, &g_kinds[1]);
    EXPECT_FLOAT_EQ(d.windows[i].rect.width, float(vs_window_grow_w() + 180 * line / 18));
    EXPECT_FLOAT_EQ(d.windows[i].rect.height, float(vs_window_grow_h() + 90 * line / 18));
}

TEST(VDesktop, ChromePartsAndHits) {
    make_kinds();
    vd_window w{};
    w.component = &g_kinds[0];
    w.rect = {100, 50, 400, 300};
    ASSERT_EQ(vs_line_h(VS_BOLD), 24);
    expect_rect({w.rect.x + 3, w.rect.y + 3, w.rect.width - 6, vwindow_title_h()}, {103, 53, 394, 28}, "title bar");
    expect_rect(vwindow_button_rect(&w, 4), {479, 59, 16, 16}, "close");
    expect_rect(vwindow_button_rect(&w, 1), {425, 59, 16, 16}, "help");
    expect_rect(vwindow_button_rect(&w, 5), {0, 0, 0, 0}, "no such button");
    expect_rect(vwindow_content_rect(&w), {103, 81, 394, 266}, "content");
    EXPECT_FLOAT_EQ(vwindow_status_rect(&w).height, 0);

    struct hit {
        const char *name;
        Vector2 p;
        int button;
        bool title;
        int edges;
    };
    const hit hits[] = {
        {"close", {480, 60}, 4, true, 0},
        {"help", {425, 59}, 1, true, 0},
        {"gap between minimise and maximise", {459.5f, 65}, 0, true, 0},
        {"left edge on the margin", {106, 200}, 0, false, 1},
        {"outside the margin", {93.5f, 200}, 0, false, 0},
        {"bottom-right corner", {499, 349}, 0, false, 10},
        {"title inside the top margin", {200, 54}, 0, true, 4},
        {"inside", {300, 200}, 0, false, 0},
    };
    for (const hit &h : hits) {
        EXPECT_EQ(vwindow_hits_button(&w, h.p), h.button) << h.name;
        EXPECT_EQ(vwindow_hits_title(&w, h.p), h.title) << h.name;
        EXPECT_EQ(vwindow_hits_resize_edges(&w, h.p), h.edges) << h.name;
    }

    g_kinds[1].status_line = no_status;
    w.component = &g_kinds[1];
    EXPECT_FLOAT_EQ(vwindow_content_rect(&w).height, 266 - float(vs_line_h(VS_BODY) + 6));
    EXPECT_FLOAT_EQ(vwindow_status_rect(&w).height, float(vs_line_h(VS_BODY) + 6));
    EXPECT_STREQ(vwindow_title(&w), "k01");
    std::strcpy(w.title, "own");
    EXPECT_STREQ(vwindow_title(&w), "own");
    EXPECT_EQ(vcomp_badge_value(&g_kinds[1], nullptr), 0);
}

// Placement needs a screen: a real 1280 x 800 window.
class VDesktopScreen : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-vd"};
    Xvfb x;
    void SetUp() override {
        ASSERT_TRUE(x.start(dir.path)) << "Xvfb did not start";
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(1280, 800, "desktop test");
        ASSERT_TRUE(IsWindowReady());
        ASSERT_EQ(vs_screen_w(), 1280);
        ASSERT_EQ(vs_screen_h(), 800);
        make_kinds();
    }
    void TearDown() override {
        vs_metrics_set(VS_METRICS_MOUSE);
        if (IsWindowReady()) CloseWindow();
    }
};

TEST_F(VDesktopScreen, CascadeMaximiseSnapAndTablet) {
    static vdesktop d;
    vdesktop_init(&d);
    expect_rect(vdesktop_work_area(&d), {0, 0, 1280, 762}, "work area keeps the taskbar band");
    const Rectangle want[3] = {{68, 62, 853, 508}, {96, 84, 853, 508}, {124, 106, 853, 508}};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(vdesktop_open(&d, &g_kinds[i]), i);
        expect_rect(d.windows[i].rect, want[i], "cascade");
        expect_rect(d.windows[i].restore, want[i], "restore");
    }
    for (int i = 3; i < 10; i++) vdesktop_open(&d, &g_kinds[i]);
    EXPECT_FLOAT_EQ(d.windows[9].rect.x, 80) << "the offsets wrap";

    vdesktop_toggle_max(&d, 1);
    expect_rect(d.windows[1].rect, {0, 0, 1280, 762}, "maximised");
    vdesktop_toggle_max(&d, 1);
    expect_rect(d.windows[1].rect, want[1], "restored exactly");
    // From a snap: maximise and restore return to the rect from before the snap.
    d.windows[2].restore = d.windows[2].rect;
    d.windows[2].rect = vg_snap_rect(2, vdesktop_work_area(&d));
    d.windows[2].snapped = true;
    d.windows[2].snap_kind = 2;
    vdesktop_toggle_max(&d, 2);
    vdesktop_toggle_max(&d, 2);
    expect_rect(d.windows[2].rect, want[2], "restored from a snap");

    // A minimum wider than two thirds opens at that minimum.
    g_kinds[20].min_w = 1200;
    int wide = vdesktop_open(&d, &g_kinds[20]);
    EXPECT_FLOAT_EQ(d.windows[wide].rect.width, float(vs_tx(1200) + vs_window_grow_w()));
    EXPECT_FLOAT_EQ(d.windows[wide].rect.x, 1280 - d.windows[wide].rect.width) << "pulled back on screen";
    g_kinds[21].min_w = 5000;
    int huge = vdesktop_open(&d, &g_kinds[21]);
    EXPECT_FLOAT_EQ(d.windows[huge].rect.width, 1280) << "limited to the screen";

    // On the tablet preset a window fills the work area unless its kind keeps its size.
    vs_metrics_set(VS_METRICS_TABLET);
    int t = vdesktop_open(&d, &g_kinds[22]);
    EXPECT_TRUE(d.windows[t].maximized);
    expect_rect(d.windows[t].rect, vdesktop_work_area(&d), "tablet fills");
    g_kinds[23].keeps_size_on_tablet = true;
    int k = vdesktop_open(&d, &g_kinds[23]);
    EXPECT_FALSE(d.windows[k].maximized);
}

}  // namespace vdesktop_test
