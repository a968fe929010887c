// Images in memory: loaded and written with stb_image, made, copied, flipped and read.
#include <cstdlib>
#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

#include "client/rl/rl.h"

Image LoadImage(const char *fileName) {
    Image im{};
    if (!fileName) return im;
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load(fileName, &w, &h, &n, 4);
    if (!px) return im;
    // Pixels are handed on to the caller's Image, freed by UnloadImage with free().
    const size_t len = size_t(w) * h * 4;
    void *copy = std::malloc(len);
    if (copy) std::memcpy(copy, px, len);
    stbi_image_free(px);
    if (!copy) return im;
    return Image{copy, w, h, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

Image LoadImageFromMemory(const char *, const unsigned char *fileData, int dataSize) {
    Image im{};
    if (!fileData || dataSize <= 0) return im;
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load_from_memory(fileData, dataSize, &w, &h, &n, 4);
    if (!px) return im;
    const size_t len = size_t(w) * h * 4;
    void *copy = std::malloc(len);
    if (copy) std::memcpy(copy, px, len);
    stbi_image_free(px);
    if (!copy) return im;
    return Image{copy, w, h, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

Image GenImageColor(int width, int height, Color color) {
    if (width <= 0 || height <= 0) return Image{};
    auto *px = static_cast<Color *>(std::malloc(size_t(width) * height * sizeof(Color)));
    if (!px) return Image{};
    for (int i = 0; i < width * height; i++) px[i] = color;
    return Image{px, width, height, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

Image ImageCopy(Image image) {
    const int len = GetPixelDataSize(image.width, image.height, image.format);
    if (!image.data || len <= 0) return Image{};
    void *px = std::malloc(size_t(len));
    if (!px) return Image{};
    std::memcpy(px, image.data, size_t(len));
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
    for (int y = 0; y < image->height / 2; y++) {
        unsigned char *a = p + size_t(y) * row, *b = p + size_t(image->height - 1 - y) * row;
        std::memcpy(tmp, a, size_t(row));
        std::memcpy(a, b, size_t(row));
        std::memcpy(b, tmp, size_t(row));
    }
    std::free(tmp);
}

bool IsImageValid(Image image) { return image.data && image.width > 0 && image.height > 0 && image.format > 0; }

void UnloadImage(Image image) { std::free(image.data); }

bool ExportImage(Image image, const char *fileName) {
    if (!IsImageValid(image) || !fileName) return false;
    int comp = 0;
    switch (image.format) {
        case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: comp = 1; break;
        case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA: comp = 2; break;
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8: comp = 3; break;
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8A8: comp = 4; break;
        default: return false;
    }
    return stbi_write_png(fileName, image.width, image.height, comp, image.data, image.width * comp) != 0;
}

Color GetImageColor(Image image, int x, int y) {
    if (!IsImageValid(image) || x < 0 || y < 0 || x >= image.width || y >= image.height) return BLANK;
    const auto *p = static_cast<const unsigned char *>(image.data);
    const size_t i = size_t(y) * image.width + x;
    switch (image.format) {
        case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: return Color{p[i], p[i], p[i], 255};
        case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA: return Color{p[i * 2], p[i * 2], p[i * 2], p[i * 2 + 1]};
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8: return Color{p[i * 3], p[i * 3 + 1], p[i * 3 + 2], 255};
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8A8: return Color{p[i * 4], p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]};
        default: return BLANK;
    }
}
