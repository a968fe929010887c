// The saved desktop text: writing and reading windows, icons and the UI scale, the icon list's
// labels and grid placement, in a real window under an X server of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/desktop/vdesktop.h"
#include "client/desktop/vdicons.h"
#include "client/rl/rl.h"
#include "client/toolkit/vs_style.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace vdesktop_layout_test {

namespace {

void draw_nothing(vd_window *, client_state *, Rectangle) {}

vcomponent g_a, g_b, g_c, g_quiet, g_odd;

// Wipes the shared kinds before filling them, so no test inherits a change, and readies d again,
// which lets ReaderTable call it for each row. The kinds are registered by address and so must
// outlive the desktop. g_quiet has to stay out of the saved text, and g_odd's id holds a quote and
// a backslash that need escaping.
void make_kinds(vdesktop *d) {
    const vcomponent base{};
    g_a = g_b = g_c = g_quiet = g_odd = base;
    g_a.id = "alpha";
    g_b.id = "bravo";
    g_c.id = "lua-chat";
    g_quiet.id = "first-run";
    g_quiet.not_saved = true;
    g_odd.id = "we\"ird\\id";
    for (vcomponent *c : {&g_a, &g_b, &g_c, &g_quiet, &g_odd}) {
        c->title = c->id;
        c->draw = draw_nothing;
    }
    vdesktop_init(d);
    for (vcomponent *c : {&g_a, &g_b, &g_c, &g_quiet, &g_odd}) vdesktop_register_component(d, c);
}

// The state a window should have after reading. restore is the rect it returns to once it is no
// longer maximised or snapped, and snap_kind is 0 unless it is snapped.
struct win_want {
    const char *id;
    Rectangle rect, restore;
    bool min, max, snapped;
    int snap_kind, z;
};

// Finds the window by id, as its index may differ from the one it had when written. A failed
// ASSERT leaves only this helper, before -1 could index the windows; the calling test goes on.
void expect_window(const vdesktop &d, const win_want &w, const std::string &what) {
    const int i = vdesktop_find(&d, w.id);
    ASSERT_GE(i, 0) << what << ": " << w.id;
    const vd_window &got = d.windows[i];
    EXPECT_EQ(got.rect.x, w.rect.x) << what;
    EXPECT_EQ(got.rect.y, w.rect.y) << what;
    EXPECT_EQ(got.rect.width, w.rect.width) << what;
    EXPECT_EQ(got.rect.height, w.rect.height) << what;
    EXPECT_EQ(got.restore.x, w.restore.x) << what;
    EXPECT_EQ(got.restore.y, w.restore.y) << what;
    EXPECT_EQ(got.restore.width, w.restore.width) << what;
    EXPECT_EQ(got.restore.height, w.restore.height) << what;
    EXPECT_EQ(got.minimized, w.min) << what;
    EXPECT_EQ(got.maximized, w.max) << what;
    EXPECT_EQ(got.snapped, w.snapped) << what;
    EXPECT_EQ(got.snap_kind, w.snap_kind) << what;
    EXPECT_EQ(got.z, w.z) << what;
}

}  // namespace

class VDesktopLayout : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, after TearDown: the window closes while x still
    // exists, and x goes before the directory it was started with.
    TestTempDir dir{"zevra-vdl"};
    Xvfb x;
    vdesktop d{};
    void SetUp() override {
        ASSERT_TRUE(x.start(dir.path)) << "Xvfb did not start";
        // Must come before InitWindow, which connects to the server that DISPLAY names.
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(1280, 800, "layout test");
        ASSERT_TRUE(IsWindowReady());
        // The scale is shared by the whole process, so it is set before and after each test;
        // UiScaleIsClamped would otherwise leave 1.25 to the next one.
        vs_ui_scale_set(1.0f);
        make_kinds(&d);
    }
    void TearDown() override {
        vs_ui_scale_set(1.0f);
        // gtest runs TearDown after a failed SetUp too, when there may be no window to close.
        if (IsWindowReady()) CloseWindow();
    }
};

