// Images changed in place and cut from others: the pixel codecs of the uncompressed formats
// (through normalised colours), format conversion, resizing, turning, mirroring, mipmaps and the
// colour operations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <stb_image_resize.h>

#include "client/rl/rl_image.h"
#include "client/rl/rl_math.h"

namespace {

// Relies on the uncompressed formats being numbered without gaps from the first to the last named
// here; a format added beyond that range would be refused by the editing functions.
bool uncompressed(int format) {
    return format >= PIXELFORMAT_UNCOMPRESSED_GRAYSCALE && format <= PIXELFORMAT_UNCOMPRESSED_R16G16B16A16;
}

// The gate for the functions below. The pixel codecs do not check the image themselves, and an
// unknown format would make them read transparent black and write nothing.
bool editable(const Image *im) {
    return im && im->data && im->width > 0 && im->height > 0 && uncompressed(im->format);
}

int pixel_bytes(int format) { return GetPixelDataSize(1, 1, format); }

// Widens a 16-bit float by moving its fields: the exponent is rebased from 15 to 127 and the 10
// mantissa bits go to the top of the 23. 0x3C00 has exponent 15, becomes 127 and so gives 1.0.
float half_to_float(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts the mantissa up until its leading bit reaches the hidden place, and e counts
            // the extra shifts. For h 0x0001 that takes ten shifts, e ends at 9 and the exponent
            // is 103, which is 2 to the power -24.
            int e = -1;
            uint32_t m = mant;
            do {
                e++;
                m <<= 1;
            } while ((m & 0x400) == 0);
            bits = sign | uint32_t(127 - 15 - e) << 23 | (m & 0x3FF) << 13;
        }
    } else if (exp == 31) {
        // The top exponent marks infinity, or not-a-number when the mantissa is not zero; both
        // carry over.
        bits = sign | 0x7F800000 | mant << 13;
    } else {
        bits = sign | (exp + 127 - 15) << 23 | mant << 13;
    }
    float f;
    // memcpy moves the bits without breaking the aliasing rules, as a pointer cast would.
    std::memcpy(&f, &bits, 4);
    return f;
}

// The reverse of half_to_float, except that surplus mantissa bits are cut off rather than rounded.
// For 0.5 the exponent becomes 14 and the result is 0x3800.
uint16_t float_to_half(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    const int exp = int((bits >> 23) & 0xFF) - 127 + 15;
    const uint32_t mant = bits & 0x7FFFFF;
    // Reached for magnitudes below 2 to the power -14. The sign is kept, and no subnormal halves
    // are produced, although half_to_float can read them.
    if (exp <= 0) return sign;  // too small: zero
    // Magnitudes of 65536 and more become infinity with their sign.
    if (exp >= 31) return uint16_t(sign | 0x7C00);
    return uint16_t(sign | exp << 10 | mant >> 13);
}

// The weights sum to 1, so a pixel that is already grey keeps its value, and white stays 1. Alpha
// plays no part.
float grey_of(Vector4 c) { return c.x * 0.299f + c.y * 0.587f + c.z * 0.114f; }

