// Drawing a frame in parts. The damage between two recorded frames (rl_parts.h) as a table of
// frames: every changed piece is covered, the unchanged far from it are not, a run's pieces added
// or taken away leave the other runs matched, runs gone, new or reordered count whole, and the
// rectangles never overlap nor outnumber their limit. Then in a real window under an X server of
// the program's own (software OpenGL): a frame in parts shows what the same frame drawn whole
// shows, draws nothing when nothing changed, sees a texture's new content under an unchanged
// call, and draws whole when it cannot wait (a texture it drew changes within it) or when a
// texture it drew is unloaded before its end; the memory a large frame grew is handed back
// between frames without losing the frame the next is compared with; a long strip changed at one
// vertex is drawn again there, and draws the pixels of its lines drawn one by one; a gradient
// after shapes of one colour still blends, and gradients among shapes of several colours stay
// gradients, whole and in parts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/rl/rl_image.h"
#include "client/rl/rl_parts.h"
#include "client/rl/vcr.h"
#include "tests/client/xwd.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_time.h"

namespace rl_parts_test {

namespace {

// A frame described as runs of pieces: each piece a hash and a box.
struct box {
    uint64_t hash;
    int x0, y0, x1, y1;
    bool opaque = false;
};
struct run_desc {
    uint64_t key;
    std::vector<box> pieces;
};

struct frame_rec {
    rlp_frame f;
    frame_rec(int w, int h, const std::vector<run_desc> &runs) {
        rlp_frame_reset(&f, w, h);
        for (const run_desc &r : runs) {
            rlp_run_begin(&f, r.key);
            for (const box &b : r.pieces) {
                rlp_piece *p = rlp_piece_add(&f);
                p->hash = b.hash, p->x0 = b.x0, p->y0 = b.y0, p->x1 = b.x1, p->y1 = b.y1, p->opaque = b.opaque;
            }
        }
    }
    ~frame_rec() { rlp_frame_free(&f); }
};

bool covered(const std::vector<rlp_rect> &rs, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            bool in = false;
            for (const rlp_rect &r : rs) in = in || (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h);
            if (!in) return false;
        }
    return true;
}

bool touched(const std::vector<rlp_rect> &rs, int x0, int y0, int x1, int y1) {
    for (const rlp_rect &r : rs)
        if (r.x < x1 && x0 < r.x + r.w && r.y < y1 && y0 < r.y + r.h) return true;
    return false;
}

const box k_a{1, 10, 10, 30, 20}, k_b{2, 300, 200, 340, 220}, k_c{3, 600, 400, 620, 430};
// A window's opaque background over k_a, the same moved off it, one of glass, and a line reaching
// out of the window to the right.
const box k_win{9, 0, 0, 200, 200, true}, k_win_moved{10, 400, 0, 600, 200, true}, k_glass{11, 0, 0, 200, 200};
const box k_wide{12, 10, 10, 260, 20}, k_wide2{13, 10, 10, 260, 20};

TEST(RlPartsDamage, CoversWhatChangedAndLeavesTheRest) {
    struct Case {
        const char *name;
        std::vector<run_desc> prev, cur;
        bool whole;
        std::vector<box> changed;     // boxes that must be covered
        std::vector<box> untouched;   // boxes no rectangle may touch
    };
    // A piece's hash covers its vertices: moved, it hashes anew.
    const box a2{11, 10, 10, 34, 20}, moved{21, 100, 100, 120, 110};
    const std::vector<Case> cases = {
        {"the same frame", {{0, {k_a, k_b, k_c}}}, {{0, {k_a, k_b, k_c}}}, false, {}, {k_a, k_b, k_c}},
        {"one piece redrawn wider", {{0, {k_a, k_b, k_c}}}, {{0, {a2, k_b, k_c}}}, false, {a2}, {k_b, k_c}},
        {"one piece moved: its old and its new box", {{0, {k_a, k_b}}}, {{0, {moved, k_b}}}, false, {k_a, moved}, {k_b}},
        {"a piece added in one run", {{5, {k_a}}, {6, {k_b, k_c}}}, {{5, {k_a, moved}}, {6, {k_b, k_c}}}, false,
         {moved}, {k_a, k_b, k_c}},
        {"a piece taken from one run", {{5, {k_a, moved}}, {6, {k_b, k_c}}}, {{5, {k_a}}, {6, {k_b, k_c}}}, false,
         {moved}, {k_a, k_b, k_c}},
        {"a run gone", {{5, {k_a}}, {6, {k_b}}, {7, {k_c}}}, {{5, {k_a}}, {7, {k_c}}}, false, {k_b}, {k_a, k_c}},
        {"a new run", {{5, {k_a}}, {7, {k_c}}}, {{5, {k_a}}, {6, {k_b}}, {7, {k_c}}}, false, {k_b}, {k_a, k_c}},
        {"a run raised over another", {{5, {k_a}}, {6, {k_b}}, {7, {k_c}}}, {{6, {k_b}}, {7, {k_c}}, {5, {k_a}}}, false,
         {k_a}, {}},
        // A window over the changes, opaque and drawn the same in both frames, hides them.
        {"changed under a window above", {{5, {k_a}}, {6, {k_win}}}, {{5, {a2}}, {6, {k_win}}}, false, {}, {k_a, a2}},
        {"changed where the window above was", {{5, {k_a}}, {6, {k_win}}}, {{5, {a2}}, {6, {k_win_moved}}}, false,
         {a2}, {}},
        {"changed over the window", {{6, {k_win}}, {5, {k_a}}}, {{6, {k_win}}, {5, {a2}}}, false, {a2}, {}},
        {"a window that was above put under", {{5, {k_a}}, {6, {k_win}}}, {{6, {k_win}}, {5, {k_a}}}, false, {k_a}, {}},
        {"the window above not opaque", {{5, {k_a}}, {6, {k_glass}}}, {{5, {a2}}, {6, {k_glass}}}, false, {a2}, {}},
        {"the window cut short over part of it", {{5, {k_wide}}, {6, {k_win}}}, {{5, {k_wide2}}, {6, {k_win}}}, false,
         {{0, 200, 10, 260, 20}}, {{0, 0, 0, 190, 190}}},
    };
    for (const Case &c : cases) {
        frame_rec p(1280, 800, c.prev), q(1280, 800, c.cur);
        rlp_rect out[8];
        const int n = rlp_damage(&p.f, &q.f, out, 8);
        const std::vector<rlp_rect> rs(out, out + n);
        for (const box &b : c.changed) EXPECT_TRUE(covered(rs, b.x0, b.y0, b.x1, b.y1)) << c.name;
        for (const box &b : c.untouched) EXPECT_FALSE(touched(rs, b.x0, b.y0, b.x1, b.y1)) << c.name;
        if (c.changed.empty()) {
            EXPECT_EQ(n, 0) << c.name;
        }
    }
}

TEST(RlPartsDamage, AnotherSizeOrNothingBeforeIsTheWholeScreen) {
    frame_rec none(1280, 800, {}), small(640, 400, {{0, {k_a}}}), now(1280, 800, {{0, {k_a}}});
    rlp_rect out[8];
    for (const rlp_frame *prev : {&none.f, &small.f}) {
        ASSERT_EQ(rlp_damage(prev, &now.f, out, 8), 1);
        EXPECT_EQ(out[0].x, 0);
        EXPECT_EQ(out[0].y, 0);
        EXPECT_EQ(out[0].w, 1280);
        EXPECT_EQ(out[0].h, 800);
    }
}

TEST(RlPartsDamage, ScatteredChangesJoinIntoFewRectanglesThatDoNotOverlap) {
    std::vector<box> before, after;
    for (int i = 0; i < 60; i++) {
        const int x = (i * 97) % 1200, y = (i * 53) % 760;
        before.push_back(box{uint64_t(i), x, y, x + 12, y + 10});
        after.push_back(box{uint64_t(i % 3 == 0 ? 1000 + i : i), x, y, x + 12, y + 10});
    }
    frame_rec p(1280, 800, {{0, before}}), q(1280, 800, {{0, after}});
    for (const int max : {1, 3, 8}) {
        rlp_rect out[8];
        const int n = rlp_damage(&p.f, &q.f, out, max);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, max);
        const std::vector<rlp_rect> rs(out, out + n);
        for (size_t i = 0; i < after.size(); i += 3)
            EXPECT_TRUE(covered(rs, after[i].x0, after[i].y0, after[i].x1, after[i].y1)) << max << " " << i;
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                EXPECT_FALSE(touched({out[i]}, out[j].x, out[j].y, out[j].x + out[j].w, out[j].y + out[j].h)) << max;
        EXPECT_LE(rlp_area(out, n), int64_t(1280) * 800);
    }
}

