// The batch renderer on OpenGL: vertices collected with their texture and primitive kind, drawn
// at every state change (scissor, blend, target, texture change of content) and at frame end.
// Vertices are transformed on the processor by the modelview stack; GL itself keeps only the
// projection of the current target. Also the frame (whole, or in parts: held to its end and drawn
// where it differs from the frame shown before), the 2-D camera, textures and render textures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_internal.h"
#include "client/rl/rl_math.h"
#include "client/rl/rl_parts.h"

namespace {

struct vtx {
    float x, y, z, u, v;
    uint8_t c[4];
};

struct draw_call {
    GLenum mode;
    unsigned tex;
    int first, count;
    bool opaque;  // untextured or an opaque texture, every vertex fully opaque: blending changes nothing
    bool flat;    // each line or triangle of one colour at all its vertices: flat shading gives the same pixels for less work
};

constexpr int k_stack_depth = 32;
int g_blend_mode = BLEND_ALPHA;
int g_custom_src = GL_SRC_ALPHA, g_custom_dst = GL_ONE_MINUS_SRC_ALPHA, g_custom_eq = GL_FUNC_ADD;
int g_custom_sep[6] = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD};
constexpr int k_modelview = 0x1700, k_projection = 0x1701;

struct batch {
    vtx *v = nullptr;
    int n = 0, cap = 0;
    draw_call *draws = nullptr;
    int dn = 0, dcap = 0;
    int mode = RL_TRIANGLES;  // of rlBegin
    vtx quad[4];
    int quad_n = 0;
    float u = 0, vv = 0;
    uint8_t col[4] = {255, 255, 255, 255};
    unsigned tex = 0;  // of rlSetTexture; 0 is the white texture
    unsigned white = 0;
    Matrix stack[k_stack_depth];
    int top = 0;
    Matrix proj;
    int matrix_mode = k_modelview;
    bool identity = true;  // the modelview is the identity (no transform needed)
    int target_w = 0, target_h = 0;
    bool in_texture_mode = false;
    bool in_3d = false;      // between BeginMode3D and EndMode3D: depth-tested
    unsigned program = 0;    // the shader of BeginShaderMode (0: the layer's own drawing)
    unsigned drawn_with = 0;  // the program the last flush drew with
};
batch g_b;

// The frame clip on the screen (GL rows from the bottom): while on, every scissor on the screen
// lies inside it and no scissor means the clip itself. Render textures are not clipped.
struct frame_clip {
    bool on = false;
    int x = 0, y = 0, w = 0, h = 0;
};
frame_clip g_fclip;

// The screen's pixels kept between frames, for a frame that redraws only a part of it.
struct kept_screen {
    unsigned fb = 0, tex = 0, depth = 0;  // a render texture of the screen's size
    int w = 0, h = 0;
    bool whole = false;  // holds a whole frame of this size
};
kept_screen g_kept;

bool clipping() { return g_fclip.on && !g_b.in_texture_mode; }

// The scissor as GL has it for the current target (rows from the bottom).
struct scissor_now {
    bool on = false;
    int x = 0, y = 0, w = 0, h = 0;
};
scissor_now g_sc;

// ---- drawing in parts ----
// Every frame on the screen is recorded as pieces (rl_parts.h): a piece per drawing call, its
// hash over what reached the screen. A frame begun with BeginDrawingParts also holds its screen
// drawing until its end, when the pieces are compared with the frame shown before and only the
// rectangles that differ are drawn, each under a scissor of its own, and shown. What cannot wait
// for the end (reading the screen, a texture drawn and then changed, a shader or 3-D on the
// screen) draws what is held at once over the whole screen, and the frame goes on drawn whole.

// A state the held drawing draws under: the scissor and the blend.
struct held_state {
    scissor_now sc;
    int blend = BLEND_ALPHA;
    int custom[3] = {0, 0, 0};
    int custom_sep[6] = {0, 0, 0, 0, 0, 0};
};

// One held call: a run of the batch, or a clear of the screen (count < 0).
struct held_op {
    GLenum mode;
    unsigned tex;
    int first, count;
    bool opaque, flat;
    int state;
    int x0, y0, x1, y1;  // the vertices' box, pixels from the top-left
    Color clear;
};

struct parts_state {
    bool tracking = false;  // a frame on the screen is being drawn: its pieces are recorded
    bool holding = false;  // this frame's screen drawing is held until its end
    bool whole = false;    // it could not wait: drawn at once from then on
    rlp_frame frames[2];
    int cur = 0;
    bool have_prev = false;
    bool in_piece = false;
    unsigned piece_tex = ~0u;
    scissor_now piece_sc;
    // Whether the piece paints its box whole and opaque: two triangles of one axis-aligned
    // rectangle, every vertex opaque, an opaque texture, plain alpha blending.
    int piece_n = 0, piece_nx = 0, piece_ny = 0;
    float piece_xs[2] = {0, 0}, piece_ys[2] = {0, 0};
    bool piece_opaque = false;
    float bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    uint64_t state_hash = 0;
    vtx *v = nullptr;
    int n = 0, cap = 0;
    held_op *ops = nullptr;
    int on = 0, ocap = 0;
    held_state *states = nullptr;
    int sn = 0, scap = 0;
    unsigned unloads[256];
    unsigned rt_tex = 0;  // the texture of the render texture drawn into
    double began = 0;     // when the frame began (GetTime)
    double whole_until = 0;  // frames before then are drawn whole (the window's size changed)
    int whole_frames = 0;    // and this many more
    int un = 0;
    uint32_t frame = 1;
    int w = 0, h = 0;
};
parts_state g_parts;

// Content versions of the texture names: bumped whenever what a name shows may have changed, so
// a piece drawing it hashes differently. Names past the table count as changed every frame.
constexpr unsigned k_ver_names = 8192;
uint32_t g_name_ver[k_ver_names];
uint32_t g_name_held[k_ver_names];  // the frame number of the held frame that draws it

void ver_touch(unsigned id) {
    if (id < k_ver_names) g_name_ver[id]++;
}
uint32_t ver_of(unsigned id) { return id < k_ver_names ? g_name_ver[id] : g_parts.frame * 2654435761u; }

inline uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

inline uint64_t bits2(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return uint64_t(x) | uint64_t(y) << 32;
}

bool on_screen() { return !g_b.in_texture_mode; }
bool holding() { return g_parts.holding && !g_parts.whole && on_screen(); }
bool texture_held(unsigned id) { return id < k_ver_names && g_name_held[id] == g_parts.frame; }

rlp_frame &cur_frame() { return g_parts.frames[g_parts.cur]; }

void give_up();

// A texture's content or sampling is about to change: one the held frame draws cannot wait.
void texture_changes(unsigned id) {
    rl_batch_flush();
    if (holding() && texture_held(id)) give_up();
    ver_touch(id);
}

// Ends the piece being filled: its box from its vertices, inside the scissor it drew under.
void piece_close() {
    if (!g_parts.in_piece) return;
    g_parts.in_piece = false;
    rlp_frame &f = cur_frame();
    if (f.n == 0) return;
    rlp_piece &p = f.pieces[f.n - 1];
    if (g_parts.bx1 < g_parts.bx0) return;
    int x0 = int(std::floor(g_parts.bx0)), y0 = int(std::floor(g_parts.by0));
    int x1 = int(std::ceil(g_parts.bx1)), y1 = int(std::ceil(g_parts.by1));
    if (x1 == x0) x1++;
    if (y1 == y0) y1++;
    const scissor_now &sc = g_parts.piece_sc;
    if (sc.on) {
        const int top = g_b.target_h - (sc.y + sc.h);
        x0 = std::max(x0, sc.x), x1 = std::min(x1, sc.x + sc.w);
        y0 = std::max(y0, top), y1 = std::min(y1, top + sc.h);
    }
    p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1;
    p.opaque = g_parts.piece_opaque && g_parts.piece_n == 6 && g_parts.piece_nx == 2 && g_parts.piece_ny == 2;
}

// The state's hash, for the pieces drawn under it.
void state_changed() {
    uint64_t h = mix(0x5eed, g_sc.on ? 1 : 0);
    if (g_sc.on) h = mix(mix(h, uint64_t(uint32_t(g_sc.x)) | uint64_t(uint32_t(g_sc.y)) << 32),
                         uint64_t(uint32_t(g_sc.w)) | uint64_t(uint32_t(g_sc.h)) << 32);
    h = mix(h, uint64_t(g_blend_mode));
    if (g_blend_mode == BLEND_CUSTOM) h = mix(mix(mix(h, uint64_t(g_custom_src)), uint64_t(g_custom_dst)), uint64_t(g_custom_eq));
    if (g_blend_mode == BLEND_CUSTOM_SEPARATE)
        for (int f : g_custom_sep) h = mix(h, uint64_t(f));
    g_parts.state_hash = h;
    piece_close();
}

