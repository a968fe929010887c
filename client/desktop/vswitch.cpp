/*
 * Turns window z values into a front-most-first list of indices and moves a highlight through it
 * with wrap-around. vsw_begin takes the snapshot and picks the first highlight, vsw_step moves it,
 * and vsw_end converts it to a window index. The list is not refreshed in between, so its indices
 * refer to the windows as they stood at the start.
 */
#include "client/desktop/vswitch.h"

#include <algorithm>

int vsw_order(const int32_t *z, int count, int32_t *order) {
    if (count <= 0) return count;
    int n = std::min(count, int(VSW_MAX));
    for (int i = 0; i < n; i++) {
        int j = i;
        while (j > 0 && z[order[j - 1]] < z[i]) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = i;
    }
    return n;
}

bool vsw_begin(vsw_state *s, const int32_t *z, int count, int focus, int direction) {
    s->active = false;
    s->steps = 0;
    s->n = std::max(0, vsw_order(z, count, s->order));
    if (s->n == 0) return false;
    bool focus_front = focus >= 0 && s->order[0] == focus;
    if (focus_front && s->n == 1) return false;
    s->active = true;
    s->steps = 1;
    if (direction < 0)
        s->sel = s->n - 1;
    else
        s->sel = focus_front ? 1 : 0;
    return true;
}

void vsw_step(vsw_state *s, int direction) {
    if (!s->active || s->n == 0) return;
    s->steps++;
    s->sel = direction >= 0 ? (s->sel + 1) % s->n : (s->sel - 1 + s->n) % s->n;
}

int vsw_end(vsw_state *s) {
    int w = s->active && s->sel >= 0 && s->sel < s->n ? s->order[s->sel] : -1;
    s->active = false;
    return w;
}

void vsw_cancel(vsw_state *s) { s->active = false; }

int vsw_first_row(int n, int sel, int rows) {
    if (n <= rows) return 0;
    int first = std::max(0, sel - rows / 2);
    // With n = 10, rows = 4 and sel = 9, first drops from 7 to 6, keeping the last page full.
    return std::min(first, n - rows);
}
