// The toolkit drawing in a real window under an X server of the test's own, read back from the
// frame buffer: fonts found in the folder, missing or partly missing; fonts baked again only for
// a new scale; the text log; the scissor from the clip stack at UI scales 1 and 1.5; bevels in
// both themes and the shading level Flat drawing nothing but what it must.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_fit.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace vs_window_test {

namespace {

constexpr int k_w = 320, k_h = 200;
const char *const k_dejavu = "/usr/share/fonts/truetype/dejavu/";

// What the frame buffer holds now (the batch drawn first), as 0xRRGGBB per pixel.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    // Pixels of the rectangle [x0, x1) x [y0, y1) not of this colour.
    int others(int x0, int y0, int x1, int y1, uint32_t c) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += at(x, y) != c;
        return n;
    }
};

Shot grab() {
    rlDrawRenderBatchActive();
    Image img = LoadImageFromScreen();
    Shot s;
    s.w = img.width;
    s.h = img.height;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const Color c = GetImageColor(img, x, y);
            s.px.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        }
    UnloadImage(img);
    return s;
}

// Standard error of the calls in between, read back as text.
struct StderrCapture {
    std::string path;
    int saved = -1;
    explicit StderrCapture(const std::string &file) : path(file) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        saved = dup(2);
        dup2(fd, 2);
        close(fd);
    }
    std::string take() {
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
            saved = -1;
        }
        return test_read_file(path);
    }
    ~StderrCapture() { take(); }
};

class VsWindow : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-vs"};
    Xvfb x;
    std::string old_cwd = std::filesystem::current_path().string();

    void SetUp() override {
        ASSERT_TRUE(x.start(dir.path)) << "Xvfb did not start";
        setenv("DISPLAY", x.name().c_str(), 1);
        // Fonts are looked for relative to the working folder once the program's own folder has none.
        std::filesystem::current_path(dir.path);
        // The text size and scale a client starts with, whatever a test before left.
        vs_text_size_set(VS_TEXT_NORMAL);
        vs_ui_scale_set(1.0f);
        InitWindow(k_w, k_h, "toolkit test");
        ASSERT_TRUE(IsWindowReady());
        vs_scissor_reset();
        BeginDrawing();
        ClearBackground(WHITE);
    }
    void TearDown() override {
        if (IsWindowReady()) {
            EndDrawing();
            vs_fonts_unload();
            vsh_unload();
            CloseWindow();
        }
        std::filesystem::current_path(old_cwd);
    }
    // resources/fonts in the working folder with the named faces of the system's DejaVu.
    void font_folder(std::initializer_list<const char *> faces) {
        std::filesystem::create_directories(dir.path + "/resources/fonts");
        for (const char *f : faces)
            std::filesystem::copy_file(std::string(k_dejavu) + f, dir.path + "/resources/fonts/" + f);
    }
};

TEST_F(VsWindow, AllThreeFacesLoadQuietly) {
    font_folder({"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"});
    StderrCapture err(dir.path + "/err.txt");
    ASSERT_TRUE(vs_fonts_load());
    const std::string lines = err.take();
    EXPECT_EQ(lines.find("[vstyle]"), std::string::npos) << lines;
    EXPECT_STREQ(vs_font_dir(), "resources/fonts");
    const Font *sans = vs_font_get(VS_FACE_SANS, 18), *bold = vs_font_get(VS_FACE_BOLD, 18),
               *mono = vs_font_get(VS_FACE_MONO, 18);
    ASSERT_TRUE(sans && bold && mono);
    EXPECT_EQ(bold->baseSize, 18);
    EXPECT_EQ(bold->glyphCount, VS_BAKED_COUNT);
    EXPECT_NE(bold->texture.id, mono->texture.id);
    EXPECT_NE(bold->texture.id, sans->texture.id);
    // Body text draws in black on white.
    vs_text_r("Hamburg", 10, 10, VS_BODY, BLACK);
    const Shot s = grab();
    EXPECT_GT(s.others(10, 10, 90, 34, 0xFFFFFF), 30);
    EXPECT_EQ(s.others(100, 0, k_w, k_h, 0xFFFFFF), 0);
}

