// ui.canvas and the rl library's Begin/End modes in a real window: one texture per call site kept
// across frames and swept when unused, the limit of sixteen, a size change remaking the texture,
// canvases out of view not called, the balance of the Begin/End pairs, errors that close what was
// left open, and what a canvas shows on the screen, read back pixel by pixel.
#include <gtest/gtest.h>

#include "client/applets/rl/rl_kinds.h"
#include "tests/client/applets/window/applet_draw_fixture.h"

namespace applet_canvas_test {

using AppletCanvas = AppletDraw;
using applet_draw::canvas_textures;
using applet_draw::k_cam2d;
using applet_draw::kept;

// Passes of a loop and separate lines draw on the same limit: 3 textures from the loop plus 14
// from the lines below make 17, one more than the 16 allowed.
TEST_F(AppletCanvas, EachCallSiteKeepsItsTextureAndTheSeventeenthIsRefused) {
    // Three passes of a loop on one line: three textures, kept from frame to frame.
    const std::string loop = "(function() for i = 1, 3 do ui.canvas(i * 20, 0, 10, 10, function() end) end end)()";
    EXPECT_EQ(in_frame(loop), "");
    EXPECT_EQ(canvas_textures(a).live, 3);
    // Running the same loop again must find the three textures already made; without reuse this
    // second frame would leave six.
    EXPECT_EQ(in_frame(loop), "");
    EXPECT_EQ(canvas_textures(a).entries, 3);
    std::string sites = "(function()\n";
    for (int i = 0; i < 14; i++) sites += "ui.canvas(0, 0, 10, 10, function() end)\n";
    sites += "end)()";
    EXPECT_EQ(in_frame(sites), "!case:15: too many canvases (limit 16); one call site per canvas");
    EXPECT_EQ(canvas_textures(a).live, 16);
}

TEST_F(AppletCanvas, AnUnusedTextureGoesAfterThreeHundredFramesAndANewSizeRemakesIt) {
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 50, 40, function() end)"), "");
    ASSERT_EQ(canvas_textures(a).live, 1);
    EXPECT_EQ(in_frame("(function() T.seen = 0 ui.canvas(0, 0, 60, 40, function() T.seen = T.seen + 1 end) end)()"), "");
    const kept k = canvas_textures(a);
    EXPECT_EQ(k.live, 1) << "the same key, a new texture: the old one is unloaded";
    EXPECT_EQ(k.entries, 1);
    // Each of these frames draws no canvas, so the texture only ages. The two checks after it pin
    // the boundary: an age of 300 frames keeps the entry, 301 drops it.
    for (int i = 0; i < 300; i++) in_frame("0");
    EXPECT_EQ(canvas_textures(a).live, 1) << "300 frames after its last use it stays";
    in_frame("0");
    EXPECT_EQ(canvas_textures(a).entries, 0) << "301 frames after, it is gone";
}

TEST_F(AppletCanvas, ACanvasOutOfViewIsNotCalledAndSmallOrBadSizesWarn) {
    // T.seen turns true only if the canvas function ran. The rows cover the plain case, an applet
    // not in view, a canvas too far right, one that ends above the top (-30 + 10 = -20), and one
    // narrower than a pixel.
    const struct {
        const char *src;
        bool in_view;
        const char *seen;
    } rows[] = {
        {"(function() T.seen = false ui.canvas(0, 0, 10, 10, function() T.seen = true end) return T.seen end)()", true,
         "true"},
        {"(function() T.seen = false ui.canvas(0, 0, 10, 10, function() T.seen = true end) return T.seen end)()", false,
         "false"},
        {"(function() T.seen = false ui.canvas(500, 0, 10, 10, function() T.seen = true end) return T.seen end)()", true,
         "false"},
        {"(function() T.seen = false ui.canvas(0, -30, 10, 10, function() T.seen = true end) return T.seen end)()", true,
         "false"},
        {"(function() T.seen = false ui.canvas(0, 0, 0.5, 10, function() T.seen = true end) return T.seen end)()", true,
         "false"},
    };
    for (const auto &r : rows) EXPECT_EQ(in_frame(r.src, r.in_view), r.seen) << r.src;
    // This reads the slip left by the last row, the canvas 0.5 wide, so that row has to stay last
    // among those that warn.
    EXPECT_NE(std::string(applet_ui_last_slip()).find("argument #3 makes a canvas of 0.5 x 10 (at least 1 x 1); drawn as nothing"),
              std::string::npos)
        << applet_ui_last_slip();
    // Slips are counted as a difference, because the rows above have already added to the total.
    const int before = applet_ui_slips();
    in_frame("\nui.canvas(0, 0, 1/0, 10, function() end)");
    EXPECT_EQ(applet_ui_slips(), before + 2) << "infinite, read as 0, and then the size";
    // The whole log is searched here because the size warning came second and is now the last
    // slip.
    EXPECT_NE(std::string(applet_log(a)).find("argument #3 is infinite; read as 0"), std::string::npos) << applet_log(a);
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 10, 10, 5)"),
              "!case:1: bad argument #5 to 'canvas' (function expected, got number)");
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 10, 10, function() ui.canvas(0, 0, 5, 5, function() end) end)"),
              "!case:1: ui.canvas cannot be nested");
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 10, 10, function() ui.label(0, 0, 'x') end)"),
              "!case:1: ui widgets cannot be used inside a canvas");
    // applet_eval runs the source outside applet.draw, unlike in_frame, so the canvas is refused
    // before its function matters.
    EXPECT_EQ(applet_eval(a, "ui.canvas(0, 0, 10, 10, function() end)"),
              "!case:1: only while the applet draws (inside applet.draw)");
}

