// Meshes made from numbers and images, their tangents, bounding boxes and OBJ text. Every mesh is
// a list of whole triangles (three vertices each, no index list), with texture coordinates and
// normals, uploaded before it is handed back.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_image.h"
#include "client/rl/rl_math.h"

namespace {

// Builds shapes as flat-shaded triangles and works on finished meshes whatever their source. A
// generator feeds corners to a builder through quad or tri and ends with finish, which copies the
// three growing lists into malloc'd arrays and has UploadMesh number the result. The lists stay in
// step, one position, texture coordinate and normal per vertex. Where a generator refuses its
// arguments, it gives an empty Mesh with null arrays. The tangent, export and box functions read
// only the mesh arrays, and the first two also follow an index list.
struct mesh_builder {
    std::vector<float> v, t, n;

    void vertex(Vector3 p, Vector2 uv, Vector3 normal) {
        v.insert(v.end(), {p.x, p.y, p.z});
        t.insert(t.end(), {uv.x, uv.y});
        n.insert(n.end(), {normal.x, normal.y, normal.z});
    }
    // A triangle whose normal follows from its winding (counter-clockwise seen from the front).
    void tri(Vector3 a, Vector3 b, Vector3 c, Vector2 ta, Vector2 tb, Vector2 tc) {
        // The order of the corners decides the side: a (0,0,0), b (0,0,1), c (1,0,0) gives the
        // normal (0,1,0), and swapping b and c turns it to (0,-1,0).
        const Vector3 nn = Vector3Normalize(Vector3CrossProduct(Vector3Subtract(b, a), Vector3Subtract(c, a)));
        vertex(a, ta, nn), vertex(b, tb, nn), vertex(c, tc, nn);
    }
    // Corners go round the outline, and the cut runs from a to c. Each half gets its own normal,
    // so four corners that are not in one plane show a crease along that cut. A quad costs six
    // vertices.
    void quad(Vector3 a, Vector3 b, Vector3 c, Vector3 d, Vector2 ta, Vector2 tb, Vector2 tc, Vector2 td) {
        tri(a, b, c, ta, tb, tc);
        tri(a, c, d, ta, tc, td);
    }
    // Turns the lists into a Mesh that the caller owns and releases with UnloadMesh. The arrays
    // come from malloc because UnloadMesh gives them to free.
    Mesh finish() {
        Mesh m{};
        const size_t count = v.size() / 3;
        // The count must fit the int in vertexCount. With no vertices the mesh stays empty and is
        // not numbered.
        if (count == 0 || count > size_t(INT32_MAX)) return m;
        auto copy = [](const std::vector<float> &src) {
            auto *d = static_cast<float *>(std::malloc(src.size() * sizeof(float)));
            if (d) std::memcpy(d, src.data(), src.size() * sizeof(float));
            return d;
        };
        m.vertices = copy(v), m.texcoords = copy(t), m.normals = copy(n);
        if (!m.vertices || !m.texcoords || !m.normals) {
            // Frees the copies that did succeed; free ignores the null ones.
            UnloadMesh(m);
            return Mesh{};
        }
        m.vertexCount = int(count);
        m.triangleCount = int(count / 3);
        UploadMesh(&m, false);
        return m;
    }
};

// Angle 0 points along +z and a quarter turn along +x, so rising angles run counter-clockwise seen
// from above. The caps rely on this: centre, lower angle, higher angle faces up, and the reverse
// faces down.
Vector3 on_ring(float angle, float r, float y) { return {std::sin(angle) * r, y, std::cos(angle) * r}; }

}  // namespace

// A fan around the origin in the plane y = 0, facing up. The texture coordinates cut a circle of
// radius one half around the middle of the image. Four sides give 4 triangles and 12 vertices, as
// the centre is repeated in each.
Mesh GenMeshPoly(int sides, float radius) {
    if (sides < 3 || radius <= 0) return Mesh{};
    mesh_builder b;
    for (int i = 0; i < sides; i++) {
        const float a0 = 2 * RL_PI * float(i) / float(sides), a1 = 2 * RL_PI * float(i + 1) / float(sides);
        b.tri({0, 0, 0}, on_ring(a0, radius, 0), on_ring(a1, radius, 0), {0.5f, 0.5f},
              {0.5f + std::sin(a0) / 2, 0.5f + std::cos(a0) / 2}, {0.5f + std::sin(a1) / 2, 0.5f + std::cos(a1) / 2});
    }
    return b.finish();
}

