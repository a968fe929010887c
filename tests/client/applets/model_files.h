// Small files the applet tests make themselves: glTF models (a unit cube as .glb or .gltf text, a
// skinned cube with a sliding animation), 16-bit WAV sines, a QOA file of known samples and MP3
// frames of silence, and the benchmarks' skinned grid. Pure functions building bytes in memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/base64.h"

namespace model_files {

inline void put_u32(std::string *s, uint32_t v) { s->append(reinterpret_cast<const char *>(&v), 4); }

// A unit cube of 36 vertices (no indices) in one buffer, with a material of the colour given.
inline std::string cube_json(const std::string &buffer_uri, size_t bytes, const char *rgba) {
    std::string uri = buffer_uri.empty() ? "" : "\"uri\": \"" + buffer_uri + "\", ";
    return std::string("{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0]}], ") +
           "\"nodes\": [{\"mesh\": 0}], \"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0}, "
           "\"material\": 0}]}], \"materials\": [{\"pbrMetallicRoughness\": {\"baseColorFactor\": [" + rgba + "]}}], "
           "\"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": 36, \"type\": \"VEC3\"}], "
           "\"bufferViews\": [{\"buffer\": 0, \"byteLength\": " + std::to_string(bytes) + "}], "
           "\"buffers\": [{" + uri + "\"byteLength\": " + std::to_string(bytes) + "}]}";
}

inline std::string cube_vertices() {
    static const int faces[6][4][3] = {
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},
        {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},     {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
        {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},     {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
    };
    std::string out;
    for (const auto &f : faces)
        for (int k : {0, 1, 2, 0, 2, 3})
            for (int c = 0; c < 3; c++) {
                const float v = 0.5f * float(f[k][c]);
                out.append(reinterpret_cast<const char *>(&v), 4);
            }
    return out;
}

// The cube as a .glb: header, JSON chunk (padded with spaces) and binary chunk.
inline std::string cube_glb(const char *rgba) {
    const std::string bin = cube_vertices();
    std::string json = cube_json("", bin.size(), rgba);
    while (json.size() % 4) json += ' ';
    std::string out = "glTF";
    put_u32(&out, 2);
    put_u32(&out, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    put_u32(&out, uint32_t(json.size()));
    put_u32(&out, 0x4E4F534Au);
    out += json;
    put_u32(&out, uint32_t(bin.size()));
    put_u32(&out, 0x004E4942u);
    out += bin;
    return out;
}

// The cube with texture coordinates (0..1 on every face) and a material whose base colour
// texture is the PNG given, embedded as a data URI; the buffer too is a data URI.
inline std::string textured_cube_gltf(const std::string &png) {
    std::string bin = cube_vertices();
    for (int f = 0; f < 6; f++)
        for (int k : {0, 1, 2, 0, 2, 3}) {
            const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            bin.append(reinterpret_cast<const char *>(uv[k]), 8);
        }
    auto b64 = [](const std::string &bytes) {
        std::string out(base64_encoded_size(bytes.size()), '\0');
        out.resize(size_t(base64_encode(bytes.data(), bytes.size(), out.data(), out.size())));
        return out;
    };
    return std::string("{\"asset\": {\"version\": \"2.0\"}, \"nodes\": [{\"mesh\": 0}], \"meshes\": [{\"primitives\": ") +
           "[{\"attributes\": {\"POSITION\": 0, \"TEXCOORD_0\": 1}, \"material\": 0}]}], \"materials\": "
           "[{\"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0}}}], \"textures\": [{\"source\": 0}], "
           "\"images\": [{\"uri\": \"data:image/png;base64," + b64(png) + "\"}], "
           "\"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": 36, \"type\": \"VEC3\"}, "
           "{\"bufferView\": 1, \"componentType\": 5126, \"count\": 36, \"type\": \"VEC2\"}], "
           "\"bufferViews\": [{\"buffer\": 0, \"byteLength\": 432}, {\"buffer\": 0, \"byteOffset\": 432, "
           "\"byteLength\": 288}], \"buffers\": [{\"uri\": \"data:application/octet-stream;base64," + b64(bin) +
           "\", \"byteLength\": " + std::to_string(bin.size()) + "}]}";
}

// 16-bit PCM WAV of a sine, seconds long.
inline std::string wav(int rate, int channels, double seconds, double hz) {
    const uint32_t frames = uint32_t(rate * seconds);
    const uint32_t data = frames * uint32_t(channels) * 2;
    std::string s = "RIFF";
    put_u32(&s, 36 + data);
    s += "WAVEfmt ";
    put_u32(&s, 16);
    const uint16_t fmt[2] = {1, uint16_t(channels)};
    s.append(reinterpret_cast<const char *>(fmt), 4);
    put_u32(&s, uint32_t(rate));
    put_u32(&s, uint32_t(rate * channels * 2));
    const uint16_t align[2] = {uint16_t(channels * 2), 16};
    s.append(reinterpret_cast<const char *>(align), 4);
    s += "data";
    put_u32(&s, data);
    for (uint32_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            const int16_t v = int16_t(12000 * std::sin(2 * M_PI * hz * i / rate));
            s.append(reinterpret_cast<const char *>(&v), 2);
        }
    return s;
}

inline void put_f(std::string *s, std::initializer_list<float> v) {
    for (float f : v) s->append(reinterpret_cast<const char *>(&f), 4);
}

// A cube bound wholly to joint 0 of a skin of bones joints (a chain under node 1), with one
// animation that moves joint 0 from the origin to (move, 0, 0) in one second; as a .glb.
inline std::string skinned_glb(int bones, float move) {
    std::string bin = cube_vertices();                   // 0: 432 bytes of positions
    for (int i = 0; i < 36; i++) bin += std::string("\0\0\0\0", 4);  // 432: joints
    for (int i = 0; i < 36; i++) put_f(&bin, {1, 0, 0, 0});          // 576: weights
    const size_t ibm_at = bin.size();
    for (int b = 0; b < bones; b++) put_f(&bin, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const size_t times_at = bin.size();
    put_f(&bin, {0, 1});
    const size_t moves_at = bin.size();
    put_f(&bin, {0, 0, 0, move, 0, 0});
    auto view = [](size_t at, size_t len) {
        return "{\"buffer\": 0, \"byteOffset\": " + std::to_string(at) + ", \"byteLength\": " + std::to_string(len) + "}";
    };
    std::string joints, nodes = "{\"mesh\": 0, \"skin\": 0}";
    for (int b = 0; b < bones; b++) {
        joints += (b ? ", " : "") + std::to_string(b + 1);
        nodes += ", {\"name\": \"bone" + std::to_string(b) + "\"" +
                 (b + 1 < bones ? ", \"children\": [" + std::to_string(b + 2) + "]" : std::string()) + "}";
    }
    std::string json =
        "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0, 1]}], \"nodes\": [" + nodes +
        "], \"skins\": [{\"joints\": [" + joints + "], \"inverseBindMatrices\": 3}], "
        "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0, \"JOINTS_0\": 1, \"WEIGHTS_0\": 2}, "
        "\"material\": 0}]}], \"materials\": [{\"pbrMetallicRoughness\": {\"baseColorFactor\": [0, 1, 0, 1]}}], "
        "\"animations\": [{\"name\": \"slide\", \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 1, \"path\": "
        "\"translation\"}}], \"samplers\": [{\"input\": 4, \"output\": 5}]}], "
        "\"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": 36, \"type\": \"VEC3\"}, "
        "{\"bufferView\": 1, \"componentType\": 5121, \"count\": 36, \"type\": \"VEC4\"}, "
        "{\"bufferView\": 2, \"componentType\": 5126, \"count\": 36, \"type\": \"VEC4\"}, "
        "{\"bufferView\": 3, \"componentType\": 5126, \"count\": " + std::to_string(bones) + ", \"type\": \"MAT4\"}, "
        "{\"bufferView\": 4, \"componentType\": 5126, \"count\": 2, \"type\": \"SCALAR\"}, "
        "{\"bufferView\": 5, \"componentType\": 5126, \"count\": 2, \"type\": \"VEC3\"}], "
        "\"bufferViews\": [" + view(0, 432) + ", " + view(432, 144) + ", " + view(576, 576) + ", " +
        view(ibm_at, size_t(bones) * 64) + ", " + view(times_at, 8) + ", " + view(moves_at, 24) + "], "
        "\"buffers\": [{\"byteLength\": " + std::to_string(bin.size()) + "}]}";
    while (json.size() % 4) json += ' ';
    std::string out = "glTF";
    put_u32(&out, 2);
    put_u32(&out, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    put_u32(&out, uint32_t(json.size()));
    put_u32(&out, 0x4E4F534Au);
    out += json;
    put_u32(&out, uint32_t(bin.size()));
    put_u32(&out, 0x004E4942u);
    out += bin;
    return out;
}

inline void put_be(std::string *s, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) s->push_back(char((v >> (8 * i)) & 0xFF));
}

// A mono QOA file of samples samples at rate whose every residual is code 2 (+3 at scale 0) from
// zero weights and history, so every sample decodes to 3.
inline std::string qoa_threes(int rate, int samples) {
    std::string s = "qoaf";
    put_be(&s, uint64_t(samples), 4);
    const int slices = (samples + 19) / 20;
    s.push_back(1);
    put_be(&s, uint64_t(rate), 3);
    put_be(&s, uint64_t(samples), 2);
    put_be(&s, uint64_t(8 + 16 + slices * 8), 2);
    s.append(16, '\0');
    uint64_t slice = 0;
    for (int k = 0; k < 20; k++) slice |= uint64_t(2) << (57 - 3 * k);
    for (int i = 0; i < slices; i++) put_be(&s, slice, 8);
    return s;
}

// MPEG-1 layer III frames of silence: 128 kbit/s, 44100 Hz, mono, 417 bytes each.
inline std::string mp3_silence(int frames) {
    std::string s;
    for (int i = 0; i < frames; i++) {
        s += std::string("\xFF\xFB\x90\xC0", 4);
        s.append(413, '\0');
    }
    return s;
}

// A MagicaVoxel file of two voxels side by side along x, both of palette colour 1 (green).
inline std::string vox_pair() {
    std::string size, xyzi, rgba;
    for (uint32_t v : {2u, 1u, 1u}) put_u32(&size, v);
    put_u32(&xyzi, 2);
    xyzi += std::string("\0\0\0\x01\x01\0\0\x01", 8);
    rgba += std::string("\0\xFF\0\xFF", 4);
    rgba.append(1020, '\xFF');
    auto chunk = [](const char *id, const std::string &content) {
        std::string c(id, 4);
        put_u32(&c, uint32_t(content.size()));
        put_u32(&c, 0);
        return c + content;
    };
    const std::string children = chunk("SIZE", size) + chunk("XYZI", xyzi) + chunk("RGBA", rgba);
    std::string out = "VOX ";
    put_u32(&out, 150);
    out += "MAIN";
    put_u32(&out, 0);
    put_u32(&out, uint32_t(children.size()));
    return out + children;
}

// An IQM file of the green unit cube bound to joint 0 of two, with one animation "slide" of two
// frames that moves joint 0 from the origin to (move, 0, 0); its mesh's material is the name given
// (none when empty).
inline std::string iqm_cube(float move, const std::string &material = "") {
    const std::string text = std::string("\0bone0\0bone1\0slide\0", 20) + material + std::string(1, '\0');
    const std::string pos = cube_vertices();
    const uint32_t nv = 36, nt = 12;
    // Offsets of the tables, in order after the 124-byte header.
    const uint32_t o_text = 124, o_mesh = o_text + uint32_t(text.size()), o_va = o_mesh + 24, o_pos = o_va + 4 * 20,
                   o_idx = o_pos + nv * 12, o_wgt = o_idx + nv * 4, o_col = o_wgt + nv * 4, o_tri = o_col + nv * 4,
                   o_joint = o_tri + nt * 12, o_pose = o_joint + 2 * 48, o_anim = o_pose + 2 * 88,
                   o_frames = o_anim + 20, size = o_frames + 2 * 2;
    std::string h = std::string("INTERQUAKEMODEL\0", 16);
    for (uint32_t v : {2u, size, 0u, uint32_t(text.size()), o_text, 1u, o_mesh, 4u, nv, o_va, nt, o_tri, 0u, 2u, o_joint,
                       2u, o_pose, 1u, o_anim, 2u, 1u, o_frames, 0u, 0u, 0u, 0u, 0u})
        put_u32(&h, v);
    std::string b = h + text;
    for (uint32_t v : {0u, material.empty() ? 0u : 20u, 0u, nv, 0u, nt}) put_u32(&b, v);
    for (uint32_t v : {0u, 0u, 7u, 3u, o_pos, 4u, 0u, 1u, 4u, o_idx, 5u, 0u, 1u, 4u, o_wgt, 6u, 0u, 1u, 4u, o_col}) put_u32(&b, v);
    b += pos;
    b.append(nv * 4, '\0');
    for (uint32_t i = 0; i < nv; i++) b += std::string("\xFF\0\0\0", 4);
    for (uint32_t i = 0; i < nv; i++) b += std::string("\0\xFF\0\xFF", 4);
    for (uint32_t i = 0; i < nv; i++) put_u32(&b, i);
    for (uint32_t j = 0; j < 2; j++) {
        put_u32(&b, j == 0 ? 1u : 7u);
        put_u32(&b, j == 0 ? 0xFFFFFFFFu : 0u);
        put_f(&b, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1});
    }
    for (uint32_t p = 0; p < 2; p++) {
        put_u32(&b, p == 0 ? 0xFFFFFFFFu : 0u);
        put_u32(&b, p == 0 ? 1u : 0u);
        put_f(&b, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1});
        put_f(&b, {p == 0 ? move : 0.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    }
    for (uint32_t v : {13u, 0u, 2u}) put_u32(&b, v);
    put_f(&b, {1});
    put_u32(&b, 0);
    b += std::string("\0\0\x01\0", 4);
    return b;
}

inline std::string m3d_chunk(const char *magic, const std::string &body) {
    std::string c(magic, 4);
    put_u32(&c, uint32_t(8 + body.size()));
    return c + body;
}

// Bytes as a zlib stream of stored (uncompressed) blocks.
inline std::string zlib_stored(const std::string &bytes) {
    std::string z = "\x78\x01";
    size_t at = 0;
    do {
        const size_t n = bytes.size() - at < 65535 ? bytes.size() - at : 65535;
        z.push_back(at + n == bytes.size() ? 1 : 0);
        const uint16_t len = uint16_t(n), nlen = uint16_t(~len);
        z.append(reinterpret_cast<const char *>(&len), 2);
        z.append(reinterpret_cast<const char *>(&nlen), 2);
        z.append(bytes, at, n);
        at += n;
    } while (at < bytes.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) a = (a + c) % 65521, b = (b + a) % 65521;
    put_be(&z, uint64_t(b) << 16 | a, 4);
    return z;
}

// A binary Model 3D file of the unit cube: 8 corners, 12 triangles of material "paint" whose
// diffuse colour is kd (4 bytes, red first); with png, the material's diffuse map is that picture,
// stored in the file as the asset "skin" (and the faces carry texture coordinates). Two bones hold
// every corner on bone 0, and the action "slide" (1 second) moves bone 0 to (move, 0, 0). The
// chunks are stored as they are, or as a zlib stream.
inline std::string m3d_cube(const std::string &kd, const std::string &png = "", bool compressed = false,
                            float move = 0) {
    const std::string strings = std::string("cube\0\0\0\0paint\0skin\0bone0\0bone1\0slide\0\0", 39);
    const char paint = 8, skin = 14, bone0 = 19, bone1 = 25, slide = 31;
    // Floats, 2-byte vertex and texture indices, 1-byte strings, bones and skins, no colours,
    // one bone a vertex, 2-byte frame counts.
    const uint32_t types =
        2u | 1u << 2 | 0u << 4 | 3u << 6 | 1u << 8 | 0u << 10 | 0u << 12 | 0u << 14 | 1u << 16;
    std::string head;
    put_f(&head, {1});
    put_u32(&head, types);
    head += strings;
    std::string vrts;
    for (int i = 0; i < 8; i++) {
        put_f(&vrts, {i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f, 1});
        vrts.push_back(0);
    }
    put_f(&vrts, {0, 0, 0, 1});  // 8: the bones' place and orientation
    vrts.push_back('\xFF');
    put_f(&vrts, {move, 0, 0, 1});  // 9: where the action takes bone 0
    vrts.push_back('\xFF');
    std::string tmap;
    put_f(&tmap, {0, 0, 1, 0, 1, 1, 0, 1});
    std::string mtrl(1, paint);
    mtrl += '\0' + kd;
    if (!png.empty()) mtrl += std::string("\x80", 1) + skin;
    std::string mesh = std::string(1, '\0') + paint;
    static const int quads[6][4] = {{4, 5, 7, 6}, {1, 0, 2, 3}, {2, 6, 7, 3},
                                    {0, 1, 5, 4}, {5, 1, 3, 7}, {0, 4, 6, 2}};
    for (const auto &q : quads)
        for (int t = 0; t < 2; t++) {
            mesh.push_back(char(3 << 4 | (png.empty() ? 0 : 1)));
            const int corners[3] = {0, t == 0 ? 1 : 2, t == 0 ? 2 : 3};
            for (int k : corners) {
                const uint16_t v = uint16_t(q[k]), tc = uint16_t(k);
                mesh.append(reinterpret_cast<const char *>(&v), 2);
                if (!png.empty()) mesh.append(reinterpret_cast<const char *>(&tc), 2);
            }
        }
    std::string bones = std::string("\x02\x01\xFF", 3) + bone0 + std::string("\x08\0\x08\0", 4);
    bones += std::string("\0", 1) + bone1 + std::string("\x08\0\x08\0", 4) + std::string("\0", 1);
    std::string actn(1, slide);
    actn += std::string("\x02\0", 2);
    put_u32(&actn, 1000);
    put_u32(&actn, 0);
    actn += std::string("\0\0", 2);
    put_u32(&actn, 1000);
    actn += std::string("\x01\0\0\x09\0\x08\0", 7);
    std::string chunks = m3d_chunk("HEAD", head) + m3d_chunk("VRTS", vrts) + m3d_chunk("TMAP", tmap) +
                         m3d_chunk("MTRL", mtrl) + m3d_chunk("MESH", mesh) + m3d_chunk("BONE", bones) +
                         m3d_chunk("ACTN", actn);
    if (!png.empty()) chunks += m3d_chunk("ASET", std::string(1, skin) + png);
    chunks += "OMD3";
    put_u32(&chunks, 8);
    std::string out = "3DMO";
    put_u32(&out, uint32_t(8 + chunks.size()));
    return out + (compressed ? zlib_stored(chunks) : chunks);
}

// The benchmarks' model: a 71 x 71 grid of 10,082 triangles.
constexpr int k_grid = 71;


inline std::string buffer_view(size_t at, size_t len) {
    return "{\"buffer\": 0, \"byteOffset\": " + std::to_string(at) + ", \"byteLength\": " + std::to_string(len) + "}";
}

// The grid as a .glb: the left half bound to bone 0, the right half to bone 1, which the
// animation turns a quarter round in a second.
inline std::string grid_glb() {
    const int side = k_grid + 1, verts = side * side;
    std::string bin;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) put_f(&bin, {float(x) / k_grid - 0.5f, float(y) / k_grid - 0.5f, 0});
    const size_t joints_at = bin.size();
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) bin += char(x < side / 2 ? 0 : 1), bin.append(3, '\0');
    const size_t weights_at = bin.size();
    for (int i = 0; i < verts; i++) put_f(&bin, {1, 0, 0, 0});
    const size_t index_at = bin.size();
    for (int y = 0; y < k_grid; y++)
        for (int x = 0; x < k_grid; x++) {
            const uint16_t a = uint16_t(y * side + x), b = uint16_t(a + 1), c = uint16_t(a + side), d = uint16_t(c + 1);
            for (uint16_t i : {a, b, d, a, d, c}) bin.append(reinterpret_cast<const char *>(&i), 2);
        }
    const int indices = k_grid * k_grid * 6;
    while (bin.size() % 4) bin += '\0';
    const size_t ibm_at = bin.size();
    for (int b = 0; b < 2; b++)
        for (int k = 0; k < 16; k++) put_f(&bin, {k % 5 == 0 ? 1.0f : 0.0f});
    const size_t times_at = bin.size();
    put_f(&bin, {0, 1});
    const size_t turns_at = bin.size();
    put_f(&bin, {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.7071068f, 0.7071068f});
    std::string json =
        "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0, 1]}], \"nodes\": [{\"mesh\": 0, "
        "\"skin\": 0}, {\"name\": \"root\", \"children\": [2]}, {\"name\": \"arm\"}], \"skins\": [{\"joints\": [1, 2], "
        "\"inverseBindMatrices\": 4}], \"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0, \"JOINTS_0\": 1, "
        "\"WEIGHTS_0\": 2}, \"indices\": 3, \"material\": 0}]}], \"materials\": [{\"pbrMetallicRoughness\": "
        "{\"baseColorFactor\": [0.2, 0.6, 0.9, 1]}}], \"animations\": [{\"name\": \"turn\", \"channels\": [{\"sampler\": 0, "
        "\"target\": {\"node\": 2, \"path\": \"rotation\"}}], \"samplers\": [{\"input\": 5, \"output\": 6}]}], "
        "\"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": " + std::to_string(verts) +
        ", \"type\": \"VEC3\"}, {\"bufferView\": 1, \"componentType\": 5121, \"count\": " + std::to_string(verts) +
        ", \"type\": \"VEC4\"}, {\"bufferView\": 2, \"componentType\": 5126, \"count\": " + std::to_string(verts) +
        ", \"type\": \"VEC4\"}, {\"bufferView\": 3, \"componentType\": 5123, \"count\": " + std::to_string(indices) +
        ", \"type\": \"SCALAR\"}, {\"bufferView\": 4, \"componentType\": 5126, \"count\": 2, \"type\": \"MAT4\"}, "
        "{\"bufferView\": 5, \"componentType\": 5126, \"count\": 2, \"type\": \"SCALAR\"}, {\"bufferView\": 6, "
        "\"componentType\": 5126, \"count\": 2, \"type\": \"VEC4\"}], \"bufferViews\": [" +
        buffer_view(0, size_t(verts) * 12) + ", " + buffer_view(joints_at, size_t(verts) * 4) + ", " + buffer_view(weights_at, size_t(verts) * 16) +
        ", " + buffer_view(index_at, size_t(indices) * 2) + ", " + buffer_view(ibm_at, 128) + ", " + buffer_view(times_at, 8) + ", " +
        buffer_view(turns_at, 32) + "], \"buffers\": [{\"byteLength\": " + std::to_string(bin.size()) + "}]}";
    while (json.size() % 4) json += ' ';
    std::string out = "glTF";
    put_u32(&out, 2);
    put_u32(&out, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    put_u32(&out, uint32_t(json.size()));
    put_u32(&out, 0x4E4F534Au);
    out += json;
    put_u32(&out, uint32_t(bin.size()));
    put_u32(&out, 0x004E4942u);
    out += bin;
    return out;
}

}  // namespace model_files
