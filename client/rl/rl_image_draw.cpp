// Drawing into images: everything is clipped to the image; shapes write their colour as it is,
// other images and text are blended over what is there by their alpha.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "client/rl/rl_image.h"
#include "client/rl/rl_math.h"

namespace {

// Only pointer, size and format range are checked here. put, blend and the fill helpers
// dereference the image without asking again, so a public function has to pass this test before it
// reaches them.
bool drawable(const Image *im) {
    return im && im->data && im->width > 0 && im->height > 0 && im->format >= 1 &&
           im->format <= PIXELFORMAT_UNCOMPRESSED_R16G16B16A16;
}

// Coordinates are long long so that sums such as centre plus radius can lie far outside the image,
// or beyond int, and still be compared correctly. Out-of-range pixels are dropped silently, which
// lets shapes overlap the edges.
void put(Image *im, long long x, long long y, Color c) {
    if (x < 0 || y < 0 || x >= im->width || y >= im->height) return;
    rl_pixel_set(im, size_t(y) * im->width + size_t(x), c);
}

// Alpha 0 leaves the pixel alone and alpha 255 replaces it without a read. Values in between are
// mixed with the stored colour, so visiting a pixel twice would change the result, unlike with
// put.
void blend(Image *im, long long x, long long y, Color c) {
    if (x < 0 || y < 0 || x >= im->width || y >= im->height || c.a == 0) return;
    const size_t i = size_t(y) * im->width + size_t(x);
    rl_pixel_set(im, i, c.a == 255 ? c : ColorAlphaBlend(rl_pixel_get(im, i), c, WHITE));
}

// The pixels whose centres lie in the triangle, coloured by colour_at(barycentric weights).
template <typename F> void fill_triangle(Image *im, Vector2 a, Vector2 b, Vector2 c, F colour_at) {
    // Twice the signed area of the triangle. Its sign depends on the winding, and dividing the
    // weights by it cancels that sign, so corners may come in either order. Zero means the corners
    // lie on one line, and returning here avoids a division by zero.
    const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (area == 0) return;
    // The bounding box is widened outwards to whole pixels and clipped to the image, so a large or
    // partly hidden triangle costs no more than the visible part of its box.
    const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(im->width - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(im->height - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            // w0 belongs to a, w1 to b and w2 to c, and the three add up to 1. For a (0,0), b
            // (4,0), c (0,4) the area is 16, and pixel (0,0) with its centre at (0.5,0.5) gets
            // 0.75, 0.125 and 0.125.
            const float w0 = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / area;
            const float w1 = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
            const float w2 = 1 - w0 - w1;
            // A weight of exactly 0 counts as inside, so centres on an edge are drawn. Two
            // triangles sharing an edge both write those pixels and leave no gap between them.
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            put(im, x, y, colour_at(w0, w1, w2));
        }
}

// The corners must follow one another round the outline, because the quad is split along the
// diagonal from a to c. Pixels on that diagonal may be written twice, which changes nothing as put
// overwrites with the same colour.
void fill_quad(Image *im, Vector2 a, Vector2 b, Vector2 c, Vector2 d, Color col) {
    auto flat = [&](float, float, float) { return col; };
    fill_triangle(im, a, b, c, flat);
    fill_triangle(im, a, c, d, flat);
}

// A mask (coverage in a grey image) drawn into dst, stretched into the rectangle and tinted.
void blit_mask(Image *dst, const Image &mask, Rectangle r, Color tint) {
    // An empty mask or rectangle ends here, which also keeps the divisions by r.width and r.height
    // below away from zero.
    if (!mask.data || mask.width < 1 || mask.height < 1 || r.width <= 0 || r.height <= 0) return;
    const int x0 = std::max(0, int(std::floor(r.x))), y0 = std::max(0, int(std::floor(r.y)));
    const int x1 = std::min(dst->width, int(std::ceil(r.x + r.width))), y1 = std::min(dst->height, int(std::ceil(r.y + r.height)));
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            // The pixel centre is scaled into the mask and cut down to a whole index, so the
            // nearest mask pixel is taken without smoothing. With r.x 10, r.width 20 and a mask 10
            // wide, x 10 gives 0.25 and reads column 0, while x 29 gives 9.75 and reads column 9.
            const int mx = int((float(x) + 0.5f - r.x) / r.width * float(mask.width));
            const int my = int((float(y) + 0.5f - r.y) / r.height * float(mask.height));
            if (mx < 0 || my < 0 || mx >= mask.width || my >= mask.height) continue;
            const Color m = rl_pixel_get(&mask, size_t(my) * mask.width + mx);
            // A plain grey mask holds its coverage in the grey value, since it reads back with
            // full alpha; other formats supply it through their alpha.
            const uint8_t cover = mask.format == PIXELFORMAT_UNCOMPRESSED_GRAYSCALE ? m.r : m.a;
            // Coverage scales the tint's alpha and leaves its colour alone: tint alpha 128 with
            // coverage 128 becomes 64.
            blend(dst, x, y, Color{tint.r, tint.g, tint.b, uint8_t(tint.a * cover / 255)});
        }
}

}  // namespace

