#include "common/text.h"

#include <cstring>

size_t text_copy(char *dst, size_t size, const char *src, size_t max, text_cut cut) {
    if (!dst || size == 0) return 0;
    // Only as far as the copy can reach: src may be a piece of a larger buffer that is not
    // terminated within max bytes. A UTF-8 cut also looks at the first byte left out.
    const size_t limit = max < size - 1 ? max : size - 1;
    const size_t reach = cut == TEXT_CUT_UTF8 ? limit + 1 : limit;
    const size_t len = src ? strnlen(src, reach) : 0;
    size_t n = len;
    if (n > max) n = max;
    if (n > size - 1) n = size - 1;
    if (cut == TEXT_CUT_UTF8 && n < len) {
        // src[n] is the first byte left out: step back while it continues a sequence.
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) n--;
    }
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

size_t text_utf8_next(const char *s, size_t len, uint32_t *cp) {
    if (!s || len == 0) return 0;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    const uint32_t bad = 0xFFFD;
    const unsigned char c = u[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t need;
    uint32_t v;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        v = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        v = c & 0x07;
        if (c == 0xF0) lo = 0x90;  // no overlong forms
        if (c == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
    } else {
        *cp = bad;
        return 1;
    }
    size_t i = 1;
    for (; i < need && i < len; i++) {
        const unsigned char b = u[i];
        const bool ok = i == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
        if (!ok) break;
        v = (v << 6) | (b & 0x3F);
    }
    *cp = i == need ? v : bad;
    return i;
}

size_t text_utf8_put(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}
