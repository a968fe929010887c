#include "client/toolkit/vs_text.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/core/client_platform.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vs_fit.h"
#include "client/toolkit/vs_style.h"
#include "common/text.h"

namespace {

enum { k_font_cache_max = 16, k_text_seen_slots = 8192 };

struct font_entry {
    int32_t face;
    int32_t size;  // role size in pixels at UI scale 1
    Font font;
};

font_entry g_font_cache[k_font_cache_max];
int g_font_cache_n = 0;
bool g_fonts_loaded = false;
bool g_face_missing[3] = {};
char g_font_dir[1024] = {};
bool g_folder_reported = false;

FILE *s_text_log = nullptr;
int s_log_held = 0;  // secrets on screen: nothing reaches the text log while above 0
// The texts drawn lately, by their hash, in two tables: the one filling and the one filled
// before it. A text in either is not written again (one found only in the older is put in the
// filling one); when the filling one is three quarters full it becomes the older one and the
// oldest is forgotten, so a long run keeps writing new texts in bounded memory, and a text not
// drawn for a while is written again when it comes back.
uint64_t s_text_seen[2][k_text_seen_slots];
int s_seen_filling = 0, s_seen_count = 0;

// The texts drawn since the sum was last taken, outside the rectangle left out.
uint64_t s_frame_sum = 14695981039346656037ull;
Rectangle s_sum_skip{};
int s_sum_held = 0;

void sum_text(const char *text, int x, int y, int role, Color colour) {
    if (s_sum_held > 0) return;
    if (float(x) >= s_sum_skip.x && float(x) < s_sum_skip.x + s_sum_skip.width && float(y) >= s_sum_skip.y &&
        float(y) < s_sum_skip.y + s_sum_skip.height)
        return;
    const int32_t fields[4] = {x, y, role, int32_t(uint32_t(colour.r) << 24 | uint32_t(colour.g) << 16 |
                                                   uint32_t(colour.b) << 8 | colour.a)};
    s_frame_sum = vcc_hash(fields, sizeof fields, s_frame_sum);
    s_frame_sum = vcc_hash(text, std::strlen(text), s_frame_sum);
}

char *s_cap = nullptr;
size_t s_cap_size = 0, s_cap_len = 0;
bool s_cap_any = false;
int s_cap_y = 0;

vs_text_note_fn g_text_note = nullptr;

// The characters baked into every font, made once.
const int *baked_codepoints(int *count) {
    static int cps[400];
    static int n = vs_baked_codepoints(cps, 400);
    *count = n;
    return cps;
}

bool file_exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A folder qualifies when it holds the mono face. Beside the program first, then the source
// tree's place relative to it, then relative to the working folder.
bool find_font_dir() {
    static const char *const font_dir_candidates[] = {"resources/fonts", "client/resources/fonts", "../resources/fonts"};
    char dir[1024], path[1100];
    auto try_dir = [&](const char *d) {
        std::snprintf(path, sizeof path, "%s/%s", d, vs_face_file(VS_FACE_MONO));
        if (!file_exists(path)) return false;
        text_copy(g_font_dir, sizeof g_font_dir, d);
        return true;
    };
    std::snprintf(dir, sizeof dir, "%s/resources/fonts", client_exe_dir());
    if (try_dir(dir)) return true;
    std::snprintf(dir, sizeof dir, "%s/../../resources/fonts", client_exe_dir());
    if (try_dir(dir)) return true;
    for (const char *c : font_dir_candidates)
        if (try_dir(c)) return true;
    g_font_dir[0] = 0;
    return false;
}

float snap(float v, float k) { return std::round(v * k) / k; }

int measure_role(const char *text, void *ctx) { return vs_text_w_r(text, *static_cast<const int *>(ctx)); }

struct wrap_draw_ctx {
    int x, y, role;
    Color colour;
};

void wrap_draw(const char *line, int y, void *ctx) {
    const auto *c = static_cast<const wrap_draw_ctx *>(ctx);
    vs_text_r(line, c->x, c->y + y, c->role, c->colour);
}

// The slot of h in the table: where it is, else the empty slot where it would go (a table is
// never full: it is turned over at three quarters).
uint64_t &seen_slot(uint64_t *table, uint64_t h) {
    unsigned i = unsigned(h) & (k_text_seen_slots - 1);
    while (table[i] != 0 && table[i] != h) i = (i + 1) & (k_text_seen_slots - 1);
    return table[i];
}

void seen_forget() {
    std::memset(s_text_seen, 0, sizeof s_text_seen);
    s_seen_filling = s_seen_count = 0;
}

void log_text(const char *text) {
    uint64_t h = vcc_hash(text, std::strlen(text), 14695981039346656037ull);
    if (h == 0) h = 1;
    uint64_t &slot = seen_slot(s_text_seen[s_seen_filling], h);
    if (slot == h) return;
    // One seen before the last turn over is kept on into the filling table, unwritten.
    if (seen_slot(s_text_seen[1 - s_seen_filling], h) != h) {
        std::fprintf(s_text_log, "%s\n", text);
        std::fflush(s_text_log);
    }
    slot = h;
    if (++s_seen_count < k_text_seen_slots / 4 * 3) return;
    s_seen_filling = 1 - s_seen_filling;
    std::memset(s_text_seen[s_seen_filling], 0, sizeof s_text_seen[s_seen_filling]);
    s_seen_count = 0;
}

void cap_put(const char *s) {
    const size_t n = std::strlen(s), room = s_cap_size - 1 - s_cap_len;
    const size_t k = n < room ? n : room;
    std::memcpy(s_cap + s_cap_len, s, k);
    s_cap_len += k;
    s_cap[s_cap_len] = 0;
}

void capture_text(const char *text, int y) {
    if (s_cap_any) cap_put(y == s_cap_y ? "  " : "\n");
    cap_put(text);
    s_cap_any = true;
    s_cap_y = y;
}

}  // namespace

