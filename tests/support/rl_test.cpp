// The drawing layer in a real window under Xvfb, read back pixel by pixel: shapes, text in a
// DejaVu face, a texture drawn upside down, the scissor, input edges of one frame, the window-picture
// cache's calls and texture ids that are reused.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "tests/support/rl_window.h"

// Under the leak checker, the desktop bus library SDL loads keeps memory of its own to the end,
// as it does in the client's own tests.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace rl_test {

namespace {

constexpr Color kBack{0, 0, 0, 255};
constexpr Color kInk{200, 30, 60, 255};

#define EXPECT_PIXEL(im, x, y, want)                                                                          \
    EXPECT_TRUE(ColorIsEqual(rl_pixel(im, x, y), want))                                                       \
        << "pixel (" << (x) << "," << (y) << ") is " << rl_colour_text(rl_pixel(im, x, y)) << ", expected " \
        << rl_colour_text(want)

// One frame: cleared to kBack, drawn by `draw`, read back before the swap.
template <class F>
Image frame(F draw) {
    BeginDrawing();
    ClearBackground(kBack);
    draw();
    Image im = LoadImageFromScreen();
    EndDrawing();
    return im;
}

TEST(RlLayer, ShapesShowExactColoursInside) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    Image im = frame([] {
        DrawRectangle(10, 10, 40, 30, kInk);
        DrawLine(10, 100, 300, 100, kInk);
        DrawRectangleRounded({100, 10, 100, 60}, 0.5f, 8, kInk);
    });
    ASSERT_EQ(im.width, 320);
    // The filled rectangle: its corners inside, the pixels just past its edges outside.
    EXPECT_PIXEL(im, 10, 10, kInk);
    EXPECT_PIXEL(im, 49, 39, kInk);
    EXPECT_PIXEL(im, 30, 25, kInk);
    EXPECT_PIXEL(im, 50, 25, kBack);
    EXPECT_PIXEL(im, 30, 40, kBack);
    EXPECT_PIXEL(im, 9, 25, kBack);
    // The 1-pixel line covers its row only.
    EXPECT_PIXEL(im, 150, 100, kInk);
    EXPECT_PIXEL(im, 150, 99, kBack);
    EXPECT_PIXEL(im, 150, 101, kBack);
    // The rounded rectangle: its middle and edges are filled, its corners cut.
    EXPECT_PIXEL(im, 150, 40, kInk);
    EXPECT_PIXEL(im, 150, 11, kInk);
    EXPECT_PIXEL(im, 101, 40, kInk);
    EXPECT_PIXEL(im, 100, 10, kBack);
    EXPECT_PIXEL(im, 199, 69, kBack);
    UnloadImage(im);
}

TEST(RlLayer, DejaVuTextDrawsItsGlyphPixelsInTheTextColour) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    const int cps[] = {'H', 'i'};
    Font f = LoadFontEx("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 48, cps, 2);
    ASSERT_NE(f.texture.id, GetFontDefault().texture.id) << "the face did not load";
    ASSERT_EQ(f.baseSize, 48);
    ASSERT_EQ(f.glyphCount, 2);
    ASSERT_EQ(f.glyphs[0].value, 'H');
    EXPECT_GT(f.glyphs[0].advanceX, 20);
    // Every glyph pixel of full coverage shows the exact colour at scale 1; one without any
    // coverage in the glyph's box shows the background.
    Image im = frame([&] { DrawTextEx(f, "H", {40, 50}, 48, 0, kInk); });
    const GlyphInfo &g = f.glyphs[0];
    const auto *a = static_cast<const unsigned char *>(g.image.data);
    int full = 0, empty = 0;
    for (int y = 0; y < g.image.height; y++)
        for (int x = 0; x < g.image.width; x++) {
            const int sx = 40 + g.offsetX + x, sy = 50 + g.offsetY + y;
            if (a[y * g.image.width + x] == 255) {
                full++;
                EXPECT_PIXEL(im, sx, sy, kInk);
            } else if (a[y * g.image.width + x] == 0) {
                empty++;
                EXPECT_PIXEL(im, sx, sy, kBack);
            }
        }
    EXPECT_GT(full, 100);
    EXPECT_GT(empty, 100);
    UnloadImage(im);
    // Measuring adds the advances.
    EXPECT_EQ(int(MeasureTextEx(f, "HiH", 48, 0).x), 2 * f.glyphs[0].advanceX + f.glyphs[1].advanceX);
    UnloadFont(f);
}