// A maximised, a left-snapped and a minimised window come back with their flags, rects,
// restore rects and stacking; the text has no white space and leaves not_saved kinds out.
TEST_F(VDesktopLayout, WriteThenReadKeepsEveryWindow) {
    const int a = vdesktop_open(&d, &g_a), b = vdesktop_open(&d, &g_b), c = vdesktop_open(&d, &g_c);
    vdesktop_open(&d, &g_quiet);
    // The fraction tells truncating from rounding: maximising keeps 10.7 in restore, and the text
    // must say 10, not 11.
    d.windows[a].rect = {10.7f, 20, 600, 400};
    vdesktop_toggle_max(&d, a);
    // The snap is set by hand: restore gets the plain rect, then rect alone becomes the left half
    // of the screen.
    d.windows[b].rect = d.windows[b].restore = {30, 40, 500, 300};
    d.windows[b].snapped = true;
    d.windows[b].snap_kind = 2;
    d.windows[b].rect = {0, 0, 640, 762};
    d.windows[c].rect = d.windows[c].restore = {100, 120, 420, 330};
    vdesktop_minimize(&d, c);
    const win_want want[3] = {
        {"alpha", d.windows[a].rect, {10, 20, 600, 400}, false, true, false, 0, d.windows[a].z},
        {"bravo", {0, 0, 640, 762}, {30, 40, 500, 300}, false, false, true, 2, d.windows[b].z},
        {"lua-chat", {100, 120, 420, 330}, {100, 120, 420, 330}, true, false, false, 0, d.windows[c].z},
    };
    EXPECT_EQ(d.windows[a].restore.x, 10.7f);
    char text[16384];
    vdesktop_serialize_layout(&d, text, sizeof text);
    const std::string s = text;
    EXPECT_EQ(s.rfind("{\"v\":1,\"windows\":[{\"id\":\"alpha\",", 0), 0u) << s;
    EXPECT_NE(s.find("\"rx\":10,"), std::string::npos) << "floats are truncated: " << s;
    EXPECT_NE(s.find("\"snap\":2,"), std::string::npos) << s;
    EXPECT_EQ(s.find("first-run"), std::string::npos) << "a not_saved kind is left out: " << s;
    EXPECT_EQ(s.find_first_of(" \t\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("],\"icons\":[{\"kind\":\"app\",\"ref\":\"messages\",\"label\":\"\",\"col\":0,\"row\":0},"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.substr(s.size() - 18), ",\"ui_scale\":1.000}") << s;

    vdesktop e{};
    make_kinds(&e);
    vdesktop_apply_layout(&e, text);
    EXPECT_EQ(e.count, 3);
    for (const win_want &w : want) expect_window(e, w, "round trip");
    // lua-chat is minimised and cannot take the focus. Comparing the z values of the other two
    // spares the test from assuming whether maximising raised alpha.
    EXPECT_EQ(e.focus, vdesktop_find(&e, d.windows[a].z > d.windows[b].z ? "alpha" : "bravo"))
        << "the focus goes to the highest window that is not minimised";
}

// Ids, refs and labels go through the JSON escaper and read back the same.
TEST_F(VDesktopLayout, StringsAreEscapedAndReadBack) {
    const int w = vdesktop_open(&d, &g_odd);
    ASSERT_GE(w, 0);
    // The icon list belongs to no desktop: the vdi_ calls take none, so writing d and reading into
    // e work on the same list.
    vdi_add(VDI_LAUNCHER, "a\"b\\c", "", 2, 3);
    char text[16384];
    vdesktop_serialize_layout(&d, text, sizeof text);
    EXPECT_NE(std::strstr(text, "\"id\":\"we\\\"ird\\\\id\""), nullptr) << text;
    EXPECT_NE(std::strstr(text, "\"ref\":\"a\\\"b\\\\c\""), nullptr) << text;
    vdesktop e{};
    make_kinds(&e);
    vdesktop_apply_layout(&e, text);
    EXPECT_GE(vdesktop_find(&e, "we\"ird\\id"), 0);
    // Six default launchers and the one added. Reading replaces the list, otherwise there would be
    // more, and keeps its order, so the added icon is at index 6.
    ASSERT_EQ(vdi_count(), 7);
    EXPECT_STREQ(vdi_at(6)->ref, "a\"b\\c");
}