void ImageClearBackground(Image *dst, Color color) {
    if (!drawable(dst)) return;
    // The index stays within width times height, so the bounds test in put is not needed. Alpha is
    // overwritten too, so a transparent colour really clears the image to transparent.
    for (size_t i = 0; i < size_t(dst->width) * dst->height; i++) rl_pixel_set(dst, i, color);
}

void ImageDrawPixel(Image *dst, int posX, int posY, Color color) {
    if (drawable(dst)) put(dst, posX, posY, color);
}

void ImageDrawPixelV(Image *dst, Vector2 p, Color color) {
    // floor rather than a plain cast, since a cast rounds towards zero: x -0.5 becomes -1 and is
    // clipped instead of landing in column 0.
    if (drawable(dst)) put(dst, (long long)std::floor(p.x), (long long)std::floor(p.y), color);
}

void ImageDrawLine(Image *dst, int x0, int y0, int x1, int y1, Color color) {
    if (!drawable(dst)) return;
    // Bresenham's steps, one pixel per step along the longer axis.
    long long x = x0, y = y0;
    // dy is kept negative, so err holds the balance of both axes in one number. The differences
    // are taken in long long because two int coordinates can lie further apart than int can hold.
    const long long dx = std::llabs((long long)x1 - x0), dy = -std::llabs((long long)y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long long err = dx + dy;
    for (;;) {
        // Both end points are drawn, and a line of zero length gives one pixel. Clipping happens
        // per pixel in put, so the steps outside the image are still walked.
        put(dst, x, y, color);
        if (x == x1 && y == y1) break;
        const long long e2 = 2 * err;
        // Both tests use the same e2, so one pass may step on both axes and move diagonally. From
        // (0,0) to (3,1) the pixels are (0,0), (1,0), (2,1) and (3,1).
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}

// End points go to the nearest whole number, halves away from zero, whereas ImageDrawPixelV rounds
// down.
void ImageDrawLineV(Image *dst, Vector2 a, Vector2 b, Color color) {
    ImageDrawLine(dst, int(std::lround(a.x)), int(std::lround(a.y)), int(std::lround(b.x)), int(std::lround(b.y)), color);
}

void ImageDrawLineEx(Image *dst, Vector2 a, Vector2 b, int thick, Color color) {
    if (!drawable(dst) || thick < 1) return;
    // Thickness 1 takes the stepped line, which also draws a single pixel when both ends coincide;
    // a thicker line of zero length has no direction and draws nothing.
    if (thick == 1) return ImageDrawLineV(dst, a, b, color);
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0) return;
    // The line's direction turned by a quarter and scaled to half the thickness. From (0,0) to
    // (10,0) with thickness 4 this is (0,2), so the quad reaches from y -2 to y 2.
    const float nx = -dy / len * float(thick) / 2, ny = dx / len * float(thick) / 2;
    fill_quad(dst, {a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}, color);
}

void ImageDrawLineStrip(Image *dst, const Vector2 *points, int n, Color color) {
    // A null array or fewer than two points draws nothing. The strip is left open: no line joins
    // the last point to the first.
    for (int i = 0; points && i + 1 < n; i++) ImageDrawLineV(dst, points[i], points[i + 1], color);
}

void ImageDrawCircle(Image *dst, int cx, int cy, int radius, Color color) {
    if (!drawable(dst) || radius < 0) return;
    const long long r = radius;
    for (long long dy = -r; dy <= r; dy++) {
        const long long y = cy + dy;
        if (y < 0 || y >= dst->height) continue;
        // Half the width of this row, from the circle's equation. Radius 2 gives rows of 1, 3, 5,
        // 3 and 1 pixels; radius 0 gives the centre pixel alone.
        const long long half = (long long)std::floor(std::sqrt(double(r * r - dy * dy)));
        for (long long x = std::max(0LL, cx - half); x <= std::min((long long)dst->width - 1, cx + half); x++)
            put(dst, x, y, color);
    }
}

void ImageDrawCircleV(Image *dst, Vector2 c, int radius, Color color) {
    ImageDrawCircle(dst, int(std::lround(c.x)), int(std::lround(c.y)), radius, color);
}

void ImageDrawCircleLines(Image *dst, int cx, int cy, int radius, Color color) {
    if (!drawable(dst) || radius < 0) return;
    // The midpoint circle: eight octants at a time.
    long long x = radius, y = 0, err = 1 - x;
    while (x >= y) {
        // One computed octant is mirrored into the other seven. Where y is 0 or equals x some of
        // the points coincide, and the repeated put has no further effect.
        const long long pts[8][2] = {{x, y}, {y, x}, {-y, x}, {-x, y}, {-x, -y}, {-y, -x}, {y, -x}, {x, -y}};
        for (const auto &p : pts) put(dst, cx + p[0], cy + p[1], color);
        y++;
        if (err < 0) err += 2 * y + 1;
        else x--, err += 2 * (y - x) + 1;
    }
}

void ImageDrawCircleLinesV(Image *dst, Vector2 c, int radius, Color color) {
    ImageDrawCircleLines(dst, int(std::lround(c.x)), int(std::lround(c.y)), radius, color);
}

void ImageDrawCircleGradient(Image *dst, Vector2 c, float radius, Color inner, Color outer) {
    if (!drawable(dst) || radius <= 0) return;
    const int x0 = std::max(0, int(std::floor(c.x - radius))), x1 = std::min(dst->width - 1, int(std::ceil(c.x + radius)));
    const int y0 = std::max(0, int(std::floor(c.y - radius))), y1 = std::min(dst->height - 1, int(std::ceil(c.y + radius)));
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            // Distance is measured from the pixel's centre, and pixels beyond the radius are left
            // untouched. d / radius therefore runs from 0 at the centre to 1 at the rim, which is
            // the range the mix of inner and outer needs.
            const float d = std::hypot(float(x) + 0.5f - c.x, float(y) + 0.5f - c.y);
            if (d <= radius) put(dst, x, y, ColorLerp(inner, outer, d / radius));
        }
}