// Pixel i of an uncompressed image as red, green, blue and alpha from 0 to 1.
Vector4 read_px(const Image *im, size_t i) {
    // The lambdas count k in elements of their own size, not in bytes, and copy with memcpy so
    // that the buffer needs no particular alignment. i is not checked and must lie within the
    // image.
    const auto *p = static_cast<const uint8_t *>(im->data);
    auto f32 = [&](size_t k) {
        float v;
        std::memcpy(&v, p + k * 4, 4);
        return v;
    };
    auto f16 = [&](size_t k) {
        uint16_t v;
        std::memcpy(&v, p + k * 2, 2);
        return half_to_float(v);
    };
    auto u16 = [&](size_t k) {
        uint16_t v;
        std::memcpy(&v, p + k * 2, 2);
        return v;
    };
    switch (im->format) {
        case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: {
            const float g = p[i] / 255.0f;
            return {g, g, g, 1};
        }
        case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA: {
            const float g = p[i * 2] / 255.0f;
            return {g, g, g, p[i * 2 + 1] / 255.0f};
        }
        case PIXELFORMAT_UNCOMPRESSED_R5G6B5: {
            const uint16_t v = u16(i);
            // Red sits in the top bits, and every field is divided by its own largest value, so
            // full 5-bit red and full 6-bit green both become 1. A format without alpha reads as
            // opaque.
            return {float(v >> 11) / 31.0f, float((v >> 5) & 0x3F) / 63.0f, float(v & 0x1F) / 31.0f, 1};
        }
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8: return {p[i * 3] / 255.0f, p[i * 3 + 1] / 255.0f, p[i * 3 + 2] / 255.0f, 1};
        case PIXELFORMAT_UNCOMPRESSED_R5G5B5A1: {
            const uint16_t v = u16(i);
            return {float(v >> 11) / 31.0f, float((v >> 6) & 0x1F) / 31.0f, float((v >> 1) & 0x1F) / 31.0f,
                    float(v & 1)};
        }
        case PIXELFORMAT_UNCOMPRESSED_R4G4B4A4: {
            const uint16_t v = u16(i);
            return {float(v >> 12) / 15.0f, float((v >> 8) & 0xF) / 15.0f, float((v >> 4) & 0xF) / 15.0f,
                    float(v & 0xF) / 15.0f};
        }
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8A8:
            return {p[i * 4] / 255.0f, p[i * 4 + 1] / 255.0f, p[i * 4 + 2] / 255.0f, p[i * 4 + 3] / 255.0f};
        case PIXELFORMAT_UNCOMPRESSED_R32: {
            const float g = f32(i);
            return {g, g, g, 1};
        }
        // Float channels are passed on as stored, without clamping, so values above 1 survive a
        // conversion between float formats.
        case PIXELFORMAT_UNCOMPRESSED_R32G32B32: return {f32(i * 3), f32(i * 3 + 1), f32(i * 3 + 2), 1};
        case PIXELFORMAT_UNCOMPRESSED_R32G32B32A32: return {f32(i * 4), f32(i * 4 + 1), f32(i * 4 + 2), f32(i * 4 + 3)};
        case PIXELFORMAT_UNCOMPRESSED_R16: {
            const float g = f16(i);
            return {g, g, g, 1};
        }
        case PIXELFORMAT_UNCOMPRESSED_R16G16B16: return {f16(i * 3), f16(i * 3 + 1), f16(i * 3 + 2), 1};
        case PIXELFORMAT_UNCOMPRESSED_R16G16B16A16: return {f16(i * 4), f16(i * 4 + 1), f16(i * 4 + 2), f16(i * 4 + 3)};
        default: return {0, 0, 0, 0};
    }
}

// Clamps first, since converting an out-of-range float to a byte is undefined, then rounds by
// adding a half: 0.5 gives 128. A byte divided by 255 in read_px comes back as the same byte.
uint8_t to8(float v) { return uint8_t(Clamp(v, 0, 1) * 255.0f + 0.5f); }
unsigned toN(float v, unsigned max) { return unsigned(Clamp(v, 0, 1) * float(max) + 0.5f); }

