// Chat line wrapping over the toolkit's text layout.
#include "client/toolkit/chat_wrap.h"

#include <cstring>

// Wraps one line per pass and goes on from the next offset the layout reports; adding p turns
// offsets in the remaining text into offsets in the whole text.
int chat_wrap(const char *text, float width, float indent, vtl_measure_fn measure, void *measure_user, chat_seg *segs,
              int max) {
    if (!text || !segs || max < 1) return 0;
    const uint64_t len = std::strlen(text);
    int n = 0;
    uint64_t p = 0;
    while (p < len) {
        // The last slot takes all that is left, unwrapped, so no text is lost.
        if (n == max - 1) {
            segs[n++] = chat_seg{p, len};
            break;
        }
        float w = width;
        if (n == 0 && w < 1) w = 1;
        if (n > 0) w = width - indent;
        // Two lines asked so the first one breaks as a middle line would.
        vtl_line l[2];
        if (vtl_wrap(text + p, w, measure, measure_user, l, 2) < 1) break;
        segs[n++] = chat_seg{p + l[0].start, p + l[0].end};
        uint64_t next = p + l[0].next;
        // Steps over one character when the layout made no progress, so that the loop moves on.
        if (next <= p) next = p + uint64_t(vtl_char_len(text, p));
        p = next;
    }
    return n;
}

int chat_seg_of(const chat_seg *segs, int count, uint64_t off) {
    for (int i = 0; i < count; i++) {
        // With segments 0-5 and 6-9, offset 5 gives segment 0.
        if (i > 0 && off < segs[i].start) return i - 1;
        if (segs[i].end > off) return i;
    }
    return count > 0 ? count - 1 : 0;
}
