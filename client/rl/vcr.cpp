// Recorded drawing calls: the op stream's writer, its reader and the wrappers.
#include "client/rl/vcr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The one block shared by the whole process state here. The put_ helpers append to its ops and
// fonts streams, vcr_replay_all reads them back, and the recording flag decides for a recordable
// wrapper whether the call is stored or drawn at once. Nothing here locks it, so recording,
// barriers and replay must not run at the same time on different threads.
vcr_block g_blk;
// One change counter for each texture id below VCC_TEX_IDS, starting at zero. It is written beside
// the id in the stream, so the same draw of a texture whose pixels changed in between gives
// different bytes.
uint32_t g_ver[VCC_TEX_IDS];
unsigned g_rt_active = 0;

// ---- writing fields ----
// Each op makes room once for its fixed fields (at most 128 bytes after the code); texts and
// point lists make room for their own length. Fields are then copied without further checks.
void grow(vcc_buf *b, size_t extra) {
    // Capacity starts at 4096 and doubles until the request fits, so many small appends cost few
    // reallocations. With 4096 bytes of which 4000 are used, a request for 132 needs 4132 and
    // gives 8192; an empty buffer asked for 10000 goes 4096, 8192, 16384.
    size_t cap = b->cap ? b->cap * 2 : 4096;
    while (cap < b->used + extra) cap *= 2;
    // realloc on a null pointer allocates, so a fresh or freed buffer takes the same path. The
    // data may move, so a pointer into the buffer taken before this call must not be used after
    // it.
    auto *d = static_cast<uint8_t *>(std::realloc(b->data, cap));
    if (!d) {
        std::fprintf(stderr, "[vcr] out of memory for a drawing stream of %zu bytes; stopping.\n", cap);
        // The writers that follow copy without testing for failure, so there is no way to go on
        // without the room.
        std::abort();
    }
    b->data = d;
    b->cap = cap;
}

inline void room(size_t extra) {
    // An exact fit does not grow: used 3964 plus 132 equals a capacity of 4096 and stays as it is.
    if (g_blk.ops.used + extra > g_blk.ops.cap) grow(&g_blk.ops, extra);
}

inline void w4(const void *p) {
    // Makes no check of its own: a put_op, put_points or put_text before it must have left the
    // room. Since texts are padded and points are whole words, the position stays a multiple of
    // four.
    std::memcpy(g_blk.ops.data + g_blk.ops.used, p, 4);
    g_blk.ops.used += 4;
}

void put_i32(int32_t v) { w4(&v); }
void put_u32(uint32_t v) { w4(&v); }
void put_f32(float v) { w4(&v); }
void put_v2(Vector2 v) { put_f32(v.x), put_f32(v.y); }
void put_rec(Rectangle r) { put_f32(r.x), put_f32(r.y), put_f32(r.width), put_f32(r.height); }
// A Color goes in as its four bytes in memory order, and rd::col reads it back the same way, so no
// packing into an integer is involved.
void put_col(Color c) { w4(&c); }
void put_op(vcr_op op) {
    // 132 is the 4 bytes of the code plus the 128 allowed for fixed fields. The texture draw, for
    // example, has 18 words after its code, 72 bytes. A new op with more than 32 words of fixed
    // fields would write past the room made here.
    room(132);
    put_i32(op);
}

// The count, then the points (none when the count is not positive).
void put_points(const Vector2 *points, int count) {
    // The count fits in the room left by put_op; the points may not, so they ask for their own.
    put_i32(count);
    if (!points || count <= 0) return;
    // The extra 128 bytes renew the allowance for the fields after the list, such as the thickness
    // and colour, since the points may have used up what put_op reserved.
    room(size_t(count) * sizeof(Vector2) + 128);
    std::memcpy(g_blk.ops.data + g_blk.ops.used, points, size_t(count) * sizeof(Vector2));
    g_blk.ops.used += size_t(count) * sizeof(Vector2);
}

// Length with the terminating zero, then the text padded to a whole number of words; a null text
// is the empty text.
void put_text(const char *text) {
    if (!text) text = "";
    // Rounds up to a multiple of four. "abc" has length 4 with its zero and stays 4; "hello" has
    // length 6 and is padded to 8.
    const size_t len = std::strlen(text) + 1, padded = (len + 3) & ~size_t(3);
    // The unpadded length is stored; rd::text uses it to find the terminating zero and does the
    // same rounding to step over the padding.
    put_i32(int32_t(len));
    room(padded + 128);
    // Taken after room, which may have moved the data.
    uint8_t *w = g_blk.ops.data + g_blk.ops.used;
    std::memcpy(w, text, len);
    // The padding is cleared so that equal texts give equal bytes in the stream, with no leftovers
    // from an earlier recording.
    std::memset(w + len, 0, padded - len);
    g_blk.ops.used += padded;
}

void put_tex(Texture2D t) {
    put_i32(int32_t(t.id)), put_i32(t.width), put_i32(t.height), put_i32(t.mipmaps), put_i32(t.format);
    put_u32(vcc_tex_ver(t.id));
    // An id outside the version table has version 0 whatever happens to its pixels, so the stream
    // cannot show a change of it. The block is marked with a reason, but recording goes on and the
    // op stays complete.
    if (!vcc_tex_in_range(t.id)) g_blk.reason = VCR_REASON_TEXTURE_ID;
}

void put_font(const Font &f) {
    // Seven words in all with the version below; the replay skips exactly seven, so a field added
    // here must be counted there too.
    put_i32(int32_t(f.texture.id)), put_i32(f.texture.width), put_i32(f.texture.height);
    put_i32(f.baseSize), put_i32(f.glyphCount), put_i32(f.glyphPadding);
    put_u32(vcc_tex_ver(f.texture.id));
    if (!vcc_tex_in_range(f.texture.id)) g_blk.reason = VCR_REASON_TEXTURE_ID;
    // The whole Font goes into a second stream, one entry for each text op, in the same order as
    // the ops. It is a plain byte copy: anything the Font points to is not copied and must still
    // exist when the block is replayed.
    vcc_buf_put(&g_blk.fonts, &f, sizeof f);
}