void piece_open() {
    piece_close();
    rlp_piece *p = rlp_piece_add(&cur_frame());
    p->hash = g_parts.state_hash;
    g_parts.in_piece = true;
    g_parts.piece_sc = g_sc;
    g_parts.piece_tex = ~0u;
    g_parts.piece_n = g_parts.piece_nx = g_parts.piece_ny = 0;
    g_parts.piece_opaque = g_blend_mode == BLEND_ALPHA && g_b.program == 0;
    g_parts.bx0 = g_parts.by0 = 1e30f;
    g_parts.bx1 = g_parts.by1 = -1e30f;
}

bool opaque_texture(unsigned tex);

// Notes v among at most two values; false when it would be a third.
inline bool distinct(float *vals, int *n, float v) {
    for (int i = 0; i < *n; i++)
        if (vals[i] == v) return true;
    if (*n == 2) return false;
    vals[(*n)++] = v;
    return true;
}

// The hash of the piece being filled, the texture and kind folded in when they changed.
inline uint64_t piece_hash_for(unsigned tex, GLenum mode) {
    uint64_t h = cur_frame().pieces[cur_frame().n - 1].hash;
    if (tex != g_parts.piece_tex) {
        g_parts.piece_tex = tex;
        h = mix(mix(h, uint64_t(tex) | uint64_t(mode) << 32), ver_of(tex));
    }
    return h;
}

inline uint32_t colour_bits(const vtx &p) {
    uint32_t c;
    std::memcpy(&c, p.c, 4);
    return c;
}

// A vertex reaching the screen joins the piece being filled.
inline void piece_vertex(const vtx &p, unsigned tex, GLenum mode) {
    if (!g_parts.in_piece) piece_open();
    const uint64_t h = piece_hash_for(tex, mode);
    cur_frame().pieces[cur_frame().n - 1].hash = mix(mix(mix(h, bits2(p.x, p.y)), bits2(p.u, p.v)), colour_bits(p));
    g_parts.bx0 = std::min(g_parts.bx0, p.x), g_parts.bx1 = std::max(g_parts.bx1, p.x);
    g_parts.by0 = std::min(g_parts.by0, p.y), g_parts.by1 = std::max(g_parts.by1, p.y);
    if (g_parts.piece_opaque && ++g_parts.piece_n <= 6) {
        g_parts.piece_opaque = mode == GL_TRIANGLES && p.c[3] == 255 && opaque_texture(tex) &&
                               distinct(g_parts.piece_xs, &g_parts.piece_nx, p.x) &&
                               distinct(g_parts.piece_ys, &g_parts.piece_ny, p.y);
    }
}

// A run of vertices that differ only in place (one texture, kind, colour and texture coordinate)
// joins the piece being filled: the vertices the opaque test still looks at one by one, then the
// run's coordinates and colour go into the hash once and each vertex's place after them, with the
// box kept in registers. A long strip costs a mix a vertex instead of three.
void piece_run(const vtx *v, int n, unsigned tex, GLenum mode) {
    int i = 0;
    while (i < n && (!g_parts.in_piece || (g_parts.piece_opaque && g_parts.piece_n < 6))) piece_vertex(v[i++], tex, mode);
    if (i == n) return;
    if (g_parts.piece_opaque) g_parts.piece_n += n - i;
    uint64_t h = mix(mix(mix(piece_hash_for(tex, mode), bits2(v[i].u, v[i].v)), colour_bits(v[i])), uint64_t(uint32_t(n - i)));
    float x0 = g_parts.bx0, x1 = g_parts.bx1, y0 = g_parts.by0, y1 = g_parts.by1;
    for (; i < n; i++) {
        const vtx &p = v[i];
        h = mix(h, bits2(p.x, p.y));
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    g_parts.bx0 = x0, g_parts.bx1 = x1, g_parts.by0 = y0, g_parts.by1 = y1;
    cur_frame().pieces[cur_frame().n - 1].hash = h;
}

// Sets the scissor box, held inside the frame clip while it applies.
void scissor_box(int x, int y, int w, int h) {
    w = std::max(w, 0), h = std::max(h, 0);
    if (clipping()) {
        const int lo_x = std::max(x, g_fclip.x), lo_y = std::max(y, g_fclip.y);
        const int hi_x = std::min(x + w, g_fclip.x + g_fclip.w), hi_y = std::min(y + h, g_fclip.y + g_fclip.h);
        x = lo_x, y = lo_y, w = std::max(hi_x - lo_x, 0), h = std::max(hi_y - lo_y, 0);
    }
    g_gl.Scissor(x, y, w, h);
    g_sc = scissor_now{true, x, y, w, h};
    state_changed();
}

// No scissor of the caller's: off, or the frame clip while it applies.
void scissor_none() {
    if (!clipping()) {
        g_gl.Disable(GL_SCISSOR_TEST);
        g_sc.on = false;
        state_changed();
        return;
    }
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(g_fclip.x, g_fclip.y, g_fclip.w, g_fclip.h);
    g_sc = scissor_now{true, g_fclip.x, g_fclip.y, g_fclip.w, g_fclip.h};
    state_changed();
}

int held_state_now() {
    held_state s;
    s.sc = g_sc;
    s.blend = g_blend_mode;
    s.custom[0] = g_custom_src, s.custom[1] = g_custom_dst, s.custom[2] = g_custom_eq;
    std::memcpy(s.custom_sep, g_custom_sep, sizeof s.custom_sep);
    if (g_parts.sn > 0) {
        const held_state &l = g_parts.states[g_parts.sn - 1];
        const bool same_sc = l.sc.on == s.sc.on && (!s.sc.on || (l.sc.x == s.sc.x && l.sc.y == s.sc.y &&
                                                                l.sc.w == s.sc.w && l.sc.h == s.sc.h));
        if (same_sc && l.blend == s.blend &&
            (s.blend != BLEND_CUSTOM && s.blend != BLEND_CUSTOM_SEPARATE))
            return g_parts.sn - 1;
    }
    rlp_grow(&g_parts.states, &g_parts.scap, g_parts.sn + 1, 64, "the frame held for drawing in parts");
    g_parts.states[g_parts.sn] = s;
    return g_parts.sn++;
}


Matrix identity_matrix() { return MatrixIdentity(); }

// a x b in the column-vector sense: b applies first.
Matrix mul(const Matrix &a, const Matrix &b) { return MatrixMultiply(b, a); }

void to_gl(const Matrix &m, float *out) {
    const float r[16] = {m.m0, m.m1, m.m2, m.m3, m.m4, m.m5, m.m6, m.m7, m.m8, m.m9, m.m10, m.m11, m.m12, m.m13, m.m14, m.m15};
    std::memcpy(out, r, sizeof r);
}

bool is_identity(const Matrix &m) {
    const Matrix i = identity_matrix();
    return std::memcmp(&m, &i, sizeof m) == 0;
}

Matrix ortho(float l, float r, float b, float t) { return MatrixOrtho(l, r, b, t, -1, 1); }

// The projection GL draws the batch with (the batch is flushed first by the callers that need it).
void set_projection(const Matrix &m) {
    g_b.proj = m;
    float f[16];
    to_gl(m, f);
    g_gl.MatrixMode(GL_PROJECTION);
    g_gl.LoadMatrixf(f);
    g_gl.MatrixMode(GL_MODELVIEW);
}

Matrix *current() { return g_b.matrix_mode == k_projection ? &g_b.proj : &g_b.stack[g_b.top]; }

void matrix_changed() {
    if (g_b.matrix_mode == k_projection) {
        rl_batch_flush();
        set_projection(g_b.proj);
    } else {
        g_b.identity = is_identity(g_b.stack[g_b.top]);
    }
}

// The texture names the layer hands out lie below this (see name_take).
constexpr unsigned k_names = 8192;
// Textures their owner says hold no transparent texel: drawn with an opaque colour they need no
// blending.
bool g_name_opaque[k_names];

bool opaque_texture(unsigned tex) { return tex == g_b.white || (tex < k_names && g_name_opaque[tex]); }

// Room in the batch for more vertices.
void batch_room(int more) { rlp_grow(&g_b.v, &g_b.cap, g_b.n + more, 8192, "the drawing batch"); }

void emit(const vtx &p, GLenum mode) {
    batch_room(1);
    const unsigned tex = g_b.tex ? g_b.tex : g_b.white;
    if (g_b.dn == 0 || g_b.draws[g_b.dn - 1].mode != mode || g_b.draws[g_b.dn - 1].tex != tex) {
        rlp_grow(&g_b.draws, &g_b.dcap, g_b.dn + 1, 256, "the drawing batch");
        g_b.draws[g_b.dn++] = {mode, tex, g_b.n, 0, opaque_texture(tex), true};
    }
    g_b.v[g_b.n++] = p;
    if (g_parts.tracking && on_screen()) piece_vertex(p, tex, mode);
    draw_call &d = g_b.draws[g_b.dn - 1];
    // The vertex's place in its line or triangle; past the first, its colour must be the first's.
    const int k = d.count % (mode == GL_LINES ? 2 : 3);
    if (k != 0 && d.flat && std::memcmp(g_b.v[g_b.n - 1 - k].c, p.c, 4) != 0) d.flat = false;
    d.count++;
    if (p.c[3] != 255) d.opaque = false;
}

GLenum gl_blend_factor(int f) { return GLenum(f); }

void apply_blend(int mode) {
    rl_batch_flush();
    g_gl.BlendEquation(GL_FUNC_ADD);
    switch (mode) {
        case BLEND_ADDITIVE: g_gl.BlendFunc(GL_SRC_ALPHA, GL_ONE); break;
        case BLEND_MULTIPLIED: g_gl.BlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA); break;
        case BLEND_ADD_COLORS: g_gl.BlendFunc(GL_ONE, GL_ONE); break;
        case BLEND_SUBTRACT_COLORS:
            g_gl.BlendFunc(GL_ONE, GL_ONE);
            g_gl.BlendEquation(GL_FUNC_SUBTRACT);
            break;
        case BLEND_ALPHA_PREMULTIPLY: g_gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
        default: g_gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
    }
}


