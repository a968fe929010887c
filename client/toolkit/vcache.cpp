// The window-picture cache: block slots and keep decisions, keeping a picture with the backdrop
// test, putting pictures back, and comparing reuses with full draws.
#include "client/toolkit/vcache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/rl/vcr.h"

namespace {

// One window's place in the cache. A key of 0 marks a free slot. The counters run until
// slot_clear, so they outlive the single pictures and are still there for the report after
// cache_off.
struct slot {
    uintptr_t key = 0;
    char name[28] = {};
    vcc_keep keep;
    // Holds the whole ring, not just the window's own pixels, with rows from the bottom up as
    // copied from the screen. It can outlive keep.has_picture: vcc_drop leaves the texture alone,
    // and the next keep of the same size copies into it again.
    Texture2D pic{};
    int32_t cap_w = 0, cap_h = 0;
    vcc_rect ring;
    // Relative to the ring's top left corner, with y going down; put_back adds ring.x and ring.y.
    // The pieces do not overlap.
    vcc_rect pieces[VCC_PIECES];
    int32_t piece_n = 0;
    // Serves three rules: a second block with the same key in one frame is refused, the longest
    // unseen slot is the one replaced, and 600 unseen frames free the slot.
    uint64_t last_frame = 0;
    bool first_reuse_pending = false;
    uint32_t reused = 0, drawn = 0, kept = 0, mismatches = 0, live = 0;
    uint32_t because[VCC_REASONS] = {};
    // The op stream of this window's previous recorded block, filled only while G.diff is on.
    vcc_buf prev;
    uint32_t first_diff[VCR_OP_COUNT] = {};
    uint32_t calls_changed = 0;
    // Pointers, not copies, so the strings have to stay alive as long as the slot. Filled from the
    // front; the first null ends the list, and a seventh different name is not counted.
    const char *barrier_name[6] = {};
    uint32_t barrier_count[6] = {};
};

// Totals over all windows. They are not cleared when slots expire or the cache turns off; only
// vcache_test_reset starts them again.
struct run_stats {
    uint32_t blocks = 0, reused = 0, drawn = 0, kept = 0, live = 0, cut_short = 0, mismatches = 0, compared = 0,
             excused = 0, refused = 0;
    uint32_t because[VCC_REASONS] = {};
    uint32_t mismatched_px = 0;
    double ms_hash = 0, ms_reuse = 0, ms_keep = 0, ms_compare = 0;
};

struct cache_state {
    int mode = 0;
    bool driver_ready = false;
    uint64_t frame = 0;
    // A pixel position is units * scale + offset; virt_of goes the other way.
    float scale = 1, off_x = 0, off_y = 0;
    int32_t render_w = 0, render_h = 0;
    float ratio_x = 1, ratio_y = 1;
    bool frame_open = false;
    slot slots[VCC_SLOTS];
    // the open block
    bool recording = false;
    vcc_rect px;    // pixel rectangle
    vcc_rect ring;  // ring rectangle
    bool diff = false;
    run_stats st;
};

cache_state G;
int g_max_tex = 0;
// Null while the cache may be used. Once set it holds until vcache_test_reset, and vcache_set_mode
// then turns each request into mode 0.
const char *g_off = nullptr;
char g_off_text[160];
bool g_looked_up = false;
bool g_hidden = false;
// Hashes of the screen geometry for which the backdrop probe in keep_picture last failed and last
// passed. vcc_hash never gives 0, so 0 means no result yet.
uint64_t g_probe_failed = 0, g_probe_passed = 0;
// Matching comparisons still owed before reuses go mostly unchecked. Only a match counts it down;
// a mismatch in this phase turns the cache off.
int g_startup_left = 100;
bool g_checked_this_frame = false;  // a start-up check was made in this frame
uint32_t g_first_checks = 0;
double g_first_ms = 0;
int g_first_failed = 0;
int g_disturb = 0;  // pixels the next comparison's first full draw gets painted over (tests)

// The two backdrops differ in all three channels, so whatever a window lets through shows up as a
// difference between the two draws. Half-transparent white, for instance, gives about
// (255,128,128) over the first and (128,255,255) over the second.
const Color k_back[2] = {{255, 0, 0, 255}, {0, 255, 255, 255}};

double now_ms() { return GetTime() * 1000.0; }

// Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int32_t round_half_away(float v) { return int32_t(std::lround(double(v))); }

// Zeroing the size along with the id makes the next keep_picture create a new texture.
void tex_delete(slot *s) {
    if (s->pic.id) rlUnloadTexture(s->pic.id);
    s->pic = Texture2D{};
    s->cap_w = s->cap_h = 0;
}

// Only the first reason is stored. The sentence is copied because callers may pass a local buffer.
// The recorded streams are freed here as well, so a caller must return afterwards without
// replaying or hashing the block again. Slots keep their key and counters for the report.
void cache_off(const char *sentence) {
    if (g_off) return;
    std::snprintf(g_off_text, sizeof g_off_text, "%s", sentence);
    g_off = g_off_text;
    G.mode = 0;
    for (slot &s : G.slots) {
        tex_delete(&s);
        vcc_buf_free(&s.prev);
        vcc_drop(&s.keep, 4);
    }
    vcr_record_end();
    vcr_streams_free();
    std::fprintf(stderr, "wcache: turned off for this session: %s\n", g_off);
}

// Rows counted from the bottom for the driver.
int gl_y(const vcc_rect &r) { return G.render_h - r.y - r.h; }

// A pixel rectangle in units.
Rectangle virt_of(const vcc_rect &r) {
    // Both edges go through the same conversion and the size is their difference. With scale 2 and
    // offset 10, pixels 30 to 38 become units 10 to 14, a width of 4.
    const float x = (float(r.x) - G.off_x) / G.scale, y = (float(r.y) - G.off_y) / G.scale;
    return {x, y, (float(r.x + r.w) - G.off_x) / G.scale - x, (float(r.y + r.h) - G.off_y) / G.scale - y};
}

// Four bytes a pixel, bottom row first. Null for an empty rectangle or when memory runs out; the
// caller frees the result.
uint8_t *read_px(const vcc_rect &r) {
    if (r.w <= 0 || r.h <= 0) return nullptr;
    auto *p = static_cast<uint8_t *>(std::malloc(size_t(r.w) * size_t(r.h) * 4));
    if (!p) return nullptr;
    rlReadScreenPixels(r.x, gl_y(r), r.w, r.h, p);
    return p;
}

void scissor_to(const vcc_rect &r) {
    // Batched draws take the clip in force when they are flushed, so what is pending has to go out
    // before the clip changes.
    rlDrawRenderBatchActive();
    rlEnableScissorTest();
    rlScissor(r.x, gl_y(r), std::max(r.w, 0), std::max(r.h, 0));
}

void put_back(const slot *s, const vcc_rect *pieces, int n) {
    // One and zero copy the texture's pixels as they are. The picture already holds final screen
    // colours, and ordinary alpha blending could mix them with what lies below.
    rlSetBlendFactors(RL_ONE, RL_ZERO, RL_FUNC_ADD);
    BeginBlendMode(BLEND_CUSTOM);
    for (int i = 0; i < n; i++) {
        const vcc_rect &p = pieces[i];
        // The texture's rows run from the bottom, so y is mirrored and the negative height turns
        // the piece upright. With cap_h 100, a piece at y 10 of height 20 is read from y 70 with
        // height -20.
        const Rectangle src{float(p.x), float(s->cap_h - p.y - p.h), float(p.w), -float(p.h)};
        const vcc_rect at{s->ring.x + p.x, s->ring.y + p.y, p.w, p.h};
        DrawTexturePro(s->pic, src, virt_of(at), {0, 0}, 0, WHITE);
    }
    EndBlendMode();
    // Leaves the custom blend factors at ordinary alpha blending for whoever uses them next.
    rlSetBlendFactors(RL_SRC_ALPHA, RL_ONE_MINUS_SRC_ALPHA, RL_FUNC_ADD);
}

// Replays the block's calls with its clips held inside R (the backdrop draws).
void replay_within(const vcc_rect &R) {
    const vcr_block *b = vcr_block_state();
    vcr_reader r;
    r.ops = b->ops.data;
    r.ops_len = b->ops.used;
    r.fonts = b->fonts.data;
    r.fonts_len = b->fonts.used;
    const int ry = gl_y(R);
    // Each call is a 4-byte op code followed by its arguments. A stream that ends inside a call
    // stops the loop rather than reading past the end.
    while (r.ops_pos + 4 <= r.ops_len) {
        int32_t op;
        std::memcpy(&op, r.ops + r.ops_pos, 4);
        r.ops_pos += 4;
        if (op == VCR_BEGIN_SCISSOR_MODE) {
            if (r.ops_pos + 16 > r.ops_len) break;
            int32_t f[4];
            std::memcpy(f, r.ops + r.ops_pos, 16);
            r.ops_pos += 16;
            // The library turns the recorded units into pixels; the resulting box is then read
            // back and cut to R. It also flushes earlier draws, so the narrower box touches only
            // what follows.
            BeginScissorMode(f[0], f[1], f[2], f[3]);
            int box[4] = {0, 0, 0, 0};
            rlGetScissorBox(box, nullptr);
            const int x0 = std::max(box[0], R.x), y0 = std::max(box[1], ry);
            const int x1 = std::min(box[0] + box[2], R.x + R.w), y1 = std::min(box[1] + box[3], ry + R.h);
            // Without an overlap the size becomes 0 and nothing is drawn; a negative size would be
            // an OpenGL error.
            rlScissor(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
        } else if (op == VCR_END_SCISSOR_MODE) {
            // Ending a clip goes back to R and not to the whole screen, as later calls could
            // otherwise paint outside the ring, where nothing restores the screen.
            scissor_to(R);
        } else if (!vcr_replay_op(&r, op)) {
            break;
        }
    }
}

// Alpha is left out, since only the visible colour decides whether two screen pixels match.
bool same_rgb(const uint8_t *a, const uint8_t *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
bool is_rgb(const uint8_t *a, Color c) { return a[0] == c.r && a[1] == c.g && a[2] == c.b; }

// Keeps the picture of the block just drawn in full. Returns 0 or the reason it was not kept; -1
// when the cache turned off.
int keep_picture(slot *s) {
    const vcc_rect R = G.ring;
    const int w = R.w, h = R.h;
    // Read before the backdrops go over it, as the reference for what the window looked like. A
    // failed read is only acted on further down, once the screen is restored.
    uint8_t *F = read_px(R);
    if (s->pic.id == 0 || s->cap_w != w || s->cap_h != h) {
        tex_delete(s);
        unsigned err = 0;
        const unsigned id = rlLoadPictureTexture(w, h, &err);
        if (id == 0) {
            std::free(F);
            cache_off("the graphics card gave no texture for a kept picture");
            return -1;
        }
        // The id goes into the slot before err is looked at, so that cache_off, which deletes each
        // slot's texture, releases this one too.
        s->pic.id = id;
        s->pic.width = w;
        s->pic.height = h;
        s->pic.mipmaps = 1;
        s->pic.format = PIXELFORMAT_UNCOMPRESSED_R8G8B8A8;
        s->cap_w = w;
        s->cap_h = h;
        if (err != 0) {
            std::free(F);
            if (rlErrorIsOutOfMemory(err)) {
                cache_off("the graphics card is out of memory for kept pictures");
            } else {
                char t[120];
                std::snprintf(t, sizeof t, "the graphics card refused a texture for a kept picture (OpenGL error 0x%04x)",
                              err);
                cache_off(t);
            }
            return -1;
        }
    }
    if (const unsigned err = rlCopyScreenToTexture(s->pic.id, R.x, gl_y(R), w, h); err != 0) {
        std::free(F);
        char t[120];
        std::snprintf(t, sizeof t, "the graphics card could not copy the screen into a kept picture (OpenGL error 0x%04x)",
                      err);
        cache_off(t);
        return -1;
    }
    s->ring = R;
    // The caller's clip is remembered here and set again once the ring is restored.
    int saved_box[4] = {0, 0, 0, 0};
    bool saved_on = false;
    rlGetScissorBox(saved_box, &saved_on);
    scissor_to(R);

    int reason = 0;
    float geo[5] = {float(G.render_w), float(G.render_h), G.scale, G.off_x, G.off_y};
    // The probe depends only on render size, scale and offset, so its result is remembered by
    // their hash and it is not repeated for each picture.
    const uint64_t screen = vcc_hash(geo, sizeof geo, 145);
    if (screen == g_probe_failed) {
        reason = 15;
    } else if (screen != g_probe_passed) {
        DrawRectangleRec(virt_of(R), k_back[0]);
        // Rounding between units and pixels would show at the border, so it is enough to read the
        // outermost row or column on each side. An edge that cannot be read counts as not covered.
        const vcc_rect edges[4] = {{R.x, R.y, w, 1}, {R.x, R.y + h - 1, w, 1}, {R.x, R.y, 1, h}, {R.x + w - 1, R.y, 1, h}};
        bool ok = true;
        for (const vcc_rect &e : edges) {
            uint8_t *p = read_px(e);
            if (!p) {
                ok = false;
                continue;
            }
            for (int i = 0; i < e.w * e.h && ok; i++) ok = is_rgb(p + 4 * i, k_back[0]);
            std::free(p);
        }
        if (ok) {
            g_probe_passed = screen;
        } else {
            g_probe_failed = screen;
            std::fprintf(stderr, "wcache: at this screen size and scale a backdrop did not cover a picture's ring; "
                                 "nothing is kept until they change\n");
            reason = 15;
        }
    }
    uint8_t *D[2] = {nullptr, nullptr};
    if (reason == 0) {
        // The clip is set again after the fill, which also flushes the backdrop before the block's
        // first call. The replay may leave another clip behind, hence the reset at the start of
        // each round.
        for (int k = 0; k < 2; k++) {
            scissor_to(R);
            DrawRectangleRec(virt_of(R), k_back[k]);
            scissor_to(R);
            replay_within(R);
            D[k] = read_px(R);
            if (!D[k]) {
                reason = 10;
                break;
            }
        }
    }
    // Runs for refusals too, because the probe or a backdrop may already have painted over the
    // ring. The whole ring is restored, including what lies around and behind the window.
    scissor_to(R);
    const vcc_rect whole{0, 0, w, h};
    put_back(s, &whole, 1);
    // Has to come before the caller's clip returns, or the restoring draw would be cut by it.
    rlDrawRenderBatchActive();
    if (saved_on) {
        rlScissor(saved_box[0], saved_box[1], std::max(saved_box[2], 0), std::max(saved_box[3], 0));
    } else {
        rlDisableScissorTest();
    }

    uint8_t *mask = nullptr;
    if (reason == 0 && !F) reason = 10;
    if (reason == 0) {
        mask = static_cast<uint8_t *>(std::malloc(size_t(w) * size_t(h)));
        if (!mask) reason = 10;
    }
    if (reason == 0) {
        for (int row = 0; row < h && reason == 0; row++) {
            // With h 10, picture row 0 is found in buffer row 9.
            const size_t src = size_t(h - 1 - row) * size_t(w);  // reads count rows from the bottom
            for (int col = 0; col < w; col++) {
                const uint8_t *a = D[0] + 4 * (src + size_t(col)), *b = D[1] + 4 * (src + size_t(col)),
                              *f = F + 4 * (src + size_t(col));
                // Alike on both backdrops means the window covers this pixel. It must also equal
                // the first full draw: if it does not, the same calls gave two results and the
                // picture is refused.
                if (same_rgb(a, b)) {
                    if (!same_rgb(a, f)) {
                        G.st.refused++;
                        reason = 12;
                        break;
                    }
                    mask[size_t(row) * size_t(w) + size_t(col)] = 1;
                } else {
                    // A pixel that differs must be exactly the two backdrop colours, that is,
                    // untouched. A partly covered pixel depends on what lies under the window, so
                    // a fixed picture of it would go stale when that changes.
                    if (!is_rgb(a, k_back[0]) || !is_rgb(b, k_back[1])) {
                        reason = 10;
                        break;
                    }
                    mask[size_t(row) * size_t(w) + size_t(col)] = 0;
                }
            }
        }
    }
    if (reason == 0) {
        // A negative answer means the mask needs more than VCC_PIECES rectangles, 0 that the
        // window covers no pixel at all.
        const int n = vcc_mask_rects(mask, w, h, s->pieces, VCC_PIECES);
        if (n < 0)
            reason = 13;
        else if (n == 0)
            reason = 14;
        else
            s->piece_n = n;
    }
    // A refused keep must leave no pieces, since s->pieces may be partly overwritten by then.
    if (reason != 0) s->piece_n = 0;
    std::free(mask);
    std::free(D[0]);
    std::free(D[1]);
    std::free(F);
    return reason;
}

// Counts differing pixels; first gets the index of the earliest in buffer order, so from the
// bottom row up, and is left alone when there is none.
size_t diff_px(const uint8_t *a, const uint8_t *b, size_t n, size_t *first) {
    size_t k = 0;
    for (size_t i = 0; i < n; i++)
        if (!same_rgb(a + 4 * i, b + 4 * i)) {
            if (k == 0 && first) *first = i;
            k++;
        }
    return k;
}

size_t log_mismatch(slot *s, const vcc_rect &area, const uint8_t *A, const uint8_t *B) {
    size_t first = 0;
    const size_t n = diff_px(A, B, size_t(area.w) * size_t(area.h), &first);
    G.st.mismatched_px += uint32_t(n);
    G.st.mismatches++;
    s->mismatches++;
    // At most five lines a slot, though all mismatches are counted. The position is turned to
    // count from the top: in an area 50 wide and 20 high at y 100, index 105 is column 5 of the
    // third row from the bottom, which is y 117.
    if (s->mismatches <= 5) {
        const uint8_t *a = A + 4 * first, *b = B + 4 * first;
        std::fprintf(stderr,
                     "wcache MISMATCH window=%s frame=%llu %s: %zu pixels differ, first at (%d,%d) "
                     "cached=%02x%02x%02x full=%02x%02x%02x, kept %llu frames ago, last drawn because: %s\n",
                     s->name, (unsigned long long)G.frame, "reused picture vs full draw", n,
                     area.x + int(first % size_t(area.w)), area.y + area.h - 1 - int(first / size_t(area.w)), a[0],
                     a[1], a[2], b[0], b[1], b[2], (unsigned long long)(G.frame - s->keep.kept_frame),
                     vcc_why_name(s->keep.reason));
    }
    return n;
}

// Compares a reuse with a full draw; the screen keeps the full draw. Mismatched pixels, or 0.
size_t verify_reuse(slot *s) {
    G.st.compared++;
    // Four pixels wider than the window, so beyond the ring's two, which also catches differences
    // just outside the picture. It is cut to the screen next: an x of -3 takes 3 off the width and
    // becomes 0.
    vcc_rect a{G.px.x - 4, G.px.y - 4, G.px.w + 8, G.px.h + 8};
    if (a.x < 0) a.w += a.x, a.x = 0;
    if (a.y < 0) a.h += a.y, a.y = 0;
    a.w = std::min(a.w, G.render_w - a.x);
    a.h = std::min(a.h, G.render_h - a.y);
    // The picture goes down first and the full draw over it, so the screen ends up right whatever
    // the comparison says.
    put_back(s, s->pieces, s->piece_n);
    uint8_t *A = read_px(a);
    vcr_replay_all();
    if (g_disturb > 0) {
        for (int i = 0; i < g_disturb; i++)
            DrawRectangleRec(virt_of(vcc_rect{G.px.x + 2 + i, G.px.y + 2, 1, 1}), Color{1, 2, 3, 255});
        g_disturb = 0;
    }
    uint8_t *B = read_px(a);
    size_t result = 0;
    if (A && B && a.w > 0 && a.h > 0) {
        const size_t n = size_t(a.w) * size_t(a.h);
        const size_t k = diff_px(A, B, n, nullptr);
        // More than 16 differing pixels are a mismatch at once. From 1 to 16 may come from the
        // card drawing the same calls unevenly, so up to two more full draws get the chance to
        // match the picture.
        if (k > 16) {
            result = log_mismatch(s, a, A, B);
        } else if (k > 0) {
            auto *marks = static_cast<uint8_t *>(std::calloc(n, 1));
            bool failed = !marks;
            size_t left = 0;
            if (marks) {
                for (size_t i = 0; i < n; i++) marks[i] = !same_rgb(A + 4 * i, B + 4 * i);
                left = k;
                for (int round = 0; round < 2 && left > 0 && !failed; round++) {
                    vcr_replay_all();
                    uint8_t *C = read_px(a);
                    if (!C) {
                        failed = true;
                        break;
                    }
                    left = 0;
                    for (size_t i = 0; i < n; i++) {
                        // A pixel is cleared as soon as one extra draw agrees with the picture
                        // there; different pixels may be cleared by different draws. Only when
                        // none is left is the difference excused.
                        if (marks[i] && same_rgb(C + 4 * i, A + 4 * i)) marks[i] = 0;
                        left += marks[i];
                    }
                    std::free(C);
                }
            }
            std::free(marks);
            // Without memory or a reading for the extra draws nothing is excused, and the
            // difference counts as a mismatch.
            if (failed || left > 0) {
                result = log_mismatch(s, a, A, B);
            } else {
                G.st.excused++;
                if (G.st.excused <= 5)
                    std::fprintf(stderr,
                                 "wcache: the card drew window %s two ways (%zu pixels); another draw matches the "
                                 "picture there, excused\n",
                                 s->name, k);
            }
        }
    }
    std::free(A);
    std::free(B);
    return result;
}

// The texture and the buffer have to be released before the slot is overwritten, because the
// assignment would lose their handles.
void slot_clear(slot *s) {
    tex_delete(s);
    vcc_buf_free(&s->prev);
    *s = slot{};
}

// Sets g_off directly, as no picture exists yet that cache_off would have to free; vcache_set_mode
// then settles on mode 0.
bool lookup_driver() {
    const char *missing = nullptr;
    if (!rlPictureCallsReady(&missing)) {
        std::snprintf(g_off_text, sizeof g_off_text, "the graphics driver does not offer %s", missing);
        g_off = g_off_text;
        std::fprintf(stderr, "wcache: turned off for this session: %s\n", g_off);
        return false;
    }
    g_max_tex = rlGetMaxTextureSize();
    return true;
}

// The place record hashed with every block.
uint64_t place_hash() {
    // Six integers, four floats and two more integers fill all 48 bytes, so no stray byte reaches
    // the hash. The vertical ratio is stored in whole thousandths, 1.5 as 1500.
    uint8_t rec[48] = {};
    const int32_t ints[6] = {G.px.x, G.px.y, G.px.w, G.px.h, G.render_w, G.render_h};
    const float fl[4] = {G.scale, G.off_x, G.off_y, G.ratio_x};
    const int32_t ry = int32_t(G.ratio_y * 1000.0f), zero = 0;
    std::memcpy(rec, ints, 24);
    std::memcpy(rec + 24, fl, 16);
    std::memcpy(rec + 40, &ry, 4);
    std::memcpy(rec + 44, &zero, 4);
    return vcc_hash(rec, sizeof rec, 119);
}

// The op code of the last equal word before the streams first differ (0 when none).
int first_difference(const vcc_buf &old_ops, const vcc_buf &now_ops) {
    const size_t n = std::min(old_ops.used, now_ops.used) / 4;
    uint32_t last = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t a, b;
        std::memcpy(&a, old_ops.data + 4 * i, 4);
        std::memcpy(&b, now_ops.data + 4 * i, 4);
        if (a != b) break;
        if (a >= 1 && a <= 32) last = a;
    }
    return int(last);
}

// The target is emptied first and its old content replaced, not added to.
void copy_buf(vcc_buf *to, const vcc_buf &from) {
    vcc_buf_reset(to);
    if (from.used) vcc_buf_put(to, from.data, from.used);
}

}  // namespace

// ---- hashing and the keep decision ----

uint64_t vcc_hash(const void *data, size_t len, uint64_t seed) {
    const auto *p = static_cast<const uint8_t *>(data);
    // The length is part of the start value, because the tail is padded with zeros: the bytes 1
    // and 1, 0 would otherwise give the same word and the same hash.
    uint64_t h = seed ^ (uint64_t(len) * 0xff51afd7ed558ccdULL) ^ 0x9e3779b97f4a7c15ULL;
    auto mix = [&h](uint64_t w) {
        h ^= w;
        h *= 0x9fb21c651e98df25ULL;
        h ^= h >> 32;
    };
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);  // little-endian machines only
        mix(w);
    }
    if (i < len) {
        uint64_t w = 0;
        std::memcpy(&w, p + i, len - i);
        mix(w);
    }
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    // 0 is kept free: vcc_step reads a last_hash of 0 as no earlier frame, and the probe results
    // use it for none.
    return h ? h : 1;
}

