/*
 * Keeps one state, g_lua, between frames for the Lua aids and passes a notepad_lua_frame through
 * the steps of each frame. notepad_lua_begin, notepad_lua_before_area and notepad_lua_keys belong
 * before the text area runs; the lint row and the pop-ups come after it, since they use the caret
 * the area left. The text's revision ties the steps together: a new one drops the lexer's cached
 * states, makes a lint due once typing rests, and closes the completion list unless
 * notepad_lua_typed recorded that same revision and cursor.
 */
#include "client/windows/notepad_lua.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/applets/editor/applet_api.h"
#include "client/applets/editor/lua_comp.h"
#include "client/applets/editor/lua_lint.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_widgets.h"
#include "client/models/notepad_model.h"
#include "client/windows/notepad_window.h"
#include "common/text.h"

namespace {

constexpr uint64_t WALK_BACK_MAX = 8192;  // a scan starts at most this far before its row
constexpr int SCAN_TOKENS = 1024;
constexpr int LINT_MAX = 32, COMP_MAX = 64, COMP_SHOWN = 8;
// Seconds without an edit before a changed text is linted again, so that a run of keystrokes costs
// one lint and not one for each key.
constexpr double LINT_REST_S = 0.4;

enum : vui_widget_id { ID_LINT_GO = 0x4E510001, ID_LINT_NEXT };

struct kind_colour {
    int kind;
    unsigned char r, g, b;
};
// The colour of each token kind of the lexer.
constexpr kind_colour k_colours[] = {
    {.kind = 1, .r = 16, .g = 16, .b = 112},   // keyword
    {.kind = 2, .r = 10, .g = 98, .b = 42},    // string
    {.kind = 3, .r = 106, .g = 106, .b = 106}, // comment
    {.kind = 4, .r = 154, .g = 68, .b = 0},    // number
    {.kind = 5, .r = 138, .g = 30, .b = 158},  // an applet library's name
};

struct lua_state {
    notepad_hl_cache hl;
    lint_item lint[LINT_MAX];
    int lint_n = 0;
    int lint_at = 0;
    int lint_runs = 0;
    std::string lint_path;
    // The revision the kept problems belong to. It stays behind the text's own while the operator
    // types, and that difference is what makes the next lint due.
    uint32_t lint_rev = 0;
    bool lint_made = false;
    bool comp_open = false;
    int comp_sel = 0;
    // Only the first rows_n entries are set, and notepad_lua_before_area fills them anew each
    // frame the list may open; read none beyond that count.
    const applet_api_row *rows[COMP_MAX];
    int rows_n = 0;
    size_t comp_from = 0;
    // The revision and cursor of the last edit that counted as typing. The list opens only while
    // both still match, so moving the cursor or changing the text in another way closes it.
    // SIZE_MAX matches no cursor.
    uint32_t typed_rev = 0;
    size_t typed_at = SIZE_MAX;
    // Where Escape dismissed the list, as revision and cursor. The next typed character changes
    // both, so the list may come back then.
    uint32_t shut_rev = 0;
    size_t shut_at = SIZE_MAX;
    std::string tip;
};

lua_state g_lua;

bool ends_lua(const char *path) {
    const size_t n = path ? std::strlen(path) : 0;
    if (n < 4) return false;
    const char *e = path + n - 4;
    // The casts keep tolower defined for bytes above 127, which are negative where char is signed.
    return e[0] == '.' && std::tolower(static_cast<unsigned char>(e[1])) == 'l' &&
           std::tolower(static_cast<unsigned char>(e[2])) == 'u' && std::tolower(static_cast<unsigned char>(e[3])) == 'a';
}

const vs_theme *lua_th() { return vs_theme_cur(); }

// A box for a pop-up at the caret: below or above its line, kept inside the text area.
Rectangle comp_box(const vui_text_area_edit *ta, Rectangle area, float w, float h, bool below) {
    // The right edge is fitted first and the left edge last, so a box wider than the area starts
    // at its left side.
    float x = std::min(ta->caret_x, area.x + area.width - w);
    x = std::max(x, area.x);
    const float line_bottom = ta->caret_y + float(ta->caret_h);
    float y = below ? line_bottom + 2 : ta->caret_y - h - 2;
    // A box that does not fit below goes above the line. With an area from 0 to 200, a caret at
    // 150 of height 16 and a box 60 high, y = 168 would end at 228, so it becomes 150 - 60 - 2 =
    // 88. When that lies above the area, the box returns below the line even if it overhangs the
    // bottom.
    if (y + h > area.y + area.height) y = ta->caret_y - h - 2;
    if (y < area.y) y = line_bottom + 2;
    return Rectangle{x, y, w, h};
}

}  // namespace