// ---- reading fields: a short stream reads zeros and marks the reader broken ----
struct rd {
    // The positions live in the vcr_reader and carry on from op to op, while ok belongs to this
    // one op, as vcr_replay_op makes a new rd each time.
    vcr_reader *r;
    bool ok = true;
    void raw(void *out, size_t n) {
        const size_t padded = (n + 3) & ~size_t(3);
        // The padded size is tested, not n, because the position moves by the padded size.
        if (r->ops_pos + padded > r->ops_len) {
            ok = false;
            std::memset(out, 0, n);
            // Moving to the end makes the later reads of this op fail as well and leaves the
            // replay loop nothing to go on with, so no field is taken from a wrong place.
            r->ops_pos = r->ops_len;
            return;
        }
        std::memcpy(out, r->ops + r->ops_pos, n);
        r->ops_pos += padded;
    }
    int32_t i32() {
        int32_t v;
        raw(&v, 4);
        return v;
    }
    float f32() {
        float v;
        raw(&v, 4);
        return v;
    }
    Vector2 v2() {
        // The x is read in its own statement so that it is taken from the stream before y.
        const float x = f32();
        return {x, f32()};
    }
    Rectangle rec() {
        Rectangle q;
        // The comma operator runs these from left to right, which is the order put_rec wrote them
        // in.
        q.x = f32(), q.y = f32(), q.width = f32(), q.height = f32();
        return q;
    }
    Color col() {
        Color c;
        raw(&c, 4);
        return c;
    }
    // The text in place (the stream keeps its zero); null when the stream is broken.
    const char *text() {
        const int32_t len = i32();
        // The length counts the terminating zero, so even an empty text has length 1; zero or a
        // negative number means a damaged stream. The test for less than 1 comes first, so a
        // negative length is not turned into a huge size_t.
        if (len < 1 || r->ops_pos + size_t(len) > r->ops_len) {
            ok = false;
            r->ops_pos = r->ops_len;
            return nullptr;
        }
        // Points into the stream instead of copying, so the text is valid only as long as the ops
        // buffer is neither grown nor freed.
        const char *t = reinterpret_cast<const char *>(r->ops + r->ops_pos);
        r->ops_pos += (size_t(len) + 3) & ~size_t(3);
        // The last byte is checked so that a drawing call given this pointer cannot run past the
        // text. Callers have to test the pointer as well as ok.
        return t[len - 1] == 0 ? t : nullptr;
    }
    bool font(Font *f) {
        // Fonts have their own position and length, so a short font stream fails this op without
        // moving the position in the ops.
        if (r->fonts_pos + sizeof(Font) > r->fonts_len) return ok = false;
        std::memcpy(f, r->fonts + r->fonts_pos, sizeof(Font));
        r->fonts_pos += (sizeof(Font) + 3) & ~size_t(3);
        return true;
    }
};

bool recording() { return g_blk.recording; }

}  // namespace

// Found by position, with an empty name at 0, so the order has to follow the op codes. The size is
// fixed by VCR_OP_COUNT: a name left out at the end would compile and leave a null pointer, and
// one left out in the middle would shift those after it.
const char *const vcr_op_names[VCR_OP_COUNT] = {
    "",
    "BeginScissorMode",
    "EndScissorMode",
    "DrawCircle",
    "DrawCircleLines",
    "DrawCircleLinesV",
    "DrawCircleSector",
    "DrawCircleSectorLines",
    "DrawCircleV",
    "DrawEllipse",
    "DrawEllipseLines",
    "DrawLine",
    "DrawLineEx",
    "DrawLineStrip",
    "DrawLineV",
    "DrawPixel",
    "DrawPoly",
    "DrawPolyLines",
    "DrawRectangle",
    "DrawRectangleGradientH",
    "DrawRectangleGradientV",
    "DrawRectangleLines",
    "DrawRectangleLinesEx",
    "DrawRectangleRec",
    "DrawRectangleRounded",
    "DrawRectangleRoundedLinesEx",
    "DrawRing",
    "DrawSplineLinear",
    "DrawText",
    "DrawTextEx",
    "DrawTexturePro",
    "DrawTriangle",
    "DrawTriangleLines",
};

// ---- buffers ----

void vcc_buf_put(vcc_buf *b, const void *bytes, size_t len) {
    // Entries start on whole words: 5 bytes take up 8, with three zero bytes after them.
    const size_t padded = (len + 3) & ~size_t(3);
    if (b->used + padded > b->cap) grow(b, padded);
    // A length of zero skips the copy, as memcpy must not be given a null pointer even for no
    // bytes.
    if (len) std::memcpy(b->data + b->used, bytes, len);
    if (padded > len) std::memset(b->data + b->used + len, 0, padded - len);
    b->used += padded;
}

// Keeps the memory, so the next recording of a similar size needs no allocation. The old bytes
// stay until they are overwritten.
void vcc_buf_reset(vcc_buf *b) { b->used = 0; }

void vcc_buf_free(vcc_buf *b) {
    // Clearing the pointer and both sizes makes a second free harmless and lets the buffer be used
    // again, as grow starts over from a capacity of zero.
    std::free(b->data);
    b->data = nullptr;
    b->used = b->cap = 0;
}

// ---- texture versions ----