// The unchanged frames asked for before a picture is taken: 2, 4, 8, 16, 32 for levels 0 to 4, and
// 32 above. Levels up to 8 do not lengthen the wait but take more well-used pictures to come down
// from.
int vcc_need(const vcc_keep *k) { return 2 << std::min(k->level, 4); }

// Judges the picture by its use: at most 2 reuses did not pay for the keeping and raise the level,
// 30 or more lower it, and between them it stays. Without a picture only the reason changes. The
// texture is not freed here.
void vcc_drop(vcc_keep *k, int reason) {
    if (k->has_picture) {
        if (k->reuses <= 2) k->level = std::min(k->level + 1, 8);
        else if (k->reuses >= 30) k->level = std::max(k->level - 1, 0);
    }
    k->has_picture = false;
    k->reuses = 0;
    k->reason = reason;
}

// Decides for one frame. At level 0 a window that stays the same is drawn in frames 1 and 2, drawn
// and kept in frame 3, and reused from frame 4. A reason other than 0 rules out both reuse and
// keeping.
int vcc_step(vcc_keep *k, uint64_t, uint64_t hash, uint64_t place, int reason) {
    if (reason != 0) {
        vcc_drop(k, reason);
        k->steady = 0;
        // Forgetting the history makes the next acceptable frame count as a first one, so a window
        // needs the full steady run again.
        k->last_hash = k->last_place = 0;
        return VCC_DRAW;
    }
    if (k->has_picture) {
        if (hash == k->kept_hash && place == k->kept_place) {
            k->reuses++;
            k->last_hash = hash;
            k->last_place = place;
            k->reason = 0;
            return VCC_REUSE;
        }
        vcc_drop(k, hash == k->kept_hash ? 3 : 2);
    } else if (k->last_hash == 0) {
        k->reason = 1;
    } else if (hash != k->last_hash) {
        k->reason = 2;
    } else if (place != k->last_place) {
        k->reason = 3;
    } else {
        k->reason = 2;
    }
    // Counts repeats, not frames: the first sight of some content gives 0, and a change goes back
    // to 0. It must be worked out before last_hash and last_place are overwritten.
    k->steady = hash == k->last_hash && place == k->last_place ? k->steady + 1 : 0;
    k->last_hash = hash;
    k->last_place = place;
    return k->steady >= vcc_need(k) ? VCC_DRAW_KEEP : VCC_DRAW;
}