TEST_F(VsWindow, NoFolderMeansTheBuiltInFont) {
    StderrCapture err(dir.path + "/err.txt");
    EXPECT_FALSE(vs_fonts_load());
    const Font *f = vs_font_get(VS_FACE_SANS, 18);
    vs_text_r("Hamburg", 10, 10, VS_BODY, BLACK);
    const std::string lines = err.take();
    EXPECT_EQ(lines, "[vstyle] DejaVuSansMono.ttf not found; using the built-in font.\n");
    EXPECT_EQ(f, nullptr);
    EXPECT_GT(vs_text_w_r("Hamburg", VS_BODY), 0);
    const Shot s = grab();
    EXPECT_GT(s.others(10, 10, 10 + vs_text_w_r("Hamburg", VS_BODY), 30, 0xFFFFFF), 10) << "the built-in font drew";
}

TEST_F(VsWindow, MissingBoldFallsBackToMono) {
    font_folder({"DejaVuSansMono.ttf", "DejaVuSans.ttf"});
    StderrCapture err(dir.path + "/err.txt");
    ASSERT_TRUE(vs_fonts_load());
    vs_text_r("Bold", 10, 10, VS_BOLD, BLACK);
    vs_text_r("Title", 10, 40, VS_TITLE, BLACK);
    const std::string lines = err.take();
    EXPECT_EQ(lines, "[vstyle] resources/fonts/DejaVuSans-Bold.ttf not found; using DejaVuSansMono.ttf.\n");
    const Font *bold = vs_font_get(VS_FACE_BOLD, 18), *mono = vs_font_get(VS_FACE_MONO, 18),
               *sans = vs_font_get(VS_FACE_SANS, 18);
    ASSERT_TRUE(bold && mono && sans);
    EXPECT_EQ(bold->texture.id, mono->texture.id) << "bold roles draw in the mono face";
    EXPECT_NE(sans->texture.id, mono->texture.id);
    // Mono: every character as wide as the next.
    EXPECT_EQ(vs_text_w_r("iiii", VS_BOLD), vs_text_w_r("WWWW", VS_BOLD));
    EXPECT_LT(vs_text_w_r("iiii", VS_BODY), vs_text_w_r("WWWW", VS_BODY));
}

TEST_F(VsWindow, FontsBakeAgainOnlyForANewScale) {
    font_folder({"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"});
    ASSERT_TRUE(vs_fonts_load());
    const Font *f = vs_font_get(VS_FACE_SANS, 18);
    ASSERT_NE(f, nullptr);
    const unsigned id = f->texture.id;
    const uint32_t ver = vcc_tex_ver(id);
    EXPECT_EQ(f->baseSize, 18);
    const int w1 = vs_text_w_r("Hamburg", VS_BODY);

    vs_ui_scale_set(1.0f);  // the current scale: nothing reloads
    f = vs_font_get(VS_FACE_SANS, 18);
    EXPECT_EQ(f->texture.id, id);
    EXPECT_EQ(vcc_tex_ver(id), ver) << "a font was unloaded or baked again";

    vs_ui_scale_set(1.5f);
    f = vs_font_get(VS_FACE_SANS, 18);
    EXPECT_EQ(f->baseSize, 27);
    EXPECT_NE(vcc_tex_ver(id), ver);
    // The width in toolkit units hardly changes: the font is bigger, the units are too.
    EXPECT_NEAR(vs_text_w_r("Hamburg", VS_BODY), w1, 2);

    vs_ui_scale_set(0.5f);
    EXPECT_FLOAT_EQ(vs_ui_scale(), 0.75f);
    EXPECT_EQ(vs_font_get(VS_FACE_SANS, 18)->baseSize, 14);
    vs_text_size_apply(VS_TEXT_LARGER);
    EXPECT_EQ(vs_font_get(VS_FACE_BOLD, 36)->baseSize, 27);  // the title role at Larger, times 0.75
}

