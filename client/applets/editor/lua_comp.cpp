// Completion at the cursor and the hint of the call around it, over the lexer and the catalogue.
#include "client/applets/editor/lua_comp.h"

#include <cstring>
#include <vector>

#include "client/applets/editor/applet_api.h"
#include "client/applets/editor/lua_lex.h"
#include "common/text.h"

namespace {

// Answers two questions about the applet text before a cursor: which catalogue names could finish
// the word being typed, and which catalogue call holds the cursor. lua_comp_context lexes the
// cursor's line and yields a library and a prefix, which lua_comp_rows turns into rows and
// lua_comp_worth_showing then judges. lua_comp_call stands apart: it replays the brackets of a
// window before the cursor and looks up the innermost known call. Both sides read names backwards
// from a dot or a parenthesis, with the lexer's spans telling strings and comments from code.
constexpr size_t LIB_MAX = 23;
constexpr size_t CALLEE_NAME_MAX = 39;
constexpr size_t PREFIX_MAX = 47;
constexpr size_t HINT_BACK = 4000;
constexpr int HINT_SPANS = 2048;
constexpr int HINT_DEPTH = 48;

size_t line_start(const char *text, size_t at) {
    while (at > 0 && text[at - 1] != '\n') at--;
    return at;
}

// The identifier ending at end (exclusive): its start, or end when there is none.
size_t word_back(const char *text, size_t end) {
    size_t p = end;
    while (p > 0 && lualex_name_char(text[p - 1])) p--;
    return p;
}

// Each array has one byte more than its limit, for the terminator; an empty lib marks a call
// written without a library.
struct callee {
    char lib[LIB_MAX + 1];
    char name[CALLEE_NAME_MAX + 1];
};

// The function called by the "(" at paren: false when there is no name or the library is itself
// a member of something.
bool callee_at(const char *text, size_t paren, callee *out) {
    // For "ui.row (" the blanks are stepped over, then "row" and "ui" are read backwards. "a.b.c("
    // fails because "b" itself follows a dot, and "f().x(" because no name ends right before the
    // dot.
    size_t p = paren;
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t')) p--;
    const size_t ns = word_back(text, p);
    if (ns == p || p - ns > CALLEE_NAME_MAX) return false;
    text_copy(out->name, sizeof out->name, text + ns, p - ns);
    out->lib[0] = 0;
    if (ns > 0 && (text[ns - 1] == '.' || text[ns - 1] == ':')) {
        const size_t le = ns - 1;
        const size_t ls = word_back(text, le);
        if (ls == le || le - ls > LIB_MAX) return false;
        if (ls > 0 && (text[ls - 1] == '.' || text[ls - 1] == ':')) return false;
        text_copy(out->lib, sizeof out->lib, text + ls, le - ls);
    }
    return true;
}

bool prefix_char(char c) { return lualex_name_char(c) || c == '*'; }

}  // namespace

bool lua_comp_context(const char *text, size_t len, size_t cursor, comp_context *ctx) {
    if (!text || !ctx || cursor > len) return false;
    // With a name character right after it, the cursor stands inside a word, and completing there
    // would split that word.
    if (cursor < len && lualex_name_char(text[cursor])) return false;
    const size_t ls = line_start(text, cursor);
    // Every span is at least one byte, so a line's bytes bound its spans.
    static thread_local std::vector<lualex_span> spans;
    spans.resize(cursor - ls + 1);
    lualex_state st{};
    const int n = lualex_scan(text, len, ls, cursor, &st, spans.data(), static_cast<int>(spans.size()));
    const bool have_last = n > 0;
    const lualex_span last = have_last ? spans[static_cast<size_t>(n) - 1] : lualex_span{};
    bool in_string = false;
    if (have_last && last.end == cursor) {
        if (last.kind == LUALEX_COMMENT) return false;
        if (last.kind == LUALEX_STRING) {
            const char q = text[last.start];
            // The length test keeps a lone opening quote from passing as its own closing quote:
            // right after zevra.on(" the span is one byte long, so the string counts as open.
            const bool closed_short =
                (q == '"' || q == '\'') && last.end - last.start >= 2 && text[last.end - 1] == q;
            in_string = !closed_short;
        }
    }
    *ctx = {};
    ctx->cursor = cursor;
    if (in_string) {
        const char q = text[last.start];
        if (q != '"' && q != '\'') return false;
        size_t p = last.start;
        while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t')) p--;
        // Only blanks may lie between the parenthesis and the quote, so a second argument, which
        // follows a comma, gets no completion.
        if (p == 0 || text[p - 1] != '(') return false;
        callee c{};
        if (!callee_at(text, p - 1, &c) || std::strcmp(c.lib, "zevra") != 0) return false;
        const char *pseudo = std::strcmp(c.name, "request") == 0 ? "request" : std::strcmp(c.name, "on") == 0 ? "event" : nullptr;
        if (!pseudo) return false;
        // In zevra.request("ab the prefix starts one byte past the quote and is "ab", looked up
        // under the pseudo library "request".
        const size_t ps = last.start + 1;
        if (cursor - ps > PREFIX_MAX) return false;
        for (size_t i = ps; i < cursor; i++)
            if (!prefix_char(text[i])) return false;
        text_copy(ctx->lib, sizeof ctx->lib, pseudo);
        text_copy(ctx->prefix, sizeof ctx->prefix, text + ps, cursor - ps);
        ctx->prefix_start = ps;
        return true;
    }
    const size_t ws = word_back(text, cursor);
    if (cursor - ws > PREFIX_MAX) return false;
    if (ws == 0 || text[ws - 1] != '.') return false;
    const size_t le = ws - 1;
    const size_t lstart = word_back(text, le);
    if (lstart == le || le - lstart > LIB_MAX) return false;
    if (lstart > 0 && (text[lstart - 1] == '.' || text[lstart - 1] == ':')) return false;
    char lib[LIB_MAX + 1];
    text_copy(lib, sizeof lib, text + lstart, le - lstart);
    if (!applet_api_is_lib(lib)) return false;
    text_copy(ctx->lib, sizeof ctx->lib, lib);
    text_copy(ctx->prefix, sizeof ctx->prefix, text + ws, cursor - ws);
    ctx->prefix_start = ws;
    return true;
}

