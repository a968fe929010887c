// Shapes, textured quads and colour helpers, all as vertices of the batch.
#include <algorithm>
#include <cmath>

#include "client/rl/rl_internal.h"

namespace {

constexpr float k_deg = float(M_PI) / 180.0f;

void colour(Color c) { rlColor4ub(c.r, c.g, c.b, c.a); }

// Enough segments that a chord strays less than half a pixel from the arc.
int arc_segments(float radius, float degrees, int asked) {
    if (asked >= 4) return asked;
    const float th = std::acos(std::max(-1.0f, std::min(1.0f, 2 * (1 - 0.5f / std::max(radius, 0.5f)) * (1 - 0.5f / std::max(radius, 0.5f)) - 1)));
    int n = th > 0 ? int(std::ceil(2 * float(M_PI) / th) * std::fabs(degrees) / 360.0f) : 4;
    return std::max(n, 4);
}

void quad(Vector2 a, Vector2 b, Vector2 c, Vector2 d, Color ca, Color cb, Color cc, Color cd) {
    rlSetTexture(0);
    rlBegin(RL_QUADS);
    colour(ca), rlVertex2f(a.x, a.y);
    colour(cb), rlVertex2f(b.x, b.y);
    colour(cc), rlVertex2f(c.x, c.y);
    colour(cd), rlVertex2f(d.x, d.y);
    rlEnd();
}

void rect(float x, float y, float w, float h, Color c) {
    if (w <= 0 || h <= 0) return;
    quad({x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}, c, c, c, c);
}

void line(Vector2 a, Vector2 b, Color c) {
    rlSetTexture(0);
    rlBegin(RL_LINES);
    colour(c);
    rlVertex2f(a.x, a.y);
    rlVertex2f(b.x, b.y);
    rlEnd();
}

// Triangle fan of an ellipse arc (angles in degrees, clockwise on screen).
void fan(Vector2 c, float rx, float ry, float a0, float a1, int segments, Color col) {
    if (rx <= 0 || ry <= 0) return;
    if (a1 < a0) std::swap(a0, a1);
    const int n = arc_segments(std::max(rx, ry), a1 - a0, segments);
    const float step = (a1 - a0) / float(n);
    rlSetTexture(0);
    rlBegin(RL_TRIANGLES);
    colour(col);
    for (int i = 0; i < n; i++) {
        const float t0 = (a0 + step * i) * k_deg, t1 = (a0 + step * (i + 1)) * k_deg;
        rlVertex2f(c.x, c.y);
        rlVertex2f(c.x + std::cos(t1) * rx, c.y + std::sin(t1) * ry);
        rlVertex2f(c.x + std::cos(t0) * rx, c.y + std::sin(t0) * ry);
    }
    rlEnd();
}

void arc_lines(Vector2 c, float rx, float ry, float a0, float a1, int segments, Color col) {
    if (rx <= 0 || ry <= 0) return;
    if (a1 < a0) std::swap(a0, a1);
    const int n = arc_segments(std::max(rx, ry), a1 - a0, segments);
    const float step = (a1 - a0) / float(n);
    rlSetTexture(0);
    rlBegin(RL_LINES);
    colour(col);
    for (int i = 0; i < n; i++) {
        const float t0 = (a0 + step * i) * k_deg, t1 = (a0 + step * (i + 1)) * k_deg;
        rlVertex2f(c.x + std::cos(t0) * rx, c.y + std::sin(t0) * ry);
        rlVertex2f(c.x + std::cos(t1) * rx, c.y + std::sin(t1) * ry);
    }
    rlEnd();
}

}  // namespace

void DrawPixel(int posX, int posY, Color color) { rect(float(posX), float(posY), 1, 1, color); }
void DrawPixelV(Vector2 p, Color color) { rect(p.x, p.y, 1, 1, color); }

// Integer lines run through pixel centres, so a 1-pixel line covers whole pixels.
void DrawLine(int startPosX, int startPosY, int endPosX, int endPosY, Color color) {
    line({startPosX + 0.5f, startPosY + 0.5f}, {endPosX + 0.5f, endPosY + 0.5f}, color);
}

void DrawLineV(Vector2 startPos, Vector2 endPos, Color color) { line(startPos, endPos, color); }

void DrawLineEx(Vector2 a, Vector2 b, float thick, Color color) {
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0 || thick <= 0) return;
    const float nx = -dy / len * thick / 2, ny = dx / len * thick / 2;
    quad({a.x + nx, a.y + ny}, {a.x - nx, a.y - ny}, {b.x - nx, b.y - ny}, {b.x + nx, b.y + ny}, color, color, color,
         color);
}