uint32_t vcc_tex_ver(unsigned id) { return id < VCC_TEX_IDS ? g_ver[id] : 0; }
// The counter is unsigned and wraps to 0 after its largest value; only a difference between two
// versions means anything, not their order. Ids outside the table are ignored.
void vcc_tex_touch(unsigned id) {
    if (id < VCC_TEX_IDS) g_ver[id]++;
}
bool vcc_tex_in_range(unsigned id) { return id < VCC_TEX_IDS; }

// ---- the block ----

vcr_block *vcr_block_state() { return &g_blk; }

// Starts an empty block. Both streams are reset together because text ops pair with fonts by
// order; a font left from before would be used for the first text. The flag is set last, once the
// rest of the state belongs to the new block.
void vcr_record_begin() {
    vcc_buf_reset(&g_blk.ops);
    vcc_buf_reset(&g_blk.fonts);
    g_blk.cut_short = false;
    g_blk.reason = 0;
    g_blk.barrier_name = nullptr;
    g_blk.clip_open = false;
    g_blk.recording = true;
}

// Ends the recording without drawing anything: the ops are kept until the next begin or a free,
// and show only when replayed.
void vcr_record_end() { g_blk.recording = false; }

// Ignored outside a recording, so the reason of a finished block stays as it was. A later reason
// replaces an earlier one, and setting one does not stop the recording.
void vcr_set_reason(int32_t reason) {
    if (g_blk.recording) g_blk.reason = reason;
}

void vcr_barrier(const char *name) {
    // Once a block has been cut short, the barriers after it return here, so the ops are replayed
    // once and the first barrier's name is kept.
    if (!g_blk.recording) return;
    // With the flag off, the recordable wrappers draw directly for the rest of the block. The
    // result is the order the caller asked for: the recorded ops, then the barrier's own call,
    // then everything after it.
    g_blk.recording = false;
    g_blk.cut_short = true;
    g_blk.reason = VCR_REASON_BARRIER;
    // Keeps the pointer, not the text, so the name must outlive the block; the wrappers below pass
    // string literals.
    g_blk.barrier_name = name;
    vcr_replay_all();
}

// Leaves the recording flag and the reason alone. The ops are gone afterwards, so a replay after
// this draws nothing.
void vcr_streams_free() {
    vcc_buf_free(&g_blk.ops);
    vcc_buf_free(&g_blk.fonts);
}

unsigned vcr_rt_active() { return g_rt_active; }

// ---- replay ----

