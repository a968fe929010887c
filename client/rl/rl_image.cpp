// Images in memory: loaded and written with stb_image, made, copied, flipped and read.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

#include "client/rl/rl_image.h"

// Turns encoded pictures into RGBA pixels in memory, makes and edits such images, and writes them
// out as PNG. Both loaders go through one decoder, which checks the size in the header against the
// limits before any pixels are unpacked. Pixel blocks made here come from malloc and are released
// with free, so whoever holds the returned Image must unload it once. Failure shows as an Image
// with null data, or as false. Export gathers the PNG in a growing buffer and saves it in one
// call.
bool rl_image_header_size(const unsigned char *data, size_t size, int max_side, long long max_pixels, int *w, int *h) {
    // stb_image takes the length as an int, so a larger size must be refused before the cast.
    if (!data || size == 0 || size > size_t(INT_MAX)) return false;
    int x = 0, y = 0, n = 0;
    if (!stbi_info_from_memory(data, int(size), &x, &y, &n)) return false;
    // The product is taken in long long because two sides that each fit an int can overflow it
    // together: 50000 x 50000 is 2,500,000,000.
    if (x < 1 || y < 1 || x > max_side || y > max_side || (long long)x * y > max_pixels) return false;
    if (w) *w = x;
    if (h) *h = y;
    return true;
}

