// Shapes in space, billboards, meshes and models drawn, screen and world, and collisions in space.
// Everything goes through the batch as triangles or lines in the current 3-D camera's space.
#include <algorithm>
#include <cmath>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_internal.h"
#include "client/rl/rl_math.h"

namespace {

// Lower bound for cylinder sides and sphere slices: fewer than three points on a ring enclose no
// area. A request for 0 becomes 3, which also keeps the angle divisions away from zero.
constexpr int k_min_sides = 3;

void col3(Color c) { rlColor4ub(c.r, c.g, c.b, c.a); }
void vert3(Vector3 v) { rlVertex3f(v.x, v.y, v.z); }

// Opens and closes its own primitive, so it must not be called between another rlBegin and rlEnd.
// Texture 0 is set first so that the colour is drawn flat, and the corner order is passed on
// unchanged, which leaves the winding to the caller.
void tri3(Vector3 a, Vector3 b, Vector3 c, Color color) {
    rlSetTexture(0);
    rlBegin(RL_TRIANGLES);
    col3(color);
    vert3(a), vert3(b), vert3(c);
    rlEnd();
}

void seg3(Vector3 a, Vector3 b, Color color) {
    rlSetTexture(0);
    rlBegin(RL_LINES);
    col3(color);
    vert3(a), vert3(b);
    rlEnd();
}

// The point of a sphere of radius r at ring ring of rings (pole to pole) and slice slice of slices.
Vector3 sphere_at(float r, int ring, int rings, int slice, int slices) {
    // Latitude runs from -90 degrees at ring 0 to +90 at ring == rings, with y as the pole axis.
    // For r = 1, ring 1 of 2 lies on the equator, where slice 0 is (0, 0, 1) and slice 1 of 4 is
    // (1, 0, 0).
    const float lat = RL_PI * float(ring) / float(rings) - RL_PI / 2, lon = 2 * RL_PI * float(slice) / float(slices);
    return {r * std::cos(lat) * std::sin(lon), r * std::sin(lat), r * std::cos(lat) * std::cos(lon)};
}

// Two unit vectors at right angles to each other and to the axis a.
void basis_of(Vector3 a, Vector3 *u, Vector3 *v) {
    *u = Vector3Normalize(Vector3Perpendicular(a));
    *v = Vector3Normalize(Vector3CrossProduct(a, *u));
}

// A cylinder or cone along start .. end, filled or as wires.
void cylinder3(Vector3 s, Vector3 e, float rs, float re, int sides, Color color, bool wires) {
    sides = std::max(k_min_sides, sides);
    const Vector3 axis = Vector3Subtract(e, s);
    // Coinciding ends give no direction to build the ring's plane from, so nothing is drawn.
    if (Vector3Length(axis) <= 0) return;
    Vector3 u, v;
    basis_of(Vector3Normalize(axis), &u, &v);
    // Point i of the circle of radius r about c, in the plane of u and v. With four sides, i = 1
    // is a quarter turn and gives c + v * r; i == sides comes back round to point 0, which closes
    // the ring without a special case.
    auto ring = [&](Vector3 c, float r, int i) {
        const float a = 2 * RL_PI * float(i) / float(sides);
        return Vector3Add(c, Vector3Add(Vector3Scale(u, std::cos(a) * r), Vector3Scale(v, std::sin(a) * r)));
    };
    for (int i = 0; i < sides; i++) {
        const Vector3 s0 = ring(s, rs, i), s1 = ring(s, rs, i + 1), e0 = ring(e, re, i), e1 = ring(e, re, i + 1);
        if (wires) {
            // Each step draws its edge on both rings and one line along the side. The line at i +
            // 1 is left to the next step, so no edge is drawn twice.
            seg3(s0, s1, color), seg3(e0, e1, color), seg3(s0, e0, color);
        } else {
            tri3(s0, e0, e1, color), tri3(s0, e1, s1, color);
            // The caps are fans about the end centres, wound in opposite directions so that each
            // faces away from the body. A radius of zero is the tip of a cone and needs no cap.
            if (rs > 0) tri3(s, s1, s0, color);
            if (re > 0) tri3(e, e0, e1, color);
        }
    }
}

// The sphere's triangles or wires about a centre.
void sphere3(Vector3 c, float r, int rings, int slices, Color color, bool wires) {
    // One ring would join pole to pole directly, and every triangle would collapse onto the axis,
    // hence the minimum of two.
    rings = std::max(2, rings), slices = std::max(k_min_sides, slices);
    for (int i = 0; i < rings; i++)
        for (int j = 0; j < slices; j++) {
            const Vector3 a = Vector3Add(c, sphere_at(r, i, rings, j, slices));
            const Vector3 b = Vector3Add(c, sphere_at(r, i + 1, rings, j, slices));
            const Vector3 d = Vector3Add(c, sphere_at(r, i, rings, j + 1, slices));
            const Vector3 e = Vector3Add(c, sphere_at(r, i + 1, rings, j + 1, slices));
            if (wires) {
                // A cell draws only the two edges that leave its corner a; the neighbouring cells
                // supply the other two.
                seg3(a, b, color), seg3(a, d, color);
            } else {
                // At the poles two of the four corners coincide, so one triangle of the pair has
                // no area there and the other closes the sphere.
                tri3(a, e, b, color), tri3(a, d, e, color);
            }
        }
}

// The left operand of MatrixMultiply applies first: the model's own transform, then scale,
// rotation and translation. With an identity transform, scale 2 and position x = 5, a vertex at x
// = 1 lands at 2 + 5 = 7. The angle is in degrees, and a zero axis is replaced by y because it
// can't be normalised.
Matrix model_matrix(Model model, Vector3 position, Vector3 axis, float angle, Vector3 scale) {
    const Matrix s = MatrixScale(scale.x, scale.y, scale.z);
    const Matrix r = MatrixRotate(Vector3Length(axis) > 0 ? axis : Vector3{0, 1, 0}, angle * RL_DEG2RAD);
    const Matrix t = MatrixTranslate(position.x, position.y, position.z);
    return MatrixMultiply(MatrixMultiply(MatrixMultiply(model.transform, s), r), t);
}

// Sends the mesh's vertices one by one from its arrays, with the transform pushed on the matrix
// stack for the duration. Matrix, texture, texture coordinate and shader program are all put back
// at the end, so calls can follow one another freely.
void draw_mesh_with(const Mesh &mesh, const Material &material, Matrix transform, Color tint, bool wires) {
    if (!mesh.vertices || mesh.vertexCount < 1) return;
    const MaterialMap *albedo = material.maps ? &material.maps[MATERIAL_MAP_ALBEDO] : nullptr;
    // A material without maps counts as white, which leaves the tint alone to decide the colour.
    const Color base = ColorTint(albedo ? albedo->color : WHITE, tint);
    const float16 m = MatrixToFloatV(transform);
    // A material with a shader of its own draws with it, inside or outside a shader mode.
    const unsigned before = rl_program_current();
    if (material.shader.id) rl_program_use(material.shader.id);
    rlPushMatrix();
    rlMultMatrixf(m.v);
    // Wires are drawn untextured even when the material has an albedo texture.
    rlSetTexture(!wires && albedo ? albedo->texture.id : 0);
    rlBegin(wires ? RL_LINES : RL_TRIANGLES);
    // Without indices the vertices are taken three at a time and a remainder is dropped: 8
    // vertices give a count of 6, or two triangles.
    const int count = mesh.indices ? mesh.triangleCount * 3 : mesh.vertexCount - mesh.vertexCount % 3;
    auto emit = [&](int k) {
        const int i = mesh.indices ? mesh.indices[k] : k;
        if (i < 0 || i >= mesh.vertexCount) return;
        // Vertex colours are multiplied with the base colour channel by channel in integers, so
        // 200 with 128 gives 200 * 128 / 255 = 100.
        if (mesh.colors)
            rlColor4ub(uint8_t(mesh.colors[i * 4] * base.r / 255), uint8_t(mesh.colors[i * 4 + 1] * base.g / 255),
                       uint8_t(mesh.colors[i * 4 + 2] * base.b / 255), uint8_t(mesh.colors[i * 4 + 3] * base.a / 255));
        else
            col3(base);
        if (mesh.texcoords) rlTexCoord2f(mesh.texcoords[i * 2], mesh.texcoords[i * 2 + 1]);
        // Animated positions, when the mesh has them, take the place of the rest positions.
        const float *v = mesh.animVertices ? mesh.animVertices : mesh.vertices;
        rlVertex3f(v[i * 3], v[i * 3 + 1], v[i * 3 + 2]);
    };
    for (int k = 0; k + 2 < count; k += 3) {
        if (wires) {
            // RL_LINES takes vertices in pairs, so the three edges of a triangle need six.
            emit(k), emit(k + 1), emit(k + 1), emit(k + 2), emit(k + 2), emit(k);
        } else {
            emit(k), emit(k + 1), emit(k + 2);
        }
    }
    rlEnd();
    rlSetTexture(0);
    // The texture coordinate is sticky state that tri3 and seg3 don't set; without the reset,
    // later shapes would carry the mesh's last one.
    rlTexCoord2f(0, 0);
    rlPopMatrix();
    // Restores the program found on entry, so a caller's shader mode still holds for the next
    // mesh.
    rl_program_use(before);
}

// Builds the matrix once and shares it among all the model's meshes; each mesh then picks its own
// material.
void draw_model(Model model, Vector3 position, Vector3 axis, float angle, Vector3 scale, Color tint, bool wires) {
    if (!model.meshes || !model.materials) return;
    const Matrix m = model_matrix(model, position, axis, angle, scale);
    for (int i = 0; i < model.meshCount; i++) {
        // A model without a material table uses material 0 for every mesh. An index outside the
        // materials skips that mesh alone and the rest still draw.
        const int k = model.meshMaterial ? model.meshMaterial[i] : 0;
        if (k < 0 || k >= model.materialCount) continue;
        draw_mesh_with(model.meshes[i], model.materials[k], m, tint, wires);
    }
}

// Distance is 0 on a miss, so callers must look at hit before they compare distances.
RayCollision no_hit() { return RayCollision{false, 0, {0, 0, 0}, {0, 0, 0}}; }

}  // namespace