bool vcr_replay_op(vcr_reader *r, int32_t op) {
    rd in{r};
    // Called once for an op, as the wrappers do when they draw directly, so the sequence of calls
    // is the same whether a drawing was recorded or not.
    rlPieceNext();
    switch (op) {
        case VCR_BEGIN_SCISSOR_MODE: {
            // Each variable in such a declaration is initialised in full before the next, so the
            // reads follow the stream from left to right. Changing the order of the names would
            // swap the fields.
            const int x = in.i32(), y = in.i32(), w = in.i32(), h = in.i32();
            if (in.ok) BeginScissorMode(x, y, w, h);
            break;
        }
        case VCR_END_SCISSOR_MODE: EndScissorMode(); break;
        case VCR_DRAW_CIRCLE:
        case VCR_DRAW_CIRCLE_LINES: {
            const int x = in.i32(), y = in.i32();
            const float rad = in.f32();
            const Color c = in.col();
            // After a short read the missing fields are zero, so the op is dropped rather than
            // drawn at a wrong place or size.
            if (!in.ok) break;
            if (op == VCR_DRAW_CIRCLE) DrawCircle(x, y, rad, c);
            else DrawCircleLines(x, y, rad, c);
            break;
        }
        case VCR_DRAW_CIRCLE_LINES_V:
        case VCR_DRAW_CIRCLE_V: {
            const Vector2 ctr = in.v2();
            const float rad = in.f32();
            const Color c = in.col();
            if (!in.ok) break;
            if (op == VCR_DRAW_CIRCLE_V) DrawCircleV(ctr, rad, c);
            else DrawCircleLinesV(ctr, rad, c);
            break;
        }
        case VCR_DRAW_CIRCLE_SECTOR:
        case VCR_DRAW_CIRCLE_SECTOR_LINES: {
            const Vector2 ctr = in.v2();
            const float rad = in.f32(), a0 = in.f32(), a1 = in.f32();
            const int seg = in.i32();
            const Color c = in.col();
            if (!in.ok) break;
            if (op == VCR_DRAW_CIRCLE_SECTOR) DrawCircleSector(ctr, rad, a0, a1, seg, c);
            else DrawCircleSectorLines(ctr, rad, a0, a1, seg, c);
            break;
        }
        case VCR_DRAW_ELLIPSE:
        case VCR_DRAW_ELLIPSE_LINES: {
            const int x = in.i32(), y = in.i32();
            const float rh = in.f32(), rv = in.f32();
            const Color c = in.col();
            if (!in.ok) break;
            if (op == VCR_DRAW_ELLIPSE) DrawEllipse(x, y, rh, rv, c);
            else DrawEllipseLines(x, y, rh, rv, c);
            break;
        }
        case VCR_DRAW_LINE: {
            const int x0 = in.i32(), y0 = in.i32(), x1 = in.i32(), y1 = in.i32();
            const Color c = in.col();
            if (in.ok) DrawLine(x0, y0, x1, y1, c);
            break;
        }
        case VCR_DRAW_LINE_EX: {
            const Vector2 a = in.v2(), b = in.v2();
            const float t = in.f32();
            const Color c = in.col();
            if (in.ok) DrawLineEx(a, b, t, c);
            break;
        }
        case VCR_DRAW_LINE_STRIP:
        case VCR_DRAW_SPLINE_LINEAR: {
            const int32_t n = in.i32();
            // A count of zero or less has no points in the stream, just as put_points wrote none.
            const size_t bytes = n > 0 ? size_t(n) * sizeof(Vector2) : 0;
            // Tested before any memory is taken or copied, so a damaged count cannot cause a large
            // allocation or a read past the end.
            if (r->ops_pos + bytes > r->ops_len) {
                r->ops_pos = r->ops_len;
                return false;
            }
            // Points are whole words in place; copied so their alignment does not matter.
            Vector2 small[64];
            // Up to 64 points, 512 bytes, use the stack; a longer list is allocated for this op
            // and freed below.
            Vector2 *pts = n > 64 ? static_cast<Vector2 *>(std::malloc(bytes)) : small;
            if (bytes && pts) std::memcpy(pts, r->ops + r->ops_pos, bytes);
            // The position moves even when the allocation failed, so the fields after the points
            // are still read from their place and the next op starts where it should. Only this
            // one drawing is then missing.
            r->ops_pos += bytes;
            // Only the spline has a thickness in the stream; reading one for a line strip would
            // take its colour instead.
            const float t = op == VCR_DRAW_SPLINE_LINEAR ? in.f32() : 0;
            const Color c = in.col();
            if (in.ok && pts) {
                if (op == VCR_DRAW_LINE_STRIP) DrawLineStrip(pts, n, c);
                else DrawSplineLinear(pts, n, t, c);
            }
            if (pts != small) std::free(pts);
            break;
        }
        case VCR_DRAW_LINE_V: {
            const Vector2 a = in.v2(), b = in.v2();
            const Color c = in.col();
            if (in.ok) DrawLineV(a, b, c);
            break;
        }
        case VCR_DRAW_PIXEL: {
            const int x = in.i32(), y = in.i32();
            const Color c = in.col();
            if (in.ok) DrawPixel(x, y, c);
            break;
        }
        case VCR_DRAW_POLY:
        case VCR_DRAW_POLY_LINES: {
            const Vector2 ctr = in.v2();
            const int sides = in.i32();
            const float rad = in.f32(), rot = in.f32();
            const Color c = in.col();
            if (!in.ok) break;
            if (op == VCR_DRAW_POLY) DrawPoly(ctr, sides, rad, rot, c);
            else DrawPolyLines(ctr, sides, rad, rot, c);
            break;
        }
        case VCR_DRAW_RECTANGLE:
        case VCR_DRAW_RECTANGLE_LINES: {
            const int x = in.i32(), y = in.i32(), w = in.i32(), h = in.i32();
            const Color c = in.col();
            if (!in.ok) break;
            if (op == VCR_DRAW_RECTANGLE) DrawRectangle(x, y, w, h, c);
            else DrawRectangleLines(x, y, w, h, c);
            break;
        }
        case VCR_DRAW_RECTANGLE_GRADIENT_H:
        case VCR_DRAW_RECTANGLE_GRADIENT_V: {
            const int x = in.i32(), y = in.i32(), w = in.i32(), h = in.i32();
            const Color a = in.col(), b = in.col();
            if (!in.ok) break;
            if (op == VCR_DRAW_RECTANGLE_GRADIENT_H) DrawRectangleGradientH(x, y, w, h, a, b);
            else DrawRectangleGradientV(x, y, w, h, a, b);
            break;
        }
        case VCR_DRAW_RECTANGLE_LINES_EX: {
            const Rectangle q = in.rec();
            const float t = in.f32();
            const Color c = in.col();
            if (in.ok) DrawRectangleLinesEx(q, t, c);
            break;
        }
        case VCR_DRAW_RECTANGLE_REC: {
            const Rectangle q = in.rec();
            const Color c = in.col();
            if (in.ok) DrawRectangleRec(q, c);
            break;
        }
        case VCR_DRAW_RECTANGLE_ROUNDED: {
            const Rectangle q = in.rec();
            const float rnd = in.f32();
            const int seg = in.i32();
            const Color c = in.col();
            if (in.ok) DrawRectangleRounded(q, rnd, seg, c);
            break;
        }
        case VCR_DRAW_RECTANGLE_ROUNDED_LINES_EX: {
            const Rectangle q = in.rec();
            const float rnd = in.f32();
            const int seg = in.i32();
            const float t = in.f32();
            const Color c = in.col();
            if (in.ok) DrawRectangleRoundedLinesEx(q, rnd, seg, t, c);
            break;
        }
        case VCR_DRAW_RING: {
            const Vector2 ctr = in.v2();
            const float ri = in.f32(), ro = in.f32(), a0 = in.f32(), a1 = in.f32();
            const int seg = in.i32();
            const Color c = in.col();
            if (in.ok) DrawRing(ctr, ri, ro, a0, a1, seg, c);
            break;
        }
        case VCR_DRAW_TEXT: {
            const char *t = in.text();
            const int x = in.i32(), y = in.i32(), size = in.i32();
            const Color c = in.col();
            if (in.ok && t) DrawText(t, x, y, size, c);
            break;
        }
        case VCR_DRAW_TEXT_EX: {
            // Skipped because the whole Font comes from the font stream; these words serve to make
            // the op's bytes differ when the font does.
            for (int i = 0; i < 7; i++) in.i32();  // the font summary and its version
            const char *t = in.text();
            const Vector2 pos = in.v2();
            const float size = in.f32(), spacing = in.f32();
            const Color c = in.col();
            Font f{};
            // Read even if the text turned out unusable, so that the font stream stays in step
            // with the text ops that follow.
            const bool have_font = in.font(&f);
            if (in.ok && t && have_font) DrawTextEx(f, t, pos, size, spacing, c);
            break;
        }
        case VCR_DRAW_TEXTURE_PRO: {
            Texture2D t;
            // The id was stored as a signed word and is turned back into the same unsigned value.
            t.id = unsigned(in.i32()), t.width = in.i32(), t.height = in.i32(), t.mipmaps = in.i32(), t.format = in.i32();
            // Read only to step over it: the texture is drawn as it is at the time of the replay,
            // which is why a wrapper that changes one cuts the recording first.
            in.i32();  // the version
            const Rectangle src = in.rec(), dst = in.rec();
            const Vector2 origin = in.v2();
            const float rot = in.f32();
            const Color c = in.col();
            if (in.ok) DrawTexturePro(t, src, dst, origin, rot, c);
            break;
        }
        case VCR_DRAW_TRIANGLE:
        case VCR_DRAW_TRIANGLE_LINES: {
            const Vector2 a = in.v2(), b = in.v2(), c3 = in.v2();
            const Color c = in.col();
            if (!in.ok) break;
            if (op == VCR_DRAW_TRIANGLE) DrawTriangle(a, b, c3, c);
            else DrawTriangleLines(a, b, c3, c);
            break;
        }
        default: break;
    }
    return in.ok;
}