// GL's upload form of a pixel format: the texture's internal format, and the layout and type of
// the pixels given; false for formats the layer does not upload (the compressed ones).
bool gl_format(int format, GLint *internal, GLenum *fmt, GLenum *type) {
    constexpr GLenum k_half = 0x140B;  // GL_HALF_FLOAT
    switch (format) {
        case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: *internal = GL_LUMINANCE, *fmt = GL_LUMINANCE, *type = GL_UNSIGNED_BYTE; return true;
        case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA:
            *internal = GL_LUMINANCE_ALPHA, *fmt = GL_LUMINANCE_ALPHA, *type = GL_UNSIGNED_BYTE;
            return true;
        case PIXELFORMAT_UNCOMPRESSED_R5G6B5: *internal = GL_RGB, *fmt = GL_RGB, *type = GL_UNSIGNED_SHORT_5_6_5; return true;
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8: *internal = GL_RGB, *fmt = GL_RGB, *type = GL_UNSIGNED_BYTE; return true;
        case PIXELFORMAT_UNCOMPRESSED_R5G5B5A1: *internal = GL_RGBA, *fmt = GL_RGBA, *type = GL_UNSIGNED_SHORT_5_5_5_1; return true;
        case PIXELFORMAT_UNCOMPRESSED_R4G4B4A4: *internal = GL_RGBA, *fmt = GL_RGBA, *type = GL_UNSIGNED_SHORT_4_4_4_4; return true;
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8A8: *internal = GL_RGBA, *fmt = GL_RGBA, *type = GL_UNSIGNED_BYTE; return true;
        case PIXELFORMAT_UNCOMPRESSED_R32: *internal = GL_LUMINANCE, *fmt = GL_LUMINANCE, *type = GL_FLOAT; return true;
        case PIXELFORMAT_UNCOMPRESSED_R32G32B32: *internal = GL_RGB, *fmt = GL_RGB, *type = GL_FLOAT; return true;
        case PIXELFORMAT_UNCOMPRESSED_R32G32B32A32: *internal = GL_RGBA, *fmt = GL_RGBA, *type = GL_FLOAT; return true;
        case PIXELFORMAT_UNCOMPRESSED_R16: *internal = GL_LUMINANCE, *fmt = GL_LUMINANCE, *type = k_half; return true;
        case PIXELFORMAT_UNCOMPRESSED_R16G16B16: *internal = GL_RGB, *fmt = GL_RGB, *type = k_half; return true;
        case PIXELFORMAT_UNCOMPRESSED_R16G16B16A16: *internal = GL_RGBA, *fmt = GL_RGBA, *type = k_half; return true;
        default: return false;
    }
}

// Texture names the layer hands out: the smallest free one, so ids stay small however many
// textures come and go (the driver's own generator only counts up). A name some other caller
// made through GL itself is skipped; past the table the driver's generator is asked.
bool g_name_used[k_names];
bool g_name_smooth[k_names];  // the texture has a smoothing filter
unsigned g_name_hint = 1;

GLuint name_take() {
    for (unsigned id = g_name_hint; id < k_names; id++) {
        if (g_name_used[id] || g_gl.IsTexture(id)) continue;
        g_name_used[id] = true;
        g_name_smooth[id] = false;
        g_name_opaque[id] = false;
        g_name_hint = id + 1;
        return id;
    }
    GLuint id = 0;
    g_gl.GenTextures(1, &id);
    return id;
}

void name_give_back(GLuint id) {
    if (id >= k_names) return;
    g_name_used[id] = false;
    g_name_opaque[id] = false;
    if (id < g_name_hint) g_name_hint = id;
}

unsigned make_texture(const void *pixels, int w, int h, int format) {
    GLint internal;
    GLenum fmt, type;
    if (!g_rl.gl || w <= 0 || h <= 0 || !gl_format(format, &internal, &fmt, &type)) return 0;
    const GLuint id = name_take();
    if (!id) return 0;
    ver_touch(id);
    g_gl.BindTexture(GL_TEXTURE_2D, id);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, fmt, type, pixels);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return id;
}

}  // namespace

bool rl_texture_smooth(unsigned id) { return id >= k_names || g_name_smooth[id]; }

// ---- batch ----

bool rl_batch_init() {
    g_b = batch{};
    for (Matrix &m : g_b.stack) m = identity_matrix();
    g_b.proj = identity_matrix();
    const uint8_t white[4] = {255, 255, 255, 255};
    g_b.white = make_texture(white, 1, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
    if (!g_b.white) {
        std::fprintf(stderr, "[rl] the OpenGL driver gave no texture; no drawing is possible.\n");
        return false;
    }
    g_gl.Enable(GL_TEXTURE_2D);
    g_gl.Enable(GL_BLEND);
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_CULL_FACE);
    g_gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    apply_blend(BLEND_ALPHA);
    g_gl.EnableClientState(GL_VERTEX_ARRAY);
    g_gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    g_gl.EnableClientState(GL_COLOR_ARRAY);
    int w, h;
    rl_render_size(&w, &h);
    rl_target_begin(w, h);
    return true;
}

void rl_batch_shutdown() {
    if (g_b.white) g_gl.DeleteTextures(1, &g_b.white);
    std::memset(g_name_used, 0, sizeof g_name_used);
    std::memset(g_name_opaque, 0, sizeof g_name_opaque);
    g_name_hint = 1;
    std::free(g_b.v);
    std::free(g_b.draws);
    g_b = batch{};
}

void rl_program_forget() { g_b.drawn_with = ~0u; }

