// Applets in windows: the drawing frame's origin stack and Begin/End balance, the ui library's
// widget ids, line limit, scroll areas, copies and toasts, and the windows the registration gives
// each applet with their status lines and stop toasts. Real applets in a temporary tree, drawn
// in a real window.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "client/applets/host/applet_host.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/window/applet_ui.h"
#include "client/applets/window/applet_windows.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/applets/applet_fixture.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace applet_window_test {

namespace {

// Where each text was last drawn (its top left), by the toolkit's text hook.
std::vector<std::pair<std::string, Vector2>> g_texts;
// Copies the text, so that g_texts does not depend on the caller's buffer after the hook returns.
// A null text is kept as an empty string.
void note_text(const char *text, int x, int y, int) { g_texts.push_back({text ? text : "", Vector2{float(x), float(y)}}); }
// Searches from the back, so a text drawn more than once gives its latest place. The whole text
// must match, and *p is left alone when nothing is found.
bool text_at(const std::string &text, Vector2 *p) {
    for (auto it = g_texts.rbegin(); it != g_texts.rend(); ++it)
        if (it->first == text) return *p = it->second, true;
    return false;
}
// Speaks of the last frame that went through draw, since draw empties g_texts first. A frame run
// by in_frame does not change the answer.
bool drawn(const std::string &text) {
    Vector2 p;
    return text_at(text, &p);
}


// Each test puts applets into the temporary tree, registers them and then either draws whole
// windows with draw or evaluates Lua with in_frame. The toolkit, the toasts and the applet host
// keep global state, which is why it is all reset here. The tree is declared after the window, so
// it is destroyed first, while the window is still open.
class AppletWindow : public ::testing::Test {
protected:
    RlWindow win;
    AppletTree t;
    void SetUp() override {
        // A failed assert here makes googletest skip the test body, so no test draws without a
        // window.
        ASSERT_TRUE(win.open(640, 480)) << "no window";
        client_clock_install();
        // The look is fixed because tests below compare pixel colours and text positions.
        vsh_level_set(VSH_FLAT);
        vs_theme_set(0);
        vin_reset();
        vui_init();
        vui_toast_reset();
        applets_reset();
    }
    // Runs before the members are destroyed, so the host shuts down while the window and the
    // applets' files still exist.
    void TearDown() override {
        applet_host_shutdown();
        applets_reset();
    }
    // Registers the tree's applets as the client does (shipped root: the tree's).
    void register_tree() {
        // Static, so that the desktop the applets are registered with is still there after this
        // helper returns. vdesktop_init sets it up anew on each call.
        static vdesktop d;
        vdesktop_init(&d);
        applets_setup s{"/nonexistent", t.data.c_str(), test_clock};
        // The clock starts at 100 and moves only when a test adds to g_test_now, so the checks on
        // seconds do not depend on how fast the machine is.
        g_test_now = 100.0;
        applets_register_all(&d, &s);
        // The registration looks for the shipped folder by its toolbox; the tree's is used here.
        applet_host_init(t.shipped.c_str(), t.user.c_str());
        // The roots changed after applets_register_all had looked, so the applets have to be
        // scanned and registered again.
        applets_rescan_and_register();
    }
    // Returns the record even when the start fails, and null only when no applet has that name. A
    // test that needs it running has to check applet_run itself.
    applet_rec *started(const std::string &name) {
        applet_rec *a = applet_find(name.c_str());
        if (a) applet_start(a);
        return a;
    }
    // One frame of the client's drawing: fn between the toolkit's frame begin and end; the texts
    // it drew are in g_texts.
    void draw(const std::function<void()> &fn) {
        // Only the texts of this frame are kept. They stay readable after draw returns, until the
        // next draw.
        g_texts.clear();
        vs_text_note_set(note_text);
        // Events a test has posted must be there before draw is called: they are polled first,
        // then taken into the toolkit's frame.
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        fn();
        vui_end_frame();
        EndDrawing();
        // The hook is taken off again so that frames drawn in other ways add nothing to g_texts.
        vs_text_note_set(nullptr);
    }
    // A click on the text drawn by fn: press in one frame, release in the next.
    bool click_text(const std::string &text, const std::function<void()> &fn) {
        // Needs an earlier draw that showed the text, as the place comes from g_texts. True means
        // only that the text was found and clicked; what the click did has to be checked by the
        // caller.
        Vector2 p;
        if (!text_at(text, &p)) return false;
        // The recorded place is the text's top left corner, and two pixels inward put the pointer
        // inside it.
        vui_events::move_to(int(p.x) + 2, int(p.y) + 2);
        vui_events::press(int(p.x) + 2, int(p.y) + 2);
        draw(fn);
        vui_events::release(int(p.x) + 2, int(p.y) + 2);
        draw(fn);
        return true;
    }
    // Runs src through the applet's eval inside one drawing frame; what eval logged.
    std::string in_frame(applet_rec *a, const std::string &src, bool in_view = true) {
        // The applet's frame is opened inside the toolkit's and closed before it. An error raised
        // in Lua comes back as text starting with '!', so the closing calls below still run. The
        // applet's area starts at (10, 20) on the screen and is 400 x 300; in_view false stands
        // for a window the operator is not looking at.
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        vui_begin_frame();
        applet_frame_begin(a, Rectangle{10, 20, 400, 300}, true, in_view);
        const std::string out = applet_eval(a, src);
        applet_frame_end(a);
        vui_end_frame();
        EndDrawing();
        return out;
    }
};

std::string g_shared;
// Stands in for sharing by mail: it records the text that would go out and ignores the second
// argument.
void share_hook(const char *text, const char *) { g_shared = text ? text : ""; }

// The first active toast whose text begins with prefix, or null. rfind from position 0 can match
// only at the start, so it works as a "starts with" test.
const vui_toast *toast_with(const char *prefix) {
    for (int i = 0; i < VUI_TOASTS; i++) {
        const vui_toast *s = vui_toast_slot(i);
        if (s && s->active && std::string(s->text).rfind(prefix, 0) == 0) return s;
    }
    return nullptr;
}


// Counts what is on show now, not what was ever raised. Tests that expect two toasts rely on the
// first still being active.
int active_toasts(const char *prefix) {
    int n = 0;
    for (int i = 0; i < VUI_TOASTS; i++) {
        const vui_toast *s = vui_toast_slot(i);
        if (s && s->active && std::string(s->text).rfind(prefix, 0) == 0) n++;
    }
    return n;
}

}  // namespace

