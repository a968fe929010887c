// Picture previews from the air: the header's size decides before any decoding, pictures above
// the limits or that do not decode give none, and wide ones are scaled to the preview width.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "client/windows/mail_image.h"

namespace {

void append(void *ctx, void *data, int size) {
    auto *out = static_cast<std::string *>(ctx);
    out->append(static_cast<const char *>(data), size_t(size));
}

std::string png(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 13);
    std::string out;
    stbi_write_png_to_func(append, &out, w, h, 3, px.data(), w * 3);
    return out;
}

// A PNG whose header claims another size (the header's check value is not read for the size).
std::string with_header_size(std::string p, uint32_t w, uint32_t h) {
    for (int i = 0; i < 4; i++) {
        p[size_t(16 + i)] = char(w >> (24 - 8 * i));
        p[size_t(20 + i)] = char(h >> (24 - 8 * i));
    }
    return p;
}

}  // namespace

TEST(MailImage, SizeLimitsFromTheHeaderAndTheScaledPreview) {
    const std::string small = png(40, 30);
    int w = 0, h = 0;
    ASSERT_TRUE(mail_image_size(small.data(), small.size(), &w, &h));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    Image im = mail_image_decode(small.data(), small.size());
    ASSERT_NE(im.data, nullptr);
    EXPECT_EQ(im.width, 40);
    EXPECT_EQ(im.height, 30);
    std::free(im.data);

    const std::string wide = png(1760, 20);
    im = mail_image_decode(wide.data(), wide.size());
    ASSERT_NE(im.data, nullptr);
    EXPECT_EQ(im.width, 880);
    EXPECT_EQ(im.height, 10);
    std::free(im.data);

    struct row {
        uint32_t w, h;
        bool ok;
    };
    const row rows[] = {{8192, 10, true}, {8193, 10, false}, {10, 8193, false}, {8000, 8000, true},
                        {8192, 8192, false}};  // 8192 x 8192 is above 64 megapixels
    for (const row &r : rows)
        EXPECT_EQ(mail_image_size(with_header_size(small, r.w, r.h).data(), small.size(), nullptr, nullptr), r.ok)
            << r.w << " x " << r.h;
    // A header that lies about its size gives no picture either way.
    const std::string liar = with_header_size(small, 80, 30);
    im = mail_image_decode(liar.data(), liar.size());
    EXPECT_EQ(im.data, nullptr);
    std::free(im.data);

    const std::string junk = "not a picture at all";
    EXPECT_FALSE(mail_image_size(junk.data(), junk.size(), nullptr, nullptr));
    EXPECT_EQ(mail_image_decode(junk.data(), junk.size()).data, nullptr);
    EXPECT_EQ(mail_image_decode(nullptr, 0).data, nullptr);
}
