/*
 * Fits, wraps and checks UTF-8 text with widths taken from the caller's measure function.
 * vs_fit_text sends callsign shapes to fit_call, which grows a kept end leftwards, and other text
 * to fit_plain, which bisects on the length of a kept start. Both build their trials in the output
 * buffer, so it holds rejected text until the chosen result is written again. vs_wrap shares their
 * character helpers to break words that are too wide. The baked ranges are written out in both
 * vs_codepoint_baked and vs_baked_codepoints, which have to change together.
 */
#include "client/toolkit/vs_fit.h"

#include <cmath>
#include <cstring>
#include <utility>

const char k_vs_ellipsis[4] = "\xE2\x80\xA6";

namespace {

constexpr size_t k_ell_len = 3;

// UTF-8 continuation bytes have the form 10xxxxxx; each other byte starts a character.
bool is_cont(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

// n moved back to the start of the character it falls in.
size_t char_start(const char *s, size_t n) {
    while (n > 0 && is_cont(s[n])) n--;
    return n;
}

// The byte length of the last character of s[0..n), at least 1 when n > 0.
size_t last_char_len(const char *s, size_t n) {
    if (n == 0) return 0;
    size_t k = n - 1;
    while (k > 0 && is_cont(s[k])) k--;
    return n - k;
}

// The byte length of the first character of s (n bytes), at least 1 when n > 0.
size_t first_char_len(const char *s, size_t n) {
    size_t k = 1;
    while (k < n && is_cont(s[k])) k++;
    return n == 0 ? 0 : k;
}

bool fits(const char *text, int max_w, vs_measure_fn measure, void *ctx) { return measure(text, ctx) <= max_w; }

void empty(char *out, size_t out_size) {
    if (out && out_size > 0) out[0] = 0;
}

// Plain fitting: the longest start of the text (cut at a character, trailing blanks dropped)
// that fits with the ellipsis behind it.
int fit_plain(const char *text, int max_w, vs_measure_fn measure, void *ctx, char *out, size_t out_size) {
    const size_t len = std::strlen(text);
    // The strict comparison leaves room for the terminator that len + 1 copies.
    if (len < out_size && fits(text, max_w, measure, ctx)) {
        std::memcpy(out, text, len + 1);
        return measure(out, ctx);
    }
    empty(out, out_size);
    // The ellipsis and its terminator need four bytes. This also keeps out_size - 4 below from
    // wrapping around.
    if (out_size <= k_ell_len || !fits(k_vs_ellipsis, max_w, measure, ctx)) return 0;
    // The candidate for a kept prefix of n bytes, built in out (room for n + 4 bytes).
    auto candidate = [&](size_t n) {
        // Trailing blanks go after the cut, so "Hello World" cut at six bytes becomes "Hello…" and
        // not "Hello …".
        n = char_start(text, n);
        while (n > 0 && text[n - 1] == ' ') n--;
        std::memcpy(out, text, n);
        std::memcpy(out + n, k_vs_ellipsis, k_ell_len + 1);
    };
    // The upper end leaves four bytes behind the prefix, for the ellipsis and the terminator.
    size_t lo = 0, hi = len < out_size - 4 ? len : out_size - 4;
    while (hi > lo) {
        // The midpoint rounds up: with lo 3 and hi 4 it is 4. Rounded down it would be 3, and a
        // fitting trial would set lo to 3 again without end. The search relies on a longer prefix
        // not being narrower.
        const size_t m = lo + (hi + 1 - lo) / 2;
        candidate(m);
        if (fits(out, max_w, measure, ctx))
            lo = m;
        else
            hi = m - 1;
    }
    // The last trial may have been one that was too wide, so the winner is built again. At lo = 0
    // that is the ellipsis alone, already known to fit.
    candidate(lo);
    return measure(out, ctx);
}

// Callsign fitting: keeps the end (the station number or the suffix) behind the ellipsis and
// grows it leftwards while it fits; without room for the ellipsis, the end alone.
int fit_call(const char *text, int max_w, vs_measure_fn measure, void *ctx, char *out, size_t out_size) {
    const size_t len = std::strlen(text);
    if (len < out_size && fits(text, max_w, measure, ctx)) {
        std::memcpy(out, text, len + 1);
        return measure(out, ctx);
    }
    empty(out, out_size);
    // The tail: from the last '-' or '/' among the last five bytes, else the last character.
    size_t tail = len - last_char_len(text, len);
    for (size_t i = len; i > 0 && i + 5 > len; i--)
        if (text[i - 1] == '-' || text[i - 1] == '/') {
            // "DL1ABC-12" gives a tail of "-12": the separator stays with the number.
            tail = i - 1;
            break;
        }
    auto with_ell = [&](size_t from) {
        // Ellipsis, kept end and terminator together must fit the buffer; a candidate that is too
        // long counts as not fitting and leaves out untouched.
        if (k_ell_len + (len - from) >= out_size) return false;
        std::memcpy(out, k_vs_ellipsis, k_ell_len);
        std::memcpy(out + k_ell_len, text + from, len - from + 1);
        return fits(out, max_w, measure, ctx);
    };
    if (with_ell(tail)) {
        size_t best = tail;
        while (best > 0) {
            // Steps back by a whole character, so the kept end never starts inside a UTF-8
            // sequence.
            const size_t next = best - last_char_len(text, best);
            if (!with_ell(next)) break;
            best = next;
        }
        // The trial that ended the loop has overwritten out, so the best one is written again.
        with_ell(best);
        return measure(out, ctx);
    }
    // Not even the tail fits behind an ellipsis. Characters are dropped from its front until the
    // rest fits by itself: "-12" is tried, then "12", then "2".
    for (size_t from = tail; from < len; from += first_char_len(text + from, len - from)) {
        if (len - from >= out_size) continue;
        std::memcpy(out, text + from, len - from + 1);
        if (fits(out, max_w, measure, ctx)) return measure(out, ctx);
    }
    // The loop may have left a rejected candidate in out.
    empty(out, out_size);
    return 0;
}

bool all_alnum(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!is_alnum(s[i])) return false;
    return true;
}

bool short_part(const char *s, size_t n) { return n >= 1 && n <= 4 && all_alnum(s, n); }

// Prefix of 1..3 letters or digits with a letter among them, one digit, then 1..4 letters.
bool base_call(const char *s, size_t n) {
    // Eight bytes is the longest form: three of prefix, one digit and four letters.
    if (n < 3 || n > 8 || !is_letter(s[n - 1])) return false;
    // Each prefix length is tried, as a prefix may itself hold digits. "2E0ABC" fails at p = 1,
    // which has no letter, and passes at p = 2 with "2E", the digit 0 and three letters.
    for (size_t p = 1; p <= 3 && p + 2 <= n; p++) {
        bool letter = false, ok = true;
        for (size_t i = 0; i < p && ok; i++) {
            ok = is_alnum(s[i]);
            letter = letter || is_letter(s[i]);
        }
        if (!ok || !letter || !is_digit(s[p])) continue;
        const size_t rest = n - p - 1;
        if (rest < 1 || rest > 4) continue;
        bool letters = true;
        for (size_t i = p + 1; i < n && letters; i++) letters = is_letter(s[i]);
        if (letters) return true;
    }
    return false;
}

// Unsorted, hence the linear search in vs_codepoint_baked. VS_BAKED_COUNT includes these 35
// entries, so a change in their number has to be carried over to it.
const int k_symbols[35] = {0x2010, 0x2011, 0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201B, 0x201C,
                           0x201D, 0x201E, 0x201F, 0x2022, 0x2026, 0x2032, 0x2033, 0x2039, 0x203A,
                           0x2122, 0x2190, 0x2192, 0x2194, 0x2208, 0x2248, 0x2264, 0x2265, 0x2500,
                           0x25AA, 0x25B2, 0x25B6, 0x25BC, 0x25C0, 0x25CF, 0x02BB, 0x02BC};

double linear(uint32_t c) {
    const double v = c / 255.0;
    // The sRGB transfer curve: a straight line near black, a power above it.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(uint32_t rgb) {
    return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
}

}  // namespace