TEST_F(AppletCanvas, BeginAndEndPairsBalanceAndAnErrorClosesWhatWasOpen) {
    const std::string cam = k_cam2d;
    // An empty want means the body passes: leaving three different pairs open at the end of the
    // function is no error. Blend modes may nest, so 17 of them reach the limit of 16, while a
    // second scissor is refused at once.
    const struct {
        std::string body, want;
    } rows[] = {
        {"rl.BeginMode2D(" + cam + ") rl.EndMode3D()",
         "!case:1: End does not match the innermost open pair (BeginMode2D is open)"},
        {"rl.BeginMode2D(" + cam + ") rl.BeginScissorMode(0, 0, 5, 5) rl.EndMode2D()",
         "!case:1: End does not match the innermost open pair (BeginScissorMode is open)"},
        {"rl.EndMode3D()", "!case:1: End without a matching BeginMode3D"},
        {"rl.BeginScissorMode(0, 0, 5, 5) rl.BeginScissorMode(0, 0, 5, 5)", "!case:1: BeginScissorMode cannot be nested"},
        {"for i = 1, 17 do rl.BeginBlendMode(0) end", "!case:1: too many Begin calls open (16)"},
        {"rl.BeginBlendMode(6)", "!case:1: bad argument #1 to 'BeginBlendMode' (number out of range (0 to 5))"},
        {"rl.BeginMode2D(" + cam + ") rl.BeginBlendMode(1) rl.BeginScissorMode(0, 0, 5, 5)", ""},
        {"rl.BeginMode2D(" + cam + ") error('inside')", "!case:1: inside"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(in_frame("ui.canvas(0, 0, 100, 50, function() " + r.body + " end)"), r.want) << r.body;
        // Whatever was left open is closed with the canvas: the next frame starts clean.
        EXPECT_EQ(in_frame("ui.canvas(0, 0, 100, 50, function() rl.BeginMode2D(" + cam + ") rl.EndMode2D() end)"), "")
            << "after " << r.body;
    }
    EXPECT_EQ(in_frame("rl.BeginMode2D(" + cam + ")"),
              "!case:1: this raylib call only works inside ui.canvas (the window is drawn by the client)");
    EXPECT_EQ(applet_eval(a, "rl.EndMode2D()"), "!case:1: only while the applet draws (inside applet.draw)");
    // None of the errors raised above, in a canvas or outside one, stops the applet.
    EXPECT_EQ(applet_run(a), APPLET_RUNNING);
}

TEST_F(AppletCanvas, ARedCanvasShowsRedInsideItsAreaAndTheWindowAroundIt) {
    Image shot{};
    ASSERT_EQ(in_frame("ui.canvas(0, 0, 100, 50, function() rl.ClearBackground(rl.RED) end)", true, &shot), "");
    // The applet's origin lies at window pixel (10, 20), so the 100 x 50 canvas covers x 10 to 109
    // and y 20 to 69. The probes take corners of that area and the first pixels beyond its edges:
    // 110, 70 and 9.
    const struct {
        int x, y;
        bool red;
    } probes[] = {{10, 20, true}, {60, 45, true}, {109, 69, true}, {110, 45, false}, {60, 70, false}, {9, 45, false}};
    for (const auto &p : probes) {
        const Color c = rl_pixel(shot, p.x, p.y);
        const Color want = p.red ? Color{230, 41, 55, 255} : k_backdrop;
        EXPECT_EQ(rl_colour_text(c), rl_colour_text(want)) << p.x << "," << p.y;
    }
    UnloadImage(shot);
    // Drawing outside a canvas is refused before any argument is read; outside applet.draw too.
    EXPECT_EQ(in_frame("rl.DrawCircle('not', 'numbers')"),
              "!case:1: raylib drawing only works inside ui.canvas (the client draws the window itself)");
    EXPECT_EQ(applet_eval(a, "rl.DrawCircle(1, 2, 3, rl.RED)"),
              "!case:1: only while the applet draws (inside applet.draw)");
}

TEST_F(AppletCanvas, AScissorAtScaleTwoClipsToTwiceItsRectangleInTexturePixels) {
    vs_ui_scale_set(2.0f);
    ASSERT_EQ(in_frame("ui.canvas(0, 0, 100, 100, function() rl.BeginScissorMode(10, 10, 50, 50) "
                       "rl.DrawRectangle(0, 0, 100, 100, rl.RED) rl.EndScissorMode() end)"),
              "");
    // The texture itself is read, not the window, so the scissor is measured in texture pixels.
    // Starting lua_next from nil gives the first entry of the registry table, which is enough as
    // this test draws a single canvas.
    lua_State *L = applet_state(a);
    lua_getfield(L, LUA_REGISTRYINDEX, "zevra.canvas.tex");
    lua_pushnil(L);
    ASSERT_TRUE(lua_next(L, -2));
    const auto *rt = static_cast<RenderTexture2D *>(applet_handle_test(L, -1, &rl_ht_RenderTexture));
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->texture.width, 200);
    Image tex = LoadImageFromTexture(rt->texture);
    // Table, key and value are on the stack. They are popped only after the pixels are copied,
    // since rt points into the handle that the value holds.
    lua_pop(L, 3);
    ImageFlipVertical(&tex);  // render textures are stored from the bottom row up
    // Doubled, the scissor starts at 20 and is 100 wide, so 20 to 119 is red and 19 and 120 are
    // not. It lies off centre on purpose of the check: measured from the wrong end of the 200 rows
    // it would cover 80 to 179, and (20, 20) would fail.
    const struct {
        int x, y;
        bool red;
    } probes[] = {{20, 20, true},  {119, 119, true}, {20, 119, true},  {19, 20, false},
                  {20, 19, false}, {120, 60, false}, {60, 120, false}, {0, 0, false}};
    for (const auto &p : probes) {
        const Color c = GetImageColor(tex, p.x, p.y);
        EXPECT_EQ(c.r == 230 && c.g == 41 && c.a == 255, p.red) << p.x << "," << p.y << " " << rl_colour_text(c);
    }
    UnloadImage(tex);
}

