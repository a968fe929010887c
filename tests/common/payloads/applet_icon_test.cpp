/*
 * Tests the applet icon text format from parsing to pixels: which code and position a bad text
 * gives, what record a good one becomes, how the icon line is found in Lua text, and what the
 * renderer draws. Simple drawing tests go through render(), which parses and draws in one step,
 * and then probe single pixels. The last two tests use Ref, a slow second renderer in exact
 * integer arithmetic that reads the same parsed record and decides each cell on its own. Its
 * output must equal the real renderer's byte for byte, so the rounding of colour and alpha is part
 * of what is compared.
 */
#include "common/payloads/applet_icon.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Pixels = std::vector<uint8_t>;

// The buffer starts as 0xEE, so a pixel the renderer leaves unwritten has alpha 238 and fails a
// test that expects 0. EXPECT is used because the ASSERT macros need a function that returns void.
Pixels render(const std::string &text, int size, uint32_t caller = 0x102030) {
    applet_icon icon;
    EXPECT_EQ(applet_icon_parse(text.c_str(), &icon, nullptr), ICON_OK) << text;
    Pixels px((size_t)size * size * 4, 0xEE);
    EXPECT_EQ(applet_icon_render(&icon, size, caller, px.data()), 1);
    return px;
}

// Pixels are four bytes each, row after row, with alpha as the fourth.
uint8_t alpha(const Pixels &p, int size, int x, int y) { return p[4 * ((size_t)y * size + x) + 3]; }

TEST(AppletIcon, CheckCodesTable) {
    // 65 shapes, one over the limit. The head is 7 characters and each shape word 6 with its
    // space, so the 65th shape letter stands at 7 + 64 * 6 + 1 = 392.
    std::string many_shapes = "v1 #000";
    for (int i = 0; i < 65; i++) many_shapes += " C0WW1";
    // 65 lists of two points make 130 points, well under 512, so it is the limit on lists that is
    // hit. The reported position is the start of the shape word, not the list that went over.
    std::string many_lists = "v1 #000 L01";
    for (int i = 0; i < 65; i++) many_lists += i ? ",1111" : "1111";
    struct Case {
        std::string text;
        int code;
        size_t pos;
    };
    // A bad character is reported at its own position, even behind a valid shape, while errors in
    // a word point to the word's first character. Where several things are wrong the first one
    // counts: nine short colors give ICON_HEX at 3, and only nine valid ones reach ICON_COLORS, at
    // 3 + 8 * 5 = 43.
    const Case cases[] = {
        {"", ICON_EMPTY, 0},
        {std::string(1025, 'v'), ICON_TOO_LONG, 0},
        {"v1 #fff R0-123", ICON_CHAR, 10},
        {"v1 Bt -", ICON_CHAR, 6},
        {"   ", ICON_VERSION, 0},
        {"v2 Bt", ICON_VERSION, 0},
        {"  v1x Bt", ICON_VERSION, 2},
        {"v1", ICON_NOTHING, 0},
        {"v1 #fff", ICON_NOTHING, 0},
        {"v1 Bt", ICON_OK, 0},
        {"v1 #1 #2 #3 #4 #5 #6 #7 #8 #9", ICON_HEX, 3},
        {"v1 #111 #222 #333 #444 #555 #666 #777 #888 #999", ICON_COLORS, 43},
        {"v1 #12345", ICON_HEX, 3},
        {"v1 #12g", ICON_HEX, 3},
        {"v1 #fff C1WWW", ICON_COLOR_REF, 8},
        {"v1 #fff B01", ICON_COLOR_REF, 8},
        {"v1 Q00", ICON_OP, 3},
        {"v1 ,0", ICON_OP, 3},
        {"v1 #fff C0WW", ICON_ARGS, 8},
        {"v1 #fff C0WWWW", ICON_ARGS, 8},
        {"v1 #fff B", ICON_ARGS, 8},
        {"v1 #fff B000", ICON_ARGS, 8},
        {"v1 #fff c0", ICON_ARGS, 8},
        {"v1 #fff C", ICON_ARGS, 8},
        {"v1 #fff C0W,W", ICON_COORD, 8},
        {"v1 #fff c0,WWW", ICON_COORD, 8},
        {"v1 #fff c00WWW", ICON_ZERO, 8},
        {"v1 #fff R05050", ICON_ZERO, 8},
        {"v1 #fff C0WW0", ICON_ZERO, 8},
        {"v1 #fff E0WW50", ICON_ZERO, 8},
        {"v1 #fff A01WW544", ICON_ZERO, 8},
        {"v1 #fff P0123456", ICON_OK, 0},
        {"v1 #fff P012345", ICON_ARGS, 8},
        {"v1 #fff P01234", ICON_POINTS, 8},
        {"v1 #fff P0123456,", ICON_POINTS, 8},
        {"v1 #fff L01123", ICON_ARGS, 8},
        {"v1 #fff L0112", ICON_POINTS, 8},
        {"v1 #fff L0111#2", ICON_COORD, 8},
        {many_shapes, ICON_OPS, 7 + 64 * 6 + 1},
        {many_lists, ICON_LIMIT, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 50));
        // 999 is no position the table expects, so a parse that leaves pos alone is noticed.
        // Success has to write 0 as well.
        size_t pos = 999;
        EXPECT_EQ(applet_icon_parse(c.text.c_str(), nullptr, &pos), c.code);
        EXPECT_EQ(pos, c.pos);
        EXPECT_EQ(applet_icon_ok(c.text.c_str()), c.code == ICON_OK);
    }
    EXPECT_EQ(applet_icon_parse(nullptr, nullptr, nullptr), ICON_EMPTY);
}

