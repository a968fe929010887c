// The editor's Lua lexer and its cache of line-start states.
#include "client/applets/editor/lua_lex.h"

#include <cstdlib>
#include <cstring>

namespace {

// Splits Lua text into coloured spans in one forward pass and can stop and resume at line starts.
// lualex_scan first finishes whatever construct the incoming state left open, then picks a token
// by its first byte, leaving in the state what is still open at the end. lualex_state_at runs the
// same scan without spans to learn the state at an offset, storing checkpoints so that later calls
// begin close by. The checkpoints hold only for the text they were made from, so the cache must be
// reset after an edit.
constexpr size_t CHECKPOINT_GAP = 1024;

const char *const KEYWORDS[] = {"and",   "break", "do",  "else", "elseif", "end",    "false", "for",
                                "function", "goto", "if", "in",   "local",  "nil",    "not",   "or",
                                "repeat", "return", "then", "true", "until", "while"};
const char *const LIBRARIES[] = {"ui", "rl", "zevra", "fs", "applet"};

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool word_in(const char *w, size_t n, const char *const *list, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (std::strlen(list[i]) == n && std::memcmp(list[i], w, n) == 0) return true;
    return false;
}

// Collects spans up to the cap. A full or absent array only drops spans; the scan itself goes on,
// so the final state is right either way, which lualex_state_at relies on.
struct scanner {
    const char *text;
    size_t end;
    lualex_span *spans;
    int cap, stored;

    void add(size_t a, size_t b, int32_t kind) {
        if (!spans || stored >= cap) return;
        spans[stored++] = {a, b, kind};
    }
};

// At p a "[" opening a long bracket: its level, or -1 when it is no long bracket.
int open_level(const char *t, size_t p, size_t end) {
    // "[==[" gives level 2 and "[[" level 0, while "[=x" and the index in "a[1]" give -1.
    size_t q = p + 1;
    int level = 0;
    while (q < end && t[q] == '=') {
        q++;
        level++;
    }
    return q < end && t[q] == '[' ? level : -1;
}

// From p, the offset after the close of a long bracket of level, or end when there is none.
size_t long_close(const char *t, size_t p, size_t end, int level, bool *closed) {
    // Moves on by a single byte after a failed try, because the second bracket of a failed pair
    // may begin the real close: in "]]==]" at level 2 the first "]" fails and the second one
    // matches.
    for (size_t q = p; q < end; q++) {
        if (t[q] != ']') continue;
        size_t r = q + 1;
        int n = 0;
        while (r < end && t[r] == '=') {
            r++;
            n++;
        }
        if (n == level && r < end && t[r] == ']') {
            *closed = true;
            return r + 1;
        }
    }
    *closed = false;
    return end;
}

// The body of a short string from p in state st (mode 3): returns where the span ends.
size_t short_string(const char *t, size_t p, size_t end, lualex_state *st) {
    // The previous scan ended within the white space after a backslash-z, so the rest of that
    // space is skipped before quotes and line breaks count again.
    if (st->skipping) {
        while (p < end && is_space(static_cast<unsigned char>(t[p]))) p++;
        if (p >= end) return end;
        st->skipping = 0;
    }
    while (p < end) {
        const char c = t[p];
        if (c == static_cast<char>(st->quote)) {
            st->mode = LUALEX_CODE;
            return p + 1;
        }
        // An unescaped line break ends an unfinished string, so a missing quote spoils the colours
        // of one line and not of the whole text. The break stays outside the span.
        if (c == '\n' || c == '\r') {
            st->mode = LUALEX_CODE;
            return p;
        }
        if (c != '\\') {
            p++;
            continue;
        }
        p++;
        if (p >= end) return end;
        if (t[p] == 'z') {
            p++;
            while (p < end && is_space(static_cast<unsigned char>(t[p]))) p++;
            if (p >= end) {
                // Remembered in the state, since otherwise the next scan would take a following
                // line break for the end of the string.
                st->skipping = 1;
                return end;
            }
            continue;
        }
        // A backslash before a line break continues the string on the next line; CR LF and
        // LF CR count as one break.
        if ((t[p] == '\r' || t[p] == '\n') && p + 1 < end && (t[p + 1] == '\r' || t[p + 1] == '\n') &&
            t[p + 1] != t[p])
            p++;
        // Steps over the escaped byte, so that in "a\"b" the inner quote does not close the
        // string.
        p++;
    }
    return end;
}

// Takes letters, digits and dots greedily, and a sign only right after the exponent letter. "1e-5"
// and "0x1p-4" are one number each, but in "0xe-1" the e is a hex digit, so the number ends before
// the minus.
size_t number_end(const char *t, size_t p, size_t end) {
    const bool hex = t[p] == '0' && p + 1 < end && (t[p + 1] == 'x' || t[p + 1] == 'X');
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(t[p]);
        if (!(is_alpha(c) || is_digit(c) || c == '.')) break;
        const bool exp = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
        if (exp && p + 1 < end && (t[p + 1] == '+' || t[p + 1] == '-'))
            p += 2;
        else
            p++;
    }
    return p;
}

}  // namespace

