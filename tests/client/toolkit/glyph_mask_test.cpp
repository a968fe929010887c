// The glyph tables and the distance-field mask: names, shape lists cut to a capacity, the
// coverage byte of a pixel centre on a stroke's edge, full rows of a 16-pixel mask, cut boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/toolkit/glyph_mask.h"

namespace glyph_mask_test {

namespace {

std::vector<uint8_t> mask_of(const std::vector<glyph_prim> &prims, int size, float weight) {
    std::vector<uint8_t> m(size_t(size) * size_t(size), 0xAA);
    glyph_mask(prims.data(), int(prims.size()), size, weight, m.data());
    return m;
}

glyph_prim prim(uint8_t kind, std::initializer_list<float> q) {
    glyph_prim p{};
    p.kind = kind;
    int i = 0;
    for (float v : q) p.q[i++] = v;
    return p;
}

std::vector<glyph_prim> glyph(int index) {
    std::vector<glyph_prim> out(48);
    const int n = glyph_prims(index, out.data(), 48);
    out.resize(n < 0 ? 0 : size_t(n));
    return out;
}

}  // namespace

TEST(GlyphMask, NamesAndLookUp) {
    EXPECT_EQ(glyph_count(), 18);
    EXPECT_STREQ(glyph_name(0), "radio");
    EXPECT_STREQ(glyph_name(17), "lock");
    EXPECT_EQ(glyph_name(18), nullptr);
    EXPECT_EQ(glyph_name(-1), nullptr);
    const struct {
        const char *name;
        int want;
    } cases[] = {{"mail", 6}, {"Mail", -1}, {"settings", 9}, {"star_off", 13}, {"", -1}, {nullptr, -1}};
    for (const auto &c : cases) EXPECT_EQ(glyph_find(c.name), c.want) << (c.name ? c.name : "(null)");
    for (int i = 0; i < glyph_count(); i++) EXPECT_EQ(glyph_find(glyph_name(i)), i);
}

TEST(GlyphMask, ShapeCountsAndCapacity) {
    const int counts[18] = {5, 6, 18, 9, 6, 9, 6, 4, 4, 18, 6, 3, 1, 10, 6, 5, 6, 4};
    for (int i = 0; i < 18; i++) EXPECT_EQ(int(glyph(i).size()), counts[i]) << glyph_name(i);

    glyph_prim few[5];
    ASSERT_EQ(glyph_prims(9, few, 5), 5);
    EXPECT_EQ(few[0].kind, GLYPH_RING);
    EXPECT_FLOAT_EQ(few[0].q[2], 3.0f);
    EXPECT_EQ(few[1].kind, GLYPH_RING);
    EXPECT_FLOAT_EQ(few[1].q[2], 4.8f);
    // The tooth at 0 degrees and its copy one unit down, then the 45-degree tooth.
    EXPECT_EQ(few[2].kind, GLYPH_SEGMENT);
    EXPECT_FLOAT_EQ(few[2].q[0], 13.2f);
    EXPECT_FLOAT_EQ(few[2].q[1], 8.0f);
    EXPECT_FLOAT_EQ(few[2].q[2], 15.2f);
    EXPECT_FLOAT_EQ(few[3].q[1], 9.0f);
    EXPECT_NEAR(few[4].q[0], 8 + 5.2f * 0.70710677f, 1e-5);

    const std::vector<glyph_prim> gear = glyph(9);
    // The 90-degree tooth's copy moves one unit right.
    EXPECT_NEAR(gear[6].q[0], 8.0f, 1e-5);
    EXPECT_NEAR(gear[6].q[1], 13.2f, 1e-5);
    EXPECT_NEAR(gear[7].q[0], 9.0f, 1e-5);
    EXPECT_NEAR(gear[7].q[3], 15.2f, 1e-5);

    const std::vector<glyph_prim> star = glyph(12);
    ASSERT_EQ(star[0].kind, GLYPH_POLYGON);
    EXPECT_EQ(star[0].points, 10);
    EXPECT_NEAR(star[0].q[2], 8.0f, 1e-5);
    EXPECT_NEAR(star[0].q[3], 1.6f, 1e-5);
    EXPECT_NEAR(star[0].q[4], 9.852f, 1e-3);
    EXPECT_NEAR(star[0].q[5], 6.052f, 1e-3);

    EXPECT_EQ(glyph_prims(9, nullptr, 5), -1);
    EXPECT_EQ(glyph_prims(9, few, 0), -1);
    EXPECT_EQ(glyph_prims(18, few, 5), -1);
    EXPECT_EQ(glyph_prims(-1, few, 5), -1);
}

TEST(GlyphMask, SegmentDistance) {
    EXPECT_FLOAT_EQ(seg_dist(5, 3, 0, 0, 10, 0), 3.0f);
    EXPECT_FLOAT_EQ(seg_dist(-3, 4, 0, 0, 10, 0), 5.0f);
    EXPECT_FLOAT_EQ(seg_dist(13, 4, 0, 0, 10, 0), 5.0f);
    EXPECT_FLOAT_EQ(seg_dist(3, 4, 0, 0, 0, 0), 5.0f);  // a point segment
}

TEST(GlyphMask, StrokeEdgeCentreGets128AndRowsAreFull) {
    // Radio's top bar at 16 pixels, weight 0.25: row 2 covered from column 2 to 13.
    const std::vector<uint8_t> radio = mask_of(glyph(0), 16, 0.25f);
    for (int c = 2; c <= 13; c++) EXPECT_EQ(radio[2 * 16 + c], 255) << c;
    EXPECT_EQ(radio[2 * 16 + 0], 0);
    EXPECT_EQ(radio[2 * 16 + 15], 0);

    // A horizontal stroke on row 2 at weight 0.5 reaches exactly to the centre of row 3.
    const std::vector<uint8_t> edge = mask_of({prim(GLYPH_SEGMENT, {2, 2, 13, 2})}, 16, 0.5f);
    EXPECT_EQ(edge[3 * 16 + 8], 128);
    EXPECT_EQ(edge[2 * 16 + 8], 255);
    EXPECT_EQ(edge[4 * 16 + 8], 0);
}

TEST(GlyphMask, EmptyListNullOutAndTinySize) {
    const std::vector<uint8_t> none = mask_of({}, 8, 0.25f);
    for (uint8_t b : none) EXPECT_EQ(b, 0);
    glyph_mask(nullptr, 0, 8, 0.25f, nullptr);  // does nothing
    uint8_t one = 0xAA;
    glyph_mask(nullptr, 0, 0, 0.25f, &one);
    EXPECT_EQ(one, 0xAA);
}

TEST(GlyphMask, ShapesAtLargeSizeAndCutBoxes) {
    // 32 pixels: 2 per design unit. Disc at cell (8, 8) radius 3: centre (8.5, 8.5).
    const std::vector<uint8_t> d = mask_of({prim(GLYPH_DISC, {8, 8, 3})}, 32, 0);
    EXPECT_EQ(d[17 * 32 + 17], 255);
    EXPECT_EQ(d[17 * 32 + 30], 0);
    // A box with a cut box in its middle: the hole is empty, the rim full.
    const std::vector<uint8_t> b =
        mask_of({prim(GLYPH_BOX, {2, 2, 12, 12}), prim(GLYPH_CUT_BOX, {6, 6, 4, 4})}, 32, 0);
    EXPECT_EQ(b[16 * 32 + 16], 0);
    EXPECT_EQ(b[6 * 32 + 6], 255);
    EXPECT_EQ(b[1 * 32 + 1], 0);
    // A ring leaves its centre empty; a polygon fills its inside whichever way its points run.
    const std::vector<uint8_t> r = mask_of({prim(GLYPH_RING, {8, 8, 5})}, 32, 0);
    EXPECT_EQ(r[17 * 32 + 17], 0);
    EXPECT_EQ(r[17 * 32 + 26], 255);
    glyph_prim tri = prim(GLYPH_POLYGON, {8, 8, 2, 2, 14, 2, 8, 14});
    tri.points = 3;
    const std::vector<uint8_t> t = mask_of({tri}, 32, 0);
    EXPECT_EQ(t[10 * 32 + 16], 255);
    EXPECT_EQ(t[30 * 32 + 2], 0);
    // A polygon without points adds nothing.
    glyph_prim empty = prim(GLYPH_POLYGON, {8, 8});
    const std::vector<uint8_t> e = mask_of({empty}, 16, 0.25f);
    for (uint8_t v : e) EXPECT_EQ(v, 0);
    // The arc covers its swept part only: map's top arc runs 150..390, open at the bottom.
    const std::vector<uint8_t> arc = mask_of({prim(GLYPH_ARC, {8, 8, 5, 180, 360})}, 32, 0);
    EXPECT_EQ(arc[7 * 32 + 17], 255);   // top of the circle (270 degrees)
    EXPECT_EQ(arc[27 * 32 + 17], 0);    // bottom (90 degrees) is not swept
    // Every glyph draws something at 24 pixels.
    for (int i = 0; i < 18; i++) {
        const std::vector<uint8_t> m = mask_of(glyph(i), 24, 0.25f);
        int lit = 0;
        for (uint8_t v : m) lit += v > 0;
        EXPECT_GT(lit, 10) << glyph_name(i);
    }
}

}  // namespace glyph_mask_test
