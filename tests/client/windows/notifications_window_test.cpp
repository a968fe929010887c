// The Notifications window drawn in a real window under an X server of the test's own, fed by the
// station's notification events and the client's own notices, clicked with the pointer: rows
// newest first with "*" while unread, reading by selecting, the selection following its
// notification, the go-to button, "Clear" taking the toasts too, and the pane after the list
// drops the selected notification.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/attention_badges.h"
#include "client/models/models.h"
#include "client/models/notices_model.h"
#include "client/models/notif_tray.h"
#include "client/models/notify.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "client/windows/notifications_window.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/windows/window_test_screen.h"
#include "tests/client/window_record.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace notifications_window_test {

namespace {

// Drives the window one whole frame at a time and judges it by the texts it draws. A hook on text
// drawing fills g_drawn, which frame() empties first, so find(), drew() and starred() speak of the
// last frame alone. The tests change the notification list directly or through events, then call
// frame() or click(), which is when the window gets to see the change. The selection is checked as
// a notification id, 0 meaning none, and nt_find tells where that id stands in the list.
constexpr int k_w = 900, k_h = 600;

struct Drawn {
    std::string text;
    int x, y;
};
// Global because the hook is a plain function pointer that carries no context of its own.
std::vector<Drawn> g_drawn;
void note(const char *text, int x, int y, int) {
    if (text) g_drawn.push_back({text, x, y});
}

// The arguments go into the JSON unescaped, so a message must not hold a quote or a backslash.
std::string event(const char *code, const char *severity, const char *message) {
    return std::string(R"({"disposition":"notice","severity":")") + severity + R"(","code":")" + code +
           R"(","message":")" + message + "\"}";
}

class NotificationsWindow : public ::testing::Test {
protected:
    // Declared before the X server so that it is destroyed after it: the server is given this
    // directory in SetUp.
    TestTempDir dir{"zevra-notifs"};
    Xvfb x;
    std::string old_cwd = std::filesystem::current_path().string();
    client_state *cs = nullptr;
    TestWindow win{notifications_window_make, notifications_window_free};

