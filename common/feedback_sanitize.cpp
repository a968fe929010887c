// Text cleaner for operator texts and reports: one walk over the input, byte by byte for ASCII,
// character by character for UTF-8.
#include "common/feedback_sanitize.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char ESC = 27;
constexpr unsigned char BEL = 7;

// State of one pass: p and n are the input, i the next unread byte, and out, len and limit the
// output. Nothing but put sets stop, and the loop in feedback_sanitize_max ends on it.
struct walk {
    const unsigned char *p;
    size_t n;
    size_t i = 0;
    char *out;
    size_t len = 0;
    size_t limit;
    feedback_sanitize_stats *st;
    bool stop = false;
};

// Appends k bytes unless that would pass the limit; then the walk ends there, cut.
void put(walk &w, const char *b, size_t k) {
    // The piece is refused whole rather than split, so a three-byte character with two bytes of
    // room left writes nothing and the output does not end inside a character.
    if (w.len + k > w.limit) {
        w.st->cut = true;
        w.stop = true;
        return;
    }
    memcpy(w.out + w.len, b, k);
    w.len += k;
}

// Whether the two bytes at i are U+009C (the C1 string terminator).
bool c1_st_at(const walk &w, size_t i) {
    return i + 1 < w.n && w.p[i] == 0xC2 && w.p[i + 1] == 0x9C;
}

// A string sequence (OSC, DCS, SOS, PM, APC) from i: ends after BEL when bel_ends, after ESC "\",
// before any other ESC, after U+009C when c1, or at the end of the input.
size_t skip_string(const walk &w, size_t i, bool bel_ends, bool c1) {
    while (i < w.n) {
        unsigned char c = w.p[i];
        if (bel_ends && c == BEL) return i + 1;
        // ESC with a backslash is the terminator and is consumed. Before any other ESC the index
        // stays put, so the walk meets that ESC again as the start of a new sequence.
        if (c == ESC) return (i + 1 < w.n && w.p[i + 1] == '\\') ? i + 2 : i;
        if (c1 && c1_st_at(w, i)) return i + 2;
        ++i;
    }
    return i;
}

// A control sequence's parameters and intermediates from i, then its final byte when present.
size_t skip_csi(const walk &w, size_t i) {
    while (i < w.n && w.p[i] >= 0x20 && w.p[i] <= 0x3F) ++i;
    // A byte that cannot be a final byte is left for the walk: ESC [ 3 1 followed by a line feed
    // loses the parameters but keeps the line feed.
    if (i < w.n && w.p[i] >= 0x40 && w.p[i] <= 0x7E) ++i;
    return i;
}

// The escape sequence starting at the ESC at i; returns where the walk goes on.
size_t skip_escape(const walk &w, size_t i) {
    if (i + 1 >= w.n) return i + 1;
    unsigned char c = w.p[i + 1];
    // Intermediate bytes run up to one final byte, so ESC ( B is skipped as three bytes.
    if (c >= 0x20 && c <= 0x2F) {
        size_t j = i + 1;
        while (j < w.n && w.p[j] >= 0x20 && w.p[j] <= 0x2F) ++j;
        if (j < w.n && w.p[j] >= 0x30 && w.p[j] <= 0x7E) ++j;
        return j;
    }
    if (c == '[') return skip_csi(w, i + 2);
    // Of the string sequences only this one may end at BEL; in the others BEL is part of the
    // skipped text.
    if (c == ']') return skip_string(w, i + 2, true, false);
    if (c == 'P' || c == 'X' || c == '^' || c == '_') return skip_string(w, i + 2, false, false);
    return i + 2;
}