TEST(RlLayer, TextureWithNegativeSourceHeightDrawsUpsideDown) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    // 4 x 4: the top two rows red, the bottom two blue.
    Image src = GenImageColor(4, 4, Color{255, 0, 0, 255});
    auto *px = static_cast<Color *>(src.data);
    for (int i = 8; i < 16; i++) px[i] = Color{0, 0, 255, 255};
    Texture2D t = LoadTextureFromImage(src);
    UnloadImage(src);
    ASSERT_NE(t.id, 0u);
    Image im = frame([&] {
        DrawTexturePro(t, {0, 0, 4, 4}, {20, 20, 40, 40}, {0, 0}, 0, WHITE);
        DrawTexturePro(t, {0, 0, 4, -4}, {100, 20, 40, 40}, {0, 0}, 0, WHITE);
    });
    EXPECT_PIXEL(im, 30, 25, (Color{255, 0, 0, 255}));
    EXPECT_PIXEL(im, 30, 55, (Color{0, 0, 255, 255}));
    EXPECT_PIXEL(im, 110, 25, (Color{0, 0, 255, 255}));
    EXPECT_PIXEL(im, 110, 55, (Color{255, 0, 0, 255}));
    EXPECT_PIXEL(im, 139, 59, (Color{255, 0, 0, 255}));
    EXPECT_PIXEL(im, 140, 59, kBack);
    UnloadImage(im);
    UnloadTexture(t);
}

TEST(RlLayer, RenderTextureDrawsBackUprightWithNegativeSourceHeight) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    RenderTexture2D rt = LoadRenderTexture(40, 40);
    ASSERT_TRUE(IsRenderTextureValid(rt));
    BeginDrawing();
    BeginTextureMode(rt);
    ClearBackground(Color{0, 255, 0, 255});
    DrawRectangle(0, 0, 40, 10, Color{255, 0, 0, 255});  // a red band along its top
    EndTextureMode();
    ClearBackground(kBack);
    DrawTexturePro(rt.texture, {0, 0, 40, -40}, {100, 100, 40, 40}, {0, 0}, 0, WHITE);
    Image im = LoadImageFromScreen();
    EndDrawing();
    EXPECT_PIXEL(im, 120, 102, (Color{255, 0, 0, 255}));
    EXPECT_PIXEL(im, 120, 112, (Color{0, 255, 0, 255}));
    EXPECT_PIXEL(im, 120, 137, (Color{0, 255, 0, 255}));
    EXPECT_PIXEL(im, 99, 120, kBack);
    UnloadImage(im);
    UnloadRenderTexture(rt);
}