// Called after each attempt to keep. A refusal raises the level, so attempts grow rarer: refused
// at level 0, a window needs 4 steady repeats before the next try rather than 2.
void vcc_kept(vcc_keep *k, uint64_t frame, uint64_t hash, uint64_t place, int reason) {
    k->steady = 0;
    if (reason == 0) {
        k->has_picture = true;
        k->kept_hash = hash;
        k->kept_place = place;
        k->reuses = 0;
        k->kept_frame = frame;
        k->reason = 0;
    } else {
        k->level = std::min(k->level + 1, 8);
        k->has_picture = false;
        k->reason = reason;
    }
}

// The position in this list is the reason number used as a bare integer throughout, so entries may
// only be added at the end and together with VCC_REASONS.
const char *vcc_why_name(int reason) {
    static const char *const k_words[VCC_REASONS] = {"ok",
                                                     "first frame",
                                                     "calls changed",
                                                     "place or scale changed",
                                                     "live pane or denied",
                                                     "barrier call",
                                                     "not wholly on screen",
                                                     "drew outside the window",
                                                     "texture id out of range",
                                                     "clip left open",
                                                     "window did not hide what is under it",
                                                     "two windows of one component",
                                                     "the card drew the frame unlike the proof",
                                                     "too many pieces to put back",
                                                     "drew nothing of its own",
                                                     "a backdrop did not cover the ring"};
    return reason >= 0 && reason < VCC_REASONS ? k_words[reason] : "?";
}

