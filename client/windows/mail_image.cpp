/*
 * Measures an encoded image from its header and decodes it into a preview of limited width. Both
 * functions pass the same side and pixel limits to the image library.
 */
#include "client/windows/mail_image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// At four bytes a pixel this allows 256 MB for the full decoded picture.
constexpr long long k_preview_pixels = 64LL * 1000 * 1000;

}  // namespace

bool mail_image_size(const void *bytes, size_t len, int *w, int *h) {
    return rl_image_header_size(static_cast<const unsigned char *>(bytes), len, MAIL_IMAGE_SIDE_MAX, k_preview_pixels, w,
                                h);
}

// The caller owns the result and unloads it; an image without data means failure.
Image mail_image_decode(const void *bytes, size_t len) {
    Image full = rl_image_decode(static_cast<const unsigned char *>(bytes), len, MAIL_IMAGE_SIDE_MAX, k_preview_pixels);
    if (!full.data) return Image{};
    const int w = full.width, h = full.height;
    const auto *px = static_cast<const uint8_t *>(full.data);
    int ow = w, oh = h;
    // Only the width is limited, so a narrow picture keeps its full height.
    if (w <= MAIL_IMAGE_PREVIEW_W) return full;
    ow = MAIL_IMAGE_PREVIEW_W;
    oh = int(int64_t(h) * MAIL_IMAGE_PREVIEW_W / w);
    // A very wide, flat picture would otherwise round down to no rows.
    if (oh < 1) oh = 1;
    auto *out = static_cast<uint8_t *>(std::malloc(size_t(ow) * size_t(oh) * 4));
    if (!out) {
        UnloadImage(full);
        return Image{};
    }
    // Nearest source pixel: enough for a preview a few hundred pixels across.
    for (int oy = 0; oy < oh; oy++) {
        const int sy = int(int64_t(oy) * h / oh);
        for (int ox = 0; ox < ow; ox++) {
            const int sx = int(int64_t(ox) * w / ow);
            std::memcpy(out + (size_t(oy) * ow + ox) * 4, px + (size_t(sy) * w + sx) * 4, 4);
        }
    }
    UnloadImage(full);
    return Image{out, ow, oh, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}