// Quads in one call: solid ones through the shapes texture and textured ones with their own
// coordinates, moved by the modelview like single vertices; a row update changes only that row;
// a texture marked opaque covers what is under it.
TEST(RlLayer, QuadBatchesDrawSolidAndTexturedQuadsAndRowUpdatesChangeOneRow) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    Image src = GenImageColor(2, 4, Color{255, 0, 0, 255});
    Texture2D t = LoadTextureFromImage(src);
    UnloadImage(src);
    ASSERT_NE(t.id, 0u);
    const Color blue{0, 0, 255, 255}, green{0, 200, 0, 255};
    const Color row2[2] = {green, green};
    UpdateTextureRec(t, {0, 2, 2, 1}, row2);
    const Texture2D shapes = GetShapesTexture();
    ASSERT_NE(shapes.id, 0u);
    auto quad = [](float x, float y, float qw, float qh, Color c) {
        rlQuad q{};
        q.p[0] = {x, y}, q.p[1] = {x, y + qh}, q.p[2] = {x + qw, y + qh}, q.p[3] = {x + qw, y};
        q.uv[0] = {0, 0}, q.uv[1] = {0, 1}, q.uv[2] = {1, 1}, q.uv[3] = {1, 0};
        q.color = c;
        return q;
    };
    Image im = frame([&] {
        const rlQuad solid[2] = {quad(10, 10, 20, 20, blue), quad(40, 10, 20, 20, kInk)};
        rlDrawQuads(shapes.id, solid, 2);
        const rlQuad tex = quad(100, 100, 20, 40, WHITE);  // the texture's 4 rows, 10 px each
        rlDrawQuads(t.id, &tex, 1);
        rlPushMatrix();
        rlTranslatef(100, 0, 0);
        rlDrawQuads(shapes.id, solid, 1);
        rlPopMatrix();
    });
    EXPECT_PIXEL(im, 20, 20, blue);
    EXPECT_PIXEL(im, 50, 20, kInk);
    EXPECT_PIXEL(im, 35, 20, kBack);
    EXPECT_PIXEL(im, 120, 20, blue);
    EXPECT_PIXEL(im, 110, 105, (Color{255, 0, 0, 255}));
    EXPECT_PIXEL(im, 110, 115, (Color{255, 0, 0, 255}));
    EXPECT_PIXEL(im, 110, 125, green);
    EXPECT_PIXEL(im, 110, 135, (Color{255, 0, 0, 255}));
    UnloadImage(im);
    // Marked opaque, the texture covers what is under it; a translucent tint still blends.
    rl_texture_opaque_set(t, true);
    im = frame([&] {
        DrawRectangle(0, 0, 320, 240, blue);
        DrawTexturePro(t, {0, 0, 2, 2}, {10, 10, 20, 20}, {0, 0}, 0, WHITE);
        DrawTexturePro(t, {0, 0, 2, 2}, {50, 10, 20, 20}, {0, 0}, 0, Color{255, 255, 255, 128});
    });
    EXPECT_PIXEL(im, 20, 20, (Color{255, 0, 0, 255}));
    const Color mixed = rl_pixel(im, 60, 20);
    EXPECT_GT(mixed.r, 100);
    EXPECT_GT(mixed.b, 100) << rl_colour_text(mixed);
    UnloadImage(im);
    UnloadTexture(t);
}

TEST(RlLayer, TextureFiltersAndWraps) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    // 2 x 1: a black texel, then a white one.
    Image src = GenImageColor(2, 1, BLACK);
    static_cast<Color *>(src.data)[1] = WHITE;
    Texture2D t = LoadTextureFromImage(src);
    UnloadImage(src);
    ASSERT_NE(t.id, 0u);
    auto shot = [&](int filter, int wrap) {
        SetTextureFilter(t, filter);
        SetTextureWrap(t, wrap);
        return frame([&] { DrawTexturePro(t, {0, 0, 4, 1}, {0, 0, 80, 10}, {0, 0}, 0, WHITE); });
    };
    // Point sampling, repeating: black, white, black, white in 20-pixel steps.
    Image im = shot(TEXTURE_FILTER_POINT, TEXTURE_WRAP_REPEAT);
    EXPECT_PIXEL(im, 10, 5, BLACK);
    EXPECT_PIXEL(im, 30, 5, WHITE);
    EXPECT_PIXEL(im, 50, 5, BLACK);
    EXPECT_PIXEL(im, 70, 5, WHITE);
    UnloadImage(im);
    // Clamped: past the texture's edge its last texel goes on.
    im = shot(TEXTURE_FILTER_POINT, TEXTURE_WRAP_CLAMP);
    EXPECT_PIXEL(im, 50, 5, WHITE);
    EXPECT_PIXEL(im, 70, 5, WHITE);
    UnloadImage(im);
    // Bilinear: between the two texel centres a grey neither black nor white.
    im = shot(TEXTURE_FILTER_BILINEAR, TEXTURE_WRAP_CLAMP);
    const Color mid = rl_pixel(im, 20, 5);
    EXPECT_GT(mid.r, 60);
    EXPECT_LT(mid.r, 195);
    UnloadImage(im);
    UnloadTexture(t);
}