TEST_F(AppletCanvas, TextureModeIsTheOutermostBeginAndDrawsInTheTargetsOwnPixels) {
    const std::string cam = k_cam2d;
    // The target is kept in T so that the later frames can use the same one.
    EXPECT_EQ(in_frame("(function() T.rt = rl.LoadRenderTexture(20, 20) end)()"), "");
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 100, 50, function() rl.BeginMode2D(" + cam + ") rl.BeginTextureMode(T.rt) end)"),
              "!case:1: BeginTextureMode must be the outermost Begin in the canvas function");
    // The reverse nesting is allowed: a 2D mode may open inside texture mode, as long as it is
    // closed first.
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 100, 50, function() rl.BeginTextureMode(T.rt) rl.BeginMode2D(" + cam +
                       ") rl.ClearBackground(rl.BLUE) rl.EndMode2D() rl.EndTextureMode() end)"),
              "");
    EXPECT_EQ(in_frame("rl.BeginTextureMode(T.rt)"), "!case:1: raylib drawing only works inside ui.canvas (the client draws the window itself)");
    // Sixteen pairs are already open, yet the error names the shader: the argument is checked
    // before the limit on open pairs.
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 100, 50, function() for i = 1, 16 do rl.BeginBlendMode(0) end rl.BeginShaderMode(5) end)"),
              "!case:1: bad argument #1 to 'BeginShaderMode' (Shader expected, got number)");
}

}  // namespace applet_canvas_test
