// The date-time field and the colour field with their floating pickers: a calendar with month
// navigation, hour, minute and second steppers, "Now" and "Today 00:00" (all UTC, weeks from
// Sunday), and a palette of 16 colours with R, G and B sliders and the hexadecimal value. Each
// picker is a deferred popup drawn at the end of the frame and closes on a press outside itself
// and its field. The bound values change at once. UI thread only; the records are the caller's.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"

enum { VUI_CAL_W = 260, VUI_CAL_H = 270, VUI_COLOUR_W = 220, VUI_COLOUR_H = 200, VUI_PALETTE = 16 };

// Zero-initialise.
struct vui_datetime_state {
    uint8_t open;
    int32_t year;   // the month the calendar shows
    int32_t month;  // 1..12; 0 before the first use
};

// The palette in order, three bytes R, G, B each.
extern const uint8_t vui_palette[VUI_PALETTE][3];

// A field over *value (Unix seconds, UTC); nothing for a null state or value.
void vui_datetime(vui_widget_id id, Rectangle r, vui_datetime_state *st, int64_t *value);
// A field over rgb[0..2]; nothing for a null open flag or colour.
void vui_color_picker(vui_widget_id id, Rectangle r, uint8_t *open, uint8_t *rgb);
// Where a picker of w x h opens for a field: below it, above when it would pass the taskbar,
// moved left at the screen's right edge, never at negative coordinates.
Rectangle vui_picker_place(Rectangle field, float w, float h);
