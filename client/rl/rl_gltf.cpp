// The glTF 2.0 reader (.gltf text with its buffers, .glb binary): triangle meshes with positions,
// normals, texture coordinates, colours and indices, each placed by its node, materials with
// their base colour and base colour texture (decoded within the image limits), the first skin as the model's skeleton (joints and weights per vertex), and
// its animations sampled at 60 frames a second into world-space poses per bone. Bounded: every count, offset and index is checked against the file before
// anything is allocated for it, and every referenced buffer is read through LoadFileData (so a
// caller's file guard sees it). UI thread (the layer's file functions).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_files.h"
#include "client/rl/rl_math.h"
#include "common/base64.h"
#include "common/json.h"

namespace {

// A list holding exactly this many entries passes elements(); one entry more makes the read fail
// rather than be cut short.
constexpr int k_items_max = 65536;       // accessors, views, nodes, meshes each
// add_mesh() checks this per mesh and again over the running total, since a mesh used by several
// nodes is read anew for each of them.
constexpr int k_primitives_max = 4096;   // meshes the model gets
constexpr int k_materials_max = 4096;
// The highest index is then 65535, the largest value an unsigned short holds, so read_primitive()
// can narrow indices without loss.
constexpr int k_vertices_max = 65536;    // indices are 16 bits
// accessor() applies this as the cap on the count of whatever it reads, not just indices. With
// strides of at most 252 bytes it also keeps the byte arithmetic there below 32 bits.
constexpr int k_indices_max = 3 * 1048576;
constexpr int k_buffers_max = 64;
// Limits the recursion in walk_node() and also the climbs from a joint to its ancestors in
// read_skeleton() and read_animations().
constexpr int k_node_depth_max = 64;
// The sum of two values at this cap is 4294967294, which still fits an unsigned 32-bit size, so
// offset plus length cannot wrap.
constexpr long long k_bytes_max = 2147483647;

// Borrowed bytes: a span frees nothing and is valid while the owned buffer or the caller's file
// data behind it lives.
struct span {
    const uint8_t *p = nullptr;
    size_t n = 0;
};

// State of one read. json and json_end point into the string that gltf_open() filled, and bin
// points into the caller's file data, so both must outlive this object. The first step that
// refuses something puts its reason in why, and the rl_gltf_ functions log it.
struct gltf {
    const char *json = nullptr, *json_end = nullptr;
    // Growing the outer vector moves the inner ones without relocating their heap storage, so
    // spans taken into earlier buffers stay valid.
    std::vector<std::vector<uint8_t>> owned;  // buffers read from files or data URIs
    std::vector<span> buffers;
    span bin;  // the .glb binary chunk
    std::string dir;
    const char *why = nullptr;
    // The accessor and buffer view lists, walked once.
    std::vector<json_value> accessors, views;
    // Set before the walk, so a malformed table is not walked again at each accessor.
    bool listed = false;
};

// A member of the object whose raw text is v.
json_value member(const json_value &v, const char *key) {
    // A value that is no object gives an empty result, which lets callers nest member() calls
    // without testing each level.
    if (v.kind != JSON_KIND_OBJECT) return {};
    return json_member_in(v.begin, v.begin + v.len, key);
}

// Searches the whole text as one object, which gltf_open() has verified it to be.
json_value top(const gltf &g, const char *key) { return json_member_in(g.json, g.json_end, key); }

// The elements of an array, at most max of them (false past it).
bool elements(const json_value &arr, int max, std::vector<json_value> *out) {
    out->clear();
    // A missing array counts as an empty one and succeeds; callers that need entries test for
    // empty() themselves.
    if (arr.kind == JSON_KIND_ABSENT) return true;
    json_walk w;
    if (!json_array_open(&w, arr)) return false;
    json_value e;
    while (json_array_next(&w, &e)) {
        // Tested before the push: with max 64, the 64th entry is stored and the 65th fails the
        // call.
        if (int(out->size()) >= max) return false;
        out->push_back(e);
    }
    // The loop also ends when the walk breaks off on an error, and only this flag tells that from
    // the end of the array.
    return !w.failed;
}

bool num(const json_value &v, double *out) {
    if (v.kind != JSON_KIND_NUMBER) return false;
    return json_value_double(v, out) && std::isfinite(*out);
}

// A whole number member in lo..hi; def when absent; false when present and wrong.
bool int_member(const json_value &obj, const char *key, long long lo, long long hi, long long def, long long *out) {
    // The default is not held to lo..hi. Callers pass -1 with a range starting at 0 to tell a
    // missing index from index 0.
    const json_value v = member(obj, key);
    if (v.kind == JSON_KIND_ABSENT) {
        *out = def;
        return true;
    }
    double d = 0;
    // 3.0 passes and 3.5 does not. For an index into an empty table callers pass size - 1 = -1 as
    // hi, so whatever index is present fails. On failure *out keeps its earlier value, which
    // build() uses for the scene number.
    if (!num(v, &d) || d != std::floor(d) || d < double(lo) || d > double(hi)) return false;
    *out = (long long)d;
    return true;
}

bool floats_member(const json_value &obj, const char *key, float *out, int n) {
    std::vector<json_value> e;
    const json_value v = member(obj, key);
    // Absent leaves out as the caller filled it, so callers put the defaults there first.
    if (v.kind == JSON_KIND_ABSENT) return true;
    // Asking for at most n and then for exactly n refuses both longer and shorter arrays before
    // out is touched.
    if (!elements(v, n, &e) || int(e.size()) != n) return false;
    for (int i = 0; i < n; i++) {
        double d = 0;
        if (!num(e[i], &d)) return false;
        out[i] = float(d);
    }
    return true;
}

// ---- buffers ----

bool load_buffers(gltf *g) {
    // Must run before accessor() or image_bytes(), which look buffers up by number. Each list
    // entry adds one span or fails the load, so positions in g->buffers match the file's
    // numbering.
    std::vector<json_value> list;
    // The comma expression stores the reason and yields false, the form used for refusals
    // throughout.
    if (!elements(top(*g, "buffers"), k_buffers_max, &list)) return (g->why = "too many buffers"), false;
    for (size_t i = 0; i < list.size(); i++) {
        long long length = 0;
        // The default of 0 lies below the allowed range, so a missing byteLength fails the second
        // test.
        if (!int_member(list[i], "byteLength", 1, k_bytes_max, 0, &length) || length < 1)
            return (g->why = "a buffer without a valid byteLength"), false;
        const json_value uri = member(list[i], "uri");
        if (uri.kind == JSON_KIND_ABSENT) {
            // Only the first buffer may lack a uri, and then it is the binary chunk. The chunk may
            // be longer than byteLength, because chunks are padded.
            if (i != 0 || !g->bin.p || g->bin.n < size_t(length)) return (g->why = "a buffer without its data"), false;
            g->buffers.push_back(g->bin);
            continue;
        }
        const std::string text = json_string_text(uri);
        std::vector<uint8_t> bytes;
        const char *comma = std::strchr(text.c_str(), ',');
        if (text.rfind("data:", 0) == 0) {
            if (!comma || text.find(";base64,") == std::string::npos) return (g->why = "a data URI not in base64"), false;
            // Characters after the comma, the base64 text itself.
            const size_t enc = text.size() - size_t(comma + 1 - text.c_str());
            // Four characters give three bytes, and the extra 3 covers a partial last group: 10
            // characters get 7 / 9 rounding aside, 10 / 4 * 3 + 3 = 9 bytes of room for at most 7
            // decoded ones.
            bytes.resize(enc / 4 * 3 + 3);
            const int64_t n = base64_decode(comma + 1, enc, bytes.data(), bytes.size());
            if (n < 0) return (g->why = "a data URI that does not decode"), false;
            bytes.resize(size_t(n));
        } else {
            // A file beside the model; the file guard of whoever called the loader judges the name.
            const std::string path = g->dir.empty() ? text : g->dir + "/" + text;
            int size = 0;
            unsigned char *data = LoadFileData(path.c_str(), &size);
            if (!data) return (g->why = "a buffer file could not be read"), false;
            // Copied so that the loader's block can be released at once and files and data URIs
            // share one owner.
            bytes.assign(data, data + size);
            UnloadFileData(data);
        }
        // More bytes than stated are accepted; the span below leaves the surplus out.
        if (bytes.size() < size_t(length)) return (g->why = "a buffer shorter than its byteLength"), false;
        g->owned.push_back(std::move(bytes));
        // Taken after the move, from the vector's final place in owned.
        g->buffers.push_back(span{g->owned.back().data(), size_t(length)});
    }
    return true;
}

// ---- accessors ----

struct access {
    // A checked window on one accessor's data, filled by accessor(). After that, reading element i
    // below count and component c below comps stays inside the buffer, so comp_f() and comp_u()
    // test nothing.
    const uint8_t *p = nullptr;
    int count = 0, comps = 0, ctype = 0, size = 0;  // size: bytes of one component
    size_t stride = 0;
    bool normalized = false;
};

// Types missing from the table, such as MAT3, give 0, which accessor() turns into a refusal.
int comps_of(const std::string &type) {
    static const struct {
        const char *name;
        int comps;
    } rows[] = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT4", 16}};
    for (const auto &r : rows)
        if (type == r.name) return r.comps;
    return 0;
}

// accessor() lets 5120 to 5126 through its range test; 5124 is in that range but has no size here,
// so the 0 refuses it.
int size_of(int ctype) {
    switch (ctype) {
    case 5120: case 5121: return 1;
    case 5122: case 5123: return 2;
    case 5125: case 5126: return 4;
    default: return 0;
    }
}

// Walks the accessor and buffer view lists once (both empty when either is malformed).
void list_tables(gltf *g) {
    if (g->listed) return;
    g->listed = true;
    // Emptying both lists makes later lookups fail as accessors that do not exist, instead of
    // working on half a table.
    if (!elements(top(*g, "accessors"), k_items_max, &g->accessors) ||
        !elements(top(*g, "bufferViews"), k_items_max, &g->views)) {
        g->accessors.clear();
        g->views.clear();
    }
}

// Resolves accessor to buffer view to buffer and proves the range before setting out->p. Needs
// load_buffers() to have run. On failure out may be partly filled and must not be used.
bool accessor(gltf *g, long long index, access *out) {
    list_tables(g);
    const std::vector<json_value> &list = g->accessors, &views = g->views;
    if (index < 0 || index >= (long long)list.size()) return (g->why = "an accessor that does not exist"), false;
    const json_value &a = list[size_t(index)];
    long long view = 0, offset = 0, ctype = 0, count = 0;
    // The -1 default refuses an accessor without a buffer view, and the 0 default refuses one
    // without a count. A count of at least 1 is relied on below and by callers that read element
    // 0.
    if (!int_member(a, "bufferView", 0, (long long)views.size() - 1, -1, &view) || view < 0 ||
        !int_member(a, "byteOffset", 0, k_bytes_max, 0, &offset) ||
        !int_member(a, "componentType", 5120, 5126, 0, &ctype) ||
        !int_member(a, "count", 1, k_indices_max, 0, &count) || count < 1)
        return (g->why = "an accessor with bad fields (sparse accessors are not read)"), false;
    out->comps = comps_of(json_string_text(member(a, "type")));
    out->size = size_of(int(ctype));
    if (!out->comps || !out->size) return (g->why = "an accessor of an unknown type"), false;
    out->ctype = int(ctype);
    out->count = int(count);
    // The raw text of a JSON boolean starts with t only for true.
    out->normalized = member(a, "normalized").kind == JSON_KIND_BOOL && member(a, "normalized").begin[0] == 't';
    const json_value &v = views[size_t(view)];
    long long buffer = 0, voff = 0, vlen = 0, stride = 0;
    if (!int_member(v, "buffer", 0, (long long)g->buffers.size() - 1, -1, &buffer) || buffer < 0 ||
        !int_member(v, "byteOffset", 0, k_bytes_max, 0, &voff) ||
        !int_member(v, "byteLength", 1, k_bytes_max, 0, &vlen) || vlen < 1 ||
        !int_member(v, "byteStride", 0, 252, 0, &stride))
        return (g->why = "a buffer view with bad fields"), false;
    const span &b = g->buffers[size_t(buffer)];
    const size_t elem = size_t(out->comps) * size_t(out->size);
    // Stride 0 or absent means tightly packed. Three floats give elem 12; interleaved with other
    // attributes the stride might be 32, and one below 12 would make elements overlap.
    out->stride = stride ? size_t(stride) : elem;
    if (out->stride < elem) return (g->why = "a buffer view whose stride is shorter than its elements"), false;
    if (size_t(voff) + size_t(vlen) > b.n) return (g->why = "a buffer view outside its buffer"), false;
    // The last element needs its own bytes, not a full stride. Three VEC3 floats at offset 12 with
    // stride 32 need 12 + 32 * 2 + 12 = 88 bytes; counting three strides would refuse tightly cut
    // interleaved views.
    const size_t need = size_t(offset) + out->stride * size_t(count - 1) + elem;
    if (need > size_t(vlen)) return (g->why = "an accessor outside its buffer view"), false;
    // Both offsets add up: the view's within the buffer and the accessor's within the view.
    out->p = b.p + voff + offset;
    return true;
}

// Component c of element i as a float (normalised integers scaled to 0..1 or -1..1).
float comp_f(const access &a, int i, int c) {
    // Nothing here guarantees alignment, so the wider types below are read with memcpy rather than
    // through a cast pointer.
    const uint8_t *p = a.p + a.stride * size_t(i) + size_t(c) * size_t(a.size);
    switch (a.ctype) {
    // NaN and infinity become 0, so they do not spread into vertices, weights or key times.
    case 5126: { float f; std::memcpy(&f, p, 4); return std::isfinite(f) ? f : 0.0f; }
    case 5121: return a.normalized ? float(*p) / 255.0f : float(*p);
    // -128 / 127 is about -1.008, so the low end is clamped to -1. The 16-bit case does the same
    // for -32768.
    case 5120: return a.normalized ? std::fmax(float(int8_t(*p)) / 127.0f, -1.0f) : float(int8_t(*p));
    case 5123: { uint16_t u; std::memcpy(&u, p, 2); return a.normalized ? float(u) / 65535.0f : float(u); }
    case 5122: { int16_t s; std::memcpy(&s, p, 2); return a.normalized ? std::fmax(float(s) / 32767.0f, -1.0f) : float(s); }
    case 5125: { uint32_t u; std::memcpy(&u, p, 4); return float(u); }
    default: return 0;
    }
}

// Unsigned integer types only. UINT32_MAX marks any other type, and as it exceeds every vertex and
// bone count, the callers' range tests refuse it too.
uint32_t comp_u(const access &a, int i, int c) {
    const uint8_t *p = a.p + a.stride * size_t(i) + size_t(c) * size_t(a.size);
    switch (a.ctype) {
    case 5121: return *p;
    case 5123: { uint16_t u; std::memcpy(&u, p, 2); return u; }
    case 5125: { uint32_t u; std::memcpy(&u, p, 4); return u; }
    default: return UINT32_MAX;
    }
}

// ---- meshes ----

template <typename T> T *alloc(size_t n) { return static_cast<T *>(std::calloc(n ? n : 1, sizeof(T))); }

// The joints and weights of a skinned primitive's vertices (joints below the skin's bone count).
bool read_skin_weights(gltf *g, const json_value &attrs, int n, int bones, Mesh *m) {
    // Returns true with the mesh unchanged when either attribute is missing: the primitive is then
    // simply unskinned.
    long long ij = -1, iw = -1;
    if (!int_member(attrs, "JOINTS_0", 0, k_items_max, -1, &ij) || !int_member(attrs, "WEIGHTS_0", 0, k_items_max, -1, &iw))
        return (g->why = "bad skin attributes"), false;
    if (ij < 0 || iw < 0) return true;
    access j, w;
    if (!accessor(g, ij, &j) || !accessor(g, iw, &w)) return false;
    if (j.comps != 4 || w.comps != 4 || j.count != n || w.count != n || (j.ctype != 5121 && j.ctype != 5123))
        return (g->why = "joints and weights that do not match the positions"), false;
    // On a later failure these arrays stay in m, and read_primitive() releases them with the rest
    // of the mesh.
    m->boneIds = alloc<unsigned char>(size_t(n) * 4);
    m->boneWeights = alloc<float>(size_t(n) * 4);
    if (!m->boneIds || !m->boneWeights) return (g->why = "out of memory"), false;
    for (int i = 0; i < n; i++)
        for (int c = 0; c < 4; c++) {
            const uint32_t id = comp_u(j, i, c);
            const float wt = comp_f(w, i, c);
            // Bones number at most 255, so an id that passes is at most 254 and fits the byte
            // below.
            if (id >= uint32_t(bones)) return (g->why = "a joint past the skin's bones"), false;
            m->boneIds[i * 4 + c] = (unsigned char)id;
            // Negative weights become 0. The four weights are stored as read, without scaling
            // their sum to 1.
            m->boneWeights[i * 4 + c] = std::isfinite(wt) && wt > 0 ? wt : 0.0f;
        }
    m->boneCount = bones;
    return true;
}

// Checks all attributes and indices before the first mesh allocation, then fills the arrays and
// uploads. With transform set, place is baked into the vertices; without it they stay in the
// mesh's own space. bones of 0 skips the skin attributes. *out is written only on success.
bool read_primitive(gltf *g, const json_value &prim, const Matrix &place, bool transform, int bones, Mesh *out) {
    long long mode = 4;
    // Mode 4, triangles, is also the default when the member is missing.
    if (!int_member(prim, "mode", 0, 6, 4, &mode) || mode != 4) return (g->why = "a primitive that is not triangles"), false;
    const json_value attrs = member(prim, "attributes");
    long long ipos = -1, inor = -1, itex = -1, icol = -1, iidx = -1;
    if (!int_member(attrs, "POSITION", 0, k_items_max, -1, &ipos) || ipos < 0 ||
        !int_member(attrs, "NORMAL", 0, k_items_max, -1, &inor) ||
        !int_member(attrs, "TEXCOORD_0", 0, k_items_max, -1, &itex) ||
        !int_member(attrs, "COLOR_0", 0, k_items_max, -1, &icol) ||
        !int_member(prim, "indices", 0, k_items_max, -1, &iidx))
        return (g->why = "a primitive without positions"), false;
    access pos, nor, tex, col, idx;
    if (!accessor(g, ipos, &pos)) return false;
    if (pos.comps != 3 || pos.ctype != 5126 || pos.count > k_vertices_max)
        return (g->why = "positions that are not at most 65536 three-float vertices"), false;
    const int n = pos.count;
    // accessor() may already have stored a more exact reason, which is kept; the text here covers
    // the mismatch cases.
    if (inor >= 0 && (!accessor(g, inor, &nor) || nor.comps != 3 || nor.count != n))
        return (g->why = g->why ? g->why : "normals that do not match the positions"), false;
    if (itex >= 0 && (!accessor(g, itex, &tex) || tex.comps != 2 || tex.count != n))
        return (g->why = g->why ? g->why : "texture coordinates that do not match the positions"), false;
    if (icol >= 0 && (!accessor(g, icol, &col) || col.comps < 3 || col.comps > 4 || col.count != n))
        return (g->why = g->why ? g->why : "colours that do not match the positions"), false;
    // Reading the first index tests the component type: comp_u() gives UINT32_MAX for signed and
    // float data. Element 0 exists because accessor() refuses a count of 0.
    if (iidx >= 0 && (!accessor(g, iidx, &idx) || idx.comps != 1 || idx.count % 3 != 0 || comp_u(idx, 0, 0) == UINT32_MAX))
        return (g->why = g->why ? g->why : "indices that are not whole triangles of unsigned integers"), false;
    // Without indices each three vertices in a row form a triangle, so 7 vertices are refused.
    if (iidx < 0 && n % 3 != 0) return (g->why = "vertices that are not whole triangles"), false;
    // Done before allocating, and with n at most 65536 it also makes the narrowing to unsigned
    // short exact.
    for (int i = 0; iidx >= 0 && i < idx.count; i++)
        if (comp_u(idx, i, 0) >= uint32_t(n)) return (g->why = "an index past the vertices"), false;

    // Zeroed, so attributes the primitive lacks stay null. The loops below and UnloadMesh() go by
    // these pointers.
    Mesh m{};
    m.vertexCount = n;
    m.triangleCount = iidx >= 0 ? idx.count / 3 : n / 3;
    m.vertices = alloc<float>(size_t(n) * 3);
    if (inor >= 0) m.normals = alloc<float>(size_t(n) * 3);
    if (itex >= 0) m.texcoords = alloc<float>(size_t(n) * 2);
    if (icol >= 0) m.colors = alloc<unsigned char>(size_t(n) * 4);
    if (iidx >= 0) m.indices = alloc<unsigned short>(size_t(idx.count));
    if (!m.vertices || (inor >= 0 && !m.normals) || (itex >= 0 && !m.texcoords) || (icol >= 0 && !m.colors) ||
        (iidx >= 0 && !m.indices)) {
        UnloadMesh(m);
        return (g->why = "out of memory"), false;
    }
    // The inverse transpose keeps normals perpendicular under uneven scale: with scale (2, 1, 1)
    // the normal (1, 1, 0) becomes (0.5, 1, 0) before it is normalised. Transposing also takes the
    // translation out of the places Vector3Transform() adds.
    const Matrix normal_m = MatrixTranspose(MatrixInvert(place));
    for (int i = 0; i < n; i++) {
        Vector3 v{comp_f(pos, i, 0), comp_f(pos, i, 1), comp_f(pos, i, 2)};
        if (transform) v = Vector3Transform(v, place);
        m.vertices[i * 3] = v.x, m.vertices[i * 3 + 1] = v.y, m.vertices[i * 3 + 2] = v.z;
        if (m.normals) {
            Vector3 q{comp_f(nor, i, 0), comp_f(nor, i, 1), comp_f(nor, i, 2)};
            if (transform) q = Vector3Normalize(Vector3Transform(q, normal_m));
            m.normals[i * 3] = q.x, m.normals[i * 3 + 1] = q.y, m.normals[i * 3 + 2] = q.z;
        }
        if (m.texcoords) m.texcoords[i * 2] = comp_f(tex, i, 0), m.texcoords[i * 2 + 1] = comp_f(tex, i, 1);
        if (m.colors)
            for (int c = 0; c < 4; c++) {
                // Three-component colours get an alpha of 1.
                const float f = c < col.comps ? comp_f(col, i, c) : 1.0f;
                // Floats and normalised integers are in 0..1 already. A plain byte of 128 is
                // divided to 128 / 255 here and comes back as 128 below.
                const float unit = col.ctype == 5126 || col.normalized ? f : f / 255.0f;
                // Clamped before the conversion, so values outside 0..1 saturate instead of
                // wrapping in the byte: 1.2 gives 255.
                m.colors[i * 4 + c] = (unsigned char)std::lround(std::fmin(std::fmax(unit, 0.0f), 1.0f) * 255.0f);
            }
    }
    for (int i = 0; m.indices && i < idx.count; i++) m.indices[i] = (unsigned short)comp_u(idx, i, 0);
    // UnloadMesh() also releases whatever bone arrays the failed call left in m.
    if (bones > 0 && !read_skin_weights(g, attrs, n, bones, &m)) {
        UnloadMesh(m);
        return false;
    }
    // Last, once the arrays are complete. Nothing after it can fail, so a mesh that leaves this
    // function is a finished one.
    UploadMesh(&m, false);
    *out = m;
    return true;
}

Matrix node_local(const json_value &node) {
    // The file lists matrices column by column, while Matrix is initialised row by row, hence the
    // steps of 4. Elements 12 to 14, the translation, land in the last place of the first three
    // rows.
    float mat[16];
    if (member(node, "matrix").kind == JSON_KIND_ARRAY && floats_member(node, "matrix", mat, 16))
        return Matrix{mat[0], mat[4], mat[8],  mat[12], mat[1], mat[5], mat[9],  mat[13],
                      mat[2], mat[6], mat[10], mat[14], mat[3], mat[7], mat[11], mat[15]};
    // Identity values for whichever parts the node leaves out.
    float t[3] = {0, 0, 0}, r[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    floats_member(node, "translation", t, 3);
    floats_member(node, "rotation", r, 4);
    floats_member(node, "scale", s, 3);
    const Matrix ms = MatrixScale(s[0], s[1], s[2]);
    const Matrix mr = QuaternionToMatrix(Quaternion{r[0], r[1], r[2], r[3]});
    const Matrix mt = MatrixTranslate(t[0], t[1], t[2]);
    // MatrixMultiply() applies its left side first: scale, then rotate, then translate. With scale
    // 2 and translation 5 along x, the point 1 goes to 7; the other order would give 12.
    return MatrixMultiply(MatrixMultiply(ms, mr), mt);
}

// ---- skins and animations ----

struct trs {
    // A transform kept in parts, so that an animation channel can replace one part and leave the
    // others. The defaults are the identity; the quaternion's w comes last.
    Vector3 t{0, 0, 0};
    Quaternion r{0, 0, 0, 1};
    Vector3 s{1, 1, 1};
};

trs node_trs(const json_value &node) {
    trs x;
    float mat[16];
    // A matrix takes precedence over separate parts, as in node_local(), so both functions place a
    // node by the same members.
    if (member(node, "matrix").kind == JSON_KIND_ARRAY && floats_member(node, "matrix", mat, 16)) {
        MatrixDecompose(node_local(node), &x.t, &x.r, &x.s);
        return x;
    }
    float t[3] = {0, 0, 0}, r[4] = {0, 0, 0, 1}, sc[3] = {1, 1, 1};
    floats_member(node, "translation", t, 3);
    floats_member(node, "rotation", r, 4);
    floats_member(node, "scale", sc, 3);
    x.t = Vector3{t[0], t[1], t[2]};
    x.r = QuaternionNormalize(Quaternion{r[0], r[1], r[2], r[3]});
    x.s = Vector3{sc[0], sc[1], sc[2]};
    return x;
}

// Multiplies in the same order as node_local(): scale, rotation, translation.
Matrix trs_matrix(const trs &x) {
    return MatrixMultiply(MatrixMultiply(MatrixScale(x.s.x, x.s.y, x.s.z), QuaternionToMatrix(x.r)),
                          MatrixTranslate(x.t.x, x.t.y, x.t.z));
}

// The first skin: its joints (node numbers), each joint's parent among them, names and bind pose.
struct skeleton {
    // A joint's position in this list is its bone number. info, bind, the vertices' boneIds and
    // the animation poses all follow this order.
    std::vector<long long> joints;
    std::vector<int> parent_node;  // every node's parent node, -1 for a root
    std::vector<BoneInfo> info;
    std::vector<Transform> bind;
};

constexpr int k_bones_max = 255;  // bone ids are bytes

// Needs load_buffers() first, as the inverse bind matrices come through accessor(). Parents are
// recorded for the whole node list even when there is no skin; that case succeeds with joints left
// empty, which callers take as no bones.
bool read_skeleton(gltf *g, const std::vector<json_value> &nodes, skeleton *sk) {
    sk->parent_node.assign(nodes.size(), -1);
    for (size_t i = 0; i < nodes.size(); i++) {
        std::vector<json_value> kids;
        if (!elements(member(nodes[i], "children"), k_items_max, &kids)) return (g->why = "too many children"), false;
        for (const json_value &k : kids) {
            double d = 0;
            if (!num(k, &d) || d < 0 || d >= double(nodes.size()) || d != std::floor(d))
                return (g->why = "a node with a bad child"), false;
            // One parent per node lets parent_node hold a single number and makes the climb from a
            // joint unambiguous. A node that lists itself is refused as well.
            if (sk->parent_node[size_t(d)] != -1 || size_t(d) == i) return (g->why = "a node with two parents"), false;
            sk->parent_node[size_t(d)] = int(i);
        }
    }
    std::vector<json_value> skins, joints;
    if (!elements(top(*g, "skins"), k_items_max, &skins)) return (g->why = "too many skins"), false;
    if (skins.empty()) return true;
    if (!elements(member(skins[0], "joints"), k_bones_max, &joints) || joints.empty())
        return (g->why = "a skin of more than 255 joints, or none"), false;
    for (const json_value &j : joints) {
        double d = 0;
        if (!num(j, &d) || d < 0 || d >= double(nodes.size()) || d != std::floor(d))
            return (g->why = "a skin joint that is no node"), false;
        sk->joints.push_back((long long)d);
    }
    long long ibm = -1;
    access inv;
    if (!int_member(skins[0], "inverseBindMatrices", 0, k_items_max, -1, &ibm)) return (g->why = "a bad skin"), false;
    // The matrices are optional. When given, they must be one 16-float matrix per joint, in joint
    // order.
    if (ibm >= 0 && (!accessor(g, ibm, &inv) || inv.comps != 16 || inv.ctype != 5126 || inv.count != int(joints.size())))
        return (g->why = g->why ? g->why : "inverse bind matrices that do not match the joints"), false;
    for (size_t i = 0; i < sk->joints.size(); i++) {
        BoneInfo bi{};
        const std::string name = json_string_text(member(nodes[size_t(sk->joints[i])], "name"));
        // Names longer than the field are cut and still terminated.
        std::snprintf(bi.name, sizeof bi.name, "%s", name.c_str());
        bi.parent = -1;
        // Climbs to the nearest ancestor that is itself a joint, passing over plain nodes. With
        // joints 4 and 7, where 7 hangs under node 5 and 5 under 4, bone 1 gets parent 0. The
        // depth limit ends the climb even if parents form a ring, which the one-parent rule alone
        // does not exclude.
        for (int up = sk->parent_node[size_t(sk->joints[i])], depth = 0; up >= 0 && bi.parent < 0 && depth < k_node_depth_max;
             up = sk->parent_node[size_t(up)], depth++)
            for (size_t k = 0; k < sk->joints.size(); k++)
                if (sk->joints[k] == up) bi.parent = int(k);
        sk->info.push_back(bi);
        Matrix m = MatrixIdentity();
        if (ibm >= 0) {
            float f[16];
            for (int c = 0; c < 16; c++) f[c] = comp_f(inv, int(i), c);
            // The file stores model space to joint space; inverting gives the joint's own
            // placement in the bind pose. The element order is that of node_local().
            m = MatrixInvert(Matrix{f[0], f[4], f[8], f[12], f[1], f[5], f[9], f[13], f[2], f[6], f[10], f[14], f[3], f[7], f[11], f[15]});
        }
        Transform t{};
        MatrixDecompose(m, &t.translation, &t.rotation, &t.scale);
        sk->bind.push_back(t);
    }
    return true;
}

constexpr float k_anim_fps = 60.0f;

// The value of a sampler's output at time t (step or linear; cubic splines by their values).
// cursor keeps the key found last: times only grow, so each key is passed once.
bool sample(const access &in, const access &out, int comps, bool step, bool cubic, float t, float *v, int *cursor) {
    // Before the first key the clamp below holds the first value, and after the last key k stays
    // there and holds the last one.
    const int n = in.count;
    int k = *cursor;
    while (k + 1 < n && comp_f(in, k + 1, 0) <= t) k++;
    *cursor = k;
    const float t0 = comp_f(in, k, 0), t1 = k + 1 < n ? comp_f(in, k + 1, 0) : t0;
    // With keys at 0.5 and 1.5, t = 0.75 gives a = 0.25. Step samplers keep 0, the value of the
    // key just passed. The t1 > t0 test avoids dividing by zero when two keys share a time.
    const float a = (k + 1 < n && t1 > t0 && !step) ? std::fmin(std::fmax((t - t0) / (t1 - t0), 0.0f), 1.0f) : 0.0f;
    // A cubic sampler stores three elements per key, in-tangent, value, out-tangent, so the value
    // of key 2 is element 7.
    auto at = [&](int key, int c) { return comp_f(out, cubic ? key * 3 + 1 : key, c); };
    const int k1 = k + 1 < n ? k + 1 : k;
    // Four components mean a rotation, blended along the arc and normalised again; translation and
    // scale are blended per component.
    if (comps == 4) {
        const Quaternion q0{at(k, 0), at(k, 1), at(k, 2), at(k, 3)}, q1{at(k1, 0), at(k1, 1), at(k1, 2), at(k1, 3)};
        const Quaternion q = QuaternionNormalize(QuaternionSlerp(q0, q1, a));
        v[0] = q.x, v[1] = q.y, v[2] = q.z, v[3] = q.w;
    } else {
        for (int c = 0; c < comps; c++) v[c] = at(k, c) + (at(k1, c) - at(k, c)) * a;
    }
    return true;
}

// One animated part of one node. cursor carries over between frames, so frames must be sampled in
// rising time; each animation builds its own channels and so starts at key 0.
struct channel {
    long long node;
    int path;  // 0 translation, 1 rotation, 2 scale
    access in, out;
    bool step, cubic;
    int cursor;
};

// Returns an array the caller owns, or null with *count 0. It is all or nothing: one bad animation
// releases those already made. Bones come in the order of the first skin's joints, as in build(),
// so poses and model match by index.
ModelAnimation *read_animations(gltf *g, int *count) {
    *count = 0;
    std::vector<json_value> nodes, anims;
    skeleton sk;
    // The order matters: read_skeleton() reads matrices from the buffers that load_buffers()
    // fills.
    if (!elements(top(*g, "nodes"), k_items_max, &nodes) || !load_buffers(g) || !read_skeleton(g, nodes, &sk)) return nullptr;
    if (sk.joints.empty()) return (g->why = g->why ? g->why : "no skin"), nullptr;
    if (!elements(top(*g, "animations"), 4097, &anims) || anims.empty()) return (g->why = "no animations"), nullptr;
    const size_t bones = sk.joints.size();
    std::vector<ModelAnimation> made;
    // Summed over all animations, so the limit holds for the file as a whole.
    long long poses = 0;
    bool ok = true;
    for (size_t ai = 0; ok && ai < anims.size(); ai++) {
        std::vector<json_value> chans, samplers;
        ok = elements(member(anims[ai], "channels"), k_items_max, &chans) &&
             elements(member(anims[ai], "samplers"), k_items_max, &samplers);
        std::vector<channel> list;
        float duration = 0;
        for (size_t c = 0; ok && c < chans.size(); c++) {
            const json_value target = member(chans[c], "target");
            long long sidx = -1, node = -1;
            const std::string path = json_string_text(member(target, "path"));
            if (!int_member(chans[c], "sampler", 0, (long long)samplers.size() - 1, -1, &sidx) || sidx < 0 ||
                !int_member(target, "node", 0, (long long)nodes.size() - 1, -1, &node) || node < 0) {
                ok = false, g->why = "an animation channel with a bad sampler or node";
                break;
            }
            const int p = path == "translation" ? 0 : path == "rotation" ? 1 : path == "scale" ? 2 : -1;
            if (p < 0) continue;  // morph weights are not animated here
            channel ch{node, p, {}, {}, false, false, 0};
            const json_value &smp = samplers[size_t(sidx)];
            long long in = -1, out = -1;
            const std::string interp = json_string_text(member(smp, "interpolation"));
            ch.step = interp == "STEP";
            ch.cubic = interp == "CUBICSPLINE";
            const int comps = p == 1 ? 4 : 3;
            if (!int_member(smp, "input", 0, k_items_max, -1, &in) || !int_member(smp, "output", 0, k_items_max, -1, &out) ||
                !accessor(g, in, &ch.in) || !accessor(g, out, &ch.out) || ch.in.comps != 1 || ch.out.comps != comps ||
                ch.out.count != ch.in.count * (ch.cubic ? 3 : 1)) {
                ok = false, g->why = g->why ? g->why : "an animation sampler that does not match its times";
                break;
            }
            // The latest key of any kept channel; key times need not be trusted to be sorted for
            // this.
            for (int k = 0; k < ch.in.count; k++) duration = std::fmax(duration, comp_f(ch.in, k, 0));
            list.push_back(ch);
        }
        if (!ok) break;
        // One frame more than the intervals, so both ends are included: 1 second gives 61 frames,
        // and an animation with no kept channel gives 1. Capping at an hour first keeps the
        // conversion in range, at 216001 frames.
        const long long frames = (long long)std::ceil(std::fmin(duration, 3600.0f) * k_anim_fps) + 1;
        poses += frames * (long long)bones;
        // Checked before this animation allocates anything.
        if (poses > RL_ANIM_POSES_MAX) {
            ok = false, g->why = "animations too long for their skeleton";
            break;
        }
        ModelAnimation a{};
        a.boneCount = int(bones);
        a.frameCount = int(frames);
        a.bones = alloc<BoneInfo>(bones);
        a.framePoses = alloc<Transform *>(size_t(frames));
        // Zeroed, so frames not yet reached are null if the animation has to be released halfway.
        made.push_back(a);
        if (!a.bones || !a.framePoses) {
            ok = false, g->why = "out of memory";
            break;
        }
        for (size_t i = 0; i < bones; i++) a.bones[i] = sk.info[i];
        // Written to the element in made, because name is an array inside the struct and a is a
        // separate copy. Writes through a.bones and a.framePoses reach both, as the copies share
        // those pointers.
        std::snprintf(made.back().name, sizeof made.back().name, "%s", json_string_text(member(anims[ai], "name")).c_str());
        // The nodes' rest transforms, read once; each frame starts the animated ones from them.
        std::vector<trs> rest(nodes.size()), local(nodes.size());
        for (size_t i = 0; i < nodes.size(); i++) rest[i] = local[i] = node_trs(nodes[i]);
        for (long long f = 0; ok && f < frames; f++) {
            const float t = float(f) / k_anim_fps;
            // A separate pass before any channel is applied. Resetting inside the next loop would
            // wipe the translation just set when the same node's rotation channel follows.
            for (const channel &ch : list) local[size_t(ch.node)] = rest[size_t(ch.node)];
            for (channel &ch : list) {
                float v[4];
                sample(ch.in, ch.out, ch.path == 1 ? 4 : 3, ch.step, ch.cubic, t, v, &ch.cursor);
                trs &x = local[size_t(ch.node)];
                if (ch.path == 0) x.t = Vector3{v[0], v[1], v[2]};
                else if (ch.path == 1) x.r = Quaternion{v[0], v[1], v[2], v[3]};
                else x.s = Vector3{v[0], v[1], v[2]};
            }
            a.framePoses[f] = alloc<Transform>(bones);
            if (!a.framePoses[f]) {
                ok = false, g->why = "out of memory";
                break;
            }
            for (size_t i = 0; i < bones; i++) {
                // The joint's world matrix: its local one and those of its ancestors.
                Matrix m = MatrixIdentity();
                int depth = 0;
                // Starts at the joint and multiplies each ancestor on the right, so the joint's
                // own transform applies first and the root's last. Ancestors that are no joints
                // count too, so their motion reaches the bones.
                for (long long nd = sk.joints[i]; nd >= 0 && depth < k_node_depth_max; nd = sk.parent_node[size_t(nd)], depth++)
                    m = MatrixMultiply(m, trs_matrix(local[size_t(nd)]));
                Transform &p = a.framePoses[f][i];
                MatrixDecompose(m, &p.translation, &p.rotation, &p.scale);
            }
        }
    }
    if (!ok) {
        // made already holds the animation that failed, since it was added before it was filled.
        for (ModelAnimation &a : made) UnloadModelAnimation(a);
        return nullptr;
    }
    auto *out = alloc<ModelAnimation>(made.size());
    if (!out) {
        for (ModelAnimation &a : made) UnloadModelAnimation(a);
        g->why = "out of memory";
        return nullptr;
    }
    // Hands the inner arrays over to out; the copies left in made free nothing when the vector
    // goes.
    for (size_t i = 0; i < made.size(); i++) out[i] = made[i];
    *count = int(made.size());
    return out;
}

// ---- textures ----

// The bytes of image number index: its buffer view, a data URI or a file beside the model (read
// through LoadFileData); empty when it has none.
std::vector<uint8_t> image_bytes(gltf *g, long long index) {
    // Reads g->views, so list_tables() must have run. Failures give an empty result without
    // setting why: a missing picture does not fail the model.
    std::vector<json_value> images;
    if (!elements(top(*g, "images"), k_items_max, &images) || index < 0 || index >= (long long)images.size()) return {};
    const json_value &im = images[size_t(index)];
    long long view = -1;
    if (int_member(im, "bufferView", 0, (long long)g->views.size() - 1, -1, &view) && view >= 0) {
        const json_value &v = g->views[size_t(view)];
        long long buffer = 0, off = 0, len = 0;
        if (!int_member(v, "buffer", 0, (long long)g->buffers.size() - 1, -1, &buffer) || buffer < 0 ||
            !int_member(v, "byteOffset", 0, k_bytes_max, 0, &off) || !int_member(v, "byteLength", 1, k_bytes_max, 0, &len))
            return {};
        const span &b = g->buffers[size_t(buffer)];
        // The same range test as in accessor(), needed because an image names its view directly.
        if (size_t(off) + size_t(len) > b.n) return {};
        return std::vector<uint8_t>(b.p + off, b.p + off + len);
    }
    const std::string uri = json_string_text(member(im, "uri"));
    if (uri.empty()) return {};
    if (uri.rfind("data:", 0) == 0) {
        const size_t comma = uri.find(";base64,");
        if (comma == std::string::npos) return {};
        // Skips the 8 characters of the marker, whose start the search returned.
        const size_t at = comma + 8;
        std::vector<uint8_t> out((uri.size() - at) / 4 * 3 + 3);
        const int64_t n = base64_decode(uri.c_str() + at, uri.size() - at, out.data(), out.size());
        if (n < 0) return {};
        out.resize(size_t(n));
        return out;
    }
    const std::string path = g->dir.empty() ? uri : g->dir + "/" + uri;
    int size = 0;
    unsigned char *data = LoadFileData(path.c_str(), &size);
    if (!data) return {};
    std::vector<uint8_t> out(data, data + size);
    UnloadFileData(data);
    return out;
}

// The base colour texture of a material, decoded within the image limits; id 0 for none.
Texture2D base_texture(gltf *g, const json_value &material) {
    const json_value info = member(member(material, "pbrMetallicRoughness"), "baseColorTexture");
    long long tex = -1, source = -1;
    std::vector<json_value> textures;
    // Follows material to texture to image. A break in the chain gives id 0, and build() then
    // keeps the default texture.
    if (!int_member(info, "index", 0, k_items_max, -1, &tex) || tex < 0 ||
        !elements(top(*g, "textures"), k_items_max, &textures) || tex >= (long long)textures.size() ||
        !int_member(textures[size_t(tex)], "source", 0, k_items_max, -1, &source) || source < 0)
        return Texture2D{};
    // Does nothing if an accessor was read earlier; image_bytes() needs the view list either way.
    list_tables(g);
    const std::vector<uint8_t> bytes = image_bytes(g, source);
    return rl_model_texture(bytes.data(), bytes.size());
}

// Collects the meshes before the model is allocated. out and material_of run in parallel. Meshes
// in out belong to the builder until build() copies them into the model, so each failure before
// that must unload them.
struct builder {
    gltf *g;
    std::vector<json_value> nodes, meshes;
    std::vector<Mesh> out;
    std::vector<int> material_of;
    int materials = 0;
    // Marks the nodes on the path from the root to the current node, not the nodes ever seen.
    std::vector<uint8_t> visiting;
    int bones = 0;  // the skin's joints, for skinned meshes (0: none)
};

bool add_mesh(builder *b, long long mesh, const Matrix &place, bool transform, int bones) {
    if (mesh < 0 || mesh >= (long long)b->meshes.size()) return (b->g->why = "a node with a mesh that does not exist"), false;
    std::vector<json_value> prims;
    if (!elements(member(b->meshes[size_t(mesh)], "primitives"), k_primitives_max, &prims))
        return (b->g->why = "too many primitives"), false;
    for (const json_value &p : prims) {
        // The list limit above covers one mesh; this one covers the model.
        if (int(b->out.size()) >= k_primitives_max) return (b->g->why = "too many primitives"), false;
        long long mat = -1;
        // With no materials in the file hi is -1, so any material number is refused.
        if (!int_member(p, "material", 0, b->materials - 1, -1, &mat)) return (b->g->why = "a primitive with a material that does not exist"), false;
        Mesh m{};
        if (!read_primitive(b->g, p, place, transform, bones, &m)) return false;
        // Added at once, so build() can unload it if a later primitive fails.
        b->out.push_back(m);
        // Moved up by one because slot 0 is the default material: the file's material 2 becomes 3,
        // and none becomes 0.
        b->material_of.push_back(mat < 0 ? 0 : int(mat) + 1);
    }
    return true;
}

bool walk_node(builder *b, long long index, const Matrix &parent, int depth) {
    if (index < 0 || index >= (long long)b->nodes.size()) return (b->g->why = "a node that does not exist"), false;
    // A node met again while still marked is its own ancestor. Roots have depth 0, so 65 levels
    // pass.
    if (depth > k_node_depth_max || b->visiting[size_t(index)]) return (b->g->why = "nodes that form a loop or nest too deep"), false;
    b->visiting[size_t(index)] = 1;
    const json_value &node = b->nodes[size_t(index)];
    // The node's own transform first, then everything above it.
    const Matrix world = MatrixMultiply(node_local(node), parent);
    long long mesh = -1;
    if (!int_member(node, "mesh", 0, k_items_max, -1, &mesh)) return (b->g->why = "a node with a bad mesh"), false;
    // A skinned mesh is placed by its joints, not by its node.
    const bool skinned = member(node, "skin").kind == JSON_KIND_NUMBER && b->bones > 0;
    // An unplaced mesh keeps its bind-space vertices; a bone count of 0 makes read_primitive()
    // ignore joints and weights.
    if (mesh >= 0 && !add_mesh(b, mesh, world, !skinned, skinned ? b->bones : 0)) return false;
    std::vector<json_value> kids;
    if (!elements(member(node, "children"), k_items_max, &kids)) return (b->g->why = "too many children"), false;
    for (const json_value &k : kids) {
        double d = 0;
        if (!num(k, &d)) return (b->g->why = "a node with a bad child"), false;
        // read_skeleton() has already checked that each child is a whole, existing node number, so
        // the conversion is exact.
        if (!walk_node(b, (long long)d, world, depth + 1)) return false;
    }
    // Unmarked on the way out, so reaching the node again by another route is not taken for a
    // loop.
    b->visiting[size_t(index)] = 0;
    return true;
}

// Returns a complete model or an empty one whose meshes pointer is null. Buffers come first, then
// the skeleton, then the node walk, which needs the bone count; model arrays are allocated only
// when all meshes have been read.
Model build(gltf *g) {
    builder b{g, {}, {}, {}, {}, 0, {}};
    std::vector<json_value> mats;
    // Materials are limited to one less than the maximum, leaving room for the default one.
    if (!elements(top(*g, "nodes"), k_items_max, &b.nodes) || !elements(top(*g, "meshes"), k_items_max, &b.meshes) ||
        !elements(top(*g, "materials"), k_materials_max - 1, &mats)) {
        g->why = "too many nodes, meshes or materials";
        return Model{};
    }
    b.materials = int(mats.size());
    b.visiting.assign(b.nodes.size(), 0);
    bool ok = load_buffers(g);
    skeleton sk;
    if (ok) ok = read_skeleton(g, b.nodes, &sk);
    b.bones = int(sk.joints.size());
    if (ok && !b.nodes.empty()) {
        // The default scene's roots, else every node that is nobody's child.
        std::vector<json_value> scenes, listed;
        std::vector<long long> roots;
        long long scene = 0;
        // Wraps the whole text as an object value so that int_member() can read it. The result is
        // ignored on purpose: a bad value leaves scene at 0.
        int_member(json_value{JSON_KIND_OBJECT, g->json, size_t(g->json_end - g->json)}, "scene", 0, k_items_max, 0,
                   &scene);
        if (elements(top(*g, "scenes"), k_items_max, &scenes) && scene < (long long)scenes.size())
            ok = elements(member(scenes[size_t(scene)], "nodes"), k_items_max, &listed);
        for (const json_value &v : listed) {
            double d = 0;
            if (!num(v, &d)) ok = false, g->why = "a scene with a bad node";
            roots.push_back((long long)d);
        }
        // Also reached when the file has no scenes or the chosen one lists no nodes.
        if (ok && roots.empty()) {
            std::vector<uint8_t> child(b.nodes.size(), 0);
            for (const json_value &node : b.nodes) {
                std::vector<json_value> kids;
                elements(member(node, "children"), k_items_max, &kids);
                for (const json_value &k : kids) {
                    double d = 0;
                    if (num(k, &d) && d >= 0 && d < double(b.nodes.size())) child[size_t(d)] = 1;
                }
            }
            for (size_t i = 0; i < b.nodes.size(); i++)
                if (!child[i]) roots.push_back((long long)i);
        }
        for (size_t i = 0; ok && i < roots.size(); i++) ok = walk_node(&b, roots[i], MatrixIdentity(), 0);
    } else if (ok) {
        // A file without nodes still shows its meshes: each once, unplaced and unskinned.
        for (size_t i = 0; ok && i < b.meshes.size(); i++) ok = add_mesh(&b, (long long)i, MatrixIdentity(), false, 0);
    }
    if (ok && b.out.empty()) ok = false, g->why = "no triangle meshes";
    Model m{};
    m.transform = MatrixIdentity();
    if (ok) {
        m.meshCount = int(b.out.size());
        m.materialCount = b.materials + 1;
        m.meshes = alloc<Mesh>(b.out.size());
        m.materials = alloc<Material>(size_t(m.materialCount));
        m.meshMaterial = alloc<int>(b.out.size());
        ok = m.meshes && m.materials && m.meshMaterial;
        if (!ok) g->why = "out of memory";
    }
    if (!ok) {
        // Nothing has been copied into m yet, so the meshes are released from the builder and only
        // the bare arrays are freed; free() accepts the null ones.
        for (Mesh &x : b.out) UnloadMesh(x);
        std::free(m.meshes);
        std::free(m.materials);
        std::free(m.meshMaterial);
        return Model{};
    }
    // Material 0 is the default one, as for meshes that name none; then the file's, in order.
    for (int i = 0; i < m.materialCount; i++) {
        m.materials[i] = LoadMaterialDefault();
        if (i == 0 || !m.materials[i].maps) continue;
        // White and opaque, which stands when the material gives no factor.
        float c[4] = {1, 1, 1, 1};
        floats_member(member(mats[size_t(i - 1)], "pbrMetallicRoughness"), "baseColorFactor", c, 4);
        auto byte = [](float f) { return (unsigned char)std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255.0f); };
        m.materials[i].maps[MATERIAL_MAP_ALBEDO].color = Color{byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3])};
        // The model owns a texture it brought (its handle unloads it with the model).
        const Texture2D t = base_texture(g, mats[size_t(i - 1)]);
        // Without a picture the default material's texture stays, and the colour alone shows.
        if (t.id) m.materials[i].maps[MATERIAL_MAP_ALBEDO].texture = t;
    }
    // From here on the model owns the meshes, so the failure path below unloads the model and
    // leaves b.out alone.
    for (size_t i = 0; i < b.out.size(); i++) {
        m.meshes[i] = b.out[i];
        m.meshMaterial[i] = b.material_of[i];
    }
    if (b.bones > 0) {
        const size_t n = size_t(b.bones);
        if (!rl_model_bones_alloc(&m, n)) {
            UnloadModel(m);
            g->why = "out of memory";
            return Model{};
        }
        m.boneCount = b.bones;
        for (size_t i = 0; i < n; i++) {
            m.bones[i] = sk.info[i];
            // The current pose starts as the bind pose, which goes with identity bone matrices:
            // the mesh is undeformed until an animation is applied.
            m.bindPose[i] = m.currentPose[i] = sk.bind[i];
            m.boneMatrices[i] = MatrixIdentity();
        }
    }
    return m;
}

}  // namespace