// Turns the mask into rectangles, one for each run of set pixels in a row, and a row equal to the
// one above just makes that row's rectangles taller. Rows 11011, 11011, 11111 give two of 2x2 and
// one of 5x1. Returns -1 when more than max are needed, with out already partly written.
int vcc_mask_rects(const uint8_t *mask, int w, int h, vcc_rect *out, int max) {
    if (h < 1 || w < 1) return 0;
    int n = 0, group = 0;
    for (int row = 0; row < h; row++) {
        const uint8_t *m = mask + size_t(row) * size_t(w);
        if (row > 0 && std::memcmp(m, m - w, size_t(w)) == 0) {
            for (int i = group; i < n; i++) out[i].h++;
            continue;
        }
        // The rectangles from here on belong to this row. For an empty row the group stays empty,
        // so further empty rows lengthen nothing.
        group = n;
        for (int k = 0; k < w;) {
            if (!m[k]) {
                k++;
                continue;
            }
            int l = k;
            while (l < w && m[l]) l++;
            if (n >= max) return -1;
            out[n++] = vcc_rect{k, row, l - k, 1};
            k = l;
        }
    }
    return n;
}

// ---- modes and frames ----

void vcache_set_mode(int mode) {
    // The driver is asked once, at the first request for a mode other than 0, so a graphics
    // context has to exist by then.
    if (mode != 0 && !g_looked_up) {
        g_looked_up = true;
        G.driver_ready = lookup_driver();
    }
    G.mode = g_off ? 0 : mode;
}