// The reader's rules, one text each.
TEST_F(VDesktopLayout, ReaderTable) {
    struct row {
        const char *name, *text;
        int count;
        win_want want;  // checked when id is set
        int z_above;    // when 1: the named window stacks above "alpha"
    };
    // max wins over snap: with both, snap_kind reads 0. Without max, 2 and 3 snap and 1 does not.
    // The id chat opens lua-chat. An object without an id stops the walk, so the bravo behind it
    // is not opened, while an id of no known kind is merely skipped. An object whose braces do not
    // close is not read at all, hence 0 windows.
    const row rows[] = {
        {"max with snap 2 reads maximised",
         "{\"windows\":[{\"id\":\"alpha\",\"x\":1,\"y\":2,\"w\":300,\"h\":200,\"max\":true,\"snap\":2,\"z\":4,"
         "\"rx\":5,\"ry\":6,\"rw\":310,\"rh\":210}]}",
         1, {"alpha", {1, 2, 300, 200}, {5, 6, 310, 210}, false, true, false, 0, 4}, 0},
        {"snap 1 reads neither",
         "{\"windows\":[{\"id\":\"alpha\",\"x\":1,\"y\":2,\"w\":300,\"h\":200,\"snap\":1,\"z\":2}]}", 1,
         {"alpha", {1, 2, 300, 200}, {1, 2, 300, 200}, false, false, false, 0, 2}, 0},
        {"missing restore takes the rect",
         "{\"windows\":[ {\"id\":\"bravo\",\"x\":7,\"y\":8,\"w\":250,\"h\":150,\"min\":true,\"snap\":3,\"z\":9}\n]}", 1,
         {"bravo", {7, 8, 250, 150}, {7, 8, 250, 150}, true, false, true, 3, 9}, 0},
        {"a duplicate id is one window placed by the second",
         "{\"windows\":[{\"id\":\"alpha\",\"x\":1,\"y\":1,\"w\":300,\"h\":200,\"z\":1},"
         "{\"id\":\"alpha\",\"x\":40,\"y\":50,\"w\":310,\"h\":220,\"z\":2}]}",
         1, {"alpha", {40, 50, 310, 220}, {40, 50, 310, 220}, false, false, false, 0, 2}, 0},
        {"a missing z stacks above earlier ones",
         "{\"windows\":[{\"id\":\"alpha\",\"x\":1,\"y\":1,\"w\":300,\"h\":200,\"z\":7},"
         "{\"id\":\"bravo\",\"x\":3,\"y\":3,\"w\":300,\"h\":200}]}",
         2, {"bravo", {3, 3, 300, 200}, {3, 3, 300, 200}, false, false, false, 0, 9}, 1},
        {"an unknown id is skipped, the rest read",
         "{\"windows\":[{\"id\":\"gone\",\"z\":1},{\"id\":\"chat\",\"x\":5,\"y\":5,\"w\":300,\"h\":200,\"z\":3}]}", 1,
         {"lua-chat", {5, 5, 300, 200}, {5, 5, 300, 200}, false, false, false, 0, 3}, 0},
        {"a lone object without id opens nothing", "{\"windows\":[{\"x\":5,\"y\":5}]}", 0, {}, 0},
        {"an object without id ends the windows",
         "{\"windows\":[{\"id\":\"alpha\",\"z\":1},{\"x\":1},{\"id\":\"bravo\",\"z\":2}]}", 1, {}, 0},
        {"no windows member leaves none", "{\"v\":1}", 0, {}, 0},
        {"unbalanced braces end the walk", "{\"windows\":[{\"id\":\"alpha\",\"z\":1", 0, {}, 0},
    };
    for (const row &r : rows) {
        make_kinds(&d);
        // A window already open shows that the text replaces what was there: a text without a
        // windows member must leave 0, not 1.
        vdesktop_open(&d, &g_c);
        vdesktop_apply_layout(&d, r.text);
        EXPECT_EQ(d.count, r.count) << r.name;
        if (r.want.id) expect_window(d, r.want, r.name);
        if (r.z_above) {
            EXPECT_GT(d.windows[vdesktop_find(&d, r.want.id)].z, d.windows[vdesktop_find(&d, "alpha")].z) << r.name;
        }
    }
    // A missing or empty text changes nothing.
    make_kinds(&d);
    vdesktop_open(&d, &g_a);
    // Unlike a text that lacks the windows member, which closes them all, an empty or null one
    // leaves alpha open.
    vdesktop_apply_layout(&d, "");
    vdesktop_apply_layout(&d, nullptr);
    EXPECT_EQ(d.count, 1);
}

TEST_F(VDesktopLayout, UiScaleIsClamped) {
    // The rows depend on their order, as nothing resets the scale between them: 5 is cut to 3.0,
    // and the three refused values after it leave that 3.0 in place. So -inf is refused, not
    // raised to 0.75 as -1 is.
    const struct {
        const char *text;
        float want;
    } rows[] = {{"{\"windows\":[],\"ui_scale\":1.250}", 1.25f},
                {"{\"windows\":[],\"ui_scale\":5}", 3.0f},
                {"{\"windows\":[],\"ui_scale\":\"big\"}", 3.0f},  // not a number: refused, the scale stays
                {"{\"windows\":[],\"ui_scale\":nan}", 3.0f},
                {"{\"windows\":[],\"ui_scale\":-inf}", 3.0f},
                {"{\"windows\":[],\"ui_scale\":-1}", 0.75f},
                {"{\"windows\":[],\"ui_scale\":2.000}", 2.0f}};
    for (const auto &r : rows) {
        vdesktop_apply_layout(&d, r.text);
        EXPECT_FLOAT_EQ(vs_ui_scale(), r.want) << r.text;
    }
    vdesktop_apply_layout(&d, "{\"windows\":[]}");
    EXPECT_FLOAT_EQ(vs_ui_scale(), 2.0f) << "without the member the scale stays";
    vs_ui_scale_set(1.25f);
    char text[16384];
    vdesktop_serialize_layout(&d, text, sizeof text);
    EXPECT_NE(std::strstr(text, "\"ui_scale\":1.250}"), nullptr) << text;
}