void ImageDrawRectangleRec(Image *dst, Rectangle r, Color color) {
    if (!drawable(dst)) return;
    const long long x0 = std::max(0LL, (long long)std::floor(r.x)), y0 = std::max(0LL, (long long)std::floor(r.y));
    // Both edges are rounded down and the far one is excluded, so rectangles that share an edge
    // neither overlap nor leave a gap: x 1.5 with width 2 fills columns 1 and 2, and the next one
    // at 3.5 starts at column 3. A negative size fills nothing.
    const long long x1 = std::min((long long)dst->width, (long long)std::floor(r.x + r.width));
    const long long y1 = std::min((long long)dst->height, (long long)std::floor(r.y + r.height));
    for (long long y = y0; y < y1; y++)
        for (long long x = x0; x < x1; x++) put(dst, x, y, color);
}

void ImageDrawRectangle(Image *dst, int x, int y, int w, int h, Color color) {
    ImageDrawRectangleRec(dst, Rectangle{float(x), float(y), float(w), float(h)}, color);
}

void ImageDrawRectangleV(Image *dst, Vector2 p, Vector2 size, Color color) {
    ImageDrawRectangleRec(dst, Rectangle{p.x, p.y, size.x, size.y}, color);
}

void ImageDrawRectanglePro(Image *dst, Rectangle r, Vector2 origin, float rotation, Color color) {
    if (!drawable(dst)) return;
    const float c = std::cos(rotation * RL_DEG2RAD), s = std::sin(rotation * RL_DEG2RAD);
    // Moves a corner, measured from the rectangle's top left, so that origin lies at zero, turns
    // it, then places it at (r.x, r.y). The origin is thus the pivot. As y points down, positive
    // degrees turn clockwise.
    auto at = [&](float dx, float dy) {
        dx -= origin.x, dy -= origin.y;
        return Vector2{r.x + dx * c - dy * s, r.y + dx * s + dy * c};
    };
    fill_quad(dst, at(0, 0), at(r.width, 0), at(r.width, r.height), at(0, r.height), color);
}