int vs_fit_text(const char *text, int max_w, vs_measure_fn measure, void *ctx, char *out, size_t out_size) {
    if (!out || out_size == 0) return 0;
    if (!text || !measure) {
        out[0] = 0;
        return 0;
    }
    if (vs_looks_like_call(text)) return fit_call(text, max_w, measure, ctx, out, out_size);
    return fit_plain(text, max_w, measure, ctx, out, out_size);
}

bool vs_looks_like_call(const char *text) {
    if (!text) return false;
    const size_t n = std::strlen(text);
    if (n < 3 || n > 16) return false;
    // A leading zero has a rule of its own: three to nine letters and digits with at least one
    // letter. "0AB12" passes and "01234" does not.
    if (text[0] == '0') {
        if (n >= 10) return false;
        bool letter = false;
        for (size_t i = 1; i < n; i++) {
            if (!is_alnum(text[i])) return false;
            letter = letter || is_letter(text[i]);
        }
        return letter;
    }
    // The station number after the last '-'.
    size_t rest = n;
    if (const char *dash = std::strrchr(text, '-')) {
        // For "DL1ABC-12" at is 6 and digits is 2, so rest becomes 6 and the checks below see only
        // "DL1ABC". The test for no digits comes first, before the bytes after the dash are looked
        // at.
        const size_t at = static_cast<size_t>(dash - text), digits = n - at - 1;
        if (digits < 1 || digits > 2 || !is_digit(text[at + 1]) || (digits == 2 && !is_digit(text[at + 2])))
            return false;
        rest = at;
    }
    const char *slash = static_cast<const char *>(std::memchr(text, '/', rest));
    if (!slash) return base_call(text, rest);
    const size_t s1 = static_cast<size_t>(slash - text);
    const char *second = static_cast<const char *>(std::memchr(text + s1 + 1, '/', rest - s1 - 1));
    // A base call with a short suffix ("DL1ABC/P").
    if (!second && base_call(text, s1)) return short_part(text + s1 + 1, rest - s1 - 1);
    // A short prefix before a base call ("EA/DL1ABC"), perhaps with a suffix ("EA/DL1ABC/P").
    if (!short_part(text, s1)) return false;
    // "EA/DL1ABC/P" has s1 = 2 and s2 = 9: the suffix is one byte long and the base call is the
    // six bytes from index 3. A third slash fails, since short_part accepts only letters and
    // digits.
    const size_t s2 = second ? static_cast<size_t>(second - text) : rest;
    if (second && !short_part(text + s2 + 1, rest - s2 - 1)) return false;
    return base_call(text + s1 + 1, s2 - s1 - 1);
}