// Mirrors read_px format by format, and the two must keep the same bit layout. Formats without
// alpha drop it, and single-channel formats store the weighted grey. Integer formats clamp to 0 to
// 1; float formats store what they get.
void write_px(Image *im, size_t i, Vector4 c) {
    auto *p = static_cast<uint8_t *>(im->data);
    auto f32 = [&](size_t k, float v) { std::memcpy(p + k * 4, &v, 4); };
    auto f16 = [&](size_t k, float v) {
        const uint16_t h = float_to_half(v);
        std::memcpy(p + k * 2, &h, 2);
    };
    auto u16 = [&](size_t k, unsigned v) {
        const uint16_t h = uint16_t(v);
        std::memcpy(p + k * 2, &h, 2);
    };
    switch (im->format) {
        case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: p[i] = to8(grey_of(c)); break;
        case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA: p[i * 2] = to8(grey_of(c)), p[i * 2 + 1] = to8(c.w); break;
        case PIXELFORMAT_UNCOMPRESSED_R5G6B5: u16(i, toN(c.x, 31) << 11 | toN(c.y, 63) << 5 | toN(c.z, 31)); break;
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8: p[i * 3] = to8(c.x), p[i * 3 + 1] = to8(c.y), p[i * 3 + 2] = to8(c.z); break;
        case PIXELFORMAT_UNCOMPRESSED_R5G5B5A1:
            // One bit of alpha remains: a byte alpha of 128 is just above one half and becomes
            // opaque, 127 becomes transparent.
            u16(i, toN(c.x, 31) << 11 | toN(c.y, 31) << 6 | toN(c.z, 31) << 1 | (c.w > 0.5f ? 1 : 0));
            break;
        case PIXELFORMAT_UNCOMPRESSED_R4G4B4A4:
            u16(i, toN(c.x, 15) << 12 | toN(c.y, 15) << 8 | toN(c.z, 15) << 4 | toN(c.w, 15));
            break;
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8A8:
            p[i * 4] = to8(c.x), p[i * 4 + 1] = to8(c.y), p[i * 4 + 2] = to8(c.z), p[i * 4 + 3] = to8(c.w);
            break;
        case PIXELFORMAT_UNCOMPRESSED_R32: f32(i, grey_of(c)); break;
        case PIXELFORMAT_UNCOMPRESSED_R32G32B32: f32(i * 3, c.x), f32(i * 3 + 1, c.y), f32(i * 3 + 2, c.z); break;
        case PIXELFORMAT_UNCOMPRESSED_R32G32B32A32:
            f32(i * 4, c.x), f32(i * 4 + 1, c.y), f32(i * 4 + 2, c.z), f32(i * 4 + 3, c.w);
            break;
        case PIXELFORMAT_UNCOMPRESSED_R16: f16(i, grey_of(c)); break;
        case PIXELFORMAT_UNCOMPRESSED_R16G16B16: f16(i * 3, c.x), f16(i * 3 + 1, c.y), f16(i * 3 + 2, c.z); break;
        case PIXELFORMAT_UNCOMPRESSED_R16G16B16A16:
            f16(i * 4, c.x), f16(i * 4 + 1, c.y), f16(i * 4 + 2, c.z), f16(i * 4 + 3, c.w);
            break;
        default: break;
    }
}

// Replaces the image's pixels with a new buffer of w x h in its format (mipmaps dropped).
void replace_data(Image *im, void *data, int w, int h) {
    // The old pixels are freed here, so the new buffer must be complete and must not point into
    // them. The image then owns data, which has to come from malloc or calloc because a later call
    // frees it the same way.
    std::free(im->data);
    im->data = data;
    im->width = w, im->height = h, im->mipmaps = 1;
}

// The image as RGBA8 pixels (a new buffer), or null.
uint8_t *rgba_copy(const Image *im) {
    const size_t n = size_t(im->width) * im->height;
    auto *out = static_cast<uint8_t *>(std::malloc(n * 4));
    if (!out) return nullptr;
    // The layout already matches, so the bytes are copied directly. Other formats go through
    // read_px and are clamped to 8 bits per channel; in either case the caller frees the result.
    if (im->format == PIXELFORMAT_UNCOMPRESSED_R8G8B8A8) {
        std::memcpy(out, im->data, n * 4);
        return out;
    }
    for (size_t i = 0; i < n; i++) {
        const Vector4 c = read_px(im, i);
        out[i * 4] = to8(c.x), out[i * 4 + 1] = to8(c.y), out[i * 4 + 2] = to8(c.z), out[i * 4 + 3] = to8(c.w);
    }
    return out;
}