// ---- screen and world ----

Ray GetScreenToWorldRayEx(Vector2 position, Camera camera, int width, int height) {
    // Without an area there is no aspect ratio to divide by, so the ray falls back to the camera's
    // position, looking along +z.
    if (width <= 0 || height <= 0) return Ray{camera.position, {0, 0, 1}};
    // Pixels become coordinates from -1 to 1, with y flipped because screen y grows downwards. On
    // an 800 by 600 screen, (200, 150) becomes (-0.5, 0.5).
    const float x = 2.0f * position.x / float(width) - 1.0f, y = 1.0f - 2.0f * position.y / float(height);
    const Matrix view = GetCameraMatrix(camera), proj = rl_camera_projection(camera, float(width) / float(height));
    // The same screen point is taken back to space at the near depth (-1) and the far depth (1);
    // the line between the two is the ray.
    const Vector3 near = Vector3Unproject({x, y, -1}, proj, view), far = Vector3Unproject({x, y, 1}, proj, view);
    const Vector3 dir = Vector3Normalize(Vector3Subtract(far, near));
    // Perspective rays all leave from the camera. Orthographic rays are parallel, so each needs
    // its own start on the near plane.
    return Ray{camera.projection == CAMERA_ORTHOGRAPHIC ? near : camera.position, dir};
}

