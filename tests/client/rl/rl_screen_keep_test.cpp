// The screen kept between frames and the frame clip, in a real window under an X server of the
// program's own (software OpenGL), read back from the frame buffer: a clipped frame over the kept
// screen changes only the clip's pixels, every scissor stays inside the clip, render textures are
// not clipped, and the clip's keep brings the kept screen up to date.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/rl/rl.h"
#include "tests/support/rl_window.h"

namespace {

constexpr int k_w = 200, k_h = 120;

const Color k_red{200, 30, 30, 255}, k_green{30, 200, 30, 255}, k_blue{30, 30, 200, 255}, k_yellow{220, 220, 20, 255};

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

}  // namespace