// ---- in a real window ----

constexpr int k_w = 200, k_h = 120;
const Color k_red{200, 30, 30, 255}, k_green{30, 200, 30, 255}, k_blue{30, 30, 200, 255}, k_grey{90, 90, 90, 255};

uint32_t rgb(Color c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

class RlParts : public ::testing::Test {
protected:
    static std::unique_ptr<RlWindow> s_win;
    static void SetUpTestSuite() {
        s_win = std::make_unique<RlWindow>();
        s_win->open(k_w, k_h);
    }
    static void TearDownTestSuite() { s_win.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_win && s_win->ok) << "no window under Xvfb";
        ASSERT_TRUE(rlScreenShowsPart()) << "GLX's sub-buffer copy is offered under Xvfb";
        rlPartsForget();
    }
    // What the X server shows, once the pixel at (x, y) is c.
    bool shown(int x, int y, Color c, XwdShot *shot) {
        for (int i = 0; i < test_wait_ms(10000) / 50; i++) {
            if (xwd_window_shot(s_win->x.name(), "rl test", s_win->dir.path, shot) && shot->w == k_w &&
                shot->at(x, y) == rgb(c))
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    // Draws the frame in parts until one shows nothing new: a window just opened has its frames
    // drawn whole for a moment, while its size settles.
    template <typename Draw> static bool settle(Draw draw) {
        for (int i = 0; i < test_wait_ms(10000) / 20; i++) {
            BeginDrawingParts();
            draw();
            const rl_parts_shown s = EndDrawingParts();
            if (!s.whole && s.rects == 0) return true;
            usleep(20 * 1000);
        }
        return false;
    }
    // After the picture with a bar of 10 has settled: the same again draws nothing, and a grown
    // bar only its own rectangle, which the X server then shows.
    void same_then_grown(XwdShot *shot) {
        BeginDrawingParts();
        picture(10, [] {});
        const rl_parts_shown same = EndDrawingParts();
        EXPECT_FALSE(same.whole);
        EXPECT_EQ(same.rects, 0);
        BeginDrawingParts();
        picture(40, [] {});
        const rl_parts_shown grown = EndDrawingParts();
        EXPECT_FALSE(grown.whole);
        EXPECT_GE(grown.rects, 1);
        EXPECT_LT(grown.pixels, int64_t(k_w) * k_h / 4);
        ASSERT_TRUE(shown(155, 64, WHITE, shot)) << "the grown bar's end";
    }
    // The picture drawn whole over a blue screen, as the X server then shows it.
    template <typename More> void whole(int bar, More more, XwdShot *shot) {
        BeginDrawing();
        ClearBackground(k_blue);
        EndDrawing();
        ASSERT_TRUE(shown(5, 5, k_blue, shot));
        BeginDrawing();
        picture(bar, more);
        EndDrawing();
        ASSERT_TRUE(shown(5, 5, k_red, shot));
    }
    // A picture: red, a grey panel with a green square, and a bar of `bar` pixels; each call one
    // piece, as the client draws through its recording wrappers.
    template <typename More> static void picture(int bar, More more) {
        vcr_ClearBackground(k_red);
        vcr_DrawRectangle(100, 10, 90, 100, k_grey);
        vcr_DrawRectangle(10, 10, 30, 30, k_green);
        vcr_DrawRectangle(120, 60, bar, 8, WHITE);
        more();
    }
};
std::unique_ptr<RlWindow> RlParts::s_win;

TEST_F(RlParts, AFrameInPartsShowsWhatItsWholeDrawShows) {
    XwdShot shot;
    BeginDrawingParts();
    picture(10, [] {});
    const rl_parts_shown first = EndDrawingParts();
    EXPECT_TRUE(first.whole) << "nothing shown before it";
    ASSERT_TRUE(shown(20, 20, k_green, &shot));
    ASSERT_TRUE(settle([] { picture(10, [] {}); }));
    ASSERT_NO_FATAL_FAILURE(same_then_grown(&shot));
    const XwdShot parts = shot;
    ASSERT_NO_FATAL_FAILURE(whole(40, [] {}, &shot));
    EXPECT_TRUE(shot.px == parts.px) << "the parts shown equal a whole draw";
}

TEST_F(RlParts, SpareMemoryGoesBetweenFramesAndTheFrameShownBeforeStays) {
    // A frame of many calls (a window of many vertices, since closed) grows the batch and the
    // frame records; the small frames after it need a fraction of that.
    auto many = [] {
        for (int i = 0; i < 20000; i++) vcr_DrawRectangle(i % 180, (i / 180) % 100, 4, 4, k_blue);
    };
    BeginDrawingParts();
    picture(10, many);
    EndDrawingParts();
    ASSERT_TRUE(settle([] { picture(10, [] {}); }));
    const int64_t before = test_heap_in_use();
    rlFreeSpare();
    const int64_t after = test_heap_in_use();
    EXPECT_GE(before - after, int64_t(1) << 20) << "bytes in use before " << before << ", after " << after;
    // Compared with the frame shown before as ever.
    XwdShot shot;
    same_then_grown(&shot);
}

TEST_F(RlParts, ATexturesNewContentShowsUnderTheSameCall) {
    Image im = GenImageColor(8, 8, k_blue);
    Texture2D t = LoadTextureFromImage(im);
    ASSERT_NE(t.id, 0u);
    auto with_texture = [&] { vcr_DrawTexturePro(t, {0, 0, 8, 8}, {40, 70, 30, 30}, {0, 0}, 0, WHITE); };
    XwdShot shot;
    ASSERT_TRUE(settle([&] { picture(10, with_texture); }));
    ASSERT_TRUE(shown(50, 80, k_blue, &shot));
    ImageClearBackground(&im, k_green);
    vcr_UpdateTexture(t, im.data);
    BeginDrawingParts();
    picture(10, with_texture);
    const rl_parts_shown s = EndDrawingParts();
    EXPECT_FALSE(s.whole);
    EXPECT_GE(s.rects, 1) << "the texture's rectangle changed";
    EXPECT_TRUE(shown(50, 80, k_green, &shot));
    // Changed after this frame drew it: the frame cannot wait, and draws whole.
    BeginDrawingParts();
    picture(10, with_texture);
    ImageClearBackground(&im, k_blue);
    vcr_UpdateTexture(t, im.data);
    const rl_parts_shown gave_up = EndDrawingParts();
    EXPECT_TRUE(gave_up.whole);
    EXPECT_TRUE(shown(50, 80, k_green, &shot)) << "drawn before the change, as a whole frame draws it";
    // Unloaded after this frame drew it: drawn at the frame's end, then gone.
    BeginDrawingParts();
    picture(12, with_texture);
    vcr_UnloadTexture(t);
    const rl_parts_shown unloaded = EndDrawingParts();
    EXPECT_FALSE(unloaded.whole);
    EXPECT_TRUE(shown(125, 64, WHITE, &shot));
    EXPECT_EQ(shot.at(50, 80), rgb(k_blue)) << "the texture's last content, drawn before it went";
    UnloadImage(im);
}

// A long strip (its vertices go to the batch as one run) changed at one vertex of its middle: the
// frame in parts draws it there again and shows what the whole frame shows; drawn the same again
// it draws nothing.
TEST_F(RlParts, AStripChangedAtOneVertexIsDrawnAgainWhereItChanged) {
    auto strip = [](float spike) {
        return [spike] {
            Vector2 p[40];
            for (int i = 0; i < 40; i++) p[i] = Vector2{10.5f + 4 * i, i == 20 ? spike : 100.5f + (i % 2)};
            vcr_DrawLineStrip(p, 40, WHITE);
        };
    };
    XwdShot shot, before, again;
    ASSERT_TRUE(settle([&] { picture(10, strip(100.5f)); }));
    BeginDrawingParts();
    picture(10, strip(100.5f));
    const rl_parts_shown same = EndDrawingParts();
    EXPECT_EQ(same.rects, 0) << "the same strip again";
    ASSERT_TRUE(shown(20, 20, k_green, &before));
    BeginDrawingParts();
    picture(10, strip(80.5f));
    const rl_parts_shown moved = EndDrawingParts();
    EXPECT_FALSE(moved.whole);
    EXPECT_GE(moved.rects, 1) << "one vertex moved";
    // Once the X server shows something new, and holds it.
    bool changed = false;
    for (int i = 0; i < test_wait_ms(10000) / 50 && !changed; i++) {
        changed = shown(20, 20, k_green, &shot) && shot.px != before.px && shown(20, 20, k_green, &again) &&
                  again.px == shot.px;
        if (!changed) usleep(50 * 1000);
    }
    ASSERT_TRUE(changed) << "the spike shown";
    const XwdShot parts = shot;
    ASSERT_NO_FATAL_FAILURE(whole(10, strip(80.5f), &shot));
    EXPECT_TRUE(shot.px == parts.px) << "the parts shown equal a whole draw";
}

// Shapes of one colour and a gradient after them in the same run of the batch: the one-coloured
// ones keep their colour and the gradient still runs from one colour to the other.
TEST_F(RlParts, AGradientAfterShapesOfOneColourStillBlends) {
    BeginDrawing();
    vcr_ClearBackground(k_grey);
    vcr_DrawRectangle(10, 10, 40, 40, k_green);
    vcr_DrawRectangleGradientH(60, 10, 120, 40, k_red, k_blue);
    vcr_DrawRectangle(10, 60, 40, 40, k_green);
    EndDrawing();
    XwdShot shot;
    ASSERT_TRUE(shown(30, 80, k_green, &shot));
    EXPECT_EQ(shot.at(30, 30), rgb(k_green));
    const uint32_t left = shot.at(62, 30), mid = shot.at(120, 30), right = shot.at(178, 30);
    const auto red_of = [](uint32_t c) { return int(c >> 16 & 255); };
    const auto blue_of = [](uint32_t c) { return int(c & 255); };
    EXPECT_GT(red_of(left), red_of(mid));
    EXPECT_GT(red_of(mid), red_of(right));
    EXPECT_LT(blue_of(left), blue_of(mid));
    EXPECT_LT(blue_of(mid), blue_of(right));
}

// A strip of 300 points a little over half a pixel apart, some steps shorter than a pixel (as a
// map's coast reaches the drawing layer), and one of 24 points 7 pixels apart, draw what their
// lines drawn one by one draw, under no camera and under one that moves and scales by fractions.
TEST_F(RlParts, AStripDrawsThePixelsOfItsLinesDrawnOneByOne) {
    std::vector<Vector2> dense, sparse;
    for (int i = 0; i < 300; i++) dense.push_back({10 + i * 0.57f, 50 + 30 * std::sin(i * 0.3f) + (i % 3) * 0.4f});
    for (int i = 0; i < 24; i++) sparse.push_back({10.25f + i * 7, i % 2 ? 20.5f : 95.75f});
    const Camera2D cams[2] = {{{0, 0}, {0, 0}, 0, 1}, {{7.5f, 3.25f}, {2, 1}, 0, 1.5f}};
    for (const std::vector<Vector2> &pts : {dense, sparse})
    for (const Camera2D &cam : cams) {
        auto drawn = [&](bool strip) {
            BeginDrawing();
            ClearBackground(k_red);
            BeginMode2D(cam);
            if (strip)
                vcr_DrawLineStrip(pts.data(), int(pts.size()), WHITE);
            else
                for (size_t i = 1; i < pts.size(); i++) vcr_DrawLineV(pts[i - 1], pts[i], WHITE);
            EndMode2D();
            rlDrawRenderBatchActive();
            std::vector<uint8_t> px = rl_screen_rgba();
            EndDrawing();
            return px;
        };
        const std::vector<uint8_t> one_by_one = drawn(false), strip = drawn(true);
        ASSERT_EQ(strip.size(), size_t(k_w) * k_h * 4);
        int lit = 0;
        for (size_t i = 0; i < strip.size(); i += 4) lit += strip[i + 1] == 255;
        EXPECT_GT(lit, 150) << "zoom " << cam.zoom;
        EXPECT_TRUE(strip == one_by_one) << "zoom " << cam.zoom << ": the strip's pixels differ from its lines'";
    }
}

// Shapes of several colours, each of one colour, and gradients among them in one run of the
// batch (a rectangle and a line from red to blue): the one-coloured ones exactly their colour,
// the gradients blended from end to end, drawn whole and drawn in parts (the frame held to its
// end). A gradient taken for one colour shows one corner's colour all over.
TEST_F(RlParts, GradientsAmongShapesOfSeveralColoursStayGradientsWholeAndInParts) {
    auto picture_of_both = [] {
        vcr_ClearBackground(k_grey);
        vcr_DrawRectangle(10, 10, 40, 20, k_green);
        vcr_DrawRectangle(60, 10, 40, 20, k_blue);
        vcr_DrawRectangleGradientH(10, 40, 120, 20, k_red, k_blue);
        rlBegin(RL_LINES);
        rlColor4ub(k_red.r, k_red.g, k_red.b, 255);
        rlVertex2f(10.5f, 80.5f);
        rlColor4ub(k_blue.r, k_blue.g, k_blue.b, 255);
        rlVertex2f(130.5f, 80.5f);
        rlEnd();
        vcr_DrawRectangle(140, 10, 40, 20, k_red);
    };
    auto check = [](auto at, const char *how) {
        EXPECT_EQ(at(20, 20), rgb(k_green)) << how;
        EXPECT_EQ(at(80, 20), rgb(k_blue)) << how;
        EXPECT_EQ(at(160, 20), rgb(k_red)) << how << ": a shape of one colour after the gradients";
        for (int y : {50, 80}) {
            const uint32_t left = at(12, y), mid = at(70, y), right = at(128, y);
            const int r = int(mid >> 16), b = int(mid & 255);
            EXPECT_TRUE(r > 80 && r < 150 && b > 80 && b < 150) << how << " row " << y << ": the middle "
                                                                << std::hex << mid;
            EXPECT_GT(int(left >> 16), int(right >> 16)) << how << " row " << y;
            EXPECT_LT(int(left & 255), int(right & 255)) << how << " row " << y;
        }
    };
    BeginDrawing();
    picture_of_both();
    rlDrawRenderBatchActive();
    Image im = LoadImageFromScreen();
    check([&](int x, int y) { return rgb(rl_pixel(im, x, y)); }, "drawn whole");
    UnloadImage(im);
    EndDrawing();
    XwdShot shot;
    rlPartsForget();
    BeginDrawingParts();
    picture_of_both();
    EndDrawingParts();
    ASSERT_TRUE(shown(20, 20, k_green, &shot));
    check([&](int x, int y) { return shot.at(x, y); }, "drawn in parts");
}

}  // namespace

}  // namespace rl_parts_test