int vs_wrap(const char *text, int width, int line_h, vs_measure_fn measure, void *mctx, vs_wrap_draw_fn draw,
            void *dctx) {
    if (!text || width <= 0 || !measure) return 0;
    constexpr size_t k_line = 512;
    char line[k_line] = {}, cand[k_line];
    size_t line_len = 0;
    int y = 0;
    auto emit = [&](const char *s) {
        // Without a draw function the same pass still adds up the height, so a caller can measure
        // first and draw later.
        if (draw) draw(s, y, dctx);
        y += line_h;
    };
    const char *p = text;
    while (*p) {
        if (*p == '\n') {
            if (line_len > 0) {
                emit(line);
                line_len = 0;
                line[0] = 0;
            } else {
                // Reached when no line is open, so the newline that ends a line of text costs
                // nothing extra and a second one adds the half line.
                y += line_h / 2;
            }
            p++;
            continue;
        }
        if (*p == ' ') {
            p++;
            continue;
        }
        const char *word = p;
        while (*p && *p != ' ' && *p != '\n') p++;
        size_t wlen = static_cast<size_t>(p - word);
        // The line with this word behind it, when that still fits the buffer and the width.
        const size_t joined = line_len > 0 ? line_len + 1 + wlen : wlen;
        // The joined length must stay below the buffer size to leave a byte for the terminator.
        if (joined < k_line) {
            std::memcpy(cand, line, line_len);
            size_t at = line_len;
            if (line_len > 0) cand[at++] = ' ';
            std::memcpy(cand + at, word, wlen);
            cand[joined] = 0;
            if (measure(cand, mctx) <= width) {
                std::memcpy(line, cand, joined + 1);
                line_len = joined;
                continue;
            }
        }
        if (line_len > 0) {
            // The word does not fit behind the open line, so that line goes out before the word is
            // tried on its own.
            emit(line);
            line_len = 0;
            line[0] = 0;
        }
        // The word alone; too wide, it breaks into pieces of whole characters.
        while (wlen > 0) {
            if (wlen < k_line) {
                std::memcpy(cand, word, wlen);
                cand[wlen] = 0;
                if (measure(cand, mctx) <= width) {
                    // What fits stays open as the current line and is not drawn yet, so the next
                    // word can still join it, even after a broken word's last piece.
                    std::memcpy(line, cand, wlen + 1);
                    line_len = wlen;
                    break;
                }
            }
            size_t piece = char_start(word, wlen < k_line - 1 ? wlen : k_line - 1);
            if (piece == 0) piece = first_char_len(word, wlen);
            std::memcpy(cand, word, piece);
            cand[piece] = 0;
            const size_t first = first_char_len(word, wlen);
            // At least the first character is kept even when it alone is wider than the width;
            // otherwise the piece would shrink to nothing and the outer loop would not advance.
            while (piece > first && measure(cand, mctx) > width) {
                piece -= last_char_len(cand, piece);
                cand[piece] = 0;
            }
            emit(cand);
            word += piece;
            wlen -= piece;
        }
    }
    if (line_len > 0) emit(line);
    return y;
}