// Draws the whole block from its start and leaves the streams as they are, so it can be run again.
// It neither checks nor changes the recording flag.
void vcr_replay_all() {
    // The two positions are not set here; the loop relies on the type starting them at zero.
    vcr_reader r;
    r.ops = g_blk.ops.data;
    r.ops_len = g_blk.ops.used;
    r.fonts = g_blk.fonts.data;
    r.fonts_len = g_blk.fonts.used;
    // An empty block, even one whose data is null, ends here at once, and so does a rest too short
    // for an op code.
    while (r.ops_pos + 4 <= r.ops_len) {
        int32_t op;
        std::memcpy(&op, r.ops + r.ops_pos, 4);
        r.ops_pos += 4;
        // Stops at the first broken op, since where the next one starts is then unknown. The ops
        // before it are already drawn.
        if (!vcr_replay_op(&r, op)) break;
    }
}

// ---- recordable calls ----

void vcr_BeginScissorMode(int x, int y, int width, int height) {
    // The pattern of the recordable calls: outside a recording the call goes straight through, and
    // inside one it is only stored. A field must be put in the order in which its case in
    // vcr_replay_op reads it.
    if (!recording()) return rlPieceNext(), BeginScissorMode(x, y, width, height);
    put_op(VCR_BEGIN_SCISSOR_MODE), put_i32(x), put_i32(y), put_i32(width), put_i32(height);
    // Notes that a clip was opened and not yet closed in this block. It is a flag, not a count, so
    // one end clears it after any number of begins.
    g_blk.clip_open = true;
}

void vcr_EndScissorMode() {
    if (!recording()) return rlPieceNext(), EndScissorMode();
    put_op(VCR_END_SCISSOR_MODE);
    g_blk.clip_open = false;
}

void vcr_DrawCircle(int centerX, int centerY, float radius, Color color) {
    if (!recording()) return rlPieceNext(), DrawCircle(centerX, centerY, radius, color);
    put_op(VCR_DRAW_CIRCLE), put_i32(centerX), put_i32(centerY), put_f32(radius), put_col(color);
}

void vcr_DrawCircleLines(int centerX, int centerY, float radius, Color color) {
    if (!recording()) return rlPieceNext(), DrawCircleLines(centerX, centerY, radius, color);
    put_op(VCR_DRAW_CIRCLE_LINES), put_i32(centerX), put_i32(centerY), put_f32(radius), put_col(color);
}

void vcr_DrawCircleLinesV(Vector2 center, float radius, Color color) {
    if (!recording()) return rlPieceNext(), DrawCircleLinesV(center, radius, color);
    put_op(VCR_DRAW_CIRCLE_LINES_V), put_v2(center), put_f32(radius), put_col(color);
}

void vcr_DrawCircleSector(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color) {
    if (!recording()) return rlPieceNext(), DrawCircleSector(center, radius, startAngle, endAngle, segments, color);
    put_op(VCR_DRAW_CIRCLE_SECTOR), put_v2(center), put_f32(radius), put_f32(startAngle), put_f32(endAngle);
    put_i32(segments), put_col(color);
}

void vcr_DrawCircleSectorLines(Vector2 center, float radius, float startAngle, float endAngle, int segments,
                               Color color) {
    if (!recording()) return rlPieceNext(), DrawCircleSectorLines(center, radius, startAngle, endAngle, segments, color);
    put_op(VCR_DRAW_CIRCLE_SECTOR_LINES), put_v2(center), put_f32(radius), put_f32(startAngle), put_f32(endAngle);
    put_i32(segments), put_col(color);
}

void vcr_DrawCircleV(Vector2 center, float radius, Color color) {
    if (!recording()) return rlPieceNext(), DrawCircleV(center, radius, color);
    put_op(VCR_DRAW_CIRCLE_V), put_v2(center), put_f32(radius), put_col(color);
}

void vcr_DrawEllipse(int centerX, int centerY, float radiusH, float radiusV, Color color) {
    if (!recording()) return rlPieceNext(), DrawEllipse(centerX, centerY, radiusH, radiusV, color);
    put_op(VCR_DRAW_ELLIPSE), put_i32(centerX), put_i32(centerY), put_f32(radiusH), put_f32(radiusV), put_col(color);
}

void vcr_DrawEllipseLines(int centerX, int centerY, float radiusH, float radiusV, Color color) {
    if (!recording()) return rlPieceNext(), DrawEllipseLines(centerX, centerY, radiusH, radiusV, color);
    put_op(VCR_DRAW_ELLIPSE_LINES), put_i32(centerX), put_i32(centerY), put_f32(radiusH), put_f32(radiusV);
    put_col(color);
}

void vcr_DrawLine(int startPosX, int startPosY, int endPosX, int endPosY, Color color) {
    if (!recording()) return rlPieceNext(), DrawLine(startPosX, startPosY, endPosX, endPosY, color);
    put_op(VCR_DRAW_LINE), put_i32(startPosX), put_i32(startPosY), put_i32(endPosX), put_i32(endPosY), put_col(color);
}