namespace {

// Toggles texturing, blending and smooth shading only where a call needs them: untextured shapes
// skip texture sampling, opaque ones blending under plain alpha blending (most of a software
// rasteriser's work per pixel), and those of one colour the colour's interpolation (set up for
// every triangle).
struct gl_toggles {
    bool texturing = true, blending = true, smooth = true;
    void set(bool want_tex, bool want_blend, bool want_smooth) {
        if (want_smooth != smooth) {
            g_gl.ShadeModel(want_smooth ? GL_SMOOTH : GL_FLAT);
            smooth = want_smooth;
        }
        if (want_tex != texturing) {
            if (want_tex) g_gl.Enable(GL_TEXTURE_2D);
            else g_gl.Disable(GL_TEXTURE_2D);
            texturing = want_tex;
        }
        if (want_blend != blending) {
            if (want_blend) g_gl.Enable(GL_BLEND);
            else g_gl.Disable(GL_BLEND);
            blending = want_blend;
        }
    }
    void restore() {
        if (!texturing) g_gl.Enable(GL_TEXTURE_2D);
        if (!blending) g_gl.Enable(GL_BLEND);
        if (!smooth) g_gl.ShadeModel(GL_SMOOTH);
        texturing = blending = smooth = true;
    }
};

void use_program() {
    if (g_b.program != g_b.drawn_with && g_gl.UseProgram) {
        g_gl.UseProgram(g_b.program);
        g_b.drawn_with = g_b.program;
    }
}

void vertex_arrays(const vtx *v) {
    g_gl.VertexPointer(3, GL_FLOAT, sizeof(vtx), &v[0].x);
    g_gl.TexCoordPointer(2, GL_FLOAT, sizeof(vtx), &v[0].u);
    g_gl.ColorPointer(4, GL_UNSIGNED_BYTE, sizeof(vtx), &v[0].c);
}

// One run of the batch, given to the driver in pieces of at most 384 vertices (whole lines and
// triangles). The software renderer walks every vertex of a call each time its own vertex buffer
// fills while it clips (a map's lines leave the screen), so one call of 90,000 vertices costs a
// third more there than the same vertices in short calls; the pixels are the same.
void draw_arrays(GLenum mode, int first, int count) {
    constexpr int k_piece = 384;
    for (int at = 0; at < count; at += k_piece) g_gl.DrawArrays(mode, first + at, std::min(k_piece, count - at));
}

void draw_batch() {
    use_program();
    vertex_arrays(g_b.v);
    gl_toggles t;
    for (int i = 0; i < g_b.dn; i++) {
        const draw_call &d = g_b.draws[i];
        t.set(d.tex != g_b.white, !(d.opaque && g_blend_mode == BLEND_ALPHA), !d.flat);
        if (d.tex != g_b.white) g_gl.BindTexture(GL_TEXTURE_2D, d.tex);
        draw_arrays(d.mode, d.first, d.count);
    }
    t.restore();
}

// The batch joins the frame held for its end, each run with the state it drew under.
void hold_batch() {
    if (g_b.program != 0) {
        give_up();
        draw_batch();
        return;
    }
    const int base = g_parts.n;
    rlp_grow(&g_parts.v, &g_parts.cap, base + g_b.n, 16384, "the frame held for drawing in parts");
    std::memcpy(g_parts.v + base, g_b.v, size_t(g_b.n) * sizeof(vtx));
    g_parts.n += g_b.n;
    const int st = held_state_now();
    rlp_grow(&g_parts.ops, &g_parts.ocap, g_parts.on + g_b.dn, 256, "the frame held for drawing in parts");
    for (int i = 0; i < g_b.dn; i++) {
        const draw_call &d = g_b.draws[i];
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
        for (int k = d.first; k < d.first + d.count; k++) {
            const vtx &p = g_b.v[k];
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        held_op op{};
        op.mode = d.mode, op.tex = d.tex, op.first = d.first + base, op.count = d.count, op.opaque = d.opaque, op.flat = d.flat;
        op.state = st;
        op.x0 = int(std::floor(x0)) - 1, op.y0 = int(std::floor(y0)) - 1;
        op.x1 = int(std::ceil(x1)) + 1, op.y1 = int(std::ceil(y1)) + 1;
        g_parts.ops[g_parts.on++] = op;
        if (d.tex < k_ver_names) g_name_held[d.tex] = g_parts.frame;
    }
}

}  // namespace

void rl_batch_flush() {
    if (g_b.dn == 0) return;
    if (holding()) hold_batch();
    else draw_batch();
    g_b.n = 0;
    g_b.dn = 0;
}

void rl_target_begin(int w, int h) {
    rl_batch_flush();
    g_b.target_w = w;
    g_b.target_h = h;
    g_gl.Viewport(0, 0, w, h);
    scissor_none();
    if (g_b.in_3d) {
        g_gl.Disable(GL_DEPTH_TEST);
        g_b.in_3d = false;
    }
    set_projection(ortho(0, float(w), float(h), 0));
    g_gl.LoadIdentity();
    g_b.top = 0;
    g_b.stack[0] = identity_matrix();
    g_b.identity = true;
    g_b.matrix_mode = k_modelview;
}

// ---- rlgl-style calls ----

void rlDrawRenderBatchActive() { rl_batch_flush(); }

void rlMatrixMode(int mode) { g_b.matrix_mode = mode == k_projection ? k_projection : k_modelview; }

void rlPushMatrix() {
    if (g_b.top + 1 >= k_stack_depth) {
        std::fprintf(stderr, "[rl] matrix stack full (%d); the push is ignored.\n", k_stack_depth);
        return;
    }
    g_b.stack[g_b.top + 1] = g_b.stack[g_b.top];
    g_b.top++;
}

void rlPopMatrix() {
    if (g_b.top > 0) g_b.top--;
    g_b.identity = is_identity(g_b.stack[g_b.top]);
}

void rlLoadIdentity() {
    *current() = identity_matrix();
    matrix_changed();
}

void rlTranslatef(float x, float y, float z) {
    Matrix t = identity_matrix();
    t.m12 = x, t.m13 = y, t.m14 = z;
    *current() = mul(*current(), t);
    matrix_changed();
}

void rlRotatef(float angle, float x, float y, float z) {
    if (x * x + y * y + z * z <= 0) return;
    *current() = mul(*current(), MatrixRotate(Vector3{x, y, z}, angle * RL_DEG2RAD));
    matrix_changed();
}

void rlScalef(float x, float y, float z) {
    Matrix s = identity_matrix();
    s.m0 = x, s.m5 = y, s.m10 = z;
    *current() = mul(*current(), s);
    matrix_changed();
}

void rlMultMatrixf(const float *f) {
    if (!f) return;
    Matrix m;
    m.m0 = f[0], m.m1 = f[1], m.m2 = f[2], m.m3 = f[3];
    m.m4 = f[4], m.m5 = f[5], m.m6 = f[6], m.m7 = f[7];
    m.m8 = f[8], m.m9 = f[9], m.m10 = f[10], m.m11 = f[11];
    m.m12 = f[12], m.m13 = f[13], m.m14 = f[14], m.m15 = f[15];
    *current() = mul(*current(), m);
    matrix_changed();
}

Matrix rlGetMatrixModelview() { return g_b.stack[g_b.top]; }
Matrix rlGetMatrixProjection() { return g_b.proj; }

void rlBegin(int mode) {
    g_b.mode = mode == RL_LINES || mode == RL_QUADS ? mode : RL_TRIANGLES;
    g_b.quad_n = 0;
}

void rlEnd() { g_b.quad_n = 0; }

void rlVertex3f(float x, float y, float z) {
    vtx p;
    if (g_b.identity) {
        p.x = x, p.y = y, p.z = z;
    } else {
        const Matrix &m = g_b.stack[g_b.top];
        p.x = m.m0 * x + m.m4 * y + m.m8 * z + m.m12;
        p.y = m.m1 * x + m.m5 * y + m.m9 * z + m.m13;
        p.z = m.m2 * x + m.m6 * y + m.m10 * z + m.m14;
    }
    p.u = g_b.u, p.v = g_b.vv;
    std::memcpy(p.c, g_b.col, 4);
    if (g_b.mode == RL_LINES) return emit(p, GL_LINES);
    if (g_b.mode == RL_TRIANGLES) return emit(p, GL_TRIANGLES);
    g_b.quad[g_b.quad_n++] = p;
    if (g_b.quad_n == 4) {
        emit(g_b.quad[0], GL_TRIANGLES), emit(g_b.quad[1], GL_TRIANGLES), emit(g_b.quad[2], GL_TRIANGLES);
        emit(g_b.quad[0], GL_TRIANGLES), emit(g_b.quad[2], GL_TRIANGLES), emit(g_b.quad[3], GL_TRIANGLES);
        g_b.quad_n = 0;
    }
}

void rlVertex2f(float x, float y) { rlVertex3f(x, y, 0); }

namespace {

// The vertices of 2-D points of one colour under the modelview, with the current texture
// coordinates: what rlVertex2f would put in the batch, written field by field (a whole record
// built on the stack and copied stalls on every vertex, its last store read back before it was
// done).
struct place_2d {
    Matrix m;
    bool identity;
    vtx p;  // the first point's vertex, and the coordinates and colour of all
    explicit place_2d(Color color) : m(g_b.stack[g_b.top]), identity(g_b.identity) {
        g_b.tex = 0;
        g_b.quad_n = 0;
        g_b.col[0] = color.r, g_b.col[1] = color.g, g_b.col[2] = color.b, g_b.col[3] = color.a;
        p.z = 0, p.u = g_b.u, p.v = g_b.vv;
        std::memcpy(p.c, g_b.col, 4);
    }
    void at(Vector2 q, vtx &o) const {
        const float z = 0;
        if (identity) {
            o.x = q.x, o.y = q.y, o.z = z;
        } else {
            o.x = m.m0 * q.x + m.m4 * q.y + m.m8 * z + m.m12;
            o.y = m.m1 * q.x + m.m5 * q.y + m.m9 * z + m.m13;
            o.z = m.m2 * q.x + m.m6 * q.y + m.m10 * z + m.m14;
        }
    }
    void paint(vtx &o) const {
        o.u = p.u, o.v = p.v;
        std::memcpy(o.c, p.c, 4);
    }
};

// n vertices written at the batch's end join its last run (begun by emit) and the piece.
void run_extend(vtx *from, int n, GLenum mode) {
    if (g_parts.tracking && on_screen()) piece_run(from, n, g_b.white, mode);
    g_b.n += n;
    g_b.draws[g_b.dn - 1].count += n;
}

}  // namespace

void rl_vertices_2d(int mode, const Vector2 *points, int n, Color color) {
    if (n <= 0) return;
    const GLenum gl_mode = mode == RL_LINES ? GL_LINES : GL_TRIANGLES;
    place_2d place(color);
    g_b.mode = mode == RL_LINES ? RL_LINES : RL_TRIANGLES;
    // The first vertex as one of its own (it may start a run), the rest straight into that run.
    place.at(points[0], place.p);
    emit(place.p, gl_mode);
    if (n == 1) return;
    batch_room(n - 1);
    vtx *out = g_b.v + g_b.n;
    for (int i = 1; i < n; i++) {
        place.at(points[i], out[i - 1]);
        place.paint(out[i - 1]);
    }
    run_extend(out, n - 1, gl_mode);
}

void rl_line_strip_2d(const Vector2 *points, int n, Color color) {
    if (n < 2) return;
    place_2d place(color);
    g_b.mode = RL_LINES;
    place.at(points[0], place.p);
    emit(place.p, GL_LINES);
    // Each point placed once; a segment starts where the one before it ended (written from the
    // values, not copied from the vertex just stored).
    const int more = 2 * (n - 1) - 1;
    batch_room(more);
    vtx *out = g_b.v + g_b.n, *o = out;
    vtx end;
    place.at(points[1], end);
    for (int i = 2;; i++) {
        o->x = end.x, o->y = end.y, o->z = end.z;
        place.paint(*o++);
        if (i == n) break;
        o->x = end.x, o->y = end.y, o->z = end.z;
        place.paint(*o++);
        place.at(points[i], end);
    }
    run_extend(out, more, GL_LINES);
}
void rlVertex2i(int x, int y) { rlVertex3f(float(x), float(y), 0); }

void rlTexCoord2f(float x, float y) {
    g_b.u = x;
    g_b.vv = y;
}

void rlNormal3f(float, float, float) {}

void rlColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    g_b.col[0] = r, g_b.col[1] = g, g_b.col[2] = b, g_b.col[3] = a;
}