bool vs_codepoint_baked(int cp) {
    if ((cp >= 32 && cp <= 126) || (cp >= 160 && cp <= 383)) return true;
    for (int s : k_symbols)
        if (s == cp) return true;
    return false;
}

int vs_baked_codepoints(int *out, int max) {
    if (!out || max <= 0) return 0;
    int n = 0;
    auto put = [&](int cp) {
        // Further code points are dropped once out is full, so a smaller max gives the beginning
        // of the same order.
        if (n < max) out[n++] = cp;
    };
    // The three runs give 95 + 35 + 224 = 354 code points.
    for (int cp = 32; cp <= 126; cp++) put(cp);
    for (int s : k_symbols) put(s);
    for (int cp = 160; cp <= 383; cp++) put(cp);
    return n;
}

bool vs_text_all_baked(const char *text) {
    if (!text) return true;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        int cp, more;
        // The lead byte gives the first bits and the number of bytes to follow. The ellipsis E2 80
        // A6 starts as 2, becomes 0x80 and then 0x2026, which is in the symbol table.
        if (*p < 0x80) {
            cp = *p, more = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F, more = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F, more = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07, more = 3;
        } else {
            // A continuation byte with no lead byte, or a value of 0xF8 and above.
            return false;
        }
        p++;
        for (int i = 0; i < more; i++, p++) {
            // The terminator fails this test too, so a sequence cut off by the end of the text is
            // not read past it.
            if ((*p & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (cp < 32 || cp == 127 || !vs_codepoint_baked(cp)) return false;
    }
    return true;
}

double vs_contrast(uint32_t rgb_a, uint32_t rgb_b) {
    double a = luminance(rgb_a), b = luminance(rgb_b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21.
    if (a < b) std::swap(a, b);
    return (a + 0.05) / (b + 0.05);
}
