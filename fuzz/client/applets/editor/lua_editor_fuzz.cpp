// Any text an author may type: the lexer's spans stay in order inside the range with known kinds,
// a state taken from the cache equals the state of a scan from the text's start, completion and the
// call hint stay inside the text, and the linter's findings are terminated and counted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/applets/editor/applet_api.h"
#include "client/applets/editor/lua_comp.h"
#include "client/applets/editor/lua_lex.h"
#include "client/applets/editor/lua_lint.h"

namespace {

bool same(const lualex_state &a, const lualex_state &b) {
    return a.mode == b.mode && a.skipping == b.skipping && (a.mode == LUALEX_CODE || a.level == b.level) &&
           (a.mode != LUALEX_SHORT_STRING || a.quote == b.quote);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<lualex_span> spans(size + 1);
    lualex_state st{};
    const int n = lualex_scan(text, size, 0, size, &st, spans.data(), static_cast<int>(spans.size()));
    if (n < 0 || static_cast<size_t>(n) > size || st.mode > LUALEX_SHORT_STRING) abort();
    uint64_t last = 0;
    for (int i = 0; i < n; i++) {
        const lualex_span &s = spans[static_cast<size_t>(i)];
        if (s.start < last || s.end <= s.start || s.end > size || s.kind < 1 || s.kind > 5) abort();
        last = s.end;
    }
    // The cache's state at each line start and at the end is the state of one scan from the start.
    lualex_cache cache{};
    for (size_t at = 0; at <= size; at++) {
        if (at != size && (at == 0 || text[at - 1] != '\n')) continue;
        lualex_state whole{};
        lualex_scan(text, size, 0, at, &whole, nullptr, 0);
        if (!same(lualex_state_at(&cache, text, size, at), whole)) abort();
    }
    lualex_cache_free(&cache);
    // Completion and the call hint at a few cursors.
    const applet_api_row *rows[64];
    for (size_t cursor : {size, size / 2, size / 3}) {
        comp_context ctx{};
        if (lua_comp_context(text, size, cursor, &ctx)) {
            if (ctx.prefix_start > cursor || ctx.cursor != cursor || !std::memchr(ctx.prefix, 0, sizeof ctx.prefix)) abort();
            const int m = lua_comp_rows(&ctx, rows, 64);
            lua_comp_worth_showing(&ctx, rows, m < 64 ? m : 64);
        }
        comp_call call{};
        if (lua_comp_call(text, size, cursor, &call) && (!call.row || call.arg < 0)) abort();
    }
    if (size <= 4096) {
        lint_item items[8];
        const int found = lua_lint(text, size, items, 8);
        for (int i = 0; i < found && i < 8; i++)
            if (!std::memchr(items[i].text, 0, sizeof items[i].text) || items[i].line < 0) abort();
    }
    return 0;
}