TEST_F(VDesktopLayout, IconsReadFromTheText) {
    // In the second row the app icon is skipped for its empty ref, so the mail becomes icon 0, and
    // its column -3 is raised to 0. The chat row shows that label and cell may be missing.
    const struct {
        const char *name, *text;
        int count;
        const char *ref0;
        int kind0, col0;
    } rows[] = {
        {"an empty array replaces the launchers", "{\"windows\":[],\"icons\":[]}", 0, nullptr, 0, 0},
        {"an empty ref adds nothing",
         "{\"windows\":[],\"icons\":[{\"kind\":\"app\",\"ref\":\"\",\"label\":\"x\",\"col\":1,\"row\":1},"
         "{\"kind\":\"mail\",\"ref\":\"42\",\"label\":\"Hi\",\"col\":-3,\"row\":2}]}",
         1, "42", VDI_MAIL, 0},
        {"the chat alias", "{\"windows\":[],\"icons\":[{\"kind\":\"app\",\"ref\":\"chat\"}]}", 1, "lua-chat", VDI_LAUNCHER, 0},
        {"no icons member keeps them", "{\"windows\":[]}", 6, "messages", VDI_LAUNCHER, 0},
    };
    for (const auto &r : rows) {
        // Six launchers before each row tell replacing from keeping: an empty array gives 0, a
        // missing icons member leaves 6.
        vdi_defaults();
        vdesktop_apply_layout(&d, r.text);
        EXPECT_EQ(vdi_count(), r.count) << r.name;
        if (!r.ref0) continue;
        EXPECT_STREQ(vdi_at(0)->ref, r.ref0) << r.name;
        EXPECT_EQ(vdi_at(0)->kind, r.kind0) << r.name;
        EXPECT_EQ(vdi_at(0)->col, r.col0) << r.name;
    }
    // More than 40 objects: the list holds 40.
    std::string many = "{\"windows\":[],\"icons\":[";
    for (int i = 0; i < 45; i++) many += (i ? "," : "") + std::string("{\"kind\":\"mail\",\"ref\":\"") + std::to_string(i) + "\"}";
    vdesktop_apply_layout(&d, (many + "]}").c_str());
    EXPECT_EQ(vdi_count(), 40);
    EXPECT_EQ(vdi_add(VDI_MAIL, "99", "", 0, 0), -1) << "a 41st icon is refused";
}

// A buffer too small for every window drops the ones that do not fit and still closes the
// object; one too small for the tail drops icons and scale.
TEST_F(VDesktopLayout, SmallBuffers) {
    vdesktop_open(&d, &g_a);
    vdesktop_open(&d, &g_b);
    char text[16384];
    vdesktop_serialize_layout(&d, text, 20);
    EXPECT_STREQ(text, "") << "under 32 bytes";
    vdesktop_serialize_layout(&d, text, sizeof text);
    const size_t full = std::strlen(text);
    const char *second = std::strstr(text, ",{\"id\":\"bravo\"");
    ASSERT_NE(second, nullptr);
    // The size ends ten bytes past the comma before bravo's object. The writer must drop that
    // object whole, comma included, and still close the text after alpha.
    vdesktop_serialize_layout(&d, text, size_t(second - text) + 10);
    EXPECT_EQ(std::string(text).back(), '}') << text;
    EXPECT_EQ(std::strstr(text, "bravo"), nullptr) << text;
    EXPECT_EQ(std::strstr(text, "icons"), nullptr) << text;
    // One byte beyond the text, for the terminator, is enough to lose nothing.
    vdesktop_serialize_layout(&d, text, full + 1);
    EXPECT_EQ(std::strlen(text), full);
}