// Puts RGBA8 pixels of w x h back into the image in its own format (takes the buffer).
void from_rgba(Image *im, uint8_t *rgba, int w, int h) {
    // With a matching format the buffer itself becomes the image's pixels; otherwise it is
    // converted and freed. Either way the caller must not touch rgba afterwards.
    if (im->format == PIXELFORMAT_UNCOMPRESSED_R8G8B8A8) return replace_data(im, rgba, w, h);
    Image out{nullptr, w, h, 1, im->format};
    out.data = std::malloc(size_t(GetPixelDataSize(w, h, im->format)));
    // When memory runs out the image keeps its old pixels and size, and the buffer is still freed
    // because it was handed over.
    if (!out.data) {
        std::free(rgba);
        return;
    }
    const Image src{rgba, w, h, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    for (size_t i = 0; i < size_t(w) * h; i++) write_px(&out, i, read_px(&src, i));
    std::free(rgba);
    replace_data(im, out.data, w, h);
}

// Each pixel through fn(colour) -> colour.
template <typename F> void map_colours(Image *im, F fn) {
    if (!editable(im)) return;
    // Each colour passes through 8 bits per channel, even in float images, and fn sees no position
    // or neighbours. Since the pixels are rewritten in place, no buffer is needed and nothing can
    // fail halfway.
    for (size_t i = 0; i < size_t(im->width) * im->height; i++) rl_pixel_set(im, i, fn(rl_pixel_get(im, i)));
}

}  // namespace

// The index counts pixels row by row, y times width plus x, and is not checked; callers clip
// beforehand. Channels outside 0 to 1 in float images are clamped.
Color rl_pixel_get(const Image *image, size_t index) {
    const Vector4 c = read_px(image, index);
    return Color{to8(c.x), to8(c.y), to8(c.z), to8(c.w)};
}

void rl_pixel_set(Image *image, size_t index, Color color) { write_px(image, index, ColorNormalize(color)); }

// Adds up the levels, halving both sides down to no less than 1. A 4 x 2 RGBA8 image with 3 levels
// takes 32 + 8 + 4 = 44 bytes. A mipmap count of 0 is treated as one level.
size_t rl_image_bytes(Image image) {
    size_t bytes = 0;
    int w = image.width, h = image.height;
    for (int level = 0; level < std::max(1, image.mipmaps) && w > 0 && h > 0; level++) {
        bytes += size_t(GetPixelDataSize(w, h, image.format));
        w = std::max(1, w / 2), h = std::max(1, h / 2);
    }
    return bytes;
}

void ImageFormat(Image *image, int newFormat) {
    // Asking for the current format returns early and so keeps the mipmaps, which a real
    // conversion drops.
    if (!editable(image) || !uncompressed(newFormat) || newFormat == image->format) return;
    const size_t n = size_t(image->width) * image->height;
    Image out{std::malloc(size_t(GetPixelDataSize(image->width, image->height, newFormat))), image->width,
              image->height, 1, newFormat};
    if (!out.data) return;
    // Pixels go straight from one codec to the other as floats, not through 8-bit colours, so
    // conversions between the wider formats keep their precision. A second buffer is needed
    // because the pixel size may change.
    for (size_t i = 0; i < n; i++) write_px(&out, i, read_px(image, i));
    replace_data(image, out.data, image->width, image->height);
    // Set last, because read_px needs the old format while converting and replace_data leaves the
    // format as it is.
    image->format = newFormat;
}

void ImageAlphaPremultiply(Image *image) {
    map_colours(image, [](Color c) {
        const float a = c.a / 255.0f;
        // Fractions are cut off: 200 at alpha 128 becomes 100. Nothing records that this was done,
        // so a second call would darken the colours again.
        return Color{uint8_t(c.r * a), uint8_t(c.g * a), uint8_t(c.b * a), c.a};
    });
}

void ImageResize(Image *image, int newWidth, int newHeight) {
    if (!editable(image) || newWidth < 1 || newHeight < 1) return;
    uint8_t *src = rgba_copy(image);
    auto *dst = static_cast<uint8_t *>(std::malloc(size_t(newWidth) * newHeight * 4));
    // The order matters: the resizer runs only when both buffers exist. A stride of 0 means
    // tightly packed rows, and 4 is the channel count. On failure both buffers are freed, which is
    // harmless for a null one, and the image stays as it was.
    if (!src || !dst || !stbir_resize_uint8(src, image->width, image->height, 0, dst, newWidth, newHeight, 0, 4)) {
        std::free(src);
        std::free(dst);
        return;
    }
    std::free(src);
    // Hands over dst, which is converted back to the image's own format; it must not be freed
    // here.
    from_rgba(image, dst, newWidth, newHeight);
}

