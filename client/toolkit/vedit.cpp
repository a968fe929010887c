/*
 * Carries a field's text to an outside editor and back, on buffers the caller owns. vedit_request
 * cleans the start text and derives limit and keyboard from the field's rule; vedit_pick_label
 * finds a caption for it. On the way back vedit_commit turns the edited text into what the field
 * accepts, and vedit_shown runs it again on prefixes to learn where the offsets land. The UTF-16
 * conversion and the panel's placement stand on their own.
 */
#include "client/toolkit/vedit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the valid character of at most 3 bytes at p, or 0 when p holds none.
int valid_char(const unsigned char *p) {
    // The bytes are tested in order and a terminating zero is no continuation byte, so a sequence
    // cut off by the end of the text is never read past it. C0 and C1 could only start overlong
    // forms and fall through to 0.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(p[1]) || !cont(p[2])) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
        return 3;
    }
    return 0;
}

bool has(const vchars_rule *rule, char c) { return rule && rule->allowed && std::strchr(rule->allowed, c); }

void copy_cut(const char *text, char *out, size_t size) {
    if (size == 0) return;
    std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

void vedit_utf8_clean(const char *text, char *out, size_t size) {
    if (size == 0) return;
    out[0] = 0;
    if (!text) return;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t n = 0;
    while (*p) {
        const int k = valid_char(p);
        if (k == 0) {
            // A stray byte, or a lead byte whose sequence is not taken: skip it and what continues it.
            p++;
            while (cont(*p)) p++;
            continue;
        }
        // Stops at a whole character: with size 4, two letters followed by a 3-byte character give
        // just the two letters.
        if (n + size_t(k) + 1 > size) break;
        std::memcpy(out + n, p, size_t(k));
        n += size_t(k);
        p += k;
    }
    out[n] = 0;
}

void vedit_label_clean(char *text) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ':' || text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = 0;
    size_t a = 0;
    while (text[a] == ' ' || text[a] == '\t') a++;
    // Moves the terminating zero along. Text of blanks alone is already empty here, because the
    // loop from the end removed them.
    if (a > 0) std::memmove(text, text + a, n - a + 1);
}

void vedit_request(vedit_request_rec *req, char *buf, size_t buf_size, const char *initial, const char *label,
                   const vchars_rule *rule, bool password, bool multiline, size_t capacity) {
    if (!req) return;
    *req = vedit_request_rec{};
    copy_cut(label && label[0] ? label : "Edit text", req->title, sizeof req->title);
    req->buf = buf;
    req->buf_size = buf_size;
    if (buf) vedit_utf8_clean(initial, buf, buf_size);
    const bool active = vchars_active(rule);
    // Capacity counts the terminating zero, and 0 is kept from wrapping around. Capacity 32 with a
    // rule limit of 9 gives 9; capacity 8 gives 7.
    req->max_len = capacity == 0 ? 0 : capacity - 1;
    if (active && rule->max_len > 0 && rule->max_len < req->max_len) req->max_len = rule->max_len;
    req->multiline = multiline;
    req->filtered = active;
    req->decimals = active && has(rule, '.');
    req->negatives = active && has(rule, '-');
    // The order decides: a password field gets its own keyboard even when its rule takes digits
    // alone.
    if (password) req->keyboard = VEDIT_KB_PASSWORD;
    else if (active && vchars_is_number(rule)) req->keyboard = VEDIT_KB_NUMBER;
    else if (active && rule->fold == VCHARS_CASE_UPPER) req->keyboard = VEDIT_KB_UPPER;
    else req->keyboard = VEDIT_KB_TEXT;
}

void vedit_pick_label(const char *fallback, const vedit_note *notes, int count, float fx, float fy, float fw, float fh,
                      char *out, size_t out_size) {
    if (out_size == 0) return;
    out[0] = 0;
    int pick = -1;
    float best = 0;
    for (int i = 0; i < count && notes; i++) {
        const vedit_note &n = notes[i];
        const float cy = n.y + n.h / 2, right = n.x + n.w;
        // The text's middle must lie within the field's height and its right edge at most 2 units
        // past the field's left edge. The rightmost wins: for a field at 100, a text ending at 95
        // beats one ending at 60.
        if (cy < fy || cy > fy + fh || right > fx + 2) continue;
        if (pick < 0 || right > best) pick = i, best = right;
    }
    if (pick < 0) {
        for (int i = 0; i < count && notes; i++) {
            const vedit_note &n = notes[i];
            const float gap = fy - (n.y + n.h);
            // A text 20 high may end up to 30 units above the field or reach 2 into it; the
            // smallest gap wins.
            if (gap < -2 || gap > 1.5f * n.h) continue;
            if (n.x > fx + fw || fx > n.x + n.w) continue;
            if (pick < 0 || gap < best) pick = i, best = gap;
        }
    }
    if (pick >= 0) {
        copy_cut(notes[pick].text, out, out_size);
        vedit_label_clean(out);
    }
    // Also reached when the chosen text was nothing but colons and blanks.
    if (!out[0]) {
        copy_cut(fallback, out, out_size);
        vedit_label_clean(out);
    }
    if (!out[0]) copy_cut("Text", out, out_size);
}