// end should be a line start when another scan will resume there: the state does not record half a
// token, such as a backslash or a closing bracket cut in two. A null state scans from plain code
// and discards the result.
int lualex_scan(const char *text, size_t len, size_t start, size_t end, lualex_state *state, lualex_span *spans,
                int cap) {
    lualex_state zero{};
    lualex_state *st = state ? state : &zero;
    if (!text) return 0;
    if (end > len) end = len;
    scanner sc{text, end, spans, cap < 0 ? 0 : cap, 0};
    if (cap < 0) sc.spans = nullptr;
    size_t p = start;
    if (p >= end) return 0;

    // A construct left open by the previous scan goes on first.
    if (st->mode == LUALEX_LONG_STRING || st->mode == LUALEX_LONG_COMMENT) {
        bool closed = false;
        const size_t q = long_close(text, p, end, st->level, &closed);
        sc.add(p, q, st->mode == LUALEX_LONG_STRING ? LUALEX_STRING : LUALEX_COMMENT);
        // Left untouched while the bracket is still open, so the level carries on to the next
        // scan.
        if (closed) *st = {};
        p = q;
    } else if (st->mode == LUALEX_SHORT_STRING) {
        const size_t q = short_string(text, p, end, st);
        sc.add(p, q, LUALEX_STRING);
        p = q;
    }

    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        if (c == '"' || c == '\'') {
            *st = {LUALEX_SHORT_STRING, c, 0, 0};
            const size_t q = short_string(text, p + 1, end, st);
            sc.add(p, q, LUALEX_STRING);
            // A first line starting with "#" is skipped by Lua's file loader, as for a shebang.
            // The test is on the absolute offset, so a length operator at the start of a later
            // scan is not caught.
            p = q;
        } else if (c == '#' && p == 0) {
            const char *nl = static_cast<const char *>(std::memchr(text, '\n', end));
            const size_t q = nl ? static_cast<size_t>(nl - text) : end;
            sc.add(0, q, LUALEX_COMMENT);
            p = q;
        } else if (c == '-') {
            if (p + 1 >= end) break;
            if (text[p + 1] != '-') {
                p++;
                continue;
            }
            const int level = p + 2 < end && text[p + 2] == '[' ? open_level(text, p + 2, end) : -1;
            if (level >= 0) {
                bool closed = false;
                // Two dashes, two brackets and the equals signs: for "--[==[" the body starts 6
                // bytes on.
                const size_t body = p + 2 + static_cast<size_t>(level) + 2;
                const size_t q = long_close(text, body, end, level, &closed);
                sc.add(p, q, LUALEX_COMMENT);
                if (!closed) *st = {LUALEX_LONG_COMMENT, 0, 0, level};
                p = q;
            } else {
                size_t q = p + 2;
                while (q < end && text[q] != '\n') q++;
                sc.add(p, q, LUALEX_COMMENT);
                p = q;
            }
        } else if (c == '[') {
            const int level = open_level(text, p, end);
            // An ordinary index or table bracket: only this byte is passed, so what follows it is
            // lexed as code.
            if (level < 0) {
                p++;
                continue;
            }
            bool closed = false;
            const size_t q = long_close(text, p + static_cast<size_t>(level) + 2, end, level, &closed);
            sc.add(p, q, LUALEX_STRING);
            if (!closed) *st = {LUALEX_LONG_STRING, 0, 0, level};
            p = q;
        } else if (is_digit(c) || (c == '.' && p + 1 < end && is_digit(static_cast<unsigned char>(text[p + 1])))) {
            const size_t q = number_end(text, p, end);
            sc.add(p, q, LUALEX_NUMBER);
            p = q;
        } else if (is_alpha(c)) {
            size_t q = p + 1;
            while (q < end && (is_alpha(static_cast<unsigned char>(text[q])) || is_digit(static_cast<unsigned char>(text[q]))))
                q++;
            // Keywords are tested first. A library name needs a dot straight after it and no dot
            // or colon before it, so "ui" is marked in "ui.x" but not in "t.ui.x". The dot is
            // sought up to len rather than end, so a scan that stops right after the name still
            // sees it.
            const size_t n = q - p;
            if (word_in(text + p, n, KEYWORDS, sizeof KEYWORDS / sizeof KEYWORDS[0])) {
                sc.add(p, q, LUALEX_KEYWORD);
            } else if (q < len && text[q] == '.' && !(p > 0 && (text[p - 1] == '.' || text[p - 1] == ':')) &&
                       word_in(text + p, n, LIBRARIES, sizeof LIBRARIES / sizeof LIBRARIES[0])) {
                sc.add(p, q, LUALEX_LIBRARY);
            }
            p = q;
        } else {
            p++;
        }
    }
    return sc.stored;
}