TEST_F(VsWindow, TextLogHoldsEachTextOnce) {
    const std::string path = dir.path + "/texts.log";
    EXPECT_FALSE(vs_text_log_open(""));
    EXPECT_FALSE(vs_text_log_open(nullptr));
    EXPECT_FALSE(vs_text_log_open((dir.path + "/no/such/folder/log").c_str()));
    ASSERT_TRUE(vs_text_log_open(path.c_str()));
    for (int frame = 0; frame < 100; frame++) {
        vs_text_r("Station heard", 10, 10, VS_BODY, BLACK);
        vs_text_r("", 10, 30, VS_BODY, BLACK);
        vs_text_r(nullptr, 10, 30, VS_BODY, BLACK);
    }
    EXPECT_EQ(test_read_file(path), "Station heard\n");
    vs_text_r("Mail sent", 10, 50, VS_SMALL, BLACK);
    EXPECT_EQ(test_read_file(path), "Station heard\nMail sent\n") << "each line is flushed at once";
    vs_text_wrapped_r("Station heard", 10, 70, 300, VS_BODY, BLACK);
    EXPECT_EQ(test_read_file(path), "Station heard\nMail sent\n");
}

// A long run draws many distinct texts (the clock's seconds alone, one a second): the log keeps
// writing the new ones however many came before, and a text drawn on and on all that while (a
// window's title) is still written once.
TEST_F(VsWindow, TextLogKeepsWritingNewTextsAfterTensOfThousands) {
    const std::string path = dir.path + "/texts.log";
    ASSERT_TRUE(vs_text_log_open(path.c_str()));
    const int n = 30000;
    std::string want = "Station heard\n";
    char text[32];
    for (int i = 0; i < n; i++) {
        if (i % 100 == 0) vs_text_r("Station heard", 10, 10, VS_BODY, BLACK);
        std::snprintf(text, sizeof text, "text %d", i);
        vs_text_r(text, 10, 30, VS_BODY, BLACK);
        want += std::string(text) + "\n";
    }
    vs_text_r("After the flood", 10, 50, VS_BODY, BLACK);
    want += "After the flood\n";
    EXPECT_TRUE(test_read_file(path) == want)
        << "the log holds " << test_read_file(path).size() << " bytes of " << want.size();
}

TEST_F(VsWindow, CaptureJoinsTextsByLine) {
    char buf[32];
    vs_text_capture_begin(buf, sizeof buf);
    vs_text_r("From", 10, 10, VS_BODY, BLACK);
    vs_text_r("DL1ABC", 60, 10, VS_BODY, BLACK);
    vs_text_r("Subject", 10, 40, VS_BODY, BLACK);
    vs_text_r("a very long line that does not fit", 10, 70, VS_BODY, BLACK);
    EXPECT_EQ(vs_text_capture_end(), 31u);
    EXPECT_STREQ(buf, "From  DL1ABC\nSubject\na very lon");
    vs_text_r("after", 10, 90, VS_BODY, BLACK);
    EXPECT_STREQ(buf, "From  DL1ABC\nSubject\na very lon");
}

// Red over the whole window inside each clip; only the clip's pixels turn red.
struct scissor_case {
    const char *name;
    float scale;
    std::vector<Rectangle> pushes;
    int x0, y0, x1, y1;  // the red pixels, [x0, x1) x [y0, y1); empty when x0 == x1
};

const scissor_case k_scissors[] = {
    {"one clip", 1.0f, {{20, 30, 40, 50}}, 20, 30, 60, 80},
    {"nested clips intersect", 1.0f, {{0, 0, 100, 100}, {50, 50, 100, 100}}, 50, 50, 100, 100},
    {"a clip outside clips everything", 1.0f, {{0, 0, 100, 100}, {200, 0, 10, 10}}, 0, 0, 0, 0},
    // 11 * 1.5 = 16.5, 7 * 1.5 = 10.5, 21 * 1.5 = 31.5, 13 * 1.5 = 19.5: truncated to 16, 10, 31, 19.
    {"at UI scale 1.5", 1.5f, {{11, 7, 21, 13}}, 16, 10, 47, 29},
};