TEST(RlLayer, ClipboardCursorsAndDroppedFiles) {
    RlWindow w;
    ASSERT_TRUE(w.open(64, 64));
    SetClipboardText("73 de Zevra");
    EXPECT_STREQ(GetClipboardText(), "73 de Zevra");
    for (int c = MOUSE_CURSOR_DEFAULT; c <= MOUSE_CURSOR_NOT_ALLOWED; c++) SetMouseCursor(c);
    EXPECT_FALSE(IsFileDropped());
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup("/tmp/a file.txt");
    e.drop.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle()));
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    PollInputEvents();
    ASSERT_TRUE(IsFileDropped());
    FilePathList files = LoadDroppedFiles();
    ASSERT_EQ(files.count, 1u);
    EXPECT_STREQ(files.paths[0], "/tmp/a file.txt");
    UnloadDroppedFiles(files);
    EXPECT_FALSE(IsFileDropped());
}

TEST(RlLayer, ScissorInWholePixelsFromTheTopLeftClipsExactly) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    Image im = frame([] {
        BeginScissorMode(50, 60, 30, 20);
        DrawRectangle(0, 0, 320, 240, kInk);
        EndScissorMode();
        DrawRectangle(300, 0, 20, 20, kInk);  // after the scissor ends, drawing is free again
    });
    EXPECT_PIXEL(im, 50, 60, kInk);
    EXPECT_PIXEL(im, 79, 79, kInk);
    EXPECT_PIXEL(im, 49, 60, kBack);
    EXPECT_PIXEL(im, 50, 59, kBack);
    EXPECT_PIXEL(im, 80, 79, kBack);
    EXPECT_PIXEL(im, 79, 80, kBack);
    EXPECT_PIXEL(im, 310, 10, kInk);
    UnloadImage(im);
}

TEST(RlLayer, CameraAndMatrixStackMoveAndScaleDrawing) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    Image im = frame([] {
        Camera2D cam{};
        cam.zoom = 2;
        BeginMode2D(cam);
        DrawRectangle(10, 10, 10, 10, kInk);  // pixels 20..39
        rlPushMatrix();
        rlTranslatef(50, 0, 0);
        DrawRectangle(10, 10, 10, 10, kInk);  // pixels 120..139
        rlPopMatrix();
        EndMode2D();
    });
    EXPECT_PIXEL(im, 20, 20, kInk);
    EXPECT_PIXEL(im, 39, 39, kInk);
    EXPECT_PIXEL(im, 40, 30, kBack);
    EXPECT_PIXEL(im, 19, 30, kBack);
    EXPECT_PIXEL(im, 120, 20, kInk);
    EXPECT_PIXEL(im, 139, 39, kInk);
    EXPECT_PIXEL(im, 140, 30, kBack);
    UnloadImage(im);
}

void push_button(Uint32 type, Uint8 button, int x = 33, int y = 44) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle()));
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void push_key(Uint32 type, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle()));
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void push_text(const char *text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle()));
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void push_wheel(float y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle()));
    e.wheel.y = int(y);
    e.wheel.preciseY = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void one_frame() {
    BeginDrawing();
    EndDrawing();
}

TEST(RlLayer, InputEdgesOfOneFrameComeFromEvents) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    one_frame();
    // A fast click: press and release within one frame are both seen in that frame.
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    push_key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
    push_wheel(1);
    push_wheel(2);
    push_wheel(-0.5f);
    one_frame();
    EXPECT_TRUE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(IsMouseButtonDown(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_RIGHT));
    EXPECT_EQ(GetMouseX(), 33);
    EXPECT_EQ(GetMouseY(), 44);
    EXPECT_TRUE(IsKeyPressed(KEY_ESCAPE));
    EXPECT_TRUE(IsKeyReleased(KEY_ESCAPE));
    EXPECT_TRUE(IsKeyDown(KEY_ENTER));
    EXPECT_EQ(GetKeyPressed(), KEY_ESCAPE);
    EXPECT_EQ(GetKeyPressed(), KEY_ENTER);
    EXPECT_EQ(GetKeyPressed(), 0);
    EXPECT_FLOAT_EQ(GetMouseWheelMove(), 2.5f);
    EXPECT_FALSE(WindowShouldClose()) << "no key closes the window";
    const rl_frame_events ev = rl_frame_events_get();
    EXPECT_TRUE(ev.input && ev.press && ev.wheel);
    // The next frame without events: no edges, the held key still down, no wheel.
    one_frame();
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(IsKeyPressed(KEY_ESCAPE));
    EXPECT_TRUE(IsKeyDown(KEY_ENTER));
    EXPECT_FALSE(IsKeyPressed(KEY_ENTER));
    EXPECT_FLOAT_EQ(GetMouseWheelMove(), 0.0f);
    EXPECT_FALSE(rl_frame_events_get().press);
    EXPECT_FALSE(rl_frame_events_get().wheel);
    // Events read twice before a frame draws add to the same frame.
    push_wheel(1);
    PollInputEvents();
    push_wheel(1);
    PollInputEvents();
    EXPECT_FLOAT_EQ(GetMouseWheelMove(), 2.0f);
}