// Grows by doubling from 64 entries. When realloc fails, the old block and count are unchanged and
// the cache stays usable.
static bool cache_push(lualex_cache *c, uint64_t offset, const lualex_state &st) {
    if (c->count == c->cap) {
        const size_t cap = c->cap ? c->cap * 2 : 64;
        void *p = std::realloc(c->points, cap * sizeof(lualex_checkpoint));
        if (!p) return false;
        c->points = static_cast<lualex_checkpoint *>(p);
        c->cap = cap;
    }
    c->points[c->count++] = {offset, st};
    return true;
}

// Lines of 100 bytes, newline included, give checkpoints at 0, 1100, 2200 and so on. Asking for
// offset 2500 adds those up to 2200, stops because the next would be 3300, and scans the last 300
// bytes.
lualex_state lualex_state_at(lualex_cache *cache, const char *text, size_t len, size_t offset) {
    if (!cache || !text) return {};
    if (offset > len) offset = len;
    if (cache->count == 0 && !cache_push(cache, 0, {})) return {};
    while (cache->points[cache->count - 1].offset < offset) {
        const lualex_checkpoint last = cache->points[cache->count - 1];
        // Too little text is left for another gap; this also keeps the length given to memchr
        // above zero.
        if (last.offset + CHECKPOINT_GAP >= len) break;
        const char *nl = static_cast<const char *>(
            std::memchr(text + last.offset + CHECKPOINT_GAP, '\n', len - last.offset - CHECKPOINT_GAP));
        if (!nl) break;
        const size_t next = static_cast<size_t>(nl - text) + 1;
        // Text beyond the offset is not scanned, so a redraw near the top of a long text stays
        // cheap.
        if (offset < next) break;
        lualex_state st = last.state;
        lualex_scan(text, len, last.offset, next, &st, nullptr, 0);
        if (!cache_push(cache, next, st)) return {};
    }
    // An earlier call may have cached points past this offset, hence the search. points[lo] is at
    // or before the offset throughout, which holds at the start because the first checkpoint is at
    // 0.
    size_t lo = 0, hi = cache->count;
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (cache->points[mid].offset <= offset)
            lo = mid;
        else
            hi = mid;
    }
    // A copy, because the scan advances the state it is given and the checkpoint must keep its
    // own.
    lualex_state st = cache->points[lo].state;
    lualex_scan(text, len, cache->points[lo].offset, offset, &st, nullptr, 0);
    return st;
}

void lualex_cache_reset(lualex_cache *cache) {
    if (cache) cache->count = 0;
}

// The zeroed cache can be used again: the next push allocates anew from a null pointer.
void lualex_cache_free(lualex_cache *cache) {
    if (!cache) return;
    std::free(cache->points);
    *cache = {};
}
