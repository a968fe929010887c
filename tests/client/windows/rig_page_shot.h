// Finding the Rig control page's fields on a screenshot of the maximised client window (flat
// shading): the drop-downs and fields begin at one left edge, so the road tests find each by its
// frame instead of a fixed row that moves whenever a line above it comes or goes.
#pragma once
#include <cstdint>

#include "tests/client/xwd.h"

namespace rig_shot {

constexpr uint32_t kInk = 0x000000, kEdge = 0x808080, kFace = 0xC0C0C0;
constexpr int kFieldLeft = 497;
// An open list's first row is centred this far below its top edge; its rows are this high.
constexpr int kFirstRow = 13, kRowPitch = 24;

// Whether a sunken field's frame (a drop-down or a text field) begins on row y at the fields'
// left edge.
inline bool field_top(const XwdShot &s, int y) {
    return y > 0 && y + 20 < s.h && s.at(kFieldLeft, y) == kEdge && s.at(kFieldLeft, y - 1) != kEdge &&
           s.at(kFieldLeft, y + 20) == kEdge;
}

// The centre row of the radio's drop-down: the first field whose arrow button stands at its
// 260 px width (the port and keying drop-downs are wider, the search field has no button); -1
// when none shows.
inline int radio_dropdown_y(const XwdShot &s) {
    constexpr int kArrowX = 745;
    for (int y = 41; y + 20 < s.h; y++)
        if (field_top(s, y) && s.at(kArrowX, y) == kEdge && s.at(kArrowX, y + 5) == kFace) return y + 14;
    return -1;
}

// The centre row of the next field below the one centred on row y; -1 when none shows (or y < 0).
inline int field_below(const XwdShot &s, int y) {
    if (y < 0) return -1;
    for (int at = y + 15; at + 20 < s.h; at++)
        if (field_top(s, at)) return at + 14;
    return -1;
}

// The top edge of the open drop-down list (below its drop-down, or above when there is no room):
// the first inked frame corner at the fields' left edge, its left side running down, with the
// list's face inside; -1 when none shows. The taskbar's top edge, an inked line over its face
// from one side of the screen to the other, is no corner: a shot of the frame before the list
// showed read it as the list, and the row clicked below it closed the list unpicked.
inline int open_list_top(const XwdShot &s) {
    for (int y = 41; y + 6 < s.h; y++)
        if (s.at(kFieldLeft, y) == kInk && s.at(kFieldLeft, y - 1) != kInk &&
            s.at(kFieldLeft - 1, y) != kInk && s.at(kFieldLeft, y + 6) == kInk &&
            s.at(kFieldLeft + 2, y + 2) == kFace)
            return y;
    return -1;
}

// The page's Apply at (x, y): an enabled button's label is inked, a disabled one is etched.
inline bool button_enabled(const XwdShot &s, int x, int y) {
    for (int at = y - 8; at <= y + 8; at++)
        for (int ax = x - 24; ax <= x + 24; ax++)
            if (s.at(ax, at) == kInk) return true;
    return false;
}

}  // namespace rig_shot