Vector2 GetWorldToScreenEx(Vector3 position, Camera camera, int width, int height) {
    const Matrix view = GetCameraMatrix(camera);
    const Matrix proj = rl_camera_projection(camera, height > 0 ? float(width) / float(height) : 1);
    // The quaternion serves as a plain four-part vector. Its w of 1 lets the matrices translate
    // the point, and the w that comes out is the perspective divisor.
    const Quaternion q = QuaternionTransform({position.x, position.y, position.z, 1}, MatrixMultiply(view, proj));
    // A w of zero can't be divided by; the answer (0, 0) looks the same as a point in the top left
    // corner.
    if (q.w == 0) return {0, 0};
    // The inverse of the mapping in GetScreenToWorldRayEx: at 800 by 600, (-0.5, 0.5) goes back to
    // (200, 150).
    return {(q.x / q.w + 1.0f) / 2.0f * float(width), (1.0f - q.y / q.w) / 2.0f * float(height)};
}

// ---- shapes in space ----

void DrawLine3D(Vector3 a, Vector3 b, Color color) { seg3(a, b, color); }

void DrawPoint3D(Vector3 p, Color color) { seg3(p, {p.x, p.y, p.z + 0.01f}, color); }

// The circle is laid out in the xy plane about the origin, and the matrix stack turns it and moves
// it to its centre. A zero axis becomes z, which turns the circle within its own plane.
void DrawCircle3D(Vector3 center, float radius, Vector3 axis, float angle, Color color) {
    const Matrix m = MatrixMultiply(MatrixRotate(Vector3Length(axis) > 0 ? axis : Vector3{0, 0, 1}, angle * RL_DEG2RAD),
                                    MatrixTranslate(center.x, center.y, center.z));
    const float16 f = MatrixToFloatV(m);
    rlPushMatrix();
    rlMultMatrixf(f.v);
    // Thirty-six chords of ten degrees; the last one ends at 360, where the first began.
    for (int i = 0; i < 36; i++) {
        const float a0 = float(i) * 10 * RL_DEG2RAD, a1 = float(i + 1) * 10 * RL_DEG2RAD;
        seg3({std::sin(a0) * radius, std::cos(a0) * radius, 0}, {std::sin(a1) * radius, std::cos(a1) * radius, 0}, color);
    }
    rlPopMatrix();
}