TEST(AppletIcon, WordsAndTexts) {
    const char *const table[16][2] = {
        {"ok", "the icon is fine"},
        {"empty", "the icon is empty"},
        {"too_long", "the icon is longer than 1024 characters"},
        {"char", "the icon holds a character it may not (letters, digits, + / , # and spaces only)"},
        {"version", "the icon does not start with v1"},
        {"colors", "the icon has more than 8 colors"},
        {"hex", "a color is not written #rgb or #rrggbb"},
        {"color_ref", "a shape names a color that is not defined yet (0 to 7, in the order written) or t"},
        {"op", "a word does not start with a shape letter (B R r C c E e P p L A) or #"},
        {"args", "a shape has too many or too few characters"},
        {"coord", "a shape holds a character that is not a number (0-9 A-Z a-z + /)"},
        {"zero", "a shape has no size (a width, radius or sweep of 0, or a rectangle with no area)"},
        {"points", "a point list is empty, has half a point, or has too few points for its shape"},
        {"ops", "the icon has more than 64 shapes"},
        {"limit", "the icon has more than 64 point lists or 512 points"},
        {"nothing", "the icon draws nothing"},
    };
    // The row number is the code itself, so this also pins the numeric order of the codes.
    for (int code = 0; code < 16; code++) {
        EXPECT_STREQ(applet_icon_err_word(code), table[code][0]) << code;
        EXPECT_STREQ(applet_icon_err_text(code), table[code][1]) << code;
    }
    EXPECT_STREQ(applet_icon_err_word(16), "?");
    EXPECT_STREQ(applet_icon_err_text(-1), "?");
}