// Pass a null rows array to count only. Commands and events are matched here by library alone,
// because applet_api_match returns just fn and field rows; an empty prefix matches every row of
// the library.
int lua_comp_rows(const comp_context *ctx, const applet_api_row **rows, int cap) {
    if (!ctx) return 0;
    if (std::strcmp(ctx->lib, "request") != 0 && std::strcmp(ctx->lib, "event") != 0)
        return applet_api_match(ctx->lib, ctx->prefix, rows, cap);
    const size_t pl = std::strlen(ctx->prefix);
    int n = 0;
    for (int i = 0; i < applet_api_rows; i++) {
        const applet_api_row &r = applet_api_catalogue[i];
        if (std::strcmp(r.lib, ctx->lib) != 0 || std::strncmp(r.name, ctx->prefix, pl) != 0) continue;
        if (rows && n < cap) rows[n] = &r;
        n++;
    }
    return n;
}

// count must not exceed the pointers really stored: lua_comp_rows can return more than its cap, so
// a caller clamps that result first.
bool lua_comp_worth_showing(const comp_context *ctx, const applet_api_row *const *rows, int count) {
    if (!ctx || !rows || count <= 0) return false;
    for (int i = 0; i < count; i++)
        if (std::strcmp(rows[i]->name, ctx->prefix) == 0) return false;
    return true;
}

bool lua_comp_call(const char *text, size_t len, size_t cursor, comp_call *out) {
    if (!text || !out || cursor > len) return false;
    // Backing up to a line start keeps the window from opening in the middle of a word or a short
    // token.
    const size_t start = cursor <= HINT_BACK ? 0 : line_start(text, cursor - HINT_BACK);
    static thread_local lualex_span spans[HINT_SPANS];
    lualex_state st{};
    const int n = lualex_scan(text, len, start, cursor, &st, spans, HINT_SPANS);
    struct frame {
        callee c;
        bool has;
        int commas;
    };
    frame stack[HINT_DEPTH];
    int depth = 0;
    int si = 0;
    // Each open bracket gets a frame, and a comma counts for the innermost one. In f("a,b", {1,
    // 2}, the string is jumped over and the comma in braces belongs to the brace's frame, which is
    // popped, so f ends with 2 commas and arg is 2.
    for (size_t p = start; p < cursor; p++) {
        while (si < n && spans[si].end <= p) si++;
        if (si < n && spans[si].start <= p &&
            (spans[si].kind == LUALEX_STRING || spans[si].kind == LUALEX_COMMENT)) {
            // One byte short of the span's end, since the loop's own increment makes the last
            // step.
            p = spans[si].end - 1;
            continue;
        }
        const char c = text[p];
        if (c == '(' || c == '[' || c == '{') {
            if (depth >= HINT_DEPTH) return false;
            frame &f = stack[depth++];
            f = {};
            f.has = c == '(' && callee_at(text, p, &f.c);
        } else if (c == ')' || c == ']' || c == '}') {
            // A closer whose opener lies before the window finds no frame and is ignored.
            if (depth > 0) depth--;
        } else if (c == ',' && depth > 0) {
            stack[depth - 1].commas++;
        }
    }
    // From the innermost frame outwards: plain brackets and calls unknown to the catalogue are
    // passed over, so inside a table or a local helper the hint still shows the surrounding
    // catalogue call.
    for (int i = depth - 1; i >= 0; i--) {
        if (!stack[i].has) continue;
        const applet_api_row *r = applet_api_find(stack[i].c.lib[0] ? stack[i].c.lib : "global", stack[i].c.name);
        // Event and command rows describe strings, not functions, so a call that happens to spell
        // one gets no hint.
        if (!r || std::strcmp(r->kind, "event") == 0 || std::strcmp(r->kind, "command") == 0) continue;
        out->row = r;
        out->arg = stack[i].commas;
        return true;
    }
    return false;
}
