// The window switcher's state: a snapshot of the windows front-most first taken when Ctrl+Tab
// starts it, the highlighted entry and the steps taken. The desktop drives it from the keys and
// draws its list. UI thread only.
#pragma once

#include <cstdint>

enum { VSW_MAX = 32 };

struct vsw_state {
    bool active;
    int32_t n;
    int32_t order[VSW_MAX];  // window indices, front-most first
    int32_t sel;             // the highlighted entry in order
    int32_t steps;           // the start counts as one
};

// The window indices sorted by z, highest first (ties keep index order); the number written.
int vsw_order(const int32_t *z, int count, int32_t *order);
// Starts the switcher; false with no window, or with only the focused one on top.
bool vsw_begin(vsw_state *s, const int32_t *z, int count, int focus, int direction);
void vsw_step(vsw_state *s, int direction);
// The window chosen, or -1; the switcher stops either way.
int vsw_end(vsw_state *s);
void vsw_cancel(vsw_state *s);
// The first of at most `rows` entries shown so the highlighted one stays in view.
int vsw_first_row(int n, int sel, int rows);