void vcr_DrawLineEx(Vector2 startPos, Vector2 endPos, float thick, Color color) {
    if (!recording()) return rlPieceNext(), DrawLineEx(startPos, endPos, thick, color);
    put_op(VCR_DRAW_LINE_EX), put_v2(startPos), put_v2(endPos), put_f32(thick), put_col(color);
}

void vcr_DrawLineStrip(const Vector2 *points, int pointCount, Color color) {
    if (!recording()) return rlPieceNext(), DrawLineStrip(points, pointCount, color);
    // The points are copied into the stream, so the caller may change or free its array as soon as
    // this returns.
    put_op(VCR_DRAW_LINE_STRIP), put_points(points, pointCount);
    put_col(color);
}

void vcr_DrawLineV(Vector2 startPos, Vector2 endPos, Color color) {
    if (!recording()) return rlPieceNext(), DrawLineV(startPos, endPos, color);
    put_op(VCR_DRAW_LINE_V), put_v2(startPos), put_v2(endPos), put_col(color);
}

void vcr_DrawPixel(int posX, int posY, Color color) {
    if (!recording()) return rlPieceNext(), DrawPixel(posX, posY, color);
    put_op(VCR_DRAW_PIXEL), put_i32(posX), put_i32(posY), put_col(color);
}

void vcr_DrawPoly(Vector2 center, int sides, float radius, float rotation, Color color) {
    if (!recording()) return rlPieceNext(), DrawPoly(center, sides, radius, rotation, color);
    put_op(VCR_DRAW_POLY), put_v2(center), put_i32(sides), put_f32(radius), put_f32(rotation), put_col(color);
}

void vcr_DrawPolyLines(Vector2 center, int sides, float radius, float rotation, Color color) {
    if (!recording()) return rlPieceNext(), DrawPolyLines(center, sides, radius, rotation, color);
    put_op(VCR_DRAW_POLY_LINES), put_v2(center), put_i32(sides), put_f32(radius), put_f32(rotation), put_col(color);
}

void vcr_DrawRectangle(int posX, int posY, int width, int height, Color color) {
    if (!recording()) return rlPieceNext(), DrawRectangle(posX, posY, width, height, color);
    put_op(VCR_DRAW_RECTANGLE), put_i32(posX), put_i32(posY), put_i32(width), put_i32(height), put_col(color);
}

void vcr_DrawRectangleGradientH(int posX, int posY, int width, int height, Color left, Color right) {
    if (!recording()) return rlPieceNext(), DrawRectangleGradientH(posX, posY, width, height, left, right);
    put_op(VCR_DRAW_RECTANGLE_GRADIENT_H), put_i32(posX), put_i32(posY), put_i32(width), put_i32(height);
    put_col(left), put_col(right);
}

void vcr_DrawRectangleGradientV(int posX, int posY, int width, int height, Color top, Color bottom) {
    if (!recording()) return rlPieceNext(), DrawRectangleGradientV(posX, posY, width, height, top, bottom);
    put_op(VCR_DRAW_RECTANGLE_GRADIENT_V), put_i32(posX), put_i32(posY), put_i32(width), put_i32(height);
    put_col(top), put_col(bottom);
}

void vcr_DrawRectangleLines(int posX, int posY, int width, int height, Color color) {
    if (!recording()) return rlPieceNext(), DrawRectangleLines(posX, posY, width, height, color);
    put_op(VCR_DRAW_RECTANGLE_LINES), put_i32(posX), put_i32(posY), put_i32(width), put_i32(height), put_col(color);
}

void vcr_DrawRectangleLinesEx(Rectangle rec, float lineThick, Color color) {
    if (!recording()) return rlPieceNext(), DrawRectangleLinesEx(rec, lineThick, color);
    put_op(VCR_DRAW_RECTANGLE_LINES_EX), put_rec(rec), put_f32(lineThick), put_col(color);
}

void vcr_DrawRectangleRec(Rectangle rec, Color color) {
    if (!recording()) return rlPieceNext(), DrawRectangleRec(rec, color);
    put_op(VCR_DRAW_RECTANGLE_REC), put_rec(rec), put_col(color);
}

void vcr_DrawRectangleRounded(Rectangle rec, float roundness, int segments, Color color) {
    if (!recording()) return rlPieceNext(), DrawRectangleRounded(rec, roundness, segments, color);
    put_op(VCR_DRAW_RECTANGLE_ROUNDED), put_rec(rec), put_f32(roundness), put_i32(segments), put_col(color);
}

void vcr_DrawRectangleRoundedLinesEx(Rectangle rec, float roundness, int segments, float lineThick, Color color) {
    if (!recording()) return rlPieceNext(), DrawRectangleRoundedLinesEx(rec, roundness, segments, lineThick, color);
    // The segments go in before the thickness, following the parameters; both are four bytes wide,
    // so a mix-up with the reader would not show as a short stream but as wrong shapes.
    put_op(VCR_DRAW_RECTANGLE_ROUNDED_LINES_EX), put_rec(rec), put_f32(roundness), put_i32(segments);
    put_f32(lineThick), put_col(color);
}

void vcr_DrawRing(Vector2 center, float innerRadius, float outerRadius, float startAngle, float endAngle, int segments,
                  Color color) {
    if (!recording()) return rlPieceNext(), DrawRing(center, innerRadius, outerRadius, startAngle, endAngle, segments, color);
    put_op(VCR_DRAW_RING), put_v2(center), put_f32(innerRadius), put_f32(outerRadius), put_f32(startAngle);
    put_f32(endAngle), put_i32(segments), put_col(color);
}

