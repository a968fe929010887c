// The drawing layer's image files: a header's size is checked against the limits the caller gives
// before anything is decoded, so a small file declaring a huge picture gives nothing, and a PNG
// written by the layer reads back pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client/rl/rl.h"
#include "client/rl/rl_image.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace rl_image_test {

namespace {

// A PNG signature and an IHDR chunk for w x h RGBA pixels, and nothing after it.
std::string png_header(uint32_t w, uint32_t h) {
    std::string p("\x89PNG\r\n\x1a\n", 8);
    // Appends a number as four bytes, highest first, the order PNG uses: 100000 is 0x000186A0 and
    // goes in as 00 01 86 A0.
    auto be = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) p.push_back(char((v >> s) & 0xFF));
    };
    // The chunk's length counts its data alone, not its name or CRC: 4 bytes of width, 4 of height
    // and the 5 that follow them.
    be(13);
    p += "IHDR";
    be(w);
    be(h);
    // Eight bits a channel, colour type 6 (RGBA), then three zero bytes. The length has to be
    // given, since the first zero would otherwise end the string.
    p += std::string("\x08\x06\x00\x00\x00", 5);
    be(0);  // the chunk's CRC: the size is read before anything is checked
    return p;
}

// A w x h picture of one colour as PNG bytes, taken through a file because ExportImage writes to a
// path. A failed export gives an empty string, which the caller must check before decoding.
std::string png_of(int w, int h, Color c) {
    TestTempDir dir("zevra-rl-image");
    Image im = GenImageColor(w, h, c);
    const std::string path = dir.path + "/p.png";
    const bool ok = ExportImage(im, path.c_str());
    UnloadImage(im);
    return ok ? test_read_file(path) : "";
}

// The pointer borrows the string's own storage, so the string must outlive its use; the tests keep
// theirs in named variables for this.
const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

}  // namespace

TEST(RlImage, TheHeadersSizeIsCheckedAgainstTheLimitsBeforeDecoding) {
    // Ten thousand million pixels: a count that does not fit in 32 bits, so the product must be
    // taken in a wider type to be refused.
    const std::string huge = png_header(100000, 100000);
    int w = 0, h = 0;
    EXPECT_FALSE(rl_image_header_size(bytes(huge), huge.size(), RL_IMAGE_SIDE, RL_IMAGE_PIXELS, &w, &h));
    EXPECT_EQ(rl_image_decode(bytes(huge), huge.size(), RL_IMAGE_SIDE, RL_IMAGE_PIXELS).data, nullptr);
    // Just 90,000 pixels but one long side, so this tries the limit on a side apart from the one
    // on pixels.
    const std::string wide = png_header(9000, 10);
    const Image refused = rl_image_decode(bytes(wide), wide.size(), RL_IMAGE_SIDE, RL_IMAGE_PIXELS);
    EXPECT_EQ(refused.data, nullptr) << "nothing decoded, nothing allocated";
    EXPECT_EQ(refused.width, 9000) << "the header's size, so the caller can say why";
    // Both limits are inclusive. 8192 x 2048 is exactly 16,777,216 pixels and passes, while one
    // more row is 8,192 pixels over. 20 x 10 passes with 200 pixels allowed and fails with 199,
    // and fails a side of 16 although its 200 pixels are well within 1000.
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
    // 20 x 10 is exactly the 200 pixels allowed, so a limit that shut out its own value would fail
    // here.
    Image im = rl_image_decode(bytes(png), png.size(), 32, 200);
    ASSERT_NE(im.data, nullptr);
    EXPECT_EQ(im.width, 20);
    EXPECT_EQ(im.height, 10);
    // The last pixel of the last row, which is right only if the decoding reached the end.
    const Color c = GetImageColor(im, 19, 9);
    EXPECT_EQ(c.r, 230);
    EXPECT_EQ(c.g, 41);
    EXPECT_EQ(c.b, 55);
    UnloadImage(im);
    // The pixels still fit; the side of 20 is what goes past 16.
    EXPECT_EQ(rl_image_decode(bytes(png), png.size(), 16, 200).data, nullptr);
    // A cut file says its size but does not decode.
    EXPECT_EQ(rl_image_decode(bytes(png), png.size() / 2, 32, 200).data, nullptr);
}

