/*
 * Compares the verdict codes of a health answer with those remembered from earlier answers, and
 * tells the caller to raise a notice, update it or do nothing. The record lives in the caller's
 * audio_notice, so the outcome depends on the order of the calls.
 */
#include "client/models/audio_notice.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

int an_on_verdicts(audio_notice *n, const char *const *codes, int count, double now) {
    if (!n) return AN_NOTHING;
    bool fresh = false;
    int given = 0;
    for (int i = 0; codes && i < count; i++) {
        if (!codes[i] || !codes[i][0]) continue;
        given++;
        bool known = false;
        for (int k = 0; k < n->seen_count && !known; k++) known = std::strcmp(n->seen[k], codes[i]) == 0;
        // With all 32 places taken, an unknown code is neither stored nor fresh, so it cannot
        // raise again.
        if (known || n->seen_count >= AN_CODES) continue;
        text_copy(n->seen[n->seen_count++], sizeof n->seen[0], codes[i]);
        fresh = true;
    }
    int answer = AN_NOTHING;
    if (given > 0) {
        if (!n->shown || (fresh && now - n->shown_at >= 1800.0)) {
            n->shown = true;
            n->shown_at = now;
            answer = AN_RAISE;
        } else if (count != n->last_count) {
            answer = AN_UPDATE;
        }
    }
    n->last_count = count;
    return answer;
}

void an_text(int count, char *buf, size_t size) {
    if (!buf || size == 0) return;
    std::snprintf(buf, size,
                  "Zevra has detected possible audio system setup problems (%d). Click this notification for more "
                  "information.",
                  count);
}