namespace {

// Reads the container (.glb chunks, or the text itself) into g, its JSON text kept in text.
bool gltf_open(gltf *g, std::string *text, const char *fileName, const unsigned char *data, int size) {
    // The directory is kept without its slash, for the buffers and images named relative to the
    // model.
    const char *slash = std::strrchr(fileName, '/');
    if (slash) g->dir.assign(fileName, size_t(slash - fileName));
    const size_t n = size_t(size);
    // Fewer than 12 bytes, or another start, is taken as plain JSON text.
    if (n >= 12 && std::memcmp(data, "glTF", 4) == 0) {
        uint32_t version = 0, length = 0;
        std::memcpy(&version, data + 4, 4);
        std::memcpy(&length, data + 8, 4);
        // 20 is the 12-byte header plus one 8-byte chunk header. Bytes after the stated length are
        // ignored.
        if (version != 2 || length > n || length < 20) {
            TraceLog(LOG_WARNING, "%s: not a glTF 2 binary file of its stated length", fileName);
            return false;
        }
        size_t at = 12;
        bool json_seen = false;
        while (at + 8 <= length) {
            uint32_t clen = 0, ctype = 0;
            std::memcpy(&clen, data + at, 4);
            std::memcpy(&ctype, data + at + 4, 4);
            // The loop condition guarantees that length - at - 8 is not negative. Comparing this
            // way avoids adding an unchecked clen to an offset.
            if (clen > length - at - 8) {
                TraceLog(LOG_WARNING, "%s: a chunk runs past the file", fileName);
                return false;
            }
            // The first chunk of each of the two kinds is used and others are skipped. The JSON is
            // copied, while the binary chunk is only pointed at, so data must stay in place during
            // the read.
            if (ctype == 0x4E4F534Au && !json_seen) {
                text->assign(reinterpret_cast<const char *>(data + at + 8), clen);
                json_seen = true;
            } else if (ctype == 0x004E4942u && !g->bin.p) {
                g->bin = span{data + at + 8, clen};
            }
            at += 8 + size_t(clen);
        }
        if (!json_seen) {
            TraceLog(LOG_WARNING, "%s: a glTF binary file without its JSON chunk", fileName);
            return false;
        }
    } else {
        text->assign(reinterpret_cast<const char *>(data), n);
    }
    // Drops the padding after a JSON chunk and the line ends after a text file, since the check
    // below wants nothing past the object.
    while (!text->empty() && (text->back() == ' ' || text->back() == '\0' || text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
    // Checked once as a whole, depth included, before any member is looked up. The text must begin
    // with the brace itself; leading space is refused.
    if (text->empty() || (*text)[0] != '{' || !json_text_whole(text->c_str(), text->c_str() + text->size(), JSON_DEPTH_MAX)) {
        TraceLog(LOG_WARNING, "%s: the glTF text is not one well-formed JSON object", fileName);
        return false;
    }
    // These point into text, which must not be changed or destroyed while g is in use.
    g->json = text->c_str();
    g->json_end = text->c_str() + text->size();
    return true;
}

}  // namespace

// g and text live until the return, and the model holds its own copies of what it took from them.
Model rl_gltf_read(const char *fileName, const unsigned char *data, int size) {
    gltf g;
    std::string text;
    if (!gltf_open(&g, &text, fileName, data, size)) return Model{};
    Model m = build(&g);
    // A null meshes pointer is the sign of failure, since a model without meshes is refused.
    // Container errors were logged by gltf_open() and have returned already.
    if (!m.meshes) TraceLog(LOG_WARNING, "%s: the model was not read: %s", fileName, g.why ? g.why : "no meshes");
    return m;
}

// Opens and parses the file on its own, without needing a model read before. *count is cleared
// first, so it is 0 on each failing path.
ModelAnimation *rl_gltf_read_animations(const char *fileName, const unsigned char *data, int size, int *count) {
    *count = 0;
    gltf g;
    std::string text;
    if (!gltf_open(&g, &text, fileName, data, size)) return nullptr;
    ModelAnimation *list = read_animations(&g, count);
    if (!list) TraceLog(LOG_WARNING, "%s: no animations were read: %s", fileName, g.why ? g.why : "none");
    return list;
}