int vcache_mode() { return G.mode; }
const char *vcache_off_reason() { return g_off; }
uint32_t vcache_mismatches() { return G.st.mismatches; }

void vcache_frame_begin_x(float scale, float off_x, float off_y, int open) {
    G.frame++;
    // Has to run before the frame's blocks, since their pixel rectangles and place hash use these
    // values. A scale of 0 or less becomes 1, which also keeps virt_of from dividing by zero.
    G.scale = scale > 0 ? scale : 1;
    G.off_x = off_x;
    G.off_y = off_y;
    G.render_w = GetRenderWidth();
    G.render_h = GetRenderHeight();
    const int sw = GetScreenWidth(), sh = GetScreenHeight();
    G.ratio_x = sw > 0 ? float(G.render_w) / float(sw) : 1.0f;
    G.ratio_y = sh > 0 ? float(G.render_h) / float(sh) : 1.0f;
    G.frame_open = open != 0;
    // Any value counts, even an empty one; only an absent variable leaves it off.
    G.diff = std::getenv("WCACHE_DIFF") != nullptr;
    g_hidden = IsWindowMinimized() || IsWindowHidden();
    g_checked_this_frame = false;
}

// After this, blocks are refused until the next frame opens. Windows not seen for 600 frames give
// back their texture here.
void vcache_frame_end() {
    G.frame_open = false;
    for (slot &s : G.slots)
        if (s.key && G.frame - s.last_frame >= 600) slot_clear(&s);
}

