#include "client/windows/mail_image.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <stb_image.h>

bool mail_image_size(const void *bytes, size_t len, int *w, int *h) {
    if (!bytes || len == 0 || len > size_t(INT_MAX)) return false;
    int x = 0, y = 0, n = 0;
    if (!stbi_info_from_memory(static_cast<const stbi_uc *>(bytes), int(len), &x, &y, &n)) return false;
    if (x < 1 || y < 1 || x > MAIL_IMAGE_SIDE_MAX || y > MAIL_IMAGE_SIDE_MAX) return false;
    if (int64_t(x) * int64_t(y) > 64LL * 1000 * 1000) return false;
    if (w) *w = x;
    if (h) *h = y;
    return true;
}

Image mail_image_decode(const void *bytes, size_t len) {
    int w = 0, h = 0;
    if (!mail_image_size(bytes, len, &w, &h)) return Image{};
    int x = 0, y = 0, n = 0;
    stbi_uc *px = stbi_load_from_memory(static_cast<const stbi_uc *>(bytes), int(len), &x, &y, &n, 4);
    if (!px) return Image{};
    if (x != w || y != h) {  // the header lied: nothing from it is trusted
        stbi_image_free(px);
        return Image{};
    }
    int ow = w, oh = h;
    if (w > MAIL_IMAGE_PREVIEW_W) {
        ow = MAIL_IMAGE_PREVIEW_W;
        oh = int(int64_t(h) * MAIL_IMAGE_PREVIEW_W / w);
        if (oh < 1) oh = 1;
    }
    auto *out = static_cast<uint8_t *>(std::malloc(size_t(ow) * size_t(oh) * 4));
    if (!out) {
        stbi_image_free(px);
        return Image{};
    }
    if (ow == w) {
        std::memcpy(out, px, size_t(w) * size_t(h) * 4);
    } else {
        // Nearest source pixel: enough for a preview a few hundred pixels across.
        for (int oy = 0; oy < oh; oy++) {
            const int sy = int(int64_t(oy) * h / oh);
            for (int ox = 0; ox < ow; ox++) {
                const int sx = int(int64_t(ox) * w / ow);
                std::memcpy(out + (size_t(oy) * ow + ox) * 4, px + (size_t(sy) * w + sx) * 4, 4);
            }
        }
    }
    stbi_image_free(px);
    return Image{out, ow, oh, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}
