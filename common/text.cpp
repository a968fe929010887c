#include "common/text.h"

#include <cstring>

size_t text_copy(char *dst, size_t size, const char *src, size_t max, text_cut cut) {
    if (!dst || size == 0) return 0;
    const size_t len = src ? std::strlen(src) : 0;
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