// Follows the depth through 20 pushes and 21 pops. Level 0 comes from applet_frame_begin, so 15
// pushes are kept and 5 are only counted.
TEST_F(AppletWindow, OriginStackHoldsSixteenLevelsAndCountsTheRest) {
    AppletTree::put(t.user, "demo", kEvalMain);
    register_tree();
    applet_rec *a = started("demo");
    ASSERT_NE(a, nullptr);
    applet_frame_begin(a, Rectangle{10, 20, 300, 200}, true, true);
    applet_frame_state *f = applet_frame_of(a);
    ASSERT_NE(f, nullptr);
    // The pushed origins are (1, 101), (2, 102) and so on, all different, so the result shows
    // which level is in use.
    for (int i = 1; i <= 20; i++) applet_origin_push(f, Vector2{float(i), float(100 + i)}, Rectangle{0, 0, 5, 5});
    EXPECT_EQ(f->depth, 16);
    EXPECT_EQ(applet_origin_over(f), 5);
    // The inner pushes beyond the kept levels reuse level 15's origin.
    const Vector2 p = applet_to_screen(f, 1, 2);
    // Level 15 has the origin (15, 115), and adding (1, 2) gives (16, 117). Pushed origins are
    // screen positions: the frame's (10, 20) is not added to them.
    EXPECT_FLOAT_EQ(p.x, 16);
    EXPECT_FLOAT_EQ(p.y, 117);
    // The pops must first use up the 5 that were only counted and then the 15 kept levels. Were
    // the extra ones not counted, the first pops would remove origins that outer areas still need.
    for (int i = 0; i < 20; i++) applet_origin_pop(f);
    EXPECT_EQ(f->depth, 1);
    EXPECT_EQ(applet_origin_over(f), 0);
    applet_origin_pop(f);
    EXPECT_EQ(f->depth, 1) << "level 0 stays";
    const Rectangle r = applet_rect_to_screen(f, 5, 6, 7, 8);
    // Back at level 0, the origin (10, 20) moves (5, 6) to (15, 26), and the size passes through
    // unchanged.
    EXPECT_FLOAT_EQ(r.x, 15);
    EXPECT_FLOAT_EQ(r.y, 26);
    EXPECT_FLOAT_EQ(r.width, 7);
    applet_frame_end(a);
    // Once the frame has ended there is no frame state to find, so f must not be used after this
    // point.
    EXPECT_EQ(applet_frame_of(a), nullptr);
}

// Ids have to be the same from frame to frame, because a press and its release arrive in different
// frames and must meet the same widget.
TEST_F(AppletWindow, UiOutsideDrawRaisesAndIdsAreStablePerLine) {
    AppletTree::put(t.user, "demo", kEvalMain);
    register_tree();
    applet_rec *a = started("demo");
    ASSERT_NE(a, nullptr);
    // No frame is open here, so the call must raise an error instead of drawing.
    EXPECT_EQ(applet_eval(a, "ui.button(8, 40, 160, 28, 'Go')"),
              "!case:1: only while the applet draws (inside applet.draw)");
    EXPECT_EQ(in_frame(a, "ui.button(8, 40, 160, 28, 'A'), ui.button(8, 80, 160, 28, 'B')"), "false|false");
    // Index 0 is the id given out last and 1 the one before, so the first button is at 1.
    const int first = applet_ui_recent_id(1), second = applet_ui_recent_id(0);
    EXPECT_NE(first, second);
    // The range runs from 0x01000000 to 0x0DFFFFFF.
    EXPECT_GE(first, 16777216);
    EXPECT_LE(first, 234881023);
    in_frame(a, "ui.button(8, 40, 160, 28, 'A'), ui.button(8, 80, 160, 28, 'B')");
    EXPECT_EQ(applet_ui_recent_id(1), first);
    EXPECT_EQ(applet_ui_recent_id(0), second);
    // Keyed: the same id wherever it is called from.
    in_frame(a, "ui.button(1, 1, 20, 20, 'k', 'go')");
    const int keyed = applet_ui_recent_id(0);
    // The key is given here as an option and above as a plain string, and the widget is of another
    // kind. The id is still the same, so only the key decides it.
    in_frame(a, "ui.checkbox(1, 1, 20, 20, 'k', false, {key = 'go'})");
    EXPECT_EQ(applet_ui_recent_id(0), keyed);
    EXPECT_NE(keyed, first);
}

// Counts source lines, not widgets: the 300 buttons in the loop share one line and have keys, and
// they do not use up the limit.
TEST_F(AppletWindow, TheTwoHundredFiftySeventhLineRaisesKeyedWidgetsWork) {
    std::string draw = "applet.n = 257\nfunction applet.draw()\n";
    // Each button stands on a line of its own behind a test of applet.n. With n = 256 the buttons
    // 0 to 255 draw, and n = 257 adds just one new line.
    for (int i = 0; i < 257; i++) draw += "  if applet.n > " + std::to_string(i) + " then ui.button(0, 0, 4, 4, 'x') end\n";
    draw += "  for i = 1, 300 do ui.button(0, 0, 4, 4, 'y', 'k' .. i) end\nend\n";
    AppletTree::put(t.user, "lines", kEvalMain + draw);
    register_tree();
    applet_rec *a = started("lines");
    ASSERT_NE(a, nullptr);
    // Set outside a frame, so that the first drawing uses exactly the 256 lines allowed.
    applet_eval(a, "(function() applet.n = 256 end)()");
    in_frame(a, "applet.draw()");
    EXPECT_EQ(applet_run(a), APPLET_RUNNING) << applet_error(a);
    // The 257th distinct line: after the eval function's lines, the two lines above and 256 more.
    const int eval_lines = int(std::count(kEvalMain, kEvalMain + std::strlen(kEvalMain), '\n'));
    EXPECT_EQ(in_frame(a, "(function() applet.n = 257 applet.draw() end)()"),
              "!main.lua:" + std::to_string(eval_lines + 2 + 257) +
                  ": too many different lines draw widgets (at most 256); give widgets a key");
}

TEST_F(AppletWindow, ScrollAreasDoNotNestAndAFailingCallbackRestoresTheOrigins) {
    AppletTree::put(t.user, "demo", kEvalMain);
    register_tree();
    applet_rec *a = started("demo");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(in_frame(a, "ui.scroll(0, 0, 200, 100, 400, function() ui.scroll(0, 0, 100, 50, 10, function() end) end)"),
              "!case:1: scroll areas cannot nest");
    // A failing callback: the error comes back, the stack is as it was, and a new area opens.
    PollInputEvents();
    // The frame is opened by hand because the origin stack has to be read between two evals, which
    // in_frame does not allow.
    vin_begin_frame();
    BeginDrawing();
    vui_begin_frame();
    applet_frame_begin(a, Rectangle{10, 20, 400, 300}, true, true);
    applet_frame_state *f = applet_frame_of(a);
    // pcall catches the error in Lua, so the applet goes on drawing in the same frame. That is why
    // the scroll area has to clean up before it passes the error on.
    EXPECT_EQ(applet_eval(a, "pcall(ui.scroll, 0, 0, 200, 100, 400, function() error('inner') end)"),
              "false|case:1: inner");
    // Whatever the scroll area pushed is gone although its callback did not return normally.
    // Otherwise everything drawn after it would be shifted.
    EXPECT_EQ(f->depth, 1);
    EXPECT_EQ(applet_origin_over(f), 0);
    // Shows that the mark against nesting was cleared too: a leftover would make this call fail
    // with "scroll areas cannot nest".
    EXPECT_EQ(applet_eval(a, "ui.scroll(0, 0, 200, 100, 400, function(w, h) return end)"), "");
    EXPECT_EQ(f->depth, 1);
    applet_frame_end(a);
    vui_end_frame();
    EndDrawing();
}