bool lua_hl_wanted(const char *path) { return ends_lua(path); }
// A name that is only the extension is refused with or without a folder before it: ".lua" fails on
// the length and "/a/.lua" on the slash, while "/a/x.lua" passes.
bool lua_file_wanted(const char *path) { return ends_lua(path) && std::strlen(path) > 4 && path[std::strlen(path) - 5] != '/'; }

// *out is written only when the kind is in the table; the false return is how lua_hl_spans leaves
// other tokens in the text colour.
bool lua_hl_colour(int kind, Color *out) {
    for (const kind_colour &k : k_colours)
        if (k.kind == kind) {
            *out = Color{k.r, k.g, k.b, 255};
            return true;
        }
    return false;
}

void lua_hl_sync(notepad_hl_cache *c, uint32_t rev) {
    if (!c || (c->valid && c->rev == rev)) return;
    lualex_cache_reset(&c->lex);
    c->rev = rev;
    c->valid = true;
}

int lua_hl_spans(void *ctx, const char *text, uint64_t len, uint64_t from, uint64_t to, vui_text_span *out, int cap) {
    notepad_hl_cache *c = static_cast<notepad_hl_cache *>(ctx);
    if (!text || !c || cap <= 0) return 0;
    to = std::min(to, len);
    if (from >= to) return 0;
    // A length that differs from the cached one means the states at line starts may no longer fit
    // the text, so they are dropped here even when lua_hl_sync saw no new revision.
    if (len != c->len) {
        lualex_cache_reset(&c->lex);
        c->len = len;
    }
    // The scan has to start before the visible part, because a token may begin earlier on the
    // line. The walk ends at a line feed, at the text's start or after WALK_BACK_MAX bytes, which
    // bounds the cost of one very long line.
    uint64_t start = from, walked = 0;
    while (start > 0 && text[start - 1] != '\n' && walked < WALK_BACK_MAX) start--, walked++;
    const bool line_start = start == 0 || text[start - 1] == '\n';
    // At a line start in the state the cache gives for it; within a long line in the plain state.
    lualex_state state{};
    if (line_start) state = lualex_state_at(&c->lex, text, size_t(len), size_t(start));
    c->scans++;
    c->scan_start = start;
    c->scan_line_start = line_start;
    // Static to keep the array off the stack; each call overwrites it, which works because the
    // drawing runs on one thread.
    static lualex_span tokens[SCAN_TOKENS];
    const int n = lualex_scan(text, size_t(len), size_t(start), size_t(to), &state, tokens, SCAN_TOKENS);
    int k = 0;
    for (int i = 0; i < n && k < cap; i++) {
        // Tokens are cut to the range asked for: one at 90 to 120 with from = 100 and to = 200
        // comes out as 100 to 120, and one wholly outside gives a >= b and is skipped.
        const uint64_t a = std::max(tokens[i].start, from), b = std::min(tokens[i].end, to);
        Color colour;
        if (a >= b || !lua_hl_colour(tokens[i].kind, &colour)) continue;
        out[k++] = vui_text_span{.start = a, .end = b, .colour = colour};
    }
    return k;
}

void notepad_lua_begin(notepad_lua_frame *f, const char *path, const char *text, uint32_t rev, double last_edit_s,
                       bool aids_ok) {
    lua_state &s = g_lua;
    *f = notepad_lua_frame{};
    f->aids_ok = aids_ok;
    // Done for files of any kind, so the cache already matches the text if its path later becomes
    // a Lua one.
    lua_hl_sync(&s.hl, rev);
    f->lua_file = lua_file_wanted(path);
    if (!f->lua_file) {
        s.lint_n = 0;
        // Clearing this makes the next Lua file lint at once, without waiting for the text to
        // rest.
        s.lint_made = false;
    } else if (!s.lint_made || s.lint_path != path || (s.lint_rev != rev && GetTime() - last_edit_s >= LINT_REST_S)) {
        // A first lint or another path is handled immediately; only a changed revision of the same
        // file waits for LINT_REST_S. The findings go to a separate array because
        // notepad_lua_lint_take copies them into the state.
        static lint_item found[LINT_MAX];
        const int n = lua_lint(text, std::strlen(text), found, LINT_MAX);
        s.lint_runs++;
        // notepad_lua_lint_take goes back to the first problem, so the place is saved around it.
        // An operator at index 2 stays there while at least three problems remain, and otherwise
        // returns to index 0.
        const int at = s.lint_at;
        notepad_lua_lint_take(found, n);
        s.lint_at = at < s.lint_n ? at : 0;
        s.lint_path = path;
        s.lint_rev = rev;
        s.lint_made = true;
    } else if (s.lint_rev != rev) {
        vui_request_frame();  // the text rests soon: another frame lints it
    }
    f->lint_row = f->lua_file && s.lint_n > 0;
}

