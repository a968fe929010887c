// The screen kept between frames and the frame clip, in a real window under an X server of the
// program's own (software OpenGL), read back from the frame buffer: a clipped frame over the kept
// screen changes only the clip's pixels, every scissor stays inside the clip, render textures are
// not clipped, and the clip's keep brings the kept screen up to date. Where the platform shows a
// part of a frame by itself, what the window shows is read with a screenshot; a part shown after
// another program made the window smaller, before this one heard of it, is no error that ends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "client/rl/rl.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_time.h"

namespace {

constexpr int k_w = 200, k_h = 120;

const Color k_red{200, 30, 30, 255}, k_green{30, 200, 30, 255}, k_blue{30, 30, 200, 255}, k_yellow{220, 220, 20, 255};

uint32_t rgb(Color c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

std::string at(int x, int y) {
    rlDrawRenderBatchActive();
    Image im = LoadImageFromScreen();
    const std::string t = rl_colour_text(rl_pixel(im, x, y));
    UnloadImage(im);
    return t;
}

class RlScreenKeep : public ::testing::Test {
protected:
    static std::unique_ptr<RlWindow> s_win;
    static void SetUpTestSuite() {
        s_win = std::make_unique<RlWindow>();
        s_win->open(k_w, k_h);
    }
    static void TearDownTestSuite() { s_win.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_win && s_win->ok) << "no window under Xvfb";
        rlScreenForget();
    }
    void TearDown() override {
        rlFrameClip(0, 0, 0, 0);
        rlScreenForget();
    }
    // A whole frame: red, a green square at (10, 10), kept and shown.
    static bool whole_frame() {
        BeginDrawing();
        ClearBackground(k_red);
        DrawRectangle(10, 10, 30, 30, k_green);
        const bool kept = rlScreenKeep(0, 0, k_w, k_h);
        EndDrawing();
        return kept;
    }
};
std::unique_ptr<RlWindow> RlScreenKeep::s_win;

TEST_F(RlScreenKeep, AClippedFrameOverTheKeptScreenChangesOnlyTheClip) {
    ASSERT_TRUE(whole_frame());
    BeginDrawing();
    ASSERT_TRUE(rlScreenPutBack());
    EXPECT_EQ(at(20, 20), rl_colour_text(k_green)) << "the kept screen is back";
    EXPECT_EQ(at(100, 100), rl_colour_text(k_red));
    rlFrameClip(50, 40, 20, 20);
    ClearBackground(k_blue);
    EXPECT_EQ(at(60, 50), rl_colour_text(k_blue)) << "cleared inside the clip";
    EXPECT_EQ(at(45, 45), rl_colour_text(k_red)) << "and only there";
    // A scissor of the caller's larger than the clip stays inside it; ending it leaves the clip.
    BeginScissorMode(0, 0, 60, 120);
    DrawRectangle(0, 0, k_w, k_h, k_yellow);
    EndScissorMode();
    EXPECT_EQ(at(55, 50), rl_colour_text(k_yellow));
    EXPECT_EQ(at(65, 50), rl_colour_text(k_blue)) << "outside the caller's scissor";
    EXPECT_EQ(at(20, 20), rl_colour_text(k_green)) << "outside the clip";
    DrawRectangle(0, 0, k_w, k_h, k_yellow);
    EXPECT_EQ(at(65, 50), rl_colour_text(k_yellow));
    EXPECT_EQ(at(100, 100), rl_colour_text(k_red)) << "no scissor means the clip";
    EXPECT_TRUE(rlScreenKeep(50, 40, 20, 20));
    rlFrameClip(0, 0, 0, 0);
    EndDrawing();
    // The next frame's put back shows the clip's new pixels and the rest as before.
    BeginDrawing();
    ASSERT_TRUE(rlScreenPutBack());
    EXPECT_EQ(at(60, 50), rl_colour_text(k_yellow));
    EXPECT_EQ(at(20, 20), rl_colour_text(k_green));
    EXPECT_EQ(at(100, 100), rl_colour_text(k_red));
    EndDrawing();
}

TEST_F(RlScreenKeep, RenderTexturesAreNotClipped) {
    ASSERT_TRUE(whole_frame());
    RenderTexture2D rt = LoadRenderTexture(40, 40);
    ASSERT_NE(rt.id, 0u);
    BeginDrawing();
    ASSERT_TRUE(rlScreenPutBack());
    rlFrameClip(0, 0, 5, 5);
    BeginTextureMode(rt);
    ClearBackground(k_blue);
    EndTextureMode();
    rlFrameClip(0, 0, 0, 0);
    DrawTexture(rt.texture, 100, 10, WHITE);
    EXPECT_EQ(at(130, 40), rl_colour_text(k_blue)) << "the whole render texture was cleared";
    EXPECT_EQ(at(3, 3), rl_colour_text(k_red)) << "the render texture's clear stayed off the screen";
    EndDrawing();
    UnloadRenderTexture(rt);
}

TEST_F(RlScreenKeep, NothingIsPutBackWithoutAWholeKeptFrame) {
    BeginDrawing();
    EXPECT_FALSE(rlScreenPutBack()) << "nothing kept yet";
    EndDrawing();
    ASSERT_TRUE(whole_frame());
    rlScreenForget();
    BeginDrawing();
    EXPECT_FALSE(rlScreenPutBack()) << "forgotten";
    // A first keep of a part takes the whole screen: the kept copy is never a patchwork.
    ClearBackground(k_green);
    EXPECT_TRUE(rlScreenKeep(0, 0, 10, 10));
    EndDrawing();
    BeginDrawing();
    ASSERT_TRUE(rlScreenPutBack());
    EXPECT_EQ(at(150, 100), rl_colour_text(k_green));
    EndDrawing();
}

// A part of a frame shown alone: the rest of the window keeps the last whole frame, whatever the
// back buffer holds there, and after several such frames the window shows what a whole draw of the
// same picture shows. Without the platform's part, none is offered.
TEST_F(RlScreenKeep, FramesShownInPartLookAsAWholeDrawOfThem) {
    ASSERT_TRUE(rlScreenShowsPart()) << "GLX's sub-buffer copy is offered under Xvfb";
    XwdShot shot;
    // The window as the X server shows it, once the pixel at (x, y) is the colour c.
    auto shown = [&](int x, int y, Color c) {
        for (int i = 0; i < test_wait_ms(10000) / 50; i++) {
            if (xwd_window_shot(s_win->x.name(), "rl test", s_win->dir.path, &shot) && shot.w == k_w &&
                shot.at(x, y) == rgb(c))
                return true;
            usleep(50 * 1000);
        }
        return false;
    };
    // The clip's picture: a colour over it and a small white bar of its own width.
    const Color fills[3] = {k_green, k_yellow, k_blue};
    auto cell = [&](int i) {
        DrawRectangle(50, 40, 20, 20, fills[i]);
        DrawRectangle(52, 44, 4 + 3 * i, 6, WHITE);
    };
    whole_frame();
    ASSERT_TRUE(shown(20, 20, k_green));
    for (int i = 0; i < 3; i++) {
        BeginDrawing();
        // Left in the back buffer outside the clip, never shown.
        ClearBackground(k_yellow);
        rlFrameClip(50, 40, 20, 20);
        cell(i);
        rlFrameClip(0, 0, 0, 0);
        EndDrawingPart(50, 40, 20, 20);
    }
    ASSERT_TRUE(shown(68, 58, k_blue)) << "the clip's last picture is shown";
    const XwdShot parts = shot;
    EXPECT_EQ(parts.at(100, 100), rgb(k_red)) << "outside the clip, the last whole frame";
    EXPECT_EQ(parts.at(20, 20), rgb(k_green));
    EXPECT_EQ(parts.at(52, 45), rgb(WHITE));
    EXPECT_EQ(parts.at(61, 45), rgb(WHITE)) << "the last bar, 10 px wide";
    EXPECT_EQ(parts.at(62, 45), rgb(k_blue));
    // The same picture drawn whole and swapped in, after a yellow frame.
    BeginDrawing();
    ClearBackground(k_yellow);
    EndDrawing();
    ASSERT_TRUE(shown(100, 100, k_yellow));
    BeginDrawing();
    ClearBackground(k_red);
    DrawRectangle(10, 10, 30, 30, k_green);
    cell(2);
    EndDrawing();
    ASSERT_TRUE(shown(100, 100, k_red));
    EXPECT_TRUE(shot.px == parts.px) << "the parts shown equal a whole draw";
    rlTestWithholdGl("glXCopySubBufferMESA");
    EXPECT_FALSE(rlScreenShowsPart()) << "without the copy, no part is shown alone";
    rlTestWithholdGl(nullptr);
}

// Another program (a window manager, a tool) makes the window smaller between two frames, and
// the next frame is drawn for the size this one last heard of and shown in part, below the new
// bottom edge: the driver takes the window's new size at that frame's first drawing, and a part
// asked of it outside that size was an X error, which ended the program. The program goes on,
// and once it hears of the size its frames fill the smaller window.
TEST_F(RlScreenKeep, APartShownAfterTheWindowWasMadeSmallerEndsNothing) {
    ASSERT_TRUE(rlScreenShowsPart());
    auto resize = [&](int w, int h) {
        TestChild t;
        TestChildOptions o;
        o.env = {"DISPLAY=" + s_win->x.name()};
        return t.start("/usr/bin/xdotool",
                       {"search", "--name", "rl test", "windowsize", "--sync", "%1", std::to_string(w), std::to_string(h)},
                       s_win->dir.path, o) &&
               t.wait_exit(test_wait_ms(20000)) == 0;
    };
    whole_frame();
    ASSERT_TRUE(resize(120, 40));
    // Drawn for 200 x 120, the part at its bottom right, wholly below and right of the new edges.
    BeginDrawing();
    ClearBackground(k_blue);
    EndDrawingPart(150, 90, 40, 20);
    BeginDrawingParts();
    ClearBackground(k_blue);
    DrawRectangle(150, 90, 40, 20, k_yellow);
    EndDrawingParts();
    // The size heard of: a whole frame of one colour fills the window.
    XwdShot shot;
    bool filled = false;
    for (int i = 0; i < test_wait_ms(10000) / 50 && !filled; i++) {
        PollInputEvents();
        BeginDrawing();
        ClearBackground(k_green);
        EndDrawing();
        filled = GetScreenWidth() == 120 && GetScreenHeight() == 40 &&
                 xwd_window_shot(s_win->x.name(), "rl test", s_win->dir.path, &shot) && shot.w == 120 &&
                 shot.h == 40 && shot.at(119, 39) == rgb(k_green) && shot.at(0, 0) == rgb(k_green);
        if (!filled) usleep(50 * 1000);
    }
    EXPECT_TRUE(filled) << GetScreenWidth() << " x " << GetScreenHeight() << ", shown " << shot.w << " x " << shot.h;
    EXPECT_TRUE(resize(k_w, k_h));
    for (int i = 0; i < test_wait_ms(10000) / 50 && GetScreenWidth() != k_w; i++) {
        usleep(50 * 1000);
        PollInputEvents();
    }
}

}  // namespace