// ---- blocks ----

vcache_handle vcache_block_begin(uintptr_t key, const char *name, Rectangle rect, bool live) {
    vcache_handle h;
    // The empty handle makes vcache_block_end do nothing. That also covers a block begun inside
    // another: its end cannot close the outer recording.
    if (G.mode == 0 || !G.driver_ready || !G.frame_open || G.recording || key == 0) return h;
    G.st.blocks++;
    int idx = -1, free_idx = -1, oldest = -1;
    for (int i = 0; i < VCC_SLOTS; i++) {
        if (G.slots[i].key == key) {
            idx = i;
            break;
        }
        if (!G.slots[i].key) {
            if (free_idx < 0) free_idx = i;
        } else if (oldest < 0 || G.slots[i].last_frame < G.slots[oldest].last_frame) {
            oldest = i;
        }
    }
    if (idx < 0) {
        // A new key takes the first free slot, or else the one unseen for longest, whose picture
        // and counters are lost.
        idx = free_idx >= 0 ? free_idx : oldest;
        slot_clear(&G.slots[idx]);
        G.slots[idx].key = key;
        std::snprintf(G.slots[idx].name, sizeof G.slots[idx].name, "%s", name && name[0] ? name : "?");
    }
    slot *s = &G.slots[idx];
    // The key already had its block in this frame. The second is not recorded, and the first one's
    // picture stays as it is.
    if (s->last_frame == G.frame) {
        s->keep.reason = 11;
        s->because[11]++;
        G.st.because[11]++;
        return h;
    }
    s->last_frame = G.frame;
    if (live) {
        s->live++;
        G.st.live++;
        s->because[4]++;
        G.st.because[4]++;
        // A live pane loses its picture and is not recorded.
        vcc_drop(&s->keep, 4);
        return h;
    }
    vcr_record_begin();
    // The edges are rounded, not the size, so windows that touch in units also touch in pixels. At
    // scale 1.5, units 1 to 2 become pixels 2 to 3, and a neighbour starting at 2 starts at pixel
    // 3.
    const int32_t l = round_half_away(rect.x * G.scale + G.off_x), t = round_half_away(rect.y * G.scale + G.off_y);
    const int32_t r = round_half_away((rect.x + rect.width) * G.scale + G.off_x),
                  b = round_half_away((rect.y + rect.height) * G.scale + G.off_y);
    G.px = vcc_rect{l, t, r - l, b - t};
    const int32_t rx = std::max(l - 2, 0), ry = std::max(t - 2, 0);
    // Two pixels more on each side, cut at the screen's edge: a window over pixels 1 to 50 has a
    // ring that starts at 0 and is 52 wide.
    G.ring = vcc_rect{rx, ry, std::min(r + 2, G.render_w) - rx, std::min(b + 2, G.render_h) - ry};
    // A limit of 0 or less is taken as unknown and does not stop the window.
    const bool fits = g_max_tex <= 0 || g_max_tex >= std::max(G.ring.w, G.ring.h);
    // The picture is copied from the screen, so the window has to lie wholly on it. The block is
    // still recorded and drawn, but the reason keeps it from being reused or kept.
    if (!(l >= 0 && t >= 0 && r <= G.render_w && b <= G.render_h && G.px.w > 0 && G.px.h > 0 && !g_hidden && fits))
        vcr_set_reason(6);
    G.recording = true;
    h.index = idx;
    h.recording = true;
    return h;
}