// A grid centred on the origin and facing up, with the texture stretched once over the whole of
// it. Width 10 with resX 2 puts the columns at x = -5, 0 and 5; resX 2 and resZ 2 give 4 quads, or
// 24 vertices.
Mesh GenMeshPlane(float width, float length, int resX, int resZ) {
    if (resX < 1 || resZ < 1) return Mesh{};
    mesh_builder b;
    for (int z = 0; z < resZ; z++)
        for (int x = 0; x < resX; x++) {
            const float u0 = float(x) / float(resX), u1 = float(x + 1) / float(resX);
            const float v0 = float(z) / float(resZ), v1 = float(z + 1) / float(resZ);
            // Both edges come from the same fractions as the texture coordinates, so a cell's x1
            // equals the next cell's x0 and no gap opens between them.
            const float x0 = (u0 - 0.5f) * width, x1 = (u1 - 0.5f) * width, z0 = (v0 - 0.5f) * length, z1 = (v1 - 0.5f) * length;
            b.quad({x0, 0, z0}, {x0, 0, z1}, {x1, 0, z1}, {x1, 0, z0}, {u0, v0}, {u0, v1}, {u1, v1}, {u1, v0});
        }
    return b.finish();
}

Mesh GenMeshCube(float width, float height, float length) {
    mesh_builder b;
    const float x = width / 2, y = height / 2, z = length / 2;
    // Corners 0 to 3 lie at -z and 4 to 7 at +z, each four in the same order round the square.
    const Vector3 v[8] = {{-x, -y, -z}, {x, -y, -z}, {x, y, -z}, {-x, y, -z}, {-x, -y, z}, {x, -y, z}, {x, y, z}, {-x, y, z}};
    // The faces in order are +z, -z, -x, +x, +y and -y. Each lists its corners counter-clockwise
    // seen from outside, which makes the normals point outwards; reordering a row can turn its
    // face inside out.
    const int f[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {0, 4, 7, 3}, {5, 1, 2, 6}, {7, 6, 2, 3}, {0, 1, 5, 4}};
    for (const auto &q : f) b.quad(v[q[0]], v[q[1]], v[q[2]], v[q[3]], {0, 1}, {1, 1}, {1, 0}, {0, 0});
    return b.finish();
}

namespace {

// A sphere (or its upper half) of rings from pole to pole and slices around.
Mesh sphere_mesh(float radius, int rings, int slices, bool half) {
    if (rings < 2 || slices < 3 || radius <= 0) return Mesh{};
    mesh_builder b;
    // The half starts at the equator, which needs an even ring count. GenMeshHemiSphere doubles
    // its rings for this: 8 becomes 16, from is 8, and the latitude there is 8/16 of pi less pi/2,
    // which is 0.
    const int from = half ? rings / 2 : 0;
    auto at = [&](int i, int j) {
        // Latitude runs from -pi/2 at the bottom pole (i = 0) to pi/2 at the top (i = rings),
        // while the texture's v runs from 1 down to 0.
        const float lat = RL_PI * float(i) / float(rings) - RL_PI / 2, lon = 2 * RL_PI * float(j) / float(slices);
        return Vector3{radius * std::cos(lat) * std::sin(lon), radius * std::sin(lat), radius * std::cos(lat) * std::cos(lon)};
    };
    for (int i = from; i < rings; i++)
        for (int j = 0; j < slices; j++) {
            const Vector2 t00{float(j) / float(slices), 1 - float(i) / float(rings)};
            const Vector2 t11{float(j + 1) / float(slices), 1 - float(i + 1) / float(rings)};
            // At a pole one edge of the quad shrinks to about a point, so one of its two triangles
            // has next to no area. The strip is kept regular and the vertex count stays at six per
            // cell.
            b.quad(at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j), t00, {t11.x, t00.y}, t11, {t00.x, t11.y});
        }
    if (half)  // the flat base
        for (int j = 0; j < slices; j++) {
            const float a0 = 2 * RL_PI * float(j) / float(slices), a1 = 2 * RL_PI * float(j + 1) / float(slices);
            b.tri({0, 0, 0}, on_ring(a1, radius, 0), on_ring(a0, radius, 0), {0.5f, 0.5f}, {1, 1}, {0, 1});
        }
    return b.finish();
}