void rlColor4f(float x, float y, float z, float w) {
    rlColor4ub((unsigned char)(x * 255), (unsigned char)(y * 255), (unsigned char)(z * 255), (unsigned char)(w * 255));
}

void rlSetTexture(unsigned int id) { g_b.tex = id; }

void rlDrawQuads(unsigned int texture, const rlQuad *quads, int count) {
    if (!quads || count <= 0) return;
    const unsigned was = g_b.tex;
    g_b.tex = texture;
    const Matrix &m = g_b.stack[g_b.top];
    for (int i = 0; i < count; i++) {
        const rlQuad &q = quads[i];
        vtx c[4];
        for (int k = 0; k < 4; k++) {
            const float x = q.p[k].x, y = q.p[k].y;
            c[k].x = g_b.identity ? x : m.m0 * x + m.m4 * y + m.m12;
            c[k].y = g_b.identity ? y : m.m1 * x + m.m5 * y + m.m13;
            c[k].z = g_b.identity ? 0 : m.m14;
            c[k].u = q.uv[k].x, c[k].v = q.uv[k].y;
            c[k].c[0] = q.color.r, c[k].c[1] = q.color.g, c[k].c[2] = q.color.b, c[k].c[3] = q.color.a;
        }
        emit(c[0], GL_TRIANGLES), emit(c[1], GL_TRIANGLES), emit(c[2], GL_TRIANGLES);
        emit(c[0], GL_TRIANGLES), emit(c[2], GL_TRIANGLES), emit(c[3], GL_TRIANGLES);
    }
    g_b.tex = was;
}

Texture2D GetShapesTexture() {
    Texture2D t{};
    if (!g_b.white) return t;
    t.id = g_b.white, t.width = 1, t.height = 1, t.mipmaps = 1, t.format = PIXELFORMAT_UNCOMPRESSED_R8G8B8A8;
    return t;
}

Rectangle GetShapesTextureRectangle() { return Rectangle{0, 0, 1, 1}; }

unsigned int rlGetTextureIdDefault() { return g_b.white; }

void rlSetBlendMode(int mode) {
    rl_batch_flush();
    g_blend_mode = mode;
    state_changed();
    if (mode == BLEND_CUSTOM) {
        rl_batch_flush();
        g_gl.BlendFunc(gl_blend_factor(g_custom_src), gl_blend_factor(g_custom_dst));
        g_gl.BlendEquation(GLenum(g_custom_eq));
    } else if (mode == BLEND_CUSTOM_SEPARATE) {
        rl_batch_flush();
        g_gl.BlendFuncSeparate(GLenum(g_custom_sep[0]), GLenum(g_custom_sep[1]), GLenum(g_custom_sep[2]),
                               GLenum(g_custom_sep[3]));
        g_gl.BlendEquationSeparate(GLenum(g_custom_sep[4]), GLenum(g_custom_sep[5]));
    } else {
        apply_blend(mode);
    }
}

void rlSetBlendFactors(int glSrcFactor, int glDstFactor, int glEquation) {
    g_custom_src = glSrcFactor, g_custom_dst = glDstFactor, g_custom_eq = glEquation;
    if (g_blend_mode == BLEND_CUSTOM) rlSetBlendMode(BLEND_CUSTOM);
}

void rlSetBlendFactorsSeparate(int glSrcRGB, int glDstRGB, int glSrcAlpha, int glDstAlpha, int glEqRGB, int glEqAlpha) {
    const int v[6] = {glSrcRGB, glDstRGB, glSrcAlpha, glDstAlpha, glEqRGB, glEqAlpha};
    std::memcpy(g_custom_sep, v, sizeof v);
    if (g_blend_mode == BLEND_CUSTOM_SEPARATE) rlSetBlendMode(BLEND_CUSTOM_SEPARATE);
}

void rlEnableScissorTest() {
    rl_batch_flush();
    g_gl.Enable(GL_SCISSOR_TEST);
    g_sc.on = true;
    state_changed();
}

void rlDisableScissorTest() {
    rl_batch_flush();
    scissor_none();
}

void rlScissor(int x, int y, int width, int height) {
    rl_batch_flush();
    scissor_box(x, y, width, height);
}

void rlUnloadTexture(unsigned int id) {
    if (!g_rl.ready || id == 0 || id == g_b.white) return;
    rl_batch_flush();
    // A texture the held frame draws goes once it is drawn.
    if (holding() && texture_held(id)) {
        if (g_parts.un < int(sizeof g_parts.unloads / sizeof g_parts.unloads[0])) {
            g_parts.unloads[g_parts.un++] = id;
            return;
        }
        give_up();
    }
    ver_touch(id);
    g_gl.DeleteTextures(1, &id);
    name_give_back(id);
}

// ---- frame ----