TEST(RlLayer, AfterAKeyOnASlowFrameAModifierLetGoIsHeldAndAClickWaits) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    one_frame();
    // Ctrl down, A, Ctrl up, B, all before one frame: that frame sees Ctrl held with A; the next
    // sees Ctrl let go, and B without it.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A);
    push_key(SDL_KEYUP, SDL_SCANCODE_A);
    push_key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_B);
    one_frame();
    EXPECT_TRUE(IsKeyPressed(KEY_A));
    EXPECT_TRUE(IsKeyDown(KEY_LEFT_CONTROL));
    EXPECT_FALSE(IsKeyPressed(KEY_B));
    one_frame();
    EXPECT_FALSE(IsKeyDown(KEY_LEFT_CONTROL));
    EXPECT_TRUE(IsKeyReleased(KEY_LEFT_CONTROL));
    EXPECT_TRUE(IsKeyPressed(KEY_B));
    // A modifier pressed and let go with no key between is read in one frame.
    push_key(SDL_KEYUP, SDL_SCANCODE_B);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
    push_key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    one_frame();
    EXPECT_TRUE(IsKeyPressed(KEY_LEFT_SHIFT));
    EXPECT_FALSE(IsKeyDown(KEY_LEFT_SHIFT));
    // A key, then a click: the click waits for the next frame, so the key goes to what had the
    // focus before it.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_C);
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    one_frame();
    EXPECT_TRUE(IsKeyPressed(KEY_C));
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    one_frame();
    EXPECT_TRUE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(IsKeyPressed(KEY_C));
}

void push_motion(int x, int y, bool held) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle()));
    e.motion.state = held ? SDL_BUTTON_LMASK : 0;
    e.motion.x = x, e.motion.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// A title pressed and dragged away on one slow frame: the frame sees the press where it was made
// (over the title), and the next frame the pointer where the drag went and the release there.
TEST(RlLayer, OnASlowFrameAPressIsSeenWhereItWasMadeAndItsDragInTheNextFrame) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    one_frame();
    push_motion(20, 20, false);
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);  // at 33, 44
    push_motion(200, 150, true);
    push_motion(5, 150, true);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 5, 150);
    one_frame();
    EXPECT_TRUE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(IsMouseButtonDown(MOUSE_BUTTON_LEFT));
    EXPECT_EQ(GetMouseX(), 33);
    EXPECT_EQ(GetMouseY(), 44);
    EXPECT_FALSE(IsKeyPressed(KEY_ESCAPE)) << "what follows the held movement keeps its order";
    one_frame();
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(IsKeyPressed(KEY_ESCAPE));
    EXPECT_TRUE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT));
    EXPECT_EQ(GetMouseX(), 5);
    EXPECT_EQ(GetMouseY(), 150);
    // Movement before a press, and a press with its release and no movement between, stay in one
    // frame.
    push_key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    push_motion(60, 70, false);
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
    one_frame();
    EXPECT_TRUE(IsMouseButtonPressed(MOUSE_BUTTON_RIGHT));
    EXPECT_TRUE(IsMouseButtonReleased(MOUSE_BUTTON_RIGHT));
    EXPECT_EQ(GetMouseX(), 33);
}