// An active rule decides alone, as for a paste into an empty field; multiline and wide then have
// no effect. Without one, the loop advances i itself, by a whole character at a time.
bool vedit_commit(const vchars_rule *rule, bool multiline, bool wide, const char *text, char *out, size_t size) {
    if (size == 0) return false;
    out[0] = 0;
    if (!text) return false;
    if (vchars_active(rule)) return vchars_filter(rule, "", 0, 0, text, true, out, size);
    bool dropped = false;
    size_t n = 0;
    for (size_t i = 0; text[i];) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        if (c >= 0x80) {
            while (cont(static_cast<unsigned char>(text[i + len]))) len++;
            if (!wide) {
                dropped = true;
                i += len;
                continue;
            }
        } else if (c == '\r') {
            if (text[i + 1] == '\n') {
                i++;
                continue;
            }
            c = '\n';
        }
        if (c == '\n' && !multiline) {
            dropped = true;
            i += len;
            continue;
        }
        const bool control = c < 0x80 && ((c < 32 && c != '\n' && c != '\t') || c == 127 || (c == '\t' && !wide));
        if (control) {
            dropped = true;
            i += len;
            continue;
        }
        // A character that does not fit ends the text and is reported as a loss; it is never
        // split.
        if (n + len + 1 > size) return out[n] = 0, true;
        if (c == '\n') out[n] = '\n';
        else std::memcpy(out + n, text + i, len);
        n += len;
        i += len;
    }
    out[n] = 0;
    return dropped;
}

// An offset is mapped by committing the text before it and taking the length of the result. With
// vchars_callsign, "ab c" becomes "ABC", and offset 3 maps to 2 because the blank is refused. The
// return value speaks for the whole text, not for the prefixes.
bool vedit_shown(const vchars_rule *rule, bool multiline, bool wide, const char *text, const int64_t in_off[4],
                 char *out, size_t size, int64_t out_off[4]) {
    const bool result = vedit_commit(rule, multiline, wide, text, out, size);
    const int64_t whole = int64_t(size > 0 ? std::strlen(out) : 0);
    const int64_t len = int64_t(text ? std::strlen(text) : 0);
    char *prefix = static_cast<char *>(std::malloc(size_t(len) + 1));
    char *scratch = static_cast<char *>(std::malloc(size > 0 ? size : 1));
    for (int k = 0; k < 4; k++) {
        const int64_t off = in_off ? in_off[k] : 0;
        // Offsets at or past the end need no second commit; the same answer serves when memory
        // runs out.
        if (off >= len || !prefix || !scratch) {
            out_off[k] = whole;
            continue;
        }
        const size_t p = size_t(std::max<int64_t>(off, 0));
        std::memcpy(prefix, text, p);
        prefix[p] = 0;
        vedit_commit(rule, multiline, wide, prefix, scratch, size);
        // A prefix can yield more than the whole: with vchars_decimal "12a" commits to nothing
        // while its prefix "12" passes, so offset 2 must be held to 0.
        out_off[k] = std::min<int64_t>(int64_t(size > 0 ? std::strlen(scratch) : 0), whole);
    }
    std::free(prefix);
    std::free(scratch);
    return result;
}

size_t vedit_utf16_to_utf8(const uint16_t *units, size_t count, char *out, size_t size, const int64_t *off_in,
                           int64_t *off_out, int n_off) {
    size_t n = 0, i = 0;
    // -1 marks an offset not reached yet; those left after the loop, past the end or behind the
    // cut, become the end of the output.
    for (int k = 0; k < n_off; k++) off_out[k] = off_in[k] < 0 ? 0 : -1;
    for (; units && i < count; i++) {
        // Recorded before the unit is written or dropped, so an offset points at the start of its
        // character: for "a", 0xE9, "b", offset 2 maps to byte 3.
        for (int k = 0; k < n_off; k++)
            if (off_in[k] == int64_t(i)) off_out[k] = int64_t(n);
        const uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        char b[5];
        const int len = vchars_utf8(int32_t(u), b);
        if (n + size_t(len) + 1 > size) break;
        std::memcpy(out + n, b, size_t(len));
        n += size_t(len);
    }
    if (size > 0) out[n] = 0;
    for (int k = 0; k < n_off; k++)
        if (off_out[k] < 0) off_out[k] = int64_t(n);
    return n;
}

vedit_panel vedit_panel_place(float screen_h, float screen_px, float scale, float kb_px, float inset_px, float line_h,
                              float control_h, bool multiline, int lines) {
    float avail = screen_h;
    if (kb_px > 0 && scale > 0) {
        const float kb_top = (screen_px - kb_px - inset_px) / scale;
        if (kb_top < screen_h) avail = kb_top;
    }
    const int rows = multiline ? 3 : 1;
    const float wanted = float(std::max(rows, lines)) * line_h + control_h + 34;
    const float least = float(rows) * line_h + control_h + 34;
    const float most = avail - control_h;
    // The screen space left outranks the least height, which outranks the cap of one control
    // height below the top. With avail 350, line_h 20 and control_h 30, a multi-line text of 10
    // lines gets 264 units, and one of 20 lines stops at 320 and shows 12 rows.
    const float h = std::min(avail, std::max(least, std::min(wanted, most)));
    vedit_panel p{};
    p.top = avail - h;
    p.bottom = avail;
    p.height = h;
    p.visible_rows = line_h > 0 ? std::max(1, int((h - control_h - 34) / line_h)) : 1;
    return p;
}