bool vs_fonts_load() {
    if (!find_font_dir()) {
        if (!g_folder_reported)
            std::fprintf(stderr, "[vstyle] %s not found; using the built-in font.\n", vs_face_file(VS_FACE_MONO));
        g_folder_reported = true;
        g_fonts_loaded = false;
        return false;
    }
    std::memset(g_face_missing, 0, sizeof g_face_missing);
    g_fonts_loaded = true;
    for (int role = 0; role < VS_ROLES; role++) {
        const vs_text_role r = vs_style(role);
        vs_font_get(r.face, r.size);
    }
    return true;
}

void vs_fonts_unload() {
    for (int i = 0; i < g_font_cache_n; i++) vcr_UnloadFont(g_font_cache[i].font);
    g_font_cache_n = 0;
}

bool vs_fonts_loaded() { return g_fonts_loaded; }

const char *vs_font_dir() { return g_font_dir; }

const Font *vs_font_get(int face, int size) {
    if (!g_fonts_loaded) return nullptr;
    if (face < 0 || face > 2) face = VS_FACE_MONO;
    for (;;) {
        for (int i = 0; i < g_font_cache_n; i++)
            if (g_font_cache[i].face == face && g_font_cache[i].size == size) return &g_font_cache[i].font;
        if (g_face_missing[face]) {
            if (face == VS_FACE_MONO) return nullptr;
            face = VS_FACE_MONO;
            continue;
        }
        if (g_font_cache_n >= k_font_cache_max) return nullptr;
        char path[1100];
        std::snprintf(path, sizeof path, "%s/%s", g_font_dir, vs_face_file(face));
        if (!file_exists(path)) {
            std::fprintf(stderr, "[vstyle] %s not found; using %s.\n", path, vs_face_file(VS_FACE_MONO));
            g_face_missing[face] = true;
            if (face == VS_FACE_MONO) return nullptr;
            face = VS_FACE_MONO;
            continue;
        }
        int count;
        const int *cps = baked_codepoints(&count);
        font_entry &e = g_font_cache[g_font_cache_n++];
        e.face = face;
        e.size = size;
        e.font = vcr_LoadFontEx(path, static_cast<int>(static_cast<float>(size) * vs_effective_scale() + 0.5f), cps,
                                count);
        vcr_SetTextureFilter(e.font.texture, TEXTURE_FILTER_POINT);
        return &e.font;
    }
}

