/*
 * Translates between the Notepad window's record types and the applets' Lua lexer, linter and
 * completion. The window calls through k_notepad_lent: its host entries lead straight to applet
 * functions, while the lexer, lint and completion entries run the Lua aid into a fixed local array
 * and copy at most max results into the caller's. The lexer and lint arrays are static and reused
 * by each call, so results are copied out before the return and two threads must not be in here at
 * once.
 */
#include "client/notepad_lend.h"

#include <algorithm>
#include <new>

#include "client/applets/editor/applet_api.h"
#include "client/applets/editor/lua_comp.h"
#include "client/applets/editor/lua_lex.h"
#include "client/applets/editor/lua_lint.h"
#include "client/applets/host/applet_host.h"
#include "client/windows/notepad_window.h"
#include "common/text.h"

namespace {

constexpr int LEX_SPANS = 1024, LINT_ITEMS = 32, COMP_ROWS = 64;

void *lex_cache_create() { return new (std::nothrow) lualex_cache{}; }

void lex_cache_reset(void *cache) { lualex_cache_reset(static_cast<lualex_cache *>(cache)); }

int lex_tokens(void *cache, const char *text, size_t len, size_t start, bool line_start, size_t end,
               notepad_lua_token *out, int max) {
    lualex_state state{};
    // A scan from a line start takes up the state the cache gives for that offset, which matters
    // inside a construct that spans lines. Any other start, or no cache, begins with a blank
    // state.
    if (line_start && cache) state = lualex_state_at(static_cast<lualex_cache *>(cache), text, len, start);
    static lualex_span spans[LEX_SPANS];
    const int n = lualex_scan(text, len, start, end, &state, spans, std::min(max, LEX_SPANS));
    for (int i = 0; i < n; i++) out[i] = notepad_lua_token{.start = spans[i].start, .end = spans[i].end, .kind = spans[i].kind};
    return n;
}

int lint(const char *text, size_t len, notepad_lint_problem *out, int max) {
    static lint_item items[LINT_ITEMS];
    const int found = lua_lint(text, len, items, LINT_ITEMS);
    const int kept = std::min({found, max, int(LINT_ITEMS)});
    for (int i = 0; i < kept; i++) {
        out[i] = notepad_lint_problem{};
        out[i].line = items[i].line;
        out[i].no_compile = items[i].error != 0;
        text_copy(out[i].message, sizeof out[i].message, items[i].text);
    }
    // The linter's count goes back, not the number copied: with found 5 and max 3, three records
    // are filled and 5 is returned.
    return found;
}

int comp_rows(const char *text, size_t len, size_t cursor, notepad_comp_row *rows, int max, size_t *from) {
    comp_context ctx{};
    if (!lua_comp_context(text, len, cursor, &ctx)) return 0;
    const applet_api_row *found[COMP_ROWS];
    const int n = std::min(lua_comp_rows(&ctx, found, COMP_ROWS), COMP_ROWS);
    // This return and the one above leave *from untouched, so it means something only after a
    // nonzero result.
    if (!lua_comp_worth_showing(&ctx, found, n)) return 0;
    const int kept = std::min(n, max);
    for (int i = 0; i < kept; i++) rows[i] = notepad_comp_row{.name = found[i]->name, .desc = found[i]->desc};
    *from = ctx.prefix_start;
    return kept;
}

bool call_tip(const char *text, size_t len, size_t cursor, char *sig, size_t sig_size, char *ret, size_t ret_size) {
    comp_call call{};
    if (!lua_comp_call(text, len, cursor, &call) || !call.row) return false;
    text_copy(sig, sig_size, call.row->sig ? call.row->sig : "");
    text_copy(ret, ret_size, call.row->ret ? call.row->ret : "");
    return true;
}

const notepad_lent k_notepad_lent = {
    .owning = applet_owning,
    .run = applet_run,
    .title = applet_title,
    .name = applet_name,
    .path_is_shipped = applet_host_path_is_shipped,
    .file_saved = applet_host_file_saved,
    .own_copy = applet_host_own_copy,
    .shipped_root = applet_host_shipped_root,
    .lex_cache_create = lex_cache_create,
    .lex_cache_reset = lex_cache_reset,
    .lex_tokens = lex_tokens,
    .lint = lint,
    .comp_rows = comp_rows,
    .call_tip = call_tip,
};

}  // namespace

void notepad_lend_install() { notepad_window_lend(&k_notepad_lent); }
