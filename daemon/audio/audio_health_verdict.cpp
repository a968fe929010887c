// Shortening operator texts to the hint field.
#include "daemon/audio/audio_health_verdict.h"

#include <cstdio>
#include <cstring>

namespace {
// One less than the 360-byte hint field, which leaves room for the terminator.
constexpr size_t kHintMax = 359;
}

void audio_hint_shorten(const char *text, char *out, size_t size) {
    if (!out || size == 0) return;
    if (!text) text = "";
    size_t len = std::strlen(text);
    if (len > kHintMax) {
        size_t cut = kHintMax;
        if (text[kHintMax - 1] != '.') {
            for (size_t n = kHintMax - 1; n > 0; n--) {
                // With the stop at n - 1 and the blank at n, a length of n keeps the stop and
                // drops the blank.
                if (text[n - 1] == '.' && text[n] == ' ') {
                    cut = n;
                    break;
                }
            }
        }
        len = cut;
    }
    std::snprintf(out, size, "%.*s", static_cast<int>(len), text);
}