// Here the recorded calls are either replaced by the kept picture or replayed in full. The block's
// streams are read long after vcr_record_end, down to the comparison and the backdrop draws.
void vcache_block_end(vcache_handle *h) {
    if (!h || !h->recording) return;
    h->recording = false;
    G.recording = false;
    vcr_block *b = vcr_block_state();
    vcr_record_end();
    slot *s = &G.slots[h->index];
    // An open clip is noted only when no earlier reason stands, so the first cause is the one
    // reported.
    if (!b->cut_short && b->clip_open && b->reason == 0) b->reason = 9;
    double t0 = now_ms();
    const uint64_t place = place_hash();
    // The place seeds the hash, so the same calls at another position or scale give another value.
    const uint64_t hash = vcc_hash(b->ops.data, b->ops.used, place);
    const int pass = b->cut_short ? 5 : b->reason;
    const int answer = vcc_step(&s->keep, G.frame, hash, place, pass);
    G.st.ms_hash += now_ms() - t0;
    // Entry 0 counts the reuses of this window; the totals in G.st.because are raised only for
    // blocks that are not reused.
    s->because[s->keep.reason]++;

    if (answer == VCC_REUSE) {
        if (G.diff) copy_buf(&s->prev, b->ops);
        G.st.reused++;
        s->reused++;
        t0 = now_ms();
        if (G.mode == VCACHE_VERIFY) {
            // The screen already shows the full draw, so dropping the picture is all that remains
            // to be done.
            if (verify_reuse(s) > 0) vcc_drop(&s->keep, 2);
            G.st.ms_compare += now_ms() - t0;
        } else if (G.mode == VCACHE_ON && g_startup_left > 0 && !g_hidden && !g_checked_this_frame) {
            // One start-up check a frame, so the first frames stay about as quick as the rest.
            g_checked_this_frame = true;
            const size_t bad = verify_reuse(s);
            s->first_reuse_pending = false;
            G.st.ms_compare += now_ms() - t0;
            // Too many excused differences mean that a comparison no longer proves much on this
            // card, so the cache gives up although no picture was found wrong. The count runs over
            // the whole session.
            if (G.st.excused > 20) {
                cache_off("the graphics card drew the same window two ways too often to check kept pictures");
            } else if (bad == 0) {
                if (--g_startup_left == 0)
                    std::fprintf(stderr, "wcache: start-up check passed: %d reused windows matched the full draw\n", 100);
            } else {
                cache_off("a kept picture did not match the window drawn in full");
            }
        } else if (G.mode == VCACHE_ON && g_startup_left == 0 && s->first_reuse_pending && !g_hidden) {
            const size_t bad = verify_reuse(s);
            const double ms = now_ms() - t0;
            G.st.ms_compare += ms;
            g_first_checks++;
            g_first_ms += ms;
            s->first_reuse_pending = false;
            if (G.st.excused > 20) {
                cache_off("the graphics card drew the same window two ways too often to check kept pictures");
            } else if (bad > 0) {
                vcc_drop(&s->keep, 2);
                // One bad picture is dropped and the cache goes on; the third turns it off.
                if (++g_first_failed >= 3) cache_off("kept pictures did not match the windows drawn in full");
            }
        } else {
            // The cheap path that the rest exists for: only the window's own pieces are drawn, and
            // the pixels around them stay untouched.
            put_back(s, s->pieces, s->piece_n);
            G.st.ms_reuse += now_ms() - t0;
        }
        return;
    }

    G.st.because[s->keep.reason]++;
    // Returns without a replay and without a keep: only a block recorded to its end is drawn from
    // here. The barrier's name is tallied by text, not by pointer.
    if (b->cut_short) {
        G.st.cut_short++;
        for (int i = 0; i < 6; i++) {
            if (!s->barrier_name[i] || std::strcmp(s->barrier_name[i], b->barrier_name) == 0) {
                s->barrier_name[i] = b->barrier_name;
                s->barrier_count[i]++;
                break;
            }
        }
        G.st.drawn++;
        s->drawn++;
        return;
    }
    if (G.diff) {
        if (s->keep.reason == 2 && s->prev.used) {
            s->first_diff[first_difference(s->prev, b->ops)]++;
            s->calls_changed++;
        }
        copy_buf(&s->prev, b->ops);
    }
    G.st.drawn++;
    s->drawn++;
    // Must come before keep_picture, which copies what is on the screen at that moment.
    vcr_replay_all();
    if (answer == VCC_DRAW_KEEP) {
        t0 = now_ms();
        const int reason = keep_picture(s);
        // cache_off has already reset the slot. The negative value must not reach vcc_kept either,
        // as reasons serve as indexes into the because arrays.
        if (reason < 0) return;  // the cache turned off
        vcc_kept(&s->keep, G.frame, hash, place, reason);
        if (reason == 0) {
            G.st.kept++;
            s->kept++;
            s->first_reuse_pending = true;
        }
        G.st.ms_keep += now_ms() - t0;
    }
}

// For a block that draws beyond its own rectangle: the reason keeps it from being kept or reused.
void vcache_unconfined() { vcr_set_reason(7); }

void vcache_barrier(const char *name) { vcr_barrier(name); }

// Deletes textures, so it has to run while the graphics context still exists.
void vcache_shutdown() {
    for (slot &s : G.slots) slot_clear(&s);
    vcr_record_end();
    vcr_streams_free();
    G.recording = false;
}