TEST(AppletIcon, ParsedRecord) {
    applet_icon icon;
    // One digit per channel is doubled, so #abc is AA BB CC. In the L word, 1 is the color, 3 the
    // width, and the rest are the points (0,1) (2,3) and, after the comma, (3,4) (5,6): two lists,
    // four points.
    ASSERT_EQ(applet_icon_parse("v1 #abc #102030 B01 R1AA11 L130123,3456 Ct+/1", &icon, nullptr), ICON_OK);
    ASSERT_EQ(icon.color_count, 2);
    EXPECT_EQ(icon.colors[0][0], 0xAA);
    EXPECT_EQ(icon.colors[0][2], 0xCC);
    EXPECT_EQ(icon.colors[1][1], 0x20);
    ASSERT_EQ(icon.shape_count, 4);
    EXPECT_EQ(icon.shapes[0].color2, 1);
    // The rectangle's corners are sorted.
    EXPECT_EQ(icon.shapes[1].v[0], 1);
    EXPECT_EQ(icon.shapes[1].v[2], 10);
    EXPECT_EQ(icon.shapes[2].width, 3);
    EXPECT_EQ(icon.shapes[2].list_count, 2);
    EXPECT_EQ(icon.point_count, 4);
    EXPECT_EQ(icon.shapes[3].color, APPLET_ICON_CALLER_COLOR);
    // The digits run 0-9, A-Z, a-z, + and /, which makes + 62 and / 63.
    EXPECT_EQ(icon.shapes[3].v[0], 62);
    EXPECT_EQ(icon.shapes[3].v[1], 63);
}

TEST(AppletIcon, FinderTable) {
    struct Case {
        const char *lua;
        int result, line;
        const char *text;
    };
    // Result 0 means no icon line, 1 a readable one, and 2 a line that names applet.icon but has
    // no plain one-line string after it. Lines count from 1, and the first icon line decides even
    // if another follows.
    const Case cases[] = {
        {"local x = 1\n", 0, 0, ""},
        {"x = 1\n  applet.icon = \"v1 Bt\"\n", 1, 2, "v1 Bt"},
        {"\tapplet.icon='v1 B0'\n", 1, 1, "v1 B0"},
        {"applet.icons = 'v1 Bt'\n", 0, 0, ""},
        {"applet.icon\n", 2, 1, ""},
        {"applet.icon 'v1'\n", 2, 1, ""},
        {"applet.icon = v1\n", 2, 1, ""},
        {"applet.icon = 'v1 Bt\n'", 2, 1, ""},
        {"applet.icon = 'v1 Bt\\'\n", 2, 1, ""},
        {"applet.icon = 'v1 Bt\"\n", 2, 1, ""},
        {"a\nb\napplet.icon = 'first'\napplet.icon = 'second'\n", 1, 3, "first"},
        {"applet.icon = 'v1'\n", 1, 1, "v1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lua);
        char out[64] = "junk";
        int line = -1;
        EXPECT_EQ(applet_icon_find(c.lua, strlen(c.lua), out, sizeof out, &line), c.result);
        EXPECT_EQ(line, c.line);
        if (c.result == 1) {
            EXPECT_STREQ(out, c.text);
        }
    }
    // "v1 Bt" needs six bytes with its terminator. A text that does not fit gives 2; it is not cut
    // short.
    char small[5];
    int line = 0;
    const char *lua = "applet.icon = 'v1 Bt'";
    EXPECT_EQ(applet_icon_find(lua, strlen(lua), small, sizeof small, &line), 2);
    // The line now starts at offset 16384, just outside the part that is searched. One byte less
    // puts its start at 16383, and it is found although the rest of it runs past that bound.
    std::string late(16384, '\n');
    late += "applet.icon = 'v1 Bt'\n";
    char out[16];
    EXPECT_EQ(applet_icon_find(late.data(), late.size(), out, sizeof out, &line), 0);
    EXPECT_EQ(applet_icon_find(late.data() + 1, late.size() - 1, out, sizeof out, &line), 1);
    EXPECT_EQ(line, 16384);
}

TEST(AppletIcon, CallerBackgroundFillsEveryPixel) {
    for (int size : {1, 32, 100, 256}) {
        Pixels p = render("v1 Bt", size, 0xA1B2C3);
        for (size_t i = 0; i < p.size(); i += 4)
            ASSERT_EQ((uint32_t)(p[i] << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3]), 0xA1B2C3FFu)
                << "size " << size << " pixel " << i / 4;
    }
}