TEST_F(VsWindow, ScissorFromTheClipStack) {
    for (const scissor_case &c : k_scissors) {
        SCOPED_TRACE(c.name);
        vs_ui_scale_set(c.scale);
        ClearBackground(WHITE);
        for (const Rectangle &r : c.pushes) vs_scissor_begin(r);
        vcr_DrawRectangle(0, 0, k_w, k_h, Color{255, 0, 0, 255});
        for (size_t i = 0; i < c.pushes.size(); i++) vs_scissor_end();
        vcr_DrawRectangle(0, k_h - 10, 10, 10, Color{0, 0, 255, 255});  // no clip left
        const Shot s = grab();
        int red = 0;
        for (int y = 0; y < k_h - 10; y++)
            for (int xx = 0; xx < k_w; xx++) {
                const bool in = xx >= c.x0 && xx < c.x1 && y >= c.y0 && y < c.y1;
                red += s.at(xx, y) == 0xFF0000;
                if (in != (s.at(xx, y) == 0xFF0000)) {
                    ADD_FAILURE() << "pixel " << xx << "," << y << " is " << std::hex << s.at(xx, y);
                    return;
                }
            }
        EXPECT_EQ(red, (c.x1 - c.x0) * (c.y1 - c.y0));
        EXPECT_EQ(s.at(5, k_h - 5), 0x0000FFu) << "the scissor ended with the last pop";
    }
    vs_ui_scale_set(1.0f);
}

// The toolkit holds its one stack from the start: a scissor clips with nothing lent first, and a
// reset stack clips nothing.
TEST_F(VsWindow, ScissorClipsFromTheStart) {
    vs_scissor_begin({20, 20, 30, 30});
    vcr_DrawRectangle(0, 0, k_w, k_h, Color{255, 0, 0, 255});
    vs_scissor_end();
    Shot s = grab();
    EXPECT_EQ(s.others(20, 20, 50, 50, 0xFF0000), 0);
    EXPECT_EQ(s.at(19, 19), 0xFFFFFFu);
    ClearBackground(WHITE);
    vs_scissor_begin({20, 20, 30, 30});
    vs_scissor_reset();
    vs_scissor_reapply();
    vcr_DrawRectangle(0, 0, k_w, k_h, Color{255, 0, 0, 255});
    s = grab();
    EXPECT_EQ(s.others(0, 0, k_w, k_h, 0xFF0000), 0);
}

// Suspending draws over everything; resuming clips to the third rectangle again.
TEST_F(VsWindow, SuspendAndResumeTheScissor) {
    vs_scissor_begin({0, 0, 200, 200});
    vs_scissor_begin({10, 10, 100, 100});
    vs_scissor_begin({20, 20, 30, 30});
    vs_scissor_suspend();
    vcr_DrawRectangle(0, 0, k_w, k_h, Color{0, 255, 0, 255});
    vs_scissor_resume();
    vcr_DrawRectangle(0, 0, k_w, k_h, Color{255, 0, 0, 255});
    for (int i = 0; i < 3; i++) vs_scissor_end();
    const Shot s = grab();
    EXPECT_EQ(s.others(20, 20, 50, 50, 0xFF0000), 0);
    EXPECT_EQ(s.at(19, 20), 0x00FF00u);
    EXPECT_EQ(s.at(50, 49), 0x00FF00u);
    EXPECT_EQ(s.at(k_w - 1, k_h - 1), 0x00FF00u);
}