void vcache_stats_report() {
    const run_stats &st = G.st;
    // Says nothing when the cache is off and no block ever came through; a cache that turned
    // itself off later still reports.
    if (G.mode == 0 && st.blocks == 0) return;
    const char *mode = G.mode == VCACHE_VERIFY ? "verify" : G.mode == VCACHE_ON ? "on" : "off";
    auto lu = [](uint32_t v) { return (unsigned long)v; };
    std::printf("wcache: mode %s, %lu window blocks: %lu reused, %lu drawn (%lu kept), %lu live panes, %lu cut short by "
                "a barrier call\n",
                mode, lu(st.blocks), lu(st.reused), lu(st.drawn), lu(st.kept), lu(st.live), lu(st.cut_short));
    if (g_off) std::printf("wcache: turned off for this session: %s\n", g_off);
    std::printf("wcache: first reuse of a kept picture compared %lu times, %.1f ms, %d differed\n", lu(g_first_checks),
                g_first_ms, g_first_failed);
    std::printf("wcache: the card drew the same window two ways: %lu differences excused in a comparison, %lu keeps "
                "refused\n",
                lu(st.excused), lu(st.refused));
    std::printf("wcache: time in hashing %.1f ms, keeping %.1f ms, reusing %.1f ms, comparing %.1f ms (%lu windows)\n",
                st.ms_hash, st.ms_keep, st.ms_reuse, st.ms_compare, lu(st.compared));
    if (G.mode == VCACHE_VERIFY)
        std::printf("wcache: VERIFY %lu reused windows compared with a full draw: %lu mismatches (%lu pixels)\n",
                    lu(st.reused), lu(st.mismatches), lu(st.mismatched_px));
    for (int r = 1; r < VCC_REASONS; r++)
        if (st.because[r]) std::printf("wcache: drawn because %s: %lu\n", vcc_why_name(r), lu(st.because[r]));
    for (const slot &s : G.slots) {
        if (!s.key) continue;
        std::printf("wcache:   %-18s reused %u, drawn %u, kept %u, live %u%s\n", s.name, s.reused, s.drawn, s.kept,
                    s.live, s.mismatches ? " MISMATCH" : "");
        for (int i = 0; i < 6 && s.barrier_name[i]; i++)
            std::printf("wcache:     cut short %u times by %s\n", s.barrier_count[i], s.barrier_name[i]);
        if (s.calls_changed) {
            std::printf("wcache:     the calls changed %u times; first difference at:", s.calls_changed);
            for (int op = 1; op < VCR_OP_COUNT; op++)
                if (s.first_diff[op]) std::printf(" %s x%u", vcr_op_names[op], s.first_diff[op]);
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

// ---- what tests look at ----

bool vcache_slot_of(uintptr_t key, vcache_slot_view *out) {
    for (const slot &s : G.slots) {
        if (!s.key || s.key != key) continue;
        vcache_slot_view v;
        v.used = true;
        v.key = s.key;
        // The copies take their size from the view's arrays, so those must match the slot's.
        std::memcpy(v.name, s.name, sizeof v.name);
        v.keep = s.keep;
        v.ring = s.ring;
        v.pieces = s.piece_n;
        std::memcpy(v.piece, s.pieces, sizeof v.piece);
        v.last_frame = s.last_frame;
        v.reused = s.reused, v.drawn = s.drawn, v.kept = s.kept, v.mismatches = s.mismatches, v.live = s.live;
        std::memcpy(v.because, s.because, sizeof v.because);
        std::memcpy(v.barrier_name, s.barrier_name, sizeof v.barrier_name);
        std::memcpy(v.barrier_count, s.barrier_count, sizeof v.barrier_count);
        *out = v;
        return true;
    }
    return false;
}

uint64_t vcache_frame_number() { return G.frame; }

vcache_counts vcache_counts_get() {
    vcache_counts c;
    const run_stats &st = G.st;
    c.blocks = st.blocks, c.reused = st.reused, c.drawn = st.drawn, c.kept = st.kept, c.live = st.live;
    c.cut_short = st.cut_short, c.mismatches = st.mismatches, c.compared = st.compared, c.excused = st.excused;
    c.refused = st.refused, c.mismatched_px = st.mismatched_px;
    std::memcpy(c.because, st.because, sizeof c.because);
    return c;
}

void vcache_test_hide_gl(const char *name) { rlTestWithholdGl(name); }

// Changes one pixel of the kept texture, not of the screen, so a later comparison can find a
// difference. x and y count from the ring's top left: with cap_h 100, y 0 is texture row 99. False
// when the key has no picture or the point lies outside it.
bool vcache_test_spoil(uintptr_t key, int x, int y, Color c) {
    for (slot &s : G.slots) {
        if (!s.key || s.key != key || !s.keep.has_picture || !s.pic.id) continue;
        if (x < 0 || y < 0 || x >= s.cap_w || y >= s.cap_h) return false;
        const uint8_t px[4] = {c.r, c.g, c.b, c.a};
        UpdateTextureRec(s.pic, Rectangle{float(x), float(s.cap_h - 1 - y), 1, 1}, px);
        return true;
    }
    return false;
}

// With 0 the start-up phase counts as over, and the checks at each picture's first reuse take its
// place.
void vcache_test_startup_checks(int n) { g_startup_left = n; }

void vcache_test_disturb_next_compare(int pixels) { g_disturb = pixels; }

void vcache_test_reset() {
    // The slots are cleared before G is replaced, since the new state would lose the texture ids
    // and buffers they hold.
    for (slot &s : G.slots) slot_clear(&s);
    vcr_record_end();
    vcr_streams_free();
    G = cache_state{};
    g_max_tex = 0;
    g_off = nullptr;
    g_looked_up = false;
    g_hidden = false;
    g_probe_failed = g_probe_passed = 0;
    g_startup_left = 100;
    g_checked_this_frame = false;
    g_first_checks = 0;
    g_first_ms = 0;
    g_first_failed = 0;
    rlTestWithholdGl(nullptr);
    g_disturb = 0;
}