// The supersampling factor shows in the alpha steps: (Q^2/2 + 255 n) / Q^2 for n covered cells.
TEST(AppletIcon, SupersamplingStepsBySize) {
    struct Case {
        int size, q;
    };
    // The factor is 256 / size, at most 8: size 32 gives 8, size 100 gives 2, size 256 gives 1.
    for (const Case c : {Case{32, 8}, Case{100, 2}, Case{256, 1}}) {
        Pixels p = render("v1 #fff C0WWP E0K8T9 c03MM9", c.size);
        std::set<int> allowed;
        // With a factor of 2 the allowed values are 0, 64, 128, 191 and 255; with 1 there are only
        // 0 and 255.
        for (int n = 0; n <= c.q * c.q; n++) allowed.insert(n ? (c.q * c.q / 2 + 255 * n) / (c.q * c.q) : 0);
        std::set<int> seen;
        for (size_t i = 3; i < p.size(); i += 4) {
            ASSERT_TRUE(allowed.count(p[i])) << "size " << c.size << " alpha " << (int)p[i];
            seen.insert(p[i]);
        }
        // Without this an image of nothing but 0 and 255 would pass at every size. The curved
        // edges must yield at least five different steps, or both values where only two exist.
        EXPECT_GE(seen.size(), std::min<size_t>(allowed.size(), 5)) << "size " << c.size;
    }
    EXPECT_EQ(applet_icon_render(nullptr, 32, 0, nullptr), 0);
    applet_icon icon;
    applet_icon_parse("v1 Bt", &icon, nullptr);
    Pixels p(257 * 257 * 4);
    EXPECT_EQ(applet_icon_render(&icon, 0, 0, p.data()), 0);
    EXPECT_EQ(applet_icon_render(&icon, 257, 0, p.data()), 0);
}

TEST(AppletIcon, HalfCoveredPixelAtQ2) {
    // At size 100 a grid x of 1 lies at 3.125 cells: pixel column 1 (cells 2 and 3) is half in.
    Pixels p = render("v1 #fff R010//", 100);
    // The cell centres 2.5 and 3.5 lie on either side of 3.125, so two of the pixel's four cells
    // count: (2 + 255 * 2) / 4 = 128.
    EXPECT_EQ(alpha(p, 100, 0, 50), 0);
    EXPECT_EQ(alpha(p, 100, 1, 50), 128);
    EXPECT_EQ(alpha(p, 100, 5, 50), 255);
    EXPECT_EQ(p[4 * (50 * 100 + 1)], 255);  // the colour itself is not diluted
}

TEST(AppletIcon, RectangleCornersInEitherOrder) {
    EXPECT_EQ(render("v1 #0f0 R0AAgg", 64), render("v1 #0f0 R0ggAA", 64));
    EXPECT_EQ(render("v1 #0f0 r02AAgg", 64), render("v1 #0f0 r02ggAA", 64));
}

TEST(AppletIcon, ArcsCoverTheirSweep) {
    // Centre 32,32 (W), radius 20 (K), width 4; 0 is right, 16 (G) is down.
    Pixels q = render("v1 #f00 A04WWK0G", 64);
    // The same ring with start and end swapped, so it covers the other three quarters.
    Pixels rest = render("v1 #f00 A04WWKG0", 64);
    const int d = 14;  // 20 / sqrt(2)
    struct Probe {
        int x, y;
        bool in_quarter;
    };
    // At size 64 a pixel is one grid unit. The ring runs from radius 18 to 22, and all four probes
    // lie wholly within it: the corner nearest the centre is 13 * sqrt(2) = 18.4 away. That is why
    // the alpha is exactly 0 or 255.
    for (const Probe pr : {Probe{32 + d, 32 + d, true}, Probe{32 - d, 32 + d, false},
                           Probe{32 - d, 32 - d, false}, Probe{32 + d, 32 - d, false}}) {
        EXPECT_EQ(alpha(q, 64, pr.x, pr.y), pr.in_quarter ? 255 : 0) << pr.x << "," << pr.y;
        EXPECT_EQ(alpha(rest, 64, pr.x, pr.y), pr.in_quarter ? 0 : 255) << pr.x << "," << pr.y;
    }
    EXPECT_EQ(alpha(q, 64, 32, 32), 0);  // the ring has a hole
}