// Two limits on what an applet may do to the operator: the clipboard only from a window in view,
// and toasts only at a limited rate.
TEST_F(AppletWindow, CopiesOnlyInViewAndToastsAtMostTwoASecond) {
    AppletTree::put(t.user, "demo", std::string("applet.title = 'Demo'\n") + kEvalMain);
    register_tree();
    applet_rec *a = started("demo");
    ASSERT_NE(a, nullptr);
    // A refusal is not an error: it returns nil, a sentence to show and the short code
    // not_in_view, which a script can compare.
    EXPECT_EQ(in_frame(a, "ui.copy('x')", false),
              "nil|an applet does this only while the operator is looking at its own window|not_in_view");
    vui_toast_life_set(0);
    // The ten calls come 0.1 s apart, from 100.1 to 101.0, so they all fall within one second and
    // only two may show.
    for (int i = 0; i < 10; i++) {
        g_test_now += 0.1;
        in_frame(a, "ui.toast('hello')");
    }
    EXPECT_EQ(active_toasts("Applet \"Demo\": hello"), 2);
    ASSERT_NE(toast_with("Applet \"Demo\""), nullptr);
    // The toast carries the id of the applet's window, "lua-" and its folder name.
    EXPECT_STREQ(toast_with("Applet \"Demo\"")->nav, "lua-demo");
}

// A size below 0 is a slip: it is read as 0 and noted, and the applet goes on. Unknown options,
// unknown tones and a bad redraw time raise an error instead.
TEST_F(AppletWindow, ArgumentWarningsAreLoggedOncePerPlace) {
    AppletTree::put(t.user, "demo", kEvalMain);
    register_tree();
    applet_rec *a = started("demo");
    ASSERT_NE(a, nullptr);
    const int before = applet_ui_slips();
    for (int i = 0; i < 3; i++) in_frame(a, "ui.button(0, 0, -5, 10, 'w')");
    // The counter rises on each of the three frames, while the log below gets one entry. An applet
    // repeats the same mistake in each frame and would otherwise fill its log.
    EXPECT_EQ(applet_ui_slips(), before + 3);
    EXPECT_STREQ(applet_ui_last_slip(), "case:1: ui.button: argument #3 is -5, a size below 0; read as 0");
    const std::string log = applet_log(a);
    size_t n = 0;
    // Counts how often the warning stands in the log, moving one character past each match.
    for (size_t at = log.find("argument #3"); at != std::string::npos; at = log.find("argument #3", at + 1)) n++;
    EXPECT_EQ(n, 1u) << log;
    EXPECT_EQ(in_frame(a, "pcall(ui.label, 0, 0, 'x', {colour = 1})"), "false|unknown option 'colour'");
    EXPECT_EQ(in_frame(a, "pcall(ui.label, 0, 0, 'x', {tone = 'pink'})"),
              "false|unknown tone \"pink\" (use \"normal\", \"muted\", \"ok\", \"warn\", \"alert\", \"error\", "
              "\"link\")");
    // 61 is the first whole number past the range of 0 to 60.
    EXPECT_EQ(in_frame(a, "pcall(ui.redraw, 61)"), "false|0 to 60 expected");
}

// The cursor hands out places going down a column or across a row. Most cases return these places,
// so the arithmetic can be checked without looking at the picture.
TEST_F(AppletWindow, TheColumnCursorSplitsRowsAndStacksControls) {
    AppletTree::put(t.user, "demo", kEvalMain);
    register_tree();
    applet_rec *a = started("demo");
    ASSERT_NE(a, nullptr);
    struct Case {
        const char *src, *want;
    };
    // Three cells in 100 leave 100 - 2 x 8 = 84, so 28 each, at x 10, 46 and 82. Weights 2 and 1
    // share 92 as 61.3 and 30.7; the first cell is 61 wide, the second starts at 61 + 8 = 69 and
    // is 31 wide, which ends exactly at 100. A row of heights 20 and 30 starting at 10 moves the
    // column to 10 + 30 + 8 = 48. After a block of 100 the rest starts at 108 and has 400 - 108 =
    // 292 left.
    const Case cases[] = {
        // Cells of a row: room 84 for three cells, 92 for weights 2 and 1.
        {"(function() local r = ui.column(10, 5, 100, {gap = 8}):row(3) local x1, y1, w1 = r:block(4) "
         "local x2, _, w2 = r:block(4) local x3, _, w3 = r:block(4) return x1, y1, w1, x2, w2, x3, w3 end)()",
         "10|5|28|46|28|82|28"},
        {"(function() local r = ui.column(0, 0, 100, {gap = 8}):row({2, 1}) local _, _, w1 = r:block(1) "
         "local x2, _, w2 = r:block(1) return w1, x2, w2 end)()",
         "61|69|31"},
        {"(function() local r = ui.column(0, 0, 100, {gap = 8}):row(3) r:block(1) r:block(1) r:block(1) "
         "r:button('x') end)()",
         "!case:1: row has only 3 cells"},
        // The column moves down by the tallest cell and its gap once the row is done.
        {"(function() local c = ui.column(0, 10, 100, {gap = 8}) local r = c:row(2) r:block(20) r:block(30) "
         "return c:y() end)()",
         "48"},
        // A section takes no gap after it; a short button keeps its own width unless told to fill.
        {"(function() local c = ui.column(0, 0, 400, {gap = 8}) local h = c:section('S') local y = c:y() "
         "return y == h end)()",
         "true"},
        {"(function() local c = ui.column(0, 0, 400, {gap = 8}) local x, y, w = c:_place(nil, ui.button_w('Go')) "
         "return w == ui.button_w('Go') end)()",
         "true"},
        {"(function() local c = ui.column(0, 0, 400, {h = 400, gap = 8}) c:block(100) local _, y, _, h = c:rest() "
         "return y, h end)()",
         "108|292"},
        {"ui.column(0, 0, 100):rest()",
         "!case:1: rest(): give ui.column a bottom ({ bottom = y } or { h = height })"},
        {"ui.column(0, 0, 'wide')", "!case:1: ui.column(x, y, w [, opts]): x, y and w must be numbers"},
        {"ui.column(0, 0, 100):row(0)", "!case:1: row(n): n must be a whole number from 1"},
        {"ui.column(0, 0, 100):row(2):row(2)", "!case:1: rows do not nest; use r:column() for a stack inside a cell"},
    };
    for (const Case &c : cases) EXPECT_EQ(in_frame(a, c.src), c.want) << c.src;
    // Two cursor buttons on one line of the author's get two ids, the same again next frame.
    const std::string two = "(function() local c = ui.column(0, 0, 200) c:button('A') c:button('B') end)()";
    in_frame(a, two);
    const int first = applet_ui_recent_id(1), second = applet_ui_recent_id(0);
    // Both calls stand on the same line, so the line alone cannot tell them apart. If they shared
    // an id, a click on one would count for the other.
    EXPECT_NE(first, second);
    in_frame(a, two);
    EXPECT_EQ(applet_ui_recent_id(1), first);
    EXPECT_EQ(applet_ui_recent_id(0), second);
    // A warning from a control drawn through the cursor names the author's line.
    in_frame(a, "ui.column(0, 0, 200):button('W', {w = -3})");
    // The warning counts arguments as ui.button does, where the width is the third, although the
    // author gave it as the option w.
    EXPECT_STREQ(applet_ui_last_slip(), "case:1: ui.button: argument #3 is -3, a size below 0; read as 0");
}