void ImageResizeNN(Image *image, int newWidth, int newHeight) {
    if (!editable(image) || newWidth < 1 || newHeight < 1) return;
    const int bpp = pixel_bytes(image->format);
    auto *dst = static_cast<uint8_t *>(std::malloc(size_t(newWidth) * newHeight * size_t(bpp)));
    if (!dst) return;
    const auto *src = static_cast<const uint8_t *>(image->data);
    for (int y = 0; y < newHeight; y++) {
        // Picks the source row by rounding down, which stays below the height because y is below
        // newHeight. Going from 4 to 2 takes 0 and 2; from 2 to 4 it takes 0, 0, 1 and 1. The
        // product is 64-bit so that large sizes do not overflow.
        const int sy = int(int64_t(y) * image->height / newHeight);
        for (int x = 0; x < newWidth; x++) {
            const int sx = int(int64_t(x) * image->width / newWidth);
            // Whole pixels are copied as bytes, so nothing is decoded and no precision is lost,
            // unlike in ImageResize.
            std::memcpy(dst + (size_t(y) * newWidth + x) * bpp, src + (size_t(sy) * image->width + sx) * bpp, size_t(bpp));
        }
    }
    replace_data(image, dst, newWidth, newHeight);
}

void ImageMipmaps(Image *image) {
    // An image that already has mipmaps is left alone; they are not built again.
    if (!editable(image) || image->mipmaps > 1) return;
    Image level0 = *image;
    level0.mipmaps = 1;
    int levels = 1;
    // Counts down to 1 x 1 with the same halving as rl_image_bytes, so the buffer size and the
    // offsets agree: 4 x 2, 2 x 1 and 1 x 1 make 3 levels.
    for (int w = image->width, h = image->height; w > 1 || h > 1; w = std::max(1, w / 2), h = std::max(1, h / 2))
        levels++;
    Image all = level0;
    all.mipmaps = levels;
    const size_t total = rl_image_bytes(all);
    auto *data = static_cast<uint8_t *>(std::malloc(total));
    if (!data) return;
    // at is the byte offset of the next level; the levels lie one after another in a single
    // buffer, the largest first.
    size_t at = size_t(GetPixelDataSize(image->width, image->height, image->format));
    std::memcpy(data, image->data, at);
    Image prev{data, image->width, image->height, 1, image->format};
    for (int l = 1; l < levels; l++) {
        // next and prev are mere views into data and own nothing, so they are not freed.
        Image next{data + at, std::max(1, prev.width / 2), std::max(1, prev.height / 2), 1, image->format};
        for (int y = 0; y < next.height; y++)
            for (int x = 0; x < next.width; x++) {
                // The average of the (up to) four pixels of the level above.
                Vector4 sum{0, 0, 0, 0};
                int n = 0;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) {
                        // When a side of the level above is already 1, the clamp reads the same
                        // pixel twice. It still counts in n, so the average stays correct.
                        const int sx = std::min(prev.width - 1, x * 2 + dx), sy = std::min(prev.height - 1, y * 2 + dy);
                        sum = Vector4Add(sum, read_px(&prev, size_t(sy) * prev.width + sx));
                        n++;
                    }
                write_px(&next, size_t(y) * next.width + x, Vector4Scale(sum, 1.0f / float(n)));
            }
        at += size_t(GetPixelDataSize(next.width, next.height, image->format));
        prev = next;
    }
    // The old pixels go only after all levels are built. replace_data is not used here because it
    // would reset the mipmap count to 1.
    std::free(image->data);
    image->data = data;
    image->mipmaps = levels;
}

void ImageFlipHorizontal(Image *image) {
    if (!editable(image)) return;
    const int bpp = pixel_bytes(image->format);
    auto *p = static_cast<uint8_t *>(image->data);
    // Room for the widest format, four 32-bit floats.
    uint8_t tmp[16];
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width / 2; x++) {
            uint8_t *a = p + (size_t(y) * image->width + x) * bpp, *b = p + (size_t(y) * image->width + (image->width - 1 - x)) * bpp;
            std::memcpy(tmp, a, size_t(bpp));
            std::memcpy(a, b, size_t(bpp));
            std::memcpy(b, tmp, size_t(bpp));
        }
}

