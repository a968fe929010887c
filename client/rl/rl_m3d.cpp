// The Model 3D reader (.m3d, binary form, plain or zlib-compressed): the vertex list (positions
// scaled by the header, colours direct or from the colour map), texture coordinates, triangles
// grouped by material, materials with their diffuse, specular and emissive colours and their
// diffuse and normal maps (a picture stored in the file, else a file beside the model), and the
// skeleton with its actions sampled into bone poses. Bounded: the inflated size is capped, every
// chunk must lie inside the data, every count is limited before anything is allocated, and every
// index (vertex, texture coordinate, colour, bone, skin, string) is checked against its list.
// UI thread (the layer's file functions).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <stb_image.h>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_files.h"
#include "client/rl/rl_math.h"

// Compiled alone (cmake/unity_alone.cmake): the readers of the layer share names.
namespace {

// That is 67,108,864 bytes, which still fits the int that stb's inflater takes for a buffer
// length.
constexpr size_t k_inflated_max = size_t(64) << 20;
// Also the limit for colour map entries, texture coordinates and skins, so one number bounds each
// of the large lists.
constexpr size_t k_vertices_max = 1048576;
constexpr size_t k_faces_max = 1048576;
constexpr size_t k_materials_max = 4095;  // with the default one, the model's limit of 4096
constexpr size_t k_bones_max = 255;       // bone ids are bytes
constexpr size_t k_actions_max = 4096;
constexpr int k_mesh_faces = 21844;             // 65,532 vertices a mesh
constexpr uint32_t k_frame_ms = 17;             // actions are sampled at about 60 frames a second

// One entry of a list that serves several purposes: mesh positions, normals, bone positions and
// bone orientations are all indices into it. Only an orientation uses w, as the last part of a
// quaternion.
struct vertex {
    float x, y, z, w;
    uint32_t color;  // RGBA as stored (red in the low byte); 0 for none
    long long skin;  // -1 for none
};

// The three corners each hold indices, not values: v and n point into the vertex list, t into the
// texture coordinates. After read_mesh, v is in range, while t and n are either in range or -1 for
// absent.
struct face {
    long long material;  // -1: the default material
    long long v[3], t[3], n[3];
};

struct material {
    std::string name;
    uint32_t kd = 0, ks = 0, ke = 0;
    bool has_kd = false, has_ks = false, has_ke = false;
    std::string map_kd, map_n;
};

// The place of a bone is two vertex indices, pos for the translation and ori for the quaternion,
// both relative to the parent. A negative parent marks a root.
struct bone {
    long long parent, pos, ori;
    std::string name;
};

// Slots without a bone hold -1 and weight 0, and they may lie between used ones, so a reader has
// to test each slot instead of stopping at the first gap.
struct skin {
    long long bone[8];
    float weight[8];
};

// One moment of an action. The three lists run in parallel, one entry for each bone that moves;
// bones not listed keep what earlier keys gave them. The indices are stored unchecked, and pose_at
// tests them.
struct key {
    uint32_t msec;
    std::vector<long long> bone, pos, ori;
};

struct action {
    std::string name;
    uint32_t duration = 0;
    std::vector<key> keys;
};

// A view into the chunk data, not a copy: p is valid only while the caller's data, or the inflated
// buffer of the file, is alive.
struct asset {
    std::string name;
    const unsigned char *p;
    size_t n;
};

// All the state of one read. The chunk readers fill the lists, then build or read_animations turns
// them into the layer's types. The pointers d, strings and those of the assets lead into either
// the caller's data or inflated, so neither may go before this does.
struct file {
    const char *name = nullptr;
    std::unique_ptr<unsigned char[]> inflated;
    const unsigned char *d = nullptr;  // the chunks after the 8-byte file header
    size_t n = 0;
    const unsigned char *strings = nullptr;
    size_t strings_n = 0;
    float scale = 1;
    // Field widths in bytes, replaced by read_head. For an index or a colour 8 means the field is
    // absent, for coordinates (vc) it means doubles, and nb is the number of bone slots in a skin.
    int vc = 4, vi = 4, si = 4, ci = 8, ti = 4, bi = 8, nb = 1, sk = 8, fc = 2;
    std::vector<uint32_t> cmap;
    std::vector<Vector2> tmap;
    std::vector<vertex> verts;
    std::vector<material> mats;
    std::vector<face> faces;
    std::vector<bone> bones;
    std::vector<skin> skins;
    std::vector<action> actions;
    std::vector<asset> assets;
    // Null as long as nothing failed. Callers test it as well as print it, so each path that
    // returns false has to set it.
    const char *why = nullptr;
};

// Returns false so that a reader can record the reason and leave in one expression, as in c.ok ||
// fail(...).
bool fail(file *f, const char *why) {
    f->why = why;
    return false;
}

// Little-endian whatever the machine: it starts at the highest byte and shifts down, so the bytes
// 34 12 (hex) give 0x1234. At most 4 bytes fit the result.
uint32_t le(const unsigned char *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// A cursor over one chunk's body; a read past its end clears ok and reads zeros.
struct cursor {
    const unsigned char *p, *end;
    bool ok = true;

    // Once ok is false it stays false, so a reader may take many fields in a row and test ok once
    // at the end. The comparison is on the bytes left, not on p + bytes, which could point past
    // the data.
    bool room(size_t bytes) {
        if (!ok || size_t(end - p) < bytes) ok = false;
        return ok;
    }
    uint32_t u(int bytes) {
        if (!room(size_t(bytes))) return 0;
        const uint32_t v = le(p, bytes);
        p += bytes;
        return v;
    }
    // An index of size bytes (8: the field is absent); the two highest values of its size mean
    // none and read as -1.
    long long idx(int bytes) {
        // Nothing is consumed here, so callers can ask for an optional field without first testing
        // whether the file has it.
        if (bytes == 8) return -1;
        const uint32_t v = u(bytes);
        // For one byte top is 255, so 254 and 255 read as -1 and 253 is the highest usable index.
        // Four bytes are a case of their own because shifting a 32-bit 1 by 32 is undefined.
        const uint32_t top = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
        return v >= top - 1 ? -1 : (long long)v;
    }
    // A coordinate of size bytes: signed fractions of one for 1 and 2 bytes, floats for 4 and 8.
    float coord(int bytes) {
        // The cast to a signed type comes before the division: byte 0x81 is -127 and gives -1.0,
        // where the unsigned 129 would give more than 1.
        if (bytes == 1) return float(int8_t(u(1))) / 127.0f;
        if (bytes == 2) return float(int16_t(u(2))) / 32767.0f;
        double v = 0;
        if (bytes == 4) {
            const uint32_t b = u(4);
            float f;
            std::memcpy(&f, &b, 4);
            v = f;
        } else if (room(8)) {
            std::memcpy(&v, p, 8);
            p += 8;
        }
        // NaN, infinities and huge values become 0 here, so they do not spread through the
        // matrices later. The limit also keeps a double within the range of float, where the
        // conversion is defined.
        return std::isfinite(v) && std::fabs(v) < 1e30 ? float(v) : 0.0f;
    }
    // Texture coordinates: unsigned fractions of one for 1 and 2 bytes.
    float unit(int bytes) {
        if (bytes == 1) return float(u(1)) / 255.0f;
        if (bytes == 2) return float(u(2)) / 65535.0f;
        return coord(bytes);
    }
};

// The string at an offset of the header's string table ("" for offset 0 or one outside it).
std::string text_at(const file &f, long long ofs) {
    // Offset 0 counts as no string, and so does the -1 of an absent index.
    if (ofs <= 0 || size_t(ofs) >= f.strings_n) return "";
    const char *s = reinterpret_cast<const char *>(f.strings + ofs);
    // The length is bounded by the end of the table, so a last string without its terminator stops
    // there.
    return std::string(s, strnlen(s, f.strings_n - size_t(ofs)));
}

// ---- chunks ----

bool read_head(file *f, cursor c) {
    const uint32_t bits = c.u(4), types = c.u(4);
    std::memcpy(&f->scale, &bits, 4);
    if (!c.ok) return fail(f, "a header cut short");
    // An unusable scale is replaced by 1 and does not refuse the file, since the geometry can
    // still be read.
    if (!std::isfinite(f->scale) || f->scale <= 0 || f->scale > 1e6f) f->scale = 1;
    // Each width is two bits of types, as a power of two: 0 to 3 mean 1, 2, 4 and 8 bytes. With
    // types ending in binary 1001, vc is 2 and vi is 4.
    auto size = [types](int shift) { return 1 << ((types >> shift) & 3); };
    f->vc = size(0), f->vi = size(2), f->si = size(4), f->ci = size(6), f->ti = size(8), f->bi = size(10);
    f->nb = size(12), f->sk = size(14), f->fc = size(16);
    // Faces, bones and keys need vertex indices, and names need string offsets. Refusing here also
    // means that a later idx(f->vi) or idx(f->si) consumes at least one byte.
    if (f->vi == 8 || f->si == 8) return fail(f, "a header without vertex indices or strings");
    // A width of 8 would make idx skip the count of moves in an action frame and return -1, so the
    // widest readable size is used.
    if (f->fc == 8) f->fc = 4;
    // The string table is what is left of the header chunk after the two fixed words; offsets
    // count from here.
    f->strings = c.p;
    f->strings_n = size_t(c.end - c.p);
    return true;
}

bool read_cmap(file *f, cursor c) {
    const size_t count = size_t(c.end - c.p) / 4;
    if (count > k_vertices_max) return fail(f, "a colour map longer than a model may have");
    f->cmap.resize(count);
    for (uint32_t &col : f->cmap) col = c.u(4);
    return true;
}

bool read_tmap(file *f, cursor c) {
    // The count comes from the size of the chunk, two coordinates to an entry. With vc of 2 an
    // entry is 4 bytes, so 4,000 bytes hold 1,000 entries; a remainder too short for an entry is
    // ignored.
    const size_t count = size_t(c.end - c.p) / (2 * size_t(f->vc));
    if (count > k_vertices_max) return fail(f, "more texture coordinates than a model may have");
    f->tmap.resize(count);
    for (Vector2 &t : f->tmap) t.x = c.unit(f->vc), t.y = c.unit(f->vc);
    return c.ok || fail(f, "texture coordinates cut short");
}

// Colour indices are resolved while reading, so the CMAP chunk has to come earlier in the file;
// without it those vertices get no colour.
bool read_vrts(file *f, cursor c) {
    // The size of one record, leaving out absent fields: vc 2, ci 1 and sk 2 give 8 + 1 + 2 = 11
    // bytes. It is at least 4, so the division below cannot be by zero.
    const size_t each =
        4 * size_t(f->vc) + (f->ci == 8 ? 0 : size_t(f->ci)) + (f->sk == 8 ? 0 : size_t(f->sk));
    const size_t count = size_t(c.end - c.p) / each;
    if (count > k_vertices_max) return fail(f, "more vertices than a model may have");
    f->verts.resize(count);
    for (vertex &v : f->verts) {
        v.x = c.coord(f->vc), v.y = c.coord(f->vc), v.z = c.coord(f->vc), v.w = c.coord(f->vc);
        v.color = 0;
        if (f->ci == 4) {
            v.color = c.u(4);
        } else if (f->ci != 8) {
            const uint32_t i = c.u(f->ci);
            v.color = i < f->cmap.size() ? f->cmap[i] : 0;
        }
        // Stored unchecked, because the skins may come in a later chunk; fill_mesh compares it
        // with the list.
        v.skin = c.idx(f->sk);
    }
    return c.ok || fail(f, "vertices cut short");
}

// Appends one material per chunk. Its position in mats is the number that faces carry, and build
// puts it one slot higher to leave slot 0 for the default material.
bool read_mtrl(file *f, cursor c) {
    if (f->mats.size() >= k_materials_max) return fail(f, "more materials than a model may have");
    material m;
    m.name = text_at(*f, c.idx(f->si));
    // Properties: a type byte, then its value; 128 and above name a map by its picture's name.
    // A type of unknown size ends the material (the rest cannot be read).
    while (c.ok && c.p < c.end) {
        const unsigned type = c.u(1);
        if (type >= 128) {
            const std::string pic = text_at(*f, c.idx(f->si));
            if (type == 128)
                m.map_kd = pic;
            else if (type == 136)
                m.map_n = pic;
            continue;
        }
        switch (type) {
            case 0:
                m.kd = c.u(4), m.has_kd = true;
                break;
            case 2:
                m.ks = c.u(4), m.has_ks = true;
                break;
            case 4:
                m.ke = c.u(4), m.has_ke = true;
                break;
            // These values are not used, but their bytes have to be consumed, or the next type
            // byte would be taken from the middle of a value.
            case 1:
            case 5:
            case 3:
            case 6:
            case 7:
            case 64:
            case 65:
            case 66:
            case 67:
            case 68:
                c.u(4);
                break;
            case 8:
                c.u(1);
                break;
            default:
                c.p = c.end;
                break;
        }
    }
    f->mats.push_back(m);
    return true;
}

// With duplicate names the first one wins. The result -1 selects the default material, so a face
// naming an unknown material is still drawn.
long long material_named(const file &f, const std::string &name) {
    for (size_t i = 0; i < f.mats.size(); i++)
        if (f.mats[i].name == name) return (long long)i;
    return -1;
}

// A stream of records in which the chosen material holds until the next choice. Vertices, texture
// coordinates and materials have to be read by now, since their lists are consulted here.
bool read_mesh(file *f, cursor c) {
    long long mat = -1;
    while (c.ok && c.p < c.end) {
        // The high four bits are the number of corners and the low four say what each corner
        // carries besides its vertex: 0x33 is a triangle with a texture coordinate and a normal at
        // each corner.
        const unsigned magic = c.u(1), corners = magic >> 4, flags = magic & 15;
        if (corners == 0) {
            // A record that is no face: 0 chooses the material by name, others carry a parameter.
            if (flags == 0) {
                const long long s = c.idx(f->si);
                mat = s < 0 ? -1 : material_named(*f, text_at(*f, s));
            } else {
                // The parameter is read only to step over it.
                c.idx(f->vi);
            }
            continue;
        }
        if (corners != 3) return fail(f, "a face that is not a triangle");
        if (f->faces.size() >= k_faces_max) return fail(f, "more faces than a model may have");
        face fc{mat, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}};
        for (int k = 0; k < 3; k++) {
            fc.v[k] = c.idx(f->vi);
            if (flags & 1) fc.t[k] = c.idx(f->ti);
            if (flags & 2) fc.n[k] = c.idx(f->vi);
            // A further vertex index that is not kept; it has to be read to reach the next corner.
            if (flags & 4) c.idx(f->vi);
        }
        // Reads past the end give index 0, which could pass the checks below, so a cut face must
        // be dropped before them.
        if (!c.ok) break;
        for (int k = 0; k < 3; k++) {
            // Without a position the face means nothing and the file is refused. A bad texture
            // coordinate or normal only loses that attribute and becomes -1.
            if (fc.v[k] < 0 || size_t(fc.v[k]) >= f->verts.size())
                return fail(f, "a face whose vertex is not in the list");
            if (fc.t[k] >= 0 && size_t(fc.t[k]) >= f->tmap.size()) fc.t[k] = -1;
            if (fc.n[k] >= 0 && size_t(fc.n[k]) >= f->verts.size()) fc.n[k] = -1;
        }
        f->faces.push_back(fc);
    }
    return c.ok || fail(f, "faces cut short");
}

// Reads the bones first and then the skins that refer to them. Bone places are checked against the
// vertex list, so the vertices have to come earlier in the file.
bool read_bone(file *f, cursor c) {
    if (f->bi == 8) return true;
    const long long nbones = c.idx(f->bi), nskins = c.idx(f->sk);
    if (!c.ok || nbones < 0 || size_t(nbones) > k_bones_max)
        return fail(f, "more bones than a model may have");
    if (nskins > 0 && size_t(nskins) > k_vertices_max) return fail(f, "more skins than a model may have");
    for (long long i = 0; i < nbones; i++) {
        bone b;
        b.parent = c.idx(f->bi);
        b.name = text_at(*f, c.idx(f->si));
        b.pos = c.idx(f->vi);
        b.ori = c.idx(f->vi);
        // A parent has to stand before its child. This rules out cycles and lets world_of finish
        // in a single forward pass.
        if (b.parent >= i || b.pos < 0 || size_t(b.pos) >= f->verts.size() || b.ori < 0 ||
            size_t(b.ori) >= f->verts.size())
            return fail(f, "a bone whose parent or place is not in the file");
        f->bones.push_back(b);
    }
    for (long long i = 0; c.ok && i < nskins; i++) {
        skin s{};
        // The first slot is 255 and the others 0. With one bone per vertex the file stores no
        // weight bytes, so that bone gets the full weight.
        uint8_t w[8] = {255};
        if (f->nb > 1)
            for (int j = 0; j < f->nb; j++) w[j] = uint8_t(c.u(1));
        float sum = 0;
        for (int j = 0; j < 8; j++) s.bone[j] = -1;
        for (int j = 0; j < f->nb; j++) {
            // A slot of zero weight has no bone index in the file, so reading one here would shift
            // everything after it.
            if (!w[j]) continue;
            const long long b = c.idx(f->bi);
            if (b < 0 || b >= nbones) continue;
            s.bone[j] = b;
            s.weight[j] = float(w[j]) / 255.0f;
            sum += s.weight[j];
        }
        // Makes the weights add up to 1 after bad bones were left out and bytes rounded. Weights
        // of 128 and 64 are 0.502 and 0.251, with the sum 0.753, and become 0.667 and 0.333. A sum
        // of 0 leaves the skin without weights.
        for (int j = 0; sum > 0 && j < 8; j++) s.weight[j] /= sum;
        f->skins.push_back(s);
    }
    return c.ok || fail(f, "bones cut short");
}

bool read_actn(file *f, cursor c) {
    if (f->actions.size() >= k_actions_max) return fail(f, "more actions than a model may have");
    action a;
    a.name = text_at(*f, c.idx(f->si));
    const uint32_t frames = c.u(2);
    a.duration = c.u(4);
    for (uint32_t i = 0; c.ok && i < frames; i++) {
        key k;
        k.msec = c.u(4);
        const long long moves = c.idx(f->fc);
        // Each move takes at least two bytes, one for each vertex index, so a count above the
        // bytes left cannot be true and is refused before the lists grow.
        if (moves < 0 || size_t(moves) > size_t(c.end - c.p)) return fail(f, "an action frame cut short");
        for (long long j = 0; c.ok && j < moves; j++) {
            k.bone.push_back(c.idx(f->bi));
            k.pos.push_back(c.idx(f->vi));
            k.ori.push_back(c.idx(f->vi));
        }
        a.keys.push_back(std::move(k));
    }
    if (!c.ok) return fail(f, "an action cut short");
    f->actions.push_back(std::move(a));
    return true;
}

bool read_aset(file *f, cursor c) {
    asset a;
    a.name = text_at(*f, c.idx(f->si));
    a.p = c.p;
    a.n = size_t(c.end - c.p);
    // The bytes after the name are the content. They are not looked at until a material asks for a
    // picture of this name.
    if (c.ok) f->assets.push_back(a);
    return true;
}

// The chunks read, by their four letters; others are passed over.
struct chunk_reader {
    // Four letters and the terminating zero; only the four are compared.
    char magic[5];
    bool (*read)(file *f, cursor c);
};
const chunk_reader k_chunks[] = {
    {"CMAP", read_cmap}, {"TMAP", read_tmap}, {"VRTS", read_vrts}, {"MTRL", read_mtrl},
    {"MESH", read_mesh}, {"BONE", read_bone}, {"ACTN", read_actn}, {"ASET", read_aset},
};

// The chunk bytes of the file: stored after the file header (a preview picture may come first),
// or a zlib stream there that inflates to at most k_inflated_max bytes.
bool open_file(file *f, const unsigned char *data, size_t n) {
    // Tested first to give the text form its own message, since the signature test below would
    // call it no M3D file.
    if (n >= 7 && std::memcmp(data, "3dmodel", 7) == 0) return fail(f, "M3D files in text form are not read");
    if (n < 16 || std::memcmp(data, "3DMO", 4) != 0) return fail(f, "not an M3D file");
    size_t at = 8;
    if (std::memcmp(data + at, "PRVW", 4) == 0) {
        const uint32_t len = le(data + at + 4, 4);
        // The length includes the 8 bytes of the chunk's own head, so less than 8 is impossible.
        // Comparing with n - at cannot overflow, and at stays within the data after the addition.
        if (len < 8 || len > n - at) return fail(f, "a preview picture that runs past the file");
        at += len;
    }
    if (n - at >= 4 && std::memcmp(data + at, "HEAD", 4) == 0) {
        // Plain chunks are used in place, without a copy, so here the caller's data has to outlive
        // the file.
        f->d = data + at;
        f->n = n - at;
        return true;
    }
    // A zlib stream (deflate, a header whose check adds up) inflated into a buffer that doubles up
    // to the cap. stb's inflater fails both on bad data and where the buffer ends: marks at the
    // buffer's end tell them apart (untouched marks: the data was bad before the end).
    const unsigned char *z = data + at;
    // The two header bytes, taken as one big-endian number, must be a multiple of 31: 78 9C (hex)
    // is 30,876 = 31 * 996.
    if (n - at < 2 || (z[0] & 15) != 8 || (unsigned(z[0]) << 8 | z[1]) % 31 != 0)
        return fail(f, "neither chunks nor a zlib stream after the file header");
    const char *in = reinterpret_cast<const char *>(z);
    const int in_n = int(n - at);
    constexpr size_t k_marks = 16;
    // The first guess is eight times the input and at least 64 KiB: 4,000 bytes start at 65,536,
    // and 10,000 bytes at 80,000, then 160,000. Each round inflates again from the start. The
    // clamp below makes the cap itself the last size tried.
    for (size_t cap = (n - at) * 8 < 65536 ? 65536 : (n - at) * 8;; cap *= 2) {
        if (cap > k_inflated_max) cap = k_inflated_max;
        f->inflated.reset(new (std::nothrow) unsigned char[cap]);
        if (!f->inflated) return fail(f, "out of memory");
        unsigned char *out = f->inflated.get();
        for (size_t i = 0; i < k_marks; i++) out[cap - k_marks + i] = (unsigned char)(0xA5 ^ i);
        const int got = stbi_zlib_decode_buffer(reinterpret_cast<char *>(out), int(cap), in, in_n);
        if (got > 0) {
            f->n = size_t(got);
            break;
        }
        bool reached_end = false;
        for (size_t i = 0; i < k_marks; i++)
            reached_end = reached_end || out[cap - k_marks + i] != (unsigned char)(0xA5 ^ i);
        if (!reached_end) return fail(f, "compressed data that is damaged or cut short");
        if (cap == k_inflated_max) return fail(f, "compressed data that inflates past 64 MiB");
    }
    f->d = f->inflated.get();
    if (f->n < 16 || std::memcmp(f->d, "HEAD", 4) != 0) return fail(f, "no header after inflating");
    return true;
}

// Walks the chunks in file order and hands each body to its reader. The order matters, because
// readers check indices against the lists that earlier chunks filled. It stops at the end mark, or
// when fewer than 8 bytes remain.
bool read_chunks(file *f) {
    size_t at = 0;
    bool head = false;
    while (at + 8 <= f->n) {
        const unsigned char *c = f->d + at;
        const uint32_t len = le(c + 4, 4);
        if (std::memcmp(c, "OMD3", 4) == 0) break;
        // The length counts the chunk's 8-byte head. Refusing less than 8 keeps the body from
        // having a negative size and makes sure that the loop moves on.
        if (len < 8 || len > f->n - at) return fail(f, "a chunk runs past the data");
        const cursor body{c + 8, c + len};
        if (!head) {
            // The reason set by read_head is kept if there is one; otherwise the first chunk was
            // not the header.
            if (std::memcmp(c, "HEAD", 4) != 0 || !read_head(f, body))
                return f->why ? false : fail(f, "no header");
            head = true;
        } else {
            for (const chunk_reader &r : k_chunks)
                if (std::memcmp(c, r.magic, 4) == 0 && !r.read(f, body)) return false;
        }
        at += len;
    }
    return head || fail(f, "no header");
}

// ---- textures ----

// The picture of a map: a stored asset of that name, else a file beside the model (the name with
// ".png" added, then as it is).
Texture2D map_texture(const file &f, const std::string &name) {
    if (name.empty()) return Texture2D{};
    for (const asset &a : f.assets)
        if (a.name == name) return rl_model_texture(a.p, a.n);
    const bool has_ext = std::strrchr(name.c_str(), '.') != nullptr;
    if (!has_ext) {
        const Texture2D t = rl_model_texture_file(f.name, (name + ".png").c_str());
        if (t.id) return t;
    }
    return rl_model_texture_file(f.name, name.c_str());
}

// Red is the lowest byte: 0xFF000080 is red 128, green 0, blue 0 and opaque.
Color color_of(uint32_t rgba) {
    return Color{uint8_t(rgba), uint8_t(rgba >> 8), uint8_t(rgba >> 16), uint8_t(rgba >> 24)};
}

// ---- the model ----

template <typename T>
T *alloc(size_t n) {
    return static_cast<T *>(std::calloc(n ? n : 1, sizeof(T)));
}

// The index is not checked; callers pass only indices that were tested before.
Vector3 at_scale(const file &f, long long v) {
    const vertex &p = f.verts[size_t(v)];
    return {p.x * f.scale, p.y * f.scale, p.z * f.scale};
}

// Takes the vertex as a quaternion. The scale of the header is left out because it applies to
// places, not to rotations; normalizing makes up for the rounding of short coordinates.
Quaternion orientation(const file &f, long long v) {
    const vertex &p = f.verts[size_t(v)];
    return QuaternionNormalize({p.x, p.y, p.z, p.w});
}

// The left matrix of MatrixMultiply applies first, so the bone turns about its own origin and is
// then moved. The other order would swing the translation around as well.
Matrix trs(Vector3 t, Quaternion r) {
    return MatrixMultiply(QuaternionToMatrix(r), MatrixTranslate(t.x, t.y, t.z));
}

Transform to_transform(const Matrix &m) {
    Transform t{};
    MatrixDecompose(m, &t.translation, &t.rotation, &t.scale);
    return t;
}

// World transforms of the bones from their local places (parents come first).
std::vector<Transform> world_of(const file &f, const std::vector<Vector3> &pos,
                                const std::vector<Quaternion> &ori) {
    std::vector<Matrix> world(f.bones.size());
    std::vector<Transform> out(f.bones.size());
    for (size_t i = 0; i < f.bones.size(); i++) {
        const Matrix local = trs(pos[i], ori[i]);
        // The parent's matrix is already final at this point, because read_bone accepts only
        // parents with a lower index.
        world[i] = f.bones[i].parent >= 0 ? MatrixMultiply(local, world[size_t(f.bones[i].parent)]) : local;
        out[i] = to_transform(world[i]);
    }
    return out;
}

// Writes three vertices of its own for each face, without an index list, because corners that
// share a position may differ in normal or texture coordinate. False means that memory ran out;
// arrays already allocated stay in the mesh for the caller to unload.
bool fill_mesh(const file &f, const std::vector<const face *> &faces, Mesh *mesh) {
    const size_t nv = faces.size() * 3;
    // An array is made if even one corner needs it. Corners lacking that attribute then keep
    // zeros, or white in the case of colours.
    bool tex = false, nor = false, col = false;
    for (const face *fc : faces)
        for (int k = 0; k < 3; k++) {
            tex = tex || fc->t[k] >= 0;
            nor = nor || fc->n[k] >= 0;
            col = col || f.verts[size_t(fc->v[k])].color != 0;
        }
    const bool skinned = !f.bones.empty() && !f.skins.empty();
    // At most 21,844 faces come in, so this is at most 65,532.
    mesh->vertexCount = int(nv);
    mesh->triangleCount = int(faces.size());
    mesh->vertices = alloc<float>(nv * 3);
    if (tex) mesh->texcoords = alloc<float>(nv * 2);
    if (nor) mesh->normals = alloc<float>(nv * 3);
    if (col) mesh->colors = alloc<unsigned char>(nv * 4);
    if (skinned) mesh->boneIds = alloc<unsigned char>(nv * 4), mesh->boneWeights = alloc<float>(nv * 4);
    if (!mesh->vertices || (tex && !mesh->texcoords) || (nor && !mesh->normals) || (col && !mesh->colors) ||
        (skinned && (!mesh->boneIds || !mesh->boneWeights)))
        return false;
    size_t i = 0;
    for (const face *fc : faces)
        for (int k = 0; k < 3; k++, i++) {
            const Vector3 p = at_scale(f, fc->v[k]);
            mesh->vertices[i * 3] = p.x, mesh->vertices[i * 3 + 1] = p.y, mesh->vertices[i * 3 + 2] = p.z;
            if (tex && fc->t[k] >= 0) {
                // The file's v grows upwards; the layer's grows down the picture.
                mesh->texcoords[i * 2] = f.tmap[size_t(fc->t[k])].x;
                mesh->texcoords[i * 2 + 1] = 1.0f - f.tmap[size_t(fc->t[k])].y;
            }
            if (nor && fc->n[k] >= 0) {
                const vertex &n = f.verts[size_t(fc->n[k])];
                const Vector3 u = Vector3Normalize({n.x, n.y, n.z});
                mesh->normals[i * 3] = u.x, mesh->normals[i * 3 + 1] = u.y, mesh->normals[i * 3 + 2] = u.z;
            }
            if (col) {
                const uint32_t c = f.verts[size_t(fc->v[k])].color;
                // Colour 0 stands for none, and such a vertex in a mesh with colours becomes
                // opaque white, which leaves the material's colour unchanged.
                const Color cc = color_of(c ? c : 0xFFFFFFFFu);
                mesh->colors[i * 4] = cc.r, mesh->colors[i * 4 + 1] = cc.g, mesh->colors[i * 4 + 2] = cc.b,
                                 mesh->colors[i * 4 + 3] = cc.a;
            }
            const long long s = f.verts[size_t(fc->v[k])].skin;
            if (skinned && s >= 0 && size_t(s) < f.skins.size()) {
                // The four heaviest of a skin's bones (the file allows eight).
                int taken = 0;
                for (int j = 0; j < 8 && taken < 4; j++)
                    if (f.skins[size_t(s)].bone[j] >= 0) {
                        mesh->boneIds[i * 4 + size_t(taken)] = (unsigned char)f.skins[size_t(s)].bone[j];
                        mesh->boneWeights[i * 4 + size_t(taken)] = f.skins[size_t(s)].weight[j];
                        taken++;
                    }
            }
        }
    if (skinned) mesh->boneCount = int(f.bones.size());
    // Comes last, because it sends the arrays to the graphics card as they are now.
    UploadMesh(mesh, false);
    return true;
}

// Turns the lists into a model. Each count in the model is raised just before its entry is filled,
// so UnloadModel can find a half-made entry when memory runs out. A failure returns an empty model
// with the reason in why.
Model build(file *f) {
    if (f->faces.empty()) {
        fail(f, "no faces");
        return Model{};
    }
    // Faces by material (-1 first), each group cut into meshes of at most k_mesh_faces.
    std::vector<std::vector<const face *>> groups(f->mats.size() + 1);
    // The groups hold pointers into f->faces, so that list must not change until the meshes are
    // filled. Adding 1 moves the default material's -1 to group 0.
    for (const face &fc : f->faces) groups[size_t(fc.material + 1)].push_back(&fc);
    size_t meshes = 0;
    // Rounds up for each group: 50,000 faces make three meshes, of 21,844, 21,844 and 6,312 faces.
    // An empty group adds none.
    for (const auto &g : groups) meshes += (g.size() + k_mesh_faces - 1) / k_mesh_faces;
    Model m{};
    m.transform = MatrixIdentity();
    m.meshes = alloc<Mesh>(meshes);
    m.materials = alloc<Material>(f->mats.size() + 1);
    m.meshMaterial = alloc<int>(meshes);
    if (!m.meshes || !m.materials || !m.meshMaterial) {
        UnloadModel(m);
        fail(f, "out of memory");
        return Model{};
    }
    for (size_t i = 0; i <= f->mats.size(); i++) {
        m.materials[i] = LoadMaterialDefault();
        m.materialCount = int(i) + 1;
        if (!m.materials[i].maps) {
            UnloadModel(m);
            fail(f, "out of memory");
            return Model{};
        }
        if (i == 0) continue;
        // The model owns the textures it brought (its handle unloads them with the model).
        const material &src = f->mats[i - 1];
        MaterialMap *maps = m.materials[i].maps;
        if (src.has_kd) maps[MATERIAL_MAP_ALBEDO].color = color_of(src.kd);
        if (src.has_ks) maps[MATERIAL_MAP_METALNESS].color = color_of(src.ks);
        if (src.has_ke) maps[MATERIAL_MAP_EMISSION].color = color_of(src.ke);
        const Texture2D kd = map_texture(*f, src.map_kd), nm = map_texture(*f, src.map_n);
        // The default texture stays in place when the picture could not be loaded.
        if (kd.id) maps[MATERIAL_MAP_ALBEDO].texture = kd;
        if (nm.id) maps[MATERIAL_MAP_NORMAL].texture = nm;
    }
    size_t at = 0;
    for (size_t g = 0; g < groups.size(); g++)
        for (size_t first = 0; first < groups[g].size(); first += k_mesh_faces) {
            const size_t count =
                groups[g].size() - first < size_t(k_mesh_faces) ? groups[g].size() - first : k_mesh_faces;
            const std::vector<const face *> part(groups[g].begin() + long(first),
                                                 groups[g].begin() + long(first + count));
            m.meshCount = int(at) + 1;
            // The group number is also the index in m.materials, since both put the default at 0
            // and material i at i + 1.
            m.meshMaterial[at] = int(g);
            if (!fill_mesh(*f, part, &m.meshes[at])) {
                UnloadModel(m);
                fail(f, "out of memory");
                return Model{};
            }
            at++;
        }
    if (!f->bones.empty()) {
        const size_t n = f->bones.size();
        std::vector<Vector3> pos(n);
        std::vector<Quaternion> ori(n);
        for (size_t i = 0; i < n; i++)
            pos[i] = at_scale(*f, f->bones[i].pos), ori[i] = orientation(*f, f->bones[i].ori);
        const std::vector<Transform> bind = world_of(*f, pos, ori);
        if (!rl_model_bones_alloc(&m, n)) {
            UnloadModel(m);
            fail(f, "out of memory");
            return Model{};
        }
        m.boneCount = int(n);
        for (size_t i = 0; i < n; i++) {
            std::snprintf(m.bones[i].name, sizeof m.bones[i].name, "%s", f->bones[i].name.c_str());
            m.bones[i].parent = int(f->bones[i].parent);
            m.bindPose[i] = m.currentPose[i] = bind[i];
            // The current pose starts as the bind pose, so the identity is the right skinning
            // matrix until an animation changes the pose.
            m.boneMatrices[i] = MatrixIdentity();
        }
    }
    return m;
}

bool read_file(file *f, const char *fileName, const unsigned char *data, int size) {
    f->name = fileName;
    return open_file(f, data, size_t(size)) && read_chunks(f);
}

// The file object lives until the model is built, which keeps the inflated bytes available for
// pictures stored in the file. On failure the result has null meshes, and the reason goes to the
// log.
Model read_model(const char *fileName, const unsigned char *data, int size) {
    file f;
    Model m = read_file(&f, fileName, data, size) ? build(&f) : Model{};
    if (!m.meshes)
        TraceLog(LOG_WARNING, "%s: the model was not read: %s", fileName, f.why ? f.why : "no meshes");
    return m;
}

// An action's local places of every bone at a time: the bind places, then every key up to the
// time applied in order, then the way to the next key taken in proportion.
void pose_at(const file &f, const action &a, uint32_t msec, std::vector<Vector3> *pos,
             std::vector<Quaternion> *ori) {
    const size_t n = f.bones.size();
    // Starts again from the bind places on every call, because a key lists only the bones it
    // changes and pos and ori still hold the previous frame.
    for (size_t i = 0; i < n; i++)
        (*pos)[i] = at_scale(f, f.bones[i].pos), (*ori)[i] = orientation(f, f.bones[i].ori);
    // Moves the listed bones from their present place towards the key's by t, where 1 sets it
    // outright. An index outside its list leaves that bone, or that part of its place, as it was.
    auto apply = [&](const key &k, float t) {
        for (size_t j = 0; j < k.bone.size(); j++) {
            const long long b = k.bone[j];
            if (b < 0 || size_t(b) >= n) continue;
            if (k.pos[j] >= 0 && size_t(k.pos[j]) < f.verts.size())
                (*pos)[size_t(b)] = Vector3Lerp((*pos)[size_t(b)], at_scale(f, k.pos[j]), t);
            if (k.ori[j] >= 0 && size_t(k.ori[j]) < f.verts.size())
                (*ori)[size_t(b)] = QuaternionSlerp((*ori)[size_t(b)], orientation(f, k.ori[j]), t);
        }
    };
    uint32_t last = 0;
    for (const key &k : a.keys) {
        if (k.msec <= msec) {
            apply(k, 1);
            last = k.msec;
            continue;
        }
        // With keys at 100 and 200 ms and a time of 136 ms, the first is applied whole and the
        // second by 36 / 100 = 0.36. Before the first key last is 0, so the way leads from the
        // bind place at time 0. After the last key the pose holds.
        if (k.msec > last) apply(k, float(msec - last) / float(k.msec - last));
        break;
    }
}

// Returns one animation per action, each sampled at a fixed step, or null with a count of 0. The
// poses are world transforms, like the bind pose that build makes, not places relative to a
// parent.
ModelAnimation *read_animations(const char *fileName, const unsigned char *data, int size, int *count) {
    *count = 0;
    file f;
    if (read_file(&f, fileName, data, size) && (f.bones.empty() || f.actions.empty()))
        f.why = "no actions of a skeleton";
    uint64_t values = 0;
    // Adds up the transforms needed before any is allocated, in 64 bits, as durations come
    // straight from the file. A duration of 1,000 ms gives 1000 / 17 + 1 = 59 frames, the last at
    // 986 ms; one of 0 still gives a single frame.
    for (const action &a : f.actions) values += uint64_t(a.duration / k_frame_ms + 1) * f.bones.size();
    if (f.why || values > uint64_t(RL_ANIM_POSES_MAX)) {
        TraceLog(LOG_WARNING, "%s: no animations were read: %s", fileName, f.why ? f.why : "too many frames");
        return nullptr;
    }
    const size_t n = f.bones.size();
    auto *list = alloc<ModelAnimation>(f.actions.size());
    if (!list) return nullptr;
    // Reused for every frame; pose_at overwrites all n entries each time.
    std::vector<Vector3> pos(n);
    std::vector<Quaternion> ori(n);
    bool ok = true;
    size_t made = 0;
    for (const action &a : f.actions) {
        ModelAnimation &anim = list[made++];
        const uint32_t frames = a.duration / k_frame_ms + 1;
        anim.boneCount = int(n);
        anim.frameCount = int(frames);
        std::snprintf(anim.name, sizeof anim.name, "%s", a.name.c_str());
        anim.bones = alloc<BoneInfo>(n);
        anim.framePoses = alloc<Transform *>(frames);
        if (!anim.bones || !anim.framePoses) {
            ok = false;
            break;
        }
        for (size_t b = 0; b < n; b++) {
            std::snprintf(anim.bones[b].name, sizeof anim.bones[b].name, "%s", f.bones[b].name.c_str());
            anim.bones[b].parent = int(f.bones[b].parent);
        }
        for (uint32_t fr = 0; ok && fr < frames; fr++) {
            anim.framePoses[fr] = alloc<Transform>(n);
            if (!anim.framePoses[fr]) {
                ok = false;
                break;
            }
            pose_at(f, a, fr * k_frame_ms, &pos, &ori);
            // Keys hold places relative to the parent, so they are combined down the skeleton
            // after interpolation, not before.
            const std::vector<Transform> world = world_of(f, pos, ori);
            for (size_t b = 0; b < n; b++) anim.framePoses[fr][b] = world[b];
        }
    }
    if (!ok) {
        UnloadModelAnimations(list, int(made));
        return nullptr;
    }
    *count = int(made);
    return list;
}

}  // namespace

// With the function below, the only entry from outside; everything else sits in the unnamed
// namespace. The data is only read, and the returned model does not point into it.
Model rl_m3d_read(const char *fileName, const unsigned char *data, int size) {
    return read_model(fileName, data, size);
}

// Parses the file anew and shares nothing with rl_m3d_read, so either can be called without the
// other.
ModelAnimation *rl_m3d_read_animations(const char *fileName, const unsigned char *data, int size,
                                       int *count) {
    return read_animations(fileName, data, size, count);
}