// Covers the three kinds of list, with the row limits, the checks on keys and the selection a
// sheet remembers.
TEST_F(AppletWindow, LineLogsAndChatListsReadTheirRowsAsTheySay) {
    // applet.lines(n, bad_at, bad_key) makes n rows with the keys k1, k2 and so on, and puts
    // bad_key in row bad_at. An empty string counts as true in Lua, so '' really is used as the
    // key. Without bad_at no row is changed.
    AppletTree::put(t.user, "demo",
                    std::string(kEvalMain) +
                        "function applet.lines(n, bad_at, bad_key)\n"
                        "  local t = {}\n"
                        "  for i = 1, n do t[i] = { key = (i == bad_at) and bad_key or ('k' .. i), who = 'N0AAA', text = 'L' .. i } end\n"
                        "  return t\n"
                        "end\n");
    register_tree();
    applet_rec *a = started("demo");
    ASSERT_NE(a, nullptr);
    struct Case {
        const char *src, *want;
    };
    const Case cases[] = {
        // 600 lines: the newest 512 are read, numbered from the first of them.
        {"ui.line_log(0, 0, 300, 200, applet.lines(600, 5, ''))", "nil"},
        {"ui.line_log(0, 0, 300, 200, applet.lines(600, 89, ''))", "!case:1: line 1 has no key"},
        {"ui.line_log(0, 0, 300, 200, applet.lines(3, 3, ''))", "!case:1: line 3 has no key"},
        {"ui.line_log(0, 0, 300, 200, applet.lines(3, 2, 5))", "!case:1: line 2: the key must be a string"},
        {"ui.line_log(0, 0, 300, 200, applet.lines(3, 2, string.rep('x', 128)))",
         "!case:1: the key of line 2 is too long (a key is 1 to 127 bytes of valid UTF-8 without control characters)"},
        {"ui.line_log(0, 0, 300, 200, {{key = 'a', mark = {tone = 'pink'}}})",
         "!case:1: line 1: unknown mark tone \"pink\" (use \"normal\", \"muted\", \"ok\", \"warn\", \"alert\" or \"error\")"},
        {"ui.line_log(0, 0, 300, 200, {{key = 'a', text = {}}})", "!case:1: field 'text' must be a string"},
        {"ui.line_log(0, 0, 40, 200, applet.lines(3))", "nil"},
        // Chat lists read the first 512 rows; a bad 513th is never read.
        {"(function() local t = applet.lines(600) t[513] = 'not a row' return ui.chat_list(0, 0, 300, 200, t, 'k2') end)()",
         "nil|nil"},
        {"ui.chat_list(0, 0, 300, 200, {{key = 'a'}, 7})", "!case:1: row 2 is not a table"},
        {"ui.chat_list(0, 0, 300, 200, {{key = 'a', mark = {tone = 'pink'}}})",
         "!case:1: row 1: unknown mark tone \"pink\" (use \"normal\", \"muted\", \"ok\", \"warn\", \"alert\", \"error\" "
         "or \"link\")"},
        {"ui.chat_list(0, 0, 300, 200, {}, '')",
         "!case:1: the selected key is empty (a key is 1 to 127 bytes of valid UTF-8 without control characters)"},
    };
    for (const Case &c : cases) EXPECT_EQ(in_frame(a, c.src), c.want) << c.src;
    // Sheets: 1 to 16 columns; a selection kept across frames until select clears it; lists.
    const std::string cols17 = "(function() local c = {} for i = 1, 17 do c[i] = 'c' .. i end "
                               "return ui.sheet(0, 0, 300, 200, c, {}) end)()";
    EXPECT_EQ(in_frame(a, cols17), "!case:1: 1 to 16 columns expected");
    // The number 5 is accepted as a label and the boolean after it is not, so the message names
    // column 3.
    EXPECT_EQ(in_frame(a, "ui.sheet(0, 0, 300, 200, {'a', 5, true}, {})"), "!case:1: column 3 must be a string or a table");
    EXPECT_EQ(in_frame(a, "ui.sheet(0, 0, 300, 200, {{label = 'a', type = 'date'}}, {})"),
              "!case:1: unknown column type \"date\" (use \"text\", \"int\", \"float\")");
    const std::string rows = "{{'x', 1}, {'y', 2}, {'z', 3}}";
    // The next three calls belong together: select = 2 sets the selection under the key 's', the
    // call with only the key finds it again, and select = 0 clears it.
    EXPECT_EQ(in_frame(a, "ui.sheet(0, 0, 300, 200, {'a', 'b'}, " + rows + ", {key = 's', select = 2})"), "nil|2|nil");
    EXPECT_EQ(in_frame(a, "ui.sheet(0, 0, 300, 200, {'a', 'b'}, " + rows + ", 's')"), "nil|2|nil") << "kept";
    EXPECT_EQ(in_frame(a, "ui.sheet(0, 0, 300, 200, {'a', 'b'}, " + rows + ", {key = 's', select = 0})"), "nil|nil|nil");
    in_frame(a, "ui.sheet(0, 0, 300, 200, {{label = 'a', width = -3}}, {})");
    EXPECT_STREQ(applet_ui_last_slip(), "case:1: ui.sheet: argument #5 has a column 1 width of -3; read as 0");
    EXPECT_EQ(in_frame(a, "ui.list(0, 0, 200, 100, {'a', 'b'}, 2)"), "2|false");
    // A choice past the end of the list is read as none, so nil comes back and no row is marked.
    EXPECT_EQ(in_frame(a, "ui.list(0, 0, 200, 100, {'a', 'b'}, 5)"), "nil|false");
    EXPECT_EQ(in_frame(a, "ui.list(0, 0, 200, 100, {'a'}, 1, {row_h = 2000})"), "!case:1: row_h out of range");

    // What a 600-line log draws: the newest line, none of the 88 oldest.
    static char drawn[65536];
    // Collects the drawn text itself, because in_frame does not fill g_texts.
    vs_text_capture_begin(drawn, sizeof drawn);
    in_frame(a, "ui.line_log(0, 0, 300, 200, applet.lines(600))");
    vs_text_capture_end();
    const std::string texts = drawn;
    EXPECT_NE(texts.find("L600"), std::string::npos) << texts;
    // L88 is the last of the 88 lines left unread, right at the border, so a limit off by one
    // would show here.
    EXPECT_EQ(texts.find("L88\n"), std::string::npos);
}