void DrawLineStrip(const Vector2 *points, int pointCount, Color color) {
    if (!points || pointCount < 2) return;
    for (int i = 0; i + 1 < pointCount; i++) line(points[i], points[i + 1], color);
}

void DrawSplineLinear(const Vector2 *points, int pointCount, float thick, Color color) {
    if (!points || pointCount < 2) return;
    for (int i = 0; i + 1 < pointCount; i++) DrawLineEx(points[i], points[i + 1], thick, color);
}

void DrawCircle(int centerX, int centerY, float radius, Color color) {
    DrawCircleV({float(centerX), float(centerY)}, radius, color);
}
void DrawCircleV(Vector2 center, float radius, Color color) { fan(center, radius, radius, 0, 360, 0, color); }
void DrawCircleLines(int centerX, int centerY, float radius, Color color) {
    DrawCircleLinesV({float(centerX), float(centerY)}, radius, color);
}
void DrawCircleLinesV(Vector2 center, float radius, Color color) { arc_lines(center, radius, radius, 0, 360, 0, color); }

void DrawCircleSector(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color) {
    fan(center, radius, radius, startAngle, endAngle, segments, color);
}

void DrawCircleSectorLines(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color) {
    arc_lines(center, radius, radius, startAngle, endAngle, segments, color);
    if (std::fabs(endAngle - startAngle) < 360) {
        line(center, {center.x + std::cos(startAngle * k_deg) * radius, center.y + std::sin(startAngle * k_deg) * radius},
             color);
        line(center, {center.x + std::cos(endAngle * k_deg) * radius, center.y + std::sin(endAngle * k_deg) * radius},
             color);
    }
}

void DrawEllipse(int centerX, int centerY, float radiusH, float radiusV, Color color) {
    fan({float(centerX), float(centerY)}, radiusH, radiusV, 0, 360, 0, color);
}
void DrawEllipseLines(int centerX, int centerY, float radiusH, float radiusV, Color color) {
    arc_lines({float(centerX), float(centerY)}, radiusH, radiusV, 0, 360, 0, color);
}

void DrawRing(Vector2 c, float innerRadius, float outerRadius, float startAngle, float endAngle, int segments,
              Color color) {
    if (innerRadius > outerRadius) std::swap(innerRadius, outerRadius);
    if (outerRadius <= 0) return;
    if (innerRadius <= 0) return fan(c, outerRadius, outerRadius, startAngle, endAngle, segments, color);
    if (endAngle < startAngle) std::swap(startAngle, endAngle);
    const int n = arc_segments(outerRadius, endAngle - startAngle, segments);
    const float step = (endAngle - startAngle) / float(n);
    for (int i = 0; i < n; i++) {
        const float t0 = (startAngle + step * i) * k_deg, t1 = (startAngle + step * (i + 1)) * k_deg;
        const Vector2 i0{c.x + std::cos(t0) * innerRadius, c.y + std::sin(t0) * innerRadius};
        const Vector2 i1{c.x + std::cos(t1) * innerRadius, c.y + std::sin(t1) * innerRadius};
        const Vector2 o0{c.x + std::cos(t0) * outerRadius, c.y + std::sin(t0) * outerRadius};
        const Vector2 o1{c.x + std::cos(t1) * outerRadius, c.y + std::sin(t1) * outerRadius};
        quad(i0, o0, o1, i1, color, color, color, color);
    }
}

void DrawRectangle(int posX, int posY, int width, int height, Color color) {
    rect(float(posX), float(posY), float(width), float(height), color);
}
void DrawRectangleV(Vector2 p, Vector2 size, Color color) { rect(p.x, p.y, size.x, size.y, color); }
void DrawRectangleRec(Rectangle r, Color color) { rect(r.x, r.y, r.width, r.height, color); }

void DrawRectanglePro(Rectangle r, Vector2 origin, float rotation, Color color) {
    if (rotation == 0) return rect(r.x - origin.x, r.y - origin.y, r.width, r.height, color);
    const float c = std::cos(rotation * k_deg), s = std::sin(rotation * k_deg);
    auto at = [&](float dx, float dy) {
        dx -= origin.x, dy -= origin.y;
        return Vector2{r.x + dx * c - dy * s, r.y + dx * s + dy * c};
    };
    quad(at(0, 0), at(0, r.height), at(r.width, r.height), at(r.width, 0), color, color, color, color);
}

void DrawRectangleGradientV(int posX, int posY, int width, int height, Color top, Color bottom) {
    DrawRectangleGradientEx({float(posX), float(posY), float(width), float(height)}, top, bottom, top, bottom);
}

void DrawRectangleGradientH(int posX, int posY, int width, int height, Color left, Color right) {
    DrawRectangleGradientEx({float(posX), float(posY), float(width), float(height)}, left, left, right, right);
}