void vcr_DrawSplineLinear(const Vector2 *points, int pointCount, float thick, Color color) {
    if (!recording()) return rlPieceNext(), DrawSplineLinear(points, pointCount, thick, color);
    put_op(VCR_DRAW_SPLINE_LINEAR), put_points(points, pointCount);
    put_f32(thick), put_col(color);
}

void vcr_DrawText(const char *text, int posX, int posY, int fontSize, Color color) {
    if (!recording()) return rlPieceNext(), DrawText(text, posX, posY, fontSize, color);
    // The characters are copied, so a text built in a temporary buffer may be overwritten before
    // the replay.
    put_op(VCR_DRAW_TEXT), put_text(text), put_i32(posX), put_i32(posY), put_i32(fontSize), put_col(color);
}

void vcr_DrawTextEx(Font font, const char *text, Vector2 position, float fontSize, float spacing, Color tint) {
    if (!recording()) return rlPieceNext(), DrawTextEx(font, text, position, fontSize, spacing, tint);
    // The font summary comes first, then the text, then the fixed fields, for which put_text has
    // made new room. The Font itself goes to the other stream.
    put_op(VCR_DRAW_TEXT_EX), put_font(font), put_text(text), put_v2(position), put_f32(fontSize), put_f32(spacing);
    put_col(tint);
}

void vcr_DrawTexturePro(Texture2D texture, Rectangle source, Rectangle dest, Vector2 origin, float rotation,
                        Color tint) {
    if (!recording()) return rlPieceNext(), DrawTexturePro(texture, source, dest, origin, rotation, tint);
    // The texture is stored by id and version, not by its pixels, so it has to stay loaded until
    // the replay.
    put_op(VCR_DRAW_TEXTURE_PRO), put_tex(texture), put_rec(source), put_rec(dest), put_v2(origin), put_f32(rotation);
    put_col(tint);
}

void vcr_DrawTriangle(Vector2 v1, Vector2 v2, Vector2 v3, Color color) {
    if (!recording()) return rlPieceNext(), DrawTriangle(v1, v2, v3, color);
    put_op(VCR_DRAW_TRIANGLE), put_v2(v1), put_v2(v2), put_v2(v3), put_col(color);
}

void vcr_DrawTriangleLines(Vector2 v1, Vector2 v2, Vector2 v3, Color color) {
    if (!recording()) return rlPieceNext(), DrawTriangleLines(v1, v2, v3, color);
    put_op(VCR_DRAW_TRIANGLE_LINES), put_v2(v1), put_v2(v2), put_v2(v3), put_col(color);
}

// ---- barriers: cut a recording block short under the call's name, then call through ----