// The script's error is on its third line, which the button, the status text and the toast all
// refer to. Drawing the window is what runs the applet here; the test does not start it.
TEST_F(AppletWindow, AStoppedAppletShowsWhyAndRunAgainStartsItAfresh) {
    AppletTree::put(t.user, "boom", "applet.title = 'Boom'\n\nerror('boom')\n");
    register_tree();
    applet_rec *a = applet_find("boom");
    ASSERT_NE(a, nullptr);
    // The window is found by its id, which is "lua-" and the folder name, not the title.
    const vcomponent *c = nullptr;
    for (int i = 0; i < applets_registered(); i++)
        if (std::strcmp(applets_component(i)->id, "lua-boom") == 0) c = applets_component(i);
    ASSERT_NE(c, nullptr);
    // A window made by hand with just what this test needs. It is marked focused and in view so
    // that clicks count.
    vd_window w{};
    w.component = c;
    w.focused = w.in_view = true;
    vui_toast_life_set(0);
    auto window = [&] { c->draw(&w, nullptr, Rectangle{0, 0, 560, 400}); };
    for (int i = 0; i < 3; i++) draw(window);
    EXPECT_TRUE(drawn("This applet stopped"));
    EXPECT_TRUE(drawn("Open line 3 in Notepad"));
    EXPECT_TRUE(drawn("Run again"));
    // The window is drawn again and again while the applet is stopped, so the toast must be tied
    // to the stop and not to the drawing.
    EXPECT_EQ(active_toasts("The applet Boom stopped on an error."), 1) << "one toast for three frames";
    char buf[120];
    applets_status_text(a, buf, sizeof buf);
    EXPECT_STREQ(buf, "Stopped on an error at line 3");
    // Kept from before the click, since a new start can be told from the old one only by a higher
    // generation.
    const int gen = applet_generation(a);
    ASSERT_TRUE(click_text("Run again", window));
    EXPECT_GT(applet_generation(a), gen) << "started afresh";
    // The applet fails the same way again. The text is the same as before, but it is a new stop
    // and has to be announced again.
    draw(window);
    EXPECT_EQ(active_toasts("The applet Boom stopped on an error."), 2) << "a new stop, a new toast";
}

// Checks the button's box pixel by pixel, then one click through the whole path from the mouse to
// the applet's file.
TEST_F(AppletWindow, AButtonStandsWhereTheAppletPutItAndAClickCountsOnce) {
    AppletTree::put(t.user, "btn",
                    "applet.title = 'Btn'\n"
                    "local n = 0\n"
                    "function applet.draw(w, h)\n"
                    "  if ui.button(8, 40, 160, 28, 'Press') then n = n + 1 fs.write('count.txt', tostring(n)) end\n"
                    "end\n");
    register_tree();
    const vcomponent *c = nullptr;
    for (int i = 0; i < applets_registered(); i++)
        if (std::strcmp(applets_component(i)->id, "lua-btn") == 0) c = applets_component(i);
    ASSERT_NE(c, nullptr);
    vd_window w{};
    w.component = c;
    w.focused = w.in_view = true;
    // The window's content at (100, 100): the button's box from (108, 140), 160 x 28.
    std::vector<uint32_t> px;
    // The content starts at (100, 100) with no margin, so the applet's (8, 40) is (108, 140) on
    // the screen.
    auto window = [&] { c->draw(&w, nullptr, Rectangle{100, 100, 560, 400}); };
    auto with_picture = [&] {
        window();
        // raylib collects drawing in a batch. It has to be sent out before the screen is read, or
        // the latest shapes would be missing from the picture.
        rlDrawRenderBatchActive();
        Image im = LoadImageFromScreen();
        px.assign(size_t(im.width) * size_t(im.height), 0);
        const Color *p = static_cast<const Color *>(im.data);
        // Packed as 0xRRGGBB without alpha, to be compared with the theme's colours.
        for (size_t i = 0; i < px.size(); i++) px[i] = uint32_t(p[i].r) << 16 | uint32_t(p[i].g) << 8 | p[i].b;
        UnloadImage(im);
    };
    draw(with_picture);
    draw(with_picture);
    const vs_theme *th = vs_theme_cur();
    // Rows of the picture are 640 pixels wide, the width the fixture opens the window with.
    auto at = [&](int x, int y) { return px[size_t(y) * 640 + size_t(x)]; };
    EXPECT_EQ(at(107, 160), th->face) << "left of the button: the window";
    EXPECT_EQ(at(108, 160), th->bevel_light) << "its light left edge";
    EXPECT_EQ(at(180, 140), th->bevel_light) << "its light top edge";
    EXPECT_NE(at(267, 160), th->face) << "its dark right edge";
    // 108 + 160 = 268 is the first column outside the button, and 140 + 28 = 168 below is the
    // first row outside. The pixels just before them, 267 and 167, belong to its edges.
    EXPECT_EQ(at(268, 160), th->face) << "right of it, 160 wide";
    EXPECT_NE(at(180, 167), th->face) << "its dark bottom edge";
    EXPECT_EQ(at(180, 168), th->face) << "below it, 28 tall";
    // A click in its middle counts once, however many frames follow.
    vui_events::move_to(188, 154);
    vui_events::press(188, 154);
    draw(window);
    vui_events::release(188, 154);
    // The applet adds one for each frame in which ui.button returns true, so a button that stayed
    // true after the release would write more than 1.
    for (int i = 0; i < 4; i++) draw(window);
    EXPECT_EQ(test_read_file(t.data_root + "/btn/count.txt"), "1");
}

// Two applets ask for the same thing, one is allowed and the other refused. The questions come one
// at a time, the second only after the first is answered.
TEST_F(AppletWindow, ThePermissionQuestionKeepsTheAnswer) {
    AppletTree::put(t.user, "asker", "applet.title = 'Asker'\napplet.asks = { 'rig_control' }\n");
    AppletTree::put(t.user, "other", "applet.title = 'Other'\napplet.asks = { 'rig_control' }\n");
    register_tree();
    applet_rec *asker = applet_find("asker"), *other = applet_find("other");
    ASSERT_TRUE(asker && other);
    draw(applets_ask_draw);
    EXPECT_TRUE(drawn("Asker asks your permission"));
    EXPECT_TRUE(drawn("This applet is not from Zevra. It asks to:"));
    EXPECT_TRUE(drawn("Allow"));
    EXPECT_TRUE(drawn("Do not allow"));
    ASSERT_TRUE(click_text("Allow", applets_ask_draw));
    EXPECT_TRUE(applet_allowed(asker, APPLET_ASK_RIG_CONTROL));
    // Read from the file and not from the host, to show that the answer was written to disk.
    std::ifstream grants(t.grants);
    std::stringstream kept;
    kept << grants.rdbuf();
    EXPECT_NE(kept.str().find("asker"), std::string::npos) << kept.str();
    // The next applet's question, in the toolkit's modal: its close box (at the right end of the
    // title bar of the dialog, 520 wide and centred) refuses.
    draw(applets_ask_draw);
    EXPECT_TRUE(drawn("Other asks your permission"));
    Vector2 title;
    ASSERT_TRUE(text_at("Other asks your permission", &title));
    // A dialog 520 wide in a window of 640 starts at (640 - 520) / 2 = 60; the rest is the frame
    // and the space before the title.
    EXPECT_EQ(title.x, 60 + 3 + 6) << "the title bar of a dialog 520 wide in a window 640 wide";
    // Counted back from the dialog's right edge at 580, this gives x = 567. The height is the
    // middle of the title's line.
    const int box_x = 60 + 520 - 3 - 2 - 8, box_y = int(title.y) + vs_line_h(VS_BODY) / 2;
    vui_events::move_to(box_x, box_y);
    vui_events::press(box_x, box_y);
    draw(applets_ask_draw);
    vui_events::release(box_x, box_y);
    draw(applets_ask_draw);
    // Closing the dialog is an answer: nothing is left to ask, but nothing is allowed either. If
    // it stayed unanswered, the question would come back on the next frame.
    EXPECT_EQ(applet_asks_unanswered(other), 0u);
    EXPECT_FALSE(applet_allowed(other, APPLET_ASK_RIG_CONTROL));
    draw(applets_ask_draw);
    EXPECT_FALSE(drawn("Other asks your permission"));
}