// xdotool's BackSpace, BackSpace, K on one slow frame: a field takes a frame's text before its
// keys and sees a key's press once, so each BackSpace and the K come in frames of their own.
TEST(RlLayer, OnASlowFrameTextAfterAnEditingKeyAndAKeyPressedAgainWait) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    one_frame();
    for (int i = 0; i < 2; i++) {
        push_key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE);
        push_key(SDL_KEYUP, SDL_SCANCODE_BACKSPACE);
    }
    push_key(SDL_KEYDOWN, SDL_SCANCODE_K);
    push_text("K");
    push_key(SDL_KEYUP, SDL_SCANCODE_K);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_7);
    push_text("7");
    push_key(SDL_KEYUP, SDL_SCANCODE_7);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LEFT);
    one_frame();
    EXPECT_TRUE(IsKeyPressed(KEY_BACKSPACE));
    EXPECT_EQ(GetKeyPressed(), KEY_BACKSPACE);
    EXPECT_EQ(GetKeyPressed(), 0);
    EXPECT_EQ(GetCharPressed(), 0);
    one_frame();
    EXPECT_TRUE(IsKeyPressed(KEY_BACKSPACE));
    EXPECT_FALSE(IsKeyPressed(KEY_K));
    EXPECT_EQ(GetCharPressed(), 0);
    // Keys that type, one after another, and a key that types none after them share a frame: the
    // field applies the text first, as it was typed.
    one_frame();
    EXPECT_FALSE(IsKeyPressed(KEY_BACKSPACE));
    EXPECT_TRUE(IsKeyPressed(KEY_K));
    EXPECT_TRUE(IsKeyPressed(KEY_SEVEN));
    EXPECT_TRUE(IsKeyPressed(KEY_LEFT));
    EXPECT_EQ(GetCharPressed(), 'K');
    EXPECT_EQ(GetCharPressed(), '7');
    EXPECT_EQ(GetCharPressed(), 0);
    // Text with no key's press before it (an input method's) is read as it comes.
    push_key(SDL_KEYUP, SDL_SCANCODE_LEFT);
    push_text("z");
    one_frame();
    EXPECT_EQ(GetCharPressed(), 'z');
}

// A click on a field and "ok" typed at once, on one slow frame: the keys that type and their text
// wait for the next frame, after the click has focused the field (keys that type nothing do not:
// see the fast click above).
TEST(RlLayer, OnASlowFrameKeysTypedAfterAClickWait) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    one_frame();
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_O);
    push_text("o");
    push_key(SDL_KEYUP, SDL_SCANCODE_O);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_K);
    push_text("k");
    one_frame();
    EXPECT_TRUE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(IsKeyPressed(KEY_O));
    EXPECT_EQ(GetCharPressed(), 0);
    one_frame();
    EXPECT_FALSE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(IsKeyPressed(KEY_O));
    EXPECT_TRUE(IsKeyPressed(KEY_K));
    EXPECT_EQ(GetCharPressed(), 'o');
    EXPECT_EQ(GetCharPressed(), 'k');
    // Text while the button is still held after its press waits too.
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    push_text("x");
    one_frame();
    EXPECT_TRUE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_EQ(GetCharPressed(), 0);
    one_frame();
    EXPECT_EQ(GetCharPressed(), 'x');
}

// "end" typed and Ctrl+S pressed on one slow frame: a field takes no text while Ctrl is held, so
// the Ctrl press and what follows it wait for the next frame and the letters are typed first.
TEST(RlLayer, OnASlowFrameAModifierPressedAfterTypedTextWaits) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    one_frame();
    push_key(SDL_KEYDOWN, SDL_SCANCODE_N);
    push_text("n");
    push_key(SDL_KEYUP, SDL_SCANCODE_N);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_S);
    push_key(SDL_KEYUP, SDL_SCANCODE_S);
    push_key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    one_frame();
    EXPECT_EQ(GetCharPressed(), 'n');
    EXPECT_FALSE(IsKeyDown(KEY_LEFT_CONTROL));
    EXPECT_FALSE(IsKeyPressed(KEY_S));
    one_frame();
    EXPECT_TRUE(IsKeyPressed(KEY_S));
    EXPECT_EQ(GetCharPressed(), 0);
    // A modifier pressed before any text in its frame comes at once.
    one_frame();
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A);
    push_text("A");
    one_frame();
    EXPECT_TRUE(IsKeyDown(KEY_LEFT_SHIFT));
    EXPECT_EQ(GetCharPressed(), 'A');
}