void notepad_lua_before_area(notepad_lua_frame *f, vui_text_area_edit *ta, bool text_focused) {
    lua_state &s = g_lua;
    const char *path = notepad_doc()->path;
    // Decided anew each frame, so a Save as to another extension turns the colouring on or off
    // without further work.
    if (lua_hl_wanted(path)) {
        ta->span_fn = lua_hl_spans;
        ta->span_ctx = &s.hl;
    } else {
        ta->span_fn = nullptr;
        ta->span_ctx = nullptr;
    }
    // The completion list: only right after a typed character, and not where it was dismissed.
    const uint32_t rev = notepad_revision();
    const size_t cursor = ta->cursor;
    bool open = false;
    // A selection, a read only text or the focus elsewhere keeps the list shut, as does the exact
    // spot where Escape was pressed.
    if (f->lua_file && !ta->read_only && text_focused && ta->cursor == ta->anchor && rev == s.typed_rev &&
        cursor == s.typed_at && !(rev == s.shut_rev && cursor == s.shut_at)) {
        // The names after a library's name, a "." and a partial name, unless one is the partial itself.
        comp_context ctx{};
        s.rows_n = 0;
        if (lua_comp_context(ta->text, std::strlen(ta->text), cursor, &ctx)) {
            // The clamp keeps the count within s.rows, whatever number the catalogue reports.
            const int n = std::clamp(lua_comp_rows(&ctx, s.rows, COMP_MAX), 0, COMP_MAX);
            if (lua_comp_worth_showing(&ctx, s.rows, n)) {
                s.rows_n = n;
                s.comp_from = ctx.prefix_start;
            }
        }
        open = s.rows_n > 0;
    }
    // A list that has just opened starts at its first row; one that stays open keeps the chosen
    // row, and the clamp below holds it in range when typing shortens the list.
    if (open && !s.comp_open) s.comp_sel = 0;
    s.comp_open = open;
    if (!open) s.rows_n = 0;
    s.comp_sel = std::clamp(s.comp_sel, 0, std::max(0, s.rows_n - 1));
    f->list_open = open;
    f->text_focused = text_focused;
    ta->completing = open ? 1 : 0;
}

notepad_lua_keys_in notepad_lua_keys_now() {
    return notepad_lua_keys_in{.down = vin_key_typed(KEY_DOWN),
                               .up = vin_key_typed(KEY_UP),
                               .escape = vin_key_pressed(KEY_ESCAPE),
                               .accept = vin_key_pressed(KEY_TAB) || vin_key_pressed(KEY_ENTER) ||
                                         vin_key_pressed(KEY_KP_ENTER)};
}

bool notepad_lua_keys(notepad_lua_frame *f, const notepad_lua_keys_in &k, char *text, size_t cap,
                      vui_text_area_edit *ta, size_t *cursor) {
    lua_state &s = g_lua;
    if (!f->list_open || s.rows_n <= 0) return false;
    // Both directions wrap round. With five rows, Down from 4 gives 5 % 5 = 0, and Up from 0 gives
    // (0 + 5 - 1) % 5 = 4; adding rows_n first avoids a negative remainder.
    if (k.down) s.comp_sel = (s.comp_sel + 1) % s.rows_n;
    if (k.up) s.comp_sel = (s.comp_sel + s.rows_n - 1) % s.rows_n;
    if (k.escape) {
        // Remembering the spot is what keeps the list shut, since the next frame would otherwise
        // find the same typed revision and cursor and open it again.
        s.shut_rev = notepad_revision();
        s.shut_at = ta->cursor;
        s.comp_open = f->list_open = false;
        ta->completing = 0;
        return false;
    }
    if (!k.accept) return false;
    const char *name = s.rows[s.comp_sel]->name ? s.rows[s.comp_sel]->name : "";
    // The partial name lies between from and the cursor; the min keeps at - from from going below
    // zero.
    const size_t len = std::strlen(text), at = ta->cursor, from = std::min(s.comp_from, at);
    const size_t name_n = std::strlen(name);
    s.comp_open = f->list_open = false;
    ta->completing = 1;  // the key stays the list's this frame: no tab and no line feed typed
    // The new length plus the terminator must fit. For "a.se" with "send" chosen, len = 4, at = 4
    // and from = 2, so 4 - 2 + 4 + 1 = 7 bytes are needed. When they do not fit, the text stays as
    // it was and the key is still swallowed.
    if (len - (at - from) + name_n + 1 > cap) return false;
    // The tail moves before the name is copied, because the name may cover it; the + 1 takes the
    // terminator along. memmove is needed as the two ranges can overlap.
    std::memmove(text + from + name_n, text + at, len - at + 1);
    std::memcpy(text + from, name, name_n);
    *cursor = from + name_n;
    return true;
}