void ImageDrawRectangleLinesEx(Image *dst, Rectangle r, int thick, Color color) {
    if (thick < 1) return;
    const float t = float(thick);
    ImageDrawRectangleRec(dst, {r.x, r.y, r.width, t}, color);
    ImageDrawRectangleRec(dst, {r.x, r.y + r.height - t, r.width, t}, color);
    // The sides are shortened by the top and bottom bars so that the corners belong to those bars.
    // If the bars already cover the height, this height is zero or negative and
    // ImageDrawRectangleRec draws nothing.
    ImageDrawRectangleRec(dst, {r.x, r.y + t, t, r.height - 2 * t}, color);
    ImageDrawRectangleRec(dst, {r.x + r.width - t, r.y + t, t, r.height - 2 * t}, color);
}

void ImageDrawRectangleLines(Image *dst, int x, int y, int w, int h, Color color) {
    ImageDrawRectangleLinesEx(dst, Rectangle{float(x), float(y), float(w), float(h)}, 1, color);
}

// Mind the parameter order: both left corners come before both right ones.
void ImageDrawRectangleGradientEx(Image *dst, Rectangle r, Color tl, Color bl, Color tr, Color br) {
    if (!drawable(dst) || r.width <= 0 || r.height <= 0) return;
    const long long x0 = std::max(0LL, (long long)std::floor(r.x)), y0 = std::max(0LL, (long long)std::floor(r.y));
    const long long x1 = std::min((long long)dst->width, (long long)std::floor(r.x + r.width));
    const long long y1 = std::min((long long)dst->height, (long long)std::floor(r.y + r.height));
    for (long long y = y0; y < y1; y++) {
        const float v = (float(y) + 0.5f - r.y) / r.height;
        // The left and right colours are mixed once per row, then mixed across it. Sampling at
        // pixel centres means a width of 4 uses 0.125, 0.375, 0.625 and 0.875, never quite the
        // pure corner colours.
        const Color left = ColorLerp(tl, bl, v), right = ColorLerp(tr, br, v);
        for (long long x = x0; x < x1; x++) put(dst, x, y, ColorLerp(left, right, (float(x) + 0.5f - r.x) / r.width));
    }
}

void ImageDrawTriangle(Image *dst, Vector2 a, Vector2 b, Vector2 c, Color color) {
    if (drawable(dst)) fill_triangle(dst, a, b, c, [&](float, float, float) { return color; });
}

void ImageDrawTriangleGradient(Image *dst, Vector2 a, Vector2 b, Vector2 c, Color c1, Color c2, Color c3) {
    if (!drawable(dst)) return;
    fill_triangle(dst, a, b, c, [&](float w0, float w1, float w2) {
        // The weights are not negative and sum to 1, so a channel stays between its three corner
        // values and fits a byte after rounding.
        auto ch = [&](uint8_t x, uint8_t y, uint8_t z) { return uint8_t(std::lround(x * w0 + y * w1 + z * w2)); };
        return Color{ch(c1.r, c2.r, c3.r), ch(c1.g, c2.g, c3.g), ch(c1.b, c2.b, c3.b), ch(c1.a, c2.a, c3.a)};
    });
}

void ImageDrawTriangleLines(Image *dst, Vector2 a, Vector2 b, Vector2 c, Color color) {
    ImageDrawLineV(dst, a, b, color);
    ImageDrawLineV(dst, b, c, color);
    ImageDrawLineV(dst, c, a, color);
}