TEST(VDesktopIcons, LabelsAreCleaned) {
    // A label holds 39 bytes and a UTF-8 character is not split: 37 digits and a two-byte
    // character make 39 and stay, but after 38 digits it would reach 40 and is dropped, as is a
    // three-byte one after 37. Quotes, backslashes, brackets, braces and tabs become one space
    // each, and runs of spaces are not shortened.
    const struct {
        const char *in, *out;
    } rows[] = {
        {"01234567890123456789012345678901234567890123456789", "012345678901234567890123456789012345678"},
        {"0123456789012345678901234567890123456\xc3\xa9", "0123456789012345678901234567890123456\xc3\xa9"},
        {"01234567890123456789012345678901234567\xc3\xa9xyz", "01234567890123456789012345678901234567"},
        {"0123456789012345678901234567890123456\xe2\x82\xac", "0123456789012345678901234567890123456"},
        {"say \"hi\" {x} [y] a\\b\tc", "say  hi   x   y  a b c"},
        {"", ""},
    };
    for (const auto &r : rows) {
        char out[VDI_LABEL];
        vdi_clean_label(out, sizeof out, r.in);
        EXPECT_STREQ(out, r.out) << r.in;
    }
    vdi_defaults();
    // vdi_add cleans the label too, and vdi_set_label compares after cleaning: the quote turns
    // into a space, which gives the label already there, so it returns false.
    const int i = vdi_add(VDI_MAIL, "7", "a\"b", 0, 0);
    EXPECT_STREQ(vdi_at(i)->label, "a b");
    EXPECT_FALSE(vdi_set_label(i, "a\"b")) << "the same cleaned text marks nothing";
    EXPECT_TRUE(vdi_set_label(i, "new"));
}

TEST(VDesktopIcons, PlacementLineUpAndRestore) {
    vdi_defaults();
    ASSERT_EQ(vdi_count(), 6);
    vdi_place(16, 10);
    for (int i = 0; i < 6; i++) {
        int c, r;
        vdi_placed(i, &c, &r);
        EXPECT_EQ(c, 0);
        EXPECT_EQ(r, i);
        EXPECT_NE(vdi_at(i)->uid, 0);
    }
    // Two wanting one cell: the first keeps it, the second goes to the nearest free cell,
    // the left column before the right, then the upper row.
    const int a = vdi_add(VDI_MAIL, "1", "", 3, 3), b = vdi_add(VDI_MAIL, "2", "", 3, 3);
    vdi_place(16, 10);
    int c, r;
    vdi_placed(a, &c, &r);
    // Cells are checked as column * 100 + row: 303 is column 3, row 3, and b's 203 is the cell to
    // its left.
    EXPECT_EQ(c * 100 + r, 303);
    vdi_placed(b, &c, &r);
    EXPECT_EQ(c * 100 + r, 203);
    vdi_delete(b);
    vdi_delete(99);
    EXPECT_EQ(vdi_count(), 7);
    // An icon off the grid comes into it; the wanted cell stays.
    vdi_set_wanted(a, 40, 40);
    vdi_place(16, 10);
    vdi_placed(a, &c, &r);
    // Column 15, row 9 is the last cell of the 16 by 10 grid. Placing leaves the wanted 40
    // untouched, so a later, larger grid can still bring the icon nearer to it.
    EXPECT_EQ(c * 100 + r, 1509);
    EXPECT_EQ(vdi_at(a)->col, 40);
    // A full grid: the leftovers share the last cell.
    vdi_place(1, 2);
    vdi_placed(6, &c, &r);
    EXPECT_EQ(c * 100 + r, 1);

    for (int i = 0; i < 3; i++) vdi_add(VDI_MAIL, "9", "", 0, 0);
    vdi_line_up(5);
    // Lining up fills columns of five in list order: index 7 gives column 7 / 5 = 1 and row 7 % 5
    // = 2.
    EXPECT_EQ(vdi_at(7)->col, 1);
    EXPECT_EQ(vdi_at(7)->row, 2);

    // Restore adds only the missing launchers, near their default rows.
    vdi_delete(1);  // lua-chat
    // Deleting moves the later icons down, so index 1 had to go first; after deleting 0, index 1
    // would be another icon.
    vdi_delete(0);  // messages
    vdi_line_up(5);
    EXPECT_TRUE(vdi_restore_launchers(16, 10));
    // Ten icons less two, plus the two restored, which are appended at 8 and 9 in the order of the
    // defaults. With none missing, the second call adds nothing and returns false.
    EXPECT_EQ(vdi_count(), 10);
    EXPECT_STREQ(vdi_at(8)->ref, "messages");
    EXPECT_STREQ(vdi_at(9)->ref, "lua-chat");
    EXPECT_FALSE(vdi_restore_launchers(16, 10));
}

}  // namespace vdesktop_layout_test