void DrawRectangleGradientEx(Rectangle r, Color topLeft, Color bottomLeft, Color topRight, Color bottomRight) {
    if (r.width <= 0 || r.height <= 0) return;
    quad({r.x, r.y}, {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}, {r.x + r.width, r.y}, topLeft, bottomLeft,
         bottomRight, topRight);
}

// Outlines are four filled strips, so every edge pixel is covered exactly once.
void DrawRectangleLines(int posX, int posY, int width, int height, Color color) {
    DrawRectangleLinesEx({float(posX), float(posY), float(width), float(height)}, 1, color);
}

void DrawRectangleLinesEx(Rectangle r, float t, Color color) {
    if (r.width <= 0 || r.height <= 0 || t <= 0) return;
    if (t > r.width / 2 || t > r.height / 2) return rect(r.x, r.y, r.width, r.height, color);
    rect(r.x, r.y, r.width, t, color);
    rect(r.x, r.y + r.height - t, r.width, t, color);
    rect(r.x, r.y + t, t, r.height - 2 * t, color);
    rect(r.x + r.width - t, r.y + t, t, r.height - 2 * t, color);
}

void DrawRectangleRounded(Rectangle r, float roundness, int segments, Color color) {
    if (r.width <= 0 || r.height <= 0) return;
    const float rad = std::min(roundness, 1.0f) * std::min(r.width, r.height) / 2;
    if (roundness <= 0 || rad < 1) return rect(r.x, r.y, r.width, r.height, color);
    rect(r.x + rad, r.y, r.width - 2 * rad, r.height, color);
    rect(r.x, r.y + rad, rad, r.height - 2 * rad, color);
    rect(r.x + r.width - rad, r.y + rad, rad, r.height - 2 * rad, color);
    const int n = arc_segments(rad, 90, segments);
    fan({r.x + rad, r.y + rad}, rad, rad, 180, 270, n, color);
    fan({r.x + r.width - rad, r.y + rad}, rad, rad, 270, 360, n, color);
    fan({r.x + r.width - rad, r.y + r.height - rad}, rad, rad, 0, 90, n, color);
    fan({r.x + rad, r.y + r.height - rad}, rad, rad, 90, 180, n, color);
}

// The outline lies outside the rectangle, lineThick wide.
void DrawRectangleRoundedLinesEx(Rectangle r, float roundness, int segments, float t, Color color) {
    if (r.width <= 0 || r.height <= 0 || t <= 0) return;
    const float rad = std::max(0.0f, std::min(roundness, 1.0f)) * std::min(r.width, r.height) / 2;
    if (rad < 1) return DrawRectangleLinesEx({r.x - t, r.y - t, r.width + 2 * t, r.height + 2 * t}, t, color);
    rect(r.x + rad, r.y - t, r.width - 2 * rad, t, color);
    rect(r.x + rad, r.y + r.height, r.width - 2 * rad, t, color);
    rect(r.x - t, r.y + rad, t, r.height - 2 * rad, color);
    rect(r.x + r.width, r.y + rad, t, r.height - 2 * rad, color);
    const int n = arc_segments(rad + t, 90, segments);
    DrawRing({r.x + rad, r.y + rad}, rad, rad + t, 180, 270, n, color);
    DrawRing({r.x + r.width - rad, r.y + rad}, rad, rad + t, 270, 360, n, color);
    DrawRing({r.x + r.width - rad, r.y + r.height - rad}, rad, rad + t, 0, 90, n, color);
    DrawRing({r.x + rad, r.y + r.height - rad}, rad, rad + t, 90, 180, n, color);
}

void DrawTriangle(Vector2 v1, Vector2 v2, Vector2 v3, Color color) {
    rlSetTexture(0);
    rlBegin(RL_TRIANGLES);
    colour(color);
    rlVertex2f(v1.x, v1.y);
    rlVertex2f(v2.x, v2.y);
    rlVertex2f(v3.x, v3.y);
    rlEnd();
}

void DrawTriangleLines(Vector2 v1, Vector2 v2, Vector2 v3, Color color) {
    line(v1, v2, color);
    line(v2, v3, color);
    line(v3, v1, color);
}

void DrawPoly(Vector2 center, int sides, float radius, float rotation, Color color) {
    if (sides < 3) sides = 3;
    const float step = 360.0f / float(sides);
    for (int i = 0; i < sides; i++) {
        const float a0 = (rotation + step * i) * k_deg, a1 = (rotation + step * (i + 1)) * k_deg;
        DrawTriangle(center, {center.x + std::cos(a1) * radius, center.y + std::sin(a1) * radius},
                     {center.x + std::cos(a0) * radius, center.y + std::sin(a0) * radius}, color);
    }
}