    void SetUp() override {
        ASSERT_TRUE(test_window_open(&x, dir.path, "900x600x24", k_w, k_h, "notifications test"));
        vui_toast_reset();
        notifications_window_reset(win.get());
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        vs_text_note_set(note);
    }
    // Runs even when an ASSERT in SetUp failed, hence the tests on cs and on the window. Fonts are
    // unloaded before CloseWindow, as their textures need the graphics context that it ends.
    void TearDown() override {
        vs_text_note_set(nullptr);
        notifications_window_reset(win.get());
        vui_toast_reset();
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        vs_fonts_unload();
        if (IsWindowReady()) CloseWindow();
        std::filesystem::current_path(old_cwd);
    }
    // Emptying g_drawn makes every pointer that find() returned earlier invalid, so read what you
    // need from one before the next frame.
    void frame() {
        g_drawn.clear();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(vs_rgb(vs_theme_cur()->desktop));
        vui_begin_frame();
        notifications_window_draw(win.get(), cs, Rectangle{0, 0, float(k_w), float(k_h)});
        vui_end_frame();
        EndDrawing();
    }
    // Matches the whole text, and the first one drawn wins when a text appears more than once in
    // the frame.
    const Drawn *find(const std::string &t) const {
        for (const Drawn &d : g_drawn)
            if (d.text == t) return &d;
        return nullptr;
    }
    bool drew(const std::string &t) const { return find(t) != nullptr; }
    // The texts drawn on the line of a text (same top), left to right as drawn.
    std::vector<std::string> line_of(const std::string &t) const {
        std::vector<std::string> out;
        const Drawn *d = find(t);
        if (!d) return out;
        // Allows tops up to 3 pixels apart: for a text at 100, tops from 97 to 103 count as its
        // line.
        for (const Drawn &o : g_drawn)
            if (o.y > d->y - 4 && o.y < d->y + 4) out.push_back(o.text);
        return out;
    }
    bool starred(const std::string &t) const {
        for (const std::string &s : line_of(t))
            if (s == "*") return true;
        return false;
    }
    // Presses and lets go on a drawn text, a frame each.
    void click(const std::string &t) {
        // Draws first so that the text is looked up where it stands now, after whatever the test
        // has changed.
        frame();
        const Drawn *d = find(t);
        // A failed ASSERT leaves only click(), not the test that called it, so the tests check the
        // outcome of the click themselves.
        ASSERT_NE(d, nullptr) << t;
        // Copied out before the next frame() clears the list that d points into. The offsets move
        // the pointer from the text's top left corner onto the text.
        const int px = d->x + 4, py = d->y + 6;
        vui_events::move_to(px, py);
        frame();
        vui_events::press(px, py);
        frame();
        vui_events::release(px, py);
        frame();
        frame();
    }
};

TEST_F(NotificationsWindow, StationEventsListNewestFirstAndSelectingReadsAtOnce) {
    frame();
    // rfind from position 0 matches only at the start, so a longer text that begins with this
    // sentence counts too.
    EXPECT_TRUE(drew("No notifications yet.") || std::any_of(g_drawn.begin(), g_drawn.end(), [](const Drawn &d) {
                    return d.text.rfind("No notifications yet.", 0) == 0;
                }));
    notices_model_apply_event(cs, event("relay_sent", "info", "Relayed a message for N0CCC").c_str());
    notices_model_apply_event(cs, event("mail_received", "info", "New mail from N0DDD").c_str());
    ASSERT_EQ(cs->notifs->count, 2);
    frame();
    const Drawn *newer = find("New mail from N0DDD"), *older = find("Relayed a message for N0CCC");
    ASSERT_NE(newer, nullptr);
    ASSERT_NE(older, nullptr);
    EXPECT_LT(newer->y, older->y) << "newest first";
    EXPECT_TRUE(starred("New mail from N0DDD"));
    EXPECT_TRUE(starred("Relayed a message for N0CCC"));
    EXPECT_TRUE(drew("Select a notification to see all of it."));
    // Both events are unread here; the click below takes the badge from 2 to 1.
    EXPECT_EQ(attn_badge_notifications(cs), 2);

    click("Relayed a message for N0CCC");
    EXPECT_EQ(attn_badge_notifications(cs), 1) << "selecting reads it";
    EXPECT_FALSE(starred("Relayed a message for N0CCC"));
    EXPECT_TRUE(starred("New mail from N0DDD"));
    // An id rather than a row number, so it can be compared after the rows have moved.
    const uint64_t picked = notifications_window_selected(win.get());
    ASSERT_NE(picked, 0u);
    EXPECT_FALSE(drew("Select a notification to see all of it."));

    // A new notification pushes the rows down; the selection stays on the same notification.
    notices_model_apply_event(cs, event("geocast", "info", "Geocast for your area").c_str());
    frame();
    frame();
    EXPECT_EQ(notifications_window_selected(win.get()), picked);
    // Index 0 is the newest: the relay report was at 1 behind the mail, and the geocast moves it
    // to 2.
    EXPECT_EQ(nt_find(cs->notifs, picked), 2);
    // The mail and the geocast are unread; the relay report stays read although its row moved.
    EXPECT_EQ(attn_badge_notifications(cs), 2);
    bool pane_has = false;
    for (const Drawn &d : g_drawn)
        if (d.text.find("station report relay_sent") != std::string::npos) pane_has = true;
    EXPECT_TRUE(pane_has) << "the pane still shows the selected notification";

    // "Mark all read" reads the rest.
    click("Mark all read");
    EXPECT_EQ(attn_badge_notifications(cs), 0);
}

// An empty tag gives no button, while a tag naming no known place still gets the general "Go
// there".
TEST_F(NotificationsWindow, GoToButtonFollowsTheTag) {
    struct Case {
        const char *tag;
        const char *button;  // null: no go-to button
    };
    const Case cases[] = {{"", nullptr}, {"zz_nowhere:at_all", "Go there"}};
    for (const Case &c : cases) {
        // Each case starts with no selection and an empty list, so the button can only come from
        // its own notice.
        notifications_window_reset(win.get());
        nt_clear(cs->notifs);
        const std::string text = std::string("Notice with tag '") + c.tag + "'";
        ASSERT_NE(cs_notify(cs, 0, text.c_str(), c.tag, "", false, 0), 0u);
        click(text);
        ASSERT_NE(notifications_window_selected(win.get()), 0u) << c.tag;
        frame();
        if (c.button) EXPECT_TRUE(drew(c.button)) << c.tag;
        else EXPECT_FALSE(drew("Go there")) << c.tag;
    }
}

TEST_F(NotificationsWindow, ClearTakesTheToastsAndADroppedSelectionEmptiesThePane) {
    notices_model_apply_event(cs, event("relay_failed", "warning", "Relay to N0EEE failed").c_str());
    vui_toast_push(2, "A toast on screen");
    // Counts the slots in use; a slot may also come back null or inactive.
    auto live_toasts = [] {
        int n = 0;
        for (int i = 0; i < VUI_TOASTS; i++)
            if (const vui_toast *t = vui_toast_slot(i); t && t->active) n++;
        return n;
    };
    // At least one rather than exactly one, so the check holds whether or not the event raised a
    // toast of its own.
    ASSERT_GE(live_toasts(), 1);
    click("Relay to N0EEE failed");
    ASSERT_NE(notifications_window_selected(win.get()), 0u);
    click("Clear");
    EXPECT_EQ(cs->notifs->count, 0);
    EXPECT_EQ(live_toasts(), 0);
    EXPECT_EQ(notifications_window_selected(win.get()), 0u);

    // The list keeps the 64 newest.
    for (int i = 0; i < NT_ENTRIES; i++)
        nt_add(cs->notifs, 0, ("Entry " + std::to_string(i)).c_str(), "", "", 1000 + i);
    frame();
    // The loop's last entry when the list holds 64, so it heads the list.
    click("Entry 63");
    const uint64_t picked = notifications_window_selected(win.get());
    ASSERT_NE(picked, 0u);
    frame();
    EXPECT_FALSE(drew("Select a notification to see all of it."));
    // One more keeps it (the oldest goes); 64 more drop it.
    nt_add(cs->notifs, 0, "Entry 64", "", "", 2000);
    frame();
    EXPECT_EQ(notifications_window_selected(win.get()), picked);
    // "Entry 63" has only "Entry 64" above it, so 62 more entries still leave it as the last of
    // 64, and the 63rd, "Later 62", pushes it out.
    for (int i = 0; i < NT_ENTRIES; i++) nt_add(cs->notifs, 0, ("Later " + std::to_string(i)).c_str(), "", "", 3000 + i);
    // Makes sure the entry is really gone before the window is asked about it.
    ASSERT_EQ(nt_find(cs->notifs, picked), -1);
    // nt_add touches only the list, so the window can drop its selection no sooner than when it is
    // drawn again.
    frame();
    frame();
    EXPECT_EQ(notifications_window_selected(win.get()), 0u);
    EXPECT_TRUE(drew("Select a notification to see all of it."));
}

}  // namespace

}  // namespace notifications_window_test