void vs_text_r(const char *text, int x, int y, int role, Color colour) {
    if (g_text_note) g_text_note(text, x, y, role);
    if (!text) return;
    if (s_text_log && text[0] && s_log_held <= 0) log_text(text);
    if (s_cap && text[0]) capture_text(text, y);
    sum_text(text, x, y, role, colour);
    const vs_text_role r = vs_style(role);
    const Font *font = vs_font_get(r.face, r.size);
    if (!font) {
        vcr_DrawText(text, x, y, r.size, colour);
        return;
    }
    const float k = vs_effective_scale();
    Vector2 at{static_cast<float>(x), static_cast<float>(y)};
    float px = static_cast<float>(font->baseSize);
    if (k > 0) {
        at = Vector2{snap(at.x, k), snap(at.y, k)};
        px /= k;
    }
    vcr_DrawTextEx(*font, text, at, px, 0.0f, colour);
}

int vs_text_w_r(const char *text, int role) {
    if (!text) return 0;
    const vs_text_role r = vs_style(role);
    const Font *font = vs_font_get(r.face, r.size);
    if (!font) return MeasureText(text, r.size);
    const float k = vs_effective_scale();
    const float px = k > 0 ? static_cast<float>(font->baseSize) / k : static_cast<float>(font->baseSize);
    return static_cast<int>(MeasureTextEx(*font, text, px, 0.0f).x);
}

int vs_text_wrapped_r(const char *text, int x, int y, int width, int role, Color colour) {
    wrap_draw_ctx d{.x = x, .y = y, .role = role, .colour = colour};
    return vs_wrap(text, width, vs_line_h(role), measure_role, &role, wrap_draw, &d);
}

int vs_text_wrapped_h(const char *text, int width, int role) {
    return vs_wrap(text, width, vs_line_h(role), measure_role, &role, nullptr, nullptr);
}

int vs_text_fit(const char *text, int role, int max_w, char *out, size_t out_size) {
    return vs_fit_text(text, max_w, measure_role, &role, out, out_size);
}

int vs_text_fitted(const char *text, int x, int y, int max_w, int role, Color colour) {
    char buf[512];
    const int w = vs_text_fit(text, role, max_w, buf, sizeof buf);
    vs_text_r(buf, x, y, role, colour);
    return w;
}

void vs_text_sum_skip(Rectangle r) { s_sum_skip = r; }

void vs_text_sum_hold(bool on) { s_sum_held += on ? 1 : -1; }

void vs_text_sum_mix(uint64_t value) { s_frame_sum = vcc_hash(&value, sizeof value, s_frame_sum); }

uint64_t vs_text_sum_take() {
    const uint64_t sum = s_frame_sum;
    s_frame_sum = 14695981039346656037ull;
    return sum;
}

void vs_text_log_hold(bool on) { s_log_held += on ? 1 : -1; }

bool vs_text_log_open(const char *path) {
    if (!path || !path[0]) return false;
    FILE *f = std::fopen(path, "a");
    if (!f) return false;
    if (s_text_log) std::fclose(s_text_log);
    s_text_log = f;
    // Each text once in this log: those written to the one before are written again.
    seen_forget();
    return true;
}

void vs_text_capture_begin(char *buf, size_t size) {
    if (!buf || size == 0) {
        s_cap = nullptr;
        s_cap_size = 0;
    } else {
        s_cap = buf;
        s_cap_size = size;
        buf[0] = 0;
    }
    s_cap_len = 0;
    s_cap_any = false;
    s_cap_y = 0;
}

size_t vs_text_capture_end() {
    const size_t n = s_cap_len;
    s_cap = nullptr;
    s_cap_size = 0;
    return n;
}

void vs_text_note_set(vs_text_note_fn hook) { g_text_note = hook; }