TEST(RlImage, ImagesTurnMirrorResizeAndChangeFormatPixelForPixel) {
    // A 3 x 2 image with a different colour at each corner.
    const Color green{0, 255, 0, 255};
    // The rows are red, white, green and blue, white, white. No turn or mirror image of this looks
    // like another, so a wrong direction shows.
    Image im = GenImageColor(3, 2, WHITE);
    ImageDrawPixel(&im, 0, 0, RED);
    ImageDrawPixel(&im, 2, 0, green);
    ImageDrawPixel(&im, 0, 1, BLUE);
    auto at = [](const Image &i, int x, int y) { return rl_colour_text(GetImageColor(i, x, y)); };
    // These operations change the image they are given, so each works on its own copy and im stays
    // the reference for the next.
    Image cw = ImageCopy(im);
    ImageRotateCW(&cw);
    EXPECT_EQ(cw.width, 2);
    EXPECT_EQ(cw.height, 3);
    EXPECT_EQ(at(cw, 1, 0), rl_colour_text(RED)) << "the top left goes to the top right";
    EXPECT_EQ(at(cw, 0, 0), rl_colour_text(BLUE));
    Image ccw = ImageCopy(im);
    ImageRotateCCW(&ccw);
    // Counter-clockwise, (x, y) goes to (y, 2 - x), so the top left lands at the bottom left.
    EXPECT_EQ(at(ccw, 0, 2), rl_colour_text(RED));
    Image flip = ImageCopy(im);
    ImageFlipHorizontal(&flip);
    EXPECT_EQ(at(flip, 2, 0), rl_colour_text(RED));
    Image big = ImageCopy(im);
    // Twice the size makes each pixel a 2 x 2 block: (1, 1) comes from (0, 0), and (5, 0) from (2,
    // 0).
    ImageResizeNN(&big, 6, 4);
    EXPECT_EQ(at(big, 1, 1), rl_colour_text(RED));
    EXPECT_EQ(at(big, 5, 0), rl_colour_text(green));
    Image f = ImageCopy(im);
    ImageFormat(&f, PIXELFORMAT_UNCOMPRESSED_R32G32B32A32);
    // Four floats a pixel are 16 bytes, and 3 x 2 pixels make 96.
    EXPECT_EQ(GetPixelDataSize(3, 2, f.format), 96);
    ImageFormat(&f, PIXELFORMAT_UNCOMPRESSED_R5G6B5);
    ImageFormat(&f, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
    EXPECT_EQ(at(f, 2, 0), rl_colour_text(green)) << "pure colours survive 5-6-5";
    Image half = ImageCopy(im);
    // Near 1 a half float has steps of 1/2048, finer than the 1/255 of a byte, so the blue must
    // come back exactly.
    ImageFormat(&half, PIXELFORMAT_UNCOMPRESSED_R16G16B16A16);
    ImageFormat(&half, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
    EXPECT_EQ(at(half, 0, 1), rl_colour_text(BLUE));
    // The rectangle reaches past the image and is cut to what lies inside: 3 - 1 = 2 columns and 2
    // rows. Its pixel (1, 0) is the source's (2, 0).
    Image part = ImageFromImage(im, Rectangle{1, 0, 5, 5});
    EXPECT_EQ(part.width, 2);
    EXPECT_EQ(part.height, 2);
    EXPECT_EQ(at(part, 1, 0), rl_colour_text(green));
    Image mips = ImageCopy(im);
    ImageMipmaps(&mips);
    EXPECT_EQ(mips.mipmaps, 2) << "3 x 2, then 1 x 1";
    Image mips_copy = ImageCopy(mips);
    EXPECT_EQ(mips_copy.mipmaps, 2) << "a copy takes every level";
    // The bytes of both levels: 24 for the 3 x 2 one and 4 for the single pixel.
    EXPECT_EQ(rl_image_bytes(mips_copy), size_t(3 * 2 * 4 + 4));
    for (Image *i : {&im, &cw, &ccw, &flip, &big, &f, &half, &part, &mips, &mips_copy}) UnloadImage(*i);
}

TEST(RlImage, DrawingIntoAnImageClipsAndImagesBlendByTheirAlpha) {
    Image im = GenImageColor(10, 10, BLACK);
    ImageDrawRectangle(&im, 8, 8, 100, 100, RED);  // clipped at the edge
    EXPECT_EQ(rl_colour_text(GetImageColor(im, 9, 9)), rl_colour_text(RED));
    EXPECT_EQ(rl_colour_text(GetImageColor(im, 7, 9)), rl_colour_text(BLACK));
    ImageDrawLine(&im, 0, 0, 9, 9, GREEN);
    EXPECT_EQ(rl_colour_text(GetImageColor(im, 4, 4)), rl_colour_text(GREEN));
    Image half = GenImageColor(2, 2, Color{255, 255, 255, 128});
    // White at alpha 128 over black gives about 255 x 128 / 255 = 128; the 2 allows for rounding.
    // The pixel at (0, 5) is still black, as neither the rectangle nor the diagonal reached it.
    ImageDrawImage(&im, half, 0, 5, WHITE);
    const Color c = GetImageColor(im, 0, 5);
    EXPECT_NEAR(c.r, 128, 2) << rl_colour_text(c);
    // Blending onto an opaque pixel leaves it opaque.
    EXPECT_EQ(c.a, 255);
    // The radius squared is 2 to the 32nd, too large for a 32-bit integer. The corner was green
    // from the line, so blue there can come from the circle alone.
    ImageDrawCircle(&im, 5, 5, 65536, BLUE);  // a radius past the image: every pixel
    EXPECT_EQ(rl_colour_text(GetImageColor(im, 0, 0)), rl_colour_text(BLUE));
    Image alpha = GenImageColor(10, 10, BLANK);
    ImageDrawRectangle(&alpha, 2, 3, 4, 5, RED);
    // The border is the box around pixels more opaque than the threshold, here the rectangle just
    // drawn on a clear image.
    const Rectangle border = GetImageAlphaBorder(alpha, 0.5f);
    EXPECT_EQ(border.x, 2);
    EXPECT_EQ(border.height, 5);
    Image checked = GenImageChecked(4, 4, 2, 2, RED, BLUE);
    EXPECT_EQ(rl_colour_text(GetImageColor(checked, 0, 0)), rl_colour_text(RED));
    EXPECT_EQ(rl_colour_text(GetImageColor(checked, 2, 0)), rl_colour_text(BLUE));
    for (Image *i : {&im, &half, &alpha, &checked}) UnloadImage(*i);
}

}  // namespace rl_image_test
