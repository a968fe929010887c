// Desktop icon actions in a real window: the context menus; mail shortcuts, where the program's
// lent opener decides (a mail that is gone asks "Problem with Shortcut": Delete removes the icon,
// Keep leaves it; one not known yet toasts why; without an opener nothing happens); the emergency
// launcher's first tab; attention badges and the tooltip of a cut label; items carried onto the
// desktop, and an item a window offers under the pressed pointer; an icon dragged to another cell,
// also on a slow frame.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vdi_drag.h"
#include "client/desktop/vdicons.h"
#include "client/models/models.h"
#include "client/models/nav_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"
#include "tests/support/x_button.h"

namespace vdicons_test {

namespace {

using namespace vui_events;

int g_answer = 0;
std::vector<int64_t> g_asked;
std::vector<std::string> g_toasts;
std::map<std::string, Vector2> g_text_at;

int open_mail(client_state *, int64_t id) {
    g_asked.push_back(id);
    return g_answer;
}
void on_toast(client_state *, int level, const char *tag, const char *text) {
    g_toasts.push_back(std::to_string(level) + " " + tag + " " + text);
}
void note_text(const char *text, int x, int y, int) { g_text_at[text] = Vector2{float(x), float(y)}; }

class VDesktopIconActions : public ::testing::Test {
protected:
    RlWindow win;
    vdesktop d{};
    client_state *cs = nullptr;
    int mail = -1;