void DrawPolyLines(Vector2 center, int sides, float radius, float rotation, Color color) {
    if (sides < 3) sides = 3;
    const float step = 360.0f / float(sides);
    for (int i = 0; i < sides; i++) {
        const float a0 = (rotation + step * i) * k_deg, a1 = (rotation + step * (i + 1)) * k_deg;
        line({center.x + std::cos(a0) * radius, center.y + std::sin(a0) * radius},
             {center.x + std::cos(a1) * radius, center.y + std::sin(a1) * radius}, color);
    }
}

bool CheckCollisionPointRec(Vector2 p, Rectangle r) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

bool CheckCollisionRecs(Rectangle a, Rectangle b) {
    return a.x < b.x + b.width && a.x + a.width > b.x && a.y < b.y + b.height && a.y + a.height > b.y;
}

Rectangle GetCollisionRec(Rectangle a, Rectangle b) {
    const float l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const float r = std::min(a.x + a.width, b.x + b.width), btm = std::min(a.y + a.height, b.y + b.height);
    if (r <= l || btm <= t) return Rectangle{0, 0, 0, 0};
    return Rectangle{l, t, r - l, btm - t};
}

// ---- textured quads ----

void DrawTexture(Texture2D texture, int posX, int posY, Color tint) {
    DrawTextureEx(texture, {float(posX), float(posY)}, 0, 1, tint);
}

void DrawTextureV(Texture2D texture, Vector2 position, Color tint) { DrawTextureEx(texture, position, 0, 1, tint); }

void DrawTextureEx(Texture2D texture, Vector2 position, float rotation, float scale, Color tint) {
    const Rectangle src{0, 0, float(texture.width), float(texture.height)};
    const Rectangle dst{position.x, position.y, texture.width * scale, texture.height * scale};
    DrawTexturePro(texture, src, dst, {0, 0}, rotation, tint);
}

void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {
    const Rectangle dst{position.x, position.y, std::fabs(source.width), std::fabs(source.height)};
    DrawTexturePro(texture, source, dst, {0, 0}, 0, tint);
}

void DrawTexturePro(Texture2D texture, Rectangle source, Rectangle dest, Vector2 origin, float rotation, Color tint) {
    if (texture.id == 0 || texture.width <= 0 || texture.height <= 0) return;
    bool flip_x = false, flip_y = false;
    if (source.width < 0) flip_x = true, source.width = -source.width;
    if (source.height < 0) flip_y = true, source.height = -source.height;
    if (dest.width < 0) dest.x -= dest.width, dest.width = -dest.width;
    if (dest.height < 0) dest.y -= dest.height, dest.height = -dest.height;
    const float w = float(texture.width), h = float(texture.height);
    float u0 = source.x / w, u1 = (source.x + source.width) / w;
    float v0 = source.y / h, v1 = (source.y + source.height) / h;
    if (flip_x) std::swap(u0, u1);
    if (flip_y) std::swap(v0, v1);
    Vector2 tl, bl, br, tr;
    if (rotation == 0) {
        const float x = dest.x - origin.x, y = dest.y - origin.y;
        tl = {x, y}, bl = {x, y + dest.height}, br = {x + dest.width, y + dest.height}, tr = {x + dest.width, y};
    } else {
        const float c = std::cos(rotation * k_deg), s = std::sin(rotation * k_deg);
        auto at = [&](float dx, float dy) {
            dx -= origin.x, dy -= origin.y;
            return Vector2{dest.x + dx * c - dy * s, dest.y + dx * s + dy * c};
        };
        tl = at(0, 0), bl = at(0, dest.height), br = at(dest.width, dest.height), tr = at(dest.width, 0);
    }
    rlSetTexture(texture.id);
    rlBegin(RL_QUADS);
    colour(tint);
    rlTexCoord2f(u0, v0), rlVertex2f(tl.x, tl.y);
    rlTexCoord2f(u0, v1), rlVertex2f(bl.x, bl.y);
    rlTexCoord2f(u1, v1), rlVertex2f(br.x, br.y);
    rlTexCoord2f(u1, v0), rlVertex2f(tr.x, tr.y);
    rlEnd();
    rlSetTexture(0);
    rlTexCoord2f(0, 0);
}

// ---- colours ----

Color Fade(Color color, float alpha) { return ColorAlpha(color, alpha); }

Color ColorAlpha(Color color, float alpha) {
    alpha = std::max(0.0f, std::min(1.0f, alpha));
    color.a = (unsigned char)(255.0f * alpha);
    return color;
}

int ColorToInt(Color c) { return int((unsigned(c.r) << 24) | (unsigned(c.g) << 16) | (unsigned(c.b) << 8) | c.a); }

Color GetColor(unsigned int v) {
    return Color{(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v};
}

Vector4 ColorNormalize(Color c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

bool ColorIsEqual(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