Image rl_image_decode(const unsigned char *data, size_t size, int max_side, long long max_pixels) {
    int w = 0, h = 0;
    if (!rl_image_header_size(data, size, max_side, max_pixels, &w, &h)) {
        // A picture too large keeps its header's size beside no pixels, so a caller can say why.
        int x = 0, y = 0, n = 0;
        // The header is read again because a failed check leaves w and h at 0. Format 0 and null
        // data make IsImageValid reject the result.
        if (data && size > 0 && size <= size_t(INT_MAX) && stbi_info_from_memory(data, int(size), &x, &y, &n))
            return Image{nullptr, x, y, 0, 0};
        return Image{};
    }
    int x = 0, y = 0, n = 0;
    // The final 4 makes stb_image return four channels whatever the file holds; n receives the
    // file's own count and is not used.
    unsigned char *px = stbi_load_from_memory(data, int(size), &x, &y, &n, 4);
    if (!px) return Image{};
    if (x != w || y != h) {  // the header lied: nothing from it is trusted
        stbi_image_free(px);
        return Image{};
    }
    // Pixels are handed on to the caller's Image, freed by UnloadImage with free().
    const size_t len = size_t(w) * h * 4;
    void *copy = std::malloc(len);
    if (copy) std::memcpy(copy, px, len);
    stbi_image_free(px);
    if (!copy) return Image{};
    return Image{copy, w, h, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

Image LoadImage(const char *fileName) {
    int len = 0;
    unsigned char *data = LoadFileData(fileName, &len);
    if (!data) return Image{};
    Image im = rl_image_decode(data, size_t(len), RL_IMAGE_SIDE, RL_IMAGE_PIXELS);
    UnloadFileData(data);
    return im;
}

Image LoadImageFromMemory(const char *, const unsigned char *fileData, int dataSize) {
    if (!fileData || dataSize <= 0) return Image{};
    return rl_image_decode(fileData, size_t(dataSize), RL_IMAGE_SIDE, RL_IMAGE_PIXELS);
}

Image GenImageColor(int width, int height, Color color) {
    if (width <= 0 || height <= 0) return Image{};
    auto *px = static_cast<Color *>(std::malloc(size_t(width) * height * sizeof(Color)));
    if (!px) return Image{};
    for (int i = 0; i < width * height; i++) px[i] = color;
    return Image{px, width, height, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

// The struct arrives by value, so size, mipmap count and format carry over and only the data
// pointer is replaced. The length covers every mipmap level.
Image ImageCopy(Image image) {
    const size_t len = rl_image_bytes(image);
    if (!image.data || len == 0) return Image{};
    void *px = std::malloc(len);
    if (!px) return Image{};
    std::memcpy(px, image.data, len);
    image.data = px;
    return image;
}

void ImageFlipVertical(Image *image) {
    if (!image || !image->data || image->height < 2) return;
    const int row = GetPixelDataSize(image->width, 1, image->format);
    if (row <= 0) return;
    auto *p = static_cast<unsigned char *>(image->data);
    unsigned char *tmp = static_cast<unsigned char *>(std::malloc(size_t(row)));
    if (!tmp) return;
    // Rows are swapped in pairs from the outside in. With height 5, rows 0 and 4 swap, then 1 and
    // 3, and row 2 stays put.
    for (int y = 0; y < image->height / 2; y++) {
        unsigned char *a = p + size_t(y) * row, *b = p + size_t(image->height - 1 - y) * row;
        std::memcpy(tmp, a, size_t(row));
        std::memcpy(a, b, size_t(row));
        std::memcpy(b, tmp, size_t(row));
    }
    std::free(tmp);
}

bool IsImageValid(Image image) { return image.data && image.width > 0 && image.height > 0 && image.format > 0; }

// Copies of an Image struct share one pixel block, so only one of them may be unloaded. Null data
// is fine, as free ignores it.
void UnloadImage(Image image) { std::free(image.data); }

namespace {

struct png_out {
    unsigned char *data = nullptr;
    size_t len = 0, cap = 0;
    bool failed = false;
};

// Called by stb_image_write with each piece of the PNG; ctx is the png_out in ExportImage. After
// one failed allocation later pieces are dropped, so the buffer never has a gap.
void png_put(void *ctx, void *bytes, int n) {
    auto *o = static_cast<png_out *>(ctx);
    if (o->failed || n <= 0) return;
    if (o->len + size_t(n) > o->cap) {
        // Doubling the needed size keeps reallocations rare: 100 bytes held plus 60 new in a
        // capacity of 150 grows to 320.
        const size_t cap = (o->len + size_t(n)) * 2;
        // The result goes to d first, since a failed realloc leaves the old block alive and
        // ExportImage still has to free it.
        auto *d = static_cast<unsigned char *>(std::realloc(o->data, cap));
        if (!d) {
            o->failed = true;
            return;
        }
        o->data = d, o->cap = cap;
    }
    std::memcpy(o->data + o->len, bytes, size_t(n));
    o->len += size_t(n);
}

}  // namespace

// A PNG, written through SaveFileData; images in other formats are written as RGBA.
bool ExportImage(Image image, const char *fileName) {
    if (!IsImageValid(image) || !fileName) return false;
    int comp = 0;
    switch (image.format) {
        case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: comp = 1; break;
        case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA: comp = 2; break;
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8: comp = 3; break;
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8A8: comp = 4; break;
        default: break;
    }
    if (comp == 0) {
        Image rgba = ImageCopy(image);
        ImageFormat(&rgba, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
        // The format test ends the recursion: a compressed image, which ImageFormat leaves as it
        // is, or a failed copy gives false here instead of calling again.
        const bool ok = rgba.format == PIXELFORMAT_UNCOMPRESSED_R8G8B8A8 && ExportImage(rgba, fileName);
        UnloadImage(rgba);
        return ok;
    }
    png_out out;
    const bool made = stbi_write_png_to_func(png_put, &out, image.width, image.height, comp, image.data,
                                             image.width * comp) != 0;
    const bool ok = made && !out.failed && out.len <= size_t(INT_MAX) && SaveFileData(fileName, out.data, int(out.len));
    std::free(out.data);
    return ok;
}

Color GetImageColor(Image image, int x, int y) {
    if (!IsImageValid(image) || x < 0 || y < 0 || x >= image.width || y >= image.height ||
        image.format > PIXELFORMAT_UNCOMPRESSED_R16G16B16A16)
        return BLANK;
    // Rows are stored one after another, so x 3, y 2 in an image 10 wide is index 23.
    return rl_pixel_get(&image, size_t(y) * image.width + x);
}
