// Operator texts (reports, feedback, CAT profile reports) are any bytes: the cleaner must give valid
// UTF-8 without control characters or escapes, within its limits, whatever it is fed. The first
// input byte picks the output limit so the cut is reached at every character width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/feedback_sanitize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t max_out = 1 + data[0] * 67u;
    const size_t max_in = size - 1;
    std::vector<char> in(data + 1, data + size);  // exact size, so a read past it is caught
    std::vector<char> out(max_out + 1);
    feedback_sanitize_stats st;
    const size_t n = feedback_sanitize_max(in.data(), in.size(), out.data(), out.size(), max_out, max_in, &st);
    if (n > max_out || out[n] != '\0' || st.out_bytes != n || st.in_bytes != in.size()) abort();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(out.data());
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            if (p[i] == 27 || p[i] == 13 || p[i] == 127 || (p[i] < 32 && p[i] != '\t' && p[i] != '\n')) abort();
            i++;
            continue;
        }
        int64_t cp = 0;
        const size_t len = utf8_decode_at(p, n, i, &cp);
        if (len == 0 || cp < 0 || (cp >= 0x80 && cp <= 0x9f)) abort();
        i += len;
    }
    char summary[400];
    feedback_sanitize_summary(&st, summary, sizeof summary);
    return 0;
}