namespace {

// A quarter turn: clockwise when cw.
void quarter_turn(Image *image, bool cw) {
    if (!editable(image)) return;
    const int bpp = pixel_bytes(image->format), w = image->width, h = image->height;
    auto *dst = static_cast<uint8_t *>(std::malloc(size_t(w) * h * bpp));
    if (!dst) return;
    const auto *src = static_cast<const uint8_t *>(image->data);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The turned image is h wide and w high.
            const int nx = cw ? h - 1 - y : y, ny = cw ? x : w - 1 - x;
            std::memcpy(dst + (size_t(ny) * h + nx) * bpp, src + (size_t(y) * w + x) * bpp, size_t(bpp));
        }
    // Width and height change places along with the pixels.
    replace_data(image, dst, h, w);
}

}  // namespace

void ImageRotateCW(Image *image) { quarter_turn(image, true); }
void ImageRotateCCW(Image *image) { quarter_turn(image, false); }

void ImageRotate(Image *image, int degrees) {
    if (!editable(image)) return;
    // The remainder keeps the sign of degrees, which sine and cosine handle, so negative angles
    // turn the other way. Positive ones turn clockwise, as y points down.
    const double a = double(degrees % 360) * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const int w = image->width, h = image->height;
    // The size of the box around the turned image, so the corners are not cut off: 10 x 10 at 45
    // degrees becomes 14 x 14, and 4 x 2 at 90 degrees becomes 2 x 4.
    const int nw = int(std::lround(std::fabs(w * c) + std::fabs(h * s)));
    const int nh = int(std::lround(std::fabs(w * s) + std::fabs(h * c)));
    if (nw < 1 || nh < 1) return;
    uint8_t *src = rgba_copy(image);
    // calloc leaves the corners that no source pixel reaches transparent; in a format without
    // alpha they end up black.
    auto *dst = static_cast<uint8_t *>(std::calloc(size_t(nw) * nh, 4));
    if (!src || !dst) {
        std::free(src);
        std::free(dst);
        return;
    }
    // Each new pixel from the source pixel it turned away from (nearest).
    const double cx = w / 2.0, cy = h / 2.0, ncx = nw / 2.0, ncy = nh / 2.0;
    for (int y = 0; y < nh; y++)
        for (int x = 0; x < nw; x++) {
            // Offsets are taken from the centre of the new image and added to the centre of the
            // old one, so the picture turns about its middle. The half moves to the pixel's
            // centre.
            const double dx = x + 0.5 - ncx, dy = y + 0.5 - ncy;
            const int sx = int(std::floor(dx * c + dy * s + cx)), sy = int(std::floor(-dx * s + dy * c + cy));
            if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
            std::memcpy(dst + (size_t(y) * nw + x) * 4, src + (size_t(sy) * w + sx) * 4, 4);
        }
    std::free(src);
    from_rgba(image, dst, nw, nh);
}

void ImageColorTint(Image *image, Color color) {
    map_colours(image, [&](Color c) { return ColorTint(c, color); });
}

void ImageColorInvert(Image *image) {
    // Alpha is kept; inverting it as well would make opaque pixels vanish.
    map_colours(image, [](Color c) { return Color{uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b), c.a}; });
}

// The image keeps its format and alpha; just the colour channels are made equal. ImageFormat is
// the way to a real single-channel image.
void ImageColorGrayscale(Image *image) {
    map_colours(image, [](Color c) {
        const uint8_t g = uint8_t(c.r * 0.299f + c.g * 0.587f + c.b * 0.114f);
        return Color{g, g, g, c.a};
    });
}