TEST_F(VsWindow, ClassicBevelsAtFlat) {
    vsh_level_set(VSH_FLAT);
    vs_theme_set(0);
    vs_draw_raised_bevel({10, 10, 40, 30});
    vs_draw_sunken_bevel({60, 10, 40, 30});
    const Shot s = grab();
    // Raised: face inside, light top and left, dark bottom and right.
    EXPECT_EQ(s.others(11, 11, 49, 39, 0xC0C0C0), 0);
    EXPECT_EQ(s.others(10, 10, 49, 11, 0xFFFFFF), 0) << "top edge";
    EXPECT_EQ(s.others(10, 10, 11, 39, 0xFFFFFF), 0) << "left edge";
    EXPECT_EQ(s.others(10, 39, 50, 40, 0x808080), 0) << "bottom edge";
    EXPECT_EQ(s.others(49, 10, 50, 40, 0x808080), 0) << "right edge";
    EXPECT_EQ(s.others(10, 9, 51, 10, 0xFFFFFF) + s.others(10, 40, 51, 41, 0xFFFFFF), 0) << "drawn outside";
    // Sunken: the reverse.
    EXPECT_EQ(s.others(61, 11, 99, 39, 0xC0C0C0), 0);
    EXPECT_EQ(s.others(60, 10, 99, 11, 0x808080), 0);
    EXPECT_EQ(s.others(60, 10, 61, 39, 0x808080), 0);
    EXPECT_EQ(s.others(60, 39, 100, 40, 0xFFFFFF), 0);
    EXPECT_EQ(s.others(99, 10, 100, 40, 0xFFFFFF), 0);
}

TEST_F(VsWindow, MotifBevelsHaveTwoRings) {
    vsh_level_set(VSH_FLAT);
    vs_theme_set(1);
    vs_draw_raised_bevel({10, 10, 40, 30});
    vs_draw_raised_bevel({60, 10, 3, 3});
    vs_draw_raised_bevel({70, 10, 4, 4});
    const Shot s = grab();
    vs_theme_set(0);
    EXPECT_EQ(s.at(30, 10), 0xF2F4F9u);  // outer light
    EXPECT_EQ(s.at(30, 11), 0xD0D4E0u);  // inner light
    EXPECT_EQ(s.at(10, 25), 0xF2F4F9u);
    EXPECT_EQ(s.at(11, 25), 0xD0D4E0u);
    EXPECT_EQ(s.at(30, 39), 0x4A4F63u);  // outer dark
    EXPECT_EQ(s.at(30, 38), 0x8187A0u);  // inner dark
    EXPECT_EQ(s.at(49, 25), 0x4A4F63u);
    EXPECT_EQ(s.at(48, 25), 0x8187A0u);
    EXPECT_EQ(s.others(12, 12, 48, 38, 0xAEB2C3), 0) << "face inside both rings";
    // A 3-pixel box: the outer ring fits, the inner would be one pixel and is left as face.
    EXPECT_EQ(s.at(60, 10), 0xF2F4F9u);
    EXPECT_EQ(s.at(62, 12), 0x4A4F63u);
    EXPECT_EQ(s.at(61, 11), 0xAEB2C3u);
    // A 4-pixel box has room for both rings.
    EXPECT_EQ(s.at(71, 11), 0xD0D4E0u);
    EXPECT_EQ(s.at(72, 12), 0x8187A0u);
}