namespace {

void clear_now(Color color) {
    g_gl.ClearColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// GL's blending as it was for a held call.
void blend_state(const held_state &st) {
    if (st.blend == BLEND_CUSTOM) {
        g_gl.BlendFunc(GLenum(st.custom[0]), GLenum(st.custom[1]));
        g_gl.BlendEquation(GLenum(st.custom[2]));
    } else if (st.blend == BLEND_CUSTOM_SEPARATE) {
        g_gl.BlendFuncSeparate(GLenum(st.custom_sep[0]), GLenum(st.custom_sep[1]), GLenum(st.custom_sep[2]),
                               GLenum(st.custom_sep[3]));
        g_gl.BlendEquationSeparate(GLenum(st.custom_sep[4]), GLenum(st.custom_sep[5]));
    } else {
        apply_blend(st.blend);
    }
}

// Draws the held frame inside the rectangle (pixels from the top-left), every call under its own
// scissor cut to it; calls whose box misses it are left out.
void draw_held_in(const rlp_rect &r, gl_toggles *t) {
    const int gy = g_parts.h - (r.y + r.h);
    int last_state = -1, last_blend = -1;
    g_gl.Enable(GL_SCISSOR_TEST);
    for (int i = 0; i < g_parts.on; i++) {
        const held_op &op = g_parts.ops[i];
        if (op.x1 <= r.x || op.x0 >= r.x + r.w || op.y1 <= r.y || op.y0 >= r.y + r.h) continue;
        const held_state &st = g_parts.states[op.state];
        int x = r.x, y = gy, w = r.w, h = r.h;
        if (st.sc.on) {
            const int lo_x = std::max(x, st.sc.x), lo_y = std::max(y, st.sc.y);
            const int hi_x = std::min(x + w, st.sc.x + st.sc.w), hi_y = std::min(y + h, st.sc.y + st.sc.h);
            if (hi_x <= lo_x || hi_y <= lo_y) continue;
            x = lo_x, y = lo_y, w = hi_x - lo_x, h = hi_y - lo_y;
        }
        g_gl.Scissor(x, y, w, h);
        if (op.count < 0) {
            clear_now(op.clear);
            continue;
        }
        if (op.state != last_state) {
            last_state = op.state;
            if (st.blend != last_blend || st.blend == BLEND_CUSTOM || st.blend == BLEND_CUSTOM_SEPARATE) {
                last_blend = st.blend;
                blend_state(st);
            }
        }
        t->set(op.tex != g_b.white, !(op.opaque && st.blend == BLEND_ALPHA), !op.flat);
        if (op.tex != g_b.white) g_gl.BindTexture(GL_TEXTURE_2D, op.tex);
        draw_arrays(op.mode, op.first, op.count);
    }
}

// Draws the held frame inside the rectangles and lets go of it: the textures unloaded meanwhile
// go now, and the batch draws straight to the screen again.
void draw_held(const rlp_rect *rects, int n) {
    if (g_parts.on > 0 && n > 0) {
        g_gl.Viewport(0, 0, g_parts.w, g_parts.h);
        set_projection(ortho(0, float(g_parts.w), float(g_parts.h), 0));
        g_gl.LoadIdentity();
        if (g_gl.UseProgram && g_b.drawn_with != 0) {
            g_gl.UseProgram(0);
            g_b.drawn_with = 0;
        }
        vertex_arrays(g_parts.v);
        gl_toggles t;
        for (int i = 0; i < n; i++) draw_held_in(rects[i], &t);
        t.restore();
        rlSetBlendMode(g_blend_mode);
        if (g_sc.on) g_gl.Scissor(g_sc.x, g_sc.y, g_sc.w, g_sc.h);
        else g_gl.Disable(GL_SCISSOR_TEST);
    }
    g_parts.n = g_parts.on = g_parts.sn = 0;
    g_parts.holding = false;
    for (int i = 0; i < g_parts.un; i++) rlUnloadTexture(g_parts.unloads[i]);
    g_parts.un = 0;
}

// What cannot wait for the frame's end: the frame held so far is drawn whole now, and the rest
// of it straight to the screen.
void give_up() {
    if (!g_parts.holding || g_parts.whole) return;
    if (on_screen()) rl_batch_flush();
    const rlp_rect all{0, 0, g_parts.w, g_parts.h};
    const unsigned keep_program = g_b.program;
    g_parts.holding = false;
    draw_held(&all, 1);
    g_b.program = keep_program;
    g_parts.holding = true;
    g_parts.whole = true;
}

void frame_begin(bool hold) {
    rl_input_frame_begun();
    int w, h;
    rl_render_size(&w, &h);
    g_parts.frame++;
    g_parts.began = GetTime();
    g_parts.tracking = true;
    g_parts.holding = hold;
    g_parts.whole = false;
    g_parts.w = w, g_parts.h = h;
    g_parts.n = g_parts.on = g_parts.sn = 0;
    rlp_frame_reset(&cur_frame(), w, h);
    g_parts.in_piece = false;
    rl_target_begin(w, h);
}

// The frame's pieces become the ones the next frame is compared with.
void frame_shown() {
    piece_close();
    g_parts.tracking = false;
    g_parts.cur ^= 1;
    g_parts.have_prev = true;
}

}  // namespace

void ClearBackground(Color color) {
    rl_batch_flush();
    if (g_parts.tracking && on_screen()) {
        piece_open();
        rlp_piece &p = cur_frame().pieces[cur_frame().n - 1];
        uint32_t c;
        std::memcpy(&c, &color, 4);
        p.hash = mix(mix(p.hash, 0xC1EA5), c);
        g_parts.bx0 = 0, g_parts.by0 = 0, g_parts.bx1 = float(g_b.target_w), g_parts.by1 = float(g_b.target_h);
        piece_close();
    }
    if (holding()) {
        rlp_grow(&g_parts.ops, &g_parts.ocap, g_parts.on + 1, 256, "the frame held for drawing in parts");
        held_op op{};
        op.count = -1;
        op.state = held_state_now();
        op.x0 = 0, op.y0 = 0, op.x1 = g_b.target_w, op.y1 = g_b.target_h;
        op.clear = color;
        g_parts.ops[g_parts.on++] = op;
        return;
    }
    clear_now(color);
}

void BeginDrawing() {
    if (!g_rl.ready) return;
    frame_begin(false);
}

void EndDrawing() {
    if (!g_rl.ready) return;
    rl_batch_flush();
    frame_shown();
    SwapScreenBuffer();
    rl_frame_end_timing();
}

void BeginDrawingParts() {
    if (!g_rl.ready) return;
    rlFrameClip(0, 0, 0, 0);
    frame_begin(true);
}

rl_parts_shown EndDrawingParts() {
    rl_parts_shown out;
    if (!g_rl.ready) return out;
    rl_batch_flush();
    piece_close();
    const rlp_rect all{0, 0, g_parts.w, g_parts.h};
    const bool part = rlScreenShowsPart();
    rlp_rect rects[k_parts_max];
    int n = 0;
    if (g_parts.holding && !g_parts.whole && g_parts.have_prev && (part || g_kept.whole) &&
        g_parts.began >= g_parts.whole_until && g_parts.whole_frames == 0) {
        n = rlp_damage(&g_parts.frames[g_parts.cur ^ 1], &cur_frame(), rects, k_parts_max);
        // Most of the screen changed: one whole frame costs less than its pieces.
        if (2 * rlp_area(rects, n) > int64_t(g_parts.w) * g_parts.h) rects[0] = all, n = 1;
    } else {
        rects[0] = all, n = 1;
    }
    // The window may have been destroyed under the frame (closed by another client while an
    // applet would not stop): the driver's buffers of a destroyed window are not to be drawn on,
    // and a frame with little or nothing to show makes no request whose error would tell it, so
    // every frame asks the X server (one round trip). Asked just before the drawing, once the
    // rectangles are worked out: the software driver asks the window's size at the first drawing
    // after a swap and takes what it did not get should the window have gone meanwhile.
    if (!rl_x11_window_there()) {
        // Nothing to draw on: the window was destroyed under the frame (the driver's buffers of
        // it are gone).
        draw_held(nullptr, 0);
        frame_shown();
        g_parts.whole = false;
        rl_frame_end_timing();
        return out;
    }
    // A part refused since the last frame left the window short of it: this one is shown whole.
    if (rl_x11_put_refused()) rects[0] = all, n = 1;
    const bool whole = n == 1 && rlp_area(rects, 1) == int64_t(g_parts.w) * g_parts.h;
    if (g_parts.whole_frames > 0) g_parts.whole_frames--;
    if (g_parts.whole) {
        // Drawn whole since it gave up.
        draw_held(nullptr, 0);
    } else if (!whole && n > 0 && !part) {
        // The kept screen under the rectangles, which are kept in turn.
        rlScreenPutBack();
        draw_held(rects, n);
    } else {
        draw_held(rects, n);
    }
    frame_shown();
    out.rects = n;
    for (int i = 0; i < n; i++) {
        out.rect[i][0] = rects[i].x, out.rect[i][1] = rects[i].y;
        out.rect[i][2] = rects[i].w, out.rect[i][3] = rects[i].h;
    }
    out.whole = whole || g_parts.whole;
    out.pixels = out.whole ? int64_t(g_parts.w) * g_parts.h : rlp_area(rects, n);
    if (out.whole) {
        if (!part) rlScreenKeep(0, 0, g_parts.w, g_parts.h);
        SwapScreenBuffer();
    } else if (n > 0 && part) {
        for (int i = 0; i < n; i++)
            rl_x11_show_part(rects[i].x, g_parts.h - (rects[i].y + rects[i].h), rects[i].w, rects[i].h);
    } else if (n > 0) {
        for (int i = 0; i < n; i++) rlScreenKeep(rects[i].x, rects[i].y, rects[i].w, rects[i].h);
        SwapScreenBuffer();
    }
    g_parts.whole = false;
    rl_frame_end_timing();
    return out;
}

void rlPartsForget() { g_parts.have_prev = false; }

void rlFreeSpare() {
    if (g_parts.tracking || g_parts.holding || g_b.n != 0 || g_b.dn != 0) return;
    rlp_shrink(&g_b.v, &g_b.cap, 0, 8192);
    rlp_shrink(&g_b.draws, &g_b.dcap, 0, 256);
    rlp_shrink(&g_parts.v, &g_parts.cap, 0, 16384);
    rlp_shrink(&g_parts.ops, &g_parts.ocap, 0, 256);
    rlp_shrink(&g_parts.states, &g_parts.scap, 0, 64);
    // The frame shown before stays for the next to be compared with; the one before it goes.
    rlp_frame_free(&g_parts.frames[g_parts.cur]);
    if (g_parts.have_prev) rlp_frame_shrink(&g_parts.frames[g_parts.cur ^ 1]);
    else rlp_frame_free(&g_parts.frames[g_parts.cur ^ 1]);
}

void rl_parts_whole_for(double seconds) {
    g_parts.have_prev = false;
    g_parts.whole_until = std::max(g_parts.whole_until, GetTime() + seconds);
    // However slow the frames: a few of them too.
    if (seconds > 0) g_parts.whole_frames = 3;
}

void rlPartsRun(uint64_t key) {
    if (!g_parts.tracking || !on_screen()) return;
    piece_close();
    rlp_run_begin(&cur_frame(), key);
}

void rlPieceNext() { piece_close(); }

void EndDrawingPart(int x, int y, int width, int height) {
    if (!g_rl.ready) return;
    rl_batch_flush();
    int w = 0, h = 0;
    rl_render_size(&w, &h);
    // In GL rows from the bottom.
    const int lo_x = std::clamp(x, 0, w), hi_x = std::clamp(x + width, 0, w);
    const int lo_y = std::clamp(h - (y + height), 0, h), hi_y = std::clamp(h - y, 0, h);
    if (hi_x > lo_x && hi_y > lo_y) rl_x11_show_part(lo_x, lo_y, hi_x - lo_x, hi_y - lo_y);
    rl_frame_end_timing();
}

Matrix GetCameraMatrix2D(Camera2D camera) {
    // offset + rotate(zoom * (p - target))
    Matrix t = identity_matrix();
    t.m12 = -camera.target.x, t.m13 = -camera.target.y;
    Matrix s = identity_matrix();
    s.m0 = s.m5 = camera.zoom;
    Matrix r = identity_matrix();
    const float a = camera.rotation * float(M_PI) / 180.0f;
    r.m0 = std::cos(a), r.m1 = std::sin(a), r.m4 = -std::sin(a), r.m5 = std::cos(a);
    Matrix o = identity_matrix();
    o.m12 = camera.offset.x, o.m13 = camera.offset.y;
    return mul(o, mul(r, mul(s, t)));
}

Vector2 GetWorldToScreen2D(Vector2 p, Camera2D camera) {
    const Matrix m = GetCameraMatrix2D(camera);
    return {m.m0 * p.x + m.m4 * p.y + m.m12, m.m1 * p.x + m.m5 * p.y + m.m13};
}

Vector2 GetScreenToWorld2D(Vector2 p, Camera2D camera) {
    const float a = camera.rotation * float(M_PI) / 180.0f, c = std::cos(a), s = std::sin(a);
    const float z = camera.zoom != 0 ? camera.zoom : 1;
    const float dx = p.x - camera.offset.x, dy = p.y - camera.offset.y;
    return {(c * dx + s * dy) / z + camera.target.x, (-s * dx + c * dy) / z + camera.target.y};
}

void BeginMode2D(Camera2D camera) {
    rl_batch_flush();
    g_b.matrix_mode = k_modelview;
    g_b.stack[g_b.top] = GetCameraMatrix2D(camera);
    g_b.identity = is_identity(g_b.stack[g_b.top]);
}

void EndMode2D() {
    rl_batch_flush();
    g_b.stack[g_b.top] = identity_matrix();
    g_b.identity = true;
}

Matrix GetCameraMatrix(Camera camera) { return MatrixLookAt(camera.position, camera.target, camera.up); }

// The projection of a 3-D camera on the current target (the near and far planes at 0.01 and 1000).
Matrix rl_camera_projection(Camera camera, float aspect) {
    constexpr double k_near = 0.01, k_far = 1000.0;
    if (camera.projection == CAMERA_ORTHOGRAPHIC) {
        const double top = camera.fovy / 2.0, right = top * aspect;
        return MatrixOrtho(-right, right, -top, top, k_near, k_far);
    }
    return MatrixPerspective(double(camera.fovy) * RL_DEG2RAD, aspect, k_near, k_far);
}

void BeginMode3D(Camera3D camera) {
    if (!g_rl.ready) return;
    if (on_screen()) give_up();
    rl_batch_flush();
    const float aspect = g_b.target_h > 0 ? float(g_b.target_w) / float(g_b.target_h) : 1.0f;
    set_projection(rl_camera_projection(camera, aspect));
    g_b.matrix_mode = k_modelview;
    g_b.stack[g_b.top] = GetCameraMatrix(camera);
    g_b.identity = false;
    g_gl.Enable(GL_DEPTH_TEST);
    g_gl.DepthFunc(GL_LEQUAL);
    g_gl.DepthMask(GL_TRUE);
    g_b.in_3d = true;
}

void EndMode3D() {
    if (!g_rl.ready || !g_b.in_3d) return;
    rl_batch_flush();
    set_projection(ortho(0, float(g_b.target_w), float(g_b.target_h), 0));
    g_b.matrix_mode = k_modelview;
    g_b.stack[g_b.top] = identity_matrix();
    g_b.identity = true;
    g_gl.Disable(GL_DEPTH_TEST);
    g_b.in_3d = false;
}

void BeginShaderMode(Shader shader) { rl_program_use(shader.id); }

unsigned rl_program_current() { return g_b.program; }

void rl_program_use(unsigned id) {
    if (id == g_b.program) return;
    rl_batch_flush();
    g_b.program = id;
}

void EndShaderMode() {
    rl_batch_flush();
    g_b.program = 0;
}

void BeginScissorMode(int x, int y, int width, int height) {
    rl_batch_flush();
    g_gl.Enable(GL_SCISSOR_TEST);
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    scissor_box(x, g_b.target_h - (y + height), width, height);
}

void EndScissorMode() {
    rl_batch_flush();
    scissor_none();
}

void BeginBlendMode(int mode) { rlSetBlendMode(mode); }
void EndBlendMode() { rlSetBlendMode(BLEND_ALPHA); }

// ---- textures ----

int GetPixelDataSize(int width, int height, int format) {
    // Bits per pixel of each format, 1 to 24 (compressed ones as their blocks average out).
    static const int k_bits[25] = {0, 8, 16, 16, 24, 16, 16, 32, 32, 96, 128, 16, 48, 64, 4, 4, 8, 8, 4, 4, 8, 4, 4, 8, 2};
    if (format < 1 || format > 24 || width <= 0 || height <= 0) return 0;
    const int64_t bytes = int64_t(width) * height * k_bits[format] / 8;
    return bytes > INT32_MAX ? INT32_MAX : int(bytes);
}

Texture2D LoadTextureFromImage(Image image) {
    Texture2D t{};
    if (!image.data) return t;
    t.id = make_texture(image.data, image.width, image.height, image.format);
    if (!t.id) {
        std::fprintf(stderr, "[rl] a texture of %d x %d could not be made.\n", image.width, image.height);
        return Texture2D{};
    }
    t.width = image.width, t.height = image.height, t.mipmaps = 1, t.format = image.format;
    return t;
}

Texture2D LoadTexture(const char *fileName) {
    Image im = LoadImage(fileName);
    Texture2D t = LoadTextureFromImage(im);
    UnloadImage(im);
    return t;
}

RenderTexture2D LoadRenderTexture(int width, int height) {
    return LoadRenderTextureEx(width, height, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
}

RenderTexture2D LoadRenderTextureEx(int width, int height, int format) {
    RenderTexture2D rt{};
    if (!g_rl.ready || width <= 0 || height <= 0 || format < 1 || format > PIXELFORMAT_UNCOMPRESSED_R16G16B16A16)
        return rt;
    rt.texture.id = make_texture(nullptr, width, height, format);
    if (!rt.texture.id) return RenderTexture2D{};
    rt.texture.width = width, rt.texture.height = height, rt.texture.mipmaps = 1;
    rt.texture.format = format;
    GLuint fb = 0, depth = 0;
    g_gl.GenFramebuffers(1, &fb);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fb);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rt.texture.id, 0);
    // A depth buffer for drawing in three dimensions, where the driver offers one.
    if (g_gl.GenRenderbuffers && g_gl.BindRenderbuffer && g_gl.RenderbufferStorage && g_gl.FramebufferRenderbuffer) {
        g_gl.GenRenderbuffers(1, &depth);
        g_gl.BindRenderbuffer(GL_RENDERBUFFER, depth);
        g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        g_gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    GLenum st = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (st != GL_FRAMEBUFFER_COMPLETE && depth) {
        // Colour alone, then.
        g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        g_gl.DeleteRenderbuffers(1, &depth);
        depth = 0;
        st = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (st != GL_FRAMEBUFFER_COMPLETE) {
        std::fprintf(stderr, "[rl] a render texture of %d x %d is not complete (0x%x).\n", width, height, st);
        g_gl.DeleteFramebuffers(1, &fb);
        g_gl.DeleteTextures(1, &rt.texture.id);
        name_give_back(rt.texture.id);
        return RenderTexture2D{};
    }
    rt.id = fb;
    if (depth) rt.depth = Texture{depth, width, height, 1, 0};
    return rt;
}

void GenTextureMipmaps(Texture2D *texture) {
    if (!texture || !g_rl.ready || !texture->id || !g_gl.GenerateMipmap) return;
    texture_changes(texture->id);
    rl_batch_flush();
    g_gl.BindTexture(GL_TEXTURE_2D, texture->id);
    g_gl.GenerateMipmap(GL_TEXTURE_2D);
    int levels = 1;
    for (int side = std::max(texture->width, texture->height); side > 1; side /= 2) levels++;
    texture->mipmaps = levels;
}

bool IsTextureValid(Texture2D texture) { return texture.id > 0 && texture.width > 0 && texture.height > 0; }
bool IsRenderTextureValid(RenderTexture2D target) { return target.id > 0 && IsTextureValid(target.texture); }

void UnloadTexture(Texture2D texture) { rlUnloadTexture(texture.id); }

void UnloadRenderTexture(RenderTexture2D target) {
    if (!g_rl.ready || target.id == 0) return;
    rl_batch_flush();
    g_gl.DeleteFramebuffers(1, &target.id);
    if (target.depth.id && g_gl.DeleteRenderbuffers) g_gl.DeleteRenderbuffers(1, &target.depth.id);
    rlUnloadTexture(target.texture.id);
}

void UpdateTexture(Texture2D texture, const void *pixels) {
    UpdateTextureRec(texture, Rectangle{0, 0, float(texture.width), float(texture.height)}, pixels);
}

void UpdateTextureRec(Texture2D texture, Rectangle rec, const void *pixels) {
    GLint internal;
    GLenum fmt, type;
    if (!g_rl.ready || !texture.id || !pixels || !gl_format(texture.format, &internal, &fmt, &type)) return;
    texture_changes(texture.id);
    rl_batch_flush();
    g_gl.BindTexture(GL_TEXTURE_2D, texture.id);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, int(rec.x), int(rec.y), int(rec.width), int(rec.height), fmt,
                       type, pixels);
}

void SetTextureFilter(Texture2D texture, int filter) {
    if (!g_rl.ready || !texture.id) return;
    texture_changes(texture.id);
    rl_batch_flush();
    const GLint f = filter == TEXTURE_FILTER_POINT ? GL_NEAREST : GL_LINEAR;
    if (texture.id < k_names) g_name_smooth[texture.id] = f != GL_NEAREST;
    g_gl.BindTexture(GL_TEXTURE_2D, texture.id);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

void rl_texture_opaque_set(Texture2D texture, bool opaque) {
    if (!g_rl.ready || !texture.id || texture.id >= k_names) return;
    texture_changes(texture.id);
    rl_batch_flush();
    g_name_opaque[texture.id] = opaque;
}

void SetTextureWrap(Texture2D texture, int wrap) {
    if (!g_rl.ready || !texture.id) return;
    texture_changes(texture.id);
    rl_batch_flush();
    GLint w = GL_REPEAT;
    if (wrap == TEXTURE_WRAP_CLAMP || wrap == TEXTURE_WRAP_MIRROR_CLAMP) w = GL_CLAMP_TO_EDGE;
    if (wrap == TEXTURE_WRAP_MIRROR_REPEAT) w = GL_MIRRORED_REPEAT;
    g_gl.BindTexture(GL_TEXTURE_2D, texture.id);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, w);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, w);
}