// Expects the text after the edit and the revision already raised for it; an older revision would
// never match in notepad_lua_before_area, and the list would not open.
void notepad_lua_typed(const char *text, size_t before, size_t after, uint32_t rev, bool pasted) {
    lua_state &s = g_lua;
    if (pasted) return;
    const size_t moved = after > before ? after - before : before - after;
    // Keys typed faster than frames are drawn arrive together: a run of them still counts.
    const bool typed_run = after > before && std::memchr(text + before, '\n', moved) == nullptr;
    // One step in either direction counts, so Backspace keeps the list going. A longer jump counts
    // only forward and without a line feed, such as three keys that arrived in one frame.
    if (moved != 1 && !typed_run && !(after == 0 && moved <= 1)) return;
    const unsigned char c = after > 0 ? static_cast<unsigned char>(text[after - 1]) : 0;
    if (after == 0 || std::isalnum(c) || c == '"' || c == '\'' || c == '*' || c == '.' || c == '_') {
        s.typed_rev = rev;
        s.typed_at = after;
    }
}

void notepad_lua_lint_texts(char *problem, size_t psize, char *button, size_t bsize) {
    const lua_state &s = g_lua;
    if (problem && psize) problem[0] = 0;
    if (button && bsize) button[0] = 0;
    if (s.lint_n <= 0) return;
    // lint_at stays below lint_n wherever either is set, so the index holds once the count is
    // above zero.
    const lint_item &p = s.lint[s.lint_at];
    char count[32] = "";
    if (s.lint_n > 1) std::snprintf(count, sizeof count, " (%d of %d)", s.lint_at + 1, s.lint_n);
    if (problem) std::snprintf(problem, psize, "%s%s%s", p.error ? "Does not compile: " : "", p.text, count);
    if (button) std::snprintf(button, bsize, "Go to line %d", std::max(1, p.line));
}

void notepad_lua_lint_next() {
    if (g_lua.lint_n > 0) g_lua.lint_at = (g_lua.lint_at + 1) % g_lua.lint_n;
}

int notepad_lua_lint_goto() { return g_lua.lint_n > 0 ? std::max(0, g_lua.lint[g_lua.lint_at].line) : 0; }

void notepad_lua_draw_lint(notepad_lua_frame *f, Rectangle row) {
    const lua_state &s = g_lua;
    if (s.lint_n <= 0) return;
    char problem[300], button[40];
    notepad_lua_lint_texts(problem, sizeof problem, button, sizeof button);
    const float go_w = float(vs_text_w_r(button, 1)) + 20, next_w = s.lint_n > 1 ? float(vs_text_w_r("Next", 1)) + 20 : 0;
    // The buttons' widths are settled first, and the problem's text is fitted into what remains to
    // their left.
    const float buttons = go_w + (next_w > 0 ? next_w + 6 : 0);
    const lint_item &p = s.lint[s.lint_at];
    vs_text_fitted(problem, int(row.x), int(row.y + (row.height - float(vs_text_h(1))) / 2),
                   int(row.width - buttons - 8), 1, vs_rgb(p.error ? lua_th()->accent : lua_th()->text));
    float bx = row.x + row.width - buttons;
    if (vui_button(ID_LINT_GO, Rectangle{bx, row.y, go_w, row.height}, button)) {
        f->goto_line = notepad_lua_lint_goto();
        f->focus_text = true;
    }
    bx += go_w + 6;
    if (next_w > 0 && vui_button(ID_LINT_NEXT, Rectangle{bx, row.y, next_w, row.height}, "Next")) notepad_lua_lint_next();
}