// Does not use register_tree, because the registration itself has to find the shipped folder here.
TEST_F(AppletWindow, WindowsTakeTheDeclaredSizeAndTheFirstFortyApplets) {
    AppletTree::put(t.shipped, "a00", "applet.title = 'Plain'\n");
    AppletTree::put(t.shipped, "a01", "applet.title = 'Sized'\napplet.width = 300\napplet.height = 200\n");
    // The client's own applets live in "applets" of its data folder.
    const std::string own_root = t.data + "/applets";
    mkdir(own_root.c_str(), 0755);
    // a02 to a40 are 39 applets; with a00 and a01 that makes 41 besides the toolbox, one more than
    // the forty that get a window.
    for (int i = 2; i < 41; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "a%02d", i);
        AppletTree::put(own_root, name, "applet.title = 'x'\n");
    }
    // The registration finds the tree's shipped folder beside a program folder holding it.
    const std::string prog = t.tmp.path + "/prog";
    mkdir(prog.c_str(), 0755);
    mkdir((prog + "/resources").c_str(), 0755);
    // The link makes resources/applets under the program folder lead to the tree's shipped
    // applets. Without it the checks on a00 and a01 would find no window.
    ASSERT_EQ(symlink(t.shipped.c_str(), (prog + "/resources/applets").c_str()), 0);
    AppletTree::put(t.shipped, "toolbox", "applet.title = 'Toolbox'\n");
    static vdesktop d;
    vdesktop_init(&d);
    applets_setup s{prog.c_str(), t.data.c_str(), test_clock};
    applets_register_all(&d, &s);
    EXPECT_EQ(applets_registered(), 40);
    EXPECT_EQ(d.n_components, 41) << "the forty and the Applets window";
    struct Row {
        const char *id;
        int w, h;
    };
    // a00 declares no size and gets 560 x 400, while a01 gets the 300 x 200 it asks for. The
    // smallest size is the same for both.
    for (const Row &r : {Row{"lua-a00", 560, 400}, Row{"lua-a01", 300, 200}}) {
        const vcomponent *c = vdesktop_lookup_component(&d, r.id);
        ASSERT_NE(c, nullptr) << r.id;
        EXPECT_EQ(c->default_w, r.w) << r.id;
        EXPECT_EQ(c->default_h, r.h) << r.id;
        EXPECT_EQ(c->min_w, 240);
        EXPECT_EQ(c->min_h, 160);
    }
    // Looks up a window for each applet the host holds. Equal totals alone would not show that the
    // host and the desktop chose the same forty.
    int with_window = 0;
    for (int i = 0; i < applet_count(); i++) {
        char id[40];
        std::snprintf(id, sizeof id, "lua-%s", applet_name(applet_at(i)));
        with_window += vdesktop_lookup_component(&d, id) ? 1 : 0;
    }
    EXPECT_EQ(applet_count(), 40) << "the host keeps 40";
    EXPECT_EQ(with_window, 40);
    applet_rec *plain = started("a00");
    applet_rec *own = started("a05");
    char buf[120];
    // Only the start of the text and the memory limit are compared, since the amount in use can
    // vary.
    applets_status_text(plain, buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("Running (from Zevra), ", 0), 0u) << buf;
    EXPECT_NE(std::string(buf).find(" MB of 64 MB"), std::string::npos) << buf;
    applets_status_text(own, buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("Running (your copy), ", 0), 0u) << buf;
    // a02 was registered but not started, so having a window does not mean that an applet runs.
    applets_status_text(applet_find("a02"), buf, sizeof buf);
    EXPECT_STREQ(buf, "Not running");
}

// Here applets_frame raises the toasts and no window is drawn, so a failure is announced even when
// the applet's window is not open.
TEST_F(AppletWindow, AFailingAppletShowsWhyAndOneToastPerStop) {
    AppletTree::put(t.user, "boom", "applet.title = 'Boom'\napplet.asks = {'background'}\nerror('boom')\n");
    register_tree();
    applet_rec *a = applet_find("boom");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(applet_grant_set(a, APPLET_ASK_BACKGROUND, true));
    vui_toast_life_set(0);
    // Each frame moves the clock on by half a second. The applet has its permission for the
    // background, but with a null client state it must not be started.
    for (int i = 0; i < 5; i++) applets_frame(nullptr, g_test_now += 0.5);
    // Without a client state the host does no background work: nothing started, nothing shown.
    EXPECT_EQ(active_toasts("The applet Boom stopped on an error."), 0);
    applet_start(a);
    EXPECT_EQ(applet_run(a), APPLET_FAILED);
    // The request and the permission outlast the failure; only the run has ended.
    EXPECT_TRUE(applet_asks(a) & APPLET_ASK_BACKGROUND);
    EXPECT_TRUE(applet_allowed(a, APPLET_ASK_BACKGROUND));
    char buf[120];
    applets_status_text(a, buf, sizeof buf);
    EXPECT_STREQ(buf, "Stopped on an error at line 3");
    for (int i = 0; i < 5; i++) applets_frame(nullptr, g_test_now += 0.5);
    EXPECT_EQ(active_toasts("The applet Boom stopped on an error."), 1) << "one toast however many frames";
    ASSERT_NE(toast_with("The applet Boom"), nullptr);
    EXPECT_STREQ(toast_with("The applet Boom")->nav, "lua-boom");
    // Runs the script again, and it fails on the same line. The first toast is still active, so
    // the count goes to 2.
    applet_reload(a);
    for (int i = 0; i < 3; i++) applets_frame(nullptr, g_test_now += 0.5);
    EXPECT_EQ(active_toasts("The applet Boom stopped on an error."), 2) << "a new stop, a new toast";
}

// The argument reaches applet.opened as a table with the field 'to'. The applet prints it, so the
// log shows whether it arrived.
TEST_F(AppletWindow, OpeningWithAnArgumentReachesTheApplet) {
    AppletTree::put(t.shipped, "chat", "function applet.opened(args) print('to ' .. tostring(args.to)) end\n");
    register_tree();
    // An unknown name gives false, so the caller can tell that nothing was opened.
    EXPECT_FALSE(applets_open_with("nobody", "to", "N0BBB"));
    ASSERT_TRUE(applets_open_with("chat", "to", "N0BBB"));
    applet_rec *a = applet_find("chat");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(applet_start(a)) << applet_error(a);
    // The log is read only after this background step of the host, with the clock moved on a
    // little.
    applet_host_background(g_test_now += 0.1);
    EXPECT_NE(std::string(applet_log(a)).find("to N0BBB"), std::string::npos) << applet_log(a);
}