void ImageColorContrast(Image *image, float contrast) {
    contrast = Clamp(contrast, -100, 100);
    // The factor is squared: contrast 0 gives 1 and changes next to nothing, 100 gives 4, and -100
    // gives 0, which turns all colours into mid grey.
    const float k = ((100.0f + contrast) / 100.0f) * ((100.0f + contrast) / 100.0f);
    map_colours(image, [&](Color c) {
        // Stretches the distance from the middle, then clamps. At contrast 100, 100 becomes 17 and
        // 200 would pass 255 and stops there.
        auto ch = [&](uint8_t v) { return uint8_t(Clamp(((v / 255.0f - 0.5f) * k + 0.5f) * 255.0f, 0, 255)); };
        return Color{ch(c.r), ch(c.g), ch(c.b), c.a};
    });
}

void ImageColorBrightness(Image *image, int brightness) {
    brightness = std::max(-255, std::min(255, brightness));
    map_colours(image, [&](Color c) {
        // The sum is made in int and clamped before it goes back to a byte; otherwise 200 + 100
        // would wrap round to 44 instead of stopping at 255.
        auto ch = [&](uint8_t v) { return uint8_t(std::max(0, std::min(255, int(v) + brightness))); };
        return Color{ch(c.r), ch(c.g), ch(c.b), c.a};
    });
}

void ImageColorReplace(Image *image, Color color, Color replace) {
    // The match must be exact, after the stored pixel has been converted to 8 bits per channel. In
    // packed 16-bit formats, color therefore has to be a value that the format can hold.
    map_colours(image, [&](Color c) { return ColorIsEqual(c, color) ? replace : c; });
}

Rectangle GetImageAlphaBorder(Image image, float threshold) {
    if (!editable(&image)) return Rectangle{};
    const float limit = threshold * 255.0f;
    // Starts as an inverted box, so the first matching pixel sets all four sides, and x1 still at
    // -1 afterwards means that none was found.
    int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
            if (rl_pixel_get(&image, size_t(y) * image.width + x).a > limit) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return Rectangle{};
    // x1 and y1 are the last matching column and row, so 1 is added to get sizes: columns 3 to 5
    // give width 3.
    return Rectangle{float(x0), float(y0), float(x1 - x0 + 1), float(y1 - y0 + 1)};
}

Image ImageFromImage(Image image, Rectangle rec) {
    if (!editable(&image)) return Image{};
    // The rectangle is cut to the image, so the result can be smaller than asked for: x -2 with
    // width 5 gives columns 0 to 2. With no overlap an empty image is returned.
    const int x0 = std::max(0, int(rec.x)), y0 = std::max(0, int(rec.y));
    const int x1 = std::min(image.width, int(rec.x + rec.width)), y1 = std::min(image.height, int(rec.y + rec.height));
    if (x1 <= x0 || y1 <= y0) return Image{};
    const int w = x1 - x0, h = y1 - y0, bpp = pixel_bytes(image.format);
    auto *dst = static_cast<uint8_t *>(std::malloc(size_t(w) * h * bpp));
    if (!dst) return Image{};
    const auto *src = static_cast<const uint8_t *>(image.data);
    for (int y = 0; y < h; y++)
        std::memcpy(dst + size_t(y) * w * bpp, src + (size_t(y0 + y) * image.width + x0) * bpp, size_t(w) * bpp);
    // The result has its own buffer in the source's format, which the caller must release; the
    // source is not changed.
    return Image{dst, w, h, 1, image.format};
}

Image ImageFromChannel(Image image, int selectedChannel) {
    if (!editable(&image)) return Image{};
    // Channels 0 to 3 are red, green, blue and alpha; numbers outside that range are moved to the
    // nearest one.
    const int ch = std::max(0, std::min(3, selectedChannel));
    const size_t n = size_t(image.width) * image.height;
    auto *dst = static_cast<uint8_t *>(std::malloc(n));
    if (!dst) return Image{};
    for (size_t i = 0; i < n; i++) {
        const Color c = rl_pixel_get(&image, i);
        // The value is written as one grey byte per pixel, whatever the source format. Asking for
        // alpha where the format has none gives 255 throughout.
        dst[i] = ch == 0 ? c.r : ch == 1 ? c.g : ch == 2 ? c.b : c.a;
    }
    return Image{dst, image.width, image.height, 1, PIXELFORMAT_UNCOMPRESSED_GRAYSCALE};
}