// A cylinder (top radius as the bottom's) or a cone (top radius 0), with its caps.
Mesh round_mesh(float radius, float top, float height, int slices) {
    if (slices < 3 || radius <= 0) return Mesh{};
    mesh_builder b;
    for (int j = 0; j < slices; j++) {
        const float a0 = 2 * RL_PI * float(j) / float(slices), a1 = 2 * RL_PI * float(j + 1) / float(slices);
        const float u0 = float(j) / float(slices), u1 = float(j + 1) / float(slices);
        // The side, from y = 0 up to height. For a cone the two upper corners fall together, which
        // leaves one real triangle per slice.
        b.quad(on_ring(a0, radius, 0), on_ring(a1, radius, 0), on_ring(a1, top, height), on_ring(a0, top, height), {u0, 1},
               {u1, 1}, {u1, 0}, {u0, 0});
        b.tri({0, 0, 0}, on_ring(a1, radius, 0), on_ring(a0, radius, 0), {0.5f, 0.5f}, {u1, 1}, {u0, 1});
        // A cone has no top to close, so this cap is left out when top is 0.
        if (top > 0) b.tri({0, height, 0}, on_ring(a0, top, height), on_ring(a1, top, height), {0.5f, 0.5f}, {u0, 0}, {u1, 0});
    }
    return b.finish();
}

// A tube of radius r and sides around a closed curve sampled at seg points.
template <typename F> Mesh tube_mesh(F curve, int seg, float r, int sides) {
    if (seg < 3 || sides < 3 || r <= 0) return Mesh{};
    mesh_builder b;
    // One extra row and column repeat the start of the curve and of the circle. The last quads can
    // then reach texture coordinate 1 without wrapping an index back to 0.
    std::vector<Vector3> ring(size_t(seg + 1) * (sides + 1));
    for (int i = 0; i <= seg; i++) {
        const float t = 2 * RL_PI * float(i) / float(seg);
        // The direction of the curve is taken from a second point slightly further on, so curve
        // has to accept values a little past 2 pi.
        const Vector3 p = curve(t), q = curve(t + 0.001f);
        const Vector3 tangent = Vector3Normalize(Vector3Subtract(q, p));
        Vector3 u = Vector3Normalize(Vector3CrossProduct(tangent, {0, 1, 0}));
        // A curve running straight up or down is parallel to (0,1,0) and the cross product gives
        // no direction. A usable u has length 1, so anything under one half means another
        // perpendicular is needed.
        if (Vector3Length(u) < 0.5f) u = Vector3Normalize(Vector3Perpendicular(tangent));
        // Tangent and u are unit vectors at right angles, so v is one too, and the circle spanned
        // by u and v keeps the radius r.
        const Vector3 v = Vector3CrossProduct(tangent, u);
        for (int j = 0; j <= sides; j++) {
            const float a = 2 * RL_PI * float(j) / float(sides);
            ring[size_t(i) * (sides + 1) + j] = Vector3Add(p, Vector3Add(Vector3Scale(u, std::cos(a) * r), Vector3Scale(v, std::sin(a) * r)));
        }
    }
    for (int i = 0; i < seg; i++)
        for (int j = 0; j < sides; j++) {
            auto at = [&](int a, int c) { return ring[size_t(a) * (sides + 1) + c]; };
            const Vector2 t0{float(i) / float(seg), float(j) / float(sides)}, t1{float(i + 1) / float(seg), float(j + 1) / float(sides)};
            b.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), t0, {t1.x, t0.y}, t1, {t0.x, t1.y});
        }
    return b.finish();
}

}  // namespace

