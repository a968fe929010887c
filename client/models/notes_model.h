// The notes and points of interest model: the short texts operators attach to stations and other
// things, and the named positions, each list (at most 128) replaced whole by the station's answer.
// Also whether a window counts as seen by the operator. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

struct cs_note {
    int64_t id = 0;
    char target_kind[16] = {}, target_key[24] = {}, body[256] = {};
    int64_t updated_ms = 0;
};

struct cs_poi {
    char callsign[16] = {}, label[40] = {};
    double lat = 0, lon = 0;
    bool shown = true;
};

constexpr int NOTES_MAX = 128;
constexpr int POIS_MAX = 128;

struct cs_notes {
    std::vector<cs_note> notes;
    std::vector<cs_poi> pois;
};

struct seen_rect {
    float x, y, w, h;
};

cs_notes *notes_model_create();
void notes_model_destroy(cs_notes *m);
bool notes_model_register();
// A get_notes answer ("notes", or "items") in place of the held notes.
void notes_apply(cs_notes *m, const char *answer);
// A get_pois answer ("pois", or "items") in place of the held points.
void pois_apply(cs_notes *m, const char *answer);

// The share (0..1) of a 12 by 12 grid of sample points over the window that no covering
// rectangle holds.
float seen_uncovered_fraction(seen_rect window, const seen_rect *covering, int count);
// Not minimized, and focused or at least half uncovered.
bool seen_window_in_view(bool minimized, bool focused, float uncovered);
bool seen_visibly_on_screen(bool in_view, bool shown, bool hidden);