// ---- A plain reference: every cell against every shape, the topmost covering shape wins. ----

struct Ref {
    const applet_icon &icon;
    // Lengths are scaled so that cell centres, grid points and half widths are all whole numbers.
    // A cell is 128 long and a grid unit is 2 * size * q, so 64 units span exactly the image. Half
    // a grid unit is size * q, the number of cells across, hence the second field. At size 100 a
    // unit is 400 and cells is 200.
    long long unit, cells;
    long long g(int v) const { return unit * v; }
    // True if the point is within r of the segment. Distances are compared squared, so no root is
    // taken and nothing is rounded.
    static bool seg(long long px, long long py, long long ax, long long ay, long long bx, long long by,
                    long long r) {
        long long vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay, vv = vx * vx + vy * vy;
        long long t = wx * vx + wy * vy;
        // Before the start or behind the end, the nearest point is that end itself, which gives
        // strokes round caps. Two equal points make a plain disc.
        if (vv == 0 || t <= 0) return wx * wx + wy * wy <= r * r;
        if (t >= vv) return (px - bx) * (px - bx) + (py - by) * (py - by) <= r * r;
        // The cross product is the distance to the line times the segment's length, so its square
        // is held against r * r * vv.
        __int128 c = (__int128)wx * vy - (__int128)wy * vx;
        return c * c <= (__int128)r * r * vv;
    }
    // The ellipse equation multiplied through by both squared radii, which avoids division. The
    // products are of fourth degree, hence the 128 bits.
    static bool ell(long long dx, long long dy, long long rx, long long ry) {
        return (__int128)dx * dx * ry * ry + (__int128)dy * dy * rx * rx <= (__int128)rx * rx * ry * ry;
    }
    // Direction of angle a, with 64 steps to a turn, as cosine and sine times 4096. The table
    // holds one quarter, and reading it backwards gives the sine. For a = 20 the pair is (3784,
    // 1567), and one quarter turn makes it (-1567, 3784).
    static void dir(int a, long long *c, long long *s) {
        static const int Q[17] = {4096, 4076, 4017, 3920, 3784, 3612, 3406, 3166, 2896,
                                  2598, 2276, 1931, 1567, 1189, 799,  401,  0};
        long long c0 = Q[a % 16], s0 = Q[16 - a % 16];
        for (int k = 0; k < a / 16; k++) {  // a quarter turn clockwise: (c, s) -> (-s, c)
            long long t = c0;
            c0 = -s0;
            s0 = t;
        }
        *c = c0, *s = s0;
    }
    // Returns 0 if the shape does not cover the point, otherwise its color index plus one, so that
    // color 0 differs from no cover.
    int value(const applet_icon_shape &s, long long x, long long y) const {
        long long hw = cells * s.width;
        bool in = false;
        auto lists = [&](bool closed, bool fill) {
            // odd runs on across the lists of a shape, so a list inside another cuts a hole.
            // Strokes only ever set near, so crossing lines do not cancel each other.
            bool odd = false, near = false;
            for (int l = 0; l < s.list_count; l++) {
                const applet_icon_list &L = icon.lists[s.first_list + l];
                for (int i = 0; i < L.count; i++) {
                    const applet_icon_point &a = icon.points[L.first_point + i];
                    const applet_icon_point &b = icon.points[L.first_point + (i + 1) % L.count];
                    if (fill) {
                        long long ay = g(a.y), by = g(b.y);
                        // Counting an end as above when it is level with y makes a corner shared
                        // by two edges count once. Horizontal edges never pass this test, so den
                        // cannot be 0.
                        if ((ay <= y) != (by <= y)) {
                            // Crossing x, compared as a fraction with a positive denominator.
                            long long num = g(a.x) * (by - ay) + (y - ay) * (g(b.x) - g(a.x)), den = by - ay;
                            if (den < 0) num = -num, den = -den;
                            // Only crossings to the right of the point are counted.
                            if ((__int128)x * den < num) odd = !odd;
                        }
                    } else if ((closed || i + 1 < L.count) && seg(x, y, g(a.x), g(a.y), g(b.x), g(b.y), hw)) {
                        near = true;
                    }
                }
            }
            return fill ? odd : near;
        };
        long long cx = g(s.v[0]), cy = g(s.v[1]);
        switch (s.op) {
            case 'B': {
                // With a second color, the outer four grid units on each side take it. A
                // background covers every cell, so it never yields 0.
                bool edge = x < g(4) || x >= g(60) || y < g(4) || y >= g(60);
                return s.color2 != APPLET_ICON_NO_COLOR && edge ? s.color2 + 1 : s.color + 1;
            }
            // Left and top edges belong to the rectangle, right and bottom ones do not.
            case 'R':
                in = x >= cx && x < g(s.v[2]) && y >= cy && y < g(s.v[3]);
                break;
            // The outline is the rectangle grown by half the width, minus the one shrunk by it. If
            // the width eats up the inside, the second condition cannot hold and the shape is
            // solid.
            case 'r':
                in = x >= cx - hw && x < g(s.v[2]) + hw && y >= cy - hw && y < g(s.v[3]) + hw &&
                     !(x >= cx + hw && x < g(s.v[2]) - hw && y >= cy + hw && y < g(s.v[3]) - hw);
                break;
            case 'C':
                in = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= g(s.v[2]) * g(s.v[2]);
                break;
            case 'c':
            case 'A': {
                // When the stroke reaches the centre there is no hole. Without the test for r - hw
                // <= 0, squaring a negative radius would cut one.
                long long d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy), r = g(s.v[2]);
                in = d2 <= (r + hw) * (r + hw) && (r - hw <= 0 || d2 >= (r - hw) * (r - hw));
                if (in && s.op == 'A') {
                    long long sc, ss, ec, es;
                    dir(s.v[3], &sc, &ss);
                    dir(s.v[4], &ec, &es);
                    // a1 holds for the half plane clockwise of the start, a2 for the one
                    // counter-clockwise of the end. Up to half a turn the arc is where both hold,
                    // beyond that where either does. From 16 to 0 the sweep is (0 - 16 + 64) % 64
                    // = 48, so either is enough.
                    bool a1 = sc * (y - cy) - ss * (x - cx) >= 0, a2 = (x - cx) * es - (y - cy) * ec >= 0;
                    in = (s.v[4] - s.v[3] + 64) % 64 <= 32 ? a1 && a2 : a1 || a2;
                }
                break;
            }
            case 'E':
                in = ell(x - cx, y - cy, g(s.v[2]), g(s.v[3]));
                break;
            // The hole exists only while both inner radii are positive.
            case 'e': {
                long long rx = g(s.v[2]), ry = g(s.v[3]);
                in = ell(x - cx, y - cy, rx + hw, ry + hw) &&
                     !(rx - hw > 0 && ry - hw > 0 && ell(x - cx, y - cy, rx - hw, ry - hw));
                break;
            }
            case 'P':
                in = lists(true, true);
                break;
            case 'p':
                in = lists(true, false);
                break;
            case 'L':
                in = lists(false, false);
                break;
        }
        return in ? s.color + 1 : 0;
    }
    Pixels draw(int size, uint32_t caller) const {
        int q = std::min(256 / size, 8);
        Pixels out((size_t)size * size * 4, 0);
        for (int py = 0; py < size; py++)
            for (int px = 0; px < size; px++) {
                int n = 0, sum[3] = {0, 0, 0};
                for (int sy = 0; sy < q; sy++)
                    for (int sx = 0; sx < q; sx++) {
                        long long x = 128LL * (px * q + sx) + 64, y = 128LL * (py * q + sy) + 64;
                        int v = 0;
                        // Later shapes lie on top, so the search runs backwards and stops at the
                        // first hit.
                        for (int i = icon.shape_count - 1; i >= 0 && !v; i--) v = value(icon.shapes[i], x, y);
                        if (!v) continue;
                        n++;
                        // Palette colors 0 to 7 arrive as 1 to 8, which leaves 9 for the caller's
                        // color.
                        for (int k = 0; k < 3; k++)
                            sum[k] += v == 9 ? (int)(caller >> (16 - 8 * k) & 0xFF) : icon.colors[v - 1][k];
                    }
                // An untouched pixel stays zero in all four bytes, and n is never 0 in the
                // division below.
                if (!n) continue;
                uint8_t *o = &out[4 * ((size_t)py * size + px)];
                // Color is averaged over the covered cells only, alpha over all of them, both
                // rounded to nearest.
                for (int k = 0; k < 3; k++) o[k] = (uint8_t)((sum[k] + n / 2) / n);
                o[3] = (uint8_t)((q * q / 2 + 255 * n) / (q * q));
            }
        return out;
    }
};