Mesh GenMeshSphere(float radius, int rings, int slices) { return sphere_mesh(radius, rings, slices, false); }
Mesh GenMeshHemiSphere(float radius, int rings, int slices) { return sphere_mesh(radius, rings * 2, slices, true); }
Mesh GenMeshCylinder(float radius, float height, int slices) { return round_mesh(radius, radius, height, slices); }
Mesh GenMeshCone(float radius, float height, int slices) { return round_mesh(radius, 0, height, slices); }

// radius is that of the ring's centre line and size that of the tube, so the outer edge lies at
// radius + size. radSeg counts steps along the ring, sides those around the tube.
Mesh GenMeshTorus(float radius, float size, int radSeg, int sides) {
    return tube_mesh([&](float t) { return Vector3{std::cos(t) * radius, 0, std::sin(t) * radius}; }, radSeg, size, sides);
}

Mesh GenMeshKnot(float radius, float size, int radSeg, int sides) {
    // The trefoil knot, scaled to about the radius.
    return tube_mesh(
        [&](float t) {
            return Vector3Scale({std::sin(t) + 2 * std::sin(2 * t), std::cos(t) - 2 * std::cos(2 * t), -std::sin(3 * t)},
                                radius / 3);
        },
        radSeg, size, sides);
}

// One vertex position per pixel and one quad per square of four neighbours. The terrain starts at
// the origin instead of being centred on it: 3 pixels over size.x = 10 lie at x = 0, 5 and 10.
// Fewer than two pixels either way would leave no cell and divide by zero in at.
Mesh GenMeshHeightmap(Image heightmap, Vector3 size) {
    if (!heightmap.data || heightmap.width < 2 || heightmap.height < 2 || heightmap.format > PIXELFORMAT_UNCOMPRESSED_R16G16B16A16)
        return Mesh{};
    const int w = heightmap.width, h = heightmap.height;
    auto at = [&](int x, int z) {
        const Color c = rl_pixel_get(&heightmap, size_t(z) * w + x);
        // The weights add up to 1, so white reaches the full size.y and black stays at 0.
        const float g = (c.r * 0.299f + c.g * 0.587f + c.b * 0.114f) / 255.0f;
        return Vector3{float(x) / float(w - 1) * size.x, g * size.y, float(z) / float(h - 1) * size.z};
    };
    mesh_builder b;
    for (int z = 0; z + 1 < h; z++)
        for (int x = 0; x + 1 < w; x++) {
            const Vector2 t0{float(x) / float(w - 1), float(z) / float(h - 1)}, t1{float(x + 1) / float(w - 1), float(z + 1) / float(h - 1)};
            b.quad(at(x, z), at(x, z + 1), at(x + 1, z + 1), at(x + 1, z), t0, {t0.x, t1.y}, t1, {t1.x, t0.y});
        }
    return b.finish();
}