// Tab let go and then Shift or Ctrl pressed for what comes next (xdotool's "key Tab", then "type
// Radio" or "key ctrl+a"), on one slow frame: a frame reads its keys with the modifiers held at its
// end, so the modifier and what follows it wait for the next frame and Tab stays a plain Tab. So
// does a modifier pressed after a click: the click stays a plain click.
TEST(RlLayer, OnASlowFrameAModifierPressedAfterAKeyOrAClickWaits) {
    RlWindow w;
    ASSERT_TRUE(w.open(320, 240));
    one_frame();
    struct row {
        const char *name;
        SDL_Scancode modifier;
        int modifier_key;
        bool click;  // a click first, instead of Tab
    };
    const row rows[] = {
        {"Tab, then Shift", SDL_SCANCODE_LSHIFT, KEY_LEFT_SHIFT, false},
        {"Tab, then Ctrl", SDL_SCANCODE_LCTRL, KEY_LEFT_CONTROL, false},
        {"a click, then Shift", SDL_SCANCODE_RSHIFT, KEY_RIGHT_SHIFT, true},
    };
    for (const row &r : rows) {
        if (r.click) {
            push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
            push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
        } else {
            push_key(SDL_KEYDOWN, SDL_SCANCODE_TAB);
            push_key(SDL_KEYUP, SDL_SCANCODE_TAB);
        }
        push_key(SDL_KEYDOWN, r.modifier);
        push_key(SDL_KEYDOWN, SDL_SCANCODE_R);
        if (r.modifier != SDL_SCANCODE_LCTRL) push_text("R");
        push_key(SDL_KEYUP, SDL_SCANCODE_R);
        push_key(SDL_KEYUP, r.modifier);
        one_frame();
        if (r.click) {
            EXPECT_TRUE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT)) << r.name;
        } else {
            EXPECT_TRUE(IsKeyPressed(KEY_TAB)) << r.name;
        }
        EXPECT_FALSE(IsKeyDown(r.modifier_key)) << r.name;
        EXPECT_FALSE(IsKeyPressed(KEY_R)) << r.name;
        EXPECT_EQ(GetCharPressed(), 0) << r.name;
        one_frame();
        EXPECT_FALSE(IsKeyPressed(KEY_TAB)) << r.name;
        EXPECT_TRUE(IsKeyDown(r.modifier_key)) << r.name;
        EXPECT_TRUE(IsKeyPressed(KEY_R)) << r.name;
        EXPECT_EQ(GetCharPressed(), r.modifier == SDL_SCANCODE_LCTRL ? 0 : 'R') << r.name;
        one_frame();
        EXPECT_TRUE(IsKeyReleased(r.modifier_key)) << r.name;
        EXPECT_FALSE(IsKeyDown(r.modifier_key)) << r.name;
    }
}

TEST(RlLayer, KeyNumbersAreTheLibrarys) {
    EXPECT_EQ(KEY_ESCAPE, 256);
    EXPECT_EQ(KEY_ENTER, 257);
    EXPECT_EQ(KEY_TAB, 258);
    EXPECT_EQ(KEY_BACKSPACE, 259);
    EXPECT_EQ(KEY_A, 65);
    EXPECT_EQ(KEY_F1, 290);
    EXPECT_EQ(KEY_LEFT_CONTROL, 341);
}