void BeginTextureMode(RenderTexture2D target) {
    if (!g_rl.ready || !target.id) return;
    rl_batch_flush();
    texture_changes(target.texture.id);
    g_parts.rt_tex = target.texture.id;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, target.id);
    g_b.in_texture_mode = true;
    rl_target_begin(target.texture.width, target.texture.height);
}

void EndTextureMode() {
    if (!g_rl.ready || !g_b.in_texture_mode) return;
    rl_batch_flush();
    ver_touch(g_parts.rt_tex);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_b.in_texture_mode = false;
    int w, h;
    rl_render_size(&w, &h);
    rl_target_begin(w, h);
}

Image LoadImageFromScreen() {
    Image im{};
    if (!g_rl.ready) return im;
    give_up();
    rl_batch_flush();
    const int w = g_b.target_w, h = g_b.target_h;
    if (w <= 0 || h <= 0) return im;
    auto *px = static_cast<uint8_t *>(std::malloc(size_t(w) * h * 4));
    if (!px) return im;
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px);
    im = Image{px, w, h, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    ImageFlipVertical(&im);
    return im;
}

Image LoadImageFromTexture(Texture2D texture) {
    Image im{};
    if (!g_rl.ready || !texture.id || texture.width <= 0 || texture.height <= 0) return im;
    rl_batch_flush();
    auto *px = static_cast<uint8_t *>(std::malloc(size_t(texture.width) * texture.height * 4));
    if (!px) return im;
    g_gl.BindTexture(GL_TEXTURE_2D, texture.id);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return Image{px, texture.width, texture.height, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

// ---- the window-picture cache's calls ----

namespace {

char g_withheld[40] = {};

void clear_errors() {
    for (int i = 0; i < 16 && g_gl.GetError() != GL_NO_ERROR; i++) {
    }
}

}  // namespace

void rlFinish() {
    if (!g_rl.ready) return;
    rl_batch_flush();
    g_gl.Finish();
}

bool rlPictureCallsReady(const char **missing) {
    struct need {
        const char *name;
        bool offered;
    };
    const need k_needs[] = {
        {"glReadPixels", g_gl.ReadPixels != nullptr},       {"glCopyTexSubImage2D", g_gl.CopyTexSubImage2D != nullptr},
        {"glBindTexture", g_gl.BindTexture != nullptr},     {"glGenTextures", g_gl.GenTextures != nullptr},
        {"glDeleteTextures", g_gl.DeleteTextures != nullptr}, {"glTexImage2D", g_gl.TexImage2D != nullptr},
        {"glTexParameteri", g_gl.TexParameteri != nullptr}, {"glGetError", g_gl.GetError != nullptr},
        {"glGetIntegerv", g_gl.GetIntegerv != nullptr},
    };
    for (const need &n : k_needs) {
        if (g_rl.gl && n.offered && std::strcmp(g_withheld, n.name) != 0) continue;
        if (missing) *missing = n.name;
        return false;
    }
    if (missing) *missing = nullptr;
    return true;
}

void rlTestWithholdGl(const char *name) { std::snprintf(g_withheld, sizeof g_withheld, "%s", name ? name : ""); }

int rlGetMaxTextureSize() {
    if (!g_rl.gl) return 0;
    GLint max = 0;
    g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    return max;
}

void rlReadScreenPixels(int x, int y, int width, int height, void *rgba) {
    if (!g_rl.gl || !rgba || width <= 0 || height <= 0) return;
    if (on_screen()) give_up();
    rl_batch_flush();
    g_gl.ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

unsigned int rlLoadPictureTexture(int width, int height, unsigned int *error) {
    if (error) *error = 0;
    if (!g_rl.gl || width <= 0 || height <= 0) return 0;
    rl_batch_flush();
    clear_errors();
    const GLuint id = name_take();
    if (!id) return 0;
    g_gl.BindTexture(GL_TEXTURE_2D, id);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (error) *error = g_gl.GetError();
    return id;
}

unsigned int rlCopyScreenToTexture(unsigned int id, int x, int y, int width, int height) {
    if (!g_rl.gl || !g_gl.CopyTexSubImage2D || !id) return GL_INVALID_OPERATION;
    if (on_screen()) give_up();
    texture_changes(id);
    rl_batch_flush();
    clear_errors();
    g_gl.BindTexture(GL_TEXTURE_2D, id);
    g_gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    return g_gl.GetError();
}

void rlFrameClip(int x, int y, int width, int height) {
    rl_batch_flush();
    int w = 0, h = 0;
    rl_render_size(&w, &h);
    g_fclip.on = width > 0 && height > 0;
    g_fclip.x = x, g_fclip.w = width, g_fclip.h = height, g_fclip.y = h - (y + height);
    if (!g_b.in_texture_mode) scissor_none();
}

bool rlScreenShowsPart() {
    return g_rl.ready && std::strcmp(g_withheld, "glXCopySubBufferMESA") != 0 && rl_x11_can_show_part();
}

bool rlScreenKeep(int x, int y, int width, int height) {
    if (!g_rl.gl || !g_gl.BlitFramebuffer || g_b.in_texture_mode) return false;
    rl_batch_flush();
    int w = 0, h = 0;
    rl_render_size(&w, &h);
    if (w <= 0 || h <= 0) return false;
    if (g_kept.fb && (g_kept.w != w || g_kept.h != h)) rlScreenForget();
    if (!g_kept.fb) {
        const RenderTexture2D rt = LoadRenderTexture(w, h);
        if (!rt.id) return false;
        g_kept.fb = rt.id, g_kept.tex = rt.texture.id, g_kept.depth = rt.depth.id;
        g_kept.w = w, g_kept.h = h;
    }
    if (!g_kept.whole) x = 0, y = 0, width = w, height = h;
    // In GL rows from the bottom.
    const int lo_x = std::clamp(x, 0, w), hi_x = std::clamp(x + width, 0, w);
    const int lo_y = std::clamp(h - (y + height), 0, h), hi_y = std::clamp(h - y, 0, h);
    if (hi_x <= lo_x || hi_y <= lo_y) return g_kept.whole;
    clear_errors();
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_kept.fb);
    g_gl.BlitFramebuffer(lo_x, lo_y, hi_x, hi_y, lo_x, lo_y, hi_x, hi_y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    scissor_none();
    g_kept.whole = g_gl.GetError() == 0 && (g_kept.whole || (hi_x - lo_x == w && hi_y - lo_y == h));
    return g_kept.whole;
}

bool rlScreenPutBack() {
    int w = 0, h = 0;
    rl_render_size(&w, &h);
    if (!g_kept.whole || g_kept.w != w || g_kept.h != h || g_b.in_texture_mode) return false;
    rl_batch_flush();
    // A copy of the pixels, outside any scissor.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_kept.fb);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    g_gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    scissor_none();
    return true;
}

void rlScreenForget() {
    if (g_kept.fb) {
        RenderTexture2D rt{};
        rt.id = g_kept.fb, rt.texture.id = g_kept.tex, rt.depth.id = g_kept.depth;
        UnloadRenderTexture(rt);
    }
    g_kept = kept_screen{};
}

bool rlErrorIsOutOfMemory(unsigned int error) { return error == GL_OUT_OF_MEMORY; }

void rlGetScissorBox(int box[4], bool *enabled) {
    GLint b[4] = {0, 0, 0, 0}, on = 0;
    if (g_rl.gl) {
        g_gl.GetIntegerv(GL_SCISSOR_BOX, b);
        g_gl.GetIntegerv(GL_SCISSOR_TEST, &on);
    }
    for (int i = 0; i < 4; i++) box[i] = b[i];
    if (enabled) *enabled = on != 0;
}