// Each pixel is a cell of cs.x by cs.z, cs.y high, and a red value of exactly 255 makes it a wall.
// Faces between two walls are left out: a lone wall pixel gives 4 quads, two side by side give 6.
Mesh GenMeshCubicmap(Image cubicmap, Vector3 cs) {
    if (!cubicmap.data || cubicmap.width < 1 || cubicmap.height < 1 || cubicmap.format > PIXELFORMAT_UNCOMPRESSED_R16G16B16A16)
        return Mesh{};
    mesh_builder b;
    const int w = cubicmap.width, h = cubicmap.height;
    auto wall = [&](int x, int z) {
        // The bounds are tested before the pixel is read, as neighbours may lie off the map.
        // Outside counts as open, which gives walls on the border an outer face.
        return x >= 0 && z >= 0 && x < w && z < h && rl_pixel_get(&cubicmap, size_t(z) * w + x).r == 255;
    };
    for (int z = 0; z < h; z++)
        for (int x = 0; x < w; x++) {
            const float x0 = float(x) * cs.x, x1 = x0 + cs.x, z0 = float(z) * cs.z, z1 = z0 + cs.z, y1 = cs.y;
            if (!wall(x, z)) {
                // Floor and ceiling where there is no wall.
                b.quad({x0, 0, z0}, {x0, 0, z1}, {x1, 0, z1}, {x1, 0, z0}, {0, 0}, {0, 1}, {1, 1}, {1, 0});
                b.quad({x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {0, 0}, {1, 0}, {1, 1}, {0, 1});
                continue;
            }
            // The wall's faces that border an open cell or the map's edge.
            if (!wall(x, z - 1)) b.quad({x1, 0, z0}, {x0, 0, z0}, {x0, y1, z0}, {x1, y1, z0}, {0, 1}, {1, 1}, {1, 0}, {0, 0});
            if (!wall(x, z + 1)) b.quad({x0, 0, z1}, {x1, 0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 1}, {1, 1}, {1, 0}, {0, 0});
            if (!wall(x - 1, z)) b.quad({x0, 0, z0}, {x0, 0, z1}, {x0, y1, z1}, {x0, y1, z0}, {0, 1}, {1, 1}, {1, 0}, {0, 0});
            if (!wall(x + 1, z)) b.quad({x1, 0, z1}, {x1, 0, z0}, {x1, y1, z0}, {x1, y1, z1}, {0, 1}, {1, 1}, {1, 0}, {0, 0});
        }
    return b.finish();
}

// Gives each triangle one tangent, the direction in which u grows across it, and stores it with w
// = 1 at its three vertices. Nothing is averaged: a vertex shared through the index list keeps the
// tangent of the last triangle using it. Vertices in no triangle keep zeros from calloc.
void GenMeshTangents(Mesh *mesh) {
    if (!mesh || !mesh->vertices || mesh->vertexCount < 3) return;
    auto *t = static_cast<float *>(std::calloc(size_t(mesh->vertexCount) * 4, sizeof(float)));
    if (!t) return;
    // Without indices, leftover vertices that make no whole triangle are dropped: 8 vertices give
    // a count of 6.
    const int count = mesh->indices ? mesh->triangleCount * 3 : mesh->vertexCount - mesh->vertexCount % 3;
    auto idx = [&](int k) {
        const int i = mesh->indices ? mesh->indices[k] : k;
        // An index outside the vertex arrays is read as vertex 0.
        return i >= 0 && i < mesh->vertexCount ? i : 0;
    };
    for (int k = 0; k + 2 < count; k += 3) {
        const int i[3] = {idx(k), idx(k + 1), idx(k + 2)};
        const Vector3 p0{mesh->vertices[i[0] * 3], mesh->vertices[i[0] * 3 + 1], mesh->vertices[i[0] * 3 + 2]};
        const Vector3 p1{mesh->vertices[i[1] * 3], mesh->vertices[i[1] * 3 + 1], mesh->vertices[i[1] * 3 + 2]};
        const Vector3 p2{mesh->vertices[i[2] * 3], mesh->vertices[i[2] * 3 + 1], mesh->vertices[i[2] * 3 + 2]};
        Vector3 tangent{1, 0, 0};
        if (mesh->texcoords) {
            const float du1 = mesh->texcoords[i[1] * 2] - mesh->texcoords[i[0] * 2], dv1 = mesh->texcoords[i[1] * 2 + 1] - mesh->texcoords[i[0] * 2 + 1];
            const float du2 = mesh->texcoords[i[2] * 2] - mesh->texcoords[i[0] * 2], dv2 = mesh->texcoords[i[2] * 2 + 1] - mesh->texcoords[i[0] * 2 + 1];
            // Twice the signed area of the triangle in texture space. Near zero, u has no
            // direction there and the tangent stays (1,0,0). With coordinates (0,0), (1,0), (0,1)
            // it is 1, and the tangent is simply p1 - p0 normalised.
            const float den = du1 * dv2 - du2 * dv1;
            if (std::fabs(den) > RL_EPSILON)
                tangent = Vector3Normalize(
                    Vector3Scale(Vector3Subtract(Vector3Scale(Vector3Subtract(p1, p0), dv2), Vector3Scale(Vector3Subtract(p2, p0), dv1)),
                                 1.0f / den));
        }
        for (int v : i) t[v * 4] = tangent.x, t[v * 4 + 1] = tangent.y, t[v * 4 + 2] = tangent.z, t[v * 4 + 3] = 1;
    }
    // The old array goes only once the new one is filled, so the early returns leave the mesh as
    // it was.
    std::free(mesh->tangents);
    mesh->tangents = t;
}

bool ExportMesh(Mesh mesh, const char *fileName) {
    if (!mesh.vertices || mesh.vertexCount < 1 || !fileName) return false;
    std::string obj = "# mesh written by Zevra\n";
    char line[128];
    for (int i = 0; i < mesh.vertexCount; i++) {
        std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", double(mesh.vertices[i * 3]), double(mesh.vertices[i * 3 + 1]),
                      double(mesh.vertices[i * 3 + 2]));
        obj += line;
    }
    for (int i = 0; mesh.texcoords && i < mesh.vertexCount; i++) {
        std::snprintf(line, sizeof line, "vt %.6f %.6f\n", double(mesh.texcoords[i * 2]), double(mesh.texcoords[i * 2 + 1]));
        obj += line;
    }
    for (int i = 0; mesh.normals && i < mesh.vertexCount; i++) {
        std::snprintf(line, sizeof line, "vn %.6f %.6f %.6f\n", double(mesh.normals[i * 3]), double(mesh.normals[i * 3 + 1]),
                      double(mesh.normals[i * 3 + 2]));
        obj += line;
    }
    const int count = mesh.indices ? mesh.triangleCount * 3 : mesh.vertexCount - mesh.vertexCount % 3;
    for (int k = 0; k + 2 < count; k += 3) {
        obj += "f";
        for (int c = 0; c < 3; c++) {
            // OBJ counts from 1. Positions, texture coordinates and normals are written in the
            // same vertex order, so one number serves all three: the first unindexed triangle is
            // "f 1/1/1 2/2/2 3/3/3".
            const int i = (mesh.indices ? mesh.indices[k + c] : k + c) + 1;
            if (mesh.texcoords && mesh.normals) std::snprintf(line, sizeof line, " %d/%d/%d", i, i, i);
            else if (mesh.normals) std::snprintf(line, sizeof line, " %d//%d", i, i);
            else std::snprintf(line, sizeof line, " %d", i);
            obj += line;
        }
        obj += "\n";
    }
    return SaveFileText(fileName, obj.c_str());
}