void notepad_lua_draw_popups(notepad_lua_frame *f, const vui_text_area_edit *ta, Rectangle area, const char *text) {
    lua_state &s = g_lua;
    s.tip.clear();
    // The box is placed from the caret the text area recorded, so nothing is drawn when the caret
    // is not shown.
    if (!f->lua_file || !ta->caret_shown) return;
    const float lh = float(vs_line_h(1));
    if (f->list_open && s.rows_n > 0) {
        const int shown = std::min(COMP_SHOWN, s.rows_n);
        // The window of rows scrolls only once the choice passes the eighth: with row 9 chosen,
        // first is 9 - 7 = 2 and rows 2 to 9 are shown, the chosen one last.
        const int first = s.comp_sel < COMP_SHOWN - 1 ? 0 : s.comp_sel - (COMP_SHOWN - 1);
        const float w = std::min(460.0f, area.width), h = lh * float(shown) + 6;
        const Rectangle box = comp_box(ta, area, w, h, true);
        vcr_DrawRectangleRec(box, vs_rgb(lua_th()->face));
        DrawRectangleLinesEx(box, 1, vs_rgb(lua_th()->frame));
        float widest = 0;
        // Measured over the rows shown alone, so that their descriptions line up in one column;
        // the column may shift as the list scrolls.
        for (int i = first; i < first + shown && i < s.rows_n; i++)
            widest = std::max(widest, float(vs_text_w_r(s.rows[i]->name ? s.rows[i]->name : "", 1)));
        for (int k = 0; k < shown && first + k < s.rows_n; k++) {
            const int i = first + k;
            const Rectangle rr{box.x + 1, box.y + 3 + lh * float(k), box.width - 2, lh};
            const bool sel = i == s.comp_sel;
            if (sel) vcr_DrawRectangleRec(rr, vs_rgb(lua_th()->select));
            const Color name_c = vs_rgb(sel ? lua_th()->select_text : lua_th()->text);
            const Color desc_c = vs_rgb(sel ? lua_th()->select_text : lua_th()->text_dim);
            vs_text_r(s.rows[i]->name ? s.rows[i]->name : "", int(rr.x + 4), int(rr.y), 1, name_c);
            const float dx = rr.x + 4 + widest + 12;
            if (dx < rr.x + rr.width - 8)
                vs_text_fitted(s.rows[i]->desc ? s.rows[i]->desc : "", int(dx), int(rr.y),
                               int(rr.x + rr.width - 4 - dx), 1, desc_c);
        }
        // The list and the call tip share the caret's place, so the tip is not looked up while the
        // list is drawn.
        return;
    }
    if (!f->text_focused) return;
    comp_call call{};
    if (!lua_comp_call(text, std::strlen(text), ta->cursor, &call) || !call.row) return;
    char sig[256] = {}, ret[128] = {};
    text_copy(sig, sizeof sig, call.row->sig ? call.row->sig : "");
    text_copy(ret, sizeof ret, call.row->ret ? call.row->ret : "");
    if (!sig[0]) return;
    s.tip = std::string(sig) + (ret[0] ? "  ->  " : "") + ret;
    const float w = std::min(area.width, float(vs_text_w_r(s.tip.c_str(), 1)) + 6);
    // The tip prefers the place above the line, where it does not cover the text that follows.
    const Rectangle box = comp_box(ta, area, w, lh + 6, false);
    vcr_DrawRectangleRec(box, vs_rgb(lua_th()->face));
    DrawRectangleLinesEx(box, 1, vs_rgb(lua_th()->frame));
    vs_text_fitted(s.tip.c_str(), int(box.x + 3), int(box.y + 3), int(box.width - 6), 1, vs_rgb(lua_th()->text));
}

void notepad_lua_lint_take(const lint_item *items, int found) {
    lua_state &s = g_lua;
    // found may be larger than the array, and only the first LINT_MAX findings are kept; the
    // caller's array needs to hold no more than that.
    s.lint_n = std::clamp(found, 0, LINT_MAX);
    for (int i = 0; i < s.lint_n; i++) s.lint[i] = items[i];
    s.lint_at = 0;
}

int notepad_lua_lint_count() { return g_lua.lint_n; }
int notepad_lua_lint_runs() { return g_lua.lint_runs; }
int notepad_lua_lint_shown() { return g_lua.lint_at; }
int notepad_lua_comp_count() { return g_lua.comp_open ? g_lua.rows_n : 0; }
const char *notepad_lua_comp_name(int i) { return i >= 0 && i < g_lua.rows_n ? g_lua.rows[i]->name : ""; }
int notepad_lua_comp_selected() { return g_lua.comp_sel; }
const char *notepad_lua_tip() { return g_lua.tip.c_str(); }
notepad_hl_cache *notepad_lua_hl() { return &g_lua.hl; }

// The lexer's cache is carried over the assignment and reset afterwards, so states from the old
// text do not outlive it, while every other field returns to its default.
void notepad_lua_reset() {
    const lualex_cache lex = g_lua.hl.lex;
    g_lua = lua_state{};
    g_lua.hl.lex = lex;  // the lexer's cache is made once for the program
    lualex_cache_reset(&g_lua.hl.lex);
}