TEST_F(AppletWindow, ChoiceAreaIconAndMenuFunctionsCheckTheirArguments) {
    AppletTree::put(t.user, "demo", kEvalMain);
    register_tree();
    applet_rec *a = started("demo");
    ASSERT_NE(a, nullptr);
    // No share hook at first: the last row of the table expects sharing to be unavailable.
    vui_share_hook_set(nullptr);
    const std::string many = "(function() local t = {} for i = 1, 129 do t[i] = 'x' end return t end)()";
    // out is the text eval gives back. slip is a part of the warning the call must leave, and an
    // empty one means that no new warning may appear.
    struct row {
        std::string src, out, slip;
    };
    // Numbers out of range are mostly corrected, not refused: a choice of 5 among 2 is none for
    // radio but the last for tabs, a slider at 50 of 10 is held to 10.0, and a splitter at 0.99 to
    // 0.95. Limits on counts raise an error: the ninth dropdown in a frame and the seventh menu.
    // In the textarea row the control character \1 comes back as a space.
    const row rows[] = {
        {"pcall(ui.radio, 0, 0, 100, 60, {'a', {}}, 1)", "false|entry 2 must be a string", ""},
        {"pcall(ui.radio, 0, 0, 100, 60, " + many + ", 1)", "false|too many entries", ""},
        {"pcall(ui.radio, 0, 0, 100, 60, {'a'}, 1, {row_h = 1001})", "false|row_h out of range", ""},
        {"ui.radio(0, 0, 100, 60, {'a', 'b'}, 2)", "2|false", ""},
        {"ui.radio(0, 0, 100, 60, {'a', 'b'}, 5)", "nil|false", "argument #6 chooses 5 of 2; read as none"},
        {"ui.radio(0, 0, 4, 4, {'a', 'b'}, 2)", "2|false", ""},
        {"ui.radio(0, 0, 100, 60, {}, 1)", "1|false", ""},
        {"ui.tabs(0, 0, 200, 30, {'a', 'b'}, 5)", "2|false", "argument #6 chooses tab 5 of 2; held to the last"},
        {"ui.tabs(0, 0, 200, 30, {}, 3)", "3|false", ""},
        {"ui.dropdown(0, 0, 100, 20, {'a', 'b'}, 2)", "2|false|false", ""},
        {"(function() for i = 1, 8 do ui.dropdown(0, 0, 100, 20, {'a'}, 1, {key = 'd' .. i}) end "
         "return pcall(ui.dropdown, 0, 0, 100, 20, {'a'}, 1, {key = 'd9'}) end)()",
         "false|too many dropdowns in one frame (at most 8)", ""},
        {"ui.slider(0, 0, 200, 20, 5, 3, 3)", "5|false", "argument #7 is 3, not above min 3; the slider is not drawn"},
        {"ui.slider(0, 0, 200, 20, 50, 0, 10)", "10.0|false", ""},
        {"ui.slider(0, 0, 200, 20, 1, -2e9, 10)", "1.0|false", "argument #6 is -2e+09, past +-1e9; held there"},
        {"pcall(ui.slider, 0, 0, 200, 20, 5, 0, 10, {step = -1})", "false|step must not be negative", ""},
        {"pcall(ui.splitter, 0, 0, 200, 100, 0.5, true, {bar = 101})", "false|bar out of range", ""},
        {"pcall(ui.splitter, 0, 0, 200, 100, 0.5)", "false|bad argument #6 to 'ui.splitter' (boolean expected, got no value)", ""},
        {"(function() local r, c, p, q = ui.splitter(0, 0, 200, 100, 0.5, false) "
         "return r, c, p.x, p.y, q.x > p.x + p.w - 1, q.y end)()",
         "0.5|false|0.0|0.0|true|0.0", ""},
        {"(function() local r = ui.splitter(0, 0, 200, 100, 0.99, true) return math.abs(r - 0.95) < 1e-6 end)()",
         "true", ""},
        {"(function() local t, c = ui.textarea(0, 0, 200, 100, 'one\\ntwo\\1') return t:gsub('\\n', '/'), c end)()",
         "one/two |false", ""},
        {"ui.notice_height(200, 'T', 'body') > 0, ui.notice(0, 0, 200, nil, 'T', 'body') == ui.notice_height(200, 'T', 'body')",
         "true|true", ""},
        {"pcall(ui.notice, 0, 0, 200, 'loud', nil, 'x')",
         "false|unknown tone \"loud\" (use \"normal\", \"muted\", \"ok\", \"warn\", \"alert\", \"error\", \"link\")", ""},
        {"ui.empty(0, 0, 200, 100, 'Nothing yet')", "", ""},
        {"ui.tooltip(0, 0, 20, 20, 'Tip', 'tip')", "", ""},
        {"ui.text_view(0, 0, 200, 100, 'a\\nb')", "", ""},
        {"pcall(ui.scroll, 0, 0, 200, 100, 400, function() ui.text_view(0, 0, 100, 50, 'x') end)",
         "false|case:1: ui.text_view cannot be used inside a scroll area (it scrolls by itself)", ""},
        {"ui.icon('mail', 0, 0, 24), ui.icon('nosuch', 0, 0, 24)", "true|false", ""},
        {"ui.icon('mail', 0, 0, 2)", "false", "argument #4 is 2, an icon under 4 px; drawn as nothing"},
        {"#ui.icon_names(), ui.icon_names()[1], ui.icon_names()[18]", "18|radio|lock", ""},
        {"(function() for i = 1, 6 do ui.menu_open('m' .. i) end return pcall(ui.menu_open, 'm7') end)()",
         "false|too many menus at once (at most 6)", ""},
        {"ui.menu('none', {'a'})", "nil", ""},
        {"pcall(ui.menu_open, string.rep('x', 257))", "false|menu id is too long", ""},
        {"pcall(ui.modal, 'T', 200, 100, function() ui.modal('U', 100, 100, function() end) end)",
         "false|case:1: a dialog cannot open inside another dialog", ""},
        {"pcall(ui.scroll, 0, 0, 200, 100, 400, function() ui.modal('T', 200, 100, function() end) end)",
         "false|case:1: a dialog cannot open inside a scroll area", ""},
        {"(function() local got local open = ui.modal('T', 300, 200, function(w, h) got = w > 0 and h > 0 end) "
         "return open, got end)()",
         "true|true", ""},
        {"ui.can_share(), ui.share('x')", "false|false|sharing by mail is not available here", ""},
    };
    for (const row &r : rows) {
        // The last warning stays until another replaces it, so it is read before the call to tell
        // a new one from an old one.
        const std::string before = applet_ui_last_slip();
        EXPECT_EQ(in_frame(a, r.src), r.out) << r.src;
        const std::string slip = applet_ui_last_slip();
        if (r.slip.empty()) EXPECT_EQ(slip, before) << r.src;
        else EXPECT_NE(slip.find(r.slip), std::string::npos) << r.src << " warned: " << slip;
        // The applet's frame must be closed after each row, also after those where a dialog or a
        // scroll area failed inside.
        EXPECT_EQ(applet_frame_of(a), nullptr);
    }
    // Sharing: only in view, with the hook, at most once in two seconds.
    vui_share_hook_set(share_hook);
    // Being out of view is refused first and does not use up the allowance: the next call, at the
    // same time on the clock, goes through.
    EXPECT_EQ(in_frame(a, "ui.share('x')", false),
              "nil|an applet does this only while the operator is looking at its own window|not_in_view");
    EXPECT_EQ(in_frame(a, "ui.can_share(), ui.share('to mail')"), "true|true");
    EXPECT_EQ(g_shared, "to mail");
    // One second after the accepted share is too soon. The next try comes 2.5 s after it and
    // passes, though only 1.5 s after the refused one, so a refusal does not start the wait again.
    g_test_now += 1;
    EXPECT_EQ(in_frame(a, "ui.share('again')"), "false|sharing too often");
    g_test_now += 1.5;
    EXPECT_EQ(in_frame(a, "ui.share('later')"), "true");
    EXPECT_EQ(g_shared, "later");
    // The hook is global, so it is taken off for the tests that follow.
    vui_share_hook_set(nullptr);
    // A dialog the operator closed stays shut for five seconds.
    EXPECT_EQ(applet_run(a), APPLET_RUNNING) << applet_error(a);
}

