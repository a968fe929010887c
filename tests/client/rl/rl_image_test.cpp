// The drawing layer's image files: a header's size is checked against the limits the caller gives
// before anything is decoded, so a small file declaring a huge picture gives nothing, and a PNG
// written by the layer reads back pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client/rl/rl.h"
#include "tests/support/test_temp.h"

namespace rl_image_test {

namespace {

// A PNG signature and an IHDR chunk for w x h RGBA pixels, and nothing after it.
std::string png_header(uint32_t w, uint32_t h) {
    std::string p("\x89PNG\r\n\x1a\n", 8);
    auto be = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) p.push_back(char((v >> s) & 0xFF));
    };
    be(13);
    p += "IHDR";
    be(w);
    be(h);
    p += std::string("\x08\x06\x00\x00\x00", 5);
    be(0);  // the chunk's CRC: the size is read before anything is checked
    return p;
}

std::string png_of(int w, int h, Color c) {
    TestTempDir dir("zevra-rl-image");
    Image im = GenImageColor(w, h, c);
    const std::string path = dir.path + "/p.png";
    const bool ok = ExportImage(im, path.c_str());
    UnloadImage(im);
    return ok ? test_read_file(path) : "";
}

const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

}  // namespace

TEST(RlImage, TheHeadersSizeIsCheckedAgainstTheLimitsBeforeDecoding) {
    const std::string huge = png_header(100000, 100000);
    int w = 0, h = 0;
    EXPECT_FALSE(rl_image_header_size(bytes(huge), huge.size(), RL_IMAGE_SIDE, RL_IMAGE_PIXELS, &w, &h));
    EXPECT_EQ(rl_image_decode(bytes(huge), huge.size(), RL_IMAGE_SIDE, RL_IMAGE_PIXELS).data, nullptr);
    const std::string wide = png_header(9000, 10);
    const Image refused = rl_image_decode(bytes(wide), wide.size(), RL_IMAGE_SIDE, RL_IMAGE_PIXELS);
    EXPECT_EQ(refused.data, nullptr) << "nothing decoded, nothing allocated";
    EXPECT_EQ(refused.width, 9000) << "the header's size, so the caller can say why";
    const struct {
        uint32_t w, h;
        int side;
        long long pixels;
        bool ok;
    } rows[] = {
        {8192, 2048, 8192, 16777216, true},  {8192, 2049, 8192, 16777216, false}, {8193, 1, 8192, 16777216, false},
        {20, 10, 16, 1000, false},           {20, 10, 32, 200, true},             {20, 10, 32, 199, false},
    };
    for (const auto &r : rows) {
        const std::string p = png_header(r.w, r.h);
        EXPECT_EQ(rl_image_header_size(bytes(p), p.size(), r.side, r.pixels, &w, &h), r.ok) << r.w << " x " << r.h;
    }
    const std::string text = "not a picture at all";
    EXPECT_FALSE(rl_image_header_size(bytes(text), text.size(), RL_IMAGE_SIDE, RL_IMAGE_PIXELS, &w, &h));
}

TEST(RlImage, AWrittenPngReadsBackWithinItsLimits) {
    const std::string png = png_of(20, 10, Color{230, 41, 55, 255});
    ASSERT_FALSE(png.empty());
    Image im = rl_image_decode(bytes(png), png.size(), 32, 200);
    ASSERT_NE(im.data, nullptr);
    EXPECT_EQ(im.width, 20);
    EXPECT_EQ(im.height, 10);
    const Color c = GetImageColor(im, 19, 9);
    EXPECT_EQ(c.r, 230);
    EXPECT_EQ(c.g, 41);
    EXPECT_EQ(c.b, 55);
    UnloadImage(im);
    EXPECT_EQ(rl_image_decode(bytes(png), png.size(), 16, 200).data, nullptr);
    // A cut file says its size but does not decode.
    EXPECT_EQ(rl_image_decode(bytes(png), png.size() / 2, 32, 200).data, nullptr);
}

}  // namespace rl_image_test