// The same bevels and the Flat level as the X server shows the window once the frame is swapped.
TEST_F(VsWindow, ThemesOnScreenAtFlat) {
    vsh_level_set(VSH_FLAT);
    ClearBackground(Color{0, 128, 128, 255});
    vs_theme_set(0);
    vs_draw_raised_bevel({10, 10, 40, 30});
    vs_theme_set(1);
    vs_draw_raised_bevel({60, 10, 40, 30});
    vs_theme_set(0);
    vsh_shadow_window({60, 60, 120, 80}, true);
    vsh_shadow_float({200, 60, 60, 40});
    vsh_vignette({0, 0, float(k_w), float(k_h)});
    vsh_grain({0, 0, float(k_w), float(k_h)}, 1.0f);
    vsh_veil({0, 0, float(k_w), float(k_h)});
    vcr_DrawRectangle(k_w - 4, k_h - 4, 4, 4, Color{255, 0, 255, 255});  // this frame's mark
    EndDrawing();
    // The frame reaches the screen through the X server: look until its mark shows.
    XwdShot s;
    bool shown = false;
    for (int i = 0; i < test_wait_ms(10000) / 20 && !shown; i++) {
        shown = xwd_window_shot(x.name(), "toolkit test", dir.path, &s) && s.w == k_w && s.h == k_h &&
                s.at(k_w - 1, k_h - 1) == 0xFF00FF;
        if (!shown) usleep(20 * 1000);
    }
    BeginDrawing();
    ASSERT_TRUE(shown) << "the frame never showed: " << s.w << "x" << s.h;
    EXPECT_EQ(s.at(30, 25), 0xC0C0C0u) << "classic face";
    EXPECT_EQ(s.at(30, 10), 0xFFFFFFu);
    EXPECT_EQ(s.at(10, 25), 0xFFFFFFu);
    EXPECT_EQ(s.at(30, 39), 0x808080u);
    EXPECT_EQ(s.at(49, 25), 0x808080u);
    EXPECT_EQ(s.at(80, 10), 0xF2F4F9u) << "motif, outer ring";
    EXPECT_EQ(s.at(80, 11), 0xD0D4E0u) << "motif, inner ring";
    EXPECT_EQ(s.at(80, 38), 0x8187A0u);
    EXPECT_EQ(s.at(80, 25), 0xAEB2C3u) << "motif face";
    int other = 0;
    for (int y = 50; y < k_h - 4; y++)
        for (int xx = 0; xx < k_w; xx++) other += s.at(xx, y) != 0x008080;
    EXPECT_EQ(other, 0) << "Flat drew a shadow, grain, vignette or veil";
}

// Every effect at Flat leaves the picture as it was (the title bar is a plain fill); at Bold the
// same calls change it, so the check would see them.
TEST_F(VsWindow, FlatDrawsNoShading) {
    const Rectangle win{60, 40, 120, 80};
    auto effects = [&] {
        vsh_shadow_window(win, true);
        vsh_shadow_window({200, 40, 60, 60}, false);
        vsh_shadow_float({20, 150, 60, 20});
        vsh_halo({100, 150, 40, 20});
        vsh_face_fill({160, 150, 40, 20}, 0xC0C0C0);
        vsh_inset({220, 150, 40, 20});
        vsh_grain({0, 0, float(k_w), float(k_h)}, 1.0f);
        vsh_grain_frame({0, 0, float(k_w), float(k_h)}, 8, 1.0f);
        vsh_vignette({0, 0, float(k_w), float(k_h)});
        vsh_veil({0, 0, float(k_w), float(k_h)});
    };
    vsh_level_set(VSH_FLAT);
    ClearBackground(Color{0, 128, 128, 255});
    EXPECT_FALSE(vsh_face_fill({160, 150, 40, 20}, 0xC0C0C0));
    effects();
    vsh_title_fill({10, 10, 100, 18}, true, 0x000080, 0x757575, 0xFFFFFF);
    vsh_title_fill({10, 30, 100, 18}, false, 0x000080, 0x757575, 0xFFFFFF);
    Shot s = grab();
    EXPECT_EQ(s.others(10, 10, 110, 28, 0x000080), 0) << "a plain active title";
    EXPECT_EQ(s.others(10, 30, 110, 48, 0x757575), 0) << "a plain inactive title";
    EXPECT_EQ(s.others(0, 50, k_w, k_h, 0x008080), 0) << "Flat drew shading";
    EXPECT_EQ(s.others(110, 0, k_w, 50, 0x008080), 0) << "Flat drew shading";
    EXPECT_EQ(vsh_modal_dim(), 128);

    vsh_level_set(VSH_BOLD);
    ClearBackground(Color{0, 128, 128, 255});
    effects();
    vsh_title_fill({10, 10, 100, 18}, true, 0x000080, 0x757575, 0xFFFFFF);
    s = grab();
    EXPECT_GT(s.others(0, 50, k_w, k_h, 0x008080), 1000);
    EXPECT_NE(s.at(50, 10), s.at(50, 27)) << "a title gradient at Bold";
    EXPECT_EQ(vsh_modal_dim(), 160);
    vsh_level_set(VSH_FLAT);
}

}  // namespace

}  // namespace vs_window_test
