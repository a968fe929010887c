// Text copy for the loop's fixed-size records (client send queue, event loop config and
// payloads): src cut to max_chars and to the buffer, always terminated. Any thread; pure.
#pragma once
#include <cstddef>
#include <cstring>

inline void loop_copy_text(char *dst, size_t size, const char *src, size_t max_chars)
{
    if (size == 0)
        return;
    size_t n = src ? std::strlen(src) : 0;
    if (n > max_chars)
        n = max_chars;
    if (n > size - 1)
        n = size - 1;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}