TEST(RlLayer, ThePictureCallsNeedAWindowAndNameWhatTheDriverLacks) {
    const char *missing = nullptr;
    EXPECT_FALSE(rlPictureCallsReady(&missing)) << "no window, no GL";
    EXPECT_STREQ(missing, "glReadPixels");
    RlWindow w;
    ASSERT_TRUE(w.open(64, 64));
    EXPECT_TRUE(rlPictureCallsReady(&missing));
    EXPECT_EQ(missing, nullptr);
    EXPECT_GE(rlGetMaxTextureSize(), 64);
    const char *const names[] = {"glReadPixels", "glCopyTexSubImage2D", "glBindTexture",
                                 "glGenTextures", "glDeleteTextures",    "glTexImage2D",
                                 "glTexParameteri", "glGetError",         "glGetIntegerv"};
    for (const char *n : names) {
        rlTestWithholdGl(n);
        EXPECT_FALSE(rlPictureCallsReady(&missing)) << n;
        EXPECT_STREQ(missing, n);
    }
    rlTestWithholdGl(nullptr);
    EXPECT_TRUE(rlPictureCallsReady(nullptr));
}

// A picture of part of the frame: copied into a texture of its own, read back from the screen and
// from the texture with rows from the bottom, and drawn back elsewhere; the scissor box read as set.
TEST(RlLayer, APartOfTheFrameIsCopiedIntoATextureAndReadBack) {
    RlWindow w;
    ASSERT_TRUE(w.open(64, 64));
    unsigned err = 1;
    const unsigned id = rlLoadPictureTexture(16, 8, &err);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(err, 0u);
    BeginDrawing();
    ClearBackground(kBack);
    DrawRectangle(4, 50, 16, 8, kInk);  // rows 6..13 from the bottom
    DrawRectangle(4, 54, 4, 4, GREEN);  // its lower-left corner
    uint8_t px[16 * 8 * 4] = {};
    rlReadScreenPixels(4, 6, 16, 8, px);
    EXPECT_EQ(px[0], GREEN.r);
    EXPECT_EQ(px[1], GREEN.g);
    EXPECT_EQ(px[(7 * 16 + 15) * 4 + 0], kInk.r);
    EXPECT_EQ(px[(7 * 16 + 15) * 4 + 1], kInk.g);
    EXPECT_EQ(rlCopyScreenToTexture(id, 4, 6, 16, 8), 0u);
    const Texture2D pic{id, 16, 8, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    Image t = LoadImageFromTexture(pic);
    ASSERT_EQ(t.width, 16);
    EXPECT_PIXEL(t, 0, 0, GREEN);
    EXPECT_PIXEL(t, 15, 7, kInk);
    UnloadImage(t);
    DrawTexturePro(pic, {0, 0, 16, -8}, {40, 10, 16, 8}, {0, 0}, 0, WHITE);
    BeginScissorMode(10, 20, 30, 5);
    int box[4] = {};
    bool on = false;
    rlGetScissorBox(box, &on);
    EndScissorMode();
    Image im = LoadImageFromScreen();
    EndDrawing();
    EXPECT_TRUE(on);
    EXPECT_EQ(box[0], 10);
    EXPECT_EQ(box[1], 64 - 20 - 5);
    EXPECT_EQ(box[2], 30);
    EXPECT_EQ(box[3], 5);
    EXPECT_PIXEL(im, 40, 17, GREEN);  // drawn back the right way up
    EXPECT_PIXEL(im, 40, 10, kInk);
    EXPECT_PIXEL(im, 55, 10, kInk);
    UnloadImage(im);
    rlGetScissorBox(box, &on);
    EXPECT_FALSE(on);
    rlUnloadTexture(id);
    EXPECT_FALSE(rlErrorIsOutOfMemory(0));
}

TEST(RlLayer, TextureIdsStayBelow8192) {
    RlWindow w;
    ASSERT_TRUE(w.open(64, 64));
    Image im = GenImageColor(2, 2, WHITE);
    unsigned highest = 0;
    std::vector<Texture2D> live;
    for (int round = 0; round < 100; round++) {
        for (int i = 0; i < 100; i++) {
            live.push_back(LoadTextureFromImage(im));
            ASSERT_NE(live.back().id, 0u);
            highest = std::max(highest, live.back().id);
        }
        for (const Texture2D &t : live) UnloadTexture(t);
        live.clear();
    }
    UnloadImage(im);
    EXPECT_LT(highest, 8192u) << "10,000 textures made and freed";
}

}  // namespace

}  // namespace rl_test