void vcr_ClearBackground(Color color) {
    // The earlier drawing has to reach the target before it is cleared; replayed afterwards, it
    // would appear on top of the cleared background.
    vcr_barrier("ClearBackground");
    ClearBackground(color);
}
void vcr_BeginMode2D(Camera2D camera) {
    // The stream holds coordinates as they were passed, without the camera, so the ops stored so
    // far must be drawn before the camera changes.
    vcr_barrier("BeginMode2D");
    BeginMode2D(camera);
}
void vcr_EndMode2D() {
    vcr_barrier("EndMode2D");
    EndMode2D();
}
void vcr_BeginTextureMode(RenderTexture2D target) {
    // Comes before the switch, so the recorded ops land in the target that was current when they
    // were made.
    vcr_barrier("BeginTextureMode");
    // The target's pixels are about to be drawn over, so recorded uses of its texture from here on
    // must differ from earlier ones.
    vcc_tex_touch(target.texture.id);
    g_rt_active = target.texture.id;
    BeginTextureMode(target);
}
void vcr_EndTextureMode() {
    // The recorded ops belong to the render texture, so they are drawn while it is still the
    // target.
    vcr_barrier("EndTextureMode");
    vcc_tex_touch(g_rt_active);
    EndTextureMode();
}
void vcr_BeginBlendMode(int mode) {
    // The blend mode is not part of the stream either, so what was recorded under the old mode is
    // drawn under it.
    vcr_barrier("BeginBlendMode");
    BeginBlendMode(mode);
}
void vcr_EndBlendMode() {
    vcr_barrier("EndBlendMode");
    EndBlendMode();
}
void vcr_UpdateTexture(Texture2D texture, const void *pixels) {
    // The barrier draws the recorded uses of the texture with its old pixels; then the version
    // rises, and then the pixels are replaced.
    vcr_barrier("UpdateTexture");
    vcc_tex_touch(texture.id);
    UpdateTexture(texture, pixels);
}
void vcr_UpdateTextureRec(Texture2D texture, Rectangle rec, const void *pixels) {
    vcr_barrier("UpdateTextureRec");
    // The version covers the whole texture, so changing a small part counts as a change everywhere
    // it is used.
    vcc_tex_touch(texture.id);
    UpdateTextureRec(texture, rec, pixels);
}
void vcr_SetTextureFilter(Texture2D texture, int filter) {
    vcr_barrier("SetTextureFilter");
    // The pixels stay the same, but a scaled draw of them can look different, so this counts as a
    // change too.
    vcc_tex_touch(texture.id);
    SetTextureFilter(texture, filter);
}
void vcr_SetTextureWrap(Texture2D texture, int wrap) {
    vcr_barrier("SetTextureWrap");
    vcc_tex_touch(texture.id);
    SetTextureWrap(texture, wrap);
}
void vcr_rl_texture_opaque_set(Texture2D texture, bool opaque) {
    vcr_barrier("rl_texture_opaque_set");
    rl_texture_opaque_set(texture, opaque);
}
void vcr_UnloadTexture(Texture2D texture) {
    // Recorded ops may still name this id, so they are drawn before it is freed.
    vcr_barrier("UnloadTexture");
    // The id may be given to a new texture later; the raised version tells the two apart.
    vcc_tex_touch(texture.id);
    UnloadTexture(texture);
}
void vcr_UnloadFont(Font font) {
    vcr_barrier("UnloadFont");
    // Text ops carry the version of the font's texture, so that is the one to raise. The barrier
    // above also matters for the Font copies in the stream, which still refer to this font's data.
    vcc_tex_touch(font.texture.id);
    UnloadFont(font);
}
void vcr_UnloadRenderTexture(RenderTexture2D target) {
    vcr_barrier("UnloadRenderTexture");
    vcc_tex_touch(target.texture.id);
    UnloadRenderTexture(target);
}
void vcr_rlBegin(int mode) {
    vcr_barrier("rlBegin");
    // Counted once for the whole shape, not for its vertices; rlEnd and the calls between do not
    // repeat it.
    rlPieceNext();
    rlBegin(mode);
}
void vcr_rlEnd() {
    vcr_barrier("rlEnd");
    rlEnd();
}
void vcr_rlVertex2f(float x, float y) {
    // After an rlBegin through its wrapper the recording is already off, so for each vertex the
    // barrier costs one test of a flag.
    vcr_barrier("rlVertex2f");
    rlVertex2f(x, y);
}
void vcr_rlColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    vcr_barrier("rlColor4ub");
    rlColor4ub(r, g, b, a);
}
void vcr_rlTexCoord2f(float x, float y) {
    vcr_barrier("rlTexCoord2f");
    rlTexCoord2f(x, y);
}
void vcr_rlNormal3f(float x, float y, float z) {
    vcr_barrier("rlNormal3f");
    rlNormal3f(x, y, z);
}
void vcr_rlSetTexture(unsigned int id) {
    // Sets state that the stream does not hold, so it cuts the recording like a drawing call
    // would.
    vcr_barrier("rlSetTexture");
    rlSetTexture(id);
}
void vcr_rlDrawQuads(unsigned int texture, const rlQuad *quads, int count) {
    vcr_barrier("rlDrawQuads");
    // One call for the whole list, whatever the count.
    rlPieceNext();
    rlDrawQuads(texture, quads, count);
}
void vcr_rlPushMatrix() {
    // The matrix calls are barriers because the stream keeps positions untransformed: the recorded
    // ops must be drawn under the matrix that was in force when they were made.
    vcr_barrier("rlPushMatrix");
    rlPushMatrix();
}
void vcr_rlPopMatrix() {
    vcr_barrier("rlPopMatrix");
    rlPopMatrix();
}
void vcr_rlLoadIdentity() {
    vcr_barrier("rlLoadIdentity");
    rlLoadIdentity();
}
void vcr_rlTranslatef(float x, float y, float z) {
    vcr_barrier("rlTranslatef");
    rlTranslatef(x, y, z);
}
void vcr_rlRotatef(float angle, float x, float y, float z) {
    vcr_barrier("rlRotatef");
    rlRotatef(angle, x, y, z);
}
void vcr_rlScalef(float x, float y, float z) {
    vcr_barrier("rlScalef");
    rlScalef(x, y, z);
}
void vcr_rlMultMatrixf(const float *matf) {
    vcr_barrier("rlMultMatrixf");
    rlMultMatrixf(matf);
}
void vcr_rlDrawRenderBatchActive() {
    vcr_barrier("rlDrawRenderBatchActive");
    rlDrawRenderBatchActive();
}
void vcr_rlSetBlendFactors(int glSrcFactor, int glDstFactor, int glEquation) {
    // Like the blend mode, the factors apply to whatever is drawn next, so the recorded ops go out
    // first.
    vcr_barrier("rlSetBlendFactors");
    rlSetBlendFactors(glSrcFactor, glDstFactor, glEquation);
}
void vcr_rlSetBlendFactorsSeparate(int glSrcRGB, int glDstRGB, int glSrcAlpha, int glDstAlpha, int glEqRGB,
                                   int glEqAlpha) {
    vcr_barrier("rlSetBlendFactorsSeparate");
    rlSetBlendFactorsSeparate(glSrcRGB, glDstRGB, glSrcAlpha, glDstAlpha, glEqRGB, glEqAlpha);
}
void vcr_rlUnloadTexture(unsigned int id) {
    vcr_barrier("rlUnloadTexture");
    // The same step as in vcr_UnloadTexture, for callers that hold only the id.
    vcc_tex_touch(id);
    rlUnloadTexture(id);
}

// ---- texture makers ----

Texture2D vcr_LoadTexture(const char *fileName) {
    const Texture2D t = LoadTexture(fileName);
    // The maker knows its id only after the load, so the version rises afterwards. There is no
    // barrier here, so a recording in progress goes on.
    vcc_tex_touch(t.id);
    return t;
}
Texture2D vcr_LoadTextureFromImage(Image image) {
    const Texture2D t = LoadTextureFromImage(image);
    vcc_tex_touch(t.id);
    return t;
}
Font vcr_LoadFontEx(const char *fileName, int fontSize, const int *codepoints, int codepointCount) {
    const Font f = LoadFontEx(fileName, fontSize, codepoints, codepointCount);
    // Raises the version of the font's texture, the one that put_font writes into the stream.
    vcc_tex_touch(f.texture.id);
    return f;
}
Font vcr_LoadFont(const char *fileName) {
    const Font f = LoadFont(fileName);
    vcc_tex_touch(f.texture.id);
    return f;
}
Font vcr_LoadFontFromImage(Image image, Color key, int firstChar) {
    const Font f = LoadFontFromImage(image, key, firstChar);
    vcc_tex_touch(f.texture.id);
    return f;
}
RenderTexture2D vcr_LoadRenderTexture(int width, int height) {
    const RenderTexture2D rt = LoadRenderTexture(width, height);
    vcc_tex_touch(rt.id);
    vcc_tex_touch(rt.texture.id);
    return rt;
}