// Code points that show nothing or change the text's direction. U+200D is among them, so a joined
// emoji comes out as its separate parts.
bool invisible(uint32_t cp) {
    static const struct { uint32_t lo, hi; } ranges[] = {
        {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200F},
        {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFE00, 0xFE0F},
        {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
    };
    for (const auto &r : ranges)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

size_t decode(const walk &w, size_t i, int64_t &cp) { return utf8_decode_at(w.p, w.n, i, &cp); }

// Encodes cp and hands it to put as one piece, so the limit cannot split it; U+FFFD becomes EF BF
// BD.
void put_cp(walk &w, uint32_t cp) {
    char b[4];
    size_t k;
    if (cp < 0x80) b[0] = char(cp), k = 1;
    else if (cp < 0x800) b[0] = char(0xC0 | (cp >> 6)), b[1] = char(0x80 | (cp & 0x3F)), k = 2;
    else if (cp < 0x10000) {
        b[0] = char(0xE0 | (cp >> 12)), b[1] = char(0x80 | ((cp >> 6) & 0x3F));
        b[2] = char(0x80 | (cp & 0x3F)), k = 3;
    } else {
        b[0] = char(0xF0 | (cp >> 18)), b[1] = char(0x80 | ((cp >> 12) & 0x3F));
        b[2] = char(0x80 | ((cp >> 6) & 0x3F)), b[3] = char(0x80 | (cp & 0x3F)), k = 4;
    }
    put(w, b, k);
}

void walk_ascii(walk &w) {
    unsigned char c = w.p[w.i];
    if (c == ESC) {
        w.st->escapes++;
        w.i = skip_escape(w, w.i);
        return;
    }
    if (c == '\r') {
        // CR LF becomes one line feed and counts as no change, while a lone CR becomes a line feed
        // and is counted.
        bool crlf = w.i + 1 < w.n && w.p[w.i + 1] == '\n';
        if (!crlf) w.st->controls++;
        put(w, "\n", 1);
        w.i += crlf ? 2 : 1;
        return;
    }
    w.i++;
    if (c == '\t' || c == '\n' || (c >= 32 && c <= 126)) put(w, reinterpret_cast<char *>(&c), 1);
    else w.st->controls++;
}

void walk_utf8(walk &w) {
    int64_t cp;
    size_t k = decode(w, w.i, cp);
    size_t at = w.i;
    // The index moves before the cases below, because the C1 branches skip from the first byte
    // after their introducer.
    w.i += k;
    if (cp < 0) {
        w.st->invalid++;
        put_cp(w, 0xFFFD);
        return;
    }
    // C1 controls in their two-byte form: U+009B opens what ESC [ opens and U+009D what ESC ]
    // opens. Strings opened this way may also end at U+009C.
    if (cp >= 0x80 && cp <= 0x9F) {
        switch (cp) {
        case 0x9B: w.st->escapes++; w.i = skip_csi(w, w.i); return;
        case 0x9D: w.st->escapes++; w.i = skip_string(w, w.i, true, true); return;
        case 0x90: case 0x98: case 0x9E: case 0x9F:
            w.st->escapes++; w.i = skip_string(w, w.i, false, true); return;
        default: w.st->controls++; return;
        }
    }
    if (cp == 0x2028 || cp == 0x2029) {
        w.st->controls++;
        put(w, "\n", 1);
        return;
    }
    if (invisible(uint32_t(cp))) {
        w.st->invisible++;
        return;
    }
    put(w, reinterpret_cast<const char *>(w.p + at), k);
}

}  // namespace

size_t feedback_sanitize_max(const char *text, size_t len, char *out, size_t cap, size_t max_out,
                             size_t max_in, feedback_sanitize_stats *stats) {
    feedback_sanitize_stats local;
    // With no stats given the counts go to a local record, so the walk can count without testing
    // for null.
    feedback_sanitize_stats *st = stats ? stats : &local;
    *st = feedback_sanitize_stats{};
    if (!out || cap <= 1) return 0;
    out[0] = '\0';
    if (!text) return 0;
    st->in_bytes = len;
    // A cut inside a character leaves a short sequence at the end, which the walk replaces by
    // U+FFFD.
    if (len > max_in) {
        st->cut = true;
        len = max_in;
    }
    // The smaller bound wins and one byte stays free for the terminator: cap 100 with max_out
    // 16384 gives a limit of 99.
    walk w{.p = reinterpret_cast<const unsigned char *>(text), .n = len, .out = out,
           .limit = max_out < cap - 1 ? max_out : cap - 1, .st = st};
    while (w.i < w.n && !w.stop) {
        if (w.p[w.i] < 0x80) walk_ascii(w);
        else walk_utf8(w);
    }
    out[w.len] = '\0';
    st->out_bytes = w.len;
    return w.len;
}

size_t feedback_sanitize(const char *text, size_t len, char *out, size_t cap,
                         feedback_sanitize_stats *stats) {
    return feedback_sanitize_max(text, len, out, cap, FEEDBACK_MAX_OUT, FEEDBACK_MAX_IN, stats);
}

void feedback_sanitize_summary(const feedback_sanitize_stats *stats, char *buf, size_t cap) {
    if (!buf || cap == 0) return;
    buf[0] = '\0';
    if (!stats) return;
    const struct { uint64_t count; const char *words; } items[] = {
        {stats->escapes, "terminal escape sequence(s) removed"},
        {stats->controls, "control character(s) removed or turned into line breaks"},
        {stats->invisible, "invisible character(s) removed"},
        {stats->invalid, "invalid byte sequence(s) replaced"},
    };
    size_t len = 0;
    // snprintf returns the length it wanted, not what fitted. With cap 20 and 38 wanted, len
    // becomes 19, and the checks on len + 1 then stop further items.
    auto add = [&](int wrote) {
        if (wrote > 0) len += size_t(wrote);
        if (len >= cap) len = cap - 1;
    };
    for (const auto &it : items) {
        if (it.count == 0 || len + 1 >= cap) continue;
        add(snprintf(buf + len, cap - len, "%s%llu %s", len ? ", " : "",
                     static_cast<unsigned long long>(it.count), it.words));
    }
    if (stats->cut && len + 1 < cap)
        add(snprintf(buf + len, cap - len, "%stext cut at %u bytes", len ? "; " : "",
                     unsigned(FEEDBACK_MAX_OUT)));
}

size_t utf8_decode_at(const unsigned char *p, size_t n, size_t i, int64_t *cp_out) {
    int64_t cp;
    unsigned char b = p[i];
    size_t need;
    uint32_t v, min;
    // C0, C1, F5 and above, and stray continuation bytes cannot start a character; each is
    // reported as invalid with length 1.
    if (b >= 0xC2 && b <= 0xDF) need = 1, v = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) need = 2, v = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) need = 3, v = b & 0x07, min = 0x10000;
    else { *cp_out = -1; return 1; }
    size_t k = 1;
    for (; k <= need; ++k) {
        // The length leaves out the byte that broke the sequence, so that byte is read afresh: E2
        // 82 41 gives an invalid sequence of 2, then the letter A.
        if (i + k >= n || (p[i + k] & 0xC0) != 0x80) { *cp_out = -1; return k; }
        v = (v << 6) | (p[i + k] & 0x3F);
    }
    // min catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and is invalid with
    // length 3.
    bool bad = v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF);
    cp = bad ? -1 : int64_t(v);
    *cp_out = cp;
    return k;
}