    void SetUp() override {
        ASSERT_TRUE(win.open(1280, 800)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        cs = client_state_create();
        ASSERT_TRUE(client_models_create(cs));
        client_seams s{};
        s.toast = on_toast;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        vs_text_note_set(note_text);
        g_asked.clear();
        g_toasts.clear();
        vdesktop_init(&d);
        vdi_defaults();
        mail = vdi_add(VDI_MAIL, "4021", "Weekly net", 3, 3);
        ASSERT_EQ(mail, 6);
        vdi_lend_open_mail(open_mail);
    }
    void TearDown() override {
        vdi_lend_open_mail(nullptr);
        vs_text_note_set(nullptr);
        client_seams_install(nullptr);
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
    void frame() {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, cs);
        BeginDrawing();
        g_text_at.clear();
        vdesktop_draw(&d, cs);
        EndDrawing();
        client_clock_step(16);
    }
    void click_text(const char *label) {
        ASSERT_TRUE(g_text_at.count(label)) << label;
        const Vector2 p = g_text_at[label];
        const int x = int(p.x) + 4, y = int(p.y) + 4;
        move_to(x, y);
        frame();
        press(x, y);
        frame();
        release(x, y);
        frame();
        frame();
    }
};

}  // namespace

TEST_F(VDesktopIconActions, AnswersOfTheMailWindow) {
    struct Case {
        int answer;
        bool connected;
        bool question;
        const char *toast;  // "" none
    };
    const Case cases[] = {
        {0, true, false, ""},
        {1, true, true, ""},
        {2, true, false, "2 messages The mail list is still loading; try the shortcut again in a moment."},
        {2, false, false, "2 messages Not connected to the station: the mail cannot be opened."},
    };
    for (const Case &c : cases) {
        g_answer = c.answer;
        g_asked.clear();
        g_toasts.clear();
        cs->link_state = c.connected ? ZC_CONNECTED : 0;
        vdi_open(&d, cs, mail);
        ASSERT_EQ(g_asked.size(), 1u) << c.answer;
        EXPECT_EQ(g_asked[0], 4021);
        EXPECT_EQ(vdi_problem_uid() != 0, c.question) << c.answer;
        ASSERT_EQ(g_toasts.size(), c.toast[0] ? 1u : 0u) << c.answer;
        if (c.toast[0]) {
            EXPECT_EQ(g_toasts[0], c.toast);
        }
        EXPECT_STREQ(cs->nav->open_request, "") << "a mail shortcut opens no window kind itself";
        if (c.question) {
            frame();
            frame();
            EXPECT_TRUE(g_text_at.count("Problem with Shortcut"));
            EXPECT_TRUE(g_text_at.count("The mail 'Weekly net' that this shortcut"));
            click_text("Keep");
            EXPECT_EQ(vdi_problem_uid(), 0);
        }
    }
    EXPECT_EQ(vdi_count(), 7) << "Keep kept the shortcut";
}

TEST_F(VDesktopIconActions, DeleteRemovesTheShortcut) {
    g_answer = 1;
    vdi_open(&d, cs, mail);
    frame();
    frame();
    d.dirty = false;
    click_text("Delete");
    EXPECT_EQ(vdi_count(), 6);
    EXPECT_EQ(vdi_problem_uid(), 0);
    EXPECT_TRUE(d.dirty);
    for (int i = 0; i < vdi_count(); i++) EXPECT_EQ(vdi_at(i)->kind, VDI_LAUNCHER);
}

TEST_F(VDesktopIconActions, NothingWithoutTheMailWindow) {
    vdi_lend_open_mail(nullptr);
    vdi_open(&d, cs, mail);
    EXPECT_TRUE(g_asked.empty());
    EXPECT_TRUE(g_toasts.empty());
    EXPECT_EQ(vdi_problem_uid(), 0);
}

}  // namespace vdicons_test

namespace vdicons_test {

namespace {

void right_button(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = window_id();
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x, e.button.y = y;
    push(e);
}

}  // namespace

// The right button's menus: the desktop's lines the icons up and restores deleted launchers;
// an icon's deletes that icon.
TEST_F(VDesktopIconActions, ContextMenus) {
    auto menu_at = [&](int x, int y, const char *item) {
        move_to(x, y);
        frame();
        right_button(SDL_MOUSEBUTTONDOWN, x, y);
        frame();
        right_button(SDL_MOUSEBUTTONUP, x, y);
        frame();
        frame();
        click_text(item);
    };
    // Icon 1 (the chat launcher, column 0 row 1) deleted from its menu.
    frame();
    int col = -1, row = -1;
    vdi_placed(1, &col, &row);
    ASSERT_EQ(col, 0);
    ASSERT_EQ(row, 1);
    const std::string chat = vdi_at(1)->ref;
    d.dirty = false;
    menu_at(38, 72 + 30, "Delete");
    ASSERT_EQ(vdi_count(), 6);
    EXPECT_NE(vdi_at(1)->ref, chat);
    EXPECT_TRUE(d.dirty);
    // The shortcut wanted (3, 3); lined up it is the sixth icon: column 0, row 5.
    d.dirty = false;
    menu_at(700, 500, "Line up icons");
    const int last = vdi_count() - 1;
    EXPECT_EQ(vdi_at(last)->kind, VDI_MAIL);
    EXPECT_EQ(vdi_at(last)->col, 0);
    EXPECT_EQ(vdi_at(last)->row, 5);
    EXPECT_TRUE(d.dirty);
    // The deleted launcher comes back.
    menu_at(700, 500, "Restore launcher icons");
    ASSERT_EQ(vdi_count(), 7);
    EXPECT_EQ(vdi_at(6)->ref, chat);
}

namespace {

void draw_nothing(vd_window *, client_state *, Rectangle) {}
int three(client_state *) { return 3; }

}  // namespace

// The "emergency" launcher asks for the emergency window on its first tab; other launchers only
// ask for their windows.
TEST_F(VDesktopIconActions, EmergencyLauncherChoosesTheFirstTab) {
    vdi_open(&d, cs, 0);
    EXPECT_STREQ(cs->nav->open_request, "messages");
    EXPECT_STREQ(cs->nav->focus.window, "") << "no tab chosen for another window";
    ASSERT_STREQ(vdi_at(5)->ref, "emergency");
    vdi_open(&d, cs, 5);
    EXPECT_STREQ(cs->nav->open_request, "emergency");
    EXPECT_STREQ(cs->nav->focus.window, "emergency");
    EXPECT_EQ(cs->nav->focus.tab, 0);
}

// A launcher whose kind has an attention count shows its badge at the picture's top right; a
// label whose second line is cut shows whole in a tooltip while the pointer rests on it.
TEST_F(VDesktopIconActions, BadgesAndLabelTooltips) {
    vcomponent messages{};
    messages.id = "messages";
    messages.title = "Mail";
    messages.draw = draw_nothing;
    vdesktop_register_component(&d, &messages);
    auto shot_at = [&](int x, int y) {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, cs);
        BeginDrawing();
        vdesktop_draw(&d, cs);
        rlDrawRenderBatchActive();
        Image im = LoadImageFromScreen();
        const Color c = GetImageColor(im, x, y);
        UnloadImage(im);
        EndDrawing();
        client_clock_step(16);
        return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
    };
    // The first cell (76 x 72) holds a 32-unit picture 6 below its top: the badge sits on its
    // top-right corner.
    const uint32_t without = shot_at(54, 10);
    messages.attn_badge = three;
    const uint32_t with = shot_at(54, 10);
    EXPECT_NE(with, without) << "a badge over the picture's corner";
    messages.attn_badge = nullptr;
    EXPECT_EQ(shot_at(54, 10), without);

