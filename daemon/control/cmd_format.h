// Operator texts of the command files that are built from a format (an error naming the value
// that was refused, a count in a sentence). Any thread; the result is the caller's.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// The printf-formatted text, whole whatever its length.
inline std::string cmd_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string cmd_format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}
