// The small widgets: push buttons (enabled or not), the check box, the radio group, the tab
// strip, count badges and the progress bar. One call a frame each, drawn in the current theme;
// the caller keeps the bound value, the press tracking is the frame core's. UI thread only.
#pragma once

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"

enum { VUI_TABS_MAX = 32 };

// True on a click. A pressed button draws sunken, its label one unit right and down.
bool vui_button(vui_widget_id id, Rectangle r, const char *label);
// Disabled: an etched label, no input, false.
bool vui_button_enabled(vui_widget_id id, Rectangle r, const char *label, bool enabled);
// True when *value was flipped this frame; nothing drawn and false for a null value.
bool vui_checkbox(vui_widget_id id, Rectangle r, const char *label, bool *value);
// Rows of row_h (below 1: the metrics' choice row); the row clicked, else selected.
int vui_radio_group(vui_widget_id id, Rectangle r, float row_h, const char *const *labels, int count, int selected);
// The height the group of count rows of row_h takes (rows lie 2 apart).
float vui_radio_group_h(float row_h, int count);
// At most 32 tabs; the tab clicked, else selected.
int vui_tab_strip(vui_widget_id id, Rectangle r, const char *const *labels, int count, int selected);
// A count badge (negative: a dot; 100 and more: "99+"), urgent in red.
float vui_badge_width(int count);
void vui_badge(float cx, float cy, int count, bool urgent);
// A progress bar (fraction capped at 1; negative: empty), the label centred.
void vui_progress(Rectangle r, float fraction, const char *label);