TEST(AppletIcon, MatchesPlainReference) {
    // Between them the texts use each shape letter, a polygon with a square hole, and a color
    // defined after the first shapes that is still index 1.
    const char *icons[] = {
        "v1 #123 #fe0 #0af B01 C1WWU R2889M r22AAmm",
        "v1 #f00 #00f #0f0 E0WWTF e13WWFT A2+WWP8/ A18WWK0G",
        "v1 #fff #000 P000/0//0/,GGGooooG p14001020 L1300//30,WW0W p1/WWo00W",
        // Shapes reaching past the grid on every side.
        "v1 #0f0 #f0f c0/00+ C1//+ e1+W0+W r0/00// Lt9+0+/",
        "v1 #abc Bt0 CtWWK #def A1400W0+",
    };
    for (const char *text : icons) {
        applet_icon icon;
        ASSERT_EQ(applet_icon_parse(text, &icon, nullptr), ICON_OK) << text;
        for (int size : {1, 32, 100, 256}) {
            Ref ref{icon, 2LL * size * std::min(256 / size, 8), (long long)size * std::min(256 / size, 8)};
            Pixels got(size * size * 4);
            ASSERT_EQ(applet_icon_render(&icon, size, 0x336699, got.data()), 1);
            ASSERT_EQ(got, ref.draw(size, 0x336699)) << text << " at size " << size;
        }
    }
}

