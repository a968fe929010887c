// New images made from numbers: gradients, checks, white noise, Perlin noise and cells. All RGBA.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <stb_perlin.h>

#include "client/rl/rl_image.h"
#include "client/rl/rl_math.h"

namespace {

// An RGBA image of w x h whose pixels colour_at(x, y) gives.
template <typename F> Image gen_rgba(int w, int h, F colour_at) {
    // A zero or negative size gives an empty Image before colour_at is ever called, so the
    // callers' divisions by width, height or half of them inside their lambdas never see zero.
    if (w <= 0 || h <= 0) return Image{};
    // The product is taken in size_t, since w * h * 4 can pass what an int holds. The returned
    // Image takes over this buffer.
    auto *px = static_cast<Color *>(std::malloc(size_t(w) * h * sizeof(Color)));
    if (!px) return Image{};
    // Rows go top to bottom and each pixel is asked for once, so a colour_at that draws random
    // numbers uses them in this order.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) px[size_t(y) * w + x] = colour_at(x, y);
    return Image{px, w, h, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

}  // namespace

Image GenImageGradientLinear(int width, int height, int direction, Color start, Color end) {
    // direction is in degrees with y down: 0 runs left to right, 90 top to bottom.
    const float a = float(direction) * RL_DEG2RAD, dx = std::cos(a), dy = std::sin(a);
    // The projections of the four corners give the gradient's span.
    float lo = 0, hi = 0;
    // Corner (0, 0) projects to 0, which is why lo and hi may start there. At 180 degrees and
    // width 100, lo is -100 and hi 0, so the leftmost pixel gets (-0.5 + 100) / 100 = 0.995,
    // nearly the end colour.
    for (const float cx : {0.0f, float(width)})
        for (const float cy : {0.0f, float(height)}) lo = std::min(lo, cx * dx + cy * dy), hi = std::max(hi, cx * dx + cy * dy);
    const float span = hi - lo > 0 ? hi - lo : 1;
    return gen_rgba(width, height, [&](int x, int y) {
        return ColorLerp(start, end, ((float(x) + 0.5f) * dx + (float(y) + 0.5f) * dy - lo) / span);
    });
}

Image GenImageGradientRadial(int width, int height, float density, Color inner, Color outer) {
    const float radius = float(std::min(width, height)) / 2.0f, cx = float(width) / 2.0f, cy = float(height) / 2.0f;
    // density is the share of the radius that stays plain inner colour.
    density = Clamp(density, 0, 1);
    return gen_rgba(width, height, [&](int x, int y) {
        const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
        // With radius 50 and density 0.5, a distance of 37.5 gives (37.5 - 25) / 25 = 0.5. At
        // density 1 the fade has no width, so a hard edge replaces a division by zero.
        const float f = radius * (1 - density) > 0 ? (d - radius * density) / (radius * (1 - density)) : (d > radius ? 1.0f : 0.0f);
        return ColorLerp(inner, outer, Clamp(f, 0, 1));
    });
}

Image GenImageGradientSquare(int width, int height, float density, Color inner, Color outer) {
    const float cx = float(width) / 2.0f, cy = float(height) / 2.0f;
    density = Clamp(density, 0, 1);
    return gen_rgba(width, height, [&](int x, int y) {
        // The larger of the two distances, each as a share of its half side, makes rings in the
        // shape of the image itself, reaching 1 at the borders.
        const float d = std::max(std::fabs(float(x) + 0.5f - cx) / cx, std::fabs(float(y) + 0.5f - cy) / cy);
        const float f = 1 - density > 0 ? (d - density) / (1 - density) : (d > 1 ? 1.0f : 0.0f);
        return ColorLerp(inner, outer, Clamp(f, 0, 1));
    });
}

Image GenImageChecked(int width, int height, int checksX, int checksY, Color col1, Color col2) {
    if (checksX < 1 || checksY < 1) return Image{};
    // checksX and checksY are the size of one check in pixels, not how many there are: with 4, x 0
    // to 3 is the first column.
    return gen_rgba(width, height, [&](int x, int y) { return (x / checksX + y / checksY) % 2 == 0 ? col1 : col2; });
}

Image GenImageWhiteNoise(int width, int height, float factor) {
    // The share of white is cut to whole percents: 0.25 gives 25, so draws 0 to 24 of 0 to 99 are
    // white.
    const int cut = int(Clamp(factor, 0, 1) * 100.0f);
    return gen_rgba(width, height, [&](int, int) { return GetRandomValue(0, 99) < cut ? WHITE : BLACK; });
}

Image GenImagePerlinNoise(int width, int height, int offsetX, int offsetY, float scale) {
    const float aspect = height > 0 ? float(width) / float(height) : 1;
    return gen_rgba(width, height, [&](int x, int y) {
        // The aspect factor makes one pixel the same step in the noise on both axes, so a wide
        // image is not stretched.
        const float nx = (float(x) + float(offsetX)) * scale / float(width) * aspect;
        const float ny = (float(y) + float(offsetY)) * scale / float(height);
        // Fractal noise of six octaves, in -1 .. 1 or a little past, to grey.
        const float v = Clamp((stb_perlin_fbm_noise3(nx, ny, 1.0f, 2.0f, 0.5f, 6) + 1.0f) / 2.0f, 0, 1);
        const unsigned char g = (unsigned char)(v * 255.0f);
        return Color{g, g, g, 255};
    });
}

Image GenImageCellular(int width, int height, int tileSize) {
    if (tileSize < 1 || width < 1 || height < 1) return Image{};
    // Rounded up so that a partly covered last tile has a point too: width 100 and tile 32 give 4
    // columns.
    const int tx = (width + tileSize - 1) / tileSize, ty = (height + tileSize - 1) / tileSize;
    std::vector<Vector2> seeds(size_t(tx) * ty);
    for (int j = 0; j < ty; j++)
        for (int i = 0; i < tx; i++)
            seeds[size_t(j) * tx + i] = {float(i * tileSize + GetRandomValue(0, tileSize - 1)),
                                         float(j * tileSize + GetRandomValue(0, tileSize - 1))};
    return gen_rgba(width, height, [&](int x, int y) {
        const int ti = x / tileSize, tj = y / tileSize;
        float best = 1e30f;
        // The nearest point lies in this tile or one of its eight neighbours.
        for (int j = std::max(0, tj - 1); j <= std::min(ty - 1, tj + 1); j++)
            for (int i = std::max(0, ti - 1); i <= std::min(tx - 1, ti + 1); i++) {
                const Vector2 s = seeds[size_t(j) * tx + i];
                best = std::min(best, std::hypot(float(x) - s.x, float(y) - s.y));
            }
        // Black at a point, brighter with distance, and white from one tile size away.
        const unsigned char g = (unsigned char)(Clamp(best / float(tileSize), 0, 1) * 255.0f);
        return Color{g, g, g, 255};
    });
}