void ImageDrawTriangleFan(Image *dst, const Vector2 *p, int n, Color color) {
    // p[0] is a corner of each triangle, and fewer than three points draw nothing.
    for (int i = 1; p && i + 1 < n; i++) ImageDrawTriangle(dst, p[0], p[i], p[i + 1], color);
}

void ImageDrawTriangleStrip(Image *dst, const Vector2 *p, int n, Color color) {
    // Four points give triangles 0-1-2 and 1-2-3. Their winding may alternate, which fill_triangle
    // accepts.
    for (int i = 2; p && i < n; i++) ImageDrawTriangle(dst, p[i - 2], p[i - 1], p[i], color);
}

void ImageDrawImagePro(Image *dst, Image src, Rectangle sr, Rectangle dr, Vector2 origin, float rotation, Color tint) {
    // The zero sizes are refused because the destination size is a divisor below. src is a copy of
    // the struct only; its pixels still belong to the caller and are not freed here.
    if (!drawable(dst) || !drawable(&src) || dr.width == 0 || dr.height == 0 || sr.width == 0 || sr.height == 0) return;
    const float c = std::cos(rotation * RL_DEG2RAD), s = std::sin(rotation * RL_DEG2RAD);
    // The corners of the turned destination give the box of pixels to visit.
    auto at = [&](float dx, float dy) {
        dx -= origin.x, dy -= origin.y;
        return Vector2{dr.x + dx * c - dy * s, dr.y + dx * s + dy * c};
    };
    const Vector2 q[4] = {at(0, 0), at(dr.width, 0), at(dr.width, dr.height), at(0, dr.height)};
    float bx0 = q[0].x, bx1 = q[0].x, by0 = q[0].y, by1 = q[0].y;
    for (const Vector2 &p : q) bx0 = std::min(bx0, p.x), bx1 = std::max(bx1, p.x), by0 = std::min(by0, p.y), by1 = std::max(by1, p.y);
    const int x0 = std::max(0, int(std::floor(bx0))), x1 = std::min(dst->width - 1, int(std::ceil(bx1)));
    const int y0 = std::max(0, int(std::floor(by0))), y1 = std::min(dst->height - 1, int(std::ceil(by1)));
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            // Back from the screen pixel to the unturned destination, then into the source.
            const float px = float(x) + 0.5f - dr.x, py = float(y) + 0.5f - dr.y;
            // The inverse of at: the opposite turn, then the origin added back. Walking the
            // destination and looking up the source leaves no holes when the image is enlarged or
            // turned.
            const float ux = px * c + py * s + origin.x, uy = -px * s + py * c + origin.y;
            if (ux < 0 || uy < 0 || ux >= std::fabs(dr.width) || uy >= std::fabs(dr.height)) continue;
            const float fx = ux / std::fabs(dr.width), fy = uy / std::fabs(dr.height);
            // A negative source size mirrors the image, while sr.x stays the left edge. With sr.x
            // 0 and width -8, a position of 0.25 across reads column 6 instead of column 2.
            const int sx = int(std::floor(sr.x + (sr.width < 0 ? (1 - fx) : fx) * std::fabs(sr.width)));
            const int sy = int(std::floor(sr.y + (sr.height < 0 ? (1 - fy) : fy) * std::fabs(sr.height)));
            // Parts of the source rectangle outside the image draw nothing; they are neither
            // repeated nor stretched from the edge.
            if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
            blend(dst, x, y, ColorTint(rl_pixel_get(&src, size_t(sy) * src.width + sx), tint));
        }
}

void ImageDrawImage(Image *dst, Image src, int posX, int posY, Color tint) {
    // Equal sizes and no turn make this one to one: with posX 10, column 12 has its centre 2.5
    // pixels in and reads source column 2.
    ImageDrawImagePro(dst, src, Rectangle{0, 0, float(src.width), float(src.height)},
                      Rectangle{float(posX), float(posY), float(src.width), float(src.height)}, {0, 0}, 0, tint);
}

