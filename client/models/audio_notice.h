// The audio set-up notice: when the station's audio health verdicts deserve a notification (the
// first time, and again for a new problem at least 30 minutes after it was last raised), and its
// words. The release model keeps the record; the release tick shows it. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum { AN_CODES = 32 };
struct audio_notice {
    char seen[AN_CODES][32] = {};
    int32_t seen_count = 0;
    bool shown = false;
    double shown_at = 0;  // seconds
    int32_t last_count = 0;
};

enum { AN_NOTHING = 0, AN_RAISE = 1, AN_UPDATE = 2 };
// The verdict codes of one health answer at now (seconds); empty codes are skipped.
int an_on_verdicts(audio_notice *n, const char *const *codes, int count, double now);
void an_text(int count, char *buf, size_t size);