BoundingBox GetMeshBoundingBox(Mesh mesh) {
    if (!mesh.vertices || mesh.vertexCount < 1) return BoundingBox{};
    // Starting from the first vertex and not from zero keeps the origin out of the box of a mesh
    // that lies away from it.
    Vector3 lo{mesh.vertices[0], mesh.vertices[1], mesh.vertices[2]}, hi = lo;
    for (int i = 1; i < mesh.vertexCount; i++) {
        const Vector3 p{mesh.vertices[i * 3], mesh.vertices[i * 3 + 1], mesh.vertices[i * 3 + 2]};
        lo = Vector3Min(lo, p), hi = Vector3Max(hi, p);
    }
    return BoundingBox{lo, hi};
}

// Boxes the transformed boxes and not the vertices, so the result can be larger than the model: a
// ball of radius 1 turned 45 degrees about y reaches about 1.41 in x. With no usable mesh it is
// all zeros.
BoundingBox GetModelBoundingBox(Model model) {
    bool any = false;
    BoundingBox box{};
    for (int i = 0; model.meshes && i < model.meshCount; i++) {
        const BoundingBox b = GetMeshBoundingBox(model.meshes[i]);
        // A mesh without vertices has a zero box, which would pull the model's origin into the
        // result.
        if (!model.meshes[i].vertices) continue;
        // The transformed corners of each mesh's box.
        for (int c = 0; c < 8; c++) {
            // Bits 0, 1 and 2 of c choose max or min for x, y and z: c = 5 is max x, min y, max z.
            const Vector3 p = Vector3Transform({c & 1 ? b.max.x : b.min.x, c & 2 ? b.max.y : b.min.y, c & 4 ? b.max.z : b.min.z},
                                               model.transform);
            if (!any) box = BoundingBox{p, p}, any = true;
            box.min = Vector3Min(box.min, p), box.max = Vector3Max(box.max, p);
        }
    }
    return box;
}