// Random point shapes (thin and wide strokes, holes, lines leaving the grid) against the
// reference: the renderer works these out row by row, so every span end is checked here.
TEST(AppletIcon, RandomPointShapesMatchPlainReference) {
    const char *alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
    // A fixed seed gives the same shapes on each run, so a failure can be repeated. The low bits
    // of such a generator have short periods, so next() drops eight of them.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 12; round++) {
        std::string text = "v1 #f00 #0f0 #00f";
        for (int sh = 0; sh < 6; sh++) {
            char op = "PpL"[next(3)];
            text += ' ';
            text += op;
            text += (char)('0' + next(3));
            // P is filled and takes no width. Even rounds use widths 1 to 6, odd ones 1 to 63; 0
            // is left out because the parser refuses it.
            if (op != 'P') text += alphabet[1 + next(round % 2 ? 63 : 6)];
            int lists = 1 + (int)next(2);
            for (int l = 0; l < lists; l++) {
                if (l) text += ',';
                // Three to seven points suit all three letters, and two digits per point never
                // leave half a point. At most 84 points in 12 lists stay far below the limits, so
                // each text must parse.
                int pts = 3 + (int)next(5);
                for (int k = 0; k < 2 * pts; k++) text += alphabet[next(64)];
            }
        }
        applet_icon icon;
        ASSERT_EQ(applet_icon_parse(text.c_str(), &icon, nullptr), ICON_OK) << text;
        for (int size : {7, 32, 100, 256}) {
            int q = std::min(256 / size, 8);
            Ref ref{icon, 2LL * size * q, (long long)size * q};
            Pixels got(size * size * 4);
            ASSERT_EQ(applet_icon_render(&icon, size, 0, got.data()), 1);
            ASSERT_EQ(got, ref.draw(size, 0)) << text << " at size " << size;
        }
    }
}

}  // namespace
