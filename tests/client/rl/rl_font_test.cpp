// Fonts from elsewhere baked without a window: a real face gives every glyph asked for, a tiny
// hand-made face its one square glyph, and bytes that are no font nothing at all.
#include <gtest/gtest.h>

#include <string>

#include "client/rl/rl.h"
#include "tests/support/test_temp.h"

namespace rl_font_test {

namespace {

// The coverage the glyph at index i holds in its image, summed.
long coverage(const Font &f, int i) {
    const Image &g = f.glyphs[i].image;
    long sum = 0;
    for (int k = 0; g.data && k < g.width * g.height; k++) sum += static_cast<const unsigned char *>(g.data)[k];
    return sum;
}

}  // namespace

TEST(RlFont, ForeignFontsBakeTheirGlyphsOrNothing) {
    const std::string face = test_read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_FALSE(face.empty());
    Font f{};
    Image atlas{};
    ASSERT_TRUE(rl_font_bake_foreign(reinterpret_cast<const unsigned char *>(face.data()), int(face.size()), 20, nullptr, 0,
                                     &f, &atlas));
    EXPECT_EQ(f.glyphCount, 95);
    EXPECT_EQ(f.glyphs['A' - 32].value, 'A');
    EXPECT_GT(coverage(f, 'A' - 32), 0);
    EXPECT_GT(f.glyphs['M' - 32].advanceX, f.glyphs['i' - 32].advanceX);
    EXPECT_EQ(f.texture.id, 0u) << "nothing uploaded";
    rl_font_free_glyphs(&f);
    UnloadImage(atlas);
    // The seed of the font fuzz target after its size byte: one square glyph at 'A'.
    const std::string square = test_read_file(ZEVRA_SOURCE_DIR "/fuzz/corpus/fuzz_rl_font/square.ttf").substr(1);
    const int cps[] = {'A', 'B'};
    ASSERT_TRUE(rl_font_bake_foreign(reinterpret_cast<const unsigned char *>(square.data()), int(square.size()), 16, cps, 2,
                                     &f, &atlas));
    EXPECT_GT(coverage(f, 0), 0) << "the square";
    EXPECT_EQ(coverage(f, 1), 0) << "no glyph for B";
    rl_font_free_glyphs(&f);
    UnloadImage(atlas);
    const std::string junk(400, 'x');
    EXPECT_FALSE(rl_font_bake_foreign(reinterpret_cast<const unsigned char *>(junk.data()), int(junk.size()), 16, nullptr, 0,
                                      &f, &atlas));
}

}  // namespace rl_font_test