TEST_F(AppletWindow, RadioTabsAndMenuTakeClicks) {
    // The applet keeps its choices in local variables and writes a file only when a widget reports
    // a change or a pick. The files therefore show what the script got, not just what was drawn.
    AppletTree::put(t.user, "pick",
                    "applet.title = 'Pick'\n"
                    "local sel, tab = 1, 1\n"
                    "function applet.draw(w, h)\n"
                    "  local s, c = ui.radio(8, 8, 160, 60, {'Low', 'High'}, sel)\n"
                    "  if c then sel = s fs.write('radio.txt', tostring(s)) end\n"
                    "  local t, tc = ui.tabs(8, 80, 300, 30, {'One', 'Two', 'Three'}, tab)\n"
                    "  if tc then tab = t fs.write('tabs.txt', tostring(t)) end\n"
                    "  if ui.button(8, 140, 120, 28, 'Menu') then ui.menu_open('m', 20, 180) end\n"
                    "  local p = ui.menu('m', {'Alpha', 'Beta'})\n"
                    "  if p then fs.write('menu.txt', tostring(p)) end\n"
                    "end\n");
    register_tree();
    const vcomponent *c = nullptr;
    for (int i = 0; i < applets_registered(); i++)
        if (std::strcmp(applets_component(i)->id, "lua-pick") == 0) c = applets_component(i);
    ASSERT_NE(c, nullptr);
    vd_window w{};
    w.component = c;
    w.focused = w.in_view = true;
    auto window = [&] { c->draw(&w, nullptr, Rectangle{100, 100, 560, 400}); };
    // The labels have to be drawn once before click_text can find them.
    draw(window);
    draw(window);
    ASSERT_TRUE(click_text("High", window));
    for (int i = 0; i < 2; i++) draw(window);
    EXPECT_EQ(test_read_file(t.data_root + "/pick/radio.txt"), "2");
    ASSERT_TRUE(click_text("Three", window));
    for (int i = 0; i < 2; i++) draw(window);
    EXPECT_EQ(test_read_file(t.data_root + "/pick/tabs.txt"), "3");
    // Checked before the click, so that finding "Beta" afterwards proves that the button opened
    // the menu.
    EXPECT_FALSE(drawn("Beta"));
    ASSERT_TRUE(click_text("Menu", window));
    for (int i = 0; i < 2; i++) draw(window);
    ASSERT_TRUE(drawn("Beta")) << "the menu opened";
    // The entry's place comes from the frames drawn just before. ui.menu returns the number of the
    // picked entry, 2 for Beta.
    ASSERT_TRUE(click_text("Beta", window));
    for (int i = 0; i < 2; i++) draw(window);
    EXPECT_EQ(test_read_file(t.data_root + "/pick/menu.txt"), "2");
    EXPECT_FALSE(drawn("Beta")) << "the menu closed on the pick";
}

}  // namespace applet_window_test

namespace applet_window_test {

// The two applets set different counts, 3 and 5, so a badge taken from the wrong applet would
// show.
TEST_F(AppletWindow, TheChatWindowsBadgeIsTheChatAppletsCount) {
    AppletTree::put(t.shipped, "chat", std::string("applet.title = 'Chat'\n") + kEvalMain);
    AppletTree::put(t.user, "other", kEvalMain);
    register_tree();
    client_state *cs = client_state_create();
    ASSERT_NE(cs, nullptr);
    auto badge_of = [&](const char *id) {
        for (int i = 0; i < applets_registered(); i++)
            if (std::strcmp(applets_component(i)->id, id) == 0) return applets_component(i)->attn_badge(cs);
        // -100 stands for a window that was not found. It must differ from -1, which is a real
        // badge value.
        return -100;
    };
    applet_rec *chat = started("chat");
    applet_rec *other = started("other");
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(applets_chat_badge(cs), 0);
    applet_eval(chat, "applet.attention(3)");
    applet_eval(other, "applet.attention(5)");
    EXPECT_EQ(applets_chat_badge(cs), 3);
    EXPECT_EQ(badge_of("lua-chat"), 3);
    EXPECT_EQ(badge_of("lua-other"), 5) << "other applets show their own count";
    applet_stop(chat);
    // -1 is not a count but a sign that the chat is not running; the 3 it had set before must not
    // stay on show.
    EXPECT_EQ(applets_chat_badge(cs), -1) << "a stopped chat shows a mark";
    // Without a client state the badge is 0, even though the chat is stopped at this point.
    EXPECT_EQ(applets_chat_badge(nullptr), 0);
    client_state_destroy(cs);
}

}  // namespace applet_window_test

namespace applet_window_test {

TEST_F(AppletWindow, ADialogTheOperatorClosedStaysShutForFiveSeconds) {
    // calls is a global of the applet and goes up each time the dialog's body runs, so the test
    // can tell whether the body was drawn.
    AppletTree::put(t.user, "demo", std::string("calls = 0\n") + kEvalMain);
    register_tree();
    applet_rec *a = started("demo");
    ASSERT_NE(a, nullptr);
    // Lua evaluates ui.modal first and reads calls after it, so the number already includes this
    // frame's run.
    const std::string open = "ui.modal('Question', 300, 200, function(w, h) calls = calls + 1 end), calls";
    EXPECT_EQ(in_frame(a, open), "true|1");
    EXPECT_EQ(in_frame(a, open), "true|2");
    // The operator closes it (as the emergency window closing every dialog does).
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    vui_begin_frame();
    // The dialogs are dismissed after the toolkit's frame has begun and before the applet draws,
    // so the applet's next ui.modal is the first to learn of it.
    vui_modal_dismiss_all();
    applet_frame_begin(a, Rectangle{10, 20, 400, 300}, true, true);
    // In this frame the body still runs once more, which takes calls to 3, but the result is
    // already false.
    EXPECT_EQ(applet_eval(a, open), "false|3");
    applet_frame_end(a);
    vui_end_frame();
    EndDrawing();
    // The wait counts from the closing: 4.9 s are still too few, and 0.2 s more make 5.1.
    g_test_now += 4.9;
    EXPECT_EQ(in_frame(a, open), "false|3") << "shut, and its body not drawn";
    g_test_now += 0.2;
    EXPECT_EQ(in_frame(a, open), "true|4");
    // An error inside the body comes back after the dialog and the origins are closed.
    EXPECT_EQ(in_frame(a, "pcall(ui.modal, 'Q', 300, 200, function() error('inside') end)"), "false|case:1: inside");
    // The dialog that failed left nothing open, so this one can open at once; inside another
    // dialog it would be refused. The failed body did not touch calls, so the count goes from 4 to
    // 5.
    EXPECT_EQ(in_frame(a, open), "true|5");
}

}  // namespace applet_window_test
