// Toasts in a real window on the client's stepped clock: how long they live, the queue of eight,
// upserts, swipes and clicks, the policy and the sink, and where they stand on a desktop and on
// a phone's screen with a top bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vui_toast_test {

namespace {

// Checks toasts from the outside: each test pushes or updates them, steps the clock, draws frames
// and reads the slots back. The toast calls work on shared state, so the fixture resets it before
// and after each test. Tests move time themselves with client_clock_step, as frame() here leaves
// the clock alone. A toast gets its rect when a frame places it, so a test draws one before it
// aims a click or a swipe. Slots run from oldest to newest with the newest last, and the helpers
// below rely on that order.
class Toasts : public ::testing::Test {
protected:
    RlWindow win;
    // The clock goes in before the first push, as a toast's birth time is read from it. If the
    // window fails, ASSERT_TRUE leaves only this method, but gtest counts the failure as fatal in
    // SetUp and skips the test body.
    void open(int w, int h) {
        ASSERT_TRUE(win.open(w, h)) << "no window";
        client_clock_install();
        vui_toast_reset();
        vui_init();
    }
    void SetUp() override { open(1280, 800); }
    void TearDown() override { vui_toast_reset(); }
};

// One frame of the toolkit: the windows drawn in it, then the toasts age, are placed and drawn
// at its end.
void frame(const std::function<void()> &windows = nullptr) {
    BeginDrawing();
    ClearBackground(Color{0, 128, 128, 255});
    // The windows must draw between vui_begin_frame and vui_end_frame: the end of the frame places
    // the toasts, and by then every foot has to be declared.
    vui_begin_frame();
    if (windows) windows();
    vui_end_frame();
    EndDrawing();
}

// A window's layer covering rect, in which it declares its foot of controls (none when its
// width is 0).
void window(uint32_t kind, Rectangle rect, Rectangle foot) {
    const int layer = vui_layer_begin(vui_layer_key(kind, 0), 1);
    vui_layer_rect(rect);
    // The foot is declared while the window's own layer is open, so it belongs to that layer and
    // stops counting once a later layer covers it whole.
    if (foot.width > 0) vui_toast_keep_clear(foot);
    vui_layer_end(layer);
}

// Call it again after a push rather than keep the reference, which is tied to the last slot and
// not to one toast.
const vui_toast &newest() { return *vui_toast_slot(VUI_TOASTS - 1); }

int active_count() {
    int n = 0;
    for (int i = 0; i < VUI_TOASTS; i++) n += vui_toast_slot(i)->active;
    return n;
}

// Good only for a toast that a frame has placed, since it reads the rect from the last placing.
Vector2 middle(const vui_toast &t) { return Vector2{t.rect.x + t.rect.width / 2, t.rect.y + t.rect.height / 2}; }

TEST_F(Toasts, LifeFollowsLengthOrTheDefaultSet) {
    struct Case {
        size_t len;
        double life_set;
        double life;
    };
    // A negative default means life by length: 3 s up to 40 bytes, then 0.045 s a byte, with a
    // ceiling of 8 s. So 140 bytes give 3 + 100 * 0.045 = 7.5, and 200 would give 10.2 but are
    // held to 8. A positive default applies whatever the length, with a floor of 1 s, so 0.2
    // becomes 1. Zero means no end.
    const Case cases[] = {
        {40, -1, 3.0}, {41, -1, 3.045}, {140, -1, 7.5}, {200, -1, 8.0}, {40, 0.2, 1.0},
        {200, 0.2, 1.0}, {40, 2.5, 2.5}, {40, 0, VUI_TOAST_FOREVER},
    };
    for (const Case &c : cases) {
        vui_toast_life_set(c.life_set);
        vui_toast_push(0, std::string(c.len, 'a').c_str());
        EXPECT_NEAR(newest().life, c.life, 1e-9) << c.len << " bytes, default " << c.life_set;
    }
}

TEST_F(Toasts, ATimedToastGoesAfterItsLifeAndOneUntilDismissedStays) {
    // Forty bytes live 3 s, and the fade takes the last half second, hence the 2.5 below. The
    // steps then reach 2.6 s (fading), 3.0 s (the last moment shown) and 3.001 s (gone).
    vui_toast_push(2, std::string(40, 'b').c_str());
    frame();
    EXPECT_FALSE(vui_anim_active()) << "a still toast needs no frame at once";
    EXPECT_NEAR(vui_toast_next_s(), 2.5, 1e-3) << "its next frame is due when it starts to fade";
    client_clock_step(2600);
    frame();
    EXPECT_TRUE(vui_anim_active()) << "a fading toast keeps frames coming";
    EXPECT_EQ(vui_toast_next_s(), 0);
    client_clock_step(400);
    frame();
    EXPECT_TRUE(newest().active) << "at its life exactly it still shows";
    client_clock_step(1);
    frame();
    EXPECT_FALSE(newest().active);
    EXPECT_FALSE(vui_anim_active());

    // With a default of 0 the toast outlives 1000 s of clock. vui_toast_next_s has three kinds of
    // answer: seconds until the next frame is due, 0 for at once, and -1 when none is due.
    vui_toast_life_set(0);
    vui_toast_push(0, "until clicked");
    client_clock_step(1000 * 1000);
    frame();
    ASSERT_TRUE(newest().active);
    EXPECT_FALSE(vui_anim_active()) << "a toast without an end needs no frames";
    EXPECT_EQ(vui_toast_next_s(), -1);
    // A click answers with the slot it hit and dismisses the toast, which is the way out for one
    // without an end.
    EXPECT_EQ(vui_toast_click(middle(newest())), VUI_TOASTS - 1);
    EXPECT_FALSE(newest().active);
}

// A text longer than a toast holds is cut to its 191 bytes, and a character that would straddle
// the cut is left out whole.
TEST_F(Toasts, ALongTextIsCutBetweenCharacters) {
    struct Case {
        std::string text;
        size_t kept;
    };
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC";  // two and three bytes
    // Totals on both sides of 191 bytes: 190 + 2 = 192 is one too many, so the whole two-byte
    // character goes and 190 stay, while 189 + 2 = 191 fits exactly. The three-byte rows do the
    // same with 189 + 3 and 188 + 3.
    const Case cases[] = {
        {std::string(191, 'a') + "bc", 191},
        {std::string(190, 'a') + e, 190},
        {std::string(189, 'a') + e, 191},
        {std::string(189, 'a') + euro, 189},
        {std::string(188, 'a') + euro, 191},
    };
    for (const Case &c : cases) {
        vui_toast_push(0, c.text.c_str());
        EXPECT_EQ(std::string(newest().text), c.text.substr(0, c.kept)) << c.text.size() << " bytes";
    }
}

TEST_F(Toasts, ANinthPushDropsTheFirstEvenWhileItShows) {
    // Nine pushes into eight slots: "toast 0" falls out and the rest move down one, so slot 0
    // holds "toast 1". None has aged here, so it is the count alone that drops the first.
    for (int i = 0; i < 9; i++) vui_toast_push(0, ("toast " + std::to_string(i)).c_str());
    EXPECT_EQ(active_count(), 8);
    EXPECT_STREQ(vui_toast_slot(0)->text, "toast 1");
    EXPECT_STREQ(newest().text, "toast 8");
}

TEST_F(Toasts, UpsertOnOneKeyKeepsOneToastWithTheNewTextAndAFreshLife) {
    EXPECT_FALSE(vui_toast_upsert_nav(0, "nobody", "k", false)) << "no toast and no create";
    EXPECT_EQ(active_count(), 0);
    EXPECT_TRUE(vui_toast_upsert_nav(0, "Sending 1 of 3", "outbox", true));
    // 2500 and then 2900 ms make 5.4 s since the first text, well past its 3 s life. The toast can
    // show at the end only because the update set born to the current clock, in seconds where the
    // clock counts milliseconds.
    client_clock_step(2500);
    EXPECT_TRUE(vui_toast_upsert_nav(1, "Sending 2 of 3", "outbox", true));
    EXPECT_EQ(active_count(), 1);
    EXPECT_STREQ(newest().text, "Sending 2 of 3");
    EXPECT_EQ(newest().level, 1);
    EXPECT_DOUBLE_EQ(newest().born, double(client_clock_now()) / 1000.0);
    client_clock_step(2900);
    frame();
    EXPECT_TRUE(newest().active) << "its life started again at the update";
}

TEST_F(Toasts, SwipeSlidesBackOrDismissesAndReportsTheUid) {
    int handle = 0;
    vui_toast_push_uid(0, "swipe me", "stations", &handle);
    frame();
    const float x0 = newest().rect.x;
    // Below 72 pixels a swipe only displaces the toast. The first frame draws it at the full 50,
    // and each later one keeps 0.6 of what is left: 50, 30, 18. The slide goes by frames and not
    // by time, as the clock stands still in this test.
    EXPECT_TRUE(vui_toast_swipe(middle(newest()), 50));
    frame();
    EXPECT_TRUE(newest().active);
    EXPECT_FLOAT_EQ(newest().rect.x, x0 + 50) << "held where the swipe left it";
    frame();
    EXPECT_FLOAT_EQ(newest().swipe, 30);
    frame();
    EXPECT_FLOAT_EQ(newest().swipe, 18);
    EXPECT_TRUE(vui_anim_active()) << "frames keep coming while it slides back";
    // Twenty more steps of 0.6 alone would leave about 0.0007, so the exact 0 needs the slide to
    // snap to its end. Without that, vui_anim_active would go on asking for frames.
    for (int i = 0; i < 20; i++) frame();
    EXPECT_EQ(newest().swipe, 0) << "back in place";
    EXPECT_FALSE(vui_anim_active());
    EXPECT_EQ(vui_toast_take_clicked(), nullptr);

    // Swipes add up when no frame comes between them: 40 + 32 reaches the 72 that dismisses. The
    // uid is then held for one vui_toast_take_clicked, which clears it as it hands it over.
    EXPECT_TRUE(vui_toast_swipe(middle(newest()), 40));
    EXPECT_TRUE(newest().active);
    EXPECT_TRUE(vui_toast_swipe(middle(newest()), 32));
    EXPECT_FALSE(newest().active) << "72 away";
    EXPECT_EQ(vui_toast_take_clicked(), &handle);
    EXPECT_EQ(vui_toast_take_clicked(), nullptr) << "reported once";
    EXPECT_EQ(vui_toast_take_nav(), nullptr) << "a swipe opens nothing";
    EXPECT_FALSE(vui_toast_swipe(Vector2{10, 10}, 80)) << "no toast there";
}

TEST_F(Toasts, AClickOpensTheTargetExceptInTheLastHalfSecond) {
    vui_toast_push_nav(0, std::string(40, 'c').c_str(), "mail");
    frame();
    // At 2.4 s of a 3 s life the toast still takes the click. The second one is tried at 2.6 s,
    // inside the fade, where it is drawn and active but lets clicks through to what lies beneath.
    // Taking the nav clears it, so the null further down shows that the second click set none.
    client_clock_step(2400);
    frame();
    const Vector2 p = middle(newest());
    EXPECT_TRUE(vui_toast_hit(p));
    EXPECT_EQ(vui_toast_click(p), VUI_TOASTS - 1);
    ASSERT_NE(vui_toast_take_nav(), nullptr);
    vui_toast_push_nav(0, std::string(40, 'c').c_str(), "mail");
    frame();
    client_clock_step(2600);
    frame();
    EXPECT_TRUE(newest().active);
    EXPECT_FALSE(vui_toast_hit(middle(newest())));
    EXPECT_LT(vui_toast_click(middle(newest())), 0) << "the click passes through";
    EXPECT_EQ(vui_toast_take_nav(), nullptr);
    EXPECT_TRUE(newest().active);
}

struct SinkLog {
    std::vector<std::string> calls;  // "level text nav update"
    int handle = 0;
};

// The address returned here becomes the uid of the toast if it is also shown, which the policy
// test checks against log.handle.
void *sink(void *ctx, int level, const char *text, const char *nav, int update) {
    auto *log = static_cast<SinkLog *>(ctx);
    log->calls.push_back(std::to_string(level) + " " + text + " " + nav + " " + std::to_string(update));
    return &log->handle;
}

// The policy's answer is kept in a global because policy() is a plain function that ignores its
// context. Set it before the push that asks for it.
int g_flags = 0;
int policy(void *, int, int, const char *, const char *, double *) { return g_flags; }

TEST_F(Toasts, PolicyFlagsShowOrHandToTheSink) {
    struct Case {
        const char *name;
        bool policy;
        int flags;
        bool with_uid;  // pushed with the caller's handle: never routed
        bool shown;
        bool sunk;
    };
    // Bit 1 shows the toast and bit 2 hands it to the sink; without a policy both happen. A push
    // with the caller's own uid skips the sink whatever the flags say, so "sink only" then leaves
    // nothing at all. The row without a policy stands first, before any row has set one.
    const Case cases[] = {
        {"no policy", false, 0, false, true, true},
        {"0: dropped", true, 0, false, false, false},
        {"show", true, 1, false, true, false},
        {"sink only", true, 2, false, false, true},
        {"show and sink", true, 3, false, true, true},
        {"caller's uid, show and sink", true, 3, true, true, false},
        {"caller's uid, sink only", true, 2, true, false, false},
    };
    int mine = 0;
    for (const Case &c : cases) {
        vui_toast_reset();
        // Each row has its own log, handed over before the push, so the count of calls is this
        // row's alone.
        SinkLog log;
        vui_toast_sink_set(sink, &log);
        g_flags = c.flags;
        if (c.policy) vui_toast_policy_set(policy, nullptr);
        if (c.with_uid) vui_toast_push_uid(2, "Link lost", "connect", &mine);
        else vui_toast_push_nav(2, "Link lost", "connect");
        EXPECT_EQ(active_count(), c.shown ? 1 : 0) << c.name;
        EXPECT_EQ(log.calls.size(), c.sunk ? 1u : 0u) << c.name;
        if (c.sunk) {
            EXPECT_EQ(log.calls[0], "2 Link lost connect 0") << c.name;
        }
        if (c.shown) {
            // The expected uid has an order: the caller's own, else the handle the sink returned,
            // else null when the sink was not asked.
            void *uid = c.with_uid ? static_cast<void *>(&mine) : c.sunk ? &log.handle : nullptr;
            EXPECT_EQ(newest().uid, uid) << c.name;
        }
    }
}

TEST_F(Toasts, StackUpFromAboveTheTaskbarAtTheRight) {
    vs_taskbar_status_set(false);
    vui_toast_push_nav(2, "Diagnostics is not on this client: the Applets window puts it back.", "applets");
    vui_toast_push(0, "second");
    frame();
    const vui_toast &b = newest(), &a = *vui_toast_slot(VUI_TOASTS - 2);
    // The numbers follow from the 1280 x 800 window: 800 - 38 for the taskbar - 8 of margin = 754
    // for the bottom edge, and 1280 - 8 - 300 = 972 for the left one.
    EXPECT_FLOAT_EQ(vui_taskbar_h(), 38);
    EXPECT_FLOAT_EQ(b.rect.width, 300);
    EXPECT_FLOAT_EQ(b.rect.x, 972);
    EXPECT_FLOAT_EQ(b.rect.y + b.rect.height, 754);
    EXPECT_FLOAT_EQ(b.rect.height, float(std::max(36, vs_line_h(VS_BODY) + 16))) << "one short line";
    EXPECT_FLOAT_EQ(a.rect.x, 972);
    EXPECT_FLOAT_EQ(a.rect.y + a.rect.height, b.rect.y - 6) << "the older one above";
    // A toast with a target wraps its text in less width, leaving room for the mark at its side
    // and a gap of 8. The 16 is padding above and below the text.
    EXPECT_FLOAT_EQ(a.rect.height, float(vs_text_wrapped_h(a.text, 300 - 24 - vs_text_w_r("\xC2\xBB", VS_BODY) - 8, VS_BODY) + 16));
    vs_taskbar_status_set(true);
    frame();
    EXPECT_FLOAT_EQ(newest().rect.y + newest().rect.height, 754 - float(vs_line_h(VS_BODY) + 6))
        << "the taskbar's status line is kept free too";
    vs_taskbar_status_set(false);
}

TEST_F(Toasts, TheyStandClearOfAShownWindowsFoot) {
    vs_taskbar_status_set(false);
    // The corner's first toast ends at 754 (above the taskbar) and spans x 972 to 1272.
    const Rectangle screen{0, 0, 1280, 762};
    struct Case {
        const char *name;
        Rectangle foot;
        Rectangle over;  // a window drawn later over the first (none when its width is 0)
        float bottom;    // the newest toast's bottom edge
        // Zero stands for the usual gap of 6, which needs the newest toast's height and so is
        // worked out in the loop.
        float older;     // the older one's bottom edge (0: 6 above the newest)
    } cases[] = {
        {"a foot in the corner lifts the stack above it", {640, 690, 640, 70}, {}, 684, 0},
        {"a row above the newest: the older one moves past it", {640, 650, 640, 30}, {}, 754, 644},
        {"a foot left of the toasts' column", {0, 690, 900, 70}, {}, 754, 0},
        {"a foot under another window", {640, 690, 640, 70}, {600, 600, 680, 162}, 754, 0},
        {"a foot another window hides in part", {640, 690, 640, 70}, {600, 690, 500, 70}, 684, 0},
        {"a foot too tall to stand above", {640, 40, 640, 720}, {}, 754, 0},
    };
    for (const Case &c : cases) {
        vui_toast_reset();
        vui_toast_push(0, "Alert sound is off. No speaker is chosen.");
        vui_toast_push(0, "second");
        frame([&] {
            window(40, screen, c.foot);
            if (c.over.width > 0) window(41, c.over, Rectangle{});
        });
        const vui_toast &b = newest(), &a = *vui_toast_slot(VUI_TOASTS - 2);
        EXPECT_FLOAT_EQ(b.rect.y + b.rect.height, c.bottom) << c.name;
        EXPECT_FLOAT_EQ(b.rect.x, 972) << c.name;
        EXPECT_FLOAT_EQ(a.rect.y + a.rect.height, c.older > 0 ? c.older : b.rect.y - 6) << c.name << ": the older one";
    }
    // Lifted, the toast leaves the foot's controls their clicks; without the foot it takes them.
    vui_toast_reset();
    vui_toast_push_nav(0, "Alert sound is off.", "settings:alerts");
    frame([&] { window(40, screen, Rectangle{640, 690, 640, 70}); });
    // This point lies both in the foot and in the toast's usual place, so the same click changes
    // hands with the foot.
    const Vector2 send{1200, 730};
    EXPECT_FALSE(vui_toast_hit(send));
    EXPECT_TRUE(vui_toast_hit(middle(newest())));
    frame([&] { window(40, screen, Rectangle{}); });
    EXPECT_TRUE(vui_toast_hit(send)) << "the foot is declared each frame";
}

TEST_F(Toasts, SuppressedToastsAgeButNeitherDrawNorTakeInput) {
    vui_toast_push(0, "quiet");
    frame();
    // The point is taken while the toast is still placed, as a suppressed one has no place to ask
    // for.
    const Vector2 p = middle(newest());
    vui_toast_suppress(true);
    frame();
    EXPECT_FALSE(newest().placed);
    EXPECT_FALSE(vui_toast_hit(p));
    client_clock_step(3001);
    frame();
    EXPECT_FALSE(newest().active) << "it aged meanwhile";
    vui_toast_suppress(false);
}

class PhoneToasts : public Toasts {
protected:
    // Replaces the base SetUp, so only the small window is opened; the reset in TearDown is
    // inherited.
    void SetUp() override { open(300, 500); }
};

TEST_F(PhoneToasts, UnderATopBarTheyAreNarrowerAndStackDown) {
    vui_toast_top_set(40);
    vui_toast_push(0, "first");
    vui_toast_push(0, "second");
    frame();
    const vui_toast &b = newest(), &a = *vui_toast_slot(VUI_TOASTS - 2);
    // With a top edge set, the width is the screen's less 8 at each side: 300 - 16 = 284. The
    // newest starts at that edge and older ones follow below it, 6 apart.
    EXPECT_FLOAT_EQ(b.rect.width, 284);
    EXPECT_FLOAT_EQ(b.rect.x, 8);
    EXPECT_FLOAT_EQ(b.rect.y, 40);
    EXPECT_FLOAT_EQ(a.rect.y, 40 + b.rect.height + 6);
    // A sheet's row of controls right under the bar: the toasts stand below it.
    frame([&] { window(40, Rectangle{0, 40, 300, 460}, Rectangle{0, 40, 300, 50}); });
    // The row of controls ends at 40 + 50 = 90, and the gap of 6 puts the newest at 96.
    EXPECT_FLOAT_EQ(newest().rect.y, 96);
    EXPECT_FLOAT_EQ(vui_toast_slot(VUI_TOASTS - 2)->rect.y, 96 + newest().rect.height + 6);
    vui_toast_top_set(-1);
    frame();
    EXPECT_FLOAT_EQ(newest().rect.width, 300) << "without a top edge the width is fixed";
}

}  // namespace

}  // namespace vui_toast_test
