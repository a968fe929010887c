// One verdict of the audio health monitor: a named finding about the station's sound path with its
// severity, when it began, how firmly it held, a JSON evidence object and the operator's hint. The
// analysis, the fault timeline and the monitor itself fill the same plain record, owned by whoever
// holds the array; no thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>

enum audio_verdict_severity : int32_t {
    AUDIO_VERDICT_NOTICE = 1,
    AUDIO_VERDICT_WARNING = 2,
    AUDIO_VERDICT_INFO = 3,  // never told, only logged
};

struct audio_health_verdict {
    char key[32];
    int32_t severity;
    int64_t since;  // wall-clock ms when the condition began (0: not given)
    int32_t held;   // observation periods in which it held
    int32_t of;     // observation periods looked at
    char evidence[400];
    char hint[360];
};

// Cuts an operator text to a hint of at most 359 characters: whole when it fits, else after the
// last sentence end (a full stop followed by a blank, or a full stop as the 359th character) within
// the first 359, else at 359.
void audio_hint_shorten(const char *text, char *out, size_t size);