    const std::string whole = "Weekly net of the northern valley group";
    ASSERT_TRUE(vdi_set_label(mail, whole.c_str()));
    move_to(700, 500);
    for (int i = 0; i < 60; i++) frame();
    EXPECT_EQ(g_text_at.count(whole), 0u) << "the icon itself shows the label in two cut lines";
    int col = -1, row = -1;
    vdi_placed(mail, &col, &row);
    move_to(col * 76 + 38, row * 72 + 20);
    bool seen = false;
    for (int i = 0; i < 80 && !seen; i++) {
        frame();
        seen = g_text_at.count(whole) > 0;
    }
    EXPECT_TRUE(seen) << "the whole label in a tooltip";
}

// An item carried onto the desktop becomes an icon where it is released (the free cell nearest
// the pointer), selected; over a window nothing is added; a full desktop says so.
TEST_F(VDesktopIconActions, CarriedItems) {
    vcomponent plain{};
    plain.id = plain.title = "plain";
    plain.draw = draw_nothing;
    vdesktop_register_component(&d, &plain);
    auto carry = [&](int kind, const char *ref, int x, int y) {
        move_to(600, 500);
        frame();
        press(600, 500);
        frame();
        vdi_carry_begin(&d, kind, ref, "");
        EXPECT_TRUE(vdi_carrying());
        move_to(x, y);
        frame();
        release(x, y);
        frame();
        frame();
        EXPECT_FALSE(vdi_carrying());
    };
    // Into the cell (4, 3) held by nobody.
    d.dirty = false;
    carry(VDI_LAUNCHER, "plain", 4 * 76 + 30, 3 * 72 + 30);
    ASSERT_EQ(vdi_count(), 8);
    EXPECT_STREQ(vdi_at(7)->ref, "plain");
    int col = -1, row = -1;
    vdi_placed(7, &col, &row);
    EXPECT_EQ(col, 4);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(vdi_selected(), vdi_at(7)->uid);
    EXPECT_TRUE(d.dirty);
    // Onto the cell of the shortcut at (3, 3): the nearest free cell, left column first.
    carry(VDI_MAIL, "77", 3 * 76 + 30, 3 * 72 + 30);
    ASSERT_EQ(vdi_count(), 9);
    vdi_placed(8, &col, &row);
    EXPECT_EQ(col, 2);
    EXPECT_EQ(row, 3);
    // Over a window: nothing.
    const int w = vdesktop_open(&d, &plain);
    ASSERT_GE(w, 0);
    const Rectangle r = d.windows[w].rect;
    carry(VDI_LAUNCHER, "plain", int(r.x + r.width / 2), int(r.y + r.height / 2));
    EXPECT_EQ(vdi_count(), 9);
    vdesktop_close(&d, w);
    // A full desktop refuses with a toast.
    while (vdi_count() < VDI_MAX) ASSERT_GE(vdi_add(VDI_LAUNCHER, "plain", "", 0, 0), 0);
    g_toasts.clear();
    carry(VDI_LAUNCHER, "plain", 900, 600);
    EXPECT_EQ(vdi_count(), VDI_MAX);
    ASSERT_EQ(g_toasts.size(), 1u);
    EXPECT_EQ(g_toasts[0], "2 notifications The desktop is full: delete an icon first.");
}

// A window's offer while the button is held: carried once the pointer has gone 12 from where it
// was offered, then dropped as a shortcut with its label cleaned (cut whole at 39 bytes, quotes
// as spaces); an offer whose button came up first is dropped.
TEST_F(VDesktopIconActions, AnOfferedItemIsCarriedOnceThePointerLeavesIt) {
    // 38 ASCII bytes, quotes among them, then "é" (2 bytes) across the 39-byte limit.
    const std::string subject = "Field \"day\" plan for the river camp ab\xc3\xa9 and more";
    move_to(600, 500);
    frame();
    press(600, 500);
    frame();
    vdi_offer(VDI_MAIL, "88", subject.c_str());
    move_to(605, 505);
    frame();
    EXPECT_FALSE(vdi_carrying()) << "10 away";
    move_to(606, 506);
    frame();
    EXPECT_TRUE(vdi_carrying()) << "12 away";
    move_to(900, 600);
    frame();
    release(900, 600);
    frame();
    frame();
    ASSERT_EQ(vdi_count(), 8);
    EXPECT_STREQ(vdi_at(7)->ref, "88");
    EXPECT_EQ(vdi_at(7)->kind, VDI_MAIL);
    EXPECT_EQ(std::string(vdi_at(7)->label), "Field  day  plan for the river camp ab");
    // Offered, and the button up before the pointer went far: nothing is carried.
    press(600, 500);
    frame();
    vdi_offer(VDI_MAIL, "89", "Later");
    release(600, 500);
    frame();
    move_to(700, 600);
    frame();
    EXPECT_FALSE(vdi_carrying());
    EXPECT_EQ(vdi_count(), 8);
    // Carried away and released in one slow frame: dropped where it was released.
    press(600, 500);
    frame();
    vdi_offer(VDI_MAIL, "90", "Slow");
    move_to(900, 400);
    release(900, 400);
    frame();
    frame();
    EXPECT_FALSE(vdi_carrying());
    ASSERT_EQ(vdi_count(), 9);
    EXPECT_STREQ(vdi_at(8)->ref, "90");
}

// An icon pressed and dragged lands in the cell it is released over, whether the move had a frame
// of its own or came with the release in one slow frame.
TEST_F(VDesktopIconActions, ADraggedIconLandsWhereItIsReleased) {
    for (const bool one_frame : {false, true}) {
        SCOPED_TRACE(one_frame ? "move and release in one frame" : "a frame for the move");
        vdi_defaults();
        frame();
        int col = -1, row = -1;
        vdi_placed(0, &col, &row);
        ASSERT_EQ(col, 0);
        ASSERT_EQ(row, 0);
        move_to(38, 22);
        frame();
        press(38, 22);
        frame();
        move_to(5 * 76 + 38, 2 * 72 + 30);
        if (!one_frame) frame();
        release(5 * 76 + 38, 2 * 72 + 30);
        frame();
        frame();
        vdi_placed(0, &col, &row);
        EXPECT_EQ(col, 5);
        EXPECT_EQ(row, 2);
        EXPECT_FALSE(vdi_busy());
        // Past the double click's interval before the next round presses the icon again.
        client_clock_step(1000);
    }
}

// A double click on an icon is timed by when its presses happened: by the X server's times where
// both presses carry one (a slow frame between them does not part them, and presses made far apart
// stay apart however quickly they are read), else by the frames that read them. A slow frame reads
// a click's press and release together: the next frame's press is a press again.
TEST_F(VDesktopIconActions, ADoubleClickIsTimedByWhenThePressesHappened) {
    struct row {
        const char *name;
        bool first_timed, second_timed;
        uint32_t first_ms, second_ms;  // the X server's times of the presses
        int64_t frames_ms;             // the client's clock between the frames that read them
        bool one_frame;                // each click's press and release read by one frame
        bool opens;
    };
    const row rows[] = {
        {"0.2 s apart, a slow frame between", true, true, 10000, 10200, 900, false, true},
        {"0.08 s apart, each click read whole by a slow frame", true, true, 15000, 15080, 900, true, true},
        {"0.7 s apart, read in quick frames", true, true, 20000, 20700, 48, false, false},
        {"0.35 s apart across the server clock's wrap", true, true, 0xFFFFFF00u, 0x64, 900, false, true},
        {"no server times, frames 0.3 s apart", false, false, 0, 0, 300, false, true},
        {"no server times, clicks read whole 0.3 s apart", false, false, 0, 0, 300, true, true},
        {"no server times, frames 0.7 s apart", false, false, 0, 0, 700, false, false},
        {"the second untimed: frames 0.9 s apart", true, false, 30000, 0, 900, false, false},
    };
    g_answer = 0;
    const int x = 3 * 76 + 38, y = 3 * 72 + 22;  // the mail shortcut's picture
    // A press and its release 60 ms later, read by a frame each or by one; frames_ms from the
    // frame that read the press.
    auto click = [&](bool timed, uint32_t ms, bool one_frame, int64_t frames_ms) {
        if (timed) {
            ASSERT_TRUE(x_button_message_push(true, 1, ms, x, y));
        }
        press(x, y);
        if (!one_frame) frame();
        if (timed) {
            ASSERT_TRUE(x_button_message_push(false, 1, ms + 60, x, y));
        }
        release(x, y);
        frame();
        client_clock_step(frames_ms - (one_frame ? 16 : 32));
    };
    move_to(x, y);
    frame();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        g_asked.clear();
        client_clock_step(5000);
        click(r.first_timed, r.first_ms, r.one_frame, r.frames_ms);
        click(r.second_timed, r.second_ms, r.one_frame, 16);
        frame();
        EXPECT_EQ(g_asked.size(), r.opens ? 1u : 0u);
    }
}

}  // namespace vdicons_test
