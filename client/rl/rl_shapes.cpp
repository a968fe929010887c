// Shapes, textured quads and colour helpers, all as vertices of the batch.
#include <algorithm>
#include <cmath>

#include "client/rl/rl_internal.h"

namespace {

// Turns shapes, textures and splines into vertices for the rl batch, and holds the collision tests
// and colour arithmetic that go with them. Public drawing calls work out corners and hand them to
// a few helpers (quad, rect, line, fan, arc_lines), which select texture 0 and send a begin,
// colour, vertex, end sequence. Round forms are cut into straight pieces, with arc_segments
// choosing how many for arcs. Angles are in degrees from the right, growing clockwise because y
// points down. The collision and colour functions draw nothing.
constexpr float k_deg = float(M_PI) / 180.0f;

// The colour stays current for the vertices after it, so a plain shape sets it once and a gradient
// before each vertex.
void colour(Color c) { rlColor4ub(c.r, c.g, c.b, c.a); }

// Enough segments that a chord strays less than half a pixel from the arc.
int arc_segments(float radius, float degrees, int asked) {
    // Anything below 4, such as the 0 that whole circles pass, means that the count is worked out
    // from the radius.
    if (asked >= 4) return asked;
    // For a chord straying e from the arc, the cosine of half its angle is 1 - e/r; doubling gives
    // 2(1 - e/r)² - 1. With e 0.5 and radius 50 that is 0.9602, or about 0.283 radians a chord.
    // The radius is held at 0.5 or more so that the division is defined.
    const float th = std::acos(std::max(-1.0f, std::min(1.0f, 2 * (1 - 0.5f / std::max(radius, 0.5f)) * (1 - 0.5f / std::max(radius, 0.5f)) - 1)));
    // Counts a full circle, rounded up, then takes the arc's share: radius 50 gives 23 for the
    // circle and int(5.75) = 5 for a quarter. An angle of 0 would divide by zero, hence the test.
    int n = th > 0 ? int(std::ceil(2 * float(M_PI) / th) * std::fabs(degrees) / 360.0f) : 4;
    return std::max(n, 4);
}

// The corners must go round the edge, in either direction; swapping two neighbours would make the
// quad cross itself.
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
    // Sizes of zero or less draw nothing, so callers can pass the leftover strips of a shape
    // without testing them.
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

// The corners of a line thick pixels wide from a to b, in the order quad takes them; false for
// no line (no length or no width).
bool thick_line(Vector2 a, Vector2 b, float thick, Vector2 q[4]) {
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    // Two equal points have no direction, and the division by len below would fail.
    if (len <= 0 || thick <= 0) return false;
    // The line's direction turned a quarter and scaled to half the width. From (0,0) to (10,0)
    // with thick 4 it is (0,2), giving corners (0,2), (0,-2), (10,-2) and (10,2).
    const float nx = -dy / len * thick / 2, ny = dx / len * thick / 2;
    // The ends are cut square at a and b, with no caps, so thick segments that meet at an angle
    // are not joined at the outer corner.
    q[0] = {a.x + nx, a.y + ny}, q[1] = {a.x - nx, a.y - ny}, q[2] = {b.x - nx, b.y - ny}, q[3] = {b.x + nx, b.y + ny};
    return true;
}

// Triangle fan of an ellipse arc (angles in degrees, clockwise on screen).
void fan(Vector2 c, float rx, float ry, float a0, float a1, int segments, Color col) {
    if (rx <= 0 || ry <= 0) return;
    // Puts the angles in rising order, so a reversed pair draws the same arc with its triangles
    // turned the same way.
    if (a1 < a0) std::swap(a0, a1);
    // The larger radius sets the count, so the flatter parts of an ellipse get more segments than
    // they need.
    const int n = arc_segments(std::max(rx, ry), a1 - a0, segments);
    const float step = (a1 - a0) / float(n);
    rlSetTexture(0);
    rlBegin(RL_TRIANGLES);
    colour(col);
    for (int i = 0; i < n; i++) {
        // Both angles are computed from i instead of being added up. The end of one triangle and
        // the start of the next are the same value, and no crack opens between them.
        const float t0 = (a0 + step * i) * k_deg, t1 = (a0 + step * (i + 1)) * k_deg;
        rlVertex2f(c.x, c.y);
        // The later angle goes first, which makes the triangles turn counter-clockwise on screen,
        // as rect's corners do.
        rlVertex2f(c.x + std::cos(t1) * rx, c.y + std::sin(t1) * ry);
        rlVertex2f(c.x + std::cos(t0) * rx, c.y + std::sin(t0) * ry);
    }
    rlEnd();
}

// Draws the curve alone, one separate line per segment. The straight edges of an open sector or
// ring are up to the caller.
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

// A pixel is a filled square one unit wide: (3,4) covers the area from there to (4,5).
void DrawPixel(int posX, int posY, Color color) { rect(float(posX), float(posY), 1, 1, color); }
void DrawPixelV(Vector2 p, Color color) { rect(p.x, p.y, 1, 1, color); }

// Integer lines run through pixel centres, so a 1-pixel line covers whole pixels.
void DrawLine(int startPosX, int startPosY, int endPosX, int endPosY, Color color) {
    line({startPosX + 0.5f, startPosY + 0.5f}, {endPosX + 0.5f, endPosY + 0.5f}, color);
}

// Takes the points as they are, without the half pixel that DrawLine adds.
void DrawLineV(Vector2 startPos, Vector2 endPos, Color color) { line(startPos, endPos, color); }

void DrawLineEx(Vector2 a, Vector2 b, float thick, Color color) {
    Vector2 q[4];
    if (thick_line(a, b, thick, q)) quad(q[0], q[1], q[2], q[3], color, color, color, color);
}

// Long strips go to the batch a run of vertices at a time, not a call per vertex (a map's coasts
// and streets have tens of thousands); the vertices are those of one line or quad a segment.
// A 1-pixel strip goes whole, each point placed once.
constexpr int k_run = 240;

void DrawLineStrip(const Vector2 *points, int pointCount, Color color) {
    if (!points || pointCount < 2) return;
    rl_line_strip_2d(points, pointCount, color);
}

void DrawSplineLinear(const Vector2 *points, int pointCount, float thick, Color color) {
    if (!points || pointCount < 2) return;
    // Room for 40 segments of 6 vertices each. k_run must stay a multiple of 6: the buffer is
    // flushed only when n equals it exactly, and would otherwise be written past its end.
    Vector2 run[k_run];
    int n = 0;
    for (int i = 0; i + 1 < pointCount; i++) {
        Vector2 q[4];
        // Repeated points are passed over, and the strip goes on from the next pair.
        if (!thick_line(points[i], points[i + 1], thick, q)) continue;
        // The quad split along the diagonal from q[0] to q[2], because the run is sent as
        // triangles.
        const Vector2 tri[6] = {q[0], q[1], q[2], q[0], q[2], q[3]};
        for (const Vector2 &t : tri) run[n++] = t;
        if (n == k_run) rl_vertices_2d(RL_TRIANGLES, run, n, color), n = 0;
    }
    // Sends what is left over. n is 0 here when the last full run ended the strip or each segment
    // was skipped.
    rl_vertices_2d(RL_TRIANGLES, run, n, color);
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
    // A full turn has no open sides, so the two radii are left out. fabs lets the angles come in
    // either order.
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
    // Without a hole the inner corners would fall together in the centre, so plain triangles do
    // the job.
    if (innerRadius <= 0) return fan(c, outerRadius, outerRadius, startAngle, endAngle, segments, color);
    if (endAngle < startAngle) std::swap(startAngle, endAngle);
    // The count comes from the outer edge, where a chord strays furthest; the inner edge uses the
    // same angles so that the corners pair up.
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
    // Without rotation the corners are computed by adding alone, so whole pixel positions stay
    // exact.
    if (rotation == 0) return rect(r.x - origin.x, r.y - origin.y, r.width, r.height, color);
    const float c = std::cos(rotation * k_deg), s = std::sin(rotation * k_deg);
    // Places a corner relative to the pivot, turns it, then moves the pivot to (r.x, r.y). For
    // {100,50,20,10} with origin (10,5) turned 90 degrees, the top-left corner (-10,-5) becomes
    // (5,-10) and lands on (105,40).
    auto at = [&](float dx, float dy) {
        dx -= origin.x, dy -= origin.y;
        return Vector2{r.x + dx * c - dy * s, r.y + dx * s + dy * c};
    };
    quad(at(0, 0), at(0, r.height), at(r.width, r.height), at(r.width, 0), color, color, color, color);
}

void DrawRectangleGradientV(int posX, int posY, int width, int height, Color top, Color bottom) {
    // The Ex form takes its colours as top-left, bottom-left, top-right, bottom-right, so top and
    // bottom alternate.
    DrawRectangleGradientEx({float(posX), float(posY), float(width), float(height)}, top, bottom, top, bottom);
}

void DrawRectangleGradientH(int posX, int posY, int width, int height, Color left, Color right) {
    DrawRectangleGradientEx({float(posX), float(posY), float(width), float(height)}, left, left, right, right);
}

void DrawRectangleGradientEx(Rectangle r, Color topLeft, Color bottomLeft, Color topRight, Color bottomRight) {
    if (r.width <= 0 || r.height <= 0) return;
    // quad goes round the edge while the parameters go down each side, which is why bottomRight
    // comes before topRight here.
    quad({r.x, r.y}, {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}, {r.x + r.width, r.y}, topLeft, bottomLeft,
         bottomRight, topRight);
}

// Outlines are four filled strips, so every edge pixel is covered exactly once.
void DrawRectangleLines(int posX, int posY, int width, int height, Color color) {
    DrawRectangleLinesEx({float(posX), float(posY), float(width), float(height)}, 1, color);
}

void DrawRectangleLinesEx(Rectangle r, float t, Color color) {
    if (r.width <= 0 || r.height <= 0 || t <= 0) return;
    // Beyond half a side the strips would overlap and a translucent colour would be laid on twice,
    // so the rectangle is filled once.
    if (t > r.width / 2 || t > r.height / 2) return rect(r.x, r.y, r.width, r.height, color);
    rect(r.x, r.y, r.width, t, color);
    rect(r.x, r.y + r.height - t, r.width, t, color);
    // The sides leave out the corners already covered above and below. For a 10 x 8 rectangle with
    // t 1 they are 6 high and start 1 down. At exactly half the height they have no height, and
    // rect drops them.
    rect(r.x, r.y + t, t, r.height - 2 * t, color);
    rect(r.x + r.width - t, r.y + t, t, r.height - 2 * t, color);
}

void DrawRectangleRounded(Rectangle r, float roundness, int segments, Color color) {
    if (r.width <= 0 || r.height <= 0) return;
    // Roundness 1 gives half the shorter side. A 100 x 40 rectangle at 0.5 gets a radius of 10.
    const float rad = std::min(roundness, 1.0f) * std::min(r.width, r.height) / 2;
    if (roundness <= 0 || rad < 1) return rect(r.x, r.y, r.width, r.height, color);
    // A full-height middle and two shorter side strips leave just the four corner squares for the
    // fans. None of the pieces overlap, which a translucent colour would show.
    rect(r.x + rad, r.y, r.width - 2 * rad, r.height, color);
    rect(r.x, r.y + rad, rad, r.height - 2 * rad, color);
    rect(r.x + r.width - rad, r.y + rad, rad, r.height - 2 * rad, color);
    // Counted once for the four corners. It is at least 4, so fan takes it as given.
    const int n = arc_segments(rad, 90, segments);
    // With y pointing down, 180 is left and 270 is up, so this quarter is the top-left corner; the
    // others follow clockwise.
    fan({r.x + rad, r.y + rad}, rad, rad, 180, 270, n, color);
    fan({r.x + r.width - rad, r.y + rad}, rad, rad, 270, 360, n, color);
    fan({r.x + r.width - rad, r.y + r.height - rad}, rad, rad, 0, 90, n, color);
    fan({r.x + rad, r.y + r.height - rad}, rad, rad, 90, 180, n, color);
}

// The outline lies outside the rectangle, lineThick wide.
void DrawRectangleRoundedLinesEx(Rectangle r, float roundness, int segments, float t, Color color) {
    if (r.width <= 0 || r.height <= 0 || t <= 0) return;
    const float rad = std::max(0.0f, std::min(roundness, 1.0f)) * std::min(r.width, r.height) / 2;
    // The rectangle grows by t on each side first, because DrawRectangleLinesEx draws inwards from
    // its edge. The inner edge of the outline then falls on r itself.
    if (rad < 1) return DrawRectangleLinesEx({r.x - t, r.y - t, r.width + 2 * t, r.height + 2 * t}, t, color);
    // The four strips lie against the straight parts of the sides and stop where the corner arcs
    // begin.
    rect(r.x + rad, r.y - t, r.width - 2 * rad, t, color);
    rect(r.x + rad, r.y + r.height, r.width - 2 * rad, t, color);
    rect(r.x - t, r.y + rad, t, r.height - 2 * rad, color);
    rect(r.x + r.width, r.y + rad, t, r.height - 2 * rad, color);
    // The outer edge of the outline has radius rad + t, so that is the one to measure.
    const int n = arc_segments(rad + t, 90, segments);
    // Each ring runs from rad to rad + t, so its ends meet the strips at the same width.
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
    // Fewer than three corners enclose no area, so the count is raised and step never divides by
    // zero.
    if (sides < 3) sides = 3;
    const float step = 360.0f / float(sides);
    for (int i = 0; i < sides; i++) {
        // The first corner lies at the angle rotation, so a rotation of 0 puts a corner directly
        // right of the centre.
        const float a0 = (rotation + step * i) * k_deg, a1 = (rotation + step * (i + 1)) * k_deg;
        // Goes from the later angle to the earlier one, the same turn as fan.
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
    // The left and top edges belong to the rectangle and the right and bottom ones do not, so a
    // point on the border of two neighbours is in one of them only.
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

bool CheckCollisionRecs(Rectangle a, Rectangle b) {
    // The comparisons are strict: rectangles that merely share an edge do not collide.
    return a.x < b.x + b.width && a.x + a.width > b.x && a.y < b.y + b.height && a.y + a.height > b.y;
}

Rectangle GetCollisionRec(Rectangle a, Rectangle b) {
    // The overlap runs from the larger start to the smaller end. {0,0,10,10} and {6,4,10,10} give
    // l 6, t 4, r 10 and btm 10, so {6,4,4,6}.
    const float l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const float r = std::min(a.x + a.width, b.x + b.width), btm = std::min(a.y + a.height, b.y + b.height);
    // Touching or separate rectangles give an empty one instead of a negative size.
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
    // With the origin at (0,0) the turn is about the texture's top-left corner, which stays at
    // position.
    DrawTexturePro(texture, src, dst, {0, 0}, rotation, tint);
}

void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {
    // A negative source size means mirroring, which DrawTexturePro reads from source; the drawn
    // size has to be positive all the same.
    const Rectangle dst{position.x, position.y, std::fabs(source.width), std::fabs(source.height)};
    DrawTexturePro(texture, source, dst, {0, 0}, 0, tint);
}

void DrawTexturePro(Texture2D texture, Rectangle source, Rectangle dest, Vector2 origin, float rotation, Color tint) {
    // Besides a missing texture this keeps out sizes of 0, which would divide the texture
    // coordinates by zero.
    if (texture.id == 0 || texture.width <= 0 || texture.height <= 0) return;
    bool flip_x = false, flip_y = false;
    // The sign only asks for mirroring, and the region still starts at source.x. For a texture 64
    // wide, x 16 and width -32 give u from 0.25 to 0.75, swapped further down.
    if (source.width < 0) flip_x = true, source.width = -source.width;
    if (source.height < 0) flip_y = true, source.height = -source.height;
    if (dest.width < 0) dest.x -= dest.width, dest.width = -dest.width;
    if (dest.height < 0) dest.y -= dest.height, dest.height = -dest.height;
    const float w = float(texture.width), h = float(texture.height);
    // Pixels of the texture become fractions of its size, as GL expects.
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
        // The same turn about origin as in DrawRectanglePro, so a texture and a rectangle given
        // the same values cover the same area.
        auto at = [&](float dx, float dy) {
            dx -= origin.x, dy -= origin.y;
            return Vector2{dest.x + dx * c - dy * s, dest.y + dx * s + dy * c};
        };
        tl = at(0, 0), bl = at(0, dest.height), br = at(dest.width, dest.height), tr = at(dest.width, 0);
    }
    rlSetTexture(texture.id);
    rlBegin(RL_QUADS);
    colour(tint);
    // A vertex takes the texture coordinate current at that moment, so each coordinate has to be
    // set before its vertex.
    rlTexCoord2f(u0, v0), rlVertex2f(tl.x, tl.y);
    rlTexCoord2f(u0, v1), rlVertex2f(bl.x, bl.y);
    rlTexCoord2f(u1, v1), rlVertex2f(br.x, br.y);
    rlTexCoord2f(u1, v0), rlVertex2f(tr.x, tr.y);
    rlEnd();
    // Texture and coordinate go back to their plain values, so that shapes drawn next do not pick
    // up this texture's state.
    rlSetTexture(0);
    rlTexCoord2f(0, 0);
}

// ---- colours ----

Color Fade(Color color, float alpha) { return ColorAlpha(color, alpha); }

Color ColorAlpha(Color color, float alpha) {
    // Converting a float outside the range of unsigned char is undefined, so alpha is clamped
    // first.
    alpha = std::max(0.0f, std::min(1.0f, alpha));
    // Cuts the fraction off: 0.5 gives 127, not 128.
    color.a = (unsigned char)(255.0f * alpha);
    return color;
}

// Red takes the highest byte and alpha the lowest. The channels are made unsigned first, as
// shifting 128 or more by 24 does not fit an int. Opaque red is 0xFF0000FF, which comes out as a
// negative number.
int ColorToInt(Color c) { return int((unsigned(c.r) << 24) | (unsigned(c.g) << 16) | (unsigned(c.b) << 8) | c.a); }

// Undoes ColorToInt; each cast keeps only the lowest byte of the shifted value.
Color GetColor(unsigned int v) {
    return Color{(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v};
}

Vector4 ColorNormalize(Color c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

bool ColorIsEqual(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// ---- more shapes ----

void DrawTriangleGradient(Vector2 v1, Vector2 v2, Vector2 v3, Color c1, Color c2, Color c3) {
    rlSetTexture(0);
    rlBegin(RL_TRIANGLES);
    // Each corner has its own colour, and GL blends between them across the triangle.
    colour(c1), rlVertex2f(v1.x, v1.y);
    colour(c2), rlVertex2f(v2.x, v2.y);
    colour(c3), rlVertex2f(v3.x, v3.y);
    rlEnd();
}

void DrawTriangleLinesEx(Vector2 v1, Vector2 v2, Vector2 v3, float lineThick, Color color) {
    DrawLineEx(v1, v2, lineThick, color);
    DrawLineEx(v2, v3, lineThick, color);
    DrawLineEx(v3, v1, lineThick, color);
}

void DrawTriangleFan(const Vector2 *points, int pointCount, Color color) {
    if (!points || pointCount < 3) return;
    // points[0] is a corner of each triangle, so n points give n - 2 of them. The outline has to
    // be visible from that point for the fill to match it.
    for (int i = 1; i + 1 < pointCount; i++) DrawTriangle(points[0], points[i], points[i + 1], color);
}

void DrawTriangleStrip(const Vector2 *points, int pointCount, Color color) {
    if (!points || pointCount < 3) return;
    for (int i = 2; i < pointCount; i++) {
        // Consecutive triangles of a strip turn in opposite directions. Changing the order for odd
        // i evens this out: i 2 draws points 2, 0, 1 and i 3 draws 3, 2, 1.
        if (i % 2 == 0) DrawTriangle(points[i], points[i - 2], points[i - 1], color);
        else DrawTriangle(points[i], points[i - 1], points[i - 2], color);
    }
}

void DrawPolyLinesEx(Vector2 center, int sides, float radius, float rotation, float lineThick, Color color) {
    if (sides < 3) sides = 3;
    const float step = 360.0f / float(sides);
    for (int i = 0; i < sides; i++) {
        const float a0 = (rotation + step * i) * k_deg, a1 = (rotation + step * (i + 1)) * k_deg;
        // The thickness is centred on the edge, so half of it lies outside the polygon.
        DrawLineEx({center.x + std::cos(a0) * radius, center.y + std::sin(a0) * radius},
                   {center.x + std::cos(a1) * radius, center.y + std::sin(a1) * radius}, lineThick, color);
    }
}

void DrawCircleGradient(int centerX, int centerY, float radius, Color inner, Color outer) {
    if (radius <= 0) return;
    const Vector2 c{float(centerX), float(centerY)};
    const int n = arc_segments(radius, 360, 0);
    rlSetTexture(0);
    rlBegin(RL_TRIANGLES);
    for (int i = 0; i < n; i++) {
        const float t0 = 360.0f * i / n * k_deg, t1 = 360.0f * (i + 1) / n * k_deg;
        // The centre's colour has to be set again for each triangle, since the previous one ended
        // with the outer colour.
        colour(inner), rlVertex2f(c.x, c.y);
        colour(outer), rlVertex2f(c.x + std::cos(t1) * radius, c.y + std::sin(t1) * radius);
        colour(outer), rlVertex2f(c.x + std::cos(t0) * radius, c.y + std::sin(t0) * radius);
    }
    rlEnd();
}

void DrawCircleLinesEx(Vector2 center, float radius, float lineThick, Color color) {
    // The line grows inwards from radius. Once it is as thick as the radius, the inner edge is 0
    // and the whole disc is filled.
    DrawRing(center, std::max(0.0f, radius - lineThick), radius, 0, 360, 0, color);
}

void DrawCircleSectorLinesEx(Vector2 center, float radius, float startAngle, float endAngle, int segments,
                             float lineThick, Color color) {
    // A sector is a ring without a hole: at inner radius 0 no inner arc is drawn and the two sides
    // start at the centre.
    DrawRingLinesEx(center, 0, radius, startAngle, endAngle, segments, lineThick, color);
}

void DrawEllipseV(Vector2 center, float radiusH, float radiusV, Color color) {
    fan(center, radiusH, radiusV, 0, 360, 0, color);
}

void DrawEllipseLinesV(Vector2 center, float radiusH, float radiusV, Color color) {
    arc_lines(center, radiusH, radiusV, 0, 360, 0, color);
}

void DrawEllipseLinesEx(Vector2 c, float radiusH, float radiusV, float lineThick, Color color) {
    if (radiusH <= 0 || radiusV <= 0 || lineThick <= 0) return;
    // Both half-axes lose the same thickness and stop at 0. When both reach 0, the quads narrow to
    // triangles at the centre.
    const float ih = std::max(0.0f, radiusH - lineThick), iv = std::max(0.0f, radiusV - lineThick);
    const int n = arc_segments(std::max(radiusH, radiusV), 360, 0);
    for (int i = 0; i < n; i++) {
        const float t0 = 360.0f * i / n * k_deg, t1 = 360.0f * (i + 1) / n * k_deg;
        const Vector2 o0{c.x + std::cos(t0) * radiusH, c.y + std::sin(t0) * radiusV};
        const Vector2 o1{c.x + std::cos(t1) * radiusH, c.y + std::sin(t1) * radiusV};
        const Vector2 i0{c.x + std::cos(t0) * ih, c.y + std::sin(t0) * iv};
        const Vector2 i1{c.x + std::cos(t1) * ih, c.y + std::sin(t1) * iv};
        quad(i0, o0, o1, i1, color, color, color, color);
    }
}

void DrawRingLines(Vector2 c, float innerRadius, float outerRadius, float startAngle, float endAngle, int segments,
                   Color color) {
    if (innerRadius > outerRadius) std::swap(innerRadius, outerRadius);
    arc_lines(c, outerRadius, outerRadius, startAngle, endAngle, segments, color);
    // An inner radius of 0 is a single point and has no arc to draw.
    if (innerRadius > 0) arc_lines(c, innerRadius, innerRadius, startAngle, endAngle, segments, color);
    // Less than a full turn leaves the ring open, so a line from the inner to the outer edge
    // closes each end.
    if (std::fabs(endAngle - startAngle) < 360) {
        for (float a : {startAngle, endAngle})
            line({c.x + std::cos(a * k_deg) * innerRadius, c.y + std::sin(a * k_deg) * innerRadius},
                 {c.x + std::cos(a * k_deg) * outerRadius, c.y + std::sin(a * k_deg) * outerRadius}, color);
    }
}

void DrawRingLinesEx(Vector2 c, float innerRadius, float outerRadius, float startAngle, float endAngle, int segments,
                     float lineThick, Color color) {
    if (lineThick <= 0) return;
    if (innerRadius > outerRadius) std::swap(innerRadius, outerRadius);
    // The outer band grows inwards and the inner one outwards, so the curved outlines stay between
    // the two radii.
    DrawRing(c, std::max(0.0f, outerRadius - lineThick), outerRadius, startAngle, endAngle, segments, color);
    if (innerRadius > 0) DrawRing(c, innerRadius, innerRadius + lineThick, startAngle, endAngle, segments, color);
    if (std::fabs(endAngle - startAngle) < 360) {
        // The closing lines are centred on the ends of the ring, so half their thickness reaches
        // past the angles given.
        for (float a : {startAngle, endAngle})
            DrawLineEx({c.x + std::cos(a * k_deg) * innerRadius, c.y + std::sin(a * k_deg) * innerRadius},
                       {c.x + std::cos(a * k_deg) * outerRadius, c.y + std::sin(a * k_deg) * outerRadius}, lineThick,
                       color);
    }
}

void DrawRectangleRoundedLines(Rectangle rec, float roundness, int segments, Color color) {
    DrawRectangleRoundedLinesEx(rec, roundness, segments, 1, color);
}

void DrawLineDashed(Vector2 a, Vector2 b, int dashSize, int spaceSize, Color color) {
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    // A dash size of at least 1 also keeps period above 0; with a period of 0 the loop would never
    // move on.
    if (len <= 0 || dashSize <= 0) return;
    // A negative space counts as none, which draws the dashes end to end.
    const float ux = dx / len, uy = dy / len, period = float(dashSize + std::max(0, spaceSize));
    for (float at = 0; at < len; at += period) {
        const float end = std::min(len, at + float(dashSize));
        line({a.x + ux * at, a.y + uy * at}, {a.x + ux * end, a.y + uy * end}, color);
    }
}

namespace {

// The number of chords in one curve, whatever its length on screen.
constexpr int k_spline_steps = 24;

// A curve given by a point function of t, drawn as thick segments.
template <typename F> void curve(F at, float thick, Color color) {
    // Each point is the end of one segment and the start of the next, so at is called once per
    // point, 25 times in all.
    Vector2 prev = at(0.0f);
    for (int i = 1; i <= k_spline_steps; i++) {
        const Vector2 p = at(float(i) / k_spline_steps);
        DrawLineEx(prev, p, thick, color);
        prev = p;
    }
}

}  // namespace

// t is not clamped here or in the other point functions; values outside 0 to 1 go on beyond the
// ends.
Vector2 GetSplinePointLinear(Vector2 a, Vector2 b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

Vector2 GetSplinePointBasis(Vector2 p1, Vector2 p2, Vector2 p3, Vector2 p4, float t) {
    const float t2 = t * t, t3 = t2 * t;
    // The weights of a uniform cubic B-spline, which add up to 1. At t 0 they are 1/6, 4/6, 1/6
    // and 0, so the curve passes near p2 and not through it.
    const float b0 = (-t3 + 3 * t2 - 3 * t + 1) / 6, b1 = (3 * t3 - 6 * t2 + 4) / 6, b2 = (-3 * t3 + 3 * t2 + 3 * t + 1) / 6,
                b3 = t3 / 6;
    return {b0 * p1.x + b1 * p2.x + b2 * p3.x + b3 * p4.x, b0 * p1.y + b1 * p2.y + b2 * p3.y + b3 * p4.y};
}

Vector2 GetSplinePointCatmullRom(Vector2 p1, Vector2 p2, Vector2 p3, Vector2 p4, float t) {
    const float t2 = t * t, t3 = t2 * t;
    auto f = [&](float a, float b, float c, float d) {
        // Passes through the middle points: at t 0 the sum is b and at t 1 it is c. The outer two
        // only set the direction there.
        return 0.5f * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (-a + 3 * b - 3 * c + d) * t3);
    };
    return {f(p1.x, p2.x, p3.x, p4.x), f(p1.y, p2.y, p3.y, p4.y)};
}

Vector2 GetSplinePointBezierQuadratic(Vector2 p1, Vector2 c2, Vector2 p3, float t) {
    const float u = 1 - t;
    // The control point pulls the curve without lying on it: at t 0.5 the weights are 1/4, 1/2 and
    // 1/4.
    return {u * u * p1.x + 2 * u * t * c2.x + t * t * p3.x, u * u * p1.y + 2 * u * t * c2.y + t * t * p3.y};
}

Vector2 GetSplinePointBezierCubic(Vector2 p1, Vector2 c2, Vector2 c3, Vector2 p4, float t) {
    // The four weights add up to 1, for instance 1/8, 3/8, 3/8 and 1/8 at t 0.5, so the curve
    // starts at p1 and ends at p4.
    const float u = 1 - t, a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p1.x + b * c2.x + c * c3.x + d * p4.x, a * p1.y + b * c2.y + c * c3.y + d * p4.y};
}

void DrawSplineSegmentLinear(Vector2 p1, Vector2 p2, float thick, Color color) { DrawLineEx(p1, p2, thick, color); }

void DrawSplineSegmentBasis(Vector2 p1, Vector2 p2, Vector2 p3, Vector2 p4, float thick, Color color) {
    curve([&](float t) { return GetSplinePointBasis(p1, p2, p3, p4, t); }, thick, color);
}

void DrawSplineSegmentCatmullRom(Vector2 p1, Vector2 p2, Vector2 p3, Vector2 p4, float thick, Color color) {
    curve([&](float t) { return GetSplinePointCatmullRom(p1, p2, p3, p4, t); }, thick, color);
}

void DrawSplineSegmentBezierQuadratic(Vector2 p1, Vector2 c2, Vector2 p3, float thick, Color color) {
    curve([&](float t) { return GetSplinePointBezierQuadratic(p1, c2, p3, t); }, thick, color);
}

void DrawSplineSegmentBezierCubic(Vector2 p1, Vector2 c2, Vector2 c3, Vector2 p4, float thick, Color color) {
    curve([&](float t) { return GetSplinePointBezierCubic(p1, c2, c3, p4, t); }, thick, color);
}

void DrawSplineBasis(const Vector2 *p, int n, float thick, Color color) {
    // The window of four points moves on by one, so 6 points give 3 segments. Fewer than four
    // points, or none, draw nothing.
    for (int i = 0; p && i + 3 < n; i++) DrawSplineSegmentBasis(p[i], p[i + 1], p[i + 2], p[i + 3], thick, color);
}

void DrawSplineCatmullRom(const Vector2 *p, int n, float thick, Color color) {
    // Neighbouring windows share their middle points and so join. The very first and last points
    // only steer, and the curve does not reach them.
    for (int i = 0; p && i + 3 < n; i++) DrawSplineSegmentCatmullRom(p[i], p[i + 1], p[i + 2], p[i + 3], thick, color);
}

void DrawSplineBezierQuadratic(const Vector2 *p, int n, float thick, Color color) {
    // Moves by two because the end of one segment starts the next: 5 points are end, control, end,
    // control, end and give 2 segments. A point left over is ignored.
    for (int i = 0; p && i + 2 < n; i += 2) DrawSplineSegmentBezierQuadratic(p[i], p[i + 1], p[i + 2], thick, color);
}

void DrawSplineBezierCubic(const Vector2 *p, int n, float thick, Color color) {
    // Two controls lie between the ends, so it moves by three, and 7 points give 2 segments.
    for (int i = 0; p && i + 3 < n; i += 3) DrawSplineSegmentBezierCubic(p[i], p[i + 1], p[i + 2], p[i + 3], thick, color);
}

// An S-curve: a cubic ease in and out along x.
void DrawLineBezier(Vector2 a, Vector2 b, float thick, Color color) {
    curve(
        [&](float t) {
            // The slope of e is 0 at both ends, so the line leaves a and reaches b level. At t
            // 0.25 it has risen by 0.15625 while x has gone a quarter of the way.
            const float e = t * t * (3 - 2 * t);
            return Vector2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * e};
        },
        thick, color);
}

// ---- more collisions ----

bool CheckCollisionCircles(Vector2 c1, float r1, Vector2 c2, float r2) {
    const float dx = c2.x - c1.x, dy = c2.y - c1.y;
    // Comparing squares avoids the square root. Circles that just touch count as colliding.
    return dx * dx + dy * dy <= (r1 + r2) * (r1 + r2);
}

bool CheckCollisionCircleRec(Vector2 c, float radius, Rectangle r) {
    // Clamping the centre to the rectangle gives its nearest point, which is the centre itself
    // when it lies inside. A centre at (13,5) beside {0,0,10,10} gives (10,5), so a radius of 3 is
    // enough to touch.
    const float nx = std::max(r.x, std::min(c.x, r.x + r.width)), ny = std::max(r.y, std::min(c.y, r.y + r.height));
    const float dx = c.x - nx, dy = c.y - ny;
    return dx * dx + dy * dy <= radius * radius;
}

namespace {

// The squared distance from p to the segment a .. b.
float seg_dist2(Vector2 p, Vector2 a, Vector2 b) {
    const float dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // t is how far along the segment p projects, from 0 at a to 1 at b. A segment without length
    // uses a alone instead of dividing by zero.
    float t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    // Past an end the nearest point is that end. For p (12,5) and a segment from (0,0) to (10,0),
    // t goes from 1.2 to 1 and the result is 4 + 25 = 29.
    t = std::max(0.0f, std::min(1.0f, t));
    const float x = a.x + t * dx - p.x, y = a.y + t * dy - p.y;
    return x * x + y * y;
}

}  // namespace

bool CheckCollisionCircleLine(Vector2 c, float radius, Vector2 p1, Vector2 p2) {
    return seg_dist2(c, p1, p2) <= radius * radius;
}

// The point is a circle of radius 0, so a point exactly on the rim counts.
bool CheckCollisionPointCircle(Vector2 p, Vector2 c, float radius) { return CheckCollisionCircles(p, 0, c, radius); }

bool CheckCollisionPointTriangle(Vector2 p, Vector2 a, Vector2 b, Vector2 c) {
    // The sign of each value tells on which side of one edge p lies.
    const float d1 = (p.x - b.x) * (a.y - b.y) - (a.x - b.x) * (p.y - b.y);
    const float d2 = (p.x - c.x) * (b.y - c.y) - (b.x - c.x) * (p.y - c.y);
    const float d3 = (p.x - a.x) * (c.y - a.y) - (c.x - a.x) * (p.y - a.y);
    // Inside, p is on the same side of the three edges, whichever way the corners turn. A value of
    // 0 means on an edge's line and counts for neither sign, so border points are inside.
    const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

bool CheckCollisionPointLine(Vector2 p, Vector2 p1, Vector2 p2, int threshold) {
    // Converted to float before multiplying, so a large threshold cannot overflow an int.
    return seg_dist2(p, p1, p2) <= float(threshold) * float(threshold);
}

bool CheckCollisionPointPoly(Vector2 p, const Vector2 *pts, int n) {
    if (!pts || n < 3) return false;
    bool inside = false;
    // j follows one behind i and starts at the last point, which adds the edge that closes the
    // polygon.
    for (int i = 0, j = n - 1; i < n; j = i++) {
        // Counts the edges that a ray to the right of p crosses; an odd number means inside. Only
        // edges with one end above p.y and one not above it count, so a corner is not counted
        // twice and a level edge never divides by zero.
        if ((pts[i].y > p.y) != (pts[j].y > p.y) &&
            p.x < (pts[j].x - pts[i].x) * (p.y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
            inside = !inside;
    }
    return inside;
}

// ---- the nine-patch ----

void DrawTextureNPatch(Texture2D texture, NPatchInfo n, Rectangle dest, Vector2 origin, float rotation, Color tint) {
    if (texture.id == 0 || dest.width <= 0 || dest.height <= 0) return;
    const Rectangle s = n.source;
    float left = float(n.left), top = float(n.top), right = float(n.right), bottom = float(n.bottom);
    // A three-patch has borders in one direction only; with the others at 0, the nine cells below
    // come down to three.
    if (n.layout == NPATCH_THREE_PATCH_VERTICAL) left = right = 0;
    if (n.layout == NPATCH_THREE_PATCH_HORIZONTAL) top = bottom = 0;
    // Borders larger than the destination shrink to fit it.
    if (left + right > dest.width) {
        // Both borders shrink by the same factor. Left 30 and right 10 in a width of 20 become 15
        // and 5, and the middle column is left empty.
        const float k = dest.width / (left + right);
        left *= k, right *= k;
    }
    if (top + bottom > dest.height) {
        const float k = dest.height / (top + bottom);
        top *= k, bottom *= k;
    }
    // The source cuts use the borders of n, not the shrunk ones, so a whole border is squeezed
    // into the smaller space and not cropped.
    const float sx[4] = {s.x, s.x + float(n.layout == NPATCH_THREE_PATCH_VERTICAL ? 0 : n.left),
                         s.x + s.width - float(n.layout == NPATCH_THREE_PATCH_VERTICAL ? 0 : n.right), s.x + s.width};
    const float sy[4] = {s.y, s.y + float(n.layout == NPATCH_THREE_PATCH_HORIZONTAL ? 0 : n.top),
                         s.y + s.height - float(n.layout == NPATCH_THREE_PATCH_HORIZONTAL ? 0 : n.bottom),
                         s.y + s.height};
    // Measured from the corner of dest, since the matrix below supplies the position.
    const float dx[4] = {0, left, dest.width - right, dest.width};
    const float dy[4] = {0, top, dest.height - bottom, dest.height};
    rlPushMatrix();
    // A vertex meets these in reverse: it is shifted by the origin, turned, then moved to dest.
    // One matrix turns the cells together, and each is drawn unrotated within it.
    rlTranslatef(dest.x, dest.y, 0);
    rlRotatef(rotation, 0, 0, 1);
    rlTranslatef(-origin.x, -origin.y, 0);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            const Rectangle src{sx[c], sy[r], sx[c + 1] - sx[c], sy[r + 1] - sy[r]};
            const Rectangle dst{dx[c], dy[r], dx[c + 1] - dx[c], dy[r + 1] - dy[r]};
            // Empty cells are left out. A negative size, when the source borders overlap, has to
            // be stopped here because DrawTexturePro would read it as mirroring.
            if (src.width > 0 && src.height > 0 && dst.width > 0 && dst.height > 0)
                DrawTexturePro(texture, src, dst, {0, 0}, 0, tint);
        }
    // Pairs with the push above; without it, later drawing would keep this position and rotation.
    rlPopMatrix();
}

// ---- more colours ----

Color ColorFromNormalized(Vector4 n) {
    // Adds a half to round to the nearest value: 0.5 gives 128 here, where ColorAlpha gives 127.
    auto c = [](float v) { return (unsigned char)(std::max(0.0f, std::min(1.0f, v)) * 255.0f + 0.5f); };
    return Color{c(n.x), c(n.y), c(n.z), c(n.w)};
}

Vector3 ColorToHSV(Color color) {
    const float r = color.r / 255.0f, g = color.g / 255.0f, b = color.b / 255.0f;
    const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b)), d = mx - mn;
    // Black has no brightest channel to divide by, so its saturation is set to 0.
    Vector3 hsv{0, mx > 0 ? d / mx : 0, mx};
    // A grey has equal channels and no hue; it stays at 0 and the division by d is avoided.
    if (d > 0) {
        // The brightest channel picks the third of the colour circle and the other two the place
        // in it. Pure green gives 60 * (0 + 2) = 120.
        if (mx == r) hsv.x = 60 * std::fmod((g - b) / d, 6.0f);
        else if (mx == g) hsv.x = 60 * ((b - r) / d + 2);
        else hsv.x = 60 * ((r - g) / d + 4);
        // fmod keeps the sign, so hues between magenta and red come out negative. Magenta itself
        // gives -60, which becomes 300.
        if (hsv.x < 0) hsv.x += 360;
    }
    return hsv;
}

Color ColorFromHSV(float hue, float saturation, float value) {
    // The offsets 5, 3 and 1 are places on a circle of six for red, green and blue, and t is how
    // much of the colour each loses. At hue 120, full saturation and value, they give t 1, 0 and
    // 1, so only green stays at 255. Saturation and value are not clamped and must lie in 0 to 1.
    auto k = [&](float n) {
        const float kk = std::fmod(n + hue / 60.0f, 6.0f);
        const float t = std::max(0.0f, std::min(std::min(kk, 4 - kk), 1.0f));
        return (unsigned char)((value - value * saturation * t) * 255.0f);
    };
    return Color{k(5), k(3), k(1), 255};
}

Color ColorTint(Color c, Color t) {
    // The products are made as int, so they cannot overflow a byte. White leaves a channel as it
    // was, and 200 tinted with 128 gives 100.
    return Color{(unsigned char)(c.r * t.r / 255), (unsigned char)(c.g * t.g / 255), (unsigned char)(c.b * t.b / 255),
                 (unsigned char)(c.a * t.a / 255)};
}

Color ColorBrightness(Color c, float f) {
    f = std::max(-1.0f, std::min(1.0f, f));
    auto ch = [&](unsigned char v) {
        // Below 0 the channel scales towards black and above 0 it moves towards white: 200 becomes
        // 100 at -0.5 and 227 at 0.5. Alpha is left alone.
        const float x = f < 0 ? v * (1 + f) : v + (255 - v) * f;
        return (unsigned char)x;
    };
    return Color{ch(c.r), ch(c.g), ch(c.b), c.a};
}

Color ColorContrast(Color c, float contrast) {
    contrast = std::max(-1.0f, std::min(1.0f, contrast));
    // Runs from 0 at -1 to 4 at 1, and is 1 at contrast 0, where distances from the middle stay
    // the same.
    const float k = (1 + contrast) * (1 + contrast);
    auto ch = [&](unsigned char v) {
        // Stretches the distance from middle grey. At k 0 each channel becomes 127; at k 4 a value
        // of 255 would reach 637.5, which is why the result is clamped.
        const float x = ((v / 255.0f - 0.5f) * k + 0.5f) * 255.0f;
        return (unsigned char)std::max(0.0f, std::min(255.0f, x));
    };
    return Color{ch(c.r), ch(c.g), ch(c.b), c.a};
}

Color ColorAlphaBlend(Color dst, Color src, Color tint) {
    src = ColorTint(src, tint);
    // src lies over dst, so dst counts only as far as src lets it through. oa is the opacity of
    // the two together.
    const float sa = src.a / 255.0f, da = dst.a / 255.0f, oa = sa + da * (1 - sa);
    // With both fully transparent there is no colour to weigh, and dividing by oa would fail.
    if (oa <= 0) return Color{0, 0, 0, 0};
    // Each colour counts by its share of the opacity, and the sum is divided by oa because colours
    // are stored unmultiplied. Red at alpha 128 over opaque black gives a red of 128 and alpha
    // 255.
    auto ch = [&](unsigned char s, unsigned char d) { return (unsigned char)((s * sa + d * da * (1 - sa)) / oa + 0.5f); };
    return Color{ch(src.r, dst.r), ch(src.g, dst.g), ch(src.b, dst.b), (unsigned char)(oa * 255.0f + 0.5f)};
}

Color ColorLerp(Color a, Color b, float f) {
    f = std::max(0.0f, std::min(1.0f, f));
    // The difference is an int and may be negative: from 100 to 50 at 0.5 gives 75.
    auto ch = [&](unsigned char x, unsigned char y) { return (unsigned char)(x + (y - x) * f); };
    return Color{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

bool CheckCollisionLines(Vector2 a1, Vector2 a2, Vector2 b1, Vector2 b2, Vector2 *at) {
    // The cross product of the two directions, close to 0 when the lines are parallel. Lines on
    // top of each other are parallel too and give false.
    const float div = (b2.y - b1.y) * (a2.x - a1.x) - (b2.x - b1.x) * (a2.y - a1.y);
    if (std::fabs(div) < 1e-9f) return false;
    // x and y are where the two endless lines meet; whether that lies on both segments is tested
    // afterwards.
    const float x = ((b1.x - b2.x) * (a1.x * a2.y - a1.y * a2.x) - (a1.x - a2.x) * (b1.x * b2.y - b1.y * b2.x)) / div;
    const float y = ((b1.y - b2.y) * (a1.x * a2.y - a1.y * a2.x) - (a1.y - a2.y) * (b1.x * b2.y - b1.y * b2.x)) / div;
    // The small margin takes up rounding. A level or upright segment has a range of no width in
    // one axis, which the computed point could otherwise miss by a hair.
    auto within = [](float v, float p, float q) { return v >= std::fmin(p, q) - 1e-4f && v <= std::fmax(p, q) + 1e-4f; };
    if (!within(x, a1.x, a2.x) || !within(y, a1.y, a2.y) || !within(x, b1.x, b2.x) || !within(y, b1.y, b2.y)) return false;
    // Written only when the segments meet, so the caller's value is untouched on false. at may be
    // null when only the answer is wanted.
    if (at) *at = Vector2{x, y};
    return true;
}