void DrawTriangle3D(Vector3 a, Vector3 b, Vector3 c, Color color) { tri3(a, b, c, color); }

void DrawTriangleStrip3D(const Vector3 *p, int n, Color color) {
    for (int i = 2; p && i < n; i++) {
        // Every other triangle of a strip runs the opposite way round, so two corners are swapped
        // to keep one winding: four points give (2, 0, 1) and then (3, 2, 1).
        if (i % 2 == 0) tri3(p[i], p[i - 2], p[i - 1], color);
        else tri3(p[i], p[i - 1], p[i - 2], color);
    }
}

void DrawCubeV(Vector3 p, Vector3 s, Color color) {
    const float x0 = p.x - s.x / 2, x1 = p.x + s.x / 2, y0 = p.y - s.y / 2, y1 = p.y + s.y / 2, z0 = p.z - s.z / 2,
                z1 = p.z + s.z / 2;
    // Corners 0 to 3 go round the low z face and 4 to 7 round the high one in the same order, so
    // corner i + 4 lies straight across from i. The index table below relies on this order.
    const Vector3 v[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                          {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    // Faces as corner indices, counter-clockwise seen from outside.
    const int f[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {0, 4, 7, 3}, {5, 1, 2, 6}, {7, 6, 2, 3}, {0, 1, 5, 4}};
    for (const auto &q : f) {
        tri3(v[q[0]], v[q[1]], v[q[2]], color);
        tri3(v[q[0]], v[q[2]], v[q[3]], color);
    }
}

void DrawCube(Vector3 p, float w, float h, float l, Color color) { DrawCubeV(p, {w, h, l}, color); }

void DrawCubeWiresV(Vector3 p, Vector3 s, Color color) {
    const float x0 = p.x - s.x / 2, x1 = p.x + s.x / 2, y0 = p.y - s.y / 2, y1 = p.y + s.y / 2, z0 = p.z - s.z / 2,
                z1 = p.z + s.z / 2;
    const Vector3 v[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                          {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    // Four edges of the low z face, four of the high one, then the four that join them.
    const int e[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto &k : e) seg3(v[k[0]], v[k[1]], color);
}

void DrawCubeWires(Vector3 p, float w, float h, float l, Color color) { DrawCubeWiresV(p, {w, h, l}, color); }

void DrawSphere(Vector3 c, float r, Color color) { DrawSphereEx(c, r, 16, 16, color); }
void DrawSphereEx(Vector3 c, float r, int rings, int slices, Color color) { sphere3(c, r, rings, slices, color, false); }
void DrawSphereWires(Vector3 c, float r, int rings, int slices, Color color) { sphere3(c, r, rings, slices, color, true); }

// The position is the centre of the base. The top radius comes first here but cylinder3 wants the
// start's radius first, so the two change places in the call; a top radius of 0 gives a cone
// pointing up.
void DrawCylinder(Vector3 p, float rt, float rb, float h, int sides, Color color) {
    cylinder3(p, {p.x, p.y + h, p.z}, rb, rt, sides, color, false);
}

void DrawCylinderEx(Vector3 s, Vector3 e, float rs, float re, int sides, Color color) {
    cylinder3(s, e, rs, re, sides, color, false);
}

void DrawCylinderWires(Vector3 p, float rt, float rb, float h, int sides, Color color) {
    cylinder3(p, {p.x, p.y + h, p.z}, rb, rt, sides, color, true);
}

void DrawCylinderWiresEx(Vector3 s, Vector3 e, float rs, float re, int sides, Color color) {
    cylinder3(s, e, rs, re, sides, color, true);
}

// A whole sphere sits at each end, its inner half hidden within the cylinder. The rings count one
// cap while sphere3 counts pole to pole, so 4 becomes 8. When the ends coincide the cylinder draws
// nothing and the spheres remain.
void DrawCapsule(Vector3 s, Vector3 e, float radius, int slices, int rings, Color color) {
    cylinder3(s, e, radius, radius, slices, color, false);
    sphere3(s, radius, std::max(2, rings * 2), slices, color, false);
    sphere3(e, radius, std::max(2, rings * 2), slices, color, false);
}

void DrawCapsuleWires(Vector3 s, Vector3 e, float radius, int slices, int rings, Color color) {
    cylinder3(s, e, radius, radius, slices, color, true);
    sphere3(s, radius, std::max(2, rings * 2), slices, color, true);
    sphere3(e, radius, std::max(2, rings * 2), slices, color, true);
}

// Lies flat at height c.y, with size.y measured along z. Both triangles run counter-clockwise seen
// from above.
void DrawPlane(Vector3 c, Vector2 size, Color color) {
    const float x0 = c.x - size.x / 2, x1 = c.x + size.x / 2, z0 = c.z - size.y / 2, z1 = c.z + size.y / 2;
    tri3({x0, c.y, z0}, {x0, c.y, z1}, {x1, c.y, z1}, color);
    tri3({x0, c.y, z0}, {x1, c.y, z1}, {x1, c.y, z0}, color);
}

void DrawRay(Ray ray, Color color) {
    // The direction is used as given, so the line is 10000 units long only for a unit vector.
    seg3(ray.position, Vector3Add(ray.position, Vector3Scale(ray.direction, 10000)), color);
}

void DrawGrid(int slices, float spacing) {
    const float half = float(slices) * spacing / 2;
    for (int i = 0; i <= slices; i++) {
        const float at = -half + float(i) * spacing;
        const Color c = i == slices / 2 ? Color{192, 192, 192, 255} : Color{96, 96, 96, 255};
        seg3({at, 0, -half}, {at, 0, half}, c);
        seg3({-half, 0, at}, {half, 0, at}, c);
    }
}

void DrawBoundingBox(BoundingBox b, Color color) {
    // Turns the two corners into the centre and size that DrawCubeWiresV expects.
    DrawCubeWiresV(Vector3Scale(Vector3Add(b.min, b.max), 0.5f), Vector3Subtract(b.max, b.min), color);
}

void DrawBillboardPro(Camera camera, Texture2D texture, Rectangle source, Vector3 position, Vector3 up, Vector2 size,
                      Vector2 origin, float rotation, Color tint) {
    if (texture.id == 0 || texture.width <= 0 || texture.height <= 0) return;
    const Matrix view = GetCameraMatrix(camera);
    // The first row of the view's rotation is the camera's right in world space, so the width
    // always runs across the view. The up vector stays the caller's, which keeps a billboard
    // upright when the camera tilts.
    Vector3 right{view.m0, view.m4, view.m8};
    right = Vector3Normalize(right);
    up = Vector3Normalize(up);
    // The corners about the origin, turned in the billboard's plane.
    const float c = std::cos(rotation * RL_DEG2RAD), s = std::sin(rotation * RL_DEG2RAD);
    // Here x and y count from the lower left corner, and origin is the point that stays at
    // position while the rest turns about it. With size and origin (2, 2) and (1, 1), the lower
    // left corner is offset (-1, -1), and a rotation of 90 degrees takes it to (1, -1).
    auto at = [&](float x, float y) {
        const float px = x - origin.x, py = y - origin.y;
        const float rx = px * c - py * s, ry = px * s + py * c;
        return Vector3Add(position, Vector3Add(Vector3Scale(right, rx), Vector3Scale(up, ry)));
    };
    const Vector3 bl = at(0, 0), br = at(size.x, 0), tr = at(size.x, size.y), tl = at(0, size.y);
    const float w = float(texture.width), h = float(texture.height);
    // Source pixels become fractions of the texture: x = 16 and width 32 in a texture 64 wide give
    // 0.25 to 0.75.
    const float u0 = source.x / w, u1 = (source.x + source.width) / w, v0 = source.y / h, v1 = (source.y + source.height) / h;
    rlSetTexture(texture.id);
    rlBegin(RL_QUADS);
    col3(tint);
    // The source's top edge, v0, goes to the upper corners so the picture stands upright.
    rlTexCoord2f(u0, v0), vert3(tl);
    rlTexCoord2f(u0, v1), vert3(bl);
    rlTexCoord2f(u1, v1), vert3(br);
    rlTexCoord2f(u1, v0), vert3(tr);
    rlEnd();
    rlSetTexture(0);
    rlTexCoord2f(0, 0);
}

void DrawBillboardRec(Camera camera, Texture2D texture, Rectangle source, Vector3 position, Vector2 size, Color tint) {
    // Half the size as origin puts the billboard's centre at position.
    DrawBillboardPro(camera, texture, source, position, {0, 1, 0}, size, Vector2Scale(size, 0.5f), 0, tint);
}

void DrawBillboard(Camera camera, Texture2D texture, Vector3 position, float scale, Color tint) {
    const Rectangle src{0, 0, float(texture.width), float(texture.height)};
    // Scale is the height and the width follows the picture: 128 by 64 at scale 2 is 4 wide and 2
    // high.
    const float aspect = texture.height > 0 ? float(texture.width) / float(texture.height) : 1;
    DrawBillboardRec(camera, texture, src, position, {scale * aspect, scale}, tint);
}

// ---- meshes and models drawn ----

void DrawMesh(Mesh mesh, Material material, Matrix transform) { draw_mesh_with(mesh, material, transform, WHITE, false); }

void DrawMeshInstanced(Mesh mesh, Material material, const Matrix *transforms, int instances) {
    // Each instance sends the whole mesh again, so the cost grows with instances times vertices.
    for (int i = 0; transforms && i < instances; i++) draw_mesh_with(mesh, material, transforms[i], WHITE, false);
}

void DrawModel(Model model, Vector3 position, float scale, Color tint) {
    draw_model(model, position, {0, 1, 0}, 0, {scale, scale, scale}, tint, false);
}

void DrawModelEx(Model model, Vector3 position, Vector3 axis, float angle, Vector3 scale, Color tint) {
    draw_model(model, position, axis, angle, scale, tint, false);
}

void DrawModelWires(Model model, Vector3 position, float scale, Color tint) {
    draw_model(model, position, {0, 1, 0}, 0, {scale, scale, scale}, tint, true);
}

void DrawModelWiresEx(Model model, Vector3 position, Vector3 axis, float angle, Vector3 scale, Color tint) {
    draw_model(model, position, axis, angle, scale, tint, true);
}

void SetMaterialTexture(Material *material, int mapType, Texture2D texture) {
    // Only the handle in the slot changes; the texture it replaces is not unloaded here.
    if (material && material->maps && mapType >= 0 && mapType < RL_MATERIAL_MAPS) material->maps[mapType].texture = texture;
}

// ---- collisions in space ----

bool CheckCollisionSpheres(Vector3 c1, float r1, Vector3 c2, float r2) {
    // Squares are compared to spare a square root. Touching counts: radii 1 and 2 at distance 3
    // give 9 <= 9.
    return Vector3DistanceSqr(c1, c2) <= (r1 + r2) * (r1 + r2);
}

bool CheckCollisionBoxes(BoundingBox a, BoundingBox b) {
    // Boxes meet only if their ranges overlap on all three axes, with shared faces included. Each
    // box must have min <= max.
    return a.max.x >= b.min.x && a.min.x <= b.max.x && a.max.y >= b.min.y && a.min.y <= b.max.y && a.max.z >= b.min.z &&
           a.min.z <= b.max.z;
}

bool CheckCollisionBoxSphere(BoundingBox b, Vector3 c, float r) {
    // Clamping gives the box's point nearest the centre. A centre inside the box is its own
    // nearest point, so the distance is 0 and it counts as a hit.
    const Vector3 n = Vector3Clamp(c, b.min, b.max);
    return Vector3DistanceSqr(n, c) <= r * r;
}

RayCollision GetRayCollisionSphere(Ray ray, Vector3 c, float r) {
    const Vector3 d = Vector3Normalize(ray.direction), oc = Vector3Subtract(ray.position, c);
    // With d of unit length, the hit distances solve t * t + 2 * b * t + k = 0. From (0, 0, -5)
    // along +z towards a unit sphere at the origin, b = -5, k = 24 and disc = 1, so the nearer
    // root is t = 4.
    const float b = Vector3DotProduct(oc, d), k = Vector3DotProduct(oc, oc) - r * r, disc = b * b - k;
    if (disc < 0) return no_hit();
    const float s = std::sqrt(disc);
    float t = -b - s;
    if (t < 0) t = -b + s;  // the ray starts inside the sphere
    // Both crossings lie behind the start.
    if (t < 0) return no_hit();
    RayCollision h{true, t, Vector3Add(ray.position, Vector3Scale(d, t)), {0, 0, 0}};
    h.normal = Vector3Normalize(Vector3Subtract(h.point, c));
    return h;
}

RayCollision GetRayCollisionBox(Ray ray, BoundingBox box) {
    const float o[3] = {ray.position.x, ray.position.y, ray.position.z};
    const Vector3 dn = Vector3Normalize(ray.direction);
    const float d[3] = {dn.x, dn.y, dn.z};
    const float lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
    // The part of the ray inside all the slabs tested so far; each axis can only narrow it, and it
    // misses once t0 passes t1.
    float t0 = -1e30f, t1 = 1e30f;
    int axis = 0;
    float sign = 1;
    for (int i = 0; i < 3; i++) {
        // A ray parallel to this pair of faces never crosses them, so it hits only if it starts
        // between them; the division below would break down here.
        if (std::fabs(d[i]) < RL_EPSILON) {
            if (o[i] < lo[i] || o[i] > hi[i]) return no_hit();
            continue;
        }
        float a = (lo[i] - o[i]) / d[i], b = (hi[i] - o[i]) / d[i];
        float s = -1;
        // The nearer face is the low one, with normal -1, unless the ray travels towards the
        // negative side; then the crossings swap and the high face is met first.
        if (a > b) std::swap(a, b), s = 1;
        // The ray is inside the box only after entering the last slab, so the latest entry gives
        // the face hit. From x = -5 along +x to a box from -1 to 1, t0 = 4 and the normal is -x.
        if (a > t0) t0 = a, axis = i, sign = s;
        t1 = std::min(t1, b);
        if (t0 > t1) return no_hit();
    }
    if (t1 < 0) return no_hit();
    // A negative t0 means the ray starts inside, so the distance is to the way out.
    const float t = t0 >= 0 ? t0 : t1;
    RayCollision h{true, t, Vector3Add(ray.position, Vector3Scale(dn, t)), {0, 0, 0}};
    float n[3] = {0, 0, 0};
    n[axis] = sign;
    h.normal = {n[0], n[1], n[2]};
    return h;
}

RayCollision GetRayCollisionTriangle(Ray ray, Vector3 p1, Vector3 p2, Vector3 p3) {
    // Moller-Trumbore.
    const Vector3 d = Vector3Normalize(ray.direction);
    const Vector3 e1 = Vector3Subtract(p2, p1), e2 = Vector3Subtract(p3, p1);
    const Vector3 p = Vector3CrossProduct(d, e2);
    const float det = Vector3DotProduct(e1, p);
    // The ray runs along the triangle's plane, or the triangle has no area. The absolute value
    // lets both faces be hit.
    if (std::fabs(det) < RL_EPSILON) return no_hit();
    const float inv = 1.0f / det;
    const Vector3 tv = Vector3Subtract(ray.position, p1);
    const float u = Vector3DotProduct(tv, p) * inv;
    // u and v are the shares of e1 and e2 in the hit point; it lies in the triangle when neither
    // is negative and their sum is at most 1.
    if (u < 0 || u > 1) return no_hit();
    const Vector3 q = Vector3CrossProduct(tv, e1);
    const float v = Vector3DotProduct(d, q) * inv;
    if (v < 0 || u + v > 1) return no_hit();
    const float t = Vector3DotProduct(e2, q) * inv;
    // Drops hits behind the start or right on it.
    if (t <= RL_EPSILON) return no_hit();
    // The normal follows the corners' winding and isn't turned to face the ray.
    return RayCollision{true, t, Vector3Add(ray.position, Vector3Scale(d, t)), Vector3Normalize(Vector3CrossProduct(e1, e2))};
}

RayCollision GetRayCollisionQuad(Ray ray, Vector3 p1, Vector3 p2, Vector3 p3, Vector3 p4) {
    // The quad is split along the diagonal p2 to p4, so the corners must be given in order round
    // its edge.
    RayCollision h = GetRayCollisionTriangle(ray, p1, p2, p4);
    if (!h.hit) h = GetRayCollisionTriangle(ray, p2, p3, p4);
    return h;
}

RayCollision GetRayCollisionMesh(Ray ray, Mesh mesh, Matrix transform) {
    RayCollision best = no_hit();
    if (!mesh.vertices) return best;
    const int count = mesh.indices ? mesh.triangleCount * 3 : mesh.vertexCount - mesh.vertexCount % 3;
    auto at = [&](int k) {
        const int i = mesh.indices ? mesh.indices[k] : k;
        const int j = i >= 0 && i < mesh.vertexCount ? i : 0;
        // Corners are transformed before the test, so distance, point and normal come out in the
        // ray's own space.
        return Vector3Transform({mesh.vertices[j * 3], mesh.vertices[j * 3 + 1], mesh.vertices[j * 3 + 2]}, transform);
    };
    for (int k = 0; k + 2 < count; k += 3) {
        const RayCollision h = GetRayCollisionTriangle(ray, at(k), at(k + 1), at(k + 2));
        // Every triangle is tested and the nearest hit kept; on equal distances the earlier
        // triangle stays.
        if (h.hit && (!best.hit || h.distance < best.distance)) best = h;
    }
    return best;
}