void ImageDrawImageEx(Image *dst, Image src, Vector2 position, float scale, Color tint) {
    ImageDrawImagePro(dst, src, Rectangle{0, 0, float(src.width), float(src.height)},
                      Rectangle{position.x, position.y, float(src.width) * scale, float(src.height) * scale}, {0, 0}, 0,
                      tint);
}

void ImageDrawImageRec(Image *dst, Image src, Rectangle srcRec, Vector2 position, Color tint) {
    // The destination takes the absolute size, so a negative source size mirrors the picture
    // without moving it from position.
    ImageDrawImagePro(dst, src, srcRec, Rectangle{position.x, position.y, std::fabs(srcRec.width), std::fabs(srcRec.height)},
                      {0, 0}, 0, tint);
}

Image ImageTextEx(Font font, const char *text, float fontSize, float spacing, Color tint) {
    if (!text || !font.glyphs || font.baseSize <= 0 || fontSize <= 0) return Image{};
    const Vector2 size = MeasureTextEx(font, text, fontSize, spacing);
    // At least one pixel each way, so the buffer is never of zero size. Glyph parts beyond the
    // measured size are cut off by blit_mask.
    const int w = std::max(1, int(std::ceil(size.x))), h = std::max(1, int(std::ceil(size.y)));
    // calloc starts the image fully transparent, so what the glyphs do not cover stays
    // see-through. The caller owns the returned image and has to unload it.
    Image out{std::calloc(size_t(w) * h, 4), w, h, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    if (!out.data) return Image{};
    const float s = fontSize / float(font.baseSize);
    float x = 0, y = 0;
    for (const char *p = text; *p;) {
        int n = 0;
        const int cp = GetCodepointNext(p, &n);
        // Moving on by at least one byte guarantees that the loop ends even if no length is
        // reported.
        p += n > 0 ? n : 1;
        if (cp == '\n') {
            x = 0;
            y += fontSize + 2;
            continue;
        }
        const int i = GetGlyphIndex(font, cp);
        const GlyphInfo &g = font.glyphs[i];
        if (cp != ' ' && cp != '\t')
            blit_mask(&out, g.image,
                      Rectangle{x + float(g.offsetX) * s, y + float(g.offsetY) * s, float(g.image.width) * s,
                                float(g.image.height) * s},
                      tint);
        // A glyph without an advance falls back to its width in the font plus its offset. Spacing
        // is added unscaled: base size 10, font size 20, advance 6 and spacing 1 move x by 13.
        const float adv = g.advanceX ? float(g.advanceX) : font.recs[i].width + float(g.offsetX);
        x += adv * s + spacing;
    }
    return out;
}

Image ImageText(const char *text, int fontSize, Color color) {
    return ImageTextEx(GetFontDefault(), text, float(fontSize), 0, color);
}

void ImageDrawTextEx(Image *dst, Font font, const char *text, Vector2 position, float fontSize, float spacing,
                     Color tint) {
    Image t = ImageTextEx(font, text, fontSize, spacing, tint);
    // The tint is already in the rendered text, so WHITE is passed; passing tint again would apply
    // it twice.
    if (t.data) ImageDrawImagePro(dst, t, {0, 0, float(t.width), float(t.height)}, {position.x, position.y, float(t.width), float(t.height)}, {0, 0}, 0, WHITE);
    UnloadImage(t);
}

void ImageDrawText(Image *dst, const char *text, int posX, int posY, int fontSize, Color color) {
    ImageDrawTextEx(dst, GetFontDefault(), text, Vector2{float(posX), float(posY)}, float(fontSize), 0, color);
}

void ImageDrawTextPro(Image *dst, Font font, const char *text, Vector2 position, Vector2 origin, float rotation,
                      float fontSize, float spacing, Color tint) {
    Image t = ImageTextEx(font, text, fontSize, spacing, tint);
    if (t.data)
        ImageDrawImagePro(dst, t, {0, 0, float(t.width), float(t.height)},
                          {position.x, position.y, float(t.width), float(t.height)}, origin, rotation, WHITE);
    // The rendered text is a temporary owned here, so it is released once the turned copy has been
    // blended into dst.
    UnloadImage(t);
}
